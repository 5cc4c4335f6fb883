// Team members and their rights against the local backend: the member list with profile names,
// who may change rights, the rights refresh and its rules for replacing the current team, and the
// realtime watch that runs it.

#include <QJsonArray>

#include <gtest/gtest.h>

#include "support/signin_fixture.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/realtime_client.h"
#include "services/offline/local_data_cache.h"
#include "services/session/membership_service.h"

using namespace signin_test;
using testing_support::runTask;
using testing_support::spin;
using testing_support::spinUntil;

namespace {

// currentTeam() is one value shared by the service and the tests, so each test starts and ends
// with a reset. A team left over from an earlier test would otherwise be what the next refresh
// compares with and replaces.
class Membership : public testing::Test {
protected:
    void SetUp() override { resetSelection(); }
    void TearDown() override {
        // Cache work started during the test gets to finish here, so that a late write does not
        // run into the next test.
        resetSelection();
        LocalDataCache::instance().waitForIdle();
    }
};

// Read from the database rather than through the service. The two "empty" results differ: nullopt
// is a null column and stands for every module, while an empty list grants none.
std::optional<QStringList> storedJogok(const QString &team, const QString &user) {
    return lb().memberRights(team, user);
}

// Writes the row directly, past the service and its owner check, so a test can change rights as if
// from elsewhere. An invalid QVariant stores null, which is how a step asks for every module.
void setStored(const QString &team, const QString &user, const QVariant &jogok) {
    lb().sql(QStringLiteral("update team_members set jogok = $3 where team_id = $1::uuid and "
                            "user_id = $2::uuid"),
             {team, user, jogok});
}

// A team owned by `owner` with `member` in it (rights {pool,map}).
struct Crew {
    // Members are initialised in the order of declaration and before the constructor body, so both
    // ids exist when the team is made.
    User owner = newUser(QStringLiteral("mem-owner"));
    User member = newUser(QStringLiteral("mem-member"));
    QString team;
    explicit Crew(const QString &nev = QStringLiteral("Stáb")) {
        team = lb().createTeam(nev, owner.id);
        lb().addMember(team, member.id, QStringLiteral("member"),
                       QStringList{QStringLiteral("pool"), QStringLiteral("map")});
    }
};

}  // namespace

TEST_F(Membership, MembersComeOldestFirstWithTheirProfileNames) {
    const User owner{lb().uniqueEmail("mem-list-owner"), "pw-secret-1", {}};
    // The padding is there to be removed: the list below has to show "Olga Owner" without the
    // outer spaces.
    const QString ownerId = lb().createUser(owner.email, owner.password, "  Olga Owner  ");
    const QString team = lb().createTeam(QStringLiteral("Lista"), ownerId);
    const User nameless = newUser(QStringLiteral("mem-nameless"));
    lb().addMember(team, nameless.id, QStringLiteral("member"), QStringList{});
    const User roleless = newUser(QStringLiteral("mem-roleless"));
    lb().addMember(team, roleless.id, QStringLiteral("member"),
                   QStringList{QStringLiteral("docs"), QStringLiteral("budget_loc")});
    // With the role nulled, the record must still come back as "member", the value a missing role
    // falls back to.
    lb().sql(QStringLiteral("update team_members set szerep = null where user_id = $1::uuid"),
             {roleless.id});
    // Another team's members are not listed.
    Crew other;

    auto client = signedIn(User{owner.email, owner.password, ownerId});
    const QList<MemberRecord> members = runTask(MembershipService(*client).teamMembers(team));
    // The owner was not added by hand; createTeam already made that row, so it is the oldest of
    // the three. The second crew's two people must not raise the count.
    ASSERT_EQ(members.size(), 3);
    EXPECT_EQ(members[0], (MemberRecord{ownerId, "Olga Owner", "owner", std::nullopt}));
    EXPECT_EQ(members[1], (MemberRecord{nameless.id, "", "member", QStringList{}}));
    EXPECT_EQ(members[2],
              (MemberRecord{roleless.id, "", "member", QStringList{"docs", "budget_loc"}}));

    // A row whose profile is not joined, or whose values have odd types, still parses.
    const QList<MemberRecord> odd = MembershipService::parseMembers(QJsonArray{
        QJsonObject{{"user_id", "u1"}, {"szerep", QJsonValue()}, {"jogok", "pool"}},
        QJsonObject{{"user_id", "u2"}, {"profiles", QJsonObject{{"teljes_nev", QJsonValue()}}}},
        QStringLiteral("not a row")});
    // Three entries give two records: the string is not an object and is dropped, while the two
    // objects are kept in spite of their gaps.
    ASSERT_EQ(odd.size(), 2);
    EXPECT_EQ(odd[0], (MemberRecord{"u1", "", "member", std::nullopt}));
    // A profile that is joined but holds a null name gives the same empty name as no profile at
    // all.
    EXPECT_EQ(odd[1].nev, QString());
}

