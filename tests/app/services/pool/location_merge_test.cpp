// Merging two pool locations against the local backend: who stays, which fields pass, what the
// merge moves and what its undo and redo give back, a refused step taken back, the offline path
// and a backend without the merge procedure.
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/locations/location_service.h"
#include "services/locations/status_service.h"
#include "services/offline/sync_queue.h"
#include "services/pool/location_merge.h"
#include "support/local_backend.h"
#include "support/tcp_relay.h"
#include "support/task_runner.h"
#include "support/sync_replay.h"

using backend_test::makeClient;
using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

// Leaves every field but the id at its default, so a score or patch in the plan test comes only
// from the fields that test sets itself.
Location loc(qint64 id) {
    Location l;
    l.id = id;
    return l;
}

// Spells the patch as column=value pairs joined by semicolons, in the order the patch holds them,
// so one string comparison checks columns, values and order. A null value is written out as "null"
// to tell it from an empty text: a lat of 47 without lng gives "lat=47;lng=null". An empty patch
// gives an empty string.
QString patchText(const LocationMerge &m) {
    QStringList parts;
    for (const auto &[column, value] : m.patch())
        parts << column + QLatin1Char('=') +
                     (value.isNull() ? QStringLiteral("null") : value.toVariant().toString());
    return parts.join(QLatin1Char(';'));
}

}  // namespace

