// The location service against the local backend: list reads through the disk cache with the
// sync queue's overlay, the retry without the code name, the small reads, deletion with its
// clean-up and undo, restore rights, and the folder writes online and offline.
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSet>
#include <memory>

#include <gtest/gtest.h>

#include "services/locations/status_service.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "services/offline/local_data_cache.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/frame/undo_service.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "support/sync_replay.h"

using backend_test::makeClient;
using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

// Restarts the stand-in's HTTP side when a test that cut it ends, also on failure.
struct Offline {
    Offline() { LocalBackend::shared().stop(); }
    // The running check is for tests that bring the backend back themselves while this object
    // still lives, as FolderWritesOnlineAndOffline does before its replay; the destructor then
    // leaves the running backend alone.
    ~Offline() {
        if (!LocalBackend::shared().isRunning()) LocalBackend::shared().start();
    }
};

// Records every request the client sends: "<verb> <path>?<query>" and the body.
struct RequestLog {
    struct Entry {
        QString line;
        QByteArray body;
    };
    QList<Entry> entries;
    // Receiver of the connection below. The client outlives a log, and destroying this object cuts
    // the connection, so a later reply cannot call into a log that is gone. Being declared last,
    // it is destroyed before the entries the lambda appends to.
    QObject context;

    explicit RequestLog(backend::BackendClient &client) {
        // Requests are noted when their reply finishes, so entries stand in the order of
        // completion, and a request still under way is not listed yet.
        QObject::connect(&client.network(), &QNetworkAccessManager::finished, &context,
                         [this](QNetworkReply *reply) {
                             QString verb;
                             switch (reply->operation()) {
                                 case QNetworkAccessManager::GetOperation:
                                     verb = "GET";
                                     break;
                                 case QNetworkAccessManager::PostOperation:
                                     verb = "POST";
                                     break;
                                 default:
                                     // Requests sent with a custom verb have no operation value of
                                     // their own in Qt; their verb travels in this attribute of
                                     // the request.
                                     verb = QString::fromLatin1(
                                         reply->request()
                                             .attribute(QNetworkRequest::CustomVerbAttribute)
                                             .toByteArray());
                             }
                             // The reply to a bulk deletion becomes "POST
                             // /rest/v1/rpc/delete_locations", the form DeleteManyOfThreeHundred
                             // compares with.
                             entries.append({verb + QLatin1Char(' ') + reply->url().path(), {}});
                         });
    }
    QStringList lines() const {
        QStringList out;
        for (const Entry &e : entries) out << e.line;
        return out;
    }
};

// Text that does not parse gives an empty object instead of an error, so a typing mistake in a
// literal shows up later as a row without its values.
QJsonObject json(const char *text) {
    return QJsonDocument::fromJson(text).object();
}

// Passing a callback does more than add a notification: it makes fetchAll() return the cached rows
// first, when there are any, and hand the refreshed list to the callback later. Without one the
// caller waits for the network or, offline, gets the cache.
LocationFetchOptions options(bool projectScoped, bool withStatus,
                             std::function<void(const QList<Location> &)> onFriss = {}) {
    LocationFetchOptions o;
    o.onFriss = std::move(onFriss);
    o.projectScoped = projectScoped;
    o.withStatus = withStatus;
    return o;
}

// Keeps the order of the list, so comparing the result with expected ids checks the sorting as
// well as the content.
QList<qint64> ids(const QList<Location> &list) {
    QList<qint64> out;
    for (const Location &l : list) out << l.id;
    return out;
}

// Gives each test a new user with a team of its own, two projects, a signed-in client, an offline
// queue and a service on top of them. Counts filtered by that team therefore see just the test's
// own rows, although the backend is shared. The members are declared so that the service is
// destroyed before the queue and the client it works with.
class LocationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto &lb = LocalBackend::shared();
        user = makeUser(QStringLiteral("loc"));
        project = lb.createProject(user.team, QStringLiteral("Tavasz"));
        otherProject = lb.createProject(user.team, QStringLiteral("Ősz"));
        client = makeClient();
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(user.email, user.password));
        // The queue gets the user but no client here. Operations put into it stay waiting, which
        // the overlay checks depend on, until a test calls setClient() and replays them.
        queue = std::make_unique<SyncQueue>();
        queue->setUserId(user.id);
        service = makeService(*client);
    }

    // Both sources read the fixture when the service asks, not when it is made, so a test can set
    // openProject after SetUp() and the next call follows it. The team source names user.team
    // whichever client is passed in; RestoreRefusedOutsideOwnTeam uses that to aim a stranger's
    // service at this team.
    std::unique_ptr<LocationService> makeService(backend::BackendClient &c) {
        auto s = std::make_unique<LocationService>(c, queue.get());
        s->setProjectSource([this]() { return openProject; });
        s->setTeamSource([this]() { return std::optional<QString>(user.team); });
        return s;
    }

    // Inserts locations through the API; returns their ids in the order given.
    QList<qint64> insert(const QJsonArray &rows) {
        QJsonArray full;
        for (const QJsonValue &v : rows) {
            QJsonObject r = v.toObject();
            // A row that names its own team keeps it; the others go into the user's team, without
            // which the row could not be found by the team-wide reads.
            if (!r.contains("team_id")) r["team_id"] = user.team;
            full.append(r);
        }
        const QJsonArray back = runTask(client->from("locations").insert(full).select("id").rows());
        QList<qint64> out;
        for (const QJsonValue &v : back) out << v["id"].toInteger();
        return out;
    }

    QString sql(const QString &statement, const QList<QVariant> &params = {}) {
        return LocalBackend::shared().sqlValue(statement, params);
    }

    TestUser user;
    QString project, otherProject;
    // Empty at the start of each test, which means no open project: cache keys then carry "np" in
    // the project's place. Tests that need a project set it before their first read, because the
    // key of the cache file depends on it.
    std::optional<QString> openProject;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> service;
};

}  // namespace

