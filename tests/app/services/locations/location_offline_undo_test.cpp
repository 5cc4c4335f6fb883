// The undo of a deletion made without a connection, against the local backend cut off, with the
// program restarted (a new sync queue read from the disk) between the deletion and the undo and
// again before the replay: a deletion still queued is taken out and never reaches the backend,
// one already sent gets its restore queued behind it, and a merge's undo does the same for the
// merged-away location.
#include <QJsonArray>
#include <QJsonObject>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "services/frame/undo_service.h"
#include "services/locations/location_service.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "services/pool/location_merge.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "support/sync_replay.h"

using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

LocalBackend &lb() { return LocalBackend::shared(); }

// The backend cut off while it lives, also when a test fails.
struct Cut {
    Cut() { lb().stop(); }
    ~Cut() {
        if (!lb().isRunning()) lb().start();
    }
};

class OfflineUndo : public ::testing::Test {
protected:
    void SetUp() override {
        lb().start();
        user = backend_test::makeUser(QStringLiteral("offline-undo"));
        client = backend_test::makeClient();
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(user.email, user.password));
        restart();
    }
    void TearDown() override {
        service.reset();
        queue.reset();
        lb().start();
    }

    // A new run of the program: the queue as the disk holds it, and a new service on it.
    void restart() {
        service.reset();
        if (queue) queue->flush();
        queue.reset();
        queue = std::make_unique<SyncQueue>();
        queue->setUserId(user.id);
        queue->load();
        service = std::make_shared<LocationService>(*client, queue.get());
        const QString team = user.team;
        service->setTeamSource([team] { return std::optional<QString>(team); });
        service->setProjectSource([] { return std::optional<QString>(); });
    }
    // Back online: the queue replays everything.
    void replay() {
        queue->setClient(client.get());
        testing_support::replayQueue(*queue);
        ASSERT_TRUE(spinUntil([&] { return queue->operations().isEmpty(); }));
    }
    qint64 add(const QString &nev) {
        return lb().sqlValue("insert into public.locations (team_id, nev) values ($1, $2) "
                             "returning id",
                             {user.team, nev})
            .toLongLong();
    }
    Location loaded(qint64 id) {
        for (const Location &l : runTask(service->fetchAll(user.team)))
            if (l.id == id) return l;
        ADD_FAILURE() << "not listed: " << id;
        return {};
    }
    bool listed(qint64 id) {
        for (const Location &l : runTask(service->fetchAll(user.team)))
            if (l.id == id) return true;
        return false;
    }
    QStringList kinds() const {
        QStringList out;
        for (const QJsonValue &op : queue->operations()) out << op[QStringLiteral("op")].toString();
        return out;
    }
    // The pool's undo step of a deletion: the rows back into the team they were deleted from,
    // through whichever service is running when it is undone.
    UndoAction deletionStep(QJsonArray rows) {
        const QString team = user.team;
        return UndoAction{
            QStringLiteral("Törlés"),
            [this, rows, team]() -> QCoro::Task<> {
                co_await service->restoreRowsInto(rows, team, std::nullopt);
            },
            [this, rows]() -> QCoro::Task<> {
                QList<qint64> ids;
                for (const QJsonValue &v : rows) ids << v[QStringLiteral("id")].toInteger();
                co_await service->deleteMany(ids);
            }};
    }
    QString sql(const QString &statement, const QList<QVariant> &params = {}) {
        return lb().sqlValue(statement, params);
    }

    TestUser user;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::shared_ptr<LocationService> service;
    UndoService undo;
};

}  // namespace

