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
#include "services/local_data_cache.h"
#include "services/location_service.h"
#include "services/sync_queue.h"
#include "support/local_backend.h"

namespace {

constexpr int kRows = 5000;

template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto driver = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

void await(QCoro::Task<> task) {
    await([](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> service;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const QString email = lb.uniqueEmail(QStringLiteral("bench"));
        const QString password = QStringLiteral("bench-password");
        const QString user = lb.createUser(email, password);
        team = lb.createTeam(QStringLiteral("Bench"), user);
        lb.sql(R"(
            insert into public.locations (
              team_id, publikalas_statusz, nev, jelleg, hely, leiras, kep_url, kep_url_sm, kepek,
              pontos_cim, tulajdonos_nev, tulajdonos_kontakt, set_nev, set_nevek, availability,
              lat, lng, pool_sorrend, shoot_start, prep_days, shoot_days, wrap_days, hold_napok,
              jelenetek, w3w, has_base, base_nev, base_cim, base_lat, base_lng, base_start,
              base_days, alap_rate, contract_status, kodnev)
            select $1::uuid, 'draft', 'Helyszín ' || g, 'belső', 'Budapest ' || (g % 23),
              repeat('Tágas udvar, kockakő, galéria. ', 4),
              'https://img.example.org/p/' || g || '/cover.jpg',
              'https://img.example.org/p/' || g || '/cover_sm.jpg',
              array(select 'https://img.example.org/p/' || g || '/' || k || '.jpg'
                    from generate_series(1, 8) k),
              'Budapest, Fő utca ' || g, 'Tulaj ' || g, '+36 1 555 ' || g, 'Set ' || g,
              array['Set A', 'Set B'], '[{"from":"2026-05-01","to":"2026-05-10"}]'::jsonb,
              47.4 + g / 100000.0, 19.0 + g / 100000.0, g, date '2026-05-01' + (g % 60), 1, 3, 1,
              array['2026-05-20'], '12, 14A', 'alma.körte.szilva', true, 'Bázis ' || g,
              'Budapest, Bázis utca 1', 47.5, 19.1, date '2026-04-28', 5, 150000.0,
              '{"szerzodes":"alairva"}'::jsonb, 'K-' || g
            from generate_series(1, $2::int) g)",
               {team, kRows});
        lb.sql(
            "insert into public.location_status (location_id, status) "
            "select id, 'yes' from public.locations where team_id = $1 and id % 3 = 0",
            {team});
        backend::ClientOptions options;
        options.useKeychain = false;
        client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        await(client->initialize());
        await(client->auth().signInWithPassword(email, password));
        queue = std::make_unique<SyncQueue>();
        queue->setUserId(user);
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
BENCHMARK(BM_FetchAllOnline)->Unit(benchmark::kMillisecond)->MinTime(3);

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
BENCHMARK(BM_FetchAllOffline)->Unit(benchmark::kMillisecond)->MinTime(3);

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
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