// The key is built from the team, the project or "np", then "_p" for a project-limited read and
// "_s" for one with status. Team t1 and project p1 with both switches on give "loc_t1_p1_p_s".
// Reads that return different rows or columns must not share a key, or one would overwrite the
// other's file.
TEST(LocationServiceKeys, CacheKeys) {
    struct Case {
        std::optional<QString> team, project;
        bool scoped, status;
        const char *key;
    } cases[] = {
        {std::nullopt, std::nullopt, false, false, "loc_all_np"},
        {"t1", std::nullopt, true, false, "loc_t1_np"},  // no project: scoping changes nothing
        {"t1", "p1", false, true, "loc_t1_p1_s"},
        {"t1", "p1", true, false, "loc_t1_p1_p"},
        {"t1", "p1", true, true, "loc_t1_p1_p_s"},
        {"", "p1", false, false, "loc__p1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LocationService::locationCacheKey(c.team, c.project, c.scoped, c.status),
                  QString::fromLatin1(c.key));
    }
    EXPECT_EQ(LocationService::folderCacheKey("t1", std::nullopt), QStringLiteral("fld_t1_np"));
    EXPECT_EQ(LocationService::folderCacheKey("t1", "p1"), QStringLiteral("fld_t1_p1"));
    // The code name has to stay the last column: the second list is the first one without that
    // tail, and it is what the retry asks for when the backend does not know the column.
    EXPECT_TRUE(LocationService::kColumns.endsWith(", contract_status, kodnev"));
    EXPECT_TRUE(LocationService::kColumnsWithoutKodnev.endsWith(", contract_status"));
}

// The list, newest first with the status joined, and the waiting offline writes laid over it on
// each path: the network race, the cached rows shown first, their refresh, and offline.
TEST_F(LocationServiceTest, ListWithOverlayOnEveryPath) {
    openProject = project;
    const QList<qint64> made = insert(
        {json(R"({"nev": "Régi"})"), json(R"({"nev": "Középső"})"), json(R"({"nev": "Új"})")});
    // Moving the first row three hours back fixes its place at the end of a list sorted newest
    // first.
    sql("update public.locations set created_at = now() - interval '3 hours' where id = $1",
        {made[0]});
    sql("insert into public.location_status (location_id, status) values ($1, 'yes')", {made[2]});
    const QString key = LocationService::locationCacheKey(user.team, project, false, true);
    EXPECT_EQ(key, "loc_" + user.team + "_" + project + "_s");

    // Besides checking the order and the joined status, this online read writes the cache file
    // that the cached-first and offline reads further down live on.
    const QList<Location> first = runTask(service->fetchAll(user.team, options(false, true)));
    EXPECT_EQ(ids(first), (QList<qint64>{made[2], made[1], made[0]}));
    EXPECT_EQ(first[0].status, QStringLiteral("yes"));
    EXPECT_FALSE(first[1].status.has_value());
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor(key)));

    // Offline writes waiting: one deletion, one creation.
    const qint64 temp = queue->newTempLocId();
    runTask(queue->enqueueCreateLocation(temp, json(R"({"nev": "Offline"})")));
    runTask(queue->enqueueDelete(made[1]));
    // The backend still holds all three rows, since nothing is replayed in this test. The overlay
    // takes out made[1] for the queued deletion and puts the queued creation at the end, although
    // it is the newest, so three rows turn into made[2], made[0], temp.
    const QList<qint64> expected{made[2], made[0], temp};

    EXPECT_EQ(ids(runTask(service->fetchAll(user.team, options(false, true)))), expected);

    QList<Location> fresh;
    bool called = false;
    // With a callback and a cache file present the call returns the cached rows, and the refresh
    // goes on in the background. Both lists must carry the overlay; otherwise the deleted row
    // would come back as soon as the refresh arrives.
    const QList<Location> shown =
        runTask(service->fetchAll(user.team, options(false, true, [&](const QList<Location> &l) {
                                      fresh = l;
                                      called = true;
                                  })));
    EXPECT_EQ(ids(shown), expected);
    // The callback writes into locals of this test, so the event loop has to run until it has been
    // called before they are compared or go out of scope.
    ASSERT_TRUE(testing_support::spinUntil([&] { return called; }));
    EXPECT_EQ(ids(fresh), expected);

    {
        Offline offline;
        EXPECT_EQ(ids(runTask(service->fetchAll(user.team, options(false, true)))), expected);
        // A read without status never gets the status rows' file, and has none of its own.
        EXPECT_THROW(runTask(service->fetchAll(user.team)), NoCachedDataError);
    }
}

