// The recce service's reads and its copy: fetchRecces of 1,000 recces and fetchStops of 100
// stops through the disk cache's race into values, beside the floor of the bare JSON parse of
// the same rows; duplicateRecce of a recce with 100 stops beside the four plain requests it
// makes (read the recce, insert the copy, read the stops, insert the copies). The requests are
// timed by the clock on the wall: most of their time is spent waiting for the server.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "services/recce/recce_service.h"
#include "support/bench_support.h"
#include "support/local_backend.h"
#include "support/recce_bench_setup.h"

namespace {

// Setup seeds this many rows and the benchmarks check the fetched lists against the same two
// constants, so a changed count needs no second edit.
constexpr int kRecces = 1000;
constexpr int kStops = 100;

using bench_support::await;

// The backend, the rows and the signed-in client shared by the benchmarks below. Members are
// destroyed in reverse order of declaration, so the service goes before the client it was built
// on, and the temporary home goes last. Keep that order when adding a member.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    qint64 recceWithStops = 0;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<RecceService> service;

    Setup() {
        // Set before the client and the service are made, so the variable is already in the
        // environment when their code first runs.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-recce"), QStringLiteral("Bench"));
        team = owner.team;
        // The start dates wrap every 300 rows: g = 1 gives 2026-01-02, g = 299 gives 2026-10-27
        // and g = 300 is back at 2026-01-01, so the 1,000 recces share 300 dates. The end date is
        // the day after the start. The list of days is the same literal in each row and does not
        // follow those dates.
        lb.sql(QStringLiteral(
                   "insert into public.recces (team_id, nev, datum, datum_vege, projekt_nev, "
                   "ceg_nev, idojaras, kontaktok, kontakt_lista, pickup, dropoff, pickup_ido, "
                   "dropoff_ido, napok, day_points, day_weather) "
                   "select $1, 'Recce ' || g, date '2026-01-01' + g % 300, "
                   "date '2026-01-02' + g % 300, 'Projekt', 'Kft.', 'napos', 'Béla +36 1', "
                   "'[{\"role\": \"sofőr\", \"name\": \"Béla\", \"tel\": \"+36 1\"}]', "
                   "'1051 Budapest, Nádor utca 12.', '1075 Budapest, Kertész utca 24.', '7:30', "
                   "'18:00', '[\"2026-01-01\", \"2026-01-02\"]', "
                   "'{\"2\": {\"pickup\": \"Hotel\", \"pickup_ido\": \"8:00\"}}', "
                   "'{\"1\": \"napos\", \"2\": \"eső\"}' from generate_series(1, $2) g"),
               {team, kRecces});
        // The lowest id gives one definite recce of the team to hang the stops on, and the read
        // and copy benchmarks then all work on that same recce.
        recceWithStops = lb.sqlValue(QStringLiteral("select min(id) from public.recces "
                                                    "where team_id = $1"),
                                     {team})
                             .toLongLong();
        // Integer division spreads the stops over days of 50 places: g = 1 to 49 fall on day 1 at
        // places 1 to 49, g = 50 to 99 on day 2 at places 0 to 49, and g = 100 alone on day 3 at
        // place 0. The divisor 1000.0 keeps the coordinates fractional, so g = 100 lands at 47.6,
        // 19.1.
        lb.sql(QStringLiteral(
                   "insert into public.recce_stops (recce_id, sorrend, ido, megnevezes, jelenet, "
                   "cim, lat, lng, travel_perc, nap, travel_km, visit_perc, szin_hex, fix_ido) "
                   "select $1, g % 50, '9:00-9:45', 'Megálló ' || g, '12, 14', "
                   "'1075 Budapest, Kertész utca ' || g, 47.5 + g / 1000.0, 19.0 + g / 1000.0, "
                   "12.5, 1 + g / 50, 8.4, 45, 'darker', '10:00' from generate_series(1, $2) g"),
               {recceWithStops, kStops});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        service = std::make_unique<RecceService>(*client);
    }

    // Reads the cached text of one key as it lies on disk. It needs an earlier fetch under the
    // same key; a file that cannot be opened throws, so a floor does not end up timing the parse
    // of nothing.
    QByteArray cacheBytes(const QString &key) const {
        QFile f(LocalDataCache::fileFor(key));
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no cache file");
        return f.readAll();
    }
};