// Needs no backend: it checks the score of a location, then the patch that plan builds for each
// case of the table, and last how plan splits the loser's photos.
TEST(LocationMergePlan, ScoresAndFillRules) {
    Location rich = loc(1);
    rich.pontos_cim = QStringLiteral("Fő utca 1");
    rich.tulajdonos_nev = QStringLiteral("Béla");
    rich.lat = 47.5;
    rich.lng = 19.0;
    Location thin = loc(2);
    thin.leiras = QStringLiteral("Leírás");
    // The address, the owner's name and the coordinates give 3. Lat and lng count as one piece of
    // information, not two.
    EXPECT_EQ(LocationMerge::infoScore(rich), 3);
    EXPECT_EQ(LocationMerge::infoScore(thin), 1);
    Location blanks = loc(3);
    // Text made of spaces only counts as empty, so neither of these two fields adds a point.
    blanks.pontos_cim = QStringLiteral("   ");
    blanks.set_nev = QStringLiteral(" ");
    blanks.lat = 1.0;  // without lng the coordinates do not count
    EXPECT_EQ(LocationMerge::infoScore(blanks), 0);
    Location full = loc(4);
    full.pontos_cim = full.tulajdonos_nev = full.tulajdonos_kontakt = full.kodnev = full.leiras =
        QStringLiteral("x");
    full.set_nevek = QStringList{QStringLiteral("A")};
    full.shoot_start = QDate(2026, 1, 2);
    full.availability = {QJsonObject{{"from", "2026-01-01"}}};
    full.lat = 1;
    full.lng = 2;
    // Five text fields, the set names, the shooting start, the availability and the coordinate
    // pair: 5 + 1 + 1 + 1 + 1 = 9.
    EXPECT_EQ(LocationMerge::infoScore(full), 9);

    struct Case {
        const char *name;
        std::function<void(Location &, Location &)> setup;
        const char *patch;
    };
    // In each setup k is the location that stays and l the one that goes. The last member is the
    // expected patch as patchText spells it, so an empty string means that nothing passes over.
    const QList<Case> cases{
        {"blank kept value replaced, untrimmed loser value",
         [](Location &k, Location &l) {
             k.pontos_cim = QStringLiteral("  ");
             l.pontos_cim = QStringLiteral(" Kossuth tér 2 ");
         },
         "pontos_cim= Kossuth tér 2 "},
        {"filled on both sides keeps the kept one",
         [](Location &k, Location &l) {
             k.leiras = QStringLiteral("saját");
             l.leiras = QStringLiteral("másik");
         },
         ""},
        {"kept lat without lng takes no coordinates",
         [](Location &k, Location &l) {
             // The kept lat alone decides about the pair. Filling in only the missing lng would
             // give 10, 19, a point that neither location had.
             k.lat = 10;
             l.lat = 47;
             l.lng = 19;
         },
         ""},
        {"no lat takes both, lng even when null",
         [](Location &, Location &l) { l.lat = 47; },
         "lat=47;lng=null"},
        {"no cover takes the loser's, columns in their order",
         [](Location &, Location &l) {
             // Set here in another order than the expected text, which shows that the order of the
             // patch comes from plan and not from the order of the assignments.
             l.kep_url = QStringLiteral("https://x/b.jpg");
             l.w3w = QStringLiteral("a.b.c");
             l.kodnev = QStringLiteral("K");
         },
         "kodnev=K;w3w=a.b.c;kep_url=https://x/b.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Location k = loc(1), l = loc(2);
        c.setup(k, l);
        LocalImageStore store;
        const LocationMerge m = LocationMerge::plan(k, l, &store);
        EXPECT_EQ(patchText(m), QString::fromUtf8(c.patch));
        // Each column the merge fills must read as null in the restore patch. That holds for the
        // blank address of the first case too: undo puts back null there, not the two spaces.
        for (const auto &entry : m.patch())
            EXPECT_TRUE(m.restorePatch().value(entry.first).isNull());
    }

    // Only the loser's photos the kept location lacks are the merge's to take back.
    Location k = loc(1), l = loc(2);
    k.kepek = QStringList{"s.jpg", "k.jpg"};
    l.kepek = QStringList{"s.jpg", "l.jpg"};
    LocalImageStore store;
    const LocationMerge m = LocationMerge::plan(k, l, &store);
    // The loser's full list keeps the shared s.jpg, while the added list holds l.jpg alone. An
    // undo that took the full list off the kept location would remove a photo it had before the
    // merge.
    EXPECT_EQ(m.loserPhotos(), (QStringList{"s.jpg", "l.jpg"}));
    EXPECT_EQ(m.addedPhotos(), QStringList{"l.jpg"});
}

// Gives each test its own user and project on the shared backend, a signed-in client with a
// location service, and an image store with an upload queue. The tests merge through the service
// and check the outcome mostly with plain SQL, so that a mistake in the service can't hide itself.
class LocationMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto &lb = LocalBackend::shared();
        lb.start();
        user = makeUser(QStringLiteral("merge"));
        project = lb.createProject(user.team, QStringLiteral("Nyár"));
        client = makeClient();
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(user.email, user.password));
        // Nobody is signed in on the upload queue's client (its session is kept elsewhere), so
        // the queue only holds its entries.
        backend::ClientOptions idleOptions = backend_test::clientOptions();
        idleOptions.storageFolder = dir.filePath(QStringLiteral("idle"));
        idle = makeClient(idleOptions);
        runTask(idle->initialize());
        queue = std::make_unique<SyncQueue>();
        queue->setUserId(user.id);
        service = std::make_unique<LocationService>(*client, queue.get());
        // Both sources are callbacks that read the fixture's members when they are called, so the
        // fixture has to outlive the service.
        service->setProjectSource([this]() { return std::optional<QString>(project); });
        service->setTeamSource([this]() { return std::optional<QString>(user.team); });
        store = std::make_unique<LocalImageStore>();
        // The upload queue gets plain pointers to the idle client and the store and owns neither;
        // both have to live longer than the queue.
        uploads = std::make_unique<UploadQueue>(idle.get(), store.get());
    }
    // The offline test stops the shared backend. If it ends early, the backend is started again
    // here, so the tests after it still find it running.
    void TearDown() override {
        if (!LocalBackend::shared().isRunning()) LocalBackend::shared().start();
    }

    QString sql(const QString &statement, const QList<QVariant> &params = {}) {
        return LocalBackend::shared().sqlValue(statement, params);
    }
    // Takes the row by value because it adds the user's team and project before the insert.
    // Returns the id the backend gave the new row.
    qint64 insert(QJsonObject row) {
        row["team_id"] = user.team;
        row["project_id"] = project;
        return runTask(client->from("locations").insert(row).select("id").single())["id"]
            .toInteger();
    }
    // An id without a row gives a default Location instead of an access past the end of the list,
    // so a failing test reports a mismatch and does not crash.
    Location fetch(qint64 id) { return runTask(service->fetchByIds({id})).value(0); }
    bool exists(qint64 id) {
        return sql("select count(*) from public.locations where id = $1", {id}) == "1";
    }
    // The rows pointing at a location: "stops,todos,budget,security,annexes,ratecard".
    QString refs(qint64 id) {
        return sql("select concat_ws(',', "
                   "(select count(*) from public.recce_stops where location_id = $1), "
                   "(select count(*) from public.todos where location_id = $1), "
                   "(select count(*) from public.budget_items where location_id = $1), "
                   "(select count(*) from public.security_locations where location_id = $1), "
                   "(select count(*) from public.location_annex where location_id = $1), "
                   "(select count(*) from public.location_rate_card where location_id = $1))",
                   {id});
    }
    // Adds one row to each of the six tables that refs counts, so refs of a fresh location becomes
    // "1,1,1,1,1,1". The recce comes first because a stop needs its id.
    void referTo(qint64 id) {
        const QString recce = sql(
            "insert into public.recces (team_id, project_id) values ($1, $2) returning id",
            {user.team, project});
        sql("insert into public.recce_stops (recce_id, location_id) values ($1, $2)", {recce, id});
        sql("insert into public.todos (team_id, project_id, location_id) values ($1, $2, $3)",
            {user.team, project, id});
        sql("insert into public.budget_items (project_id, location_id) values ($1, $2)",
            {project, id});
        sql("insert into public.security_locations (project_id, location_id) values ($1, $2)",
            {project, id});
        sql("insert into public.location_annex (location_id, team_id, project_id, nev) "
            "values ($1, $2, $3, 'Parkoló')",
            {id, user.team, project});
        sql("insert into public.location_rate_card (location_id, nev, ar) values ($1, 'shoot', 900)",
            {id});
    }
    // The counter gives each call a file name of its own, so a later photo does not overwrite an
    // earlier one. The file is closed, and with that written out, when f leaves the scope. The
    // content is no real image; the tests only follow its path.
    QString photoFile() {
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(++files));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("jpeg bytes");
        return path;
    }

    TestUser user;
    QString project;
    // The order of these members matters, since they are destroyed in reverse: the upload queue
    // goes before the store and the idle client, and the service before the sync queue and the
    // client it was built on.
    std::unique_ptr<backend::BackendClient> client, idle;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> service;
    std::unique_ptr<LocalImageStore> store;
    std::unique_ptr<UploadQueue> uploads;
    QTemporaryDir dir;
    int files = 0;
};