// A project-limited read and a team-wide one keep separate cache files, so offline each shows
// its own rows; with onFriss and no cache the read waits for the network and never calls back.
TEST_F(LocationServiceTest, ProjectScopedReadHasItsOwnCache) {
    openProject = project;
    const QList<qint64> made =
        insert({json(R"({"nev": "Team-wide"})"),
                QJsonObject{{"nev", "This project"}, {"project_id", project}},
                QJsonObject{{"nev", "Other"}, {"project_id", otherProject}}});
    bool called = false;
    // A project-limited read returns the project's own rows and those without a project, so
    // "Team-wide" and "This project" come and "Other" does not. The ids are compared as sets
    // because the order is not the point here.
    const QList<Location> scoped = runTask(service->fetchAll(
        user.team, options(true, false, [&](const QList<Location> &) { called = true; })));
    const QList<qint64> scopedIds = ids(scoped);
    EXPECT_EQ(QSet<qint64>(scopedIds.begin(), scopedIds.end()), (QSet<qint64>{made[0], made[1]}));
    const QList<Location> all = runTask(service->fetchAll(user.team));
    EXPECT_EQ(all.size(), 3);
    // Gives a late callback time to arrive; checking the flag straight away would pass even if a
    // refresh were still on its way.
    testing_support::spin(std::chrono::milliseconds(100));
    EXPECT_FALSE(called);

    Offline offline;
    // Two rows against three shows that the files are separate. With a shared file the team-wide
    // read, which was saved last, would make both calls return three.
    EXPECT_EQ(runTask(service->fetchAll(user.team, options(true, false))).size(), 2);
    EXPECT_EQ(runTask(service->fetchAll(user.team)).size(), 3);
}

// A backend whose `locations` lacks the code name: the first query fails, the second reads
// without it. A row the record cannot hold is left out, the rest of the list stays.
TEST_F(LocationServiceTest, RetryWithoutKodnevAndBadRowsSkipped) {
    const QList<qint64> made =
        insert({QJsonObject{{"nev", "Malom"}, {"kodnev", "Fekete"}}, QJsonObject{{"nev", "Tó"}}});
    auto &lb = LocalBackend::shared();
    // The view lists every column but kodnev, with the caller's row security.
    QStringList columns;
    // The column list is read from the database instead of being written out here, so the view
    // keeps matching the table when columns are added to it.
    const localbase::PgResult cols = lb.sql(
        "select column_name from information_schema.columns where table_schema = 'public' "
        "and table_name = 'locations' and column_name <> 'kodnev' order by ordinal_position");
    for (size_t i = 0; i < cols.rows.size(); ++i) columns << cols.text(int(i), 0);
    lb.sql("alter table public.locations rename to locations_base");
    lb.sql("create view public.locations with (security_invoker = true) as select " +
           columns.join(", ") + " from public.locations_base");
    // Rights given on the table stay with the renamed table, so the view needs its own before a
    // signed-in client can read through it.
    lb.sql("grant select, insert, update, delete on public.locations to authenticated");
    // The backend is shared by the tests, so the table must get its name back even when an ASSERT
    // leaves the test early. The view goes first, because the table cannot take the name while the
    // view still holds it.
    struct Restore {
        ~Restore() {
            auto &lb = LocalBackend::shared();
            lb.sql("drop view if exists public.locations");
            lb.sql("alter table if exists public.locations_base rename to locations");
        }
    } restore;

    QList<Location> list = runTask(service->fetchAll(user.team));
    ASSERT_EQ(list.size(), 2);
    for (const Location &l : list) EXPECT_FALSE(l.kodnev.has_value());
    // "Fekete" is still stored in the table below the view, but it was not read, so the display
    // name is the plain name.
    EXPECT_EQ(list[1].displayNev(), QStringLiteral("Malom"));
    // The read by ids has the same fallback as the list and must survive the missing column too.
    list = runTask(service->fetchByIds({made[0]}));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].displayNev(), QStringLiteral("Malom"));

    // A row that does not fit the record: the others still come.
    const QString key = LocationService::locationCacheKey(user.team, std::nullopt, false, false);
    // Overwrites the file the online read above has just saved. The key has to be the one
    // fetchAll() builds with default options and no open project, or the offline reads below would
    // find the earlier rows instead of these.
    runTask(LocalDataCache::instance().saveRaw(
        key, QJsonArray{json(R"({"id": 1, "nev": "Jó"})"), json(R"({"id": "x"})")}));
    {
        Offline offline;
        list = runTask(service->fetchAll(user.team));
    }
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].nev, QStringLiteral("Jó"));
    // The same when the cached rows are shown first, read one row at a time.
    {
        Offline offline;
        // The callback does nothing, but its presence is enough to choose the path that shows
        // cached rows first.
        list = runTask(service->fetchAll(user.team, options(false, false, [](const QList<Location> &) {})));
    }
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].nev, QStringLiteral("Jó"));
}

