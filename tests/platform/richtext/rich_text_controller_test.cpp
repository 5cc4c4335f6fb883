// The rich-text controller: the format bar's operations on the selection and on ranges, read
// back through the selection style and the delta, and its listeners.
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "platform/richtext/delta_document.h"
#include "platform/richtext/rich_text_controller.h"

namespace {

// Compact JSON of an array, so that a mismatch prints both deltas whole. QJsonObject keeps its
// keys sorted, so the order of attributes in an expected literal does not matter.
std::string text(const QJsonArray &a) { return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString(); }

QJsonArray ops(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).array(); }

TEST(RichTextController, OperationsReadBackAsTheAttributesTheySet) {
    struct Case {
        const char *what;
        int from, to;
        const char *key;
        QJsonValue value;
        const char *want;
    };
    // Positions count from 0 and the end is exclusive: in "Hello world", 0 to 5 is "Hello" and 6
    // to 11 is "world". The line cases select nothing, just a caret at 2, and their attribute
    // lands on the "\n" that ends the line, not on the text.
    const Case cases[] = {
        {"bold on a word", 0, 5, "bold", true, R"([{"insert":"Hello","attributes":{"bold":true}},{"insert":" world\n"}])"},
        {"a colour", 6, 11, "color", QStringLiteral("#C62828"), R"([{"insert":"Hello "},{"insert":"world","attributes":{"color":"#C62828"}},{"insert":"\n"}])"},
        {"a size from the bar's list", 0, 5, "size", QStringLiteral("18"), R"([{"insert":"Hello","attributes":{"size":"18"}},{"insert":" world\n"}])"},
        {"a link", 0, 5, "link", QStringLiteral("https://x.hu"), R"([{"insert":"Hello","attributes":{"link":"https://x.hu"}},{"insert":" world\n"}])"},
        {"a centred line", 2, 2, "align", QStringLiteral("center"), R"([{"insert":"Hello world"},{"insert":"\n","attributes":{"align":"center"}}])"},
        {"a bulleted line", 2, 2, "list", QStringLiteral("bullet"), R"([{"insert":"Hello world"},{"insert":"\n","attributes":{"list":"bullet"}}])"},
        {"an indent level", 2, 2, "indent", 2, R"([{"insert":"Hello world"},{"insert":"\n","attributes":{"indent":2}}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = RichTextController::fromDelta(ops(R"([{"insert":"Hello world\n"}])"));
        r->setSelection(c.from, c.to);
        r->formatSelection(QString::fromLatin1(c.key), c.value);
        EXPECT_EQ(text(r->delta()), text(ops(c.want)));
        EXPECT_EQ(r->selectionStyle().value(QString::fromLatin1(c.key)), c.value);
        // A null value takes it away again.
        r->formatSelection(QString::fromLatin1(c.key), QJsonValue());
        EXPECT_EQ(text(r->delta()), text(ops(R"([{"insert":"Hello world\n"}])")));
    }
}

// The steps build on one another, so changing one text or range shifts the positions that all the
// later ones expect.
TEST(RichTextController, ReplaceIndentRangesAndListeners) {
    RichTextController r;
    int calls = 0;
    const int id = r.addListener([&] { ++calls; });
    r.replaceText(0, 0, QStringLiteral("ab\ncd"), RichTextController::Selection{0, 0});
    EXPECT_EQ(r.plainText(), QStringLiteral("ab\ncd"));
    EXPECT_EQ(r.selection(), (RichTextController::Selection{0, 0}));
    EXPECT_GT(calls, 0);
    // The second argument is a length: one character from 1, the "b", gives way to "XY". With no
    // selection passed, the caret goes to 1 + 2 = 3.
    r.replaceText(1, 1, QStringLiteral("XY"));
    EXPECT_EQ(r.plainText(), QStringLiteral("aXY\ncd"));
    EXPECT_EQ(r.selection(), (RichTextController::Selection{3, 3})) << "after the inserted text";
    // Also start and length: 4 + 2 = 6, just "cd" after the line break at 3.
    r.formatText(4, 2, QStringLiteral("italic"), true);
    EXPECT_EQ(text(r.delta()), text(ops(R"([{"insert":"aXY\n"},{"insert":"cd","attributes":{"italic":true}},{"insert":"\n"}])")));
    // Touches both lines, so each newline gets the indent: up twice and down once leaves 1. The
    // italic on "cd" stays.
    r.setSelection(0, 6);
    r.indentSelection(true);
    r.indentSelection(true);
    r.indentSelection(false);
    EXPECT_EQ(text(r.delta()), text(ops(R"([{"insert":"aXY"},{"insert":"\n","attributes":{"indent":1}},{"insert":"cd","attributes":{"italic":true}},{"insert":"\n","attributes":{"indent":1}}])")));
    // Clamped to the document.
    r.setSelection(-4, 999);
    // "aXY\ncd" has six characters, so 999 becomes 6; the closing newline of the delta is not
    // counted.
    EXPECT_EQ(r.selection(), (RichTextController::Selection{0, 6}));
    r.removeListener(id);
    const int before = calls;
    r.setSelection(1, 1);
    EXPECT_EQ(calls, before);
    // A delta with an embed cannot be read.
    EXPECT_THROW(RichTextController::fromDelta(ops(R"([{"insert":{"image":"x.png"}}])")), DeltaReadError);
}

}  // namespace
