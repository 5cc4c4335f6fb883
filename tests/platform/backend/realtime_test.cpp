// Realtime channels through the client against the local stand-in: member-row changes reach the
// member's channel, other teams' subscribers see nothing, and a restarted stand-in is rejoined.

#include "backend_fixture.h"
#include "platform/backend/realtime_client.h"

using namespace backend_test;
using backend::ChangeSubscription;
using backend::PostgresChange;
using backend::RealtimeChannel;
using testing_support::spin;
using testing_support::spinUntil;

namespace {

struct Subscriber {
    TestUser user;
    std::unique_ptr<BackendClient> client;
    RealtimeChannel *channel = nullptr;
    QList<PostgresChange> changes;
    int joins = 0;
    QObject context;

    Subscriber(const QString &prefix, const QString &filterOf) {
        user = makeUser(prefix);
        client = makeClient();
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(user.email, user.password));
        channel = client->realtime().channel("jogok_" + user.id);
        ChangeSubscription s;
        s.table = QStringLiteral("team_members");
        if (filterOf == QLatin1String("own")) s.filter = "user_id=eq." + user.id;
        channel->onPostgresChanges(s, &context,
                                   [this](const PostgresChange &c) { changes.append(c); });
        QObject::connect(channel, &RealtimeChannel::subscribed, &context, [this] { ++joins; });
        channel->subscribe();
        EXPECT_TRUE(spinUntil([this] { return joins > 0; }, std::chrono::seconds(10)));
    }
};

void setJogok(const QString &team, const QString &user, const QString &array) {
    LocalBackend::shared().sql(
        "update public.team_members set jogok = $3::text[] where team_id = $1::uuid and "
        "user_id = $2::uuid",
        {team, user, array});
}

TEST(BackendRealtime, MemberRowChangesReachTheMember) {
    auto &lb = LocalBackend::shared();
    Subscriber alice(QStringLiteral("rt-alice"), QStringLiteral("own"));
    // Another member of alice's team: changes of their row do not pass alice's filter.
    const QString carol = lb.createUser(lb.uniqueEmail("rt-carol"), "pw-carol-123");
    lb.addMember(alice.user.team, carol, "member");

    setJogok(alice.user.team, alice.user.id, "{pool,map}");
    ASSERT_TRUE(spinUntil([&] { return !alice.changes.isEmpty(); }));
    const PostgresChange update = alice.changes.takeFirst();
    EXPECT_EQ(update.type, "UPDATE");
    EXPECT_EQ(update.table, "team_members");
    EXPECT_EQ(update.record["jogok"].toArray(), (QJsonArray{"pool", "map"}));
    EXPECT_EQ(update.oldRecord["user_id"].toString(), alice.user.id);
    EXPECT_FALSE(update.columns.isEmpty());

    // Joining another team (an insert) and being removed from it (a delete) arrive too.
    const QString otherOwner = lb.createUser(lb.uniqueEmail("rt-owner"), "pw-owner-123");
    const QString otherTeam = lb.createTeam("RT other", otherOwner);
    lb.addMember(otherTeam, alice.user.id, "member");
    ASSERT_TRUE(spinUntil([&] { return !alice.changes.isEmpty(); }));
    EXPECT_EQ(alice.changes.takeFirst().type, "INSERT");
    lb.sql("delete from public.team_members where team_id = $1::uuid and user_id = $2::uuid",
           {otherTeam, alice.user.id});
    ASSERT_TRUE(spinUntil([&] { return !alice.changes.isEmpty(); }));
    const PostgresChange removed = alice.changes.takeFirst();
    EXPECT_EQ(removed.type, "DELETE");
    EXPECT_EQ(removed.oldRecord["team_id"].toString(), otherTeam);
    EXPECT_FALSE(removed.oldRecord.contains("jogok"));  // key columns only

    // Carol's change does not pass alice's filter. The changes reach a channel in the order they
    // were made: once a later change of alice's own row has come, carol's would have come first.
    setJogok(alice.user.team, carol, "{todo}");
    setJogok(alice.user.team, alice.user.id, "{pool}");
    ASSERT_TRUE(spinUntil([&] { return !alice.changes.isEmpty(); }));
    ASSERT_EQ(alice.changes.size(), 1);
    EXPECT_EQ(alice.changes[0].record["user_id"].toString(), alice.user.id);
    runTask(alice.client->realtime().removeChannel(alice.channel));
}

TEST(BackendRealtime, SubscribersOfAnotherTeamReceiveNothing) {
    auto &lb = LocalBackend::shared();
    Subscriber alice(QStringLiteral("rt-a"), QStringLiteral("own"));
    // Bob listens to every team_members row he may read, without a filter.
    Subscriber bob(QStringLiteral("rt-b"), QString());

    setJogok(alice.user.team, alice.user.id, "{pool}");
    const QString dave = lb.createUser(lb.uniqueEmail("rt-dave"), "pw-dave-1234");
    lb.addMember(alice.user.team, dave, "member");
    ASSERT_TRUE(spinUntil([&] { return !alice.changes.isEmpty(); }));
    // A change in bob's own team reaches him, so silence below is not a dead channel; as the
    // changes reach a channel in the order they were made, any of alice's team would have come
    // before it.
    setJogok(bob.user.team, bob.user.id, "{docs}");
    ASSERT_TRUE(spinUntil([&] { return !bob.changes.isEmpty(); }));
    ASSERT_EQ(bob.changes.size(), 1);
    EXPECT_EQ(bob.changes[0].record["team_id"].toString(), bob.user.team);
}

TEST(BackendRealtime, RejoinsAfterTheStandInRestarts) {
    auto &lb = LocalBackend::shared();
    Subscriber alice(QStringLiteral("rt-restart"), QStringLiteral("own"));
    lb.stop();
    spin(std::chrono::milliseconds(300));
    lb.start();
    ASSERT_TRUE(spinUntil([&] { return alice.joins >= 2; }, std::chrono::seconds(10)));
    setJogok(alice.user.team, alice.user.id, "{budget}");
    ASSERT_TRUE(spinUntil([&] { return !alice.changes.isEmpty(); }));
    EXPECT_EQ(alice.changes[0].record["jogok"].toArray(), QJsonArray{"budget"});
}

}  // namespace
