// The composer against the mail stand-in: the signature block in the body, the header rows,
// the address-book picker into To, the plain-mode fallback, and what arrives at the SMTP sink
// (one-line headers, priority, quoted names, rich text as HTML, drafts, replies).
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QUuid>

#include "core/app_paths.h"
#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/richtext/delta_document.h"
#include "platform/richtext/rich_text_controller.h"
#include "screens/mail/address_book_picker.h"
#include "screens/mail/compose_dialog.h"
#include "services/mail/address_book.h"
#include "services/mail/mail_html.h"
#include "services/mail/mail_service.h"
#include "pending_send_clock.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"
#include "widgets/recipient_field.h"
#include "widgets/rich_text_edit.h"

using testing_support::MailServer;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The text expected between what was typed and the signature. Its two leading newlines mean that
// an otherwise empty body begins with an empty line, so the cursor at position 0 stands above the
// block. The space after the two dashes belongs to the usual mail signature delimiter.
const QString kSep = QStringLiteral("\n\n-- \n");

QString newUser(const char *prefix) {
    return QStringLiteral("%1%2@example.org").arg(QLatin1String(prefix), QUuid::createUuid().toString(QUuid::Id128).left(10));
}

EmailAccount accountOf(const QString &user, const QString &name = QString()) {
    EmailAccount a;
    a.email = a.userName = user;
    a.name = name;
    a.password = QStringLiteral("pw");
    a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
    a.smtpPort = 587;
    return a;
}

// A registered user with a connected service. The member order matters: the port map is set before
// the service is constructed and connects, and since members are destroyed in reverse, the service
// goes while the map is still in place.
struct Fixture {
    QString user = newUser("c");
    EnvGuard map{"KESTROVA_MAIL_PORT_MAP", MailServer::shared().portMap()};
    MailService service;
    explicit Fixture(const QString &signature = QString()) {
        // Preferences outlive a test, so each fixture starts from the same two: signature block
        // on, sending without an undo period. A test that wants another value has to set it after
        // constructing the fixture.
        emailSigAuto().set(true);
        emailUndoSendSec().set(0);
        MailServer::shared().addUser(user, QStringLiteral("pw"));
        runTask(service.connect(accountOf(user, QStringLiteral("Kovács Anna"))));
        runTask(service.mailboxes());
        service.signature = signature;
    }
    // Asks the server by selecting the folder on the service's own connection, so the service must
    // be connected; a test that disconnected it has to connect again before counting.
    int count(const QByteArray &box) { return int(runTask(service.client()->select(box)).exists); }
};

// The function returns a value, so it can use EXPECT but not ASSERT, which needs a void function.
// Unreadable mail is recorded as a failure and yields an empty message, so the caller's later
// checks fail instead of crashing.
mail::MimeMessage parsed(const QByteArray &raw) {
    auto m = mail::parseMessage(raw);
    EXPECT_TRUE(m);
    return m.value_or(mail::MimeMessage{});
}

// For rich mode alone: in plain mode bodyRich() is null, and the tests read bodySzoveg() instead.
QString bodyOf(ComposeDialog &d) { return d.bodyRich()->plainText(); }

// The signature arrives after the constructor has returned. The optional is empty until then and
// holds a value afterwards even when the signature is an empty string, so fixtures without a
// signature can wait on this too.
bool signatureLoaded(ComposeDialog &d) { return d.alairas().has_value(); }

