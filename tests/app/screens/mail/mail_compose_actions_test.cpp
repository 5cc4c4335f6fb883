// Reply, reply to all, forward, forward as attachment, resend and draft continuation: what the
// composer is handed, and what reaches the SMTP sink of the mail stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>

#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/mail/mime.h"
#include "platform/richtext/rich_text_controller.h"
#include "screens/mail/compose_dialog.h"
#include "screens/mail/format_bar.h"
#include "screens/mail/mail_compose_actions.h"
#include "screens/mail/mail_layout.h"
#include "services/frame/run_reported.h"
#include "services/mail/mail_service.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/theme.h"

using testing_support::MailServer;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The prefix tells the addresses of different tests apart and the ten random hex digits keep them
// unique: "rto" gives "rto", ten digits and "@example.org".
QString newUser(const char *prefix) {
    return QStringLiteral("%1%2@example.org").arg(QLatin1String(prefix), QUuid::createUuid().toString(QUuid::Id128).left(10));
}

// A message as loaded: its headers and parsed content.
MailMessage loadedOf(const QByteArray &raw) {
    // Fills the message from its own source, both the header list and the envelope, as the compose
    // functions get nothing else to work from. The source must parse, since the content is
    // dereferenced right after the check.
    MailMessage m;
    m.content = mail::parseMessage(raw);
    EXPECT_TRUE(m.content);
    for (const auto &h : m.content->headers) m.addHeader(h.first, h.second);
    m.envelope.subject = m.content->subject;
    m.envelope.from = m.content->from;
    m.envelope.to = m.content->to;
    m.envelope.cc = m.content->cc;
    m.envelope.date = m.content->date;
    return m;
}

// A connected account with its mailboxes already listed. The members depend on their order: the
// port map has to be set before the service is built, and the user name is needed to connect. The
// shared signature setting is off for the lifetime of the object and comes back on in the
// destructor.
struct Account {
    QString user = newUser("ca");
    EnvGuard map{"KESTROVA_MAIL_PORT_MAP", MailServer::shared().portMap()};
    MailService service;
    Account() {
        MailServer::shared().addUser(user, QStringLiteral("pw"));
        EmailAccount a;
        a.email = a.userName = user;
        a.password = QStringLiteral("pw");
        a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
        a.smtpPort = 587;
        runTask(service.connect(a));
        runTask(service.mailboxes());
        emailSigAuto().set(false);
        emailUndoSendSec().set(0);
    }
    ~Account() { emailSigAuto().set(true); }
    // Selecting a mailbox makes the server report how many messages it holds, so the number comes
    // from the server and not from a list kept by the service.
    int count(const QByteArray &box) { return int(runTask(service.client()->select(box)).exists); }
    // Sends what the composer opens with; the message at the sink of `to`.
    mail::MimeMessage sent(ComposeDialog::Args a, const QString &to) {
        // The arguments are a copy, so the service and recipient can be replaced. A reply prepared
        // for another address thus goes to a fresh one that only this call uses, and one delivered
        // message can be expected there.
        a.svc = &service;
        a.to = to;
        ComposeDialog d(a);
        d.show();
        bool ok = false;
        QObject::connect(&d, &ComposeDialog::sent, [&] { ok = true; });
        runTask(d.send());
        EXPECT_TRUE(ok) << d.statusText().toStdString();
        const QList<QByteArray> got = MailServer::shared().delivered(to);
        EXPECT_EQ(got.size(), 1);
        // When nothing arrived or it cannot be parsed, an empty message is returned, so the
        // caller's checks fail without a crash.
        return got.isEmpty() ? mail::MimeMessage{} : mail::parseMessage(got.last()).value_or(mail::MimeMessage{});
    }
};