// The static is built on the first call and reused after that. Each benchmark calls this before
// its loop, so the seeding and the sign-in stay out of the measured time whichever benchmark runs
// first.
Setup &setup() {
    static Setup s;
    return s;
}

void BM_FetchRecces(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        const QList<Recce> list = await(s.service->fetchRecces(s.team));
        // Only a lower bound: a longer list passes, while a short one throws instead of being
        // timed as if it were the full read. The stops are checked for the exact count.
        if (list.size() < kRecces) throw std::runtime_error("wrong number of recces");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_FetchRecces)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

void BM_FetchStops(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        const QList<RecceStop> list = await(s.service->fetchStops(s.recceWithStops));
        if (list.size() != kStops) throw std::runtime_error("wrong number of stops");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_FetchStops)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

// The floors: parsing the same rows' JSON text, nothing else.
void BM_BareJsonParseRecces(benchmark::State &state) {
    Setup &s = setup();
    // Fetched for its side effect, the cache file read on the next line; the list itself is
    // dropped. The key takes nullopt because this fetch names nothing beyond the team.
    await(s.service->fetchRecces(s.team));
    const QByteArray bytes = s.cacheBytes(RecceService::reccesCacheKey(s.team, std::nullopt));
    // The bytes were read before the loop, so a pass holds the parse and no file access.
    for (auto _ : state) benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    // Reported as a plain value, not a rate, so the parse time can be read against the size of the
    // text.
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_BareJsonParseRecces)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3));

void BM_BareJsonParseStops(benchmark::State &state) {
    Setup &s = setup();
    // As with the recces, this fetch comes first so that the file of this recce's stops is there
    // to read.
    await(s.service->fetchStops(s.recceWithStops));
    const QByteArray bytes = s.cacheBytes(RecceService::stopsCacheKey(s.recceWithStops));
    for (auto _ : state) benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_BareJsonParseStops)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(3));

// Each copy is deleted again outside the timing, so the team's list stays the same size.
void BM_DuplicateRecce(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        // The source recce is the same on each pass and only the returned copy is deleted, so each
        // pass copies the same stops.
        const qint64 copy = await(s.service->duplicateRecce(s.recceWithStops));
        state.PauseTiming();
        s.lb.sql(QStringLiteral("delete from public.recces where id = $1"), {copy});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DuplicateRecce)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

// The floor of the copy: the same four requests, sent plainly with the rows as they are.
QCoro::Task<qint64> fourRequests(backend::BackendClient *client, qint64 id) {
    QJsonObject row = co_await client->from(QStringLiteral("recces"))
                          .select(QStringLiteral("*"))
                          .eq(QStringLiteral("id"), id)
                          .single();
    // Without these two fields the insert leaves them to the database. Sent along, the id would be
    // that of the recce being copied.
    row.remove(QStringLiteral("id"));
    row.remove(QStringLiteral("created_at"));
    const QJsonObject made = co_await client->from(QStringLiteral("recces"))
                                 .insert(row)
                                 .select(QStringLiteral("id"))
                                 .single();
    // toInteger reads the id as a 64-bit integer, without a detour through double.
    const qint64 newId = made.value(QStringLiteral("id")).toInteger();
    QJsonArray stops = co_await client->from(QStringLiteral("recce_stops"))
                           .select(QStringLiteral("*"))
                           .eq(QStringLiteral("recce_id"), id)
                           .rows();
    for (qsizetype i = 0; i < stops.size(); ++i) {
        // toObject returns a copy, so the edits below do not reach the array until replace puts
        // the object back at its index.
        QJsonObject stop = stops.at(i).toObject();
        stop.remove(QStringLiteral("id"));
        stop.remove(QStringLiteral("created_at"));
        // The key is already in the row that was read, and insert overwrites its value, which
        // moves the stop from the old recce to the new one.
        stop.insert(QStringLiteral("recce_id"), newId);
        stops.replace(i, stop);
    }
    // The whole array goes in one insert, so the count stays at four requests however many stops
    // the recce has.
    co_await client->from(QStringLiteral("recce_stops")).insert(stops).execute();
    co_return newId;
}

void BM_FourPlainRequests(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        const qint64 copy = await(fourRequests(s.client.get(), s.recceWithStops));
        state.PauseTiming();
        s.lb.sql(QStringLiteral("delete from public.recces where id = $1"), {copy});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FourPlainRequests)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

}  // namespace
