// The recce editor's time recalculation of a three-day recce with 60 stops against the local
// backend and its directions stand-in, beside two floors: the same requests (three route
// requests, 60 stop writes, the header save and the two stop reads) sent one after another by
// the backend client alone, and the pass's arithmetic alone over the same stops and route answers
// in memory. The pass should cost little more than its requests.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/recce/recce_editor.h"
#include "services/frame/autosave.h"
#include "services/geo/route_service.h"
#include "services/recce/recce_service.h"
#include "services/recce/stop_times.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"
#include "support/recce_bench_setup.h"

namespace {

// These two counts shape the rows that Setup inserts, the stop check and the per-day lists. kDays
// has to match the three dates written into the recce's napok column.
constexpr int kDays = 3;
constexpr int kStopsPerDay = 20;

using bench_support::await;

// Members are built from top to bottom and destroyed in reverse, so the editor state goes away
// before the autosave it was given by address and the client it was given by reference. Moving
// state above either of them would break that order.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    QString project;
    qint64 recce = 0;
    std::unique_ptr<backend::BackendClient> client;
    Autosave autosave;
    std::unique_ptr<RecceEditorState> state;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        qputenv("KESTROVA_MAPBOX_API_BASE", (lb.url() + QStringLiteral("/outside/mapbox")).toUtf8());
        qputenv("KESTROVA_MAPBOX_TOKEN", "pk.localbase-test-token");
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-times"), QStringLiteral("Bench"), QStringLiteral("Idők"));
        team = owner.team;
        project = owner.project;
        recce = lb.sqlValue(QStringLiteral("insert into public.recces (team_id, project_id, nev, "
                                           "pickup_ido, dropoff, napok) values ($1, $2, "
                                           "'Három nap', '7:30', 'Budapest', '[\"2026-04-01\", \"2026-04-02\", "
                                           "\"2026-04-03\"]') returning id"),
                            {team, project})
                    .toLongLong();
        // Integer division and remainder spread the series over the days. For g = 45 with 20 stops
        // a day, nap is 1 + 45 / 20 = 3, sorrend is 5, lat is 47.49 and lng is 18.93. The series
        // includes its end, hence the minus one: it runs from 0 to 59.
        lb.sql(QStringLiteral("insert into public.recce_stops (recce_id, nap, sorrend, megnevezes, "
                              "lat, lng, visit_perc) select $1, 1 + g / $2, g % $2, "
                              "'Megálló ' || g, 47.4 + g / 500.0, 18.9 + (g % 7) / 100.0, 20 "
                              "from generate_series(0, $3 - 1) g"),
               {recce, kStopsPerDay, kDays * kStopsPerDay});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        recce_bench::makeCurrent(team, project, QStringLiteral("Idők"));
        state = std::make_unique<RecceEditorState>(*client, recce, &autosave);
        // The load is awaited here because the benchmarks below copy the editor's stops straight
        // after setup() returns.
        await(state->load());
    }
};

// The static is built on the first call and shared by the benchmarks of this file, so sign-in and
// inserts happen once. Call it before the timed loop, or the first round pays for them.
Setup &setup() {
    static Setup s;
    return s;
}

void BM_RecalcTimes(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) await(s.state->recalcTimes());
    // Checked once after the loop: a pass over a shorter list would look fast while doing less
    // work than the 60 stops.
    if (s.state->stops.size() != kDays * kStopsPerDay) throw std::runtime_error("stops missing");
}
// Most of a round is spent waiting for answers, which costs no CPU time. Without real time the
// library would choose the number of rounds by CPU time and run far too many.
BENCHMARK(BM_RecalcTimes)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

