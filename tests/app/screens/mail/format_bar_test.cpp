// The composer's format bar over a real rich-text controller: what its controls show for the
// selection, what each choice writes, the link rules, and every attribute arriving as HTML at
// the SMTP sink.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/richtext/rich_text_controller.h"
#include "screens/mail/compose_dialog.h"
#include "screens/mail/format_bar.h"
#include "services/mail/mail_service.h"
#include "support/env_guard.h"
#include "support/png.h"
#include "support/mail_server.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "widgets/rich_text_edit.h"

using testing_support::MailServer;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The controller is declared before the bar because the bar is built from its address; members are
// destroyed in reverse order, so the pointer stays valid for the bar's whole life. The default
// selection 0 to 8 covers "Helyszín", the first word of the default text.
struct Bar {
    RichTextController c;
    FormatSav bar{&c};
    explicit Bar(const QString &text = QStringLiteral("Helyszín bejárás")) {
        c.replaceText(0, 0, text);
        c.setSelection(0, 8);
    }
};

// An account of the mail stand-in, connected, for a composer to send from.
struct Sender {
    // Ten hex digits of a fresh UUID keep the address unique, since the mail server object is
    // shared between tests.
    QString user = QStringLiteral("fb%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    // Declared before the service, so the variable is set before the service is built and outlives
    // it.
    EnvGuard map{"KESTROVA_MAIL_PORT_MAP", MailServer::shared().portMap()};
    MailService service;
    Sender() {
        // The server has to know the user before the service connects with the same name and
        // password.
        MailServer::shared().addUser(user, QStringLiteral("pw"));
        EmailAccount a;
        a.email = a.userName = user;
        a.password = QStringLiteral("pw");
        a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
        a.smtpPort = 587;
        runTask(service.connect(a));
    }
};

// The bar as the composer shows it, in both languages and themes, as wide as it stands in a
// narrow composer, in the composer over a 700 pixel window and over a wide one: every control
// fits, with ink of its own.
TEST(FormatSavTest, TheBarInBothLanguagesAndThemesPicture) {
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            Bar b;
            // Toggling bold on the selected word makes the pictures show one button in its checked
            // state beside the unchecked ones.
            b.bar.valt(QStringLiteral("bold"));
            for (const int width : {332, 632, 732}) {
                // The bar wraps, so its height depends on its width: the height is asked for at
                // the width under test instead of being fixed.
                b.bar.resize(width, b.bar.heightForWidth(width));
                b.bar.show();
                QApplication::processEvents();
                EXPECT_LE(b.bar.minimumSizeHint().width(), 620) << lang;
                const QImage image(testing_support::savePng(
                    &b.bar, QStringLiteral("format_bar_%1_%2_%3").arg(dark ? "dark" : "light", lang).arg(width)));
                ASSERT_FALSE(image.isNull());
                const QRect bold = b.bar.button(QStringLiteral("bold"))->geometry();
                // The widget works in logical pixels and the image in device pixels, so points are
                // multiplied by the ratio: at a ratio of 2, the point (1, 1) is read at (2, 2).
                // This corner pixel stands for the empty background.
                const QColor ground = image.pixelColor(QPoint(1, 1) * image.devicePixelRatio());
                // One pixel inside the bold button that differs from the background is enough;
                // both loops stop as soon as it is found.
                bool inked = false;
                for (int x = bold.left(); x < bold.right() && !inked; ++x)
                    for (int y = bold.top(); y < bold.bottom() && !inked; ++y)
                        inked = image.pixelColor(QPoint(x, y) * image.devicePixelRatio()) != ground;
                EXPECT_TRUE(inked) << lang << " " << width;
            }
        }
    // Theme and language outlive this test, so they are put back to light and Hungarian for the
    // tests that follow.
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("hu"));
}

