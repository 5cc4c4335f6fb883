// alignTeamToProject against the local backend, and against a backend that never answers.

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "support/signin_fixture.h"
#include "services/offline/local_data_cache.h"
#include "services/session/membership_service.h"

using namespace signin_test;
using testing_support::runTask;

namespace {

// alignTeamToProject reads and sets the shared current team, so the selection is reset on both
// sides of each test and pending cache work is finished.
class AlignTeam : public testing::Test {
protected:
    void SetUp() override { resetSelection(); }
    void TearDown() override {
        resetSelection();
        LocalDataCache::instance().waitForIdle();
    }
};

// nullopt makes a project that belongs to no team.
Project projectOf(const std::optional<QString> &teamId) {
    Project p;
    p.id = QStringLiteral("p");
    p.teamId = teamId;
    return p;
}

// Nothing but the id is filled in. A name or rights found later on the current team must therefore
// come from the user's real membership.
Team teamWithId(const QString &id) {
    Team t;
    t.id = id;
    return t;
}

}  // namespace

TEST_F(AlignTeam, SwitchesToTheProjectsTeamOnlyWhenTheUserBelongsToIt) {
    const User u = newUser(QStringLiteral("align"));
    const QString mine = lb().createTeam(QStringLiteral("Mine"), u.id);
    const User other = newUser(QStringLiteral("align-other"));
    const QString theirs = lb().createTeam(QStringLiteral("Theirs"), other.id);
    const QString second = lb().createTeam(QStringLiteral("Second"), other.id);
    lb().addMember(second, u.id, QStringLiteral("member"), QStringList{QStringLiteral("docs")});
    auto client = signedIn(u);

    // The current team before the call, the project's team, and the current team expected
    // afterwards.
    struct Case {
        const char *name;
        std::optional<Team> before;
        std::optional<QString> projectTeam;
        std::optional<QString> after;
    };
    const Case cases[] = {
        {"a project without a team: nothing", teamWithId(mine), std::nullopt, mine},
        {"another of the user's teams becomes current", teamWithId(mine), second, second},
        {"from no team at all", std::nullopt, mine, mine},
        {"a team the user is not in: unchanged", teamWithId(mine), theirs, mine},
    };
    // Each case sets its own starting team, so their order does not matter. For example, from
    // "Mine" a project of "Theirs" leaves "Mine", because that team is not in the user's list.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        currentTeam().set(c.before);
        runTask(alignTeamToProject(*client, projectOf(c.projectTeam)));
        // Stops on a mismatch, so the id below is not read from an empty value.
        ASSERT_EQ(currentTeam().value().has_value(), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(currentTeam().value()->id, *c.after);
        }
    }
    // The team set is the user's full membership, with its rights.
    currentTeam().set(teamWithId(mine));
    runTask(alignTeamToProject(*client, projectOf(second)));
    EXPECT_EQ(currentTeam().value()->nev, QStringLiteral("Second"));
    // These are the rights given to this user in "Second", not those of its owner.
    EXPECT_EQ(currentTeam().value()->jogok, QStringList{QStringLiteral("docs")});
}

TEST_F(AlignTeam, GivesUpAfterItsTimeLimitWhenTheTeamListDoesNotCome) {
    // A server that accepts connections and never answers; nothing is cached.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Accepted sockets are kept open and unread, so the client sees a live connection without a
    // reply rather than a refusal, which would end the request early.
    QList<QTcpSocket *> held;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection()) held.append(s);
    });
    const User u = newUser(QStringLiteral("align-slow"));
    // The user does own this team, so with an answer the switch would be made. Only the time limit
    // can keep the old one.
    const QString team = lb().createTeam(QStringLiteral("Slow"), u.id);
    auto online = signedIn(u);
    // The same kept session, on a client of the silent server.
    auto client =
        newClient(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), online.get());
    // Without a session the call could end before asking for the list, and the limit would go
    // untested.
    ASSERT_TRUE(client->auth().isSignedIn());

    const Team before = teamWithId(QStringLiteral("before"));
    currentTeam().set(before);
    // A short limit keeps the test quick. Running out must return normally, as an exception would
    // fail the test here.
    runTask(alignTeamToProject(*client, projectOf(team), std::chrono::milliseconds(300)));
    EXPECT_EQ(currentTeam().value(), before);
}
