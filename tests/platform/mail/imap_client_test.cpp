/*
 * Checks the IMAP side of mail at two levels: parsing and naming rules on fixed bytes, and a live
 * client talking to a server. The live tests mostly share one mail server, where each adds its own
 * user, seeds messages if it needs them, opens a client and then runs commands. Every client
 * operation is a task that runTask drives to its end, and failures arrive as MailError. The
 * refusal, timeout and destruction tests use small local listeners instead, because they need a
 * server that misbehaves in a chosen way.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/mail/imap_client.h"
#include "support/mail_server.h"
#include "support/task_runner.h"

using mail::ImapArg;
using mail::ImapClient;
using mail::MailError;
using testing_support::MailServer;
using testing_support::runTask;

namespace {

// The server is shared between tests, so a random part taken from a UUID keeps one test's
// mailboxes and message counts out of another's.
QString newUser() {
    return QStringLiteral("u%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
}

// The number marks sender, subject, Message-ID and body, so each n gives a distinct message. The
// minute is n modulo 60 padded to two digits: message(7) is dated 10:07 and message(61) 10:01.
QByteArray message(int n) {
    return QStringLiteral("From: Sender %1 <s%1@example.org>\r\nTo: x@example.org\r\nSubject: Message %1\r\n"
                          "Date: Mon, 1 Jun 2026 10:%2:00 +0200\r\nMessage-ID: <m%1@example.org>\r\n\r\nBody %1\r\n")
        .arg(n).arg(n % 60, 2, 10, QLatin1Char('0')).toUtf8();
}

TEST(ImapParserTest, ParsesLiteralsQuotedStringsAndNestedLists) {
    mail::ImapStreamSplitter splitter;
    // Three complete responses and the start of a fourth arrive in one piece. The {9} counts
    // bytes, not characters: the á takes two, so the eight characters of the name make nine bytes.
    splitter.append("* LIST (\\HasNoChildren \\Junk) \"/\" {9}\r\nSz\xc3\xa1m (x)\r\n* 3 FETCH (UID 7 FLAGS (\\Seen) ENVELOPE (\"d\" \"a \\\"q\\\"\" NIL))\r\nK1 OK [READ-WRITE] done\r\n* partial {5}\r\nab");
    const auto first = splitter.next();
    ASSERT_TRUE(first);
    const mail::ImapLine list = mail::parseImapLine(*first);
    ASSERT_EQ(list.values.size(), 4);
    // The wire has LIST in capitals, so this also shows that atoms are compared without regard to
    // case.
    EXPECT_TRUE(list.values[0].isAtom("list"));
    EXPECT_EQ(list.values[1].items.size(), 2);
    EXPECT_EQ(list.values[2].text, QByteArray("/"));
    EXPECT_EQ(list.values[3].kind, mail::ImapValue::Kind::String);
    // The brackets and the space inside the literal are plain content and do not open a list.
    EXPECT_EQ(list.values[3].text, QByteArray("Sz\xc3\xa1m (x)"));

    const mail::ImapLine fetch = mail::parseImapLine(*splitter.next());
    // The values are 3, FETCH and the bracketed list. That list alternates names and values, so
    // the values of UID, FLAGS and ENVELOPE are at indexes 1, 3 and 5.
    ASSERT_EQ(fetch.values.size(), 3);
    const auto &items = fetch.values[2].items;
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[3].items[0].text, QByteArray("\\Seen"));
    EXPECT_EQ(items[5].items[1].text, QByteArray("a \"q\""));
    EXPECT_TRUE(items[5].items[2].isNil());

    // A tagged completion is split differently from the untagged lines above: tag, status, the
    // bracketed code without its brackets, and the remaining text.
    const mail::ImapLine done = mail::parseImapLine(*splitter.next());
    EXPECT_EQ(done.tag, QByteArray("K1"));
    EXPECT_EQ(done.status, QByteArray("OK"));
    EXPECT_EQ(done.code, QByteArray("READ-WRITE"));
    EXPECT_EQ(done.text, QByteArray("done"));
    // A literal that has not fully arrived holds its response back.
    EXPECT_FALSE(splitter.next());
    // Two of the five announced bytes had come. These three complete the literal and the line
    // break ends the response, which the splitter then gives out whole.
    splitter.append("cde\r\n");
    const mail::ImapLine partial = mail::parseImapLine(*splitter.next());
    EXPECT_EQ(partial.values[1].text, QByteArray("abcde"));
}

TEST(ImapParserTest, MailboxNamesInModifiedUtf7) {
    // In modified UTF-7 a run of non-ASCII characters becomes base64 of its UTF-16 form between &
    // and -, so á (00 E1) is &AOE-. A plain & must be written &-, or it would open such a run.
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("INBOX"), "INBOX"},
        {QStringLiteral("Számlák"), "Sz&AOE-ml&AOE-k"},
        {QStringLiteral("A & B"), "A &- B"},
        {QStringLiteral("日本語/x"), "&ZeVnLIqe-/x"},
    };
    for (const auto &[name, wire] : cases) {
        EXPECT_EQ(mail::encodeMailboxName(name), wire);
        EXPECT_EQ(mail::decodeMailboxName(wire), name);
    }
    // A run without its closing - is not valid, and the name comes back unchanged rather than half
    // decoded or empty.
    EXPECT_EQ(mail::decodeMailboxName("broken&AOE"), QStringLiteral("broken&AOE"));
}

TEST(ImapClientTest, LogsInWithAGoodPasswordAndReportsTheServersTextForABadOne) {
    auto &server = MailServer::shared();
    const QString user = newUser();
    // The quotes and the accented letter are there on purpose: a login that does not escape or
    // encode the password properly would fail on them.
    server.addUser(user, QStringLiteral("good \"pw\" é"));
    ImapClient client;
    runTask(client.open(server.host(), server.imapsPort(), user, QStringLiteral("good \"pw\" é")));
    EXPECT_TRUE(client.isConnected());
    EXPECT_TRUE(client.hasCapability(QStringLiteral("IMAP4rev1")));
    // A command after the login shows that the session really answers, not just that the client
    // holds it to be connected.
    runTask(client.noop());

    ImapClient bad;
    try {
        runTask(bad.open(server.host(), server.imapsPort(), user, QStringLiteral("wrong")));
        FAIL() << "a wrong password logged in";
    } catch (const MailError &e) {
        // The server's own words must reach the exception, so a failure to connect, for instance,
        // would not pass for a refused password.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Authentication failed"))) << e.what();
    }
    runTask(client.logout());
    EXPECT_FALSE(client.isConnected());
}

TEST(ImapClientTest, ListsSpecialUseMailboxesAndDecodedNames) {
    auto &server = MailServer::shared();
    const QString user = newUser();
    server.addUser(user, QStringLiteral("pw"));
    server.seed(user, {message(1), message(2), message(3)});
    ImapClient client;
    runTask(client.open(server.host(), server.imapsPort(), user, QStringLiteral("pw")));
    // The mailbox is made through the general run call, which does not know that this argument is
    // a mailbox name, so the name is encoded here by hand.
    const QList<ImapArg> create{ImapArg::raw("CREATE"), ImapArg::string(mail::encodeMailboxName(QStringLiteral("Számlák")))};
    runTask(client.run(create));
    const QList<mail::MailMailbox> boxes = runTask(client.list());
    QHash<QString, mail::MailMailbox> byName;
    for (const auto &b : boxes) byName.insert(b.name, b);
    ASSERT_TRUE(byName.contains(QStringLiteral("Számlák")));
    // The name is decoded for people while the path keeps the wire form. Commands take the path,
    // as the last select of this test does.
    EXPECT_EQ(byName[QStringLiteral("Számlák")].path, QByteArray("Sz&AOE-ml&AOE-k"));
    EXPECT_EQ(byName[QStringLiteral("Számlák")].delimiter, QLatin1Char('/'));
    // Each of these folders is named after its special-use flag, so Sent must carry \Sent, and so
    // on.
    for (const char *flag : {"Sent", "Drafts", "Trash", "Junk", "Archive"})
        EXPECT_TRUE(byName.value(QString::fromLatin1(flag)).hasFlag(QStringLiteral("\\") + QLatin1String(flag))) << flag;
    EXPECT_TRUE(byName.contains(QStringLiteral("Spam")));
    // A folder called Spam gets no \Junk flag from its name alone; the flag has to come from the
    // server.
    EXPECT_FALSE(byName[QStringLiteral("Spam")].hasFlag(QStringLiteral("\\Junk")));
    // The count is already there before any mailbox has been selected, so it comes with the
    // listing.
    EXPECT_EQ(byName[QStringLiteral("INBOX")].messageCount, 3);

    const mail::ImapSelection inbox = runTask(client.select("INBOX"));
    EXPECT_EQ(inbox.exists, 3);
    EXPECT_GT(inbox.uidValidity, 0u);
    EXPECT_TRUE(inbox.permanentFlags.contains(QStringLiteral("\\Seen")));
    EXPECT_EQ(runTask(client.select(byName[QStringLiteral("Számlák")].path)).exists, 0);
}

// Dovecot makes and removes lock files in a user's folders while it serves them; seeding the
// user's inbox meanwhile delivers every message, and Dovecot can still read and file them.
TEST(ImapClientTest, SeedingWhileLockFilesComeAndGoDeliversEveryMessage) {
    auto &server = MailServer::shared();
    const QString user = newUser();
    server.addUser(user, QStringLiteral("pw"));
    // One message goes in before the churn starts. The thread hands the result of fopen straight
    // to fclose, so the folder must exist by then.
    server.seed(user, {message(0)});
    const std::string maildir = (server.folder() + QStringLiteral("/mail/") + user + QStringLiteral("/Maildir")).toStdString();
    // Written by this thread while the other reads it, hence atomic.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            for (int i = 0; i < 20; ++i) std::fclose(std::fopen((maildir + "/churn" + std::to_string(i) + ".lock").c_str(), "w"));
            for (int i = 0; i < 20; ++i) std::remove((maildir + "/churn" + std::to_string(i) + ".lock").c_str());
        }
    });
    int failures = 0;
    std::string firstFailure;
    for (int n = 1; n <= 30; ++n) {
        // Failures are counted instead of ending the test. An exception leaving this loop would
        // destroy a thread that is still joinable, which ends the whole process.
        try {
            server.seed(user, {message(n)});
        } catch (const std::runtime_error &e) {
            if (failures++ == 0) firstFailure = e.what();
        }
    }
    stop = true;
    churn.join();
    EXPECT_EQ(failures, 0) << firstFailure;
    ImapClient client;
    runTask(client.open(server.host(), server.imapsPort(), user, QStringLiteral("pw")));
    // Message 0 and the thirty from the loop make 31. Subtracting the failures keeps a lost
    // delivery, already reported above, from failing here a second time.
    EXPECT_EQ(runTask(client.select("INBOX")).exists, 31 - failures);
    // Marking them read makes Dovecot move every file and write its own files beside them.
    runTask(client.run({ImapArg::raw("STORE"), ImapArg::raw("1:*"), ImapArg::raw("+FLAGS"), ImapArg::raw("(\\Seen)")}));
    const QList<mail::ImapFetch> all = runTask(client.fetch("1:*", "(UID FLAGS)", false));
    EXPECT_EQ(all.size(), 31 - failures);
    for (const mail::ImapFetch &f : all) {
        const mail::ImapValue *flags = f.item("FLAGS");
        ASSERT_TRUE(flags);
        EXPECT_TRUE(std::any_of(flags->items.begin(), flags->items.end(),
                                [](const mail::ImapValue &v) { return v.text == "\\Seen"; }))
            << f.sequence;
    }
    runTask(client.logout());
}

TEST(ImapParserTest, ASelectionKeepsTheFlagsItsPermanentFlagsName) {
    // An empty list that was given differs from no list at all: the first keeps nothing, the
    // second everything. The entry \* stands for keywords of the client's own such as $Important
    // but not for system flags, so \Flagged is still refused beside it. Names match without regard
    // to case.
    const struct {
        QStringList permanent;
        bool given;
        const char *flag;
        bool kept;
    } cases[] = {
        {{}, false, "$Important", true},  // no PERMANENTFLAGS: every flag lasts
        {{}, true, "\\Seen", false},
        {{QStringLiteral("\\Seen"), QStringLiteral("\\*")}, true, "$Important", true},
        {{QStringLiteral("\\Seen"), QStringLiteral("\\*")}, true, "\\Flagged", false},
        {{QStringLiteral("\\Seen"), QStringLiteral("$important")}, true, "$Important", true},
        {{QStringLiteral("\\Seen"), QStringLiteral("\\Deleted")}, true, "$Important", false},
    };
    for (const auto &c : cases) {
        mail::ImapSelection s;
        s.permanentFlags = c.permanent;
        s.permanentFlagsGiven = c.given;
        EXPECT_EQ(s.keeps(QString::fromLatin1(c.flag)), c.kept) << c.flag << " in " << c.permanent.join(' ').toStdString();
    }
}

TEST(ImapClientTest, ACertificateFromAnotherCaIsRefused) {
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), dir.filePath(QStringLiteral("k.pem")),
                   QStringLiteral("-out"), dir.filePath(QStringLiteral("c.pem")), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(60'000));
    QFile certFile(dir.filePath(QStringLiteral("c.pem"))), keyFile(dir.filePath(QStringLiteral("k.pem")));
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    // This is the server's side: it asks for no certificate from the client. The client's own
    // checking is not touched by it.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslServer tls;
    tls.setSslConfiguration(config);
    ASSERT_TRUE(tls.listen(QHostAddress::LocalHost, 0));
    ImapClient client;
    try {
        runTask(client.open(QStringLiteral("127.0.0.1"), tls.serverPort(), QStringLiteral("u"), QStringLiteral("p")));
        FAIL() << "an untrusted certificate was accepted";
    } catch (const MailError &e) {
        // The text must speak of the certificate, so that a timeout or a refused connection does
        // not count as success.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("certificate"))) << e.what();
    }
    EXPECT_FALSE(client.isConnected());
}

TEST(ImapClientTest, AServerThatNeverGreetsFailsAfterTheLimit) {
    // The system completes the TCP connection for a listening socket, but nothing is ever sent on
    // it, so the client is left waiting after a successful connect.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    ImapClient client;
    // The last argument is the limit for the opening, set low here to keep the test short.
    EXPECT_THROW(runTask(client.open(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("u"),
                                     QStringLiteral("p"), 300)),
                 MailError);
    EXPECT_FALSE(client.isConnected());
}

// The account's client is destroyed (the account removed, its screen closed) while its opening
// still waits for the server: the opening ends with an error and touches nothing of the client.
TEST(ImapClientTest, AClientDestroyedWhileOpeningEndsTheOpeningWithAnError) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto *client = new ImapClient;
    // The connection's arrival proves that the opening is under way. deleteLater leaves the
    // destruction to the event loop, so it happens while the task is suspended and not inside this
    // signal.
    QObject::connect(&silent, &QTcpServer::newConnection, client, [client] { client->deleteLater(); });
    // The raw pointer dangles once the client is gone, whereas this one turns null by itself. The
    // test never deletes the client, since deleteLater does.
    QPointer<ImapClient> alive(client);
    try {
        runTask(client->open(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("u"),
                             QStringLiteral("p")));
        FAIL() << "the opening of a destroyed client succeeded";
    } catch (const MailError &e) {
        // The word tells this ending apart from a timeout, which would also raise a MailError.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("closed"))) << e.what();
    }
    EXPECT_TRUE(alive.isNull());
}

TEST(ImapClientTest, PortMapAppliesToLoopbackHostsOnly) {
    // Pairs of asked port and real port, separated by commas with optional spaces. A port without
    // a pair stays as it is (587), and a host that is not loopback keeps its port even when a pair
    // exists (993).
    const QString map = QStringLiteral("993=10993, 465=10465");
    EXPECT_EQ(ImapClient::mappedPort(QStringLiteral("127.0.0.1"), 993, map), 10993);
    EXPECT_EQ(ImapClient::mappedPort(QStringLiteral("localhost"), 465, map), 10465);
    EXPECT_EQ(ImapClient::mappedPort(QStringLiteral("localhost"), 587, map), 587);
    EXPECT_EQ(ImapClient::mappedPort(QStringLiteral("imap.gmail.com"), 993, map), 993);
}

}  // namespace
