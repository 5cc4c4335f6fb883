// Photo import and upload: copying 2,000 photos into the local image store (the index file is
// rewritten after each copy) beside the floor of a plain copy of the same files, and an upload
// run of 2,000 small photos over 100 locations through the upload queue to the local stand-in.
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <optional>
#include <type_traits>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

// The short run of the test suite copies and sends a tenth of the photos.
int photoCount() { return bench_support::smokeRun() ? 200 : 2000; }
constexpr int kLocations = 100;
constexpr int kImportBytes = 64 * 1024;
constexpr int kUploadBytes = 2 * 1024;

using bench_support::await;

QByteArray randomBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A folder of source photos and a KESTROVA_HOME of its own for the store's files.
struct Sources {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/kv-bench-XXXXXX")};
    QStringList files;
    explicit Sources(int bytes) {
        const QByteArray photo = randomBytes(bytes);
        QDir(dir.path()).mkpath(QStringLiteral("src"));
        for (int i = 0; i < photoCount(); ++i) {
            files << dir.filePath(QStringLiteral("src/IMG_%1.JPG").arg(i, 4, 10, QChar('0')));
            QFile f(files.last());
            if (f.open(QIODevice::WriteOnly)) f.write(photo);
        }
    }
    void freshHome(int run) const {
        qputenv("KESTROVA_HOME", dir.filePath(QStringLiteral("home%1").arg(run)).toUtf8());
    }
};

void photoRate(benchmark::State &state) {
    state.counters["photos_per_s"] = benchmark::Counter(
        double(photoCount()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CopyIn2000Photos(benchmark::State &state) {
    Sources sources(kImportBytes);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sources.freshHome(++run);
        LocalImageStore store;
        state.ResumeTiming();
        for (int i = 0; i < photoCount(); ++i)
            await(store.copyIn(sources.files[i], QStringLiteral("jpg"), 1 + i % kLocations));
    }
    photoRate(state);
}
BENCHMARK(BM_CopyIn2000Photos)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

// The floor: the same files copied into one folder on the same disk.
void BM_PlainCopy2000Photos(benchmark::State &state) {
    Sources sources(kImportBytes);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = sources.dir.filePath(QStringLiteral("plain%1").arg(++run));
        QDir().mkpath(target);
        state.ResumeTiming();
        for (int i = 0; i < photoCount(); ++i)
            QFile::copy(sources.files[i], target + QStringLiteral("/%1.jpg").arg(i));
    }
    photoRate(state);
}
BENCHMARK(BM_PlainCopy2000Photos)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));

// 2,000 photos of 2 KB, 20 for each of 100 locations, from enqueue until the queue is empty.
void BM_UploadRun2000PhotosOver100Locations(benchmark::State &state) {
    auto &lb = testing_support::LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("bench-upload"));
    const QString password = QStringLiteral("bench-password-1");
    const QString user = lb.createUser(email, password);
    const QString team = lb.createTeam(QStringLiteral("Bench upload"), user);
    const QString project = lb.createProject(team, QStringLiteral("Bench"));
    backend::ClientOptions options;
    options.autoRefresh = false;
    options.useKeychain = false;
    backend::BackendClient client(lb.url(), lb.anonKey(), options);
    await(client.initialize());
    await(client.auth().signInWithPassword(email, password));

    Sources sources(kUploadBytes);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sources.freshHome(++run);
        QList<qint64> locations;
        for (int i = 0; i < kLocations; ++i)
            locations << lb.sqlValue(QStringLiteral("insert into public.locations (team_id, "
                                                    "project_id, nev) values ($1, $2, $3) "
                                                    "returning id"),
                                     {team, project, QStringLiteral("Bench %1").arg(i)})
                             .toLongLong();
        LocalImageStore store;
        QList<PendingUpload> items;
        for (int i = 0; i < photoCount(); ++i) {
            const qint64 location = locations[i / (photoCount() / kLocations)];
            items << PendingUpload(
                location, await(store.copyIn(sources.files[i], QStringLiteral("jpg"), location)),
                QStringLiteral("jpg"));
        }
        UploadQueue queue(&client, &store);
        state.ResumeTiming();

        await(queue.enqueue(items));
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!queue.isProcessing()) loop.quit();
        });
        poll.start(1);
        loop.exec();

        state.PauseTiming();
        if (!queue.entries().isEmpty()) state.SkipWithError("photos left in the queue");
        state.ResumeTiming();
    }
    photoRate(state);
}
BENCHMARK(BM_UploadRun2000PhotosOver100Locations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(2));

}  // namespace
