// Fetching a big location pool through the backend client from the local stand-in, beside the
// floor: the same rows turned into JSON by PostgreSQL itself (json_agg) and read over libpq.
#include <QCoroTask>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "support/local_backend.h"

namespace {

constexpr int kRows = 5000;

// Runs a coroutine to completion on a local event loop.
template <typename T>
T await(QCoro::Task<T> task) {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto driver = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// What the pool reads of a location row, decoded from the JSON.
struct LocationRow {
    qint64 id = 0;
    QString nev, hely, leiras, pontosCim;
    QStringList kepek;
    double lat = 0, lng = 0;
    QJsonArray availability;
    QJsonObject contractStatus;
};

struct Setup {
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    std::unique_ptr<backend::BackendClient> client;

    Setup() {
        const QString email = lb.uniqueEmail(QStringLiteral("bench"));
        const QString password = QStringLiteral("bench-password");
        const QString user = lb.createUser(email, password);
        team = lb.createTeam(QStringLiteral("Bench"), user);
        // About 40 columns per row, every one filled, and a list of eight photo addresses.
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
        backend::ClientOptions options;  // no storage folder: the session stays in memory
        options.useKeychain = false;
        client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        await(client->initialize());
        await(client->auth().signInWithPassword(email, password));
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

std::vector<LocationRow> decode(const QJsonArray &rows) {
    std::vector<LocationRow> decoded;
    decoded.reserve(rows.size());
    for (const QJsonValue &v : rows) {
        const QJsonObject o = v.toObject();
        LocationRow r;
        r.id = o.value(QLatin1String("id")).toInteger();
        r.nev = o.value(QLatin1String("nev")).toString();
        r.hely = o.value(QLatin1String("hely")).toString();
        r.leiras = o.value(QLatin1String("leiras")).toString();
        r.pontosCim = o.value(QLatin1String("pontos_cim")).toString();
        for (const QJsonValue &k : o.value(QLatin1String("kepek")).toArray())
            r.kepek << k.toString();
        r.lat = o.value(QLatin1String("lat")).toDouble();
        r.lng = o.value(QLatin1String("lng")).toDouble();
        r.availability = o.value(QLatin1String("availability")).toArray();
        r.contractStatus = o.value(QLatin1String("contract_status")).toObject();
        decoded.push_back(std::move(r));
    }
    return decoded;
}

// Argument: the stand-in's row cap per response (1,000 as on the hosted service, or all rows in
// one response, which shows what the paging costs).
void BM_ClientFetchLocations(benchmark::State &state) {
    Setup &s = setup();
    s.lb.setMaxRows(int(state.range(0)));
    for (auto _ : state) {
        const QJsonArray rows = await(
            s.client->from("locations").select("*").eq("team_id", s.team).order("id").fetchAll());
        if (rows.size() != kRows) throw std::runtime_error("wrong row count");
        const std::vector<LocationRow> decoded = decode(rows);
        benchmark::DoNotOptimize(decoded.data());
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ClientFetchLocations)
    ->Arg(1000)
    ->Arg(kRows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The client's own share: parsing one reply body of every row and decoding it, no network.
void BM_ClientDecodeOnly(benchmark::State &state) {
    Setup &s = setup();
    s.lb.setMaxRows(kRows);
    backend::HttpRequest request;
    request.url = s.client->serviceUrl(QStringLiteral("/rest/v1/locations"),
                                       "select=*&order=id&team_id=eq." + s.team.toUtf8());
    const QByteArray body = await(s.client->send(request)).body;
    for (auto _ : state) {
        const QJsonArray rows = QJsonDocument::fromJson(body).array();
        if (rows.size() != kRows) throw std::runtime_error("wrong row count");
        const std::vector<LocationRow> decoded = decode(rows);
        benchmark::DoNotOptimize(decoded.data());
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(body.size()) / 1e6;
}
BENCHMARK(BM_ClientDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: PostgreSQL builds the same rows as one JSON document and hands it over libpq.
void BM_PostgresJsonAggFloor(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        const auto result = s.lb.sql(
            "select json_agg(t) from (select * from public.locations where team_id = $1 "
            "order by id) t",
            {s.team});
        benchmark::DoNotOptimize(result.rows.data());
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PostgresJsonAggFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