// Changes the signature choice as a user would. QComboBox does not emit activated() when
// setCurrentIndex() is called from code, so the signal is emitted by hand. The items are found by
// their bool data, not by their text, which depends on the signature.
void chooseSignature(ComposeDialog &d, bool on) {
    QComboBox *box = d.signatureBox();
    const int index = box->findData(on);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// Follows the block through three openings: an empty body, a body that brings a quotation, and the
// preference switched off. Each composer lives in its own scope, so the next one starts afresh
// under the same service.
TEST(ComposeDialogTest, TheSignatureBlockOpensBelowTheCursorAndFollowsTheChooser) {
    Fixture f(QStringLiteral("Kiss Anna\nKestrova"));
    {
        ComposeDialog d(&f.service);
        ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
        EXPECT_EQ(bodyOf(d), kSep + QStringLiteral("Kiss Anna\nKestrova"));
        // A collapsed selection at 0: typing starts above the block, not inside or after it.
        EXPECT_EQ(d.bodyRich()->selection(), (RichTextController::Selection{0, 0}));
        EXPECT_EQ(d.signatureArgument(), QString()) << "the block stands in the body: the service adds none";
        // The chooser's entry shows the first line of the two-line signature.
        EXPECT_EQ(d.signatureBox()->itemText(1), QStringLiteral("Kiss Anna"));
    }
    {
        ComposeDialog::Args a;
        a.svc = &f.service;
        // The quotation brings its own two leading newlines. The block goes in front of them, so
        // the expected text is separator, signature, "\n\n" and then the quoted line, with nothing
        // added in between.
        a.body = QStringLiteral("\n\n> idézett sor");
        ComposeDialog d(a);
        ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
        EXPECT_EQ(bodyOf(d), kSep + QStringLiteral("Kiss Anna\nKestrova\n\n> idézett sor"));
        chooseSignature(d, false);
        // Taking the block out must give back the starting body to the character, leading newlines
        // included, and putting it in again must land in the same place.
        EXPECT_EQ(bodyOf(d), QStringLiteral("\n\n> idézett sor"));
        EXPECT_EQ(d.signatureArgument(), QString());
        chooseSignature(d, true);
        EXPECT_EQ(bodyOf(d), kSep + QStringLiteral("Kiss Anna\nKestrova\n\n> idézett sor"));
    }
    // Off by the preference: no block, and the signature is handed to the service instead
    // only when it is on.
    emailSigAuto().set(false);
    {
        ComposeDialog d(&f.service);
        ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
        EXPECT_EQ(bodyOf(d), QString());
        EXPECT_EQ(d.alairasErteke(), QString());
    }
    // The preference is shared by the whole process, so it is put back for the tests that follow.
    emailSigAuto().set(true);
}

// Three senders: the current one, a second with a working service and another signature, and a
// third for which getting a service fails.
TEST(ComposeDialogTest, ChangingTheSenderReplacesTheBlockUnderTypedTextAndAFailedServiceChangesNothing) {
    Fixture f(QStringLiteral("Első aláírás"));
    Fixture second(QStringLiteral("Második aláírás"));
    ComposeDialog::Args a;
    a.svc = &f.service;
    a.felado = accountOf(f.user, QStringLiteral("Kovács Anna"));
    a.fiokok = {*a.felado, accountOf(second.user), accountOf(QStringLiteral("nincs@x.hu"))};
    // The account is taken by value, so it lives in the coroutine's own frame across suspension.
    // The fixtures are captured by reference, which holds because they are declared before the
    // dialog and so outlive it.
    a.serviceFor = [&](EmailAccount account) -> QCoro::Task<MailService *> {
        if (account.email == second.user) co_return &second.service;
        throw std::runtime_error("no service");
    };
    ComposeDialog d(a);
    d.show();
    ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
    // An account with a name is listed as name, dash and address; one without a name by its
    // address alone.
    EXPECT_EQ(d.senderBox()->itemText(0), QStringLiteral("Kovács Anna — ") + f.user);
    EXPECT_EQ(d.senderBox()->itemText(1), second.user);
    d.bodyEditor()->setFocus();
    QTest::keyClicks(d.bodyEditor(), QStringLiteral("Szia!"));
    // Typing went in at position 0, so the block has moved down behind the typed text. This is the
    // state in which the block is exchanged below.
    EXPECT_EQ(bodyOf(d), QStringLiteral("Szia!") + kSep + QStringLiteral("Első aláírás"));

    // The factory throws for this address. The failure must not leave half a change: service,
    // sender and the selected entry of the box have to stay with the first account together.
    runTask(d.chooseSender(QStringLiteral("nincs@x.hu")));
    EXPECT_EQ(d.svc(), &f.service);
    EXPECT_EQ(d.felado()->email, f.user);
    EXPECT_EQ(d.senderBox()->currentData().toString(), f.user);

    runTask(d.chooseSender(second.user));
    EXPECT_EQ(d.svc(), &second.service);
    // The old block is found and exchanged although text now stands before it, and "Szia!" is
    // untouched.
    EXPECT_EQ(bodyOf(d), QStringLiteral("Szia!") + kSep + QStringLiteral("Második aláírás"));
    // The remembered inserted signature moves along with the body; it is what a later exchange or
    // removal has to look for.
    EXPECT_EQ(d.beszurtAlairas(), QStringLiteral("Második aláírás"));
}

// Opens a composer from a saved state twice: once with a readable delta that already contains the
// signature, once with a delta that cannot become a document.
TEST(ComposeDialogTest, ASnapshotOpensItsRowsKeepsItsOneSignatureBlockAndABadDeltaGivesPlainMode) {
    Fixture f(QStringLiteral("Kiss Anna"));
    RichTextController body;
    // The snapshot's body is built through a controller so that its delta and its plain text
    // describe the same document, signature block included.
    body.replaceText(0, 0, QStringLiteral("Visszavont levél") + kSep + QStringLiteral("Kiss Anna"));
    LevelVazlat v;
    v.to = QStringLiteral("a@x.hu");
    v.bcc = QStringLiteral("rejtett@x.hu");
    v.subject = QStringLiteral("Újra");
    v.delta = body.delta();
    v.bodySzoveg = body.plainText();
    v.alairassal = true;
    v.prioritas = QStringLiteral("high");
    ComposeDialog::Args a;
    a.svc = &f.service;
    a.vazlat = v;
    {
        ComposeDialog d(a);
        d.show();
        EXPECT_TRUE(d.ccRow()->isVisible()) << "a Bcc alone shows the Cc row too";
        EXPECT_TRUE(d.bccRow()->isVisible());
        EXPECT_FALSE(d.replyToRow()->isVisible());
        EXPECT_EQ(d.bccField()->chips(), QStringList{QStringLiteral("rejtett@x.hu")});
        EXPECT_EQ(d.prioritas(), QStringLiteral("high"));
        ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
        // A second insertion of the block could be queued behind the signature load, so pending
        // events run before the body is compared.
        QApplication::processEvents();
        EXPECT_EQ(bodyOf(d), QStringLiteral("Visszavont levél") + kSep + QStringLiteral("Kiss Anna")) << "one block, not two";
        EXPECT_EQ(d.beszurtAlairas(), QStringLiteral("Kiss Anna"));
        // Switching off removes the block that came in with the snapshot, which shows that the
        // composer took it for its own block and not for typed text.
        chooseSignature(d, false);
        EXPECT_EQ(bodyOf(d), QStringLiteral("Visszavont levél"));
    }
    // A delta the document cannot read: the composer works in plain mode on the plain text.
    a.vazlat->delta = QJsonArray{QJsonObject{{QStringLiteral("insert"), QJsonObject{{QStringLiteral("image"), QStringLiteral("x.png")}}}}};
    // With the delta unusable, this text is what the plain editor has to show, so it differs from
    // the first snapshot's text.
    a.vazlat->bodySzoveg = QStringLiteral("Sima szöveg");
    ComposeDialog d(a);
    d.show();
    // Plain mode has neither a controller nor a rich editor, and no format bar is created at all.
    // Code that works on the body has to allow for both being null.
    EXPECT_EQ(d.bodyRich(), nullptr);
    EXPECT_EQ(d.bodyEditor(), nullptr);
    EXPECT_EQ(d.findChild<QWidget *>(QStringLiteral("composeFormatBar")), nullptr);
    ASSERT_TRUE(d.plainEditor()->isVisible());
    EXPECT_EQ(d.bodySzoveg(), QStringLiteral("Sima szöveg"));
    EXPECT_FALSE(d.bodyHtml());
    ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
    EXPECT_EQ(d.signatureArgument(), QStringLiteral("Kiss Anna")) << "plain mode: the service appends it";
}

// Anna is in To from the start, so the first pick brings one address that is already there and one
// that is new; the second pick brings nothing new.
TEST(ComposeDialogTest, PickedAddressBookEntriesJoinToOnceEach) {
    AddressBook &book = AddressBook::instance();
    book.add(QStringLiteral("anna@kepkert.hu"), QStringLiteral("Kiss Anna"), AddressBook::kStab);
    book.add(QStringLiteral("bela@kepkert.hu"), QStringLiteral("Szabó Béla"), AddressBook::kKorabbi);
    Fixture f;
    ComposeDialog::Args a;
    a.svc = &f.service;
    a.to = QStringLiteral("Kiss Anna <anna@kepkert.hu>");
    ComposeDialog d(a);
    d.show();
    // One round with the picker: open, tick the given addresses, add, wait until it is gone. An
    // ASSERT in here leaves the lambda only, not the test.
    const auto pick = [&](const QStringList &emails) {
        d.addressBookButton()->click();
        CimjegyzekValaszto *picker = nullptr;
        // Looked up anew on every turn, because a picker exists only between the button press and
        // its closing. The final wait for its removal keeps the next round from finding the old
        // one.
        ASSERT_TRUE(spinUntil([&] { return (picker = d.findChild<CimjegyzekValaszto *>()) && picker->isVisible(); }));
        for (const QString &e : emails) picker->valt(e);
        picker->addButton()->click();
        ASSERT_TRUE(spinUntil([&] { return !d.findChild<CimjegyzekValaszto *>(); }));
    };
    const int gen = d.toGen();
    pick({QStringLiteral("anna@kepkert.hu"), QStringLiteral("bela@kepkert.hu")});
    EXPECT_EQ(d.to(), QStringLiteral("Kiss Anna <anna@kepkert.hu>, Szabó Béla <bela@kepkert.hu>"));
    // Two ticks but one change: the generation rises by one for the whole pick, not by one for
    // each address.
    EXPECT_EQ(d.toGen(), gen + 1);
    EXPECT_EQ(d.toField()->chips().size(), 2) << "a new To field shows the new list";
    pick({QStringLiteral("bela@kepkert.hu")});
    EXPECT_EQ(d.to(), QStringLiteral("Kiss Anna <anna@kepkert.hu>, Szabó Béla <bela@kepkert.hu>"));
}

// Sends by keyboard and reads the message back as raw bytes, so the checks hold for what the
// server received and not for what the dialog meant to send.
TEST(ComposeDialogTest, AtTheSinkHeadersAreOneLineNamesStayOneRecipientAndPriorityHighSetsItsHeaders) {
    Fixture f;
    const QString to = newUser("to");
    ComposeDialog::Args a;
    a.svc = &f.service;
    a.to = mail::mailboxText(QStringLiteral("X, evil@y.com;"), to);
    // The dialog gets a parent because the result message is looked up there after the dialog has
    // finished.
    QWidget screen;
    screen.resize(900, 700);
    screen.show();
    ComposeDialog d(a, &screen);
    d.show();
    EXPECT_EQ(d.toField()->chips().size(), 1);
    // A line break followed by "Bcc: " would start a header of its own if it reached the message
    // as it is. The subject is expected back as one line, "Bejárás Bcc: " and the address, with
    // the break turned into a space.
    d.subjectField()->setText(QStringLiteral("Bejárás\r\nBcc: ") + newUser("smuggled"));
    d.setPrioritas(QStringLiteral("high"));
    d.bodyEditor()->setFocus();
    QTest::keyClicks(d.bodyEditor(), QStringLiteral("Szia"));
    bool sent = false;
    QObject::connect(&d, &ComposeDialog::sent, [&] { sent = true; });
    // The dialog's shortcuts work in the active window.
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    d.bodyEditor()->setFocus();
    QTest::keyClick(d.bodyEditor(), Qt::Key_Return, Qt::ControlModifier);
    // Checked right after the key press without spinning the event loop in between: the sending
    // state has to be set at once, or a second key press could start another send.
    EXPECT_TRUE(d.isSending());
    EXPECT_TRUE(d.isVisible()) << "without an undo period the composer stays until the server took the message";
    EXPECT_FALSE(d.closeButton()->isEnabled());
    EXPECT_FALSE(d.attachButton()->isEnabled());
    // A second Ctrl+Enter while the first send runs does nothing.
    QTest::keyClick(d.bodyEditor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return sent; })) << d.statusText().toStdString();
    const QList<QByteArray> got = MailServer::shared().delivered(to);
    ASSERT_EQ(got.size(), 1) << "one send only";
    // Delivery is checked by recipient, so this covers the envelope; the single entry in m.to
    // below covers the header.
    EXPECT_TRUE(MailServer::shared().delivered(QStringLiteral("evil@y.com")).isEmpty());
    // Cut at the first empty line, where the header ends, so body text cannot affect the next
    // check. That check looks for "Bcc:" at a line start, since the same letters inside the
    // subject are allowed.
    const QByteArray head = got[0].left(got[0].indexOf("\r\n\r\n"));
    EXPECT_FALSE(head.contains("\r\nBcc:"));
    const mail::MimeMessage m = parsed(got[0]);
    EXPECT_TRUE(m.subject.value_or(QString()).startsWith(QStringLiteral("Bejárás Bcc: "))) << m.subject.value_or(QString()).toStdString();
    EXPECT_EQ(m.header(QStringLiteral("x-priority")), QStringLiteral("1 (Highest)"));
    EXPECT_EQ(m.header(QStringLiteral("importance")), QStringLiteral("High"));
    EXPECT_EQ(m.header(QStringLiteral("x-msmail-priority")), QStringLiteral("High"));
    ASSERT_EQ(m.to.size(), 1);
    EXPECT_EQ(m.to[0].address, to);
    // The result stays on the screen below once the dialog is gone.
    auto *snack = screen.findChild<QLabel *>(QStringLiteral("snackText"));
    ASSERT_TRUE(snack);
    EXPECT_EQ(snack->text(), kestrova::tr(QStringLiteral("Elküldve.")));
}