TEST(MailComposeTest, SubjectPrefixes) {
    struct Case {
        const char *subject, *reply, *forward;
    };
    // A prefix that is already there is recognised in either case and without a space after it,
    // and is kept as written: forwarding "FWD:x" leaves it alone. Only the action's own prefix
    // counts, so a reply to "fwd: x" becomes "Re: fwd: x".
    for (const Case &c : {Case{"re: x", "re: x", "Fwd: re: x"}, Case{"RE: x", "RE: x", "Fwd: RE: x"}, Case{"x", "Re: x", "Fwd: x"},
                          Case{"fwd: x", "Re: fwd: x", "fwd: x"}, Case{"FWD:x", "Re: FWD:x", "FWD:x"}, Case{"", "Re: ", "Fwd: "}}) {
        EXPECT_EQ(mail_compose::valaszTargy(QString::fromLatin1(c.subject)), QString::fromLatin1(c.reply)) << c.subject;
        EXPECT_EQ(mail_compose::tovabbTargy(QString::fromLatin1(c.subject)), QString::fromLatin1(c.forward)) << c.subject;
    }
    // Forward as attachment of a message without subject.
    const MailMessage m = loadedOf("From: a@x.hu\r\nTo: me@x.hu\r\n\r\nszia\r\n");
    // The attachment is the message's source, byte for byte. Without a subject the file name falls
    // back to "level.eml" and the new subject is the bare prefix.
    const LevelVazlat v = mail_compose::mellekletkent(m, m);
    EXPECT_EQ(v.subject, QStringLiteral("Fwd: "));
    ASSERT_EQ(v.atts.size(), 1);
    EXPECT_EQ(v.atts[0].fileName, QStringLiteral("level.eml"));
    EXPECT_EQ(v.atts[0].data, m.content->raw);
}

TEST(MailComposeTest, ReplyRecipients) {
    struct Case {
        const char *name, *headers;
        bool all;
        QStringList expected;
    };
    const QString me = QStringLiteral("me@kepkert.hu");
    const QList<Case> cases{
        {"Reply-To wins over From", "From: Anna <anna@x.hu>\r\nReply-To: Lista <lista@x.hu>, b@x.hu\r\nTo: me@kepkert.hu\r\n", false,
         {QStringLiteral("Lista <lista@x.hu>"), QStringLiteral("b@x.hu")}},
        {"no Reply-To: the sender", "From: Anna <anna@x.hu>\r\nTo: me@kepkert.hu\r\n", false, {QStringLiteral("Anna <anna@x.hu>")}},
        {"sent to myself and B", "From: me@kepkert.hu\r\nTo: me@kepkert.hu, B <b@x.hu>\r\n", true,
         {QStringLiteral("me@kepkert.hu"), QStringLiteral("B <b@x.hu>")}},
        {"one address in two cases stays twice", "From: a@x.hu\r\nTo: C@x.hu\r\nCc: c@x.hu\r\n", true,
         {QStringLiteral("a@x.hu"), QStringLiteral("C@x.hu"), QStringLiteral("c@x.hu")}},
        {"my own address in upper case goes", "From: a@x.hu\r\nTo: ME@KEPKERT.HU, d@x.hu\r\nCc: a@x.hu\r\n", true,
         {QStringLiteral("a@x.hu"), QStringLiteral("d@x.hu")}},
    };
    for (const Case &c : cases) {
        // The cases list only the address headers; the subject, the blank line and a body are
        // added here to complete the message.
        const MailMessage m = loadedOf(QByteArray(c.headers) + "Subject: s\r\n\r\nszia\r\n");
        EXPECT_EQ(mail_compose::valaszCimzettek(m, m, c.all, me), c.expected) << c.name;
    }
}