// From the composer's narrowest to its widest: every control of the bar lies whole inside the
// bar's visible rectangle, none covers another, and the bar wraps into rows above the body
// instead of scrolling sideways.
TEST(FormatSavTest, EveryControlIsInSightAtEveryComposerWidth) {
    // Declared before the composer, which keeps working with the service until it is destroyed.
    Sender sender;
    MailService &service = sender.service;
    ComposeDialog::Args args;
    args.svc = &service;
    ComposeDialog d(args);
    d.show();
    FormatSav *bar = d.findChild<FormatSav *>();
    ASSERT_TRUE(bar && d.bodyEditor());
    QList<QWidget *> controls;
    for (QComboBox *c : bar->findChildren<QComboBox *>()) controls << c;
    for (QToolButton *b : bar->findChildren<QToolButton *>()) controls << b;
    // The exact count keeps the loop below from passing on an empty or partial list. A control
    // added to or taken from the bar has to change this number.
    ASSERT_EQ(controls.size(), 13);
    // A dialog does not go below its minimum, so smaller widths in the list are raised to it: with
    // a minimum of 400, the entry 360 is tested at 400.
    const int narrowest = d.minimumSizeHint().width();
    for (const int width : {narrowest, 360, 420, 520, 600, 660, 700, 760}) {
        d.resize(std::max(width, narrowest), 580);
        // The new size reaches the bar through events, so measuring has to wait until the dialog
        // reports the requested width.
        ASSERT_TRUE(spinUntil([&] { return d.width() == std::max(width, narrowest) && bar->width() > 0; }));
        QApplication::processEvents();
        // The visible region is in the bar's own coordinates, which is why the controls are mapped
        // to the bar before they are compared with it.
        const QRect seen = bar->visibleRegion().boundingRect();
        QList<QRect> placed;
        for (QWidget *c : controls) {
            const QRect r(c->mapTo(bar, QPoint(0, 0)), c->size());
            EXPECT_TRUE(c->isVisibleTo(bar)) << c->toolTip().toStdString() << " at " << width;
            EXPECT_TRUE(seen.contains(r)) << c->toolTip().toStdString() << " at " << width;
            // Comparing with the rectangles placed so far covers each pair once.
            for (const QRect &other : placed) EXPECT_FALSE(other.intersects(r)) << c->toolTip().toStdString() << " at " << width;
            placed << r;
        }
        EXPECT_TRUE(d.rect().contains(bar->geometry())) << width;
        EXPECT_LE(bar->geometry().bottom(), d.bodyEditor()->mapTo(&d, QPoint(0, 0)).y()) << "the body starts below the bar at " << width;
        // Only the last width, 760, reaches this check; at the narrower ones the number of rows is
        // left open.
        if (width >= 760) EXPECT_EQ(bar->height(), 38) << "one row in the widest composer";
    }
}

// Unformatted text carries no attributes, so the controls have to fall back to their defaults: the
// drop-downs to their translated default entries, the buttons to unchecked and the colour square
// to the palette's text colour.
TEST(FormatSavTest, PlainTextShowsEverythingOffAndTheDropDownsAtTheirDefaults) {
    Bar b;
    EXPECT_EQ(b.bar.fontBox()->currentText(), kestrova::tr(QStringLiteral("Alap")));
    EXPECT_EQ(b.bar.styleBox()->currentText(), kestrova::tr(QStringLiteral("Normál")));
    EXPECT_EQ(b.bar.sizeBox()->currentText(), kestrova::tr(QStringLiteral("Alap")));
    for (const char *key : {"bold", "italic", "underline", "strike", "list", "align", "link"})
        EXPECT_FALSE(b.bar.button(QString::fromLatin1(key))->isChecked()) << key;
    EXPECT_EQ(b.bar.shownColor(), b.bar.palette().color(QPalette::WindowText));
}