// One message from typing to sending, with the autosave running beside it: the draft is replaced
// as the text changes and is gone once the message is out.
TEST(ComposeDialogTest, RichTextGoesOutAsHtmlAndTheDraftIsOneCopyUntilSent) {
    Fixture f;
    ComposeDialog d(&f.service);
    // A short interval, so the test does not have to wait for the normal one.
    d.setAutosaveMs(10);
    d.show();
    ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
    const QString to = newUser("to");
    d.toField()->input()->setFocus();
    // The comma ends the recipient, so the address counts as entered without the field losing
    // focus.
    QTest::keyClicks(d.toField()->input(), to + QLatin1Char(','));
    QTest::keyClicks(d.subjectField(), QStringLiteral("Bejaras"));
    ASSERT_TRUE(spinUntil([&] { return d.draftUid().has_value(); }));
    // Mail on an IMAP server cannot be edited in place. A changed draft is stored as a new message
    // with a new UID, so a UID other than this one proves that a later save took place.
    const quint32 first = *d.draftUid();
    EXPECT_EQ(f.count("Drafts"), 1);

    d.bodyEditor()->setFocus();
    QTest::keyClicks(d.bodyEditor(), QStringLiteral("Fontos"));
    // The range 0 to 6 covers the six letters of "Fontos". Bold is a format of the characters and
    // centring one of the line, so both kinds have to survive the way to HTML.
    d.bodyRich()->setSelection(0, 6);
    d.bodyRich()->formatSelection(QStringLiteral("bold"), true);
    d.bodyRich()->formatSelection(QStringLiteral("align"), QStringLiteral("center"));
    ASSERT_TRUE(spinUntil([&] { return d.draftUid() && *d.draftUid() != first; }));
    EXPECT_EQ(f.count("Drafts"), 1) << "the earlier copy is deleted";

    bool sent = false;
    QObject::connect(&d, &ComposeDialog::sent, [&] { sent = true; });
    d.sendButton()->click();
    ASSERT_TRUE(spinUntil([&] { return sent; })) << d.statusText().toStdString();
    const QList<QByteArray> got = MailServer::shared().delivered(to);
    ASSERT_EQ(got.size(), 1);
    const mail::MimeMessage m = parsed(got[0]);
    const QString html = m.textHtml.value_or(QString());
    // Either tag is accepted: the test asks for bold text, not for one way of writing it.
    EXPECT_TRUE(html.contains(QStringLiteral("<strong>Fontos</strong>")) || html.contains(QStringLiteral("<b>Fontos</b>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("text-align:center"))) << html.toStdString();
    EXPECT_TRUE(m.textPlain.value_or(QString()).startsWith(QStringLiteral("Fontos")));
    // Counted on the server, so the copy has to be removed there and not merely forgotten by the
    // dialog.
    EXPECT_EQ(f.count("Drafts"), 0) << "the draft goes once sent";
}

// The first half sends a reply to a message read from the server, the second sends to something
// that is no address.
TEST(ComposeDialogTest, AReplyMarksTheOriginalAndAFailureKeepsTheComposerOpen) {
    Fixture f;
    const QByteArray original = "From: Kiss Anna <anna@x.hu>\r\nTo: " + f.user.toUtf8() +
                                "\r\nSubject: Bejaras\r\nMessage-ID: <orig1@x.hu>\r\n\r\nSzia\r\n";
    MailServer::shared().seed(f.user, {original});
    const QList<MailMessage> inbox = runTask(f.service.fetchInbox(10));
    ASSERT_EQ(inbox.size(), 1);
    // The message is loaded with its contents before it is given to the composer, which derives
    // the subject, the recipient and the In-Reply-To value from it.
    ComposeDialog d(&f.service, runTask(f.service.loadContents(inbox[0])));
    EXPECT_EQ(d.subjectField()->text(), QStringLiteral("Re: Bejaras"));
    EXPECT_EQ(d.toField()->chips(), QStringList{QStringLiteral("Kiss Anna <anna@x.hu>")});
    const MailContent c = d.content();
    EXPECT_EQ(c.inReplyTo.value_or(QString()), QStringLiteral("<orig1@x.hu>"));
    bool sent = false;
    QObject::connect(&d, &ComposeDialog::sent, [&] { sent = true; });
    runTask(d.send());
    ASSERT_TRUE(sent) << d.statusText().toStdString();
    const QList<MailMessage> after = runTask(f.service.fetchInbox(10));
    // The list is fetched again because the flag is set on the server; the earlier list still
    // describes the message before the reply.
    EXPECT_TRUE(after[0].flags.value_or(QStringList()).contains(QStringLiteral("\\Answered")));

    // A recipient the service refuses: "Hiba: …" and the composer stays.
    ComposeDialog bad(&f.service);
    bad.show();
    // Puts the text in as a finished recipient without typing. It contains no "@", so it has to be
    // refused.
    bad.toField()->veglegesit(QStringLiteral("nem cím"));
    bool badSent = false;
    QObject::connect(&bad, &ComposeDialog::sent, [&] { badSent = true; });
    // The task ends normally although nothing was sent. A failure is told through statusText() and
    // the absence of sent(), not by an exception, so callers have to look there.
    runTask(bad.send());
    EXPECT_FALSE(badSent);
    EXPECT_TRUE(bad.isVisible());
    EXPECT_FALSE(bad.isSending());
    EXPECT_TRUE(bad.statusText().startsWith(kestrova::tr(QStringLiteral("Küldés sikertelen: ")))) << bad.statusText().toStdString();
}

// Attachments are tested at the size limit itself; afterwards the same composer sends to a
// recipient the server turns down.
TEST(ComposeDialogTest, AttachmentsUpToTheLimitAndARefusingServerKeepsTheComposer) {
    Fixture f;
    QTemporaryDir dir;
    // Makes a file of the wanted length by resize(), without writing its contents, and returns its
    // path. The file is closed when the lambda ends, before the dialog reads it.
    const auto file = [&](const char *name, qint64 size) {
        QFile out(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.resize(size);
        return out.fileName();
    };
    ComposeDialog d(&f.service);
    d.show();
    // Exactly the limit, one byte more, and ten bytes. The first is accepted, so the limit is
    // inclusive, and the small file after the refused one is still attached: a refusal does not
    // stop the rest.
    d.attachFiles({file("pont.bin", ComposeDialog::kMaxAttachmentBytes), file("tul.bin", ComposeDialog::kMaxAttachmentBytes + 1),
                   file("kicsi.pdf", 10)});
    const MailContent c = d.content();
    ASSERT_EQ(c.attachments.size(), 2);
    EXPECT_EQ(c.attachments[0].fileName, QStringLiteral("pont.bin")) << "the base name, not the path";
    EXPECT_EQ(c.attachments[0].data.size(), ComposeDialog::kMaxAttachmentBytes);
    EXPECT_EQ(c.attachments[1].fileName, QStringLiteral("kicsi.pdf"));
    // One snack bar names the refused file.
    auto *snack = d.findChild<QLabel *>(QStringLiteral("snackText"));
    ASSERT_TRUE(snack);
    EXPECT_EQ(snack->text(), QStringLiteral("tul.bin: túl nagy (max 20 MB)"));

    d.toField()->veglegesit(QStringLiteral("refuse-") + newUser("x"));
    runTask(d.send());
    EXPECT_TRUE(d.statusText().startsWith(kestrova::tr(QStringLiteral("Küldés sikertelen: ")))) << d.statusText().toStdString();
    EXPECT_TRUE(d.statusText().contains(QStringLiteral("550")));
    // After the failure the composer has to be usable again, with the recipient still in place, so
    // that the user can correct it and send once more.
    EXPECT_TRUE(d.sendButton()->isEnabled());
    EXPECT_TRUE(d.to().startsWith(QStringLiteral("refuse-")));
}

// First with the preference off, where a draft appears only when asked for, then with it on, where
// saves are counted against changes.
TEST(ComposeDialogTest, TheAutosaveRunsOnlyWithItsPreferenceAndSavesOnlyWhatChanged) {
    Fixture f;
    emailDraftAutosave().set(false);
    {
        ComposeDialog d(&f.service);
        d.setAutosaveMs(10);
        d.show();
        d.subjectField()->setText(QStringLiteral("Nem mentődik"));
        // setText() does not emit textEdited(), which QLineEdit keeps for the user's typing.
        // Emitting it rules out that the save is missing merely because no edit was signalled.
        emit d.subjectField()->textEdited(d.subjectField()->text());
        // Ten times the interval set above, so an autosave that ran would have shown itself.
        QTest::qWait(100);
        EXPECT_FALSE(d.draftUid()) << "no autosave with the preference off";
        // A draft kept before goes with a discard, also with autosave off.
        runTask(d.saveDraft());
        // An explicit save works with the preference off, which concerns the timer alone.
        ASSERT_TRUE(d.draftUid());
        EXPECT_EQ(f.count("Drafts"), 1);
        runTask(d.discard());
        EXPECT_EQ(f.count("Drafts"), 0);
    }
    emailDraftAutosave().set(true);
    ComposeDialog d(&f.service);
    d.setAutosaveMs(10);
    d.show();
    ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
    int saves = 0;
    // Counting starts once the signature has loaded, so that the block's insertion is over before
    // the quiet period is measured.
    QObject::connect(&d, &ComposeDialog::draftSaved, [&](std::optional<quint32>) { ++saves; });
    QTest::qWait(100);
    EXPECT_EQ(saves, 0) << "nothing typed: nothing saved";
    // No textEdited() this time: the change has to be noticed from the content itself. The wait
    // after the save then shows that unchanged content is not saved a second time.
    d.subjectField()->setText(QStringLiteral("Mentődik"));
    ASSERT_TRUE(spinUntil([&] { return saves == 1; }));
    QTest::qWait(100);
    EXPECT_EQ(saves, 1) << "one change, one save";
    // A formatting-only change is a change.
    d.bodyRich()->setSelection(0, 0);
    // An empty selection still formats its line. The plain text is the same as before, so
    // comparing text alone would miss this change.
    d.bodyRich()->formatSelection(QStringLiteral("align"), QStringLiteral("center"));
    ASSERT_TRUE(spinUntil([&] { return saves == 2; }));
    // So is a change of priority alone.
    d.setPrioritas(QStringLiteral("high"));
    ASSERT_TRUE(spinUntil([&] { return saves == 3; }));
    EXPECT_EQ(f.count("Drafts"), 1);
    runTask(d.discard());
    EXPECT_EQ(f.count("Drafts"), 0);
}

// What happens on closing depends on the content at that moment, not on whether a draft was saved
// before.
TEST(ComposeDialogTest, ClosingKeepsADraftWithAnyFieldFilledAndDropsItWhenAllAreBlank) {
    Fixture f;
    {
        ComposeDialog d(&f.service);
        d.show();
        ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
        d.subjectField()->setText(QStringLiteral("Vázlat"));
        runTask(d.saveDraft());
        ASSERT_TRUE(d.draftUid().has_value());
        EXPECT_EQ(f.count("Drafts"), 1);
        // Everything blank again (the signature block alone is no content): closing drops it.
        d.subjectField()->clear();
        d.reject();
        // Closing goes on after reject() returns. Rejected is the result a dialog starts with, so
        // it proves nothing by itself; the hidden window and the empty folder do. The server is
        // asked last, and only once the dialog is hidden.
        ASSERT_TRUE(spinUntil([&] { return d.result() == QDialog::Rejected && !d.isVisible() && f.count("Drafts") == 0; }));
    }
    {
        // Only a Cc: the draft is kept.
        ComposeDialog d(&f.service);
        d.show();
        ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
        d.ccField()->veglegesit(QStringLiteral("cc@x.hu"));
        bool saved = false;
        // The signal carries an optional UID, and a draft was kept only if it holds one.
        QObject::connect(&d, &ComposeDialog::draftSaved, [&](std::optional<quint32> uid) { saved = uid.has_value(); });
        d.reject();
        ASSERT_TRUE(spinUntil([&] { return saved; }));
        EXPECT_EQ(f.count("Drafts"), 1);
    }
}

// The subjects in a folder, sorted so that a comparison does not depend on the order in which the
// server lists them. A subject that cannot be decoded counts as an empty string.
QStringList draftSubjects(MailService &service) {
    mail::MailMailbox drafts;
    drafts.path = "Drafts";
    QStringList out;
    for (const MailMessage &m : runTask(service.fetchMailbox(drafts, 20, 1))) out << m.decodedSubject().value_or(QString());
    out.sort();
    return out;
}

// A change of sender alone saves the draft again, into the new sender's account as a new draft:
// the UID of the first account's draft names nothing there (here it names that account's own
// draft, which stays), and the first account's copy goes once the new one is saved.
TEST(ComposeDialogTest, ADraftFollowsItsSenderAndLeavesTheOtherAccountsDraftsAlone) {
    Fixture f, other;
    MailContent own;
    own.subject = QStringLiteral("Saját vázlat");
    // No earlier UID is given, so this adds a new draft. It is there before the composer saves, so
    // a UID carried over from the first account could hit it.
    ASSERT_TRUE(runTask(other.service.mentPiszkozat(own, std::nullopt)));
    ComposeDialog::Args a;
    a.svc = &f.service;
    a.felado = accountOf(f.user);
    a.fiokok = {*a.felado, accountOf(other.user)};
    a.serviceFor = [&](EmailAccount account) -> QCoro::Task<MailService *> {
        co_return account.email == other.user ? &other.service : &f.service;
    };
    ComposeDialog d(a);
    d.show();
    ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
    d.subjectField()->setText(QStringLiteral("Bejárás"));
    runTask(d.saveDraft());
    ASSERT_TRUE(d.draftUid());
    ASSERT_EQ(draftSubjects(f.service), QStringList{QStringLiteral("Bejárás")});

    // The content is the same as at the last save. The next save has to write all the same,
    // because the draft now belongs in another account.
    runTask(d.chooseSender(other.user));
    runTask(d.saveDraft());
    // Two entries mean the composer added its draft without replacing the one that was there.
    EXPECT_EQ(draftSubjects(other.service), (QStringList{QStringLiteral("Bejárás"), QStringLiteral("Saját vázlat")}));
    EXPECT_TRUE(draftSubjects(f.service).isEmpty());
    // Discarded: the draft goes from the account it is in.
    runTask(d.discard());
    EXPECT_EQ(draftSubjects(other.service), QStringList{QStringLiteral("Saját vázlat")});
}

// A close while an autosave is on its way waits for it and saves what was typed since, in place
// of the draft that autosave made: one draft, the last text.
TEST(ComposeDialogTest, ACloseDuringAnAutosaveSavesTheLastTextAsTheOneDraft) {
    Fixture f;
    emailDraftAutosave().set(true);
    // The relay stands between the client and the IMAPS port, so that a save can be stopped
    // halfway and the order of events is fixed instead of depending on timing.
    testing_support::TcpRelay relay(quint16(MailServer::shared().imapsPort()));
    QString map = MailServer::shared().portMap();
    // The map holds pairs such as "993=port". Only the IMAPS pair is pointed at the relay; the
    // other entries stay as they are.
    map.replace(QStringLiteral("993=%1").arg(MailServer::shared().imapsPort()),
                QStringLiteral("993=%1").arg(QUrl(relay.url()).port()));
    // Set after the fixture has connected, so the fixture's service keeps its direct line. The
    // composer's service below goes through the relay, and the result is read past it.
    EnvGuard viaRelay{"KESTROVA_MAIL_PORT_MAP", map};
    MailService service;
    runTask(service.connect(accountOf(f.user)));
    runTask(service.mailboxes());
    QWidget screen;
    screen.show();
    auto *d = new ComposeDialog(&service, std::nullopt, &screen);
    d->setAutosaveMs(10);
    d->show();
    ASSERT_TRUE(spinUntil([&] { return signatureLoaded(*d); }));
    // The dialog is finished only once its close's save has landed (its result is Rejected from
    // the start, so the result alone tells nothing).
    bool finished = false;
    QObject::connect(d, &QDialog::finished, d, [&] { finished = true; });
    // The line is encrypted: the next piece the client writes is the autosave's APPEND.
    relay.holdNext([](const QByteArray &) { return true; });
    // The hold is already armed, so the save this change triggers is the one caught.
    d->subjectField()->setText(QStringLiteral("Első"));
    emit d->subjectField()->textEdited(d->subjectField()->text());
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    // Typed while the first save is held: that save carries "Első", so closing cannot rely on it
    // for the last text.
    d->subjectField()->setText(QStringLiteral("Második"));
    d->reject();
    // The dialog disappears at once although its save is still outstanding; finished() comes
    // later.
    EXPECT_FALSE(d->isVisible());
    // Released only after reject(), which guarantees that the close met a running save.
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    // One entry shows that the second save replaced the first draft, for which it needed the UID
    // that the held save returned.
    EXPECT_EQ(draftSubjects(f.service), QStringList{QStringLiteral("Második")});
    delete d;
}

// Runs without a service: content() builds the message from the dialog alone. The signature is
// off, so the body holds just what the test puts in.
TEST(ComposeDialogTest, TheQuotationGoesBelowTheBodyInBothParts) {
    emailSigAuto().set(false);
    ComposeDialog::Args a;
    a.idezetPlain = QStringLiteral("> Szia");
    a.idezetHtml = QStringLiteral("<blockquote>Szia</blockquote>");
    ComposeDialog d(a);
    // Ends in two spaces and a newline on purpose. The expected plain part has them cut off and
    // exactly one empty line before the quotation: "Köszönöm\n\n> Szia".
    d.bodyRich()->replaceText(0, 0, QStringLiteral("Köszönöm  \n"));
    const MailContent c = d.content();
    EXPECT_EQ(c.body, QStringLiteral("Köszönöm\n\n> Szia"));
    ASSERT_TRUE(c.html);
    EXPECT_EQ(*c.html, *d.bodyHtml() + QStringLiteral("<br><blockquote>Szia</blockquote>"));
    // An empty editor: the plain body's HTML comes first.
    ComposeDialog empty(a);
    // An empty editor yields no HTML at all, not an empty string, so content() needs a replacement
    // to put the quotation under.
    EXPECT_FALSE(empty.bodyHtml());
    EXPECT_EQ(empty.content().html.value_or(QString()), plainToHtml(QString()) + QStringLiteral("<br><blockquote>Szia</blockquote>"));
    emailSigAuto().set(true);
}

// The composer shown over `screen` (a sent one is hidden at once).
ComposeDialog *shownComposer(QWidget &screen) {
    // A hidden composer can still be a child of the window, so visibility decides and not mere
    // existence. Null means that no composer is showing.
    for (ComposeDialog *d : screen.findChildren<ComposeDialog *>())
        if (d->isVisible()) return d;
    return nullptr;
}

// Empty when the window has no message, so a missing snack bar fails a comparison instead of
// crashing.
QString snackOf(QWidget &window) {
    auto *snack = window.findChild<QLabel *>(QStringLiteral("snackText"));
    return snack ? snack->text() : QString();
}

// A composer over `screen` with To and subject filled in and its draft saved.
ComposeDialog *written(Fixture &f, QWidget &screen, const QString &to, const QString &subject) {
    ComposeDialog::Args a;
    a.svc = &f.service;
    a.to = to;
    a.subject = subject;
    auto *d = new ComposeDialog(a, &screen);
    // The dialog deletes itself on closing. Whatever a test needs from it later, such as its draft
    // UID or body, has to be copied before it is sent.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
    EXPECT_TRUE(spinUntil([&] { return signatureLoaded(*d); }));
    // Put in after the signature has loaded, at position 0, so the text stands above any block.
    d->bodyRich()->replaceText(0, 0, QStringLiteral("Szöveg: ") + subject);
    runTask(d->saveDraft());
    EXPECT_TRUE(d->draftUid());
    return d;
}

// Presses send and returns the number under which the message waits. It needs an undo period above
// zero, since queued() is what it waits for. The signal is connected before the click, so it is
// caught even if it comes during the click; 0 stands for "not yet".
quint64 sendQueued(ComposeDialog *d) {
    quint64 id = 0;
    QObject::connect(d, &ComposeDialog::queued, [&](quint64 q) { id = q; });
    d->sendButton()->click();
    EXPECT_TRUE(spinUntil([&] { return id != 0; }));
    return id;
}

// Both conditions are needed: a message no longer waits once its send has begun, yet the outcome
// is still open. The running count covers every message, so this may also wait for others.
bool settled(quint64 id) {
    return !PendingSend::instance().isWaiting(id) && PendingSend::instance().runningCount() == 0;
}

// Three messages in one window, one for each outcome: undone, sent after its period, refused. Each
// leaves the Drafts folder empty, so the counts of the next start from zero.
TEST(ComposeSendTest, WithAnUndoPeriodUndoReopensAtOnceTheDraftGoesOnlyAfterTheSendAndAFailureComesBack) {
    Fixture f;
    // Time passes only through advance(), so the ten seconds take no real time and their boundary
    // can be hit exactly.
    PendingSendClock clock;
    emailUndoSendSec().set(10);
    QWidget screen;
    screen.resize(1000, 700);
    screen.show();

    // Undo pressed at once: the composer is back at once with the content and its draft, and
    // nothing reaches the sink when the period has passed.
    const QString undone = newUser("undo");
    ComposeDialog *d = written(f, screen, undone, QStringLiteral("Visszavont"));
    // Taken before sending, because the reopened composer is another object and has to be compared
    // with these values.
    const quint32 draft = *d->draftUid();
    const QString body = d->bodySzoveg();
    const quint64 id = sendQueued(d);
    EXPECT_TRUE(PendingSend::instance().isWaiting(id));
    EXPECT_EQ(snackOf(screen), kestrova::tr(QStringLiteral("Küldés…")));
    EXPECT_EQ(f.count("Drafts"), 1) << "the draft stays while the message waits";
    auto *undo = screen.findChild<QPushButton *>(QStringLiteral("snackAction"));
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->text(), kestrova::tr(QStringLiteral("Visszavonás")));
    undo->click();
    // Asked without spinning the event loop: the composer has to be back by the time the click
    // returns.
    ComposeDialog *back = shownComposer(screen);
    ASSERT_TRUE(back) << "reopened before the period ends";
    EXPECT_EQ(back->subjectField()->text(), QStringLiteral("Visszavont"));
    EXPECT_EQ(back->to(), undone);
    EXPECT_EQ(back->bodySzoveg(), body);
    EXPECT_TRUE(body.startsWith(QStringLiteral("Szöveg: Visszavont")));
    // The same UID, not merely the same text: the reopened composer carries on with the existing
    // draft, so saving again does not leave a second copy.
    EXPECT_EQ(back->draftUid(), std::optional<quint32>(draft));
    // Past the ten seconds, so a message still in the queue would go out here.
    clock.advance(11);
    ASSERT_TRUE(spinUntil([&] { return settled(id); }));
    EXPECT_TRUE(MailServer::shared().delivered(undone).isEmpty());
    runTask(back->discard());
    EXPECT_EQ(f.count("Drafts"), 0);

    // Not undone: nothing before the ten seconds, one message after them, and the draft gone only then.
    const QString to = newUser("later");
    ComposeDialog *later = written(f, screen, to, QStringLiteral("Megy"));
    bool ok = false;
    const quint64 goes = sendQueued(later);
    // Connecting after the message was queued is early enough, since nothing is sent until the
    // clock moves. The number is compared because the signal is shared by all waiting messages,
    // and the window as context ends the connection with it.
    QObject::connect(&PendingSend::instance(), &PendingSend::finished, &screen, [&](quint64 done, bool sent) {
        if (done == goes) ok = sent;
    });
    // Nine seconds leave the message waiting and the tenth sends it, so the period ends at exactly
    // ten.
    clock.advance(9);
    EXPECT_TRUE(PendingSend::instance().isWaiting(goes));
    EXPECT_EQ(f.count("Drafts"), 1);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return settled(goes); }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(MailServer::shared().delivered(to).size(), 1);
    EXPECT_EQ(f.count("Drafts"), 0);
    EXPECT_EQ(snackOf(screen), kestrova::tr(QStringLiteral("Elküldve.")));

    // Refused by the server: the composer comes back with the content, the draft kept.
    ComposeDialog *bad = written(f, screen, QStringLiteral("refuse-") + newUser("x"), QStringLiteral("Visszajön"));
    const quint32 badDraft = *bad->draftUid();
    const quint64 fails = sendQueued(bad);
    clock.advance(10);
    // The send's end and the reopened window are separate events, so both are awaited before the
    // window is used.
    ASSERT_TRUE(spinUntil([&] { return settled(fails) && shownComposer(screen); }));
    ComposeDialog *again = shownComposer(screen);
    EXPECT_EQ(again->subjectField()->text(), QStringLiteral("Visszajön"));
    EXPECT_EQ(again->draftUid(), std::optional<quint32>(badDraft));
    EXPECT_EQ(f.count("Drafts"), 1);
    EXPECT_TRUE(snackOf(screen).startsWith(kestrova::tr(QStringLiteral("Küldés sikertelen: ")))) << snackOf(screen).toStdString();
    runTask(again->discard());
    emailUndoSendSec().set(0);
}

// Waiting messages may not lean on the window or the connection they were written with. The first
// part takes both away during the wait, the second empties the queue as on quitting.
TEST(ComposeSendTest, AWaitingMessageOutlivesItsScreenAndItsServiceAndGoesAtOnceOnQuit) {
    Fixture f;
    PendingSendClock clock;
    emailUndoSendSec().set(10);
    // On the heap because it is deleted in the middle of the test, with the messages still
    // waiting.
    auto *screen = new QWidget;
    screen->resize(1000, 700);
    screen->show();
    const QString first = newUser("gone"), second = newUser("quit"), refused = QStringLiteral("refuse-") + newUser("r");
    const quint64 a = sendQueued(written(f, *screen, first, QStringLiteral("Elsö")));
    const quint64 b = sendQueued(written(f, *screen, second, QStringLiteral("Második")));
    const quint64 c = sendQueued(written(f, *screen, refused, QStringLiteral("Harmadik")));
    EXPECT_EQ(f.count("Drafts"), 3);
    // The screen goes and disconnects its service, as a project switch does.
    runTask(f.service.disconnect());
    // The composers are children of this window and go with it. From here the queue has to hold
    // everything it needs to send.
    delete screen;
    clock.advance(10);
    ASSERT_TRUE(spinUntil([&] { return settled(a) && settled(b) && settled(c); }));
    EXPECT_EQ(MailServer::shared().delivered(first).size(), 1);
    EXPECT_EQ(MailServer::shared().delivered(second).size(), 1);
    // The refused one has no window to come back to: it stays a draft.
    runTask(f.service.connect(accountOf(f.user)));
    // The service had to connect again before this could be asked. Three drafts were there; the
    // two delivered messages took theirs along, and the refused one's remains.
    EXPECT_EQ(f.count("Drafts"), 1);

    // On quit whatever waits goes at once, without waiting out its period; what failed is told.
    QWidget window;
    window.show();
    const QString now = newUser("now");
    // The numbers are not needed here, since sendAllNow() takes whatever is waiting.
    sendQueued(written(f, window, now, QStringLiteral("Kilépéskor")));
    sendQueued(written(f, window, refused, QStringLiteral("Nem megy")));
    // The clock is not advanced: the call sends without regard to the period and returns one text
    // for each message that failed. One of the two is refused, hence one text.
    const QStringList told = runTask(PendingSend::instance().sendAllNow());
    EXPECT_EQ(PendingSend::instance().waitingCount(), 0);
    EXPECT_EQ(MailServer::shared().delivered(now).size(), 1);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(kestrova::tr(QStringLiteral("A levél a Piszkozatok közé került.")))) << told[0].toStdString();
    EXPECT_FALSE(shownComposer(window)) << "on quit nothing reopens";
    emailUndoSendSec().set(0);
}

// Both messages wait in the queue together, so the marking has to be tied to the right one.
TEST(ComposeSendTest, AReplyThatWaitedMarksItsOriginalAndAForwardMarksNothing) {
    Fixture f;
    PendingSendClock clock;
    emailUndoSendSec().set(10);
    MailServer::shared().seed(f.user, {"From: Kiss Anna <anna@x.hu>\r\nTo: " + f.user.toUtf8() + "\r\nSubject: Eredeti\r\nMessage-ID: <e1@x.hu>\r\n\r\nSzia\r\n",
                                       "From: Nagy Bea <bea@x.hu>\r\nTo: " + f.user.toUtf8() + "\r\nSubject: Tovabbitott\r\nMessage-ID: <e2@x.hu>\r\n\r\nHello\r\n"});
    const QList<MailMessage> inbox = runTask(f.service.fetchInbox(10));
    ASSERT_EQ(inbox.size(), 2);
    // Picks by subject, so the order of the inbox does not matter. If nothing matches it returns
    // an empty message, which carries no flag.
    const auto bySubject = [](const QList<MailMessage> &list, const QString &subject) {
        for (const MailMessage &m : list)
            if (m.decodedSubject() == subject) return m;
        return MailMessage{};
    };
    QWidget screen;
    screen.show();
    std::optional<MailMessage> marked;
    // The signal hands over a copy of the original, so that a list on screen can be updated
    // without another fetch. The flag is therefore checked twice: on this copy and on the server's
    // list.
    QObject::connect(&PendingSend::instance(), &PendingSend::answered, &screen, [&](const MailMessage &m) { marked = m; });
    auto *reply = new ComposeDialog(&f.service, runTask(f.service.loadContents(bySubject(inbox, QStringLiteral("Eredeti")))), &screen);
    reply->setAttribute(Qt::WA_DeleteOnClose);
    reply->show();
    // No draft was saved for this one, so sending through the queue has to work without a draft as
    // well.
    const quint64 r = sendQueued(reply);
    ComposeDialog::Args fwd;
    fwd.svc = &f.service;
    fwd.to = newUser("fwd");
    fwd.subject = QStringLiteral("Fwd: Tovabbitott");
    // A forward knows its original just as a reply does; knowing it must not be enough to mark it
    // as answered.
    fwd.eredeti = bySubject(inbox, QStringLiteral("Tovabbitott"));
    auto *forward = new ComposeDialog(fwd, &screen);
    forward->setAttribute(Qt::WA_DeleteOnClose);
    forward->show();
    const quint64 w = sendQueued(forward);
    clock.advance(10);
    ASSERT_TRUE(spinUntil([&] { return settled(r) && settled(w); }));
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->hasFlag(QStringLiteral("\\Answered")));
    const QList<MailMessage> after = runTask(f.service.fetchInbox(10));
    EXPECT_TRUE(bySubject(after, QStringLiteral("Eredeti")).hasFlag(QStringLiteral("\\Answered")));
    EXPECT_FALSE(bySubject(after, QStringLiteral("Tovabbitott")).hasFlag(QStringLiteral("\\Answered")));
    emailUndoSendSec().set(0);
}