TEST_F(LocationServiceTest, ByIdsSetNamesFeesAndPublishRight) {
    const QList<qint64> made =
        insert({QJsonObject{{"nev", "A"},
                            {"set_nev", "Konyha / Nappali"},
                            {"set_nevek", QJsonArray{"Nappali ", "Pince"}}},
                QJsonObject{{"nev", "B"}, {"set_nev", "Ablak/Ajtó"}, {"kodnev", "Bé"}}});
    EXPECT_TRUE(runTask(service->fetchByIds({})).isEmpty());
    // An id without a row is simply absent from the result: two ids asked for, one location
    // returned, no error.
    const QList<Location> byIds = runTask(service->fetchByIds({made[1], 999999999}));
    ASSERT_EQ(byIds.size(), 1);
    EXPECT_EQ(byIds[0].kodnev, QStringLiteral("Bé"));

    // Names come from both columns, are split at the slash, trimmed, merged and sorted. "Konyha /
    // Nappali" gives two names, "Nappali " from the list column trims to one already there,
    // "Pince" is new, and "Ablak/Ajtó" splits without spaces: five names in all.
    EXPECT_EQ(runTask(service->fetchSetNames(user.team)),
              (QStringList{"Ablak", "Ajtó", "Konyha", "Nappali", "Pince"}));

    EXPECT_TRUE(runTask(service->fetchPhaseFees(made[0])).isEmpty());
    for (const char *stmt :
         {"insert into public.location_rate_card (location_id, nev, ar) values ($1, 'prep', 100)",
          "insert into public.location_rate_card (location_id, nev, ar) values ($1, 'shoot', null)",
          "insert into public.location_rate_card (location_id, nev, ar) values ($1, 'extra', 7)",
          "insert into public.location_rate_card (location_id, nev, ar) values ($1, 'prep', "
          "120)"}) {
        sql(stmt, {made[0]});
    }
    // Four rows become two entries. A missing price counts as 0, "extra" is not among the phases
    // and is left out, and of the two "prep" rows the price 120 stands, not 100.
    const QMap<QString, double> fees = runTask(service->fetchPhaseFees(made[0]));
    EXPECT_EQ(fees, (QMap<QString, double>{{"prep", 120.0}, {"shoot", 0.0}}));

    EXPECT_FALSE(runTask(service->canPublish()));
    sql("update public.profiles set feltoltes_jog = true where id = $1", {user.id});
    // The same service answers differently once the profile changes, so the right must be read
    // anew and not remembered from the first call. After signing out the answer is a plain false,
    // not an exception.
    EXPECT_TRUE(runTask(service->canPublish()));
    runTask(client->auth().signOut());
    EXPECT_FALSE(runTask(service->canPublish()));
}