// Goes through the bar's methods in sequence on one selection, reading the result from the
// controller and from the controls. The steps build on each other, so a step that leaves an
// attribute behind can disturb the ones after it.
TEST(FormatSavTest, EachChoiceWritesOrRemovesItsAttributeAndTheControlsFollow) {
    Bar b;
    // Bold twice: none; the button follows each press.
    b.bar.button(QStringLiteral("bold"))->click();
    // An attribute that is on is a key in the selection's style. Switching it off removes the key
    // instead of storing false, so the "off" checks here ask whether the key is present.
    EXPECT_EQ(b.c.selectionStyle().value(QStringLiteral("bold")), QJsonValue(true));
    EXPECT_TRUE(b.bar.button(QStringLiteral("bold"))->isChecked());
    // The style drop-down is derived from the same attributes as the button, so pressing bold also
    // moves it to "Félkövér".
    EXPECT_EQ(b.bar.styleBox()->currentText(), kestrova::tr(QStringLiteral("Félkövér")));
    b.bar.button(QStringLiteral("bold"))->click();
    EXPECT_FALSE(b.c.selectionStyle().contains(QStringLiteral("bold")));
    EXPECT_FALSE(b.bar.button(QStringLiteral("bold"))->isChecked());
    // "Dőlt" on bold (and on bold italic, "Félkövér" leaves bold alone).
    b.bar.valt(QStringLiteral("bold"));
    // Unlike valt, which toggles one attribute and leaves the others, stilus sets the whole weight
    // and slant: choosing italic on bold text takes bold away.
    b.bar.stilus(QStringLiteral("italic"));
    EXPECT_FALSE(b.c.selectionStyle().contains(QStringLiteral("bold")));
    EXPECT_EQ(b.c.selectionStyle().value(QStringLiteral("italic")), QJsonValue(true));
    // Italic is still on from the step above, so this toggle makes the text bold italic; the next
    // call then has to keep bold and drop italic.
    b.bar.valt(QStringLiteral("bold"));
    b.bar.stilus(QStringLiteral("bold"));
    EXPECT_EQ(b.c.selectionStyle().value(QStringLiteral("bold")), QJsonValue(true));
    EXPECT_FALSE(b.c.selectionStyle().contains(QStringLiteral("italic")));
    b.bar.stilus(QStringLiteral("normal"));
    EXPECT_FALSE(b.c.selectionStyle().contains(QStringLiteral("bold")));
    // Size 24, then "Alap"; a font, then "Alap".
    b.bar.meret(QStringLiteral("24"));
    // Going through a variant compares the size as text, whether the style holds it as a number or
    // as a string.
    EXPECT_EQ(b.c.selectionStyle().value(QStringLiteral("size")).toVariant().toString(), QStringLiteral("24"));
    EXPECT_EQ(b.bar.sizeBox()->currentText(), QStringLiteral("24"));
    // "0" is the key of the default entry, for sizes and for fonts alike, and removes the
    // attribute instead of storing a zero.
    b.bar.meret(QStringLiteral("0"));
    EXPECT_FALSE(b.c.selectionStyle().contains(QStringLiteral("size")));
    b.bar.betutipus(QStringLiteral("Georgia"));
    EXPECT_EQ(b.bar.fontBox()->currentText(), QStringLiteral("Georgia"));
    b.bar.betutipus(QStringLiteral("0"));
    EXPECT_FALSE(b.c.selectionStyle().contains(QStringLiteral("font")));
    // Lists and alignment: "Balra" and "nincs" remove.
    b.bar.lista(QStringLiteral("ordered"));
    EXPECT_EQ(b.c.selectionStyle().value(QStringLiteral("list")), QJsonValue(QStringLiteral("ordered")));
    EXPECT_TRUE(b.bar.button(QStringLiteral("list"))->isChecked());
    b.bar.lista(QStringLiteral("nincs"));
    EXPECT_FALSE(b.c.selectionStyle().contains(QStringLiteral("list")));
    b.bar.igazitas(QStringLiteral("center"));
    EXPECT_TRUE(b.bar.button(QStringLiteral("align"))->isChecked());
    // Left is the default alignment and is expressed by having no attribute, so the button goes
    // back to unchecked.
    b.bar.igazitas(QStringLiteral("left"));
    EXPECT_FALSE(b.c.selectionStyle().contains(QStringLiteral("align")));
    EXPECT_FALSE(b.bar.button(QStringLiteral("align"))->isChecked());
}