// The connection is cut before closing, so the save on closing must fail. The first close then
// keeps the window open, and the second, with nothing changed since, lets it go.
TEST(ComposeSendTest, AFailedCloseSaveKeepsTheComposerAndSaysSo) {
    Fixture f;
    QWidget screen;
    screen.show();
    auto *d = new ComposeDialog(&f.service, std::nullopt, &screen);
    d->show();
    ASSERT_TRUE(spinUntil([&] { return signatureLoaded(*d); }));
    d->subjectField()->setText(QStringLiteral("Nem menthető"));
    runTask(f.service.disconnect());
    d->reject();
    ASSERT_TRUE(spinUntil([&] { return d->statusText() == kestrova::tr(QStringLiteral("A piszkozat nem menthető")); }));
    EXPECT_TRUE(d->isVisible()) << "what was typed stays on screen";
    EXPECT_EQ(d->subjectField()->text(), QStringLiteral("Nem menthető"));
    // Closed again with the same content, it goes: the user was told.
    d->reject();
    // Checked directly after reject(): the second close does not wait for another attempt to save.
    EXPECT_FALSE(d->isVisible());
    delete d;
}

// Sent, but the Sent folder refused its copy: the note says so, in place of "Elküldve.", with
// an undo period and without one.
TEST(ComposeSendTest, ASentCopyThatFailedShowsItsNoteInsteadOfSent) {
    Fixture f;
    PendingSendClock clock;
    const QString sentDir = MailServer::shared().folder() + QStringLiteral("/mail/") + f.user + QStringLiteral("/Maildir/.Sent");
    // chmod() on a missing path would fail silently, the copy would succeed, and the checks below
    // would fail for a misleading reason.
    ASSERT_TRUE(QDir(sentDir).exists()) << sentDir.toStdString();
    // Takes write access from the folder and its three Maildir parts, so that no new file can be
    // stored there; reading and listing still work. Permission bits do not hold back root, so this
    // needs a server running as an ordinary user.
    const auto writable = [&](bool on) {
        for (const char *sub : {"tmp", "new", "cur"}) ::chmod((sentDir + QLatin1Char('/') + QLatin1String(sub)).toLocal8Bit().constData(), on ? 0700 : 0500);
        ::chmod(sentDir.toLocal8Bit().constData(), on ? 0700 : 0500);
    };
    writable(false);
    const QString note = kestrova::tr(QStringLiteral("Elküldve, de a Küldött mappába nem sikerült menteni."));
    QWidget screen;
    screen.resize(1000, 700);
    screen.show();
    // The two ways of sending report their result from different places: with 0 the composer sends
    // by itself, with 10 the queue does.
    for (const int seconds : {0, 10}) {
        SCOPED_TRACE(seconds);
        emailUndoSendSec().set(seconds);
        const QString to = newUser("note");
        ComposeDialog *d = written(f, screen, to, QStringLiteral("Megjegyzéssel"));
        if (seconds > 0) {
            const quint64 id = sendQueued(d);
            clock.advance(seconds);
            ASSERT_TRUE(spinUntil([&] { return settled(id); }));
        } else {
            d->sendButton()->click();
            // Without a period there is no queue number to wait for, so the closing of the
            // composer marks the end.
            ASSERT_TRUE(spinUntil([&] { return !shownComposer(screen); }));
        }
        EXPECT_EQ(MailServer::shared().delivered(to).size(), 1);
        EXPECT_EQ(snackOf(screen), note);
    }
    // Given back so that the folder can be written to and removed again after the test.
    writable(true);
    emailUndoSendSec().set(0);
}

