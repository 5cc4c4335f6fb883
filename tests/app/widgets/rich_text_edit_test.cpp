// The rich-text editor of the composer: it follows its controller's selection, pasted HTML
// goes through the mail sanitiser, nothing is ever loaded, and only web and mail links open.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include "platform/richtext/rich_text_controller.h"
#include "widgets/rich_text_edit.h"

namespace {

// The editor's protected paste, reached the way a paste reaches it.
class PastingEdit : public RichTextEdit {
public:
    using RichTextEdit::RichTextEdit;
    // insertFromMimeData is protected in QTextEdit, so this subclass opens it to the test, and the
    // data goes in without touching the system clipboard.
    void paste(const QMimeData &data) { insertFromMimeData(&data); }
};

TEST(RichTextEditTest, PastedHtmlIsSanitisedAndNothingIsLoaded) {
    RichTextController controller;
    PastingEdit edit(&controller);
    edit.show();
    QMimeData data;
    data.setHtml(QStringLiteral("<p><b>Helyszín</b> <img src=\"https://tracker.example/p.gif\"><script>alert(1)</script>"
                                "<a href=\"https://x.hu\">térkép</a></p>"));
    edit.paste(data);
    EXPECT_EQ(controller.plainText().trimmed().left(8), QStringLiteral("Helyszín"));
    EXPECT_FALSE(controller.plainText().contains(QStringLiteral("alert")));
    EXPECT_FALSE(edit.document()->toHtml().contains(QStringLiteral("tracker.example"))) << "the remote image is gone";
    EXPECT_TRUE(controller.delta().size() > 1) << "the formatting came along";
    // An invalid QVariant gives the document no picture to draw. data: and cid: are in the list
    // because inline pictures are refused just as those from the network or the disk.
    for (const char *url : {"https://tracker.example/p.gif", "http://x.hu/a.png", "file:///etc/passwd", "data:image/png;base64,AAAA", "cid:logo"})
        EXPECT_FALSE(edit.loadResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(url))).isValid()) << url;

    // With only plain text on offer, the tags are ordinary characters and must arrive literally,
    // not as formatting.
    QMimeData plain;
    plain.setText(QStringLiteral("<b>nem formázás</b>"));
    edit.paste(plain);
    EXPECT_TRUE(controller.plainText().contains(QStringLiteral("<b>nem formázás</b>")));
}

TEST(RichTextEditTest, TheCursorAndTheControllersSelectionFollowEachOther) {
    RichTextController controller;
    controller.replaceText(0, 0, QStringLiteral("Szia világ"));
    RichTextEdit edit(&controller);
    edit.show();
    controller.setSelection(0, 4);
    EXPECT_EQ(edit.textCursor().selectedText(), QStringLiteral("Szia"));
    QTextCursor c = edit.textCursor();
    // In "Szia világ" the second word runs from 5 to 10. textCursor() returns a copy, so moving it
    // changes nothing until setTextCursor hands it back, and from there the selection reaches the
    // controller.
    c.setPosition(5);
    c.setPosition(10, QTextCursor::KeepAnchor);
    edit.setTextCursor(c);
    EXPECT_EQ(controller.selection(), (RichTextController::Selection{5, 10}));
}

TEST(RichTextEditTest, OnlyWebAndMailLinksOpen) {
    const struct {
        const char *target;
        bool allowed;
    } cases[] = {{"https://x.hu", true}, {"http://x.hu", true}, {"mailto:a@x.hu", true}, {"  HTTPS://X.HU ", true},
                 {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"ftp://x.hu", false}, {"x.hu", false}};
    for (const auto &c : cases) EXPECT_EQ(RichTextEdit::linkAllowed(QString::fromLatin1(c.target)), c.allowed) << c.target;
}

}  // namespace
