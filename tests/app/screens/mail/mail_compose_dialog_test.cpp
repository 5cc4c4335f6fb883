// The composer of the Email tab against the mail stand-in: rich text reaches the recipient as
// HTML, the draft stays one server copy and goes after sending, a reply marks the original.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QUuid>

#include "l10n/i18n_runtime.h"
#include "core/theme_mode.h"
#include "screens/mail/mail_compose_dialog.h"
#include "screens/mail/recipient_suggestions.h"
#include "services/mail/address_book.h"
#include "support/png.h"
#include "theme/theme.h"
#include "services/mail/mail_service.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/task_runner.h"

using testing_support::MailServer;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// Test server mailboxes outlive a single test, so each call takes ten hex digits of a fresh UUID.
// An address that came up twice would carry over old messages and break the exact counts below.
QString newUser(const char *prefix) {
    return QStringLiteral("%1%2@example.org").arg(QLatin1String(prefix), QUuid::createUuid().toString(QUuid::Id128).left(10));
}

// Member order matters. The port map has to be in the environment before the service connects, and
// since members are destroyed in reverse, it stays there until the service is gone. The
// constructor registers the user first, because the login with the same password follows at once.
struct Fixture {
    QString user = newUser("c");
    EnvGuard map{"KESTROVA_MAIL_PORT_MAP", MailServer::shared().portMap()};
    MailService service;
    Fixture() {
        MailServer::shared().addUser(user, QStringLiteral("pw"));
        EmailAccount a;
        a.email = a.userName = user;
        a.password = QStringLiteral("pw");
        a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
        a.smtpPort = 587;
        runTask(service.connect(a));
        runTask(service.mailboxes());
    }
    // Asks the server anew with a SELECT and returns its message count. This leaves the given
    // mailbox selected on the client that the composer's service also uses, so later commands must
    // select their own mailbox.
    int count(const QByteArray &box) {
        return int(runTask(service.client()->select(box)).exists);
    }
};

// The Hungarian tip is the translation key, so the lookup follows the current language. It returns
// null when no button matches, so check the result before clicking.
QToolButton *toolButton(QWidget *dialog, const char *tip) {
    for (QToolButton *b : dialog->findChildren<QToolButton *>())
        if (b->toolTip() == kestrova::tr(QString::fromUtf8(tip))) return b;
    return nullptr;
}

TEST(MailComposeDialogTest, RichTextGoesOutAsHtmlAndTheDraftIsOneCopyUntilSent) {
    Fixture f;
    MailComposeDialog dialog(&f.service);
    // With the delay cut to ten milliseconds, typing alone triggers the draft save within the
    // waits below, and the test never has to call a save itself.
    dialog.setAutosaveMs(10);
    dialog.show();
    const QString to = newUser("to");
    QTest::keyClicks(dialog.toField(), to);
    QTest::keyClicks(dialog.subjectField(), QStringLiteral("Bejaras"));
    ASSERT_TRUE(spinUntil([&] { return dialog.draftUid().has_value(); }));
    // An IMAP message cannot be edited in place, so a changed draft is stored as a new message
    // under a new uid. Keeping the first uid lets the test recognise the second save.
    const quint32 first = *dialog.draftUid();
    EXPECT_EQ(f.count("Drafts"), 1);

    dialog.bodyEditor()->setFocus();
    QTest::keyClicks(dialog.bodyEditor(), QStringLiteral("Fontos"));
    // The buttons format the selection, so the typed word has to be selected before bold is
    // clicked.
    dialog.bodyEditor()->selectAll();
    ASSERT_TRUE(toolButton(&dialog, "Félkövér"));
    toolButton(&dialog, "Félkövér")->click();
    toolButton(&dialog, "Középre")->click();
    ASSERT_TRUE(spinUntil([&] { return dialog.draftUid() && *dialog.draftUid() != first; }));
    EXPECT_EQ(f.count("Drafts"), 1) << "the earlier copy is deleted";

    const QJsonArray delta = deltaFromDocument(*dialog.bodyEditor()->document());
    // Bold belongs to the characters and is found on the first operation, which holds the text.
    // Alignment belongs to the paragraph and is found on the last one, so the two checks look at
    // opposite ends of the array.
    EXPECT_EQ(delta.first().toObject().value(QStringLiteral("attributes")).toObject().value(QStringLiteral("bold")), QJsonValue(true));
    EXPECT_EQ(delta.last().toObject().value(QStringLiteral("attributes")).toObject().value(QStringLiteral("align")), QStringLiteral("center"));

    bool sent = false;
    QObject::connect(&dialog, &MailComposeDialog::sent, [&] { sent = true; });
    dialog.sendButton()->click();
    // The wait ends on success or on the failure text. A refused send therefore stops at the next
    // assertion with the server's reason, not with a timeout.
    ASSERT_TRUE(spinUntil([&] { return sent || dialog.statusText().startsWith(kestrova::tr(QStringLiteral("Küldés sikertelen: "))); }))
        << dialog.statusText().toStdString();
    ASSERT_TRUE(sent) << dialog.statusText().toStdString();
    const QList<QByteArray> got = MailServer::shared().delivered(to);
    ASSERT_EQ(got.size(), 1);
    const auto parsed = mail::parseMessage(got[0]);
    ASSERT_TRUE(parsed);
    // One string proves both formats at once: the alignment on the paragraph and the bold on the
    // word inside it.
    EXPECT_TRUE(parsed->textHtml.value_or(QString()).contains(QStringLiteral("<p style=\"text-align:center\"><strong>Fontos</strong></p>")))
        << parsed->textHtml.value_or(QString()).toStdString();
    // Only the first six characters, the length of "Fontos", are compared, so a line end after the
    // text does not matter.
    EXPECT_EQ(parsed->textPlain.value_or(QString()).left(6), QStringLiteral("Fontos"));
    EXPECT_EQ(f.count("Drafts"), 0);
    EXPECT_EQ(f.count("Sent"), 1);
}