TEST(ComposeDialogTest, TheToolbarShowsTheDelaySwitchesTheFormatBarForTheNextComposerAndPutsEmoji) {
    Fixture f;
    // Removes what an earlier run may have stored, so the first composer meets the default.
    AppPaths::settings()->remove(QStringLiteral("email_format_bar"));
    emailUndoSendSec().set(0);
    {
        ComposeDialog d(&f.service);
        d.show();
        EXPECT_EQ(d.delayIndicator()->toolTip(), kestrova::tr(QStringLiteral("Azonnali küldés")));
        EXPECT_FALSE(d.delayIndicator()->isChecked());
        ASSERT_TRUE(d.formatRow());
        EXPECT_TRUE(d.formatRow()->isVisible()) << "an absent key means shown";
        EXPECT_TRUE(d.formatToggle()->isEnabled());
        // The click is stored as a preference, which is what the second composer reads on opening.
        d.formatToggle()->click();
        EXPECT_FALSE(d.formatRow()->isVisible());
    }
    emailUndoSendSec().set(10);
    {
        ComposeDialog d(&f.service);
        d.show();
        EXPECT_FALSE(d.formatRow()->isVisible()) << "the switch holds for the next composer";
        EXPECT_FALSE(d.formatToggle()->isChecked());
        EXPECT_EQ(d.delayIndicator()->toolTip(), kestrova::tr(QStringLiteral("Küldés")) + QStringLiteral(" 10 ") + kestrova::tr(QStringLiteral("mp késleltetéssel")));
        EXPECT_TRUE(d.delayIndicator()->isChecked());
        d.formatToggle()->click();
        EXPECT_TRUE(d.formatRow()->isVisible());
        // Rich mode: the emoji replaces the selection and the cursor stands after it.
        ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
        // The selection 5 to 7 covers "XX", so after the insertion the text has to read "Szia ",
        // emoji, "!".
        d.bodyRich()->replaceText(0, 0, QStringLiteral("Szia XX!"), RichTextController::Selection{5, 7});
        d.emojiButton()->click();
        QDialog *picker = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (picker = d.findChild<QDialog *>(QStringLiteral("composeEmojiPicker"))) && picker->isVisible(); }));
        EXPECT_EQ(picker->width(), 330);
        picker->findChild<QToolButton *>(QStringLiteral("emoji11"))->click();
        const QString thumb = QString::fromUcs4(U"\U0001F44D");
        ASSERT_TRUE(spinUntil([&] { return d.bodySzoveg().startsWith(QStringLiteral("Szia ") + thumb + QLatin1Char('!')); })) << d.bodySzoveg().toStdString();
        // Positions count UTF-16 units, and this emoji takes two of them, so the cursor stands at
        // 5 + 2 = 7. Counting it as one character would put the cursor inside the pair.
        EXPECT_EQ(d.bodyRich()->selection().start, 5 + int(thumb.size()));
    }
    emailUndoSendSec().set(0);
    EXPECT_EQ(ComposeDialog::emojik().size(), 40);
    // Plain mode (a document that cannot be made): the switch is disabled and an emoji goes to the end.
    LevelVazlat v;
    v.delta = QJsonArray{QJsonObject{{QStringLiteral("insert"), QJsonObject{{QStringLiteral("image"), QStringLiteral("x.png")}}}}};
    v.bodySzoveg = QStringLiteral("Sima");
    ComposeDialog::Args a;
    a.svc = &f.service;
    a.vazlat = v;
    ComposeDialog plain(a);
    plain.show();
    EXPECT_FALSE(plain.formatToggle()->isEnabled());
    // The cursor is moved to the start so that an emoji at the end cannot be explained by the
    // cursor's position.
    plain.plainEditor()->moveCursor(QTextCursor::Start);
    plain.insertEmoji(QStringLiteral("✅"));
    EXPECT_EQ(plain.bodySzoveg(), QStringLiteral("Sima✅"));
    AppPaths::settings()->remove(QStringLiteral("email_format_bar"));
}