TEST_F(Membership, OnlyTheOwnerChangesRights) {
    Crew crew;
    const User third = newUser(QStringLiteral("mem-third"));
    lb().addMember(crew.team, third.id, QStringLiteral("member"), QStringList{"todo"});

    auto owner = signedIn(crew.owner);
    MembershipService asOwner(*owner);
    // The keys are given in another order than the crew's default, and the stored list must keep
    // that order, since the comparison below is sensitive to it.
    runTask(asOwner.setJogok(crew.team, crew.member.id, QStringList{"docs", "pool"}));
    EXPECT_EQ(storedJogok(crew.team, crew.member.id), (QStringList{"docs", "pool"}));
    runTask(asOwner.setJogok(crew.team, crew.member.id, std::nullopt));
    EXPECT_EQ(storedJogok(crew.team, crew.member.id), std::nullopt);
    // An empty list has to reach the table as an empty list. If it were turned into null on the
    // way, taking away every module would grant them all.
    runTask(asOwner.setJogok(crew.team, crew.member.id, QStringList{}));
    EXPECT_EQ(storedJogok(crew.team, crew.member.id), QStringList{});

    // A member may change neither their own rights nor anyone else's; the refusal is reported.
    auto member = signedIn(crew.member);
    MembershipService asMember(*member);
    // Covers the member's own row, a fellow member's and the owner's. Each attempt asks for
    // nullopt, the widest rights there are.
    for (const QString &target : {crew.member.id, third.id, crew.owner.id}) {
        SCOPED_TRACE(target.toStdString());
        try {
            runTask(asMember.setJogok(crew.team, target, std::nullopt));
            // Reached if the write went through without an exception, which would otherwise let
            // the test pass unnoticed.
            ADD_FAILURE() << "the write was not refused";
        } catch (const backend::QueryError &e) {
            // The refusal comes from the database: 42501 is PostgreSQL's code for insufficient
            // privilege, and it must reach the caller along with the HTTP status.
            EXPECT_EQ(e.status(), 403);
            EXPECT_EQ(e.code(), QStringLiteral("42501"));
        }
    }
    EXPECT_EQ(storedJogok(crew.team, crew.member.id), QStringList{});
    EXPECT_EQ(storedJogok(crew.team, third.id), QStringList{"todo"});
    EXPECT_EQ(storedJogok(crew.team, crew.owner.id), std::nullopt);
    // A member who is not in the team is no row to change, also for the owner.
    EXPECT_THROW(runTask(asOwner.setJogok(crew.team, newUser("mem-outsider").id, QStringList{})),
                 backend::QueryError);
}