TEST(MailComposeTest, TheQuoteGoesIntoTheEditorForPlainMailAndBelowTheBodyAsSafeHtmlForHtmlMail) {
    const MailMessage plain = loadedOf("From: Anna <anna@x.hu>\r\nTo: me@x.hu\r\nSubject: Bejaras\r\nMessage-ID: <p1@x.hu>\r\n"
                                       "References: <p0@x.hu>\r\nDate: Fri, 07 Mar 2025 09:05:00 +0100\r\n\r\nElso sor\r\nMasodik\r\n");
    // The third argument chooses reply to all and the last one switches quoting on.
    ComposeDialog::Args a = mail_compose::valasz(plain, plain, false, QStringLiteral("me@x.hu"), true);
    const QString header = mail_compose::idezetFejlec(plain, QStringLiteral("anna@x.hu"));
    EXPECT_TRUE(header.endsWith(QStringLiteral(" — anna@x.hu:")));
    // Two empty lines leave room for the answer above the quotation. Each original line gets "> ",
    // and the line break that ends the mail does not produce an empty quoted line.
    EXPECT_EQ(a.body.value_or(QString()), QStringLiteral("\n\n") + header + QStringLiteral("\n> Elso sor\n> Masodik"));
    EXPECT_FALSE(a.idezetHtml);
    EXPECT_EQ(a.inReplyTo, QStringLiteral("<p1@x.hu>"));
    // The thread is continued by adding the answered message's id to the references it already
    // had: p0, then p1.
    EXPECT_EQ(a.references, QStringLiteral("<p0@x.hu> <p1@x.hu>"));
    EXPECT_EQ(mail_compose::valasz(plain, plain, false, {}, false).body.value_or(QString()), QStringLiteral("\n\n")) << "quoting off";

    // An HTML-only mail with a script, a remote image, an inline cid image and a click handler, so
    // that one sent reply shows what becomes of them.
    const QByteArray html =
        "From: Hirlevel <news@x.hu>\r\nTo: me@x.hu\r\nSubject: Uj\r\nMessage-ID: <h1@x.hu>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><title>t</title></head><body><p>Hello</p><script>alert(1)</script>"
        "<img src=\"https://tracker.example/p.gif\" alt=\"logo\"><img src=\"cid:kep@x\"><p onclick=\"x()\">vege</p></body></html>\r\n";
    const MailMessage h = loadedOf(html);
    a = mail_compose::valasz(h, h, false, QStringLiteral("me@x.hu"), true);
    // The quotation is kept apart from the editable body and joined to it on sending, so the
    // editor has nothing of it to show.
    EXPECT_EQ(a.body.value_or(QString()), QStringLiteral("\n\n")) << "the editor holds two empty lines only";
    ASSERT_TRUE(a.idezetHtml);
    // With no plain part, the plain alternative quotes the text of the HTML.
    ASSERT_TRUE(a.idezetPlain);
    EXPECT_TRUE(a.idezetPlain->contains(QStringLiteral("Hello"))) << a.idezetPlain->toStdString();
    EXPECT_TRUE(a.idezetPlain->contains(QStringLiteral("vege")));
    // The script's source must not turn up as text when the HTML is reduced to plain text.
    EXPECT_FALSE(a.idezetPlain->contains(QStringLiteral("alert")));
    Account acc;
    const QString to = newUser("rto");
    const mail::MimeMessage got = acc.sent(a, to);
    const QString sentHtml = got.textHtml.value_or(QString());
    // The break between the user's text and the quotation serves as a landmark: the quoted "Hello"
    // has to come after it.
    const qsizetype br = sentHtml.indexOf(QStringLiteral("<br><p>"));
    ASSERT_GE(br, 0) << sentHtml.toStdString();
    EXPECT_TRUE(sentHtml.indexOf(QStringLiteral("Hello")) > br) << "body, <br>, then the quotation";
    EXPECT_TRUE(sentHtml.contains(QStringLiteral("<blockquote")));
    EXPECT_TRUE(sentHtml.contains(QStringLiteral("logo"))) << "a remote image leaves its alt text";
    // Checked without regard to case. The tracker's host may not survive even as text, and no
    // image tag may remain, so opening the reply loads nothing from outside.
    for (const char *gone : {"<script", "tracker.example", "cid:", "onclick", "<img"})
        EXPECT_FALSE(sentHtml.contains(QString::fromLatin1(gone), Qt::CaseInsensitive)) << gone << "\n" << sentHtml.toStdString();
}