TEST_F(LocationMergeTest, MergeMovesWhatReferredToTheLoserAndUndoRedoAlternate) {
    // The backend's whole merge in one transaction, and the steps one by one against a backend
    // without it.
    for (const bool whole : {true, false}) {
        // The second pass renames the procedure instead of dropping it, so its definition survives
        // and can get its name back at the end of the pass.
        SCOPED_TRACE(whole ? "one transaction" : "step by step");
        if (!whole)
            sql("alter function public.merge_locations(bigint, bigint, text[], jsonb) "
                "rename to kv_whole_off");
        // The old queue points to the old store, so it has to go before the store is replaced.
        // Both are new in each pass, which leaves the entry of this pass as the first in the
        // queue.
        uploads.reset();
        store = std::make_unique<LocalImageStore>();
        uploads = std::make_unique<UploadQueue>(idle.get(), store.get());
        // The kept location has an address and a cover but no code name and no coordinates, which
        // the loser below can fill. The photo s.jpg is on both, to show that it is neither doubled
        // by the merge nor lost by the undo.
        const qint64 keepId = insert({{"nev", "Kastély"},
                                      {"pontos_cim", "Fő utca 1"},
                                      {"kepek", QJsonArray{"https://x/s.jpg", "https://x/k.jpg"}},
                                      {"kep_url", "https://x/k.jpg"}});
        const qint64 loseId = insert({{"nev", "Kastély 2"},
                                      {"kodnev", "KOD"},
                                      {"lat", 47.5},
                                      {"lng", 19.25},
                                      {"kepek", QJsonArray{"https://x/s.jpg", "https://x/l.jpg"}},
                                      {"kep_url", "https://x/l.jpg"}});
        referTo(loseId);
        runTask(StatusService(*client).setStatus(loseId, "igen", std::nullopt, std::nullopt));
        // The copy has to be in the store under the loser's id before plan runs, because the plan
        // takes the loser's local paths from the store.
        const QString copy = runTask(store->copyIn(photoFile(), "jpg", loseId));
        runTask(uploads->enqueue({PendingUpload(loseId, copy, "jpg")}));

        const Location lose = fetch(loseId);
        LocationMerge merge = LocationMerge::plan(fetch(keepId), lose, store.get());
        // The plan gets only the two locations and the store, so team and project are set by hand.
        // The tests that only run a merge and never undo it leave them out.
        merge.teamId = user.team;
        merge.projectId = project;
        EXPECT_EQ(merge.loserPaths(), QStringList{copy});
        runTask(merge.run(*service, uploads.get(), store.get()));

        // concat_ws skips nulls, which would shift the later values to the left. The coalesce
        // calls keep a place for each column that can be empty here; the cover is set throughout
        // this test.
        auto keptState = [&] {
            return sql(
                "select concat_ws('|', coalesce(kodnev, 'null'), coalesce(lat::text, 'null'), "
                "coalesce(lng::text, 'null'), array_to_string(kepek, ','), kep_url) "
                "from public.locations where id = $1",
                {keepId});
        };
        // Used after the run and after each redo, so a redo is held to the same result as the
        // first merge.
        auto merged = [&] {
            EXPECT_FALSE(exists(loseId));
            // Five kinds of rows move to the kept location. The rate card does not, hence the 0 at
            // the end, yet the undo below has to bring it back to the loser.
            EXPECT_EQ(refs(keepId), QStringLiteral("1,1,1,1,1,0"));
            // The kept location's photos come first and only l.jpg is added behind them. Its cover
            // stays k.jpg because it already had one.
            EXPECT_EQ(
                keptState(),
                QStringLiteral("KOD|47.5|19.25|https://x/s.jpg,https://x/k.jpg,https://x/l.jpg|"
                               "https://x/k.jpg"));
            // The local file stays where it is: the path is the same as before, and only the
            // location it is filed under changes.
            EXPECT_EQ(store->pathsFor(keepId), QStringList{copy});
            EXPECT_EQ(uploads->entries().value(0).locationId(), keepId);
        };
        merged();

        // The second round undoes a redo, not the first run, so it fails if a redo leaves out
        // something that the next undo needs.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            runTask(merge.undo(*service, uploads.get(), store.get()));
            EXPECT_TRUE(exists(loseId));
            // Compares the whole row with the one fetched before the merge, so a column lost on
            // the way back shows up even if no check names it.
            EXPECT_EQ(LocationService::rowFrom(fetch(loseId)), LocationService::rowFrom(lose));
            EXPECT_EQ(refs(loseId), QStringLiteral("1,1,1,1,1,1"));
            EXPECT_EQ(refs(keepId), QStringLiteral("0,0,0,0,0,0"));
            // The status is kept in a table that refs does not count, so it needs a check of its
            // own.
            EXPECT_EQ(
                sql("select status from public.location_status where location_id = $1", {loseId}),
                QStringLiteral("igen"));
            // The photo both had stays; the columns the merge filled are empty again.
            EXPECT_EQ(
                keptState(),
                QStringLiteral("null|null|null|https://x/s.jpg,https://x/k.jpg|https://x/k.jpg"));
            EXPECT_EQ(store->pathsFor(loseId), QStringList{copy});
            EXPECT_TRUE(store->pathsFor(keepId).isEmpty());
            EXPECT_EQ(uploads->entries().value(0).locationId(), loseId);

            runTask(merge.redo(*service, uploads.get(), store.get()));
            merged();
        }
        if (!whole)
            sql("alter function public.kv_whole_off(bigint, bigint, text[], jsonb) "
                "rename to merge_locations");
    }
}

