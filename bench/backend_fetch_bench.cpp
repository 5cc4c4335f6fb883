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
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

constexpr int kRows = 5000;

using bench_support::await;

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
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench"), QStringLiteral("Bench"));
        team = owner.team;
        bench_support::insertLocations(lb, team, kRows);
        client = bench_support::signedIn(lb, owner.email, owner.password);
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
