// Building, sending, drafts and redirects of MailService against the mail stand-in: its
// submission service relays to a sink whose Maildir the tests read.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUuid>
#include <sys/stat.h>

#include "platform/mail/address_text.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/mail/smtp_client.h"
#include "services/mail/mail_service.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/task_runner.h"

using testing_support::MailServer;
using testing_support::runTask;

namespace {

// The random part keeps the mailboxes of the tests apart on the shared server, so counts of
// delivered messages are not disturbed by other tests.
QString newUser(const char *prefix = "w") {
    return QStringLiteral("%1%2@example.org").arg(QLatin1String(prefix), QUuid::createUuid().toString(QUuid::Id128).left(10));
}

EmailAccount accountFor(const QString &user, int smtpPort = 465) {
    EmailAccount a;
    a.email = a.userName = user;
    // Several tests look for this name again in the From and Resent-From headers.
    a.name = QStringLiteral("Kovács Anna");
    a.password = QStringLiteral("pw");
    a.imapHost = a.smtpHost = QStringLiteral("127.0.0.1");
    a.smtpPort = smtpPort;
    return a;
}

// The pointers let the helper return the whole set by value. The map is declared before the
// service, so the service is destroyed first, while the port map still stands.
struct Connected {
    QString user;
    std::unique_ptr<EnvGuard> map;
    std::unique_ptr<MailService> service = std::make_unique<MailService>();
};

Connected connectNew(int smtpPort = 465) {
    auto &server = MailServer::shared();
    Connected c;
    c.user = newUser();
    server.addUser(c.user, QStringLiteral("pw"));
    // The map must be set before connect, because the account names the standard ports and the
    // test server listens on others.
    c.map = std::make_unique<EnvGuard>("KESTROVA_MAIL_PORT_MAP", server.portMap());
    runTask(c.service->connect(accountFor(c.user, smtpPort)));
    runTask(c.service->mailboxes());
    return c;
}

// The messages of `box` with their flags, read on a connection of its own.
struct Stored {
    quint32 uid = 0;
    QStringList flags;
    QByteArray raw;
};
QList<Stored> storedIn(const QString &user, const QByteArray &box) {
    // A separate client leaves the folder selected by the service alone, which the draft test
    // checks, and shows what the server stores, not what the service remembers.
    mail::ImapClient client;
    client.setPortMap(MailServer::shared().portMap());
    runTask(client.open(QStringLiteral("127.0.0.1"), 993, user, QStringLiteral("pw")));
    const mail::ImapSelection sel = runTask(client.select(box));
    QList<Stored> out;
    // "1:*" has no message to name in an empty mailbox, so the fetch is left out and the list
    // stays empty. PEEK keeps this reading from setting \Seen, which would spoil the flags under
    // test.
    if (sel.exists > 0)
        for (const mail::ImapFetch &f : runTask(client.fetch("1:*", "(UID FLAGS BODY.PEEK[])", false))) {
            Stored s;
            s.uid = f.item("UID")->text.toUInt();
            for (const mail::ImapValue &v : f.item("FLAGS")->items) s.flags << QString::fromLatin1(v.text);
            // The server answers a BODY.PEEK[] request under the name BODY[].
            s.raw = f.item("BODY[]")->text;
            out << s;
        }
    runTask(client.logout());
    return out;
}

mail::MimeMessage parsed(const QByteArray &raw) {
    auto m = mail::parseMessage(raw);
    // The function returns a value and so cannot use ASSERT. A failed parse is recorded and the
    // test goes on with an empty message.
    EXPECT_TRUE(m);
    return m.value_or(mail::MimeMessage{});
}

// The top-level media type, from the raw header block.
QString topType(const QByteArray &raw) {
    // The cut keeps the CR LF of the last header line, so that the search for a line end still
    // works there. The types of the inner parts lie beyond the blank line and are not seen.
    const QByteArray head = raw.left(raw.indexOf("\r\n\r\n") + 2).toLower();
    // The leading CR LF ties the match to the start of a line.
    const qsizetype at = head.indexOf("\r\ncontent-type: ");
    if (at < 0) return {};
    const qsizetype end = head.indexOf(';', at);
    // 16 is the length of the text searched for. The type runs to the ";" or, without parameters,
    // to the end of the line: "Content-Type: text/plain; charset=UTF-8" gives "text/plain".
    return QString::fromLatin1(head.mid(at + 16, (end < 0 ? head.indexOf("\r\n", at + 2) : end) - at - 16)).trimmed();
}

QStringList addresses(const QList<mail::MailAddress> &list) {
    QStringList out;
    for (const auto &a : list) out << a.address;
    return out;
}

// Sets the two self-copy preferences for one scope. The destructor writes false to both and does
// not bring back earlier values, so an inner guard would also switch off what an outer one had
// set.
struct PrefGuard {
    PrefGuard(bool cc, bool bcc) {
        emailCcSelf().set(cc);
        emailBccSelf().set(bcc);
    }
    ~PrefGuard() {
        emailCcSelf().set(false);
        emailBccSelf().set(false);
    }
};

TEST(MailSendTest, BuildsMessagesAsOneTable) {
    Connected c = connectNew();
    const QString me = c.user;
    struct Case {
        const char *name;
        bool ccSelf = false, bccSelf = false;
        MailContent content;
        // `kept` is the parsed form stored for the sender, `sent` the parsed form that goes over
        // the wire; the two differ in the Bcc header.
        std::function<void(const MailService::Epitett &, const mail::MimeMessage &kept, const mail::MimeMessage &sent)> check;
    };
    // Gives the smallest usable message, so that a case sets only the fields it is about.
    auto content = [](QString to) {
        MailContent m;
        m.to = std::move(to);
        m.subject = QStringLiteral("Tárgy");
        m.body = QStringLiteral("Szöveg");
        return m;
    };
    const QByteArray pdf("%PDF-1.4 fake");
    std::vector<Case> cases;
    // The recipient is the sender's own address in capitals. It counts as the same address, so no
    // Cc is added.
    cases.push_back({"cc self: already in to in another case", true, false, content(me.toUpper()),
                     [&](auto &, auto &kept, auto &) { EXPECT_TRUE(kept.cc.isEmpty()); }});
    // With both preferences on, Cc wins and the sender appears once among the recipients, not
    // twice.
    cases.push_back({"both self copies: cc only", true, true, content(QStringLiteral("b@y.hu")),
                     [&](auto &e, auto &kept, auto &) {
                         EXPECT_EQ(addresses(kept.cc), QStringList{me});
                         EXPECT_FALSE(kept.header(QStringLiteral("bcc")).contains(me));
                         EXPECT_EQ(e.recipients, (QList<QByteArray>{"b@y.hu", me.toUtf8()}));
                     }});
    // The server learns of the hidden copy from the recipient list alone; the header exists in the
    // stored form but not in the transmitted one.
    cases.push_back({"bcc self only", false, true, content(QStringLiteral("b@y.hu")),
                     [&](auto &e, auto &kept, auto &sent) {
                         EXPECT_TRUE(kept.header(QStringLiteral("bcc")).contains(me));
                         EXPECT_TRUE(sent.header(QStringLiteral("bcc")).isEmpty());
                         EXPECT_EQ(e.recipients.size(), 2);
                     }});
    {
        MailContent m = content(QStringLiteral("b@y.hu"));
        // HTML made of blanks counts as none, so the message does not become a multipart with an
        // empty half.
        m.html = QStringLiteral("   ");
        cases.push_back({"blank HTML: single text/plain", false, false, m, [](auto &e, auto &kept, auto &) {
                             EXPECT_TRUE(topType(e.message.kept) == QLatin1String("text/plain"));
                             EXPECT_FALSE(kept.textHtml);
                         }});
    }
    {
        MailContent m = content(QStringLiteral("b@y.hu"));
        // After trimming nothing is left, so even the "-- " line must be missing.
        m.signature = QStringLiteral("  \n ");
        cases.push_back({"blank signature adds nothing", false, false, m,
                         [](auto &, auto &kept, auto &) { EXPECT_EQ(kept.textPlain.value_or(QString()), QStringLiteral("Szöveg")); }});
    }
    {
        MailContent m = content(QStringLiteral("b@y.hu"));
        // The signature is trimmed before use. The plain body gets it as it is; in the HTML body
        // "<" and ">" are escaped and the line break becomes <br>, since the name in angle
        // brackets would otherwise be read as a tag.
        m.signature = QStringLiteral(" Anna\n<Kestrova> ");
        m.html = QStringLiteral("<p>Szöveg</p>");
        cases.push_back({"signature in both bodies: alternative", false, false, m, [](auto &e, auto &kept, auto &) {
                             EXPECT_TRUE(topType(e.message.kept) == QLatin1String("multipart/alternative"));
                             EXPECT_EQ(kept.textPlain.value_or(QString()), QStringLiteral("Szöveg\n\n-- \nAnna\n<Kestrova>"));
                             EXPECT_EQ(kept.textHtml.value_or(QString()),
                                       QStringLiteral("<html><body><p>Szöveg</p><br><br><div>-- <br>Anna<br>\n&lt;Kestrova&gt;</div></body></html>"));
                         }});
    }
    {
        MailContent m = content(QStringLiteral("b@y.hu"));
        // "a." and "a" have no extension to look up and fall back to application/octet-stream.
        // "Szerződés.PDF" is matched as "pdf" but keeps its file name as written.
        m.attachments = {{pdf, QStringLiteral("a.")}, {pdf, QStringLiteral("a")}, {pdf, QStringLiteral("Szerződés.PDF")}};
        cases.push_back({"attachments, plain: mixed; media types by the lower-cased extension", false, false, m,
                         [&](auto &e, auto &kept, auto &) {
                             EXPECT_TRUE(topType(e.message.kept) == QLatin1String("multipart/mixed"));
                             EXPECT_EQ(kept.textPlain.value_or(QString()), QStringLiteral("Szöveg"));
                             // Inside a lambda ASSERT leaves just the lambda, which is enough to
                             // protect the indexing below.
                             ASSERT_EQ(kept.attachments.size(), 3);
                             EXPECT_EQ(kept.attachments[0].contentType, QStringLiteral("application/octet-stream"));
                             EXPECT_EQ(kept.attachments[1].contentType, QStringLiteral("application/octet-stream"));
                             EXPECT_EQ(kept.attachments[2].contentType, QStringLiteral("application/pdf"));
                             EXPECT_EQ(kept.attachments[2].fileName, QStringLiteral("Szerződés.PDF"));
                             EXPECT_EQ(kept.attachments[2].size, pdf.size());
                             EXPECT_TRUE(e.message.kept.contains("Content-Transfer-Encoding: base64"));
                         }});
        // The case above already holds its own copy of `m`, so changing it here affects just the
        // next one.
        m.html = QStringLiteral("<b>x</b>");
        cases.push_back({"attachments and HTML: mixed holding alternative", false, false, m, [](auto &e, auto &kept, auto &) {
                             EXPECT_TRUE(topType(e.message.kept) == QLatin1String("multipart/mixed"));
                             EXPECT_TRUE(e.message.kept.contains("multipart/alternative"));
                             EXPECT_TRUE(kept.textHtml);
                             EXPECT_EQ(kept.attachments.size(), 3);
                         }});
    }
    {
        MailContent m = content(QStringLiteral("b@y.hu"));
        // Priorities are compared with case: "High" is not recognised and adds nothing, whereas
        // "low" below and "high" in the delivery test do add the headers.
        m.priority = QStringLiteral("High");
        cases.push_back({"\"High\" adds no priority headers", false, false, m,
                         [](auto &, auto &kept, auto &) { EXPECT_TRUE(kept.header(QStringLiteral("x-priority")).isEmpty()); }});
        m.priority = QStringLiteral("low");
        cases.push_back({"\"low\" adds all three", false, false, m, [](auto &, auto &kept, auto &) {
                             EXPECT_EQ(kept.header(QStringLiteral("x-priority")), QStringLiteral("5 (Lowest)"));
                             EXPECT_EQ(kept.header(QStringLiteral("importance")), QStringLiteral("Low"));
                             EXPECT_EQ(kept.header(QStringLiteral("x-msmail-priority")), QStringLiteral("Low"));
                         }});
    }
    // Both "," and ";" separate addresses, and the empty pieces between or after them are dropped.
    cases.push_back({"empty pieces and a trailing semicolon", false, false, content(QStringLiteral("a@x.hu,,b@y.hu;")),
                     [](auto &, auto &kept, auto &) { EXPECT_EQ(addresses(kept.to), (QStringList{"a@x.hu", "b@y.hu"})); }});
    // The recipient list for the server holds bare addresses; the display names are not part of
    // it.
    cases.push_back({"a name with the address gives the address", false, false, content(QStringLiteral("Anna <a@x.hu>; Béla <b@y.hu>")),
                     [](auto &e, auto &kept, auto &) {
                         EXPECT_EQ(addresses(kept.to), (QStringList{"a@x.hu", "b@y.hu"}));
                         EXPECT_EQ(e.recipients, (QList<QByteArray>{"a@x.hu", "b@y.hu"}));
                     }});
    {
        MailContent m = content(QStringLiteral("b@y.hu"));
        // Each of the two line-break characters becomes a blank, hence the two blanks in the
        // expected subject. The "Bcc:" text stays inside the subject and does not become a header.
        m.subject = QStringLiteral("Helló\r\nBcc: evil@x.hu");
        m.inReplyTo = QStringLiteral("<orig@x.hu>\r\nX-Evil: 1");
        // From this field just the message ids in angle brackets are taken over; the line break,
        // the header-like text and the loose word fall away. In-Reply-To is treated the same way.
        m.references = QStringLiteral("<r1@x.hu>\r\nX-Evil: 2 <r2@x.hu> junk");
        m.replyTo = QStringLiteral("Válasz <v@x.hu>");
        cases.push_back({"line breaks in subject, In-Reply-To and References", false, false, m, [](auto &, auto &kept, auto &) {
                             EXPECT_EQ(kept.subject.value_or(QString()), QStringLiteral("Helló  Bcc: evil@x.hu"));
                             EXPECT_TRUE(kept.header(QStringLiteral("bcc")).isEmpty());
                             EXPECT_TRUE(kept.header(QStringLiteral("x-evil")).isEmpty());
                             EXPECT_EQ(kept.header(QStringLiteral("references")), QStringLiteral("<r1@x.hu> <r2@x.hu>"));
                             EXPECT_EQ(kept.header(QStringLiteral("in-reply-to")), QStringLiteral("<orig@x.hu>"));
                             EXPECT_EQ(kept.header(QStringLiteral("reply-to")), QStringLiteral("v@x.hu"));
                         }});
    }
    {
        MailContent m = content(QStringLiteral("b@y.hu"));
        // The hidden address must be absent from the transmitted bytes as a whole, not merely from
        // the headers, yet present among the recipients, or the message would not reach it.
        m.bcc = QStringLiteral("titok@z.hu");
        cases.push_back({"Bcc kept, not transmitted", false, false, m, [](auto &e, auto &kept, auto &sent) {
                             EXPECT_EQ(kept.header(QStringLiteral("bcc")), QStringLiteral("titok@z.hu"));
                             EXPECT_TRUE(sent.header(QStringLiteral("bcc")).isEmpty());
                             EXPECT_FALSE(e.message.transmitted.contains("titok@z.hu"));
                             EXPECT_TRUE(e.recipients.contains("titok@z.hu"));
                             // Both forms share one Message-ID, so the stored copy and the
                             // delivered message can be recognised as the same.
                             EXPECT_EQ(sent.header(QStringLiteral("message-id")), kept.header(QStringLiteral("message-id")));
                             EXPECT_TRUE(kept.header(QStringLiteral("message-id")).endsWith(QLatin1String("@example.org>")));
                             EXPECT_EQ(kept.header(QStringLiteral("mime-version")), QStringLiteral("1.0"));
                             EXPECT_EQ(kept.from.value(0).name, QStringLiteral("Kovács Anna"));
                         }});
    }
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The preferences must be set before the message is built, and the guard resets them at
        // the end of the round, before the next case.
        PrefGuard prefs(k.ccSelf, k.bccSelf);
        const MailService::Epitett e = c.service->epitUzenet(k.content);
        // In text with CR LF line ends a CR stands between two line feeds even at an empty line,
        // so two in a row occur only with bare ones.
        EXPECT_FALSE(e.message.kept.contains("\n\n")) << "bare LF line ends";
        k.check(e, parsed(e.message.kept), parsed(e.message.transmitted));
    }
}

