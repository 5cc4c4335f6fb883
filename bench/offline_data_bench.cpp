// Cost of the offline data layer on a large project: reading the location list from the disk
// cache, laying pending writes over it and decoding it to rows, against QJsonDocument alone; and
// queuing writes one after another while the queue file grows.
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "support/bench_support.h"

namespace {

using bench_support::await;

// A location row of about 1.6 KB of JSON, as the pool's list holds them.
QJsonObject locationRow(int id) {
    QJsonArray photos;
    for (int p = 0; p < 6; ++p)
        photos.append(QStringLiteral("https://example.org/storage/v1/object/public/photos/"
                                     "team-1/loc-%1/photo-%2.jpg")
                          .arg(id)
                          .arg(p));
    return {{"id", id},
            {"nev", QStringLiteral("Helyszín %1").arg(id)},
            {"kodnev", QStringLiteral("KOD-%1").arg(id)},
            {"hely", QStringLiteral("Budapest, Fő utca %1.").arg(id % 200)},
            {"leiras", QString(420, QChar(u'ő'))},
            {"fotok", photos},
            {"folder_id", QStringLiteral("f%1").arg(id % 40)},
            {"lat", 47.49 + id * 1e-5},
            {"lng", 19.04 + id * 1e-5},
            {"tulaj_nev", QStringLiteral("Tulajdonos %1").arg(id)},
            {"location_status", QJsonObject{{"statusz", "aktiv"}, {"location_id", id}}}};
}

struct Home {
    QTemporaryDir dir;
    Home() { qputenv("KESTROVA_HOME", dir.path().toUtf8()); }
    ~Home() { qunsetenv("KESTROVA_HOME"); }
};

const QString kKey = QStringLiteral("loc_1_np");

void writeLocationList(int rows) {
    QJsonArray list;
    for (int i = 1; i <= rows; ++i) list.append(locationRow(i));
    await(LocalDataCache::instance().saveRaw(kKey, list));
}

// Half creates, a quarter updates of fetched rows, a quarter deletes.
void queuePending(SyncQueue &queue, int count) {
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            await(queue.enqueueCreateLocation(queue.newTempLocId(), locationRow(0)));
        else if (i % 4 == 1)
            await(queue.enqueueUpdate(i * 7, {{"nev", QStringLiteral("Új név %1").arg(i)}}));
        else
            await(queue.enqueueDelete(i * 9));
    }
}

}  // namespace

// The floor: read the same file and parse it with QJsonDocument, nothing else.
static void BM_ReadParseFloor(benchmark::State &state) {
    Home home;
    writeLocationList(int(state.range(0)));
    const QString path = LocalDataCache::fileFor(kKey);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        benchmark::DoNotOptimize(doc.array().size());
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_ReadParseFloor)->Arg(5000)->Unit(benchmark::kMillisecond);

// The location list as a screen gets it: the cache read, the overlay of 500 pending operations
// and the rows decoded to objects.
static void BM_CachedListWithOverlay(benchmark::State &state) {
    Home home;
    writeLocationList(int(state.range(0)));
    SyncQueue queue;
    queue.setUserId("u1");
    queuePending(queue, int(state.range(1)));
    for (auto _ : state) {
        std::optional<QJsonArray> cached = await(LocalDataCache::instance().loadRaw(kKey));
        QJsonArray rows = queue.applyPendingTo(*cached);
        QList<QJsonObject> decoded;
        decoded.reserve(rows.size());
        for (const QJsonValue &row : rows) decoded.append(row.toObject());
        benchmark::DoNotOptimize(decoded.size());
    }
}
BENCHMARK(BM_CachedListWithOverlay)->Args({5000, 500})->Unit(benchmark::kMillisecond);

// 2,000 queuing operations in a row, each waiting for its save, as an offline bulk edit makes
// them. The counters give the cost per enqueue in each quarter as the file grows.
static void BM_Enqueue2000(benchmark::State &state) {
    for (auto _ : state) {
        Home home;
        SyncQueue queue;
        queue.setUserId("u1");
        QElapsedTimer total, quarter;
        total.start();
        quarter.start();
        double perQuarter[4] = {};
        for (int i = 0; i < 2000; ++i) {
            const qint64 id = i + 1;
            await(queue.enqueueUpdate(id,
                                      {{"nev", QStringLiteral("Név %1").arg(i)},
                                       {"hely", QStringLiteral("Budapest, Fő utca %1.").arg(i)}}));
            if ((i + 1) % 500 == 0) {
                perQuarter[i / 500] = double(quarter.nsecsElapsed()) / 500 / 1e3;
                quarter.restart();
            }
        }
        state.counters["total_ms"] = double(total.nsecsElapsed()) / 1e6;
        state.counters["us_per_enqueue_0_500"] = perQuarter[0];
        state.counters["us_per_enqueue_500_1000"] = perQuarter[1];
        state.counters["us_per_enqueue_1000_1500"] = perQuarter[2];
        state.counters["us_per_enqueue_1500_2000"] = perQuarter[3];
        state.counters["file_KB"] = double(QFileInfo(SyncQueue::filePath()).size()) / 1e3;
    }
}
BENCHMARK(BM_Enqueue2000)->Iterations(bench_support::iterations(1))->Unit(benchmark::kMillisecond);

// The same 2,000 enqueues started back to back, as a bulk edit issues them, then awaited
// together: the burst shares its writes of the file.
static void BM_Enqueue2000Burst(benchmark::State &state) {
    for (auto _ : state) {
        Home home;
        SyncQueue queue;
        queue.setUserId("u1");
        QElapsedTimer total;
        total.start();
        std::vector<QCoro::Task<>> tasks;
        tasks.reserve(2000);
        for (int i = 0; i < 2000; ++i)
            tasks.push_back(queue.enqueueUpdate(
                i + 1, {{"nev", QStringLiteral("Név %1").arg(i)},
                        {"hely", QStringLiteral("Budapest, Fő utca %1.").arg(i)}}));
        for (auto &task : tasks) await(std::move(task));
        state.counters["total_ms"] = double(total.nsecsElapsed()) / 1e6;
    }
}
BENCHMARK(BM_Enqueue2000Burst)
    ->Iterations(bench_support::iterations(1))
    ->Unit(benchmark::kMillisecond);

// The floor of one durable save: writing a file of the queue's final size through a temporary
// file, flushed to disk and renamed into place, with nothing else.
static void BM_DurableWriteFloor(benchmark::State &state) {
    Home home;
    const QByteArray bytes(int(state.range(0)), 'x');
    const QString path = SyncQueue::filePath();
    for (auto _ : state) kept_file::writeAtomically(path, bytes);
}
BENCHMARK(BM_DurableWriteFloor)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMicrosecond);