TEST(MailComposeTest, AForwardStartsWithTwoEmptyLinesAndCarriesTheAttachment) {
    // A plain text part and a base64 PDF under one boundary; forwarding has to take the first as
    // text and the second as a file.
    const QByteArray raw =
        "From: Anna <anna@x.hu>\r\nTo: me@x.hu\r\nSubject: Terv\r\nMessage-ID: <f1@x.hu>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nA terv csatolva.\r\n"
        "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"terv.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "JVBERi0xLjQKdGVydg==\r\n--b--\r\n";
    const MailMessage m = loadedOf(raw);
    ComposeDialog::Args a = mail_compose::tovabb(m, m);
    EXPECT_EQ(a.subject.value_or(QString()), QStringLiteral("Fwd: Terv"));
    // The header gives the sender's bare address, without the name "Anna", and the original text
    // follows unquoted, unlike in a reply.
    EXPECT_EQ(a.body.value_or(QString()), QStringLiteral("\n\n----- Forwarded -----\nFrom: anna@x.hu\n\nA terv csatolva."));
    EXPECT_FALSE(a.eredeti) << "a forward marks nothing answered";
    ASSERT_EQ(a.atts.size(), 1);
    Account acc;
    const QString to = newUser("fto");
    const mail::MimeMessage got = acc.sent(a, to);
    ASSERT_EQ(got.attachments.size(), 1);
    EXPECT_EQ(got.attachments[0].fileName, QStringLiteral("terv.pdf"));
    // The two empty lines at the top may or may not survive sending, so the header is accepted at
    // the very start or at the start of a later line.
    EXPECT_TRUE(got.textPlain.value_or(QString()).startsWith(QStringLiteral("----- Forwarded -----")) ||
                got.textPlain.value_or(QString()).contains(QStringLiteral("\n----- Forwarded -----")));

    // An HTML original: its sanitised HTML travels below the forward's header, its plain part
    // below the plain text.
    const QByteArray html =
        "From: Hirlevel <news@x.hu>\r\nTo: me@x.hu\r\nSubject: Uj\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSima valtozat\r\n"
        "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Gazdag <b>valtozat</b></p><script>alert(1)</script>"
        "<img src=\"https://tracker.example/p.gif\" alt=\"logo\"></body></html>\r\n--a--\r\n";
    const MailMessage h = loadedOf(html);
    a = mail_compose::tovabb(h, h);
    // With an HTML original the editor holds only the forward's header; the original's text is
    // left out here, as it is added on sending.
    EXPECT_EQ(a.body.value_or(QString()), QStringLiteral("\n\n----- Forwarded -----\nFrom: news@x.hu"));
    const QString hto = newUser("fhto");
    const mail::MimeMessage fwd = acc.sent(a, hto);
    const QString sentHtml = fwd.textHtml.value_or(QString());
    EXPECT_TRUE(sentHtml.contains(QStringLiteral("<b>valtozat</b>"))) << sentHtml.toStdString();
    EXPECT_TRUE(sentHtml.contains(QStringLiteral("----- Forwarded -----")));
    EXPECT_TRUE(sentHtml.contains(QStringLiteral("logo"))) << "a remote image leaves its alt text";
    for (const char *gone : {"<script", "tracker.example", "<img"})
        EXPECT_FALSE(sentHtml.contains(QString::fromLatin1(gone), Qt::CaseInsensitive)) << gone << "\n" << sentHtml.toStdString();
    // The plain alternative of the forward comes from the original's own plain part, not from its
    // HTML.
    EXPECT_TRUE(fwd.textPlain.value_or(QString()).contains(QStringLiteral("Sima valtozat"))) << fwd.textPlain.value_or(QString()).toStdString();
}