TEST(MailSendTest, SelfCopyOfAnAddressWithBlanksIsComparedTrimmedAndAddedInItsOwnCase) {
    Connected c = connectNew();
    EmailAccount a = accountFor(c.user);
    // Blanks on both sides and a capital "M": the blanks must go, the capital must stay.
    a.email = QStringLiteral("  Me.") + c.user + QStringLiteral("  ");
    // The account's address differs from the login here: the service only uses it for headers.
    runTask(c.service->connect(a));
    PrefGuard prefs(true, false);
    MailContent m;
    m.to = QStringLiteral("b@y.hu");
    EXPECT_EQ(addresses(parsed(c.service->epitUzenet(m).message.kept).cc), QStringList{QStringLiteral("Me.") + c.user});
    // This recipient differs from the account's address in case and blanks alone, so the self copy
    // counts as already present.
    m.to = QStringLiteral("me.") + c.user.toUpper();
    EXPECT_TRUE(parsed(c.service->epitUzenet(m).message.kept).cc.isEmpty());
}

TEST(MailSendTest, APieceThatIsNoAddressFailsBeforeAnythingIsSent) {
    Connected c = connectNew();
    // The second text has a valid address before the bad one, which must not be sent to on its
    // own. The third carries a line break that would otherwise add a recipient command to the SMTP
    // exchange.
    for (const char *bad : {"nem cím", "a@x.hu, nem cím", "x@y.hu>\r\nRCPT TO:<z@w.hu"}) {
        MailContent m;
        m.to = QString::fromUtf8(bad);
        try {
            runTask(c.service->send(m));
            ADD_FAILURE() << bad << " was sent";
        } catch (const mail::MailError &e) {
            // The expected text goes through the same translation call, so the check does not
            // depend on the language in use.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(kestrova::tr(QStringLiteral("Érvénytelen cím: ")))) << e.what();
        }
    }
    EXPECT_TRUE(MailServer::shared().delivered(QStringLiteral("z@w.hu")).isEmpty());
    // The failure comes before the copy is stored as well, so Sent stays empty.
    EXPECT_TRUE(storedIn(c.user, "Sent").isEmpty());
}