TEST(FormatSavTest, ColoursAreReadFromSixHexDigitsOnly) {
    struct Case {
        const char *stored;
        std::optional<QRgb> shown;
    };
    // Surrounding spaces and repeated hash marks are dropped, after which exactly six hex digits
    // must remain. "#1E88E5FF" has eight, "#12345" has five and "#GGGGGG" has none that are hex,
    // so those three give no colour, while " ##C62828 " is read as C62828.
    for (const Case &c : {Case{"#1e88e5", 0xFF1E88E5}, Case{"#1E88E5", 0xFF1E88E5}, Case{"#1E88E5FF", std::nullopt},
                          Case{"#12345", std::nullopt}, Case{"#GGGGGG", std::nullopt}, Case{" ##C62828 ", 0xFFC62828}}) {
        // The expected values are written as alpha, red, green, blue; the leading FF says that a
        // colour read this way is opaque.
        const std::optional<QColor> read = FormatSav::szinbol(QString::fromLatin1(c.stored));
        EXPECT_EQ(read ? std::optional<QRgb>(read->rgba()) : std::nullopt, c.shown) << c.stored;
    }
    // Through the editor, which keeps six-digit colours: the square shows the selection's colour.
    for (const char *stored : {"#1e88e5", "#1E88E5"}) {
        Bar b;
        b.bar.szin(QString::fromLatin1(stored));
        EXPECT_EQ(b.bar.shownColor(), QColor::fromRgba(0xFF1E88E5)) << stored;
    }
    Bar b;
    b.bar.szin(QStringLiteral("#C62828"));
    // A null string takes the colour off the selection.
    b.bar.szin(QString());
    EXPECT_FALSE(b.c.selectionStyle().contains(QStringLiteral("color")));
}

TEST(FormatSavTest, LinkTargetsGetHttpsUnlessTheyHaveASchemeAndOnlyWebAndMailAreKept) {
    struct Case {
        const char *typed;
        const char *stored;  // nullptr: refused
    };
    // A colon alone does not make a scheme: "localhost:8080/x" is a host with a port and gets
    // https in front. Existing http and mailto targets stay as typed, surrounding spaces are
    // trimmed, and the refused schemes are recognised in upper and lower case alike.
    for (const Case &c : {Case{"example.com", "https://example.com"}, Case{"  example.com/a?b=1 ", "https://example.com/a?b=1"},
                          Case{"mailto:a@b", "mailto:a@b"}, Case{"http://x.hu", "http://x.hu"}, Case{"localhost:8080/x", "https://localhost:8080/x"},
                          Case{"javascript:x", nullptr}, Case{"JavaScript:alert(1)", nullptr}, Case{"file:///etc/passwd", nullptr},
                          Case{"data:text/html,x", nullptr}, Case{"", nullptr}}) {
        const std::optional<QString> got = FormatSav::linkCel(QString::fromLatin1(c.typed));
        EXPECT_EQ(got, c.stored ? std::optional<QString>(QString::fromLatin1(c.stored)) : std::nullopt) << c.typed;
    }
    // A bare cursor: the target itself goes in as linked text, the cursor after it.
    Bar b(QStringLiteral("Lásd: "));
    // "Lásd: " is six characters long, so 6 is the end of the text, with nothing selected.
    b.c.setSelection(6, 6);
    EXPECT_TRUE(b.bar.linkBeallit(QStringLiteral("example.com")));
    EXPECT_EQ(b.c.plainText(), QStringLiteral("Lásd: https://example.com"));
    EXPECT_EQ(b.c.selection(), (RichTextController::Selection{25, 25}));
    // A range inside the inserted text shows that the characters carry the link, not just the
    // place of the cursor.
    b.c.setSelection(8, 10);
    EXPECT_EQ(b.c.selectionStyle().value(QStringLiteral("link")), QJsonValue(QStringLiteral("https://example.com")));
    EXPECT_TRUE(b.bar.button(QStringLiteral("link"))->isChecked());
    // Refused in the dialog: it stays open with the reason, and nothing changes.
    b.c.setSelection(0, 4);
    b.bar.show();
    b.bar.button(QStringLiteral("link"))->click();
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (dialog = b.bar.findChild<QDialog *>(QStringLiteral("formatLinkDialog"))) && dialog->isVisible(); }));
    dialog->findChild<QLineEdit *>(QStringLiteral("dialogField"))->setText(QStringLiteral("javascript:x"));
    dialog->findChild<QPushButton *>(QStringLiteral("acceptButton"))->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("formatLinkError"))->isVisibleTo(dialog));
    dialog->findChild<QLineEdit *>(QStringLiteral("dialogField"))->setText(QStringLiteral("mailto:anna@kepkert.hu"));
    dialog->findChild<QPushButton *>(QStringLiteral("acceptButton"))->click();
    // The link is written after the dialog is accepted, possibly in a later turn of the event
    // loop, so the test waits for it.
    ASSERT_TRUE(spinUntil([&] { return b.c.selectionStyle().value(QStringLiteral("link")) == QJsonValue(QStringLiteral("mailto:anna@kepkert.hu")); }));
    EXPECT_EQ(b.c.plainText(), QStringLiteral("Lásd: https://example.com")) << "a selection is linked, not replaced";
}