TEST(MailComposeTest, ResendGoesUnchangedWithItsResentHeadersAndALineBreakIsRefusedBeforeSending) {
    struct Case {
        const char *text;
        bool ok;
    };
    for (const Case &c : {Case{"a@x.hu", true}, Case{"\"Kiss, Anna\" <a@x.hu>; b@x.hu", true}, Case{"a@x.hu\r\nBcc: c@x.hu", false},
                          Case{"a@x.hu\nb@x.hu", false}, Case{"a@x.hu,\r\n b@x.hu", false}, Case{"a@x.hu\r", false},
                          Case{"nem cím", false}, Case{"anna.kepkert.hu", false}, Case{"a@x.hu, ", true}, Case{" , ", false}}) {
        const mail_compose::Cimek got = mail_compose::ujrakuldesCimek(QString::fromUtf8(c.text));
        EXPECT_EQ(got.error.isEmpty(), c.ok) << c.text << " " << got.error.toStdString();
    }
    // Only the bare addresses are returned: the comma in "Kiss, Anna" does not split the entry,
    // and the name is dropped.
    EXPECT_EQ(mail_compose::ujrakuldesCimek(QStringLiteral("\"Kiss, Anna\" <a@x.hu>; b@x.hu")).addresses,
              (QStringList{QStringLiteral("a@x.hu"), QStringLiteral("b@x.hu")}));

    Account acc;
    // The message is put on the server and fetched back, so the resend works on one that really
    // exists in the inbox.
    MailServer::shared().seed(acc.user, {"From: Anna <anna@x.hu>\r\nTo: " + acc.user.toUtf8() +
                                         "\r\nSubject: Tovabb\r\nMessage-ID: <r1@x.hu>\r\n\r\nValtozatlan szoveg\r\n"});
    const QList<MailMessage> inbox = runTask(acc.service.fetchInbox(10));
    ASSERT_EQ(inbox.size(), 1);
    QWidget window;
    window.resize(1000, 700);
    window.show();
    auto *layout = new MailLayout(&window);
    MailLayout::Fields f;
    // Whichever message is asked about, it belongs to the one connected account.
    f.svcOf = [&](const MailMessage &) -> MailService * { return &acc.service; };
    layout->build(f);
    // Waits for the resend dialog, types the text and accepts. The pointer it returns may belong
    // to a dialog that is already closing, so callers decide how far to use it.
    const auto answer = [&](const QString &text) {
        QDialog *dialog = nullptr;
        // ASSERT_TRUE returns without a value and cannot be used in a lambda that returns the
        // dialog, so this is an EXPECT.
        EXPECT_TRUE(spinUntil([&] { return (dialog = layout->findChild<QDialog *>(QStringLiteral("redirectDialog"))) && dialog->isVisible(); }));
        dialog->findChild<QLineEdit *>(QStringLiteral("dialogField"))->setText(text);
        dialog->findChild<QPushButton *>(QStringLiteral("acceptButton"))->click();
        return dialog;
    };
    // A line break, even one that folds into a list of good addresses: refused in the dialog,
    // nothing sent.
    const QString smuggled = newUser("smug");
    bool done = false;
    // The first text tries to add a Bcc header of its own; the second is a folded list whose parts
    // are both good addresses. Neither may reach the second address.
    for (const QString &text : {QStringLiteral("x@x.hu\r\nBcc: ") + smuggled, QStringLiteral("x@x.hu,\r\n ") + smuggled}) {
        done = false;
        // The coroutine runs alongside the test and sets the flag when the resend has ended. It
        // refers to locals of this test, so the test waits for the flag before going on.
        launchBound(layout, QStringLiteral("t"), [&]() -> QCoro::Task<> {
            co_await layout->ujrakuldes(inbox[0]);
            done = true;
        });
        // A QPointer becomes null if the dialog is deleted, so the next line can ask whether it is
        // still there.
        const QPointer<QDialog> dialog = answer(text);
        EXPECT_TRUE(dialog && dialog->isVisible()) << text.toStdString();
        if (dialog) {
            EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("redirectError"))->isVisibleTo(dialog));
            // The refused dialog stays open and the resend waits for it; cancelling lets the
            // coroutine end, so that "done" is set.
            dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        }
        ASSERT_TRUE(spinUntil([&] { return done; }));
        EXPECT_TRUE(MailServer::shared().delivered(smuggled).isEmpty()) << text.toStdString();
    }

    const QString to = newUser("resent");
    done = false;
    launchBound(layout, QStringLiteral("t"), [&]() -> QCoro::Task<> {
        co_await layout->ujrakuldes(inbox[0]);
        done = true;
    });
    // A good address closes the dialog, so the returned pointer is not used.
    answer(to);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    const QList<QByteArray> got = MailServer::shared().delivered(to);
    ASSERT_EQ(got.size(), 1);
    const mail::MimeMessage m = mail::parseMessage(got[0]).value_or(mail::MimeMessage{});
    // The resend is recorded in its own Resent headers; the original's id and text, checked below,
    // stay as they were.
    for (const char *h : {"resent-from", "resent-to", "resent-date", "resent-message-id"})
        EXPECT_FALSE(m.header(QString::fromLatin1(h)).isEmpty()) << h;
    EXPECT_EQ(m.header(QStringLiteral("resent-to")), to);
    EXPECT_EQ(m.textPlain.value_or(QString()).trimmed(), QStringLiteral("Valtozatlan szoveg"));
    EXPECT_EQ(m.header(QStringLiteral("message-id")), QStringLiteral("<r1@x.hu>"));
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("snackText"))->text(), kestrova::tr(QStringLiteral("Újraküldve")));
}