// A display name may hold "," and ";" inside its quotes: it stays one recipient, and a name
// that would smuggle in an address of its own adds nobody.
TEST(MailSendTest, AddressListsAreSplitOnlyOutsideQuotedNamesAndAngleBrackets) {
    struct Case {
        const char *text;
        QStringList want;
    };
    // Separators inside quotes are part of the name, and an escaped quote does not end it. In the
    // second row ",," and the closing ";" give empty pieces, which are skipped, so three addresses
    // remain.
    const Case cases[] = {
        {R"("X, evil@y.com;" <a@x.hu>)", {QStringLiteral("a@x.hu")}},
        {R"("Kiss \"Cini\", Anna" <a@x.hu>; b@x.hu,, c@x.hu;)", {QStringLiteral("a@x.hu"), QStringLiteral("b@x.hu"), QStringLiteral("c@x.hu")}},
        {"Anna <a@x.hu>, <b@x.hu>", {QStringLiteral("a@x.hu"), QStringLiteral("b@x.hu")}},
    };
    for (const Case &c : cases) EXPECT_EQ(addresses(MailService::cimLista(QString::fromUtf8(c.text))), c.want) << c.text;
    // The same text unquoted is two pieces, the first of them no address.
    EXPECT_THROW(MailService::cimLista(QStringLiteral("X, evil@y.com; <a@x.hu>")), mail::MailError);
    // A name is put in quotes when it contains a separator and left bare when it does not, so the
    // result can go through the list splitter again as one recipient.
    EXPECT_EQ(mail::mailboxText(QStringLiteral("X, evil@y.com;"), QStringLiteral("a@x.hu")), QStringLiteral(R"("X, evil@y.com;" <a@x.hu>)"));
    EXPECT_EQ(mail::mailboxText(QStringLiteral("Kiss Anna"), QStringLiteral("a@x.hu")), QStringLiteral("Kiss Anna <a@x.hu>"));
    // The way back: the outer quotes and the backslashes before the inner ones are removed.
    EXPECT_EQ(mail::mailboxNameOf(QStringLiteral(R"("Kiss \"C\", A" <a@x.hu>)")), QStringLiteral(R"(Kiss "C", A)"));
}

TEST(MailSendTest, SendDeliversWithoutBccAndKeepsASeenCopyInSent) {
    // 465 speaks TLS from the first byte and 587 switches to it after connecting; the outcome must
    // be the same on both.
    for (const int port : {465, 587}) {
        SCOPED_TRACE(port);
        Connected c = connectNew(port);
        const QString to = newUser("to"), hidden = newUser("bcc");
        MailContent m;
        m.to = QStringLiteral("Címzett <%1>").arg(to);
        m.bcc = hidden;
        m.subject = QStringLiteral("Helyszínbejárás ✓");
        // A lone dot ends the message in SMTP, so a line that starts with one is sent with the dot
        // doubled. The body read back further down must have it single again.
        m.body = QStringLiteral("Első sor\n.pont\n");
        m.html = QStringLiteral("<p>Első sor</p>");
        m.inReplyTo = QStringLiteral("<orig@x.hu>");
        m.priority = QStringLiteral("high");
        const std::optional<QString> note = runTask(c.service->send(m));
        // An empty result means delivered and copied to Sent; a text would report that the copy
        // failed.
        EXPECT_FALSE(note) << note.value_or(QString()).toStdString();
        const QList<QByteArray> atTo = MailServer::shared().delivered(to);
        ASSERT_EQ(atTo.size(), 1);
        // The hidden recipient gets the same bytes as the open one, so nothing in the delivery to
        // either reveals the other.
        EXPECT_EQ(MailServer::shared().delivered(hidden), atTo);
        // This header records the envelope sender, which must be the plain address without the
        // display name.
        EXPECT_TRUE(atTo[0].contains("Return-Path: <" + c.user.toUtf8() + ">"));
        const mail::MimeMessage got = parsed(atTo[0]);
        EXPECT_EQ(got.subject.value_or(QString()), m.subject);
        EXPECT_TRUE(got.header(QStringLiteral("bcc")).isEmpty());
        EXPECT_FALSE(atTo[0].mid(atTo[0].indexOf("\r\n\r\n")).contains(hidden.toUtf8()));
        EXPECT_EQ(got.header(QStringLiteral("x-priority")), QStringLiteral("1 (Highest)"));
        EXPECT_EQ(got.header(QStringLiteral("in-reply-to")), QStringLiteral("<orig@x.hu>"));
        EXPECT_EQ(got.textPlain.value_or(QString()), QStringLiteral("Első sor\n.pont\n"));
        const QList<Stored> sent = storedIn(c.user, "Sent");
        ASSERT_EQ(sent.size(), 1);
        EXPECT_TRUE(sent[0].flags.contains(QStringLiteral("\\Seen")));
        // The sender's own copy keeps the Bcc header, unlike the delivered message above.
        EXPECT_EQ(parsed(sent[0].raw).header(QStringLiteral("bcc")), hidden);
    }
}

TEST(MailSendTest, ARefusedSentCopyStillReportsSentWithTheNote) {
    Connected c = connectNew();
    // The Sent folder cannot be written to: the server refuses the APPEND.
    const QString sentDir = MailServer::shared().folder() + QStringLiteral("/mail/") + c.user + QStringLiteral("/Maildir/.Sent");
    // The results of chmod below are not looked at, so a wrong path would pass unnoticed and the
    // copy would succeed.
    ASSERT_TRUE(QDir(sentDir).exists()) << sentDir.toStdString();
    // Mode 0500 lets the owner list and enter a folder but not create files in it, and storing a
    // message in a Maildir means creating one.
    for (const char *sub : {"tmp", "new", "cur"}) ::chmod((sentDir + QLatin1Char('/') + QLatin1String(sub)).toLocal8Bit().constData(), 0500);
    ::chmod(sentDir.toLocal8Bit().constData(), 0500);
    const QString to = newUser("to");
    MailContent m;
    m.to = to;
    m.subject = QStringLiteral("Copy refused");
    const std::optional<QString> note = runTask(c.service->send(m));
    ::chmod(sentDir.toLocal8Bit().constData(), 0700);
    // Write access comes back before the checks, so the folder can be read normally by storedIn
    // and a failing check leaves nothing locked.
    for (const char *sub : {"tmp", "new", "cur"}) ::chmod((sentDir + QLatin1Char('/') + QLatin1String(sub)).toLocal8Bit().constData(), 0700);
    // The mail is already on its way at this point, so the failed copy is reported as a note. An
    // exception would look as if nothing had been sent.
    EXPECT_EQ(note.value_or(QString()), kestrova::tr(QStringLiteral("Elküldve, de a Küldött mappába nem sikerült menteni.")));
    EXPECT_EQ(MailServer::shared().delivered(to).size(), 1);
    EXPECT_TRUE(storedIn(c.user, "Sent").isEmpty());
}

TEST(MailSendTest, ARefusedRecipientFailsWithTheServersReplyAndNoCopyIsKept) {
    Connected c = connectNew(587);
    const QString ok = newUser("ok");
    MailContent m;
    // The server turns down addresses that begin with "refuse-". The acceptable one stands first,
    // which shows that one refusal stops the delivery to both.
    m.to = ok + QStringLiteral(", refuse-") + newUser();
    try {
        runTask(c.service->send(m));
        ADD_FAILURE() << "sent";
    } catch (const mail::SmtpError &e) {
        EXPECT_EQ(e.code(), 550);
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Recipient address rejected"))) << e.what();
    }
    EXPECT_TRUE(MailServer::shared().delivered(ok).isEmpty());
    EXPECT_TRUE(storedIn(c.user, "Sent").isEmpty());
    // A message with no recipient at all ends in the same exception type, so callers need no
    // separate path for it.
    MailContent none;
    try {
        runTask(c.service->send(none));
        ADD_FAILURE() << "sent to nobody";
    } catch (const mail::SmtpError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("500 no recipients"));
    }
}

TEST(MailSendTest, NotConnectedFailsWithoutSending) {
    MailService service;
    MailContent m;
    m.to = QStringLiteral("a@x.hu");
    EXPECT_THROW(runTask(service.send(m)), mail::MailError);
    EXPECT_THROW(service.epitUzenet(m), mail::MailError);
    // The draft calls answer with an empty value when there is no connection, while sending and
    // building throw.
    EXPECT_FALSE(runTask(service.mentPiszkozat(m, std::nullopt)));
    EXPECT_FALSE(runTask(service.piszkozatBox()));
}

TEST(MailSendTest, DraftsKeepOneCopyAndRestoreTheSelection) {
    Connected c = connectNew();
    // The pointer belongs to the service and is used here to look at the selection the service
    // leaves behind.
    mail::ImapClient *client = c.service->client();
    // Another message of the drafts mailbox that carries \Deleted (a draft of another program).
    const QStringList deleted{QStringLiteral("\\Deleted")};
    // A plain EXPUNGE removes every message flagged \Deleted. This one survives only if the
    // service removes its old draft by UID.
    const std::optional<quint32> other = runTask(client->append("Drafts", deleted, "Subject: other\r\n\r\nx\r\n"));
    ASSERT_TRUE(other);
    // Gives the service a selection to return to; the checks after each draft call expect this
    // folder again.
    runTask(client->select("INBOX"));
    MailContent m;
    m.to = QStringLiteral("b@y.hu");
    m.subject = QStringLiteral("Vázlat 1");
    m.inReplyTo = QStringLiteral("<orig@x.hu>");
    const std::optional<quint32> first = runTask(c.service->mentPiszkozat(m, std::nullopt));
    ASSERT_TRUE(first);
    EXPECT_EQ(client->selectedPath(), QByteArray("INBOX"));
    m.subject = QStringLiteral("Vázlat 2");
    // Passing the earlier UID replaces that draft. The new text is a new message with its own UID,
    // because stored IMAP messages cannot be changed.
    const std::optional<quint32> second = runTask(c.service->mentPiszkozat(m, first));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(client->selectedPath(), QByteArray("INBOX"));
    QList<Stored> drafts = storedIn(c.user, "Drafts");
    // The foreign message and the second draft: the first draft is gone. The server lists them by
    // rising UID, so the foreign one comes first.
    ASSERT_EQ(drafts.size(), 2);
    EXPECT_EQ(drafts[0].uid, *other);
    EXPECT_EQ(drafts[1].uid, *second);
    EXPECT_TRUE(drafts[1].flags.contains(QStringLiteral("\\Draft")));
    EXPECT_TRUE(drafts[1].flags.contains(QStringLiteral("\\Seen")));
    const mail::MimeMessage draft = parsed(drafts[1].raw);
    EXPECT_EQ(draft.subject.value_or(QString()), QStringLiteral("Vázlat 2"));
    // The reply reference is left out of a draft even though the content had one.
    EXPECT_TRUE(draft.header(QStringLiteral("in-reply-to")).isEmpty());

    runTask(c.service->torolPiszkozat(*second));
    EXPECT_EQ(client->selectedPath(), QByteArray("INBOX"));
    drafts = storedIn(c.user, "Drafts");
    ASSERT_EQ(drafts.size(), 1);
    // Deleting the draft also leaves the foreign message alone, although it carries \Deleted.
    EXPECT_EQ(drafts[0].uid, *other);
}

TEST(MailSendTest, ARepliedMessageIsMarkedAnswered) {
    Connected c = connectNew();
    MailServer::shared().seed(c.user, {"From: a@x.hu\r\nSubject: hi\r\nMessage-ID: <m1@x.hu>\r\n\r\nbody\r\n"});
    const QList<MailMessage> inbox = runTask(c.service->fetchInbox(10));
    ASSERT_EQ(inbox.size(), 1);
    const MailMessage marked = runTask(c.service->jelolMegvalaszolt(inbox[0]));
    // The call returns a changed copy of the message; the next line reads the server over another
    // connection to see that the flag was stored there as well.
    EXPECT_TRUE(marked.hasFlag(QStringLiteral("\\Answered")));
    EXPECT_TRUE(storedIn(c.user, "INBOX").value(0).flags.contains(QStringLiteral("\\Answered")));
}

TEST(MailSendTest, RedirectSendsTheMessageUnchangedWithResentHeaders) {
    Connected c = connectNew();
    // Kept in a variable so that the delivered bytes can be compared with it at the end.
    const QByteArray original = "From: Eredeti <orig@x.hu>\r\nTo: " + c.user.toUtf8() +
                                "\r\nSubject: Helyszín\r\nMessage-ID: <o1@x.hu>\r\n\r\nAz eredeti szöveg.\r\n";
    MailServer::shared().seed(c.user, {original});
    const QList<MailMessage> inbox = runTask(c.service->fetchInbox(10));
    ASSERT_EQ(inbox.size(), 1);
    const QString a = newUser("ra"), b = newUser("rb");
    // The text mixes a bare address, a named one and empty pieces, so the list rules for sending
    // apply to redirects too.
    runTask(c.service->redirect(inbox[0], a + QStringLiteral("; Béla <") + b + QStringLiteral(">,,")));
    const QList<QByteArray> atA = MailServer::shared().delivered(a);
    ASSERT_EQ(atA.size(), 1);
    EXPECT_EQ(MailServer::shared().delivered(b), atA);
    const mail::MimeMessage got = parsed(atA[0]);
    // The names are dropped and the addresses joined with a comma, whichever separator was typed.
    EXPECT_EQ(got.header(QStringLiteral("resent-to")), a + QStringLiteral(", ") + b);
    EXPECT_EQ(mail::parseAddressList(got.header(QStringLiteral("resent-from")).toUtf8()),
              (QList<mail::MailAddress>{{QStringLiteral("Kovács Anna"), c.user}}));
    EXPECT_TRUE(mail::parseMailDate(got.header(QStringLiteral("resent-date")).toUtf8()));
    EXPECT_TRUE(got.header(QStringLiteral("resent-message-id")).endsWith(QLatin1String("@example.org>")));
    // The identity of the original is kept: its Message-ID and From stay, and the redirecting
    // person appears in the Resent headers alone.
    EXPECT_EQ(got.header(QStringLiteral("message-id")), QStringLiteral("<o1@x.hu>"));
    EXPECT_EQ(got.header(QStringLiteral("from")), QStringLiteral("Eredeti <orig@x.hu>"));
    EXPECT_TRUE(atA[0].endsWith(original)) << "the original bytes follow the resent block unchanged";
    // A redirect leaves no copy in Sent, unlike an ordinary message.
    EXPECT_TRUE(storedIn(c.user, "Sent").isEmpty());

    // A message that cannot be loaded is not sent as headers alone.
    MailMessage gone = inbox[0];
    // The headers from the listing are still in this copy, but the UID names no message on the
    // server, so the full text cannot be fetched.
    gone.uid = 999999;
    const QString d = newUser("rd");
    try {
        runTask(c.service->redirect(gone, d));
        ADD_FAILURE() << "redirected";
    } catch (const mail::MailError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), kestrova::tr(QStringLiteral("Az üzenet nem tölthető le — az átirányítás nem ment el.")));
    }
    // The failure must come before the delivery starts, so the recipient gets nothing, not even a
    // message without a body.
    EXPECT_TRUE(MailServer::shared().delivered(d).isEmpty());
}

}  // namespace