TEST_F(LocationServiceTest, FoldersReadWithOverlayAndCacheFallback) {
    openProject = project;
    // This folder has no project, so it is listed whichever project is open; "Alfa" belongs to the
    // open project and lies inside it, while "Más" belongs to the other project and must stay out.
    const QString a =
        sql("insert into public.folders (nev, team_id) values ('Bé', $1) "
            "returning id",
            {user.team});
    const QString b =
        sql("insert into public.folders (nev, team_id, project_id, parent_id) "
            "values ('Alfa', $1, $2, $3) returning id",
            {user.team, project, a});
    sql("insert into public.folders (nev, team_id, project_id) values ('Más', $1, $2)",
        {user.team, otherProject});
    EXPECT_TRUE(runTask(service->fetchFolders(std::nullopt)).isEmpty());

    // Sorted by name, so "Alfa" comes before "Bé" although it was created later and is its child.
    // The read also fills the cache that the offline part below needs.
    QJsonArray rows = runTask(service->fetchFolders(user.team));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0)["nev"].toString(), QStringLiteral("Alfa"));
    EXPECT_EQ(rows.at(0)["parent_id"].toString(), a);
    EXPECT_EQ(rows.at(1)["id"].toString(), a);

    Offline offline;
    // Both writes go to the queue and the following read lays them over the cached rows. The new
    // name is trimmed on the way: "  Alfa 2 " is shown as "Alfa 2".
    runTask(service->renameFolder(b, QStringLiteral("  Alfa 2 ")));
    runTask(service->deleteFolder(a));
    rows = runTask(service->fetchFolders(user.team));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0)["nev"].toString(), QStringLiteral("Alfa 2"));
    // Its parent is gone: it shows at the top rather than nowhere.
    EXPECT_TRUE(rows.at(0)["parent_id"].isNull());
    // This team was never read, so there is no cached copy to fall back on and the network error
    // reaches the caller.
    EXPECT_THROW(runTask(service->fetchFolders(QStringLiteral("no-such-team"))),
                 backend::NetworkError);
}

// A location used by a recce stop, a to-do, a budget line and a security row, with a status:
// the delete removes all of it or, when the backend refuses, none of it; undo brings all back.
TEST_F(LocationServiceTest, DeleteIsWholeAndUndoBringsEverythingBack) {
    openProject = project;
    // The row mixes a number, a date, a list and a project, so that the comparison of the whole
    // record after the undo covers different kinds of column.
    const QList<qint64> made = insert({QJsonObject{{"nev", "Malom"},
                                                   {"project_id", project},
                                                   {"pool_sorrend", 4},
                                                   {"shoot_start", "2025-03-07"},
                                                   {"kepek", QJsonArray{"a.jpg"}}}});
    const qint64 id = made[0];
    const QString recce =
        sql("insert into public.recces (team_id, project_id) values ($1, $2) "
            "returning id",
            {user.team, project});
    sql("insert into public.recce_stops (recce_id, location_id) values ($1, $2)", {recce, id});
    sql("insert into public.todos (team_id, project_id, location_id) values ($1, $2, $3)",
        {user.team, project, id});
    sql("insert into public.budget_items (project_id, location_id, kategoria) "
        "values ($1, $2, 'rental')",
        {project, id});
    sql("insert into public.security_locations (project_id, location_id) values ($1, $2)",
        {project, id});
    runTask(StatusService(*client).setStatus(id, "other", QStringLiteral("Kérdéses"),
                                             colorToHex(QColor::fromRgba(0xFF123456))));
    // One row in each of four tables points at the location, so the sum is 4 while all references
    // hold and 0 once they are cleared or removed. A partial clean-up would show as a number
    // between.
    auto references = [&] {
        return sql("select (select count(*) from public.recce_stops where location_id = $1) + "
                   "(select count(*) from public.todos where location_id = $1) + "
                   "(select count(*) from public.budget_items where location_id = $1) + "
                   "(select count(*) from public.security_locations where location_id = $1)",
                   {id})
            .toInt();
    };
    auto exists = [&] {
        return sql("select count(*) from public.locations where id = $1", {id}).toInt() == 1;
    };
    auto statusRow = [&] {
        return sql(
            "select status || '|' || custom_label || '|' || custom_color "
            "from public.location_status where location_id = $1",
            {id});
    };
    ASSERT_EQ(references(), 4);
    ASSERT_EQ(statusRow(), QStringLiteral("other|Kérdéses|#123456"));

    // Refused half-way (a rule of the backend): nothing is cut.
    sql("create function public.kv_refuse_delete() returns trigger language plpgsql as "
        "$$ begin raise exception 'protected location'; end $$");
    // The exception is raised inside the deletion's own transaction, so whatever clean-up was done
    // before it is rolled back as well. That is why the references and the status are counted
    // again afterwards.
    sql("create trigger kv_refuse before delete on public.locations for each row "
        "execute function public.kv_refuse_delete()");
    EXPECT_THROW(runTask(service->deleteOne(id)), backend::QueryError);
    // The trigger depends on the function, so it has to be dropped first. Both sit on the shared
    // table and would refuse the deletions of later tests if they stayed.
    sql("drop trigger kv_refuse on public.locations");
    sql("drop function public.kv_refuse_delete()");
    EXPECT_TRUE(exists());
    EXPECT_EQ(references(), 4);
    EXPECT_EQ(statusRow(), QStringLiteral("other|Kérdéses|#123456"));

    // The undo row is made from the record the program holds, so it must be read before the
    // deletion; afterwards there is nothing left to read.
    const Location before = runTask(service->fetchByIds({id})).value(0);
    const QJsonObject undoRow = LocationService::rowFrom(before);
    EXPECT_EQ(undoRow["shoot_start"].toString(), QStringLiteral("2025-03-07"));
    EXPECT_TRUE(undoRow["base_start"].isNull());
    // The default of -1 tells a stored 0 from a missing value: the row has to carry the zero
    // itself, just as it carries an explicit null for the unset start day.
    EXPECT_EQ(undoRow["wrap_days"].toInt(-1), 0);

    runTask(service->deleteOne(id));
    EXPECT_FALSE(exists());
    EXPECT_EQ(references(), 0);
    // The recce stop itself survives with its location cleared, whereas the status row below is
    // deleted with the location.
    EXPECT_EQ(sql("select count(*) from public.recce_stops where recce_id = $1", {recce}), "1");
    EXPECT_TRUE(statusRow().isEmpty());

    UndoService undo;
    // The first function is the undo, the second the redo. They capture by reference, which holds
    // because runTask() finishes each of them while the test's locals are still alive.
    undo.push({QStringLiteral("Törlés"),
               [&]() -> QCoro::Task<> {
                   const QJsonArray rows{undoRow};
                   co_await service->restoreRows(rows);
               },
               [&]() -> QCoro::Task<> {
                   const QList<qint64> again{id};
                   co_await service->deleteMany(again);
               }});
    EXPECT_EQ(runTask(undo.undo()), QStringLiteral("Törlés"));
    EXPECT_TRUE(exists());
    EXPECT_EQ(references(), 4);
    EXPECT_EQ(statusRow(), QStringLiteral("other|Kérdéses|#123456"));
    const Location after = runTask(service->fetchByIds({id})).value(0);
    // Comparing the whole rows shows that the location came back under its old id with every
    // column rowFrom() writes unchanged.
    EXPECT_EQ(LocationService::rowFrom(after), undoRow);
    EXPECT_EQ(sql("select project_id from public.locations where id = $1", {id}), project);

    EXPECT_EQ(runTask(undo.redo()), QStringLiteral("Törlés"));
    EXPECT_FALSE(exists());
    EXPECT_EQ(runTask(service->restoreRows({})), 0);
}