// A long body of mixed lines: runs of bold, links and colours, headings, bullet and ordered
// lists, blank lines, and the same text twice on lines of other formats.
QJsonArray longBody() {
    QJsonArray ops;
    const QJsonObject runs[] = {{}, {{"bold", true}}, {{"link", "https://example.org/helyszin"}}, {{"color", "#c62828"}}};
    const QJsonObject lines[] = {{}, {{"list", "bullet"}}, {{"list", "bullet"}}, {{"header", 2}}, {{"list", "ordered"}}, {}};
    for (int i = 0; i < 300; ++i) {
        if (i % 25 == 7) {
            // The same words on a plain line, a bold one and a list item.
            ops.append(QJsonObject{{"insert", "Ugyanaz a sor\nUgyanaz a sor"}});
            // In a delta a line's format sits on the newline that ends it. This newline therefore
            // makes the second of the two equal texts a list item, while the newline inside the op
            // before leaves the first one plain.
            ops.append(QJsonObject{{"insert", "\n"}, {"attributes", QJsonObject{{"list", "bullet"}}}});
            ops.append(QJsonObject{{"insert", "Ugyanaz a sor"}, {"attributes", QJsonObject{{"bold", true}}}});
            // The first newline ends the bold line and the second makes a blank one, so the
            // insertion adds four lines in total.
            ops.append(QJsonObject{{"insert", "\n\n"}});
        }
        for (int r = 0; r < 3; ++r) {
            QJsonObject op{{"insert", QStringLiteral("A %1. sor %2. darabja ").arg(i).arg(r)}};
            if (!runs[(i + r) % 4].isEmpty()) op.insert(QStringLiteral("attributes"), runs[(i + r) % 4]);
            ops.append(op);
        }
        QJsonObject br{{"insert", "\n"}};
        if (!lines[i % 6].isEmpty()) br.insert(QStringLiteral("attributes"), lines[i % 6]);
        ops.append(br);
    }
    return ops;
}

