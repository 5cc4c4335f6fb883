// The pool's destructive edits against the local stand-in, each beside the bare backend requests
// it sends (the floor): merging two locations of 200 photos each, and deleting 1,000 locations
// then undoing it.
#include <QJsonArray>
#include <QJsonObject>
#include <memory>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/pool/location_merge.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

constexpr int kPhotos = 200;
constexpr int kLocations = 1000;

// What the merge and delete benchmarks share. The order of the members matters: svc holds the
// client and the queue, and uploads holds the store, so each is declared after what it uses and
// destroyed before it.
struct Setup {
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> svc;
    std::unique_ptr<LocalImageStore> store;
    std::unique_ptr<UploadQueue> uploads;

    Setup() {
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("mergebench"), QStringLiteral("Bench"));
        team = owner.team;
        client = bench_support::signedIn(lb, owner.email, owner.password);
        queue = std::make_unique<SyncQueue>();
        svc = std::make_unique<LocationService>(*client, queue.get());
        // The lambda captures this and reads team when it is called, so the object must stay at
        // its address; setup() keeps it in a static.
        svc->setTeamSource([this]() { return std::optional<QString>(team); });
        svc->setProjectSource([]() { return std::optional<QString>(); });
        store = std::make_unique<LocalImageStore>();
        uploads = std::make_unique<UploadQueue>(nullptr, store.get());
    }

    // Two locations of 200 photos each (half of them shared), as loaded by the pool.
    QPair<Location, Location> pair() {
        // Odd indexes are the shared half: i = 1 puts a1.jpg in both lists, while i = 0 gives
        // a0.jpg to A and b0.jpg to B. Together the two hold 300 distinct photos.
        QJsonArray a, b;
        for (int i = 0; i < kPhotos; ++i) {
            a.append(QStringLiteral("https://x/a%1.jpg").arg(i));
            b.append(QStringLiteral("https://x/%1%2.jpg").arg(i % 2 ? "a" : "b").arg(i));
        }
        QJsonArray rows;
        rows.append(QJsonObject{{"team_id", team}, {"nev", "A"}, {"pontos_cim", "Fő u. 1"},
                                {"kepek", a}});
        // B has a leiras and coordinates that A lacks, so the merge has fields to carry over as
        // well as photos. BM_MergeBareRequests repeats these values in its patch; change both
        // together.
        rows.append(QJsonObject{{"team_id", team}, {"nev", "B"}, {"leiras", "Kert"},
                                {"lat", 47.0}, {"lng", 19.0}, {"kepek", b}});
        // Both rows go in one insert, and the returned rows supply the ids. The first is taken as
        // A, the one to keep, and the second as B, so this relies on the rows coming back in the
        // order sent.
        const QJsonArray made = await(client->from("locations").insert(rows).select("*").rows());
        return {Location::fromMap(made.at(0).toObject()), Location::fromMap(made.at(1).toObject())};
    }
};

// Built on first use, before a timed loop starts; the benchmarks then work in the same team, one
// after another.
Setup &setup() {
    static Setup s;
    return s;
}

void BM_MergeTwoLocationsOf200Photos(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass needs a new pair, since the merge before it has used up the last one. Making
        // the pair and planning the merge are both kept out of the time, which covers run() alone.
        const auto [keep, lose] = s.pair();
        const LocationMerge merge = LocationMerge::plan(keep, lose, s.store.get());
        state.ResumeTiming();
        await(merge.run(*s.svc, s.uploads.get(), s.store.get()));
    }
}
// Wall time is what counts here: the process spends much of a pass waiting for the backend, which
// CPU time would leave out.
BENCHMARK(BM_MergeTwoLocationsOf200Photos)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same three requests sent straight through the client.
void BM_MergeBareRequests(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        const auto [keep, lose] = s.pair();
        // All 200 photos of the second location are sent, including the 100 that the first already
        // has.
        const QJsonObject append{{"p_location_id", keep.id},
                                 {"p_urls", QJsonArray::fromStringList(lose.kepek)}};
        const QJsonObject patch{{"leiras", "Kert"}, {"lat", 47.0}, {"lng", 19.0}};
        const QJsonObject fold{{"p_lose", lose.id}, {"p_keep", keep.id}};
        state.ResumeTiming();
        // Each request is awaited before the next is sent. The first two name only the kept
        // location; the fold, which names both, goes last.
        await(s.client->rpc("append_location_images", append).value());
        await(s.client->from("locations").update(patch).eq("id", keep.id).execute());
        await(s.client->rpc("merge_locations", fold).value());
    }
}
BENCHMARK(BM_MergeBareRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns every location of the team, not just the new ones, so the caller must empty the team
// first to get exactly kLocations rows.
QList<Location> insertMany(Setup &s) {
    bench_support::insertLocations(s.lb, s.team, kLocations);
    const QJsonArray rows =
        await(s.client->from("locations").select("*").eq("team_id", s.team).fetchAll());
    return Location::fromRows(rows);
}

// The bulk delete's path: undo rows taken, one deletion, then the undo's restore.
void BM_BulkDeleteAndUndo1000(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        // Clears what the merge benchmarks left in the team and what the previous pass restored.
        // Without it the second pass would load 2,000 locations instead of 1,000.
        s.lb.sql(QStringLiteral("delete from public.locations where team_id = $1"), {s.team});
        const QList<Location> loaded = insertMany(s);
        state.ResumeTiming();
        // Collecting the ids and turning the locations into rows is timed here, as part of the
        // bulk delete's own work; the floor below does the same before its clock starts.
        QList<qint64> ids;
        QJsonArray rows;
        for (const Location &l : loaded) {
            ids << l.id;
            rows.append(LocationService::rowFrom(l));
        }
        await(s.svc->deleteMany(ids));
        await(s.svc->restoreRowsInto(rows, s.team, std::nullopt));
    }
}
BENCHMARK(BM_BulkDeleteAndUndo1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the two procedure calls with their arguments made beforehand.
void BM_DeleteAndRestoreBare1000(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        s.lb.sql(QStringLiteral("delete from public.locations where team_id = $1"), {s.team});
        const QList<Location> loaded = insertMany(s);
        QJsonArray ids, rows;
        for (const Location &l : loaded) {
            ids.append(l.id);
            rows.append(LocationService::rowFrom(l));
        }
        const QJsonObject del{{"p_ids", ids}};
        // A default QJsonValue is JSON null, so p_project is sent as an explicit null, the
        // counterpart of the std::nullopt given to restoreRowsInto above.
        const QJsonObject restore{{"p_rows", rows}, {"p_team", s.team}, {"p_project", QJsonValue()}};
        state.ResumeTiming();
        // The restore waits for the deletion to finish, as it sends back the rows of the very ids
        // just deleted.
        await(s.client->rpc("delete_locations", del).value());
        await(s.client->rpc("restore_locations", restore).value());
    }
}
BENCHMARK(BM_DeleteAndRestoreBare1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