TEST(MailComposeTest, ADraftReopensWithItsHtmlTextAndAttachmentsAndASaveReplacesIt) {
    Account acc;
    // A draft with an HTML body only and a plain text attachment: the attachment must not be
    // mistaken for the missing plain body. The extra spaces around the subject have to be trimmed.
    const QByteArray raw =
        "From: " + acc.user.toUtf8() + "\r\nTo: Anna <anna@x.hu>, b@x.hu\r\nCc: c@x.hu\r\nSubject:  Vazlat \r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Csak HTML bekezdes</p>\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"lista.txt\"\r\n\r\nhelyszinek\r\n--b--\r\n";
    const MailMessage m = loadedOf(raw);
    const LevelVazlat v = mail_compose::piszkozatbol(m);
    EXPECT_EQ(v.to, QStringLiteral("anna@x.hu, b@x.hu"));
    EXPECT_EQ(v.cc, QStringLiteral("c@x.hu"));
    EXPECT_EQ(v.subject, QStringLiteral("Vazlat"));
    EXPECT_EQ(v.bodySzoveg, QStringLiteral("Csak HTML bekezdes"));
    // Explicitly false, not merely unset, so the composer is told not to add a signature to the
    // reopened text.
    EXPECT_EQ(v.alairassal, std::optional<bool>(false));
    ASSERT_EQ(v.atts.size(), 1);
    EXPECT_EQ(v.atts[0].fileName, QStringLiteral("lista.txt"));
    EXPECT_EQ(v.atts[0].data.trimmed(), QByteArray("helyszinek"));

    // Saved once as a draft, then continued: the next save replaces that copy.
    MailContent first;
    first.to = v.to;
    first.subject = v.subject;
    first.body = v.bodySzoveg;
    // The first save has no earlier copy to replace; the uid it returns is what links the composer
    // below to this draft.
    const std::optional<quint32> uid = runTask(acc.service.mentPiszkozat(first, std::nullopt));
    ASSERT_TRUE(uid);
    EXPECT_EQ(acc.count("Drafts"), 1);
    ComposeDialog::Args a;
    a.svc = &acc.service;
    // The draft's content and the uid of its stored copy are handed over separately: the first
    // fills the fields, the second says which copy the next save replaces.
    a.vazlat = v;
    a.piszkozatUid = uid;
    ComposeDialog d(a);
    d.show();
    EXPECT_EQ(d.bodySzoveg(), QStringLiteral("Csak HTML bekezdes"));
    EXPECT_EQ(d.atts().size(), 1);
    d.subjectField()->setText(QStringLiteral("Vazlat 2"));
    runTask(d.saveDraft());
    ASSERT_TRUE(d.draftUid());
    // A message on an IMAP server cannot be edited in place, so a changed draft is stored as a new
    // one with a new uid and the old one is removed, leaving the count at one.
    EXPECT_NE(*d.draftUid(), *uid);
    EXPECT_EQ(acc.count("Drafts"), 1) << "the continued draft is replaced, not copied";
    runTask(d.discard());
}