// The position of a line's first character, lines counted from 0. It has to be asked again after
// an edit, because text put in or removed above shifts it.
int lineStart(RichTextController &c, int line) { return c.document()->findBlockByNumber(line).position(); }

// The snapshot and the fingerprint read the body line by line, converting only the lines that
// changed since the last read: whatever the edit, they hold what a fresh conversion of the whole
// document gives.
TEST(ComposeDialogTest, TheSnapshotAfterAnyEditEqualsAFreshConversionOfTheWholeBody) {
    // Keeps a timed save from reading the body in between; the reads below are meant to be the
    // only ones.
    emailDraftAutosave().set(false);
    struct Case {
        const char *name;
        std::function<void(RichTextController &)> edit;
    };
    // A negative position stands for the end of the document and is worked out when the edit runs,
    // since the length is unknown before. characterCount() includes the final paragraph mark,
    // hence the 1 taken off.
    const auto type = [](int at, const char *text) {
        return [=](RichTextController &c) { c.replaceText(at < 0 ? c.document()->characterCount() - 1 : at, 0, QString::fromUtf8(text)); };
    };
    const Case cases[] = {
        {"a letter typed in the middle", [](RichTextController &c) { c.replaceText(lineStart(c, 150) + 4, 0, QStringLiteral("x")); }},
        {"a letter typed at the start", type(0, "x")},
        {"a letter typed at the end", type(-1, "x")},
        {"a new line typed at the end", type(-1, "\nutolsó")},
        {"a line split and joined again",
         [](RichTextController &c) {
             c.replaceText(lineStart(c, 40) + 3, 0, QStringLiteral("\n"));
             c.replaceText(lineStart(c, 41) - 1, 1, QString());
         }},
        {"typing undone",
         [](RichTextController &c) {
             c.replaceText(lineStart(c, 60), 0, QStringLiteral("elírás"));
             c.document()->undo();
         }},
        {"bold over a word across two lines",
         [](RichTextController &c) {
             const int end = lineStart(c, 91);
             c.setSelection(end - 8, end + 5);
             c.formatSelection(QStringLiteral("bold"), true);
         }},
        {"bold undone",
         [](RichTextController &c) {
             c.setSelection(lineStart(c, 12), lineStart(c, 12) + 6);
             c.formatSelection(QStringLiteral("bold"), true);
             c.document()->undo();
         }},
        {"the repeated plain line made bold",
         [](RichTextController &c) {
             c.setSelection(lineStart(c, 7), lineStart(c, 8) - 1);
             c.formatSelection(QStringLiteral("bold"), true);
         }},
        {"a line taken into the list above", [](RichTextController &c) {
             c.setSelection(lineStart(c, 3), lineStart(c, 3));
             c.formatSelection(QStringLiteral("list"), QStringLiteral("bullet"));
         }},
        {"a list item indented", [](RichTextController &c) {
             c.setSelection(lineStart(c, 2), lineStart(c, 2));
             c.indentSelection(true);
         }},
        {"a line removed", [](RichTextController &c) { c.replaceText(lineStart(c, 100), lineStart(c, 101) - lineStart(c, 100), QString()); }},
        {"the first lines removed", [](RichTextController &c) { c.replaceText(0, lineStart(c, 5), QString()); }},
        {"everything removed", [](RichTextController &c) { c.replaceText(0, c.document()->characterCount() - 1, QString()); }},
    };
    // Each case gets its own dialog, so what was kept from one edit cannot help or spoil the next.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ComposeDialog::Args a;
        LevelVazlat v;
        v.delta = longBody();
        // Keeps a signature block out, so that the body is exactly the long text.
        v.alairassal = false;
        a.vazlat = v;
        ComposeDialog d(a);
        RichTextController &c = *d.bodyRich();
        // Read once, so that the next read has lines to reuse.
        EXPECT_EQ(d.pillanatkep().delta, DeltaDocument::toDelta(*c.document()));
        k.edit(c);
        // Twice: once over the lines kept before the edit, once over those of the edit.
        for (int read = 0; read < 2; ++read) {
            // The reference is converted from the document itself on each turn and owes nothing to
            // what the dialog has kept.
            const QJsonArray fresh = DeltaDocument::toDelta(*c.document());
            const LevelVazlat s = d.pillanatkep();
            EXPECT_EQ(s.delta, fresh);
            EXPECT_EQ(s.bodyHtml.value_or(QString()), quillDeltaToHtml(fresh));
            const QByteArray json = DeltaDocument::toJson(*c.document());
            // The fingerprint's last part, after a bar, is the SHA-256 of the body's JSON in hex.
            // Comparing it with a hash of the full conversion shows that piecewise reading arrives
            // at the same bytes.
            EXPECT_TRUE(d.fingerprint().endsWith(QLatin1Char('|') + QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex())));
        }
    }
}

