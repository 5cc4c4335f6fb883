// The local folder import of the pool: the scan and walk of a tree of 1,000 folders holding
// 20,000 files beside a plain std::filesystem walk of the same tree, and a whole import of
// 300 folders × 40 photos without a connection (folders and locations queued, every photo copied
// and queued for upload) beside plain copies of the same photos.
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/pool/catalog_service.h"
#include "services/pool/folder_tree_import.h"
#include "support/bench_support.h"

namespace {

using bench_support::await;

// 50 regions of 19 places each, and the regions themselves: 1,000 folders, 20 files each.
const QString &bigTree() {
    // The six X characters are replaced with random ones, so each run gets a folder of its own,
    // removed when the program ends.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kv-bench-XXXXXX"));
    static const QString root = [] {
        const QString r = dir.path();
        for (int g = 0; g < 50; ++g)
            for (int p = 0; p < 20; ++p) {
                // p = 0 stands for the region's own folder and 1 to 19 for its places: 50 × 20 =
                // 1,000 folders.
                const QString folder = p == 0 ? QStringLiteral("%1/Region %2").arg(r).arg(g)
                                              : QStringLiteral("%1/Region %2/Place %3").arg(r).arg(g).arg(p);
                QDir().mkpath(folder);
                for (int f = 0; f < 20; ++f) {
                    // Files 0 to 15 are jpg and 16 to 19 txt, so the tree has 16,000 photos by
                    // extension and 4,000 other files. All of them are empty.
                    QFile out(QStringLiteral("%1/IMG_%2.%3").arg(folder).arg(f).arg(f < 16 ? "jpg" : "txt"));
                    out.open(QIODevice::WriteOnly);
                }
            }
        return r;
    }();
    return root;
}

void BM_ScanAndWalk1000Folders(benchmark::State &state) {
    // The tree is created here, outside the timing.
    const QString &root = bigTree();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            FolderTreeImport::walk(FolderImportService::scanTreeNow(root), {}));
}
BENCHMARK(BM_ScanAndWalk1000Folders)->Unit(benchmark::kMillisecond);

void BM_FilesystemWalkFloor(benchmark::State &state) {
    const std::string root = bigTree().toStdString();
    for (auto _ : state) {
        qint64 n = 0;
        // Directories come up in the iteration too, but only regular files add to the count.
        for (const auto &e : std::filesystem::recursive_directory_iterator(root))
            n += e.is_regular_file() ? 1 : 0;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FilesystemWalkFloor)->Unit(benchmark::kMillisecond);

// The test run's short mode imports a tree of 10 folders × 4 photos: enough to go through every
// step of the import.
const int kFolders = bench_support::smokeRun() ? 10 : 300;
const int kPerFolder = bench_support::smokeRun() ? 4 : 40;
// A full run writes 12,000 of these, about 560 MiB, for the source tree alone, and each round of
// copying adds as much again.
constexpr int kPhotoBytes = 48 * 1024;

// 300 place folders of 40 photos under one region folder.
struct Shoot {
    // Holds the sources and also the homes and copies of every round; all of it is deleted when
    // the Shoot goes out of scope at the end of the benchmark.
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/kv-bench-XXXXXX")};
    QStringList files;
    Shoot() {
        // The array starts with undefined contents, so the loop below has to fill every byte. All
        // files then share this one random photo.
        QByteArray photo(kPhotoBytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < photo.size(); ++i)
            photo[i] = char(QRandomGenerator::global()->bounded(256));
        for (int p = 0; p < kFolders; ++p) {
            const QString folder = dir.filePath(QStringLiteral("src/Nyár/Helyszín %1").arg(p));
            QDir().mkpath(folder);
            for (int f = 0; f < kPerFolder; ++f) {
                // The number is padded to three digits, as in IMG_007.jpg. The same names return
                // in every place folder.
                files << QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(f, 3, 10, QChar('0'));
                QFile out(files.last());
                out.open(QIODevice::WriteOnly);
                out.write(photo);
            }
        }
    }
    // A new run number means a home that no earlier round has written to. It only sets the
    // variable, so it has to be called before the round's objects are created.
    void freshHome(int run) const {
        qputenv("KESTROVA_HOME", dir.filePath(QStringLiteral("home%1").arg(run)).toUtf8());
    }
};

void photoRate(benchmark::State &state) {
    // kIsRate divides the total by the elapsed time. A full run counts 300 × 40 = 12,000 photos
    // per iteration, the short mode 40.
    state.counters["photos_per_s"] = benchmark::Counter(
        double(kFolders * kPerFolder) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OfflineImport300x40(benchmark::State &state) {
    Shoot shoot;
    // No backend listens here: every write is queued, the catalogue is silent.
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    // The client's files go under the temporary folder as well, and disappear with it.
    options.storageFolder = shoot.dir.filePath(QStringLiteral("client"));
    backend::BackendClient client(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"),
                                  options);
    // Scanned and walked once before the loop, so the timed part is the import alone. Every round
    // runs the same plan.
    const FolderImportPlan plan =
        FolderTreeImport::walk(FolderImportService::scanTreeNow(shoot.dir.filePath("src")), {});
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The home comes first, then the objects in the order in which they depend on each other.
        // They are destroyed in reverse, so the import goes before the stores and queues it was
        // given.
        shoot.freshHome(++run);
        SyncQueue queue;
        LocationService locations(client, &queue);
        CatalogService catalog(client);
        LocalImageStore store;
        UploadQueue uploads(&client, &store);
        FolderTreeImport import(locations, catalog, store, uploads);
        state.ResumeTiming();
        const FolderImportTotals totals =
            await(import.run(plan, {}, QStringLiteral("00000000-0000-0000-0000-000000000001"), nullptr));
        // Guards the figure: a round that copied fewer photos than planned is reported as an error
        // instead of a fast time.
        if (totals.copied != kFolders * kPerFolder) state.SkipWithError("photos were not copied");
        state.PauseTiming();
        // Flushed with the clock stopped, so these calls do not count towards the import.
        store.flush();
        uploads.flush();
        queue.flush();
        state.ResumeTiming();
    }
    photoRate(state);
}
// Wall-clock time is used because the default, the CPU time of the main thread, would miss waiting
// and work done on other threads.
BENCHMARK(BM_OfflineImport300x40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(2));

void BM_PlainCopyFloor300x40(benchmark::State &state) {
    Shoot shoot;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round needs an empty folder, because QFile::copy does not overwrite an existing
        // file and would return false without copying.
        const QString target = shoot.dir.filePath(QStringLiteral("copy%1").arg(++run));
        QDir().mkpath(target);
        state.ResumeTiming();
        // The copies are numbered afresh because they all land in one folder, where the repeated
        // IMG names of the sources would collide.
        int n = 0;
        for (const QString &f : shoot.files)
            QFile::copy(f, QStringLiteral("%1/%2.jpg").arg(target).arg(n++));
    }
    photoRate(state);
}
BENCHMARK(BM_PlainCopyFloor300x40)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(2));

}  // namespace
