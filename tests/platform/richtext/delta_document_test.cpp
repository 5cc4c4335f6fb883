// Documents as rich-text deltas: round trips of a table of documents (every text and line
// attribute, lists at depth, links, attributes of other editors, the empty document), read
// errors, and the edits the editor's toolbar makes, read back as the attributes they set.
#include <QJsonDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

#include "platform/richtext/delta_document.h"

namespace {

// Qt reports no error here: JSON that fails to parse, or whose top level is not an array, comes
// back as an empty array. A typo in a test literal therefore shows up only where the caller checks
// for emptiness, as the round-trip loop does.
QJsonArray ops(const char *json) {
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

// QJsonObject keeps its keys sorted, so the order in which a literal writes them does not matter:
// {"insert":"b","attributes":{...}} comes out with "attributes" first. Expected strings that are
// compared directly with this result must therefore be written with sorted keys and without
// spaces. Comparing strings also makes a failed check print both deltas.
std::string text(const QJsonArray &a) {
    return QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
}

// The document that fromDelta returns is a temporary that lives until the end of the full
// expression, long enough for toDelta to read it.
QJsonArray roundTrip(const QJsonArray &in) {
    return DeltaDocument::toDelta(*DeltaDocument::fromDelta(in));
}

// Positions count characters from the start of the document, and each break between blocks counts
// as one. The anchor stays at from while the position moves to to, so the character at to is not
// selected. The cursor does not own the document, which has to outlive it.
QTextCursor select(QTextDocument &doc, int from, int to) {
    QTextCursor c(&doc);
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    return c;
}

}  // namespace

// Each case is loaded into a document and written out again, and the result is compared with the
// normalized input. After the loop, some of the same cases are loaded once more to check the
// document itself, because a delta that matches does not show that the blocks, lists and
// alignments were built.
TEST(DeltaDocument, DocumentsReadAndWriteBackAsTheyWere) {
    struct Case {
        const char *what;
        const char *delta;
    };
    // The checks after the loop pick cases 0, 2 and 5 by index and rely on the order of their
    // lines, so a new case belongs at the end.
    const Case cases[] = {
        {"the five operations: a heading, then a line with a bold word",
         R"([{"insert":"Minutes"},{"insert":"\n","attributes":{"header":1}},{"insert":"Call the "},)"
         R"({"insert":"owner","attributes":{"bold":true}},{"insert":"\n"}])"},
        {"every text attribute",
         R"([{"insert":"b","attributes":{"bold":true}},{"insert":"i","attributes":{"italic":true}},)"
         R"({"insert":"u","attributes":{"underline":true}},{"insert":"s","attributes":{"strike":true}},)"
         R"({"insert":"c","attributes":{"code":true}},{"insert":"2","attributes":{"script":"sub"}},)"
         R"({"insert":"3","attributes":{"script":"super"}},{"insert":"r","attributes":{"color":"#e60000"}},)"
         R"({"insert":"y","attributes":{"background":"#ffff00"}},{"insert":"f","attributes":{"font":"serif"}},)"
         R"({"insert":"m","attributes":{"font":"monospace"}},{"insert":"k","attributes":{"size":"small"}},)"
         R"({"insert":"L","attributes":{"size":"large"}},{"insert":"H","attributes":{"size":"huge"}},)"
         R"({"insert":"p","attributes":{"size":"18px"}},)"
         R"({"insert":"all","attributes":{"bold":true,"color":"#0066cc","italic":true,"strike":true,"underline":true}},)"
         R"({"insert":"cc","attributes":{"background":"#ffcc00","code":true}},)"
         R"({"insert":"\n"}])"},
        {"every line attribute, ordered and checked lists at indent 2",
         R"([{"insert":"H1"},{"insert":"\n","attributes":{"header":1}},{"insert":"H2"},)"
         R"({"insert":"\n","attributes":{"header":2}},{"insert":"H3"},{"insert":"\n","attributes":{"header":3}},)"
         R"({"insert":"one"},{"insert":"\n","attributes":{"list":"ordered"}},)"
         R"({"insert":"one.one"},{"insert":"\n","attributes":{"indent":1,"list":"ordered"}},)"
         R"({"insert":"deep"},{"insert":"\n","attributes":{"indent":2,"list":"ordered"}},)"
         R"({"insert":"two"},{"insert":"\n","attributes":{"list":"ordered"}},)"
         R"({"insert":"dot"},{"insert":"\n","attributes":{"list":"bullet"}},)"
         R"({"insert":"done"},{"insert":"\n","attributes":{"list":"checked"}},)"
         R"({"insert":"todo"},{"insert":"\n","attributes":{"list":"unchecked"}},)"
         R"({"insert":"deep done"},{"insert":"\n","attributes":{"indent":2,"list":"checked"}},)"
         R"({"insert":"x = 1;"},{"insert":"\n","attributes":{"code-block":true}},)"
         R"({"insert":"said"},{"insert":"\n","attributes":{"blockquote":true}},)"
         R"({"insert":"moved in"},{"insert":"\n","attributes":{"indent":1}}])"},
        {"a link, also in a heading and with its own colour",
         R"([{"insert":"See "},{"insert":"the map","attributes":{"link":"https://example.org/m?a=1&b=2"}},)"
         R"({"insert":"\n"},{"insert":"T","attributes":{"link":"https://x.example"}},)"
         R"({"insert":"\n","attributes":{"header":2}},)"
         R"({"insert":"red","attributes":{"color":"#ff0000","link":"https://y.example"}},{"insert":"\n"}])"},
        {"attributes and values of another editor are kept",
         R"([{"insert":"a","attributes":{"bold":true,"foo":"bar"}},{"insert":"b","attributes":{"mention":{"id":7}}},)"
         R"({"insert":"\n","attributes":{"align":"center"}},{"insert":"c"},)"
         R"({"insert":"\n","attributes":{"list":"toggled"}},{"insert":"d"},)"
         R"({"insert":"\n","attributes":{"code-block":"javascript","header":9}}])"},
        {"the mail composer's attributes: alignments, also on list lines, its sizes and fonts",
         R"([{"insert":"mid"},{"insert":"\n","attributes":{"align":"center"}},{"insert":"end"},)"
         R"({"insert":"\n","attributes":{"align":"right"}},{"insert":"both"},{"insert":"\n","attributes":{"align":"justify"}},)"
         R"({"insert":"item"},{"insert":"\n","attributes":{"align":"center","list":"bullet"}},)"
         R"({"insert":"sub"},{"insert":"\n","attributes":{"align":"right","indent":1,"list":"ordered"}},)"
         R"({"insert":"10","attributes":{"size":"10"}},{"insert":"32","attributes":{"size":"32"}},)"
         R"({"insert":"G","attributes":{"font":"Georgia"}},{"insert":"V","attributes":{"color":"#7E57C2","font":"Verdana","size":"14"}},)"
         R"({"insert":"\n","attributes":{"indent":2}}])"},
        {"a heading's own bold and size",
         R"([{"insert":"Big","attributes":{"bold":true,"size":"huge"}},{"insert":"\n","attributes":{"header":2}}])"},
        {"plain lines merge into one operation", R"([{"insert":"one\ntwo\n\nthree\n"}])"},
        {"the empty document", R"([{"insert":"\n"}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonArray in = ops(c.delta);
        // Stops the whole test on a malformed literal, before an empty array can be compared as if
        // it were the case's content.
        ASSERT_FALSE(in.isEmpty());
        // The expected side is normalized too, so a literal may split its operations or order its
        // keys differently from what toDelta writes.
        EXPECT_EQ(text(roundTrip(in)), text(DeltaDocument::normalized(in)));
        // A second pass must change nothing more: what toDelta writes has to be stable as input,
        // so repeated loading and saving does not make a document drift.
        EXPECT_EQ(text(roundTrip(roundTrip(in))), text(DeltaDocument::normalized(in)));
    }
    // The document of the example: a heading line, then the text.
    const auto doc = DeltaDocument::fromDelta(ops(cases[0].delta));
    // The last "\n" of a delta ends the last line and opens no further block. The two line breaks
    // of this case give two blocks, and so one line break in the plain text.
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("Minutes\nCall the owner"));
    // A line attribute sits on the "\n" that ends its line, so the header after "Minutes" belongs
    // to block 0.
    EXPECT_EQ(doc->begin().blockFormat().headingLevel(), 1);
    // Loading must not count as an edit.
    EXPECT_FALSE(doc->isModified());
    // Lists: the ordered lines at depth 0 are one list, numbered on across the deeper ones.
    const auto lists = DeltaDocument::fromDelta(ops(cases[2].delta));
    // Blocks count from 0 across all lines: H1, H2 and H3 are 0 to 2, "one" is 3, "one.one" 4,
    // "deep" 5 and "two" 6.
    const QTextBlock one = lists->findBlockByNumber(3), two = lists->findBlockByNumber(6);
    // Two null lists would compare equal below, and the call to itemNumber would then go through a
    // null pointer.
    ASSERT_TRUE(one.textList() && two.textList());
    EXPECT_EQ(one.textList(), two.textList());
    // itemNumber counts from 0, so 1 makes "two" the second item; the deeper lines between them do
    // not count in this list.
    EXPECT_EQ(two.textList()->itemNumber(two), 1);
    EXPECT_EQ(lists->findBlockByNumber(8).blockFormat().marker(), QTextBlockFormat::MarkerType::Checked);
    // Alignment is the line's own look, not only a kept attribute.
    const auto aligned = DeltaDocument::fromDelta(ops(cases[5].delta));
    EXPECT_TRUE(aligned->findBlockByNumber(0).blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(aligned->findBlockByNumber(1).blockFormat().alignment() & Qt::AlignRight);
    EXPECT_TRUE(aligned->findBlockByNumber(2).blockFormat().alignment() & Qt::AlignJustify);
    // An empty document and one without its final line break.
    QTextDocument empty;
    // A QTextDocument has at least one block even when empty, which is written as a single line
    // break.
    EXPECT_EQ(text(DeltaDocument::toDelta(empty)), R"([{"insert":"\n"}])");
    EXPECT_EQ(text(roundTrip(ops(R"([{"insert":"no end"}])"))), R"([{"insert":"no end\n"}])");
}

// Parsing and loading run in one try block, since either step may reject the input. The target
// document already holds text, so a partial load would be noticed.
TEST(DeltaDocument, ReadErrorsNameTheOperationAndChangeNothing) {
    struct Case {
        const char *what;
        QByteArray bytes;
        // The zero-based position of the operation at fault, or -1 when the input as a whole is
        // not a list of operations. The embed case expects 1 because its first operation is valid.
        int index;
    };
    const Case cases[] = {
        {"an object", R"({"insert":"a"})", -1},
        {"a text", R"("just text")", -1},
        {"not JSON", "[{\"insert\": ", -1},
        {"a number in the list", "[5]", 0},
        {"an embed", R"([{"insert":"a"},{"insert":{"image":"x.png"}}])", 1},
        {"no insert", R"([{"insert":"a\n"},{"retain":3}])", 1},
        {"attributes that are not an object", R"([{"insert":"a\n","attributes":[1]}])", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTextDocument doc;
        // In some cases valid operations come before the bad one, so this text survives only if
        // nothing from them is left in the document.
        doc.setPlainText(QStringLiteral("kept"));
        try {
            DeltaDocument::fromDelta(DeltaDocument::parse(c.bytes), doc);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "read";
        } catch (const DeltaReadError &e) {
            EXPECT_EQ(e.index(), c.index) << e.what();
            // With -1 there is no operation to name, so the message is checked for a number only
            // from 0 up.
            if (c.index >= 0) {
                EXPECT_TRUE(e.message().contains(QString::number(c.index)));
            }
        }
        EXPECT_EQ(doc.toPlainText(), QStringLiteral("kept"));
    }
}

// One document goes through all the steps, so each expected delta builds on the edits before it
// and the order of the steps matters.
TEST(DeltaDocument, ToolbarEditsReadBackAsTheAttributesTheySet) {
    auto doc = DeltaDocument::fromDelta(ops(R"([{"insert":"Call the owner\nsecond\n"}])"));
    // "Call the " takes positions 0 to 8, so "owner" is 9 up to, but not including, 14.
    QTextCursor owner = select(*doc, 9, 14);
    DeltaDocument::applyCharAttr(owner, QStringLiteral("bold"), true);
    DeltaDocument::applyCharAttr(owner, QStringLiteral("color"), QStringLiteral("#1e7b45"));
    QTextCursor call = select(*doc, 0, 4);
    DeltaDocument::applyCharAttr(call, QStringLiteral("link"), QStringLiteral("https://a.example"));
    DeltaDocument::applyCharAttr(call, QStringLiteral("script"), QStringLiteral("super"));
    // A second value for the same attribute replaces the first: the delta below has only "sub",
    // and the link set before it stays.
    DeltaDocument::applyCharAttr(call, QStringLiteral("script"), QStringLiteral("sub"));
    EXPECT_EQ(text(DeltaDocument::toDelta(*doc)),
              R"([{"attributes":{"link":"https://a.example","script":"sub"},"insert":"Call"},)"
              R"({"insert":" the "},{"attributes":{"bold":true,"color":"#1e7b45"},"insert":"owner"},)"
              R"({"insert":"\nsecond\n"}])");

    // A heading keeps the explicit bold of a word when it is taken away again, not its own.
    QTextCursor line(doc->begin());
    // The cursor has no selection, so the attribute goes to the block it stands in. Only that
    // line's break carries the header, which is why the expected delta splits "\nsecond\n" into
    // two operations.
    DeltaDocument::applyLineAttr(line, QStringLiteral("header"), 2);
    EXPECT_EQ(text(DeltaDocument::toDelta(*doc)),
              R"([{"attributes":{"link":"https://a.example","script":"sub"},"insert":"Call"},)"
              R"({"insert":" the "},{"attributes":{"bold":true,"color":"#1e7b45"},"insert":"owner"},)"
              R"({"attributes":{"header":2},"insert":"\n"},{"insert":"second\n"}])");
    // A null value removes the attribute.
    DeltaDocument::applyLineAttr(line, QStringLiteral("header"), QJsonValue());
    EXPECT_EQ(text(DeltaDocument::toDelta(*doc)).find("header"), std::string::npos);
    // The first fragment is "Call", which was never made bold, so no weight from the heading may
    // remain on it.
    EXPECT_FALSE(doc->begin().begin().fragment().charFormat().fontWeight() >= QFont::DemiBold);

    // Both lines into a check list, the second checked and indented, then out again.
    QTextCursor both = select(*doc, 0, doc->characterCount() - 1);
    // Removes the link, script, bold and colour set earlier, so the next deltas hold line
    // attributes alone. The selection ends at characterCount() - 1 because the count includes the
    // final block separator: 22 characters here, with 21 as the last position.
    DeltaDocument::clearFormatting(both);
    DeltaDocument::applyLineAttr(both, QStringLiteral("list"), QStringLiteral("unchecked"));
    QTextCursor second(doc->findBlockByNumber(1));
    // Replaces "unchecked" on the second line only; the first keeps its own value.
    DeltaDocument::applyLineAttr(second, QStringLiteral("list"), QStringLiteral("checked"));
    // The amount is relative to the current indent, here 0 + 1 = 1, and the list attribute stays.
    DeltaDocument::changeIndent(second, 1);
    EXPECT_EQ(text(DeltaDocument::toDelta(*doc)),
              R"([{"insert":"Call the owner"},{"attributes":{"list":"unchecked"},"insert":"\n"},)"
              R"({"insert":"second"},{"attributes":{"indent":1,"list":"checked"},"insert":"\n"}])");
    // 1 - 3 would be -2, but the indent stops at 0 and is then not written at all.
    DeltaDocument::changeIndent(second, -3);
    DeltaDocument::applyLineAttr(both, QStringLiteral("list"), QJsonValue());
    DeltaDocument::applyLineAttr(both, QStringLiteral("blockquote"), true);
    EXPECT_EQ(text(DeltaDocument::toDelta(*doc)),
              R"([{"insert":"Call the owner"},{"attributes":{"blockquote":true},"insert":"\n"},)"
              R"({"insert":"second"},{"attributes":{"blockquote":true},"insert":"\n"}])");
    // What is typed next takes the attribute set without a selection.
    QTextCursor end(doc.get());
    end.movePosition(QTextCursor::End);
    // Without a selection the format is held by this cursor and not by the document, so the text
    // has to be inserted through the same cursor.
    DeltaDocument::applyCharAttr(end, QStringLiteral("italic"), true);
    end.insertText(QStringLiteral("!"));
    // Searches for the one operation instead of comparing the whole delta. It matches only if "!"
    // stands alone, not merged into "second".
    EXPECT_NE(text(DeltaDocument::toDelta(*doc)).find(R"({"attributes":{"italic":true},"insert":"!"})"),
              std::string::npos);
}