// 300 locations with references go in one request, and all of them go.
TEST_F(LocationServiceTest, DeleteManyOfThreeHundred) {
    QJsonArray rows;
    for (int i = 0; i < 300; ++i) rows.append(QJsonObject{{"nev", QStringLiteral("L%1").arg(i)}});
    const QList<qint64> made = insert(rows);
    ASSERT_EQ(made.size(), 300);
    sql("insert into public.todos (team_id, location_id) "
        "select $1::uuid, id from public.locations where team_id = $1::uuid",
        {user.team});
    sql("insert into public.location_status (location_id, status) "
        "select id, 'maybe' from public.locations where team_id = $1",
        {user.team});
    // The records are read before the log is attached, so that the log holds nothing but the
    // deletions.
    const QList<Location> records = runTask(service->fetchByIds(made));
    QJsonArray undoRows;
    for (const Location &l : records) undoRows.append(LocationService::rowFrom(l));

    RequestLog log(*client);
    // An empty list must send nothing, which keeps the request count below at exactly one for 300
    // ids.
    runTask(service->deleteMany({}));
    EXPECT_TRUE(log.entries.isEmpty());
    runTask(service->deleteMany(made));
    EXPECT_EQ(log.lines(), QStringList{"POST /rest/v1/rpc/delete_locations"});
    EXPECT_EQ(sql("select count(*) from public.locations where team_id = $1", {user.team}), "0");
    // The to-dos are kept and lose their location, so the test counts those that still point
    // somewhere, not the rows themselves.
    EXPECT_EQ(sql("select count(*) from public.todos where team_id = $1 and location_id is not "
                  "null",
                  {user.team}),
              "0");
    // With the locations gone the status rows can no longer be joined to the team, so they are
    // looked for by the range of the ids. After the restore the join works again and is used.
    EXPECT_EQ(sql("select count(*) from public.location_status where location_id between $1 and $2",
                  {made.first(), made.last()}),
              "0");

    EXPECT_EQ(runTask(service->restoreRows(undoRows)), 300);
    EXPECT_EQ(sql("select count(*) from public.todos where team_id = $1 and location_id is not "
                  "null",
                  {user.team}),
              "300");
    EXPECT_EQ(sql("select count(*) from public.location_status s join public.locations l "
                  "on l.id = s.location_id where l.team_id = $1",
                  {user.team}),
              "300");
}