// The loser's code name would fill the empty one of the kept location, and a trigger refuses that
// write. The merge must throw and leave both locations, their photos and the rows that refer to
// them as they were.
TEST_F(LocationMergeTest, ARefusedPatchTakesBackWhatWasWritten) {
    const qint64 keepId = insert({{"nev", "Malom"}, {"kepek", QJsonArray{"https://x/m.jpg"}}});
    const qint64 loseId = insert({{"nev", "Malom 2"},
                                  {"kodnev", "REFUSE"},
                                  {"kepek", QJsonArray{"https://x/n.jpg"}}});
    referTo(loseId);
    // Raises only when the updated row would carry the code REFUSE. An update of the kept
    // location's photos alone passes, because its code name is null and a comparison with null is
    // not true in SQL. Returning new lets such updates through unchanged.
    sql("create function public.kv_refuse_code() returns trigger language plpgsql as "
        "$$ begin if new.kodnev = 'REFUSE' then raise exception 'refused code name'; end if; "
        "return new; end $$");
    sql("create trigger kv_refuse_code before update on public.locations for each row "
        "execute function public.kv_refuse_code()");
    const LocationMerge merge = LocationMerge::plan(fetch(keepId), fetch(loseId), store.get());
    // An EXPECT, not an ASSERT, so a failure still reaches the two drops below. The trigger would
    // otherwise stay on the shared backend's table. It is dropped before the function because it
    // depends on it.
    EXPECT_THROW(runTask(merge.run(*service, uploads.get(), store.get())), std::exception);
    sql("drop trigger kv_refuse_code on public.locations");
    sql("drop function public.kv_refuse_code()");

    EXPECT_TRUE(exists(loseId));
    EXPECT_EQ(refs(loseId), QStringLiteral("1,1,1,1,1,1"));
    // Joining with || gives null as soon as one part is null, so the cover and the code name are
    // written out as "null". The expected text holds m.jpg alone: the loser's n.jpg is not left
    // behind.
    EXPECT_EQ(sql("select array_to_string(kepek, ',') || '|' || coalesce(kep_url, 'null') || '|' "
                  "|| coalesce(kodnev, 'null') from public.locations where id = $1",
                  {keepId}),
              QStringLiteral("https://x/m.jpg|null|null"));
}