// A dialog as a user meets it: it fits the window it opens over; every label and button lies
// inside it, none over another, each showing its whole text; under English no Hungarian is left.
void expectWhole(QDialog *dialog, const QWidget *window, bool english, const QString &name) {
    EXPECT_LE(dialog->width(), window->width()) << name.toStdString();
    EXPECT_LE(dialog->height(), window->height()) << name.toStdString();
    // Built once and shared by the calls. Accented letters are taken as the sign of Hungarian
    // text.
    static const QRegularExpression hungarian(QStringLiteral("[áéíóöőúüűÁÉÍÓÖŐÚÜŰ]"));
    if (english) EXPECT_FALSE(dialog->windowTitle().contains(hungarian)) << name.toStdString();
    QList<QRect> placed;
    // Direct children only: their geometry is in the dialog's coordinates, so it can be compared
    // with the dialog and between siblings without mapping. Deeper widgets would overlap their own
    // parents.
    for (QWidget *w : dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // A hidden widget, such as an error that is not showing, takes up no room and is not
        // measured.
        if (!w->isVisibleTo(dialog)) continue;
        const QRect r = w->geometry();
        const std::string what = name.toStdString() + " " + w->objectName().toStdString();
        EXPECT_TRUE(dialog->rect().contains(r)) << what;
        for (const QRect &other : placed) EXPECT_FALSE(other.intersects(r)) << what;
        placed << r;
        QString text;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            text = label->text();
            // A wrapping label may be narrow as long as it is tall enough for its lines at that
            // width; one that does not wrap needs its full width.
            if (label->wordWrap()) EXPECT_GE(r.height(), label->heightForWidth(r.width())) << what;
            else EXPECT_GE(r.width(), label->sizeHint().width()) << what;
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            text = button->text();
            EXPECT_GE(r.width(), button->sizeHint().width()) << what;
            EXPECT_GE(r.height(), button->sizeHint().height()) << what;
        } else if (auto *tool = qobject_cast<QToolButton *>(w)) {
            // A square button of its own size: its text, not the style's padding, must fit.
            text = tool->text();
            EXPECT_GE(r.width(), tool->fontMetrics().horizontalAdvance(text)) << what;
            EXPECT_GE(r.height(), tool->fontMetrics().height()) << what;
        } else if (auto *field = qobject_cast<QLineEdit *>(w)) {
            // A field's placeholder is checked for language only; its size is not compared with
            // the text.
            text = field->placeholderText();
        }
        if (english) EXPECT_FALSE(text.contains(hungarian)) << what << " " << text.toStdString();
    }
}

