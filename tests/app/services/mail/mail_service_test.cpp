#include <gtest/gtest.h>

#include <QTcpServer>
#include <QUuid>

#include "services/mail/mail_service.h"
#include "support/env_guard.h"
#include "support/mail_server.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using testing_support::MailServer;
using testing_support::runTask;

namespace {

// Leaves the display name and the ports as EmailAccount sets them; a test that needs others
// changes the returned copy.
EmailAccount standInAccount(const QString &user, const QString &password) {
    EmailAccount a;
    a.email = a.userName = user;
    a.password = password;
    a.imapHost = QStringLiteral("127.0.0.1");
    a.smtpHost = QStringLiteral("127.0.0.1");
    return a;
}

// Ten hex digits of a random UUID keep tests that use the same server out of each other's
// mailboxes.
QString newUser() {
    return QStringLiteral("s%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10));
}

TEST(MailServiceTest, DescribesTheAccountToTheServers) {
    EmailAccount a = standInAccount(QStringLiteral("a@x.hu"), QStringLiteral("p"));
    // With no name set, the address stands in for it.
    EXPECT_EQ(MailServerSettings::of(a).displayName, QStringLiteral("a@x.hu"));
    a.name = QStringLiteral("Anna");
    EXPECT_EQ(MailServerSettings::of(a).displayName, QStringLiteral("Anna"));
    // Of these four ports only 587 turns STARTTLS on; 2525 shows that an unlisted port does not.
    // The first pair spells out its type because the list's element type cannot be deduced from
    // bare braces.
    for (const auto &[port, startTls] : {std::pair{587, true}, {465, false}, {25, false}, {2525, false}}) {
        a.smtpPort = port;
        EXPECT_EQ(MailServerSettings::of(a).smtpStartTls, startTls) << port;
    }
}

TEST(MailServiceTest, SpecialMailboxesByFlagOrByNameInListOrder) {
    auto box = [](const char *name, QStringList flags = {}) {
        mail::MailMailbox b;
        b.name = QString::fromUtf8(name);
        b.flags = flags;
        return b;
    };
    const QList<mail::MailMailbox> boxes{box("INBOX"), box("Spam"), box("Junk", {QStringLiteral("\\Junk")}),
                                         box("Vázlatok"), box("Saved", {QStringLiteral("\\Archive")})};
    // A flag does not outrank a name: "Spam" matches by name alone and wins over the flagged
    // "Junk" because it comes earlier.
    EXPECT_EQ(MailService::findSpecial(boxes, MailPurpose::Junk)->name, QStringLiteral("Spam"));
    EXPECT_EQ(MailService::findSpecial(boxes, MailPurpose::Drafts)->name, QStringLiteral("Vázlatok"));
    // "Saved" says nothing about its purpose, so only the \Archive flag can have matched.
    EXPECT_EQ(MailService::findSpecial(boxes, MailPurpose::Archive)->name, QStringLiteral("Saved"));
    EXPECT_FALSE(MailService::findSpecial({box("INBOX")}, MailPurpose::Junk));
}

TEST(MailServiceTest, ConnectsListsAndReopensADroppedConnection) {
    auto &server = MailServer::shared();
    const QString user = newUser();
    server.addUser(user, QStringLiteral("pw"));
    // The relay sits between service and server, so the connection can be broken without
    // disturbing the shared server.
    testing_support::TcpRelay relay(static_cast<quint16>(server.imapsPort()));
    const int relayPort = QUrl(relay.url()).port();
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(relayPort));
    MailService service;
    // Before any connect the list is empty and nothing is thrown.
    EXPECT_TRUE(runTask(service.mailboxes()).isEmpty());
    runTask(service.connect(standInAccount(user, QStringLiteral("pw"))));
    ASSERT_TRUE(service.client());
    const auto boxes = runTask(service.mailboxes());
    EXPECT_GE(boxes.size(), 7);
    // The stand-in has both "Junk" (\Junk) and a plain "Spam": the earlier of them in the list it
    // gives for that call (its order is that of its folders on disk).
    const auto junk = runTask(service.specialBox(MailPurpose::Junk));
    ASSERT_TRUE(junk);
    EXPECT_TRUE(junk->name == QLatin1String("Junk") || junk->name == QLatin1String("Spam")) << junk->name.toStdString();

    relay.cut = true;
    EXPECT_ANY_THROW(runTask(service.client()->noop()));
    // The client object outlives the lost connection, and that is what lets ensureConnected reopen
    // it below.
    EXPECT_TRUE(testing_support::spinUntil([&] { return !service.client()->isConnected(); }));
    // The new connection takes the same mapped relay port, so the relay has to pass traffic again
    // before ensureConnected runs.
    relay.cut = false;
    runTask(service.ensureConnected());
    ASSERT_TRUE(service.client());
    EXPECT_TRUE(service.client()->isConnected());
    runTask(service.client()->noop());
}

TEST(MailServiceTest, AFailedConnectKeepsTheOldAccountAndLeavesNoClient) {
    auto &server = MailServer::shared();
    const QString user = newUser();
    server.addUser(user, QStringLiteral("pw"));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    MailService service;
    const EmailAccount good = standInAccount(user, QStringLiteral("pw"));
    runTask(service.connect(good));
    try {
        // Same user, other password: the login is what fails, not the connection.
        runTask(service.connect(standInAccount(user, QStringLiteral("wrong"))));
        FAIL() << "a wrong password connected";
    } catch (const mail::MailError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Authentication failed"))) << e.what();
    }
    // The working client from the first connect is gone too, while the account keeps its old
    // password.
    EXPECT_FALSE(service.client());
    ASSERT_TRUE(service.account());
    EXPECT_EQ(service.account()->password, QStringLiteral("pw"));
    // With no client, ensureConnected does not reconnect by itself.
    runTask(service.ensureConnected());
    EXPECT_FALSE(service.client());

    // A Google account whose token cannot be refreshed never reaches the mail server.
    EnvGuard token("KESTROVA_GOOGLE_TOKEN_BASE", QStringLiteral("http://127.0.0.1:9"));
    EmailAccount google = good;
    // Only the authentication type and the token differ from the account that logged in above, so
    // the failure comes from them.
    google.authType = QStringLiteral("gmail_oauth");
    google.refreshToken = QStringLiteral("1//x");
    EXPECT_ANY_THROW(runTask(service.connect(google)));
    EXPECT_FALSE(service.client());
    EXPECT_EQ(service.account()->password, QStringLiteral("pw"));
}

TEST(MailServiceTest, AServerThatNeverGreetsFailsAfterTheConnectLimit) {
    // Listens on a port the system picks but sends nothing, so the client waits for a greeting
    // until its limit runs out.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", QStringLiteral("993=%1").arg(silent.serverPort()));
    MailService service;
    // Has to precede connect; 300 ms keeps the test short.
    service.setConnectTimeoutMs(300);
    EXPECT_THROW(runTask(service.connect(standInAccount(QStringLiteral("a@x.hu"), QStringLiteral("p")))), mail::MailError);
    EXPECT_FALSE(service.client());
}

}  // namespace
