// The stored manual order of the pool: one transaction through the backend procedure, the
// single updates of a backend without it, and the refusal of another team's rows.
#include <QJsonArray>
#include <QJsonObject>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "platform/backend/query_builder.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

using backend_test::makeClient;
using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

class PoolOrder : public ::testing::Test {
protected:
    void SetUp() override {
        user = makeUser(QStringLiteral("order"));
        client = makeClient();
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(user.email, user.password));
        queue = std::make_unique<SyncQueue>();
        queue->setUserId(user.id);
        service = std::make_unique<LocationService>(*client, queue.get());
        service->setTeamSource([this] { return std::optional<QString>(user.team); });
        service->setProjectSource([] { return std::optional<QString>(); });
    }
    void TearDown() override { restoreProcedure(); }

    qint64 location(const QString &team, const QString &nev, std::optional<int> order) {
        return sql().sqlValue(QStringLiteral("insert into public.locations (team_id, nev, "
                                             "pool_sorrend) values ($1, $2, $3) returning id"),
                              {team, nev, order ? QVariant(*order) : QVariant()})
            .toLongLong();
    }
    static QString order(qint64 id) {
        return sql().sqlValue(QStringLiteral("select coalesce(pool_sorrend::text, 'null') from "
                                             "public.locations where id = $1"),
                              {id});
    }
    static LocalBackend &sql() { return LocalBackend::shared(); }
    // A backend without the procedure: calls of it fail as for a function that does not exist.
    void hideProcedure() {
        sql().sql(QStringLiteral("alter function public.set_pool_order(bigint[], integer[]) "
                                 "rename to set_pool_order_hidden"));
        hidden = true;
    }
    void restoreProcedure() {
        if (!hidden) return;
        sql().sql(QStringLiteral("alter function public.set_pool_order_hidden(bigint[], "
                                 "integer[]) rename to set_pool_order"));
        hidden = false;
    }

    TestUser user;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> service;
    bool hidden = false;
};

// Both paths store the same numbers; a list holding a row the caller may not change leaves
// the stored order as it was on the procedure's path.
TEST_F(PoolOrder, BothPathsStoreTheNumbersAndARefusalChangesNothing) {
    for (const bool withProcedure : {true, false}) {
        SCOPED_TRACE(withProcedure ? "procedure" : "single updates");
        if (!withProcedure) hideProcedure();
        const qint64 a = location(user.team, QStringLiteral("A"), 5);
        const qint64 b = location(user.team, QStringLiteral("B"), std::nullopt);
        const qint64 c = location(user.team, QStringLiteral("C"), 7);
        runTask(service->setPoolOrder({{c, 0}, {a, 10}, {b, 20}}));
        EXPECT_EQ(order(c), "0");
        EXPECT_EQ(order(a), "10");
        EXPECT_EQ(order(b), "20");
        restoreProcedure();
    }

    // A row of another team among them: nothing changes, and the caller hears of it.
    const TestUser other = makeUser(QStringLiteral("order-other"));
    const qint64 mine = location(user.team, QStringLiteral("Saját"), 3);
    const qint64 theirs = location(other.team, QStringLiteral("Másé"), 4);
    EXPECT_ANY_THROW(runTask(service->setPoolOrder({{mine, 0}, {theirs, 10}})));
    EXPECT_EQ(order(mine), "3");
    EXPECT_EQ(order(theirs), "4");

    // Without the procedure the other team's row is not reached either (row security).
    hideProcedure();
    runTask(service->setPoolOrder({{theirs, 90}}));
    EXPECT_EQ(order(theirs), "4");
}

// A member of another team sees none of this team's locations or folders.
TEST_F(PoolOrder, AnotherTeamSeesNoRowsOfThisTeam) {
    location(user.team, QStringLiteral("Rejtett"), 1);
    runTask(service->createFolder(QStringLiteral("Belső"), user.team));
    const TestUser other = makeUser(QStringLiteral("order-outsider"));
    auto otherClient = makeClient();
    runTask(otherClient->initialize());
    runTask(otherClient->auth().signInWithPassword(other.email, other.password));
    SyncQueue otherQueue;
    otherQueue.setUserId(other.id);
    LocationService outsider(*otherClient, &otherQueue);
    outsider.setProjectSource([] { return std::optional<QString>(); });
    LocationFetchOptions options;
    options.withStatus = true;
    EXPECT_TRUE(runTask(outsider.fetchAll(user.team, options)).isEmpty());
    EXPECT_TRUE(runTask(outsider.fetchFolders(user.team)).isEmpty());
}

// The procedure refuses lists of different lengths.
TEST_F(PoolOrder, MismatchedListsAreRefused) {
    const qint64 a = location(user.team, QStringLiteral("A"), 1);
    const QJsonObject params{{QStringLiteral("p_ids"), QJsonArray{a}},
                             {QStringLiteral("p_positions"), QJsonArray{0, 10}}};
    EXPECT_ANY_THROW(runTask(client->rpc(QStringLiteral("set_pool_order"), params).value()));
    EXPECT_EQ(order(a), "1");
}

}  // namespace