TEST(ComposeDialogTest, TheDialogKeepsItsMarginsAndSizeLimits) {
    // A window 650 wide leaves 10 pixels free on each side, one 720 wide leaves 20. From there the
    // size is capped at 760 by 660: of 1000 by 700 the width meets the cap, while the height is
    // 700 - 40 = 660 anyway.
    EXPECT_EQ(ComposeDialog::sizeFor({650, 600}), QSize(630, 580));
    EXPECT_EQ(ComposeDialog::sizeFor({1000, 700}), QSize(760, 660));
    EXPECT_EQ(ComposeDialog::sizeFor({720, 560}), QSize(680, 520));
    EXPECT_EQ(ComposeDialog::sizeFor({1600, 1000}), QSize(760, 660));
}

// Saves pictures in two themes, two languages and three widths, twelve of the dialog and two of
// the picker, and checks in the pixels that what should be visible was drawn.
TEST(ComposeDialogTest, ComposerPictures) {
    AddressBook &book = AddressBook::instance();
    book.add(QStringLiteral("kiss.anna@kestrova.local"), QStringLiteral("Kiss Anna"), AddressBook::kStab);
    book.add(QStringLiteral("kovacs.eva@kertesz-udvar.hu"), QStringLiteral("Kovács Éva"), AddressBook::kHelyszin);
    book.add(QStringLiteral("kapcsolat@filmiroda.hu"), QString(), AddressBook::kKorabbi);
    Fixture f(QStringLiteral("Kovács Anna\nhelyszínmenedzser"));
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const char *lang : {"hu", "en"}) {
            kestrova::appLang().set(QString::fromLatin1(lang));
            for (const int width : {700, 1000, 1600}) {
                QWidget window;
                window.resize(width, width == 700 ? 640 : 900);
                window.show();
                ComposeDialog::Args a;
                a.svc = &f.service;
                a.to = QStringLiteral("Kiss Anna <kiss.anna@kestrova.local>");
                a.subject = QStringLiteral("Bejárás kedden");
                ComposeDialog d(a, &window);
                d.show();
                ASSERT_TRUE(spinUntil([&] { return signatureLoaded(d); }));
                // The selection covers "Szia!", so the bold applies to the first line and the
                // second stays normal.
                d.bodyRich()->replaceText(0, 0, QStringLiteral("Szia!\nA helyszínek:"), RichTextController::Selection{0, 5});
                d.bodyRich()->formatSelection(QStringLiteral("bold"), true);
                d.toField()->input()->setFocus();
                // One letter is enough to open the suggestions, as entries beginning with "k" were
                // added to the address book above.
                QTest::keyClicks(d.toField()->input(), QStringLiteral("k"));
                ASSERT_TRUE(d.toField()->popup());
                // Lets the list be painted before the picture is taken.
                QTest::qWait(30);
                const QString name = QStringLiteral("compose_%1_%2_%3").arg(dark ? "dark" : "light", QLatin1String(lang)).arg(width);
                testing_support::savePng(&d, name);
                // grab() draws the dialog and its child widgets. A list opened as a window of its
                // own would be missing here, which is what the pixel check would notice.
                const QImage shot = d.grab().toImage();
                EXPECT_LE(d.width(), 760);
                EXPECT_LE(d.height(), 660);
                // The suggestion list is drawn over the form.
                const QRect at = d.toField()->popup()->geometry();
                bool drawn = false;
                // Samples every second row and every third column and stops at the first pixel
                // that differs from the list's upper left corner. An area of one colour would mean
                // that nothing was drawn in it.
                for (int y = at.top() + 2; y < at.bottom() && !drawn; y += 2)
                    for (int x = at.left() + 2; x < at.right() && !drawn; x += 3)
                        drawn = shot.pixel(x, y) != shot.pixel(at.left() + 2, at.top() + 2);
                EXPECT_TRUE(drawn) << name.toStdString();
            }
        }
    }
    {
        // A book of its own instead of the shared one, so the picker lists exactly these two
        // entries whatever other tests have added, and free space remains below them.
        AddressBook picked(nullptr);
        picked.add(QStringLiteral("kiss.anna@kestrova.local"), QStringLiteral("Kiss Anna"), AddressBook::kStab);
        picked.add(QStringLiteral("kapcsolat@filmiroda.hu"), QString(), AddressBook::kKorabbi);
        for (const bool dark : {false, true}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            CimjegyzekValaszto p(&picked);
            p.show();
            p.valt(QStringLiteral("kiss.anna@kestrova.local"));
            QTest::qWait(20);
            testing_support::savePng(&p, QStringLiteral("compose_picker_%1").arg(dark ? "dark" : "light"));
            // The ticked row is tinted: it differs from the list's empty space below the rows.
            QListWidget *list = p.list();
            QListWidgetItem *ticked = nullptr;
            // The row is found by the address stored in its data, so neither the order nor the
            // displayed text matters.
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->data(Qt::UserRole).toString() == QLatin1String("kiss.anna@kestrova.local")) ticked = list->item(i);
            ASSERT_TRUE(ticked);
            const QImage shot = list->viewport()->grab().toImage();
            const QRect row = list->visualItemRect(ticked);
            // Both pixels lie in the same column, one inside the ticked row and one near the
            // bottom of the list, so a difference comes from the row and not from the horizontal
            // position.
            EXPECT_NE(shot.pixel(row.right() - 120, row.top() + 3), shot.pixel(row.right() - 120, shot.height() - 3));
        }
    }
    // Theme and language hold for the whole process, so they are set back for whatever runs next.
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("hu"));
}

}  // namespace