TEST_F(Membership, RefreshReplacesTheCurrentTeamOnlyWhenRightsOrRoleChange) {
    Crew crew(QStringLiteral("Frissítés"));
    const User owner = crew.owner;
    const QString otherTeam = lb().createTeam(QStringLiteral("Másik"), owner.id);
    lb().addMember(otherTeam, crew.member.id);
    auto client = signedIn(crew.member);
    MembershipService service(*client);
    const QList<Team> teams = runTask(service.myTeams());
    ASSERT_EQ(teams.size(), 2);
    // The list is oldest first, so teams[0] is the crew's team and not "Másik". The steps below
    // change that team's rows and rely on it being current.
    currentTeam().set(teams[0]);
    int replaced = 0;
    // Declared after the counter and therefore destroyed before it, so the listener's context is
    // gone before the variable its lambda refers to.
    QObject context;
    currentTeam().listen(&context, [&] { ++replaced; });

    // One change on the server and what the refresh must make of it. A step with sql text runs
    // that statement; without it, jogok is stored as the member's rights.
    struct Step {
        const char *what;
        QString sql;
        QVariant jogok;  // for the rights steps
        bool replaces;
        std::optional<QStringList> expected;
    };
    const QString rename = QStringLiteral("update teams set nev = 'Új név' where id = $1::uuid");
    // The steps build on one another and cannot be reordered freely. {pool,map} to {map,pool}
    // counts as a change because lists are compared in order, and "the role" expects the empty
    // list that the step before it left.
    const QList<Step> steps{
        {"a rename alone", rename, {}, false, QStringList{"pool", "map"}},
        {"the same keys again", {}, QStringList{"pool", "map"}, false, QStringList{"pool", "map"}},
        {"the order of the keys", {}, QStringList{"map", "pool"}, true, QStringList{"map", "pool"}},
        {"an empty list", {}, QStringList{}, true, QStringList{}},
        {"every module", {}, QVariant(), true, std::nullopt},
        {"an empty list again", {}, QStringList{}, true, QStringList{}},
        {"the role",
         QStringLiteral("update team_members set szerep = 'editor' where team_id = $1::uuid "
                        "and user_id = '") +
             crew.member.id + "'",
         {},
         true,
         QStringList{}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // The statement gets the team id as its one parameter, which is why the role step has the
        // user id written into its text.
        if (!step.sql.isEmpty())
            lb().sql(step.sql, {crew.team});
        else
            setStored(crew.team, crew.member.id, step.jogok);
        const int before = replaced;
        runTask(service.frissitJogok());
        // Counts notifications in this step alone. A refresh that set an equal team again would
        // show up here as 1 instead of 0.
        EXPECT_EQ(replaced - before, step.replaces ? 1 : 0);
        ASSERT_TRUE(currentTeam().value());
        EXPECT_EQ(currentTeam().value()->jogok, step.expected);
    }
    // The replaced team carries the fresh name along with the fresh rights.
    EXPECT_EQ(currentTeam().value()->nev, QStringLiteral("Új név"));
    EXPECT_EQ(currentTeam().value()->szerep, QStringLiteral("editor"));

    // The fresh rows are what the team list reads from the disk cache next.
    LocalDataCache::instance().waitForIdle();
    const auto cached = runTask(
        LocalDataCache::instance().loadRaw(MembershipService::teamsCacheKey(crew.member.id)));
    ASSERT_TRUE(cached);
    // Both teams are cached, not just the current one whose rights were refreshed.
    EXPECT_EQ(cached->size(), 2);

    // Leaving another team changes nothing here; leaving the current one clears it.
    lb().sql(
        QStringLiteral("delete from team_members where team_id = $1::uuid and user_id = $2::uuid"),
        {otherTeam, crew.member.id});
    runTask(service.frissitJogok());
    // The crew's team is current and its row still exists, so losing "Másik" must not clear the
    // selection.
    EXPECT_TRUE(currentTeam().value().has_value());
    lb().sql(
        QStringLiteral("delete from team_members where team_id = $1::uuid and user_id = $2::uuid"),
        {crew.team, crew.member.id});
    runTask(service.frissitJogok());
    EXPECT_EQ(currentTeam().value(), std::nullopt);
}

TEST_F(Membership, RefreshIgnoresFailures) {
    Crew crew;
    auto client = signedIn(crew.member);
    MembershipService service(*client);
    const QList<Team> teams = runTask(service.myTeams());
    currentTeam().set(teams[0]);
    // The server now differs from the current team, so a refresh that did get through would be
    // visible as {docs}.
    setStored(crew.team, crew.member.id, QStringList{"docs"});
    {
        // Offline lasts until the end of this block. runTask passes exceptions on, so the call
        // also shows that the refresh swallows the failure instead of throwing.
        Offline offline;
        runTask(service.frissitJogok());
    }
    EXPECT_EQ(currentTeam().value()->jogok, (QStringList{"pool", "map"}));
    runTask(client->auth().signOut());
    // The network is back but there is no user. The refresh must neither throw nor take the
    // missing user for someone who has left the team.
    runTask(service.frissitJogok());
    EXPECT_EQ(currentTeam().value()->jogok, (QStringList{"pool", "map"}));
}

TEST_F(Membership, TheWatchBringsTheOwnersChangesToTheCurrentTeam) {
    Crew crew(QStringLiteral("Élő"));
    auto client = newClient();
    MembershipService service(*client);
    // Nobody signed in: nothing starts.
    service.figyelJogokat();
    EXPECT_FALSE(MembershipService::figyelesFut());
    EXPECT_TRUE(client->realtime().channels().isEmpty());

    runTask(client->auth().signInWithPassword(crew.member.email, crew.member.password));
    currentTeam().set(runTask(service.myTeams()).at(0));
    service.figyelJogokat();
    // A different, temporary service object on the same client. The running watch is known to the
    // class and not to one object, so this start finds it and adds no second channel.
    MembershipService(*client).figyelJogokat();  // a second start does nothing
    ASSERT_EQ(client->realtime().channels().size(), 1);
    backend::RealtimeChannel *channel = client->realtime().channels().at(0);
    EXPECT_EQ(channel->name(), QStringLiteral("jogok_") + crew.member.id);
    EXPECT_EQ(MembershipService::figyeltCsatorna(), channel->name());
    // The owner's write must wait for the join, because a change made before the channel has
    // joined could be missed.
    ASSERT_TRUE(
        spinUntil([&] { return channel->state() == backend::RealtimeChannel::State::Joined; },
                  std::chrono::seconds(10)));

    // The owner, in a session of their own, narrows the member's rights.
    auto owner = signedIn(crew.owner);
    runTask(MembershipService(*owner).setJogok(crew.team, crew.member.id, QStringList{"budget"}));
    ASSERT_TRUE(spinUntil(
        [&] {
            // The value is tested before it is read, since the predicate runs repeatedly while
            // refreshes may be replacing the team.
            return currentTeam().value() && currentTeam().value()->jogok == QStringList{"budget"};
        },
        std::chrono::seconds(5)));
    // {budget} opens the timesheet tab inside the budget, while pool, which the member had at the
    // start, is closed.
    EXPECT_TRUE(currentTeam().value()->canBudgetTab(QStringLiteral("timesheet")));
    EXPECT_FALSE(currentTeam().value()->canTab(QStringLiteral("pool")));

    // Stopped, the channel goes and later changes no longer arrive.
    runTask(service.abbahagyFigyeles());
    EXPECT_FALSE(MembershipService::figyelesFut());
    EXPECT_TRUE(spinUntil([&] { return client->realtime().channels().isEmpty(); }));
    runTask(MembershipService(*owner).setJogok(crew.team, crew.member.id, QStringList{"docs"}));
    // That nothing arrives can be shown only by giving it time. The server holds {docs} by now, so
    // a watch still running would have replaced {budget}.
    spin(std::chrono::milliseconds(600));
    EXPECT_EQ(currentTeam().value()->jogok, QStringList{"budget"});
    // A new start (the next sign-in) gets a channel of its own.
    service.figyelJogokat();
    EXPECT_TRUE(MembershipService::figyelesFut());
}

TEST_F(Membership, AWatchLeftFromAnEndedSessionGivesWayToTheNextUser) {
    Crew crew(QStringLiteral("Váltás"));
    const User next = newUser(QStringLiteral("mem-next"));
    lb().addMember(crew.team, next.id, QStringLiteral("member"), QStringList{"todo"});
    auto client = signedIn(crew.member);
    MembershipService service(*client);
    service.figyelJogokat();
    // The watch now belongs to the crew's member. Signing out below goes through the client alone,
    // without abbahagyFigyeles(), so the watch is left behind.
    ASSERT_TRUE(MembershipService::figyelesFut());
    // The session ends without the shell's sign-out (e.g. revoked elsewhere).
    runTask(client->auth().signOut());
    runTask(client->auth().signInWithPassword(next.email, next.password));
    currentTeam().set(runTask(service.myTeams()).at(0));
    // Unlike a second start for the same user, this one must not be ignored: the running watch is
    // for someone else and has to be replaced.
    service.figyelJogokat();
    // Exactly one channel means that the old one was removed and not just joined by a new one.
    ASSERT_EQ(client->realtime().channels().size(), 1);
    backend::RealtimeChannel *channel = client->realtime().channels().at(0);
    EXPECT_EQ(channel->name(), QStringLiteral("jogok_") + next.id);
    ASSERT_TRUE(
        spinUntil([&] { return channel->state() == backend::RealtimeChannel::State::Joined; },
                  std::chrono::seconds(10)));
    auto owner = signedIn(crew.owner);
    runTask(MembershipService(*owner).setJogok(crew.team, next.id, QStringList{"todo", "docs"}));
    // The name of the channel is not enough. A change to the new user's own rights has to travel
    // through it and reach the current team.
    EXPECT_TRUE(spinUntil(
        [&] {
            return currentTeam().value()->jogok == QStringList({"todo", "docs"});
        },
        std::chrono::seconds(5)));
}