// Offline, deletions are queued (one per id) and the list hides them at once; a location created
// offline just loses its queued creation. The replay deletes them with their clean-up, and the
// undo still brings the references back.
TEST_F(LocationServiceTest, OfflineDeleteIsQueuedAndReplayed) {
    const QList<qint64> made = insert({json(R"({"nev": "A"})"), json(R"({"nev": "B"})")});
    sql("insert into public.todos (team_id, location_id) values ($1, $2)", {user.team, made[0]});
    // Read while online for two purposes: it fills the cache the offline list is built from, and
    // it keeps the records from which the undo rows are made at the end.
    const QList<Location> before = runTask(service->fetchAll(user.team));
    ASSERT_EQ(before.size(), 2);
    const qint64 temp = queue->newTempLocId();
    runTask(queue->enqueueCreateLocation(temp, json(R"({"nev": "Offline"})")));
    {
        Offline offline;
        // One call with a stored id and a temporary one. The stored id is queued as a deletion;
        // the temporary one has nothing on the backend to delete, so its waiting creation is
        // dropped and two operations remain in the queue, not three.
        runTask(service->deleteMany({made[0], temp}));
        runTask(service->deleteOne(made[1]));
        EXPECT_TRUE(runTask(service->fetchAll(user.team)).isEmpty());
    }
    QStringList ops;
    for (const QJsonValue &op : queue->operations()) {
        ops << op["op"].toString() + QLatin1Char(' ') + QString::number(op["id"].toInteger());
    }
    EXPECT_EQ(ops, (QStringList{"delete " + QString::number(made[0]),
                                "delete " + QString::number(made[1])}));
    EXPECT_EQ(sql("select count(*) from public.locations where team_id = $1", {user.team}), "2");

    queue->setClient(client.get());
    // Both deletions run the same clean-up as online: the to-do stays and its location becomes
    // null. The queue needed the client first, having had none until now.
    testing_support::replayQueue(*queue);
    ASSERT_TRUE(testing_support::spinUntil([&] { return queue->operations().isEmpty(); }));
    EXPECT_EQ(sql("select count(*) from public.locations where team_id = $1", {user.team}), "0");
    EXPECT_EQ(sql("select count(*) from public.todos where team_id = $1 and location_id is null",
                  {user.team}),
              "1");

    QJsonArray undoRows;
    for (const Location &l : before) undoRows.append(LocationService::rowFrom(l));
    EXPECT_EQ(runTask(service->restoreRows(undoRows)), 2);
    // The to-do points at the same id as before, so the restore keeps the ids even when the
    // deletion went through the queue.
    EXPECT_EQ(sql("select location_id from public.todos where team_id = $1", {user.team}),
              QString::number(made[0]));
}