TEST_F(LocationMergeTest, WithoutTheProcedureTheLoserIsDeleted) {
    // A backend without the merge procedure: the loser goes as by a deletion.
    {
        const qint64 keepId = insert({{"nev", "Tó"}});
        const qint64 loseId = insert({{"nev", "Tó 2"}, {"leiras", "Nádas part"}});
        referTo(loseId);
        // Both forms of the procedure are hidden here, while the step by step pass above hides
        // only the one with four arguments. The argument list tells the database which of the two
        // is meant.
        sql("alter function public.merge_locations(bigint, bigint) rename to kv_merge_off");
        sql("alter function public.merge_locations(bigint, bigint, text[], jsonb) "
            "rename to kv_whole_off");
        const LocationMerge merge = LocationMerge::plan(fetch(keepId), fetch(loseId), store.get());
        // The outcome is caught in a bool so that both procedures get their names back before
        // anything is checked, even when the merge throws.
        const bool ran = [&] {
            try {
                runTask(merge.run(*service, uploads.get(), store.get()));
                return true;
            } catch (...) {
                return false;
            }
        }();
        sql("alter function public.kv_merge_off(bigint, bigint) rename to merge_locations");
        sql("alter function public.kv_whole_off(bigint, bigint, text[], jsonb) "
            "rename to merge_locations");
        EXPECT_TRUE(ran);
        EXPECT_FALSE(exists(loseId));
        // The loser's description still reaches the kept location without the procedure, while the
        // check on refs below shows that the rows referring to the loser do not.
        EXPECT_EQ(sql("select leiras from public.locations where id = $1", {keepId}),
                  QStringLiteral("Nádas part"));
        EXPECT_EQ(refs(keepId), QStringLiteral("0,0,0,0,0,0"));
    }
}