TEST(FormatSavTest, EveryAttributeArrivesAsHtmlAtTheSink) {
    Sender sender;
    MailService &service = sender.service;
    // With the signature off and the delay at zero, the message holds only the text typed here and
    // goes out without an undo period.
    emailSigAuto().set(false);
    emailUndoSendSec().set(0);
    // A fresh recipient means that whatever the shared server delivered to this address came from
    // this test, so exactly one message can be expected.
    const QString to = QStringLiteral("fbto%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
    ComposeDialog::Args args;
    args.svc = &service;
    args.to = to;
    args.subject = QStringLiteral("Formázva");
    ComposeDialog d(args);
    d.show();
    FormatSav *bar = d.findChild<FormatSav *>();
    ASSERT_TRUE(bar);
    RichTextController *c = d.bodyRich();
    // The ranges below are offsets in this text: "vastag" is 0 to 6, "dolt" 7 to 11, "link" 47 to
    // 51. The line breaks stand at 51 and 59, so the second line starts at 52 and the third at 60.
    c->replaceText(0, 0, QStringLiteral("vastag dolt alahuzott athuzott betu meret szin link\nkozepre\nlista"));
    const auto on = [&](int start, int end) { c->setSelection(start, end); };
    on(0, 6), bar->valt(QStringLiteral("bold"));
    on(7, 11), bar->stilus(QStringLiteral("italic"));
    on(12, 21), bar->valt(QStringLiteral("underline"));
    on(22, 30), bar->valt(QStringLiteral("strike"));
    on(31, 35), bar->betutipus(QStringLiteral("Georgia"));
    on(36, 41), bar->meret(QStringLiteral("24"));
    on(42, 46), bar->szin(QStringLiteral("#c62828"));
    on(47, 51), bar->linkBeallit(QStringLiteral("example.com"));
    // Alignment and lists belong to the whole paragraph, so a bare cursor is enough: 53 lies in
    // "kozepre" and 61 in "lista".
    on(53, 53), bar->igazitas(QStringLiteral("center"));
    on(61, 61), bar->lista(QStringLiteral("bullet"));
    bool sent = false;
    // Connected before sending starts, as a signal emitted earlier would be missed.
    QObject::connect(&d, &ComposeDialog::sent, [&] { sent = true; });
    runTask(d.send());
    ASSERT_TRUE(sent) << d.statusText().toStdString();
    const QList<QByteArray> got = MailServer::shared().delivered(to);
    ASSERT_EQ(got.size(), 1);
    const std::optional<mail::MimeMessage> m = mail::parseMessage(got[0]);
    ASSERT_TRUE(m);
    const QString html = m->textHtml.value_or(QString());
    // Bold, italic, underline, strike, link and list arrive as tags, while font, size, colour and
    // alignment arrive as CSS properties.
    for (const char *piece : {"<strong>vastag</strong>", "<em>dolt</em>", "<u>alahuzott</u>", "<s>athuzott</s>", "font-family:Georgia",
                              "font-size:24px", "color:#c62828", "<a href=\"https://example.com\">link</a>", "text-align:center", "<ul>"})
        EXPECT_TRUE(html.contains(QString::fromLatin1(piece))) << piece << "\n" << html.toStdString();
    emailSigAuto().set(true);
}

}  // namespace
