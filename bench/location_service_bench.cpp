// The pool's list read: fetchAll of 5,000 locations with their status through the disk cache's
// race and the sync queue's overlay into Location records, beside the floor of the bare JSON
// parse of the same rows. Also the offline path (cache file, overlay, records).
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

constexpr int kRows = 5000;

using bench_support::await;

struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> service;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench"), QStringLiteral("Bench"));
        team = owner.team;
        bench_support::insertLocations(lb, team, kRows);
        lb.sql(
            "insert into public.location_status (location_id, status) "
            "select id, 'yes' from public.locations where team_id = $1 and id % 3 = 0",
            {team});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        queue = std::make_unique<SyncQueue>();
        queue->setUserId(owner.user);
        // A few offline writes waiting, so the overlay has work.
        const qint64 temp = queue->newTempLocId();
        const QJsonObject created{{QStringLiteral("nev"), QStringLiteral("Offline")}};
        const QJsonObject changed{{QStringLiteral("nev"), QStringLiteral("Changed")}};
        await([](SyncQueue *q, qint64 t, QJsonObject c, QJsonObject u) -> QCoro::Task<bool> {
            co_await q->enqueueCreateLocation(t, c);
            co_await q->enqueueUpdate(7, u);
            co_return true;
        }(queue.get(), temp, created, changed));
        service = std::make_unique<LocationService>(*client, queue.get());
        service->setProjectSource([] { return std::optional<QString>(); });
        service->setTeamSource([t = team] { return std::optional<QString>(t); });
    }

    QList<Location> fetch() {
        LocationFetchOptions o;
        o.withStatus = true;
        return await(service->fetchAll(team, o));
    }
    QString cacheFile() const {
        return LocalDataCache::fileFor(
            LocationService::locationCacheKey(team, std::nullopt, false, true));
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

// Network, cache race and save, overlay, records.
void BM_FetchAllOnline(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        const QList<Location> list = s.fetch();
        if (list.size() != kRows + 1) throw std::runtime_error("wrong number of locations");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_FetchAllOnline)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(3));

// Offline: the cache file, the overlay and the records.
void BM_FetchAllOffline(benchmark::State &state) {
    Setup &s = setup();
    s.fetch();
    s.lb.stop();
    for (auto _ : state) {
        const QList<Location> list = s.fetch();
        if (list.size() != kRows + 1) throw std::runtime_error("wrong number of locations");
        benchmark::DoNotOptimize(list);
    }
    s.lb.start();
}
BENCHMARK(BM_FetchAllOffline)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(3));

// The floor: parsing the same rows' JSON text, nothing else.
void BM_BareJsonParse(benchmark::State &state) {
    Setup &s = setup();
    s.fetch();
    QFile f(s.cacheFile());
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no cache file");
    const QByteArray bytes = f.readAll();
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(doc);
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(3));

}  // namespace
