// The live sync of a linked shared folder against the local stand-in: a listing of 5,000 items
// against 5,000 records of which 500 moved to another subfolder, beside its floor (the bare
// listing call and 500 bare appends), and the in-memory comparison of the same listing and
// records alone (to stay well within one frame).
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/pool/catalog_service.h"
#include "services/pool/dropbox_import_service.h"
#include "services/pool/dropbox_sync_service.h"
#include "services/pool/folder_import_service.h"
#include "services/pool/linked_folder_sync.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;
using testing_support::LocalBackend;

// Compares a full folder sync with its network floor and with the in-memory comparison alone. The
// index n of an item fixes its id, its address, the folder it is listed in and the folder it is
// recorded in, so the uploaded tree, the database rows and the in-memory data agree without
// sharing a list. The two backend benchmarks share one static Setup, which seeds the account and
// the tree once, and call reset before each pass because a pass changes the rows. The in-memory
// benchmark builds its own data and needs no backend.
constexpr int kItems = 5000;
constexpr int kFolders = 10;
const QString kTree = QStringLiteral("bench-sync");

// Carries the tree name that putTree posts, which ties the link to the stored listing.
QString link() { return QStringLiteral("https://www.dropbox.com/scl/fo/%1/h").arg(kTree); }
QString itemId(int n) { return QStringLiteral("bs-%1").arg(n); }
QString itemUrl(int n) { return QStringLiteral("https://bench.example/bs-%1.jpg").arg(n); }
// Every tenth item (500) is recorded under the next subfolder's location: it moved.
int recordedFolder(int n) { return n % 10 == 0 ? (n / 10 + 1) % kFolders : (n / 10) % kFolders; }
// Runs of ten neighbours share a folder, 500 items in each. Item 10 is listed in folder 1 but
// recorded in 2; item 4990 is listed in 9 and recorded in 0, as the modulo wraps; item 11 has
// folder 1 in both.
int listedFolder(int n) { return (n / 10) % kFolders; }

QCoro::Task<> putTree() {
    auto &lb = LocalBackend::shared();
    QJsonArray files;
    for (int n = 0; n < kItems; ++n)
        files.append(QJsonObject{{"id", itemId(n)},
                                 {"path", QStringLiteral("/KOD%1/%2.jpg").arg(listedFolder(n)).arg(n)}});
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(lb.url() + QStringLiteral("/functions/v1/dropbox-images")));
    request.setRawHeader("apikey", lb.serviceKey().toUtf8());
    request.setRawHeader("Authorization", "Bearer " + lb.serviceKey().toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *r = nam.post(
        request, QJsonDocument(QJsonObject{{"mode", "tree"}, {"tree", kTree}, {"files", files}})
                     .toJson(QJsonDocument::Compact));
    co_await qCoro(r).waitForFinished();
    r->deleteLater();
}