// The composer's emoji picker and link dialog and the resend dialog, each with its error showing
// where it has one, in both languages and themes over a 700, 1,000 and 1,600 pixel window.
TEST(MailComposeTest, TheWritingDialogsInBothLanguagesAndThemesPicture) {
    Account acc;
    // The message has only a uid, which is enough because the resend dialog is always rejected
    // here and nothing is sent.
    MailMessage listed;
    listed.uid = 1;
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            const bool english = QLatin1String(lang) == QLatin1String("en");
            for (const int width : {700, 1000, 1600}) {
                // Names the picture after its theme, language and width, for example
                // "dark_hu_700", so no run overwrites another.
                const QString tail = QStringLiteral("%1_%2_%3").arg(dark ? "dark" : "light", QLatin1String(lang)).arg(width);
                QWidget window;
                window.resize(width, width == 700 ? 640 : 900);
                window.show();
                ComposeDialog::Args a;
                a.svc = &acc.service;
                // The composer is a child of the window but lives on the stack. Declared after the
                // window, it is destroyed first; otherwise the window would try to delete it.
                ComposeDialog d(a, &window);
                d.show();
                // The selection 5 to 15 is "a térképet". It is linked on the next line, so the
                // link dialog opens on an existing link and offers to remove it.
                d.bodyRich()->replaceText(0, 0, QStringLiteral("Lásd a térképet"), RichTextController::Selection{5, 15});
                d.bodyRich()->formatSelection(QStringLiteral("link"), QStringLiteral("https://terkep.example"));

                d.emojiButton()->click();
                QDialog *picker = nullptr;
                ASSERT_TRUE(spinUntil([&] { return (picker = d.findChild<QDialog *>(QStringLiteral("composeEmojiPicker"))) && picker->isVisible(); }));
                testing_support::savePng(picker, QStringLiteral("compose_emoji_") + tail);
                expectWhole(picker, &window, english, QStringLiteral("emoji ") + tail);
                picker->reject();
                // The picker has to be gone before the next dialog opens, so the two do not stand
                // over the composer together.
                ASSERT_TRUE(spinUntil([&] { return !d.findChild<QDialog *>(QStringLiteral("composeEmojiPicker")); }));

                d.findChild<FormatSav *>()->button(QStringLiteral("link"))->click();
                QDialog *link = nullptr;
                ASSERT_TRUE(spinUntil([&] { return (link = d.findChild<QDialog *>(QStringLiteral("formatLinkDialog"))) && link->isVisible(); }));
                // A refused target keeps the dialog open with its error showing, which is the
                // fullest state it has to fit.
                link->findChild<QLineEdit *>(QStringLiteral("dialogField"))->setText(QStringLiteral("javascript:alert(1)"));
                link->findChild<QPushButton *>(QStringLiteral("acceptButton"))->click();
                ASSERT_TRUE(spinUntil([&] { return link->findChild<QLabel *>(QStringLiteral("formatLinkError"))->isVisible(); }));
                // The error label has just appeared; pending layout events have to run before the
                // picture and the measurements.
                QApplication::processEvents();
                testing_support::savePng(link, QStringLiteral("format_link_") + tail);
                expectWhole(link, &window, english, QStringLiteral("link ") + tail);
                EXPECT_TRUE(link->findChild<QPushButton *>(QStringLiteral("removeButton"))) << "a linked selection can lose its link";
                link->reject();

                auto *layout = new MailLayout(&window);
                MailLayout::Fields f;
                f.svcOf = [&](const MailMessage &) -> MailService * { return &acc.service; };
                layout->build(f);
                bool done = false;
                launchBound(layout, QStringLiteral("t"), [&]() -> QCoro::Task<> {
                    co_await layout->ujrakuldes(listed);
                    done = true;
                });
                QDialog *redirect = nullptr;
                ASSERT_TRUE(spinUntil([&] { return (redirect = layout->findChild<QDialog *>(QStringLiteral("redirectDialog"))) && redirect->isVisible(); }));
                // An address without an at sign, so that the resend dialog shows its error.
                redirect->findChild<QLineEdit *>(QStringLiteral("dialogField"))->setText(QStringLiteral("anna.kepkert.hu"));
                redirect->findChild<QPushButton *>(QStringLiteral("acceptButton"))->click();
                ASSERT_TRUE(spinUntil([&] { return redirect->findChild<QLabel *>(QStringLiteral("redirectError"))->isVisible(); }));
                QApplication::processEvents();
                testing_support::savePng(redirect, QStringLiteral("mail_redirect_") + tail);
                expectWhole(redirect, &window, english, QStringLiteral("redirect ") + tail);
                redirect->reject();
                ASSERT_TRUE(spinUntil([&] { return done; }));
                // Deleted only after the coroutine has ended, since that was still inside one of
                // the layout's methods. It also goes before the locals its fields refer to.
                delete layout;
            }
        }
    // Leaves the theme and language as the other tests expect them.
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("hu"));
}

}  // namespace