// The floor: the pass's requests, one after another, with what they carry made in advance.
QCoro::Task<> sameRequests(Setup *s, QList<QList<RouteStopInput>> days, QList<RecceStop> stops) {
    // The lists are taken by value, so the coroutine keeps its own copies while it is suspended.
    // The Setup comes as a pointer and has to outlive the task, which the static in setup()
    // ensures.
    RecceService service(*s->client);
    RouteService routes;
    co_await service.fetchStops(s->recce);
    for (const QList<RouteStopInput> &points : days)
        co_await routes.directionsFixed(points, std::nullopt);
    for (const RecceStop &stop : stops) {
        StopRouteOptions options;
        // A fixed text goes into each stop's write, so the floor carries a time of the usual form
        // without calculating one.
        options.ido = QStringLiteral("9:00-9:20");
        co_await service.updateStopRoute(stop.id, stop.lat, stop.lng, stop.nap, stop.sorrend,
                                         stop.travelKm, stop.travelPerc, options);
    }
    // The header is saved through the editor itself, since the editor holds the header's values.
    co_await s->state->saveHeader();
    co_await service.fetchStops(s->recce);
}

void BM_SameRequestsAlone(benchmark::State &state) {
    Setup &s = setup();
    const QList<RecceStop> stops = s.state->stops;
    QList<QList<RouteStopInput>> days(kDays);
    // nap counts from 1 and the lists from 0, so a stop of day 3 goes into days[2]. The index i
    // runs over the whole recce, 0 to 59. Both coordinates are dereferenced unchecked, which
    // relies on the insert in Setup filling them.
    for (int i = 0; i < stops.size(); ++i)
        days[stops[i].nap - 1].append({i, std::nullopt, LatLng{*stops[i].lat, *stops[i].lng}});
    // The drop-off closes each day as an address without coordinates, the reverse of the stops
    // before it. It carries kDropoff in place of a stop index.
    for (QList<RouteStopInput> &points : days)
        points.append({StopTimes::kDropoff, QStringLiteral("Budapest"), std::nullopt});
    for (auto _ : state) await(sameRequests(&s, days, stops));
}
BENCHMARK(BM_SameRequestsAlone)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

// The arithmetic alone: the three days planned from the same stops and route answers.
void BM_ArithmeticAlone(benchmark::State &state) {
    Setup &s = setup();
    QList<QList<RecceStop>> dayStops(kDays);
    for (const RecceStop &stop : s.state->stops) dayStops[stop.nap - 1].append(stop);
    QList<QMap<int, StopTimes::Leg>> legs(kDays);
    RouteService routes;
    // The routes are fetched ahead of the timed loop, so no request is counted in the arithmetic.
    for (int d = 0; d < kDays; ++d) {
        QList<RouteStopInput> points;
        // Here i restarts at 0 for each day, unlike in BM_SameRequestsAlone, so the indexes that
        // come back in the route answer are positions within dayStops[d].
        for (int i = 0; i < dayStops[d].size(); ++i)
            points.append({i, std::nullopt, LatLng{*dayStops[d][i].lat, *dayStops[d][i].lng}});
        points.append({StopTimes::kDropoff, QStringLiteral("Budapest"), std::nullopt});
        const std::optional<RouteResult> route = await(routes.directionsFixed(points, std::nullopt));
        if (!route) throw std::runtime_error("no route from the stand-in");
        // The legs are keyed by the index the answer carries, not by its place in the answer, so
        // their order there does not matter.
        for (const RouteStopOut &o : route->stops) legs[d].insert(o.index, {o.km, o.lat, o.lng, o.min});
    }
    for (auto _ : state) {
        // The day number passed on is d + 1 because days count from 1. DoNotOptimize keeps the
        // compiler from dropping a plan that nobody reads.
        for (int d = 0; d < kDays; ++d)
            benchmark::DoNotOptimize(
                StopTimes::planDay(d + 1, dayStops[d], legs[d], 450, true, 45));
    }
}
BENCHMARK(BM_ArithmeticAlone)->Unit(benchmark::kMicrosecond)->MinTime(bench_support::minTime(1));

}  // namespace