TEST(MailComposeDialogTest, AReplyFillsItsHeadersAndMarksTheOriginalAnswered) {
    Fixture f;
    const QString from = newUser("orig");
    // The original is itself a reply: its own id is o7 and it refers to o6. The answer must
    // therefore carry o7 in In-Reply-To and the whole chain, o6 then o7, in References.
    MailServer::shared().seed(f.user, {"From: Eredeti <" + from.toUtf8() + ">\r\nTo: " + f.user.toUtf8() +
                                       "\r\nSubject: Helyszín\r\nMessage-ID: <o7@x.hu>\r\nReferences: <o6@x.hu>\r\n\r\nszöveg\r\n"});
    const QList<MailMessage> inbox = runTask(f.service.fetchInbox(10));
    ASSERT_EQ(inbox.size(), 1);
    // As the reading pane holds it: with its full content and headers.
    MailComposeDialog dialog(&f.service, runTask(f.service.loadContents(inbox[0])));
    // The sender's display name is dropped here; the field holds the bare address.
    EXPECT_EQ(dialog.toField()->text(), from);
    EXPECT_EQ(dialog.subjectField()->text(), QStringLiteral("Re: Helyszín"));
    bool sent = false;
    QObject::connect(&dialog, &MailComposeDialog::sent, [&] { sent = true; });
    runTask(dialog.send());
    ASSERT_TRUE(sent) << dialog.statusText().toStdString();
    // value(0) gives an empty array when nothing was delivered, where an index would run out of
    // range.
    const auto parsed = mail::parseMessage(MailServer::shared().delivered(from).value(0));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header(QStringLiteral("in-reply-to")), QStringLiteral("<o7@x.hu>"));
    EXPECT_EQ(parsed->header(QStringLiteral("references")), QStringLiteral("<o6@x.hu> <o7@x.hu>"));
    // FLAGS are read from the selected mailbox, and sending may have left another one selected, so
    // the inbox is chosen again. Its only message is number 1.
    runTask(f.service.client()->select("INBOX"));
    const auto flags = runTask(f.service.client()->fetch("1", "(FLAGS)", false));
    ASSERT_EQ(flags.size(), 1);
    bool answered = false;
    for (const auto &v : flags[0].item("FLAGS")->items) answered = answered || v.text == "\\Answered";
    EXPECT_TRUE(answered);
}