// Deleted offline with a rename waiting before it, and one created offline: the undo takes the
// queued deletion out (the rename waits again) and gives the created one its creation back;
// nothing was deleted on the backend, and the replay writes the rename and the creation.
TEST_F(OfflineUndo, AQueuedDeletionUndoneNeverReachesTheBackend) {
    const qint64 mill = add(QStringLiteral("Malom"));
    sql("insert into public.todos (team_id, location_id) values ($1, $2)", {user.team, mill});
    QJsonArray rows;
    const Location before = loaded(mill);  // read once online: the list offline is the cache's
    LocalDataCache::instance().waitForIdle();
    {
        Cut cut;
        runTask(service->rename(before, QStringLiteral("Vízimalom")));
        const qint64 made = runTask(
            service->createReturning(std::nullopt, QString(), QStringLiteral("Új hely"), user.team));
        ASSERT_LT(made, 0);
        rows.append(LocationService::rowFrom(loaded(mill)));
        rows.append(LocationService::rowFrom(loaded(made)));
        runTask(service->deleteMany({mill, made}));
        undo.push(deletionStep(rows));
        EXPECT_EQ(kinds(), QStringList{"delete"});
        restart();
        EXPECT_FALSE(listed(mill));
        EXPECT_EQ(runTask(undo.undo()), std::optional<QString>("Törlés"));
        EXPECT_TRUE(undo.failure().isEmpty()) << undo.failure().toStdString();
        EXPECT_FALSE(kinds().contains("delete"));
        EXPECT_EQ(loaded(mill).nev, QStringLiteral("Vízimalom"));
        EXPECT_EQ(runTask(service->fetchAll(user.team)).size(), 2);
        restart();
    }
    replay();
    EXPECT_EQ(sql("select nev from public.locations where id = $1", {mill}), "Vízimalom");
    EXPECT_EQ(sql("select count(*) from public.todos where location_id = $1", {mill}), "1");
    EXPECT_EQ(sql("select count(*) from public.locations where team_id = $1 and nev = 'Új hely'",
                  {user.team}),
              "1");
}

// Deleted offline, sent when the connection came back, undone offline again: the restore waits
// behind it in the queue and the replay brings the location back with its references.
TEST_F(OfflineUndo, TheUndoOfASentDeletionIsQueuedBehindIt) {
    const qint64 mill = add(QStringLiteral("Malom"));
    sql("insert into public.todos (team_id, location_id) values ($1, $2)", {user.team, mill});
    QJsonArray rows;
    rows.append(LocationService::rowFrom(loaded(mill)));
    LocalDataCache::instance().waitForIdle();
    {
        Cut cut;
        runTask(service->deleteMany({mill}));
        undo.push(deletionStep(rows));
        restart();
    }
    replay();
    ASSERT_EQ(sql("select count(*) from public.locations where id = $1", {mill}), "0");
    {
        Cut cut;
        EXPECT_EQ(runTask(undo.undo()), std::optional<QString>("Törlés"));
        EXPECT_EQ(kinds(), QStringList{"restoreLocation"});
        EXPECT_TRUE(listed(mill));
        restart();
        EXPECT_TRUE(listed(mill));
    }
    replay();
    EXPECT_EQ(sql("select nev from public.locations where id = $1", {mill}), "Malom");
    EXPECT_EQ(sql("select count(*) from public.todos where location_id = $1", {mill}), "1");
    // The redo deletes it again, also offline.
    {
        Cut cut;
        EXPECT_EQ(runTask(undo.redo()), std::optional<QString>("Törlés"));
        EXPECT_FALSE(listed(mill));
    }
    replay();
    EXPECT_EQ(sql("select count(*) from public.locations where id = $1", {mill}), "0");
}

// A merge made online, undone offline after a restart: the merged-away location's restore and
// the kept one's columns wait in the queue, and the replay brings both back as they were.
TEST_F(OfflineUndo, AMergeUndoneOfflineIsReplayedBehindIt) {
    const qint64 mill = add(QStringLiteral("Malom"));
    const qint64 copy = add(QStringLiteral("Malom másolat"));
    sql("update public.locations set pontos_cim = 'Patak 1', tulajdonos_nev = 'Béla' where id = $1",
        {mill});
    sql("update public.locations set leiras = 'Vízimalom' where id = $1", {copy});
    auto merge =
        std::make_shared<LocationMerge>(LocationMerge::plan(loaded(mill), loaded(copy)));
    merge->teamId = user.team;
    runTask(merge->run(*service));
    ASSERT_EQ(sql("select count(*) from public.locations where id = $1", {copy}), "0");
    ASSERT_EQ(sql("select leiras from public.locations where id = $1", {mill}), "Vízimalom");
    EXPECT_FALSE(listed(copy));
    LocalDataCache::instance().waitForIdle();
    {
        Cut cut;
        restart();
        runTask(merge->undo(*service));
        EXPECT_TRUE(listed(copy));
        restart();
        EXPECT_TRUE(listed(copy));
    }
    replay();
    EXPECT_EQ(sql("select count(*) from public.locations where id in ($1, $2)", {mill, copy}), "2");
    EXPECT_EQ(sql("select coalesce(leiras, 'null') from public.locations where id = $1", {mill}),
              "null");
}