// Offline (the backend behind the relay is down) a merge is refused with a message that says why, also
// without photos, and queues nothing that would delete the loser: after a restart and the
// replay, the loser still has its to-do, budget line, schedule row and annex.
TEST_F(LocationMergeTest, OfflineMergeIsRefusedAndTheLoserKeepsWhatReferredToIt) {
    // The client connects to the relay, so the address it uses stays the same while the backend
    // behind it is stopped and started again.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto relayed = std::make_unique<backend::BackendClient>(
        relay.url(), LocalBackend::shared().anonKey(), backend_test::clientOptions());
    runTask(relayed->initialize());
    runTask(relayed->auth().signInWithPassword(user.email, user.password));
    // Shares the fixture's sync queue, so whatever a refused merge queued would show up in the
    // check of queue below.
    LocationService offline(*relayed, queue.get());
    offline.setProjectSource([this]() { return std::optional<QString>(project); });
    offline.setTeamSource([this]() { return std::optional<QString>(user.team); });

    const qint64 keepId = insert({{"nev", "Rét"}});
    const qint64 plainId =
        insert({{"nev", "Rét 2"}, {"kodnev", "R2"}, {"tulajdonos_nev", "Kiss Anna"}});
    const qint64 photoId = insert({{"nev", "Rét 3"}, {"kepek", QJsonArray{"https://x/r.jpg"}}});
    referTo(plainId);
    const Location keep = fetch(keepId);
    // Both plans are made while the backend still runs, because fetch needs it. Only the runs
    // happen offline.
    const LocationMerge plain = LocationMerge::plan(keep, fetch(plainId), store.get());
    const LocationMerge photos = LocationMerge::plan(keep, fetch(photoId), store.get());

    LocalBackend::shared().stop();
    QString message;
    // If run does not throw, the message stays empty and the comparison below fails.
    try {
        runTask(plain.run(offline, uploads.get(), store.get()));
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    }
    EXPECT_EQ(message, "Merging locations needs the server; try again when it can be reached.");
    EXPECT_THROW(runTask(photos.run(offline, uploads.get(), store.get())), std::exception);
    // A refused merge queues nothing: no deletion, and no write of the kept location whose
    // replay would erase what a team mate sets meanwhile.
    EXPECT_EQ(queue->operations().size(), 0) << QJsonDocument(queue->operations()).toJson().data();
    // Plays the team mate's edit, made past the client that is cut off. A queued patch from the
    // refused merge would replace this name with the loser's 'Kiss Anna' on replay.
    sql("update public.locations set tulajdonos_nev = 'Nagy Béla' where id = $1", {keepId});

    // A restart, then the connection is back and the queue replays what it holds.
    queue->flush();
    SyncQueue restarted;
    restarted.setUserId(user.id);
    restarted.load();
    LocalBackend::shared().start();
    restarted.setClient(relayed.get());
    testing_support::replayQueue(restarted);
    EXPECT_EQ(restarted.pendingCount().value(), 0);
    EXPECT_TRUE(exists(plainId));
    EXPECT_TRUE(exists(photoId));
    EXPECT_EQ(refs(plainId), QStringLiteral("1,1,1,1,1,1"));
    EXPECT_EQ(refs(keepId), QStringLiteral("0,0,0,0,0,0"));
    // The code name is still empty, so the loser's R2 never arrived, and the owner is still the
    // one the team mate set.
    EXPECT_EQ(sql("select coalesce(kodnev, 'null') || '|' || coalesce(tulajdonos_nev, 'null') "
                  "from public.locations where id = $1",
                  {keepId}),
              "null|Nagy Béla");
}
