/*
 * Checks who may read and replace a team's shared mailbox, and how a new mail address is created
 * or refused. The store test lets three signed-in users act on one team's row. The provisioning
 * tests first feed sample answers to the parser alone, then run the whole path through the local
 * backend to a mail server whose users are files in a folder, so a test can look at what was
 * written. The backend is shared between tests, so the fixture sets the mail host before each of
 * its tests and clears it afterwards.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "failure_text.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/backend_fixture.h"
#include "platform/mail/imap_client.h"
#include "services/mail/mail_provision_service.h"
#include "services/mail/team_mailbox_store.h"
#include "support/env_guard.h"
#include "support/mail_server.h"

using backend_test::makeClient;
using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::MailServer;
using testing_support::runTask;

namespace {

std::unique_ptr<backend::BackendClient> signedIn(const TestUser &u) {
    auto client = makeClient();
    runTask(client->initialize());
    runTask(client->auth().signInWithPassword(u.email, u.password));
    return client;
}

TEST(TeamMailboxStoreTest, OneRowATeamThatOnlyItsOwnerReplaces) {
    auto &lb = LocalBackend::shared();
    const TestUser owner = makeUser(QStringLiteral("tmown"));
    const TestUser member = makeUser(QStringLiteral("tmmem"));
    const TestUser stranger = makeUser(QStringLiteral("tmstr"));
    lb.addMember(owner.team, member.id);
    auto ownerClient = signedIn(owner);
    auto memberClient = signedIn(member);
    auto strangerClient = signedIn(stranger);
    TeamMailboxStore ownerStore(*ownerClient), memberStore(*memberClient), strangerStore(*strangerClient);

    // A missing row is an empty optional, not an error. The stranger below gets the same answer
    // for a row that exists, so a caller can't tell the two apart.
    EXPECT_EQ(runTask(memberStore.getForTeam(owner.team)), std::nullopt);
    // The first member to need it creates the row.
    runTask(memberStore.saveForTeam(owner.team, QStringLiteral("forgatas@csapat.hu"), QStringLiteral("first-pw")));
    EXPECT_EQ(runTask(ownerStore.getForTeam(owner.team)),
              (TeamMailbox{QStringLiteral("forgatas@csapat.hu"), QStringLiteral("first-pw")}));
    // A member cannot point the team's mailbox elsewhere.
    EXPECT_THROW(runTask(memberStore.saveForTeam(owner.team, QStringLiteral("mine@csapat.hu"), QStringLiteral("x"))),
                 backend::QueryError);
    // The owner can.
    runTask(ownerStore.saveForTeam(owner.team, QStringLiteral("uj@csapat.hu"), QStringLiteral("second-pw")));
    EXPECT_EQ(runTask(memberStore.getForTeam(owner.team)),
              (TeamMailbox{QStringLiteral("uj@csapat.hu"), QStringLiteral("second-pw")}));
    // Counted in the database itself: the owner's save changed the one row instead of adding a
    // second.
    EXPECT_EQ(lb.sqlValue(QStringLiteral("select count(*) from team_mailboxes where team_id = $1::uuid"), {owner.team}),
              QStringLiteral("1"));
    // Another team reads nothing and writes nothing.
    EXPECT_EQ(runTask(strangerStore.getForTeam(owner.team)), std::nullopt);
    EXPECT_THROW(runTask(strangerStore.saveForTeam(owner.team, QStringLiteral("x@csapat.hu"), QStringLiteral("x"))),
                 backend::QueryError);
    EXPECT_EQ(runTask(ownerStore.getForTeam(owner.team))->email, QStringLiteral("uj@csapat.hu"));
}

TEST(MailProvisionTest, TheFunctionsAnswerIsRead) {
    struct Case {
        const char *name;
        QJsonValue data;
        std::string expected;  // the address, or the failure's text
    };
    // Without an address in the answer it is put together from the arguments, anna and csapat.hu.
    // Status 409 gets its own text, while with 500 the same error code is passed on as it is.
    // Answers that name no error, including ones that are not objects, end in the general text.
    const QList<Case> cases{
        {"ok with address", QJsonObject{{"ok", true}, {"email", "kapott@csapat.hu"}}, "kapott@csapat.hu"},
        {"ok without address", QJsonObject{{"ok", true}}, "anna@csapat.hu"},
        {"exists", QJsonObject{{"error", "migadu_error"}, {"status", 409}}, "ez a cím már létezik"},
        {"mail host fault", QJsonObject{{"error", "migadu_error"}, {"status", 500}}, "migadu_error"},
        {"other error", QJsonObject{{"error", "quota"}}, "quota"},
        {"no error", QJsonObject{{"ok", false}}, "ismeretlen hiba"},
        {"not an object", QJsonArray{1, 2}, "ismeretlen hiba"},
        {"nothing", QJsonValue(), "ismeretlen hiba"},
    };
    // The expected failure texts are Hungarian, so the language is set first.
    kestrova::appLang().set(QStringLiteral("hu"));
    for (const Case &c : cases) {
        std::string got;
        try {
            got = MailProvisionService::addressFrom(c.data, QStringLiteral("csapat.hu"), QStringLiteral("anna")).toStdString();
        } catch (const MailProvisionException &e) {
            // A thrown failure lands in the same string as a returned address, so one comparison
            // covers both outcomes.
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

class MigaduTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The domain is given in mixed case while the tests ask for csapat.test, so a successful
        // creation also shows that case is ignored.
        LocalBackend::shared().setMailHost(MailServer::shared().usersFolder(), QStringLiteral("Csapat.Test"));
    }
    void TearDown() override { LocalBackend::shared().setMailHost({}, {}); }
};

TEST_F(MigaduTest, CreatesAMailboxThatLogsIn) {
    const TestUser u = makeUser(QStringLiteral("migok"));
    auto client = signedIn(u);
    MailProvisionService provision(*client);
    // The mailbox file stays in the shared folder, so a random part keeps this address from
    // already existing. The UUID's hex digits are lower case, which matters because upper case is
    // refused.
    const QString local = QStringLiteral("film.%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    // Eight characters are accepted here and seven are refused in the next test, which fixes the
    // minimum at eight.
    EXPECT_EQ(runTask(provision.createAddress(QStringLiteral("csapat.test"), local, QStringLiteral("Film"),
                                              QStringLiteral("12345678"))),
              local + QStringLiteral("@csapat.test"));
    // The password is kept as a salted hash, never as typed.
    QFile file(MailServer::shared().usersFolder() + QLatin1Char('/') + local + QStringLiteral("@csapat.test"));
    // The test must stop here on failure: an unopened file reads as empty, and the check that the
    // password is absent would then pass for nothing.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray line = file.readAll();
    EXPECT_TRUE(line.contains(":{SSHA512}")) << line.constData();
    EXPECT_FALSE(line.contains("12345678"));

    auto &server = MailServer::shared();
    EnvGuard map("KESTROVA_MAIL_PORT_MAP", server.portMap());
    mail::ImapClient imap;
    // The login asks for 993, the usual port for IMAP over TLS, and the map leads it to the test
    // server's own port, so it has to be set before open.
    imap.setPortMap(server.portMap());
    runTask(imap.open(server.host(), 993, local + QStringLiteral("@csapat.test"), QStringLiteral("12345678")));
    EXPECT_TRUE(imap.isConnected());
    runTask(imap.logout());

    // The same address again is the mail host's refusal.
    EXPECT_EQ(failureOf(provision.createAddress(QStringLiteral("csapat.test"), local, {}, QStringLiteral("abcdefgh"))),
              "ez a cím már létezik");
}

TEST_F(MigaduTest, RefusesWhatTheCallerMayNotAsk) {
    const TestUser u = makeUser(QStringLiteral("migno"));
    auto member = signedIn(u);
    // A signed-in user of no team.
    auto &lb = LocalBackend::shared();
    // makeUser gives a user who has a team, so this one is created directly to have none.
    const QString loneEmail = lb.uniqueEmail(QStringLiteral("lone"));
    lb.createUser(loneEmail, QStringLiteral("lone-password"));
    auto lone = makeClient();
    runTask(lone->initialize());
    runTask(lone->auth().signInWithPassword(loneEmail, QStringLiteral("lone-password")));
    // A client of its own folder, so that it restores nobody's session.
    QTemporaryDir alone;
    backend::ClientOptions anonymousOptions = backend_test::clientOptions();
    anonymousOptions.storageFolder = alone.path();
    auto anonymous = makeClient(anonymousOptions);
    runTask(anonymous->initialize());

    struct Case {
        const char *name;
        backend::BackendClient *client;
        QString domain, local, password;
        int status;
    };
    // Each case breaks one rule: 401 is for no session, 403 for a user with no right to the
    // domain, 400 for a malformed request. The address becomes a file name, so a/b would point
    // into a subfolder. 65 is one over the 64 characters a local part may have.
    const QList<Case> cases{
        {"not signed in", anonymous.get(), "csapat.test", "anon1", "12345678", 401},
        {"no team", lone.get(), "csapat.test", "lone1", "12345678", 403},
        {"another domain", member.get(), "masik.hu", "other1", "12345678", 403},
        {"a path in the local part", member.get(), "csapat.test", "a/b", "12345678", 400},
        {"upper case", member.get(), "csapat.test", "Anna", "12345678", 400},
        {"a leading dot", member.get(), "csapat.test", ".hidden", "12345678", 400},
        {"65 characters", member.get(), "csapat.test", QString(65, QLatin1Char('a')), "12345678", 400},
        {"7-character password", member.get(), "csapat.test", "short1", "1234567", 400},
    };
    for (const Case &c : cases) {
        MailProvisionService provision(*c.client);
        try {
            runTask(provision.createAddress(c.domain, c.local, {}, c.password));
            ADD_FAILURE() << c.name << ": created";
        } catch (const backend::QueryError &e) {
            EXPECT_EQ(e.status(), c.status) << c.name << ": " << e.what();
        }
        // A refusal has to come before anything is written, so no mailbox file may exist, whatever
        // the status was.
        EXPECT_FALSE(QFile::exists(MailServer::shared().usersFolder() + QLatin1Char('/') + c.local + QLatin1Char('@') +
                                   c.domain))
            << c.name;
    }
}

}  // namespace