TEST_F(LocationServiceTest, FolderWritesOnlineAndOffline) {
    openProject = project;
    // The name is trimmed, the folder goes to the top level when no parent is given, and its
    // project is taken from the service's project source, not from an argument.
    const QJsonObject top =
        runTask(service->createFolder(QStringLiteral(" Helyszínek "), user.team));
    EXPECT_EQ(top["nev"].toString(), QStringLiteral("Helyszínek"));
    EXPECT_EQ(top["tipus"].toString(), QStringLiteral("sajat"));
    EXPECT_TRUE(top["parent_id"].isNull());
    const QString topId = top["id"].toString();
    EXPECT_EQ(sql("select project_id from public.folders where id = $1", {topId}), project);
    const QJsonObject sub =
        runTask(service->createFolder(QStringLiteral("Belső"), user.team, topId));
    const QString subId = sub["id"].toString();
    EXPECT_EQ(sub["parent_id"].toString(), topId);
    runTask(service->renameFolder(subId, QStringLiteral("Belső 2")));
    // No parent means a move to the top level. The query below turns the null parent into "-",
    // because joining text with null in SQL would make the whole result null.
    runTask(service->moveFolder(subId, std::nullopt));
    EXPECT_EQ(sql("select nev || '|' || coalesce(parent_id::text, '-') from public.folders "
                  "where id = $1",
                  {subId}),
              QStringLiteral("Belső 2|-"));
    const qint64 filed = insert({QJsonObject{{"nev", "Filed"}, {"folder_id", subId}}})[0];
    // Deleting a folder does not delete what is filed in it: the location stays and its folder
    // becomes null.
    runTask(service->deleteFolder(subId));
    EXPECT_EQ(sql("select count(*) from public.folders where id = $1", {subId}), "0");
    EXPECT_EQ(
        sql("select coalesce(folder_id::text, '-') from public.locations where id = $1", {filed}),
        "-");

    // Fills the folder cache while still online; "Helyszínek" in the offline list further down
    // comes from here.
    ASSERT_EQ(runTask(service->fetchFolders(user.team)).size(), 1);
    Offline offline;
    const QJsonObject first = runTask(service->createFolder(QStringLiteral("Első"), user.team));
    const QJsonObject second =
        runTask(service->createFolder(QStringLiteral("Második"), user.team, topId));
    EXPECT_EQ(first["id"].toString(), QStringLiteral("tmp_0"));
    EXPECT_EQ(second["id"].toString(), QStringLiteral("tmp_1"));
    EXPECT_EQ(second["parent_id"].toString(), topId);
    // Writes to a folder that exists just in the queue change its waiting creation instead of
    // adding operations. The rename rewrites the payload of tmp_1 and the deletion removes the
    // creation of tmp_0, so one operation is left.
    runTask(service->renameFolder(QStringLiteral("tmp_1"), QStringLiteral("Második 2")));
    runTask(service->deleteFolder(QStringLiteral("tmp_0")));
    const QJsonArray ops = queue->operations();
    ASSERT_EQ(ops.size(), 1);
    EXPECT_EQ(ops.at(0)["op"].toString(), QStringLiteral("createFolder"));
    EXPECT_EQ(ops.at(0)["payload"]["nev"].toString(), QStringLiteral("Második 2"));
    const QJsonObject third =
        runTask(service->createFolder(QStringLiteral("Harmadik"), user.team, "tmp_1"));
    // The number goes on from the last one given out, even though tmp_0 is free again; a reused id
    // could be mistaken for the folder dropped before.
    EXPECT_EQ(third["id"].toString(), QStringLiteral("tmp_2"));
    QStringList names;
    for (const QJsonValue &r : runTask(service->fetchFolders(user.team))) {
        names << r["nev"].toString();
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"Harmadik", "Helyszínek", "Második 2"}));
    // The replay needs the backend while the Offline object is still in scope, so it is started
    // here by hand.
    LocalBackend::shared().start();

    // The replay creates both once, the subfolder inside the real id of its parent.
    queue->setClient(client.get());
    testing_support::replayQueue(*queue);
    ASSERT_TRUE(testing_support::spinUntil([&] { return queue->operations().isEmpty(); }));
    EXPECT_EQ(sql("select count(*) from public.folders where team_id = $1 and nev = 'Második 2'",
                  {user.team}),
              "1");
    EXPECT_EQ(sql("select count(*) from public.folders where team_id = $1 and nev like 'Első%'",
                  {user.team}),
              "0");
    // Follows the chain from "Harmadik" up to its parent. It was created under tmp_1, so the row
    // is found only if the replay put the real id of "Második 2" in its place, and that folder
    // must in turn lie in the top folder.
    EXPECT_EQ(sql("select p.nev || '>' || p.parent_id::text from public.folders c "
                  "join public.folders p on p.id = c.parent_id "
                  "where c.team_id = $1 and c.nev = 'Harmadik'",
                  {user.team}),
              "Második 2>" + topId);
}

// restore_locations writes only into a team the caller belongs to.
TEST_F(LocationServiceTest, RestoreRefusedOutsideOwnTeam) {
    const TestUser stranger = makeUser(QStringLiteral("stranger"));
    auto strangerClient = makeClient();
    runTask(strangerClient->initialize());
    runTask(strangerClient->auth().signInWithPassword(stranger.email, stranger.password));
    auto strangers = makeService(*strangerClient);  // its team source names user.team
    const QJsonObject row{{"id", 0}, {"nev", "Betolakodó"}};
    // Caught by hand because the code matters as well as the type: 42501 is PostgreSQL's
    // insufficient privilege, which tells a refusal from some other failed query.
    try {
        runTask(strangers->restoreRows({row}));
        ADD_FAILURE() << "restore into a foreign team succeeded";
    } catch (const backend::QueryError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("42501"));
    }
    EXPECT_EQ(sql("select count(*) from public.locations where team_id = $1", {user.team}), "0");
    // The same row is accepted from a member of the team, so the refusal above was about the
    // caller and not about the data.
    EXPECT_EQ(runTask(service->restoreRows({row})), 1);
    EXPECT_EQ(sql("select count(*) from public.locations where team_id = $1", {user.team}), "1");
}

TEST_F(LocationServiceTest, StatusSetAndClear) {
    const qint64 id = insert({json(R"({"nev": "A"})")})[0];
    StatusService status(*client);
    runTask(status.setStatus(id, "maybe"));
    // The second call replaces the first status instead of adding to it: the list shows "other"
    // with its own colour.
    runTask(status.setStatus(id, "other", QStringLiteral("Kérdéses"), QStringLiteral("#00FF00")));
    const Location l = runTask(service->fetchAll(user.team, options(false, true))).value(0);
    EXPECT_EQ(l.status, QStringLiteral("other"));
    // The stored "#00FF00" has no alpha part and is read as fully opaque, hence the leading FF in
    // the expected value.
    EXPECT_EQ(statusColor(l.status, l.custom_color).rgba(), 0xFF00FF00u);
    runTask(status.clear(id));
    EXPECT_EQ(sql("select count(*) from public.location_status where location_id = $1", {id}), "0");
}