// One signed-in member with ten code-named locations.
struct Setup {
    // The constructor inserts the locations in folder order, so locations[f] is the row id of KOD
    // f and a folder number serves as an index everywhere else.
    QString team;
    QList<qint64> locations;
    std::unique_ptr<backend::BackendClient> client;
    Setup() {
        auto &lb = LocalBackend::shared();
        const QString email = lb.uniqueEmail(QStringLiteral("bench-sync"));
        const QString user = lb.createUser(email, QStringLiteral("bench-pw-1"));
        team = lb.createTeam(QStringLiteral("Bench sync"), user);
        for (int f = 0; f < kFolders; ++f)
            locations << lb.sqlValue("insert into public.locations (team_id, nev, kodnev) values "
                                     "($1, $2, $2) returning id",
                                     {team, QStringLiteral("KOD%1").arg(f)})
                             .toLongLong();
        backend::ClientOptions options;
        options.useKeychain = false;
        options.autoRefresh = false;
        options.storageFolder.clear();
        options.requestTimeoutMs = 60000;
        client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        await(client->initialize());
        await(client->auth().signInWithPassword(email, QStringLiteral("bench-pw-1")));
        // Posted once, since the listing stays the same; what a pass changes is put back by reset.
        await(putTree());
    }
    // The records and photo lists as an earlier sync left them, before the 500 moves.
    void reset() {
        auto &lb = LocalBackend::shared();
        // The old rows go first, so the insert below starts from an empty set for this team.
        lb.sql("delete from public.dropbox_synced_files where team_id = $1", {team});
        QStringList ids, urls, locs;
        QList<QStringList> photos(kFolders);
        for (int n = 0; n < kItems; ++n) {
            ids << itemId(n);
            urls << itemUrl(n);
            // Ids travel as text because the array parameter is a string list; the query casts
            // them back to bigint.
            locs << QString::number(locations[recordedFolder(n)]);
            // The photo lists follow the recorded folder too, so they agree with the records. Each
            // location gets 500 photos: 450 of its own and 50 that are listed in the folder before
            // it.
            photos[recordedFolder(n)] << itemUrl(n);
        }
        // The three arrays are unnested side by side, so position i of each forms one row and
        // 5,000 records need a single statement.
        lb.sql("insert into public.dropbox_synced_files (team_id, dropbox_id, location_id, kep_url) "
               "select $1, i, l::bigint, u from unnest($2::text[], $3::text[], $4::text[]) as g(i, l, u)",
               {team, ids, locs, urls});
        // The first photo also becomes the location's kep_url; value(0) would give an empty string
        // for an empty list.
        for (int f = 0; f < kFolders; ++f)
            lb.sql("update public.locations set kepek = $2::text[], kep_url = $3 where id = $1",
                   {locations[f], photos[f], photos[f].value(0)});
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_SyncWith500Moves(benchmark::State &state) {
    Setup &s = setup();
    SyncQueue queue;
    LocationService locations(*s.client, &queue);
    DropboxImportService dropbox(*s.client);
    DropboxSyncService records(*s.client);
    CatalogService catalog(*s.client);
    LinkedFolderSync sync(dropbox, records, locations, catalog);
    for (auto _ : state) {
        state.PauseTiming();
        // Without this a second pass would find the items already moved, count no moves and fail
        // the check below.
        s.reset();
        state.ResumeTiming();
        const SyncTotals totals = await(sync.sync(s.team, link(), nullptr));
        // Guards the measurement: exactly 500 moves and nothing added or removed, or the run is
        // reported as an error instead of a time.
        if (totals.moved != kItems / 10 || totals.added != 0 || totals.removed != 0)
            state.SkipWithError("unexpected sync result");
    }
}
BENCHMARK(BM_SyncWith500Moves)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(2));

// The floor: the listing call and as many appends as moves.
void BM_ListingAnd500AppendsFloor(benchmark::State &state) {
    Setup &s = setup();
    SyncQueue queue;
    LocationService locations(*s.client, &queue);
    DropboxImportService dropbox(*s.client);
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(await(dropbox.listImages(link())));
        // Steps through 0, 10, up to 4990, the same 500 items that recordedFolder shifts, and
        // appends each to the folder it is listed in.
        for (int n = 0; n < kItems; n += 10)
            await(locations.appendImages(s.locations[listedFolder(n)], QStringList{itemUrl(n)}));
    }
}
BENCHMARK(BM_ListingAnd500AppendsFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(2));

void BM_DiffInMemory(benchmark::State &state) {
    QList<QJsonObject> items;
    QHash<QString, DropboxSyncRecord> recs;
    QList<Location> pool;
    for (int f = 0; f < kFolders; ++f) {
        Location l;
        // Made-up ids 100 to 109, which the records below use as well, so item 10 is recorded at
        // 102 while its folder KOD1 matches 101.
        l.id = 100 + f;
        l.nev = l.kodnev = QStringLiteral("KOD%1").arg(f);
        pool << l;
    }
    for (int n = 0; n < kItems; ++n) {
        items << QJsonObject{{"id", itemId(n)},
                             {"path", QStringLiteral("/KOD%1/%2.jpg").arg(listedFolder(n)).arg(n)}};
        recs.insert(itemId(n), {100 + recordedFolder(n), itemUrl(n)});
    }
    for (auto _ : state) {
        // Grouping and name matching are timed together with the diff, since all three run on each
        // pass.
        const CloudFolderGroups groups = CloudFolderImport::group(items);
        QStringList names;
        for (const auto &g : groups) names << g.first;
        const SyncPlan plan =
            LinkedFolderSync::diff(groups, FolderImportService::match(names, pool), recs);
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_DiffInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