TEST(MailComposeDialogTest, AttachmentsUpToTheLimitAndASendFailureKeepsTheComposer) {
    Fixture f;
    QTemporaryDir dir;
    // Resizing sets the exact length without building the content in memory. The file is closed
    // when the lambda returns, before the composer reads it by its path.
    const auto file = [&](const char *name, qint64 size) {
        QFile out(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.resize(size);
        return out.fileName();
    };
    MailComposeDialog dialog(&f.service);
    // One file exactly at the limit, one a byte over it and one small. The refused file stands in
    // the middle, so the small one after it proves that a refusal does not end the loop over the
    // rest.
    dialog.attachFiles({file("pont.bin", MailComposeDialog::kMaxAttachmentBytes),
                        file("tul.bin", MailComposeDialog::kMaxAttachmentBytes + 1), file("kicsi.pdf", 10)});
    const MailContent c = dialog.content();
    ASSERT_EQ(c.attachments.size(), 2);
    EXPECT_EQ(c.attachments[0].fileName, QStringLiteral("pont.bin"));
    EXPECT_EQ(c.attachments[0].data.size(), MailComposeDialog::kMaxAttachmentBytes);
    EXPECT_EQ(c.attachments[1].fileName, QStringLiteral("kicsi.pdf"));
    EXPECT_TRUE(dialog.statusText().contains(QStringLiteral("tul.bin")));

    // The test server turns this prefix down with a 550 reply, and that code must reach the status
    // text. The enabled button and the kept address let the user correct the recipient and send
    // again.
    dialog.toField()->setText(QStringLiteral("refuse-") + newUser("x"));
    runTask(dialog.send());
    EXPECT_TRUE(dialog.statusText().startsWith(kestrova::tr(QStringLiteral("Küldés sikertelen: ")))) << dialog.statusText().toStdString();
    EXPECT_TRUE(dialog.statusText().contains(QStringLiteral("550")));
    EXPECT_TRUE(dialog.sendButton()->isEnabled());
    EXPECT_EQ(dialog.toField()->text().left(7), QStringLiteral("refuse-"));
}

TEST(MailComposeDialogTest, RecipientSuggestionsReplaceThePartBeingTyped) {
    // The address book is one object for the whole program, so these entries stay in it for later
    // tests and entries from earlier ones may already be there.
    AddressBook &book = AddressBook::instance();
    book.add(QStringLiteral("anna.kiss@sugg.hu"), QStringLiteral("Kiss Anna"), AddressBook::kStab);
    // A location contact: it ranks above addresses that earlier tests of this program learned
    // from their mailboxes ("anna@…"), so the order checked below is this test's own.
    book.add(QStringLiteral("andras@sugg.hu"), QStringLiteral("Nagy András"), AddressBook::kHelyszin);
    book.add(QStringLiteral("bela@sugg.hu"), QStringLiteral("Béla"), AddressBook::kHelyszin);
    Fixture f;
    MailComposeDialog dialog(&f.service);
    dialog.resize(720, 640);
    dialog.show();
    for (QLineEdit *field : {dialog.toField(), dialog.ccField(), dialog.bccField(), dialog.replyToField()})
        ASSERT_TRUE(dialog.suggestionsOf(field));
    QLineEdit *cc = dialog.ccField();
    RecipientSuggestions *s = dialog.suggestionsOf(cc);
    cc->setFocus();
    QTest::keyClicks(cc, QStringLiteral("a@x.hu, an"));
    ASSERT_TRUE(s->isShown());
    // Only the part after the last separator is looked up: "an", not the whole text.
    QStringList offered;
    for (const Cimzett &c : s->suggestions()) offered << c.email;
    // Only the first two are compared, since addresses learned by other tests may follow them.
    EXPECT_EQ(offered.mid(0, 2), (QStringList{QStringLiteral("anna.kiss@sugg.hu"), QStringLiteral("andras@sugg.hu")}));
    EXPECT_FALSE(offered.contains(QStringLiteral("bela@sugg.hu")));
    EXPECT_EQ(s->highlighted(), 0);
    QTest::keyClick(cc, Qt::Key_Up);
    EXPECT_EQ(s->highlighted(), int(offered.size()) - 1) << "up from the first is the last";
    QTest::keyClick(cc, Qt::Key_Down);
    QTest::keyClick(cc, Qt::Key_Down);
    EXPECT_EQ(s->highlighted(), 1);
    QTest::keyClick(cc, Qt::Key_Return);
    // Only "an" is replaced; the finished address before the comma stays as typed.
    EXPECT_EQ(cc->text(), QStringLiteral("a@x.hu, Nagy András <andras@sugg.hu>"));
    EXPECT_FALSE(s->isShown());
    // The picked address goes out as typed ones do.
    EXPECT_EQ(dialog.content().cc, cc->text());

    // ";" separates too, and a click picks; Escape closes without a change.
    cc->setText(QStringLiteral("x@y.hu;"));
    QTest::keyClicks(cc, QStringLiteral("be"));
    ASSERT_TRUE(s->isShown());
    QTest::keyClick(cc, Qt::Key_Escape);
    EXPECT_FALSE(s->isShown());
    EXPECT_EQ(cc->text(), QStringLiteral("x@y.hu;be"));
    // Escape closes the list only for the text as it stood; the next letter opens it again, now
    // for "bel".
    QTest::keyClicks(cc, QStringLiteral("l"));
    ASSERT_TRUE(s->isShown());
    ASSERT_EQ(s->suggestions().value(0).email, QStringLiteral("bela@sugg.hu"));
    s->pick(0);
    // The pick also puts a blank after the semicolon, which the typed text did not have.
    EXPECT_EQ(cc->text(), QStringLiteral("x@y.hu; Béla <bela@sugg.hu>"));
    // Blanks after a separator offer nothing.
    QTest::keyClicks(cc, QStringLiteral(",  "));
    EXPECT_FALSE(s->isShown());
}

TEST(MailComposeDialogTest, ComposerAndSuggestionsPictures) {
    AddressBook &book = AddressBook::instance();
    // All three addresses begin with "k", so the single letter typed below offers one entry from
    // each source, the last without a name.
    book.add(QStringLiteral("kiss.anna@kestrova.local"), QStringLiteral("Kiss Anna"), AddressBook::kStab);
    book.add(QStringLiteral("kovacs.eva@kertesz-udvar.hu"), QStringLiteral("Kovács Éva"), AddressBook::kHelyszin);
    book.add(QStringLiteral("kapcsolat@filmiroda.hu"), QString(), AddressBook::kKorabbi);
    Fixture f;
    for (const bool dark : {false, true}) {
        // Theme and language are global, so both are set before the dialog is built and put back
        // after the loops for the tests that follow.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const char *lang : {"hu", "en"}) {
            kestrova::appLang().set(QString::fromLatin1(lang));
            MailComposeDialog dialog(&f.service);
            dialog.resize(720, 640);
            dialog.show();
            dialog.subjectField()->setText(QStringLiteral("Bejárás kedden"));
            dialog.bodyEditor()->setHtml(QStringLiteral("<p><b>Szia!</b></p><ul><li>Gozsdu-udvar</li><li>Régi malom</li></ul>"));
            dialog.toField()->setFocus();
            QTest::keyClicks(dialog.toField(), QStringLiteral("k"));
            RecipientSuggestions *s = dialog.suggestionsOf(dialog.toField());
            ASSERT_TRUE(s->isShown());
            QTest::qWait(30);
            const QString name = QStringLiteral("mail_compose_suggestions_%1_%2").arg(dark ? "dark" : "light", QLatin1String(lang));
            testing_support::savePng(&dialog, name);
            // The list is drawn over the form: its rows differ from the dialog's background.
            const QImage shot = dialog.grab().toImage();
            const QRect at = s->list()->geometry();
            bool drawn = false;
            // Samples a coarse grid inside the list and stops at the first pixel that differs from
            // the one near its top left corner. A list painted in a single colour fails.
            for (int y = at.top() + 2; y < at.bottom() && !drawn; y += 2)
                for (int x = at.left() + 2; x < at.right() && !drawn; x += 3) drawn = shot.pixel(x, y) != shot.pixel(at.left() + 2, at.top() + 2);
            EXPECT_TRUE(drawn) << name.toStdString();
        }
    }
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("hu"));
}

}  // namespace
