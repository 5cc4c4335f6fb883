// The assistant's recce tools: search_locations and list_folders over 10,000 locations in 500
// folders beside one pass lower-casing the same joined texts (the floor); reorder_stops on a
// recce of 200 stops beside the same number of single order updates sent back to back (its
// floor: the writes alone, without the tool's reads); the day split of plan_route for 100 stops
// beside summing their costs. The requests are timed by the clock on the wall.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "models/location.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "services/ai/recce_tool_executor.h"
#include "services/recce/recce_service.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

// With these counts each folder holds 10,000 / 500 = 20 locations.
constexpr int kLocations = 10000;
constexpr int kFolders = 500;
constexpr int kStops = 200;

using bench_support::await;

// Made-up locations and folders held in memory, for the search and folder answers that need no
// backend. Every text field the floor reads is set here.
struct Pool {
    QList<Location> locations;
    QJsonArray folders;
    Pool() {
        for (int f = 0; f < kFolders; ++f)
            folders.append(QJsonObject{{"id", QStringLiteral("f%1").arg(f)},
                                       {"nev", QStringLiteral("Mappa %1 Budapest").arg(f)}});
        for (int i = 0; i < kLocations; ++i) {
            Location l;
            l.id = i + 1;
            l.nev = QStringLiteral("Helyszín %1 Kertész udvar").arg(i);
            l.kodnev = QStringLiteral("KV-%1").arg(i);
            l.set_nev = QStringLiteral("Díszlet %1").arg(i % 37);
            l.jelleg = QStringLiteral("Barokk kastély");
            l.hely = QStringLiteral("Budapest VII. kerület");
            // Deals the locations out in turn: location 0 goes to f0, 499 to f499 and 500 to f0
            // again.
            l.folder_id = QStringLiteral("f%1").arg(i % kFolders);
            locations.append(l);
        }
    }
};

// Built once and handed out as const, so that the benchmarks work on the same data and none can
// change it for the next.
const Pool &pool() {
    static const Pool p;
    return p;
}

// Nothing matches: every location is looked at, and the answer is the folder hint.
void BM_SearchLocationsNoMatch(benchmark::State &state) {
    const Pool &p = pool();
    for (auto _ : state)
        benchmark::DoNotOptimize(RecceToolExecutor::searchAnswer(
            p.locations, p.folders, QStringLiteral("nincs ilyen"), QString()));
}
BENCHMARK(BM_SearchLocationsNoMatch)->Unit(benchmark::kMillisecond);

// The word is in the jelleg of every location, so the folder does the narrowing. Regardless of
// case, "Mappa 49" occurs in the names of folder 49 and of 490 to 499: 11 folders with 20
// locations each, 220 in all.
void BM_SearchLocationsByFolder(benchmark::State &state) {
    const Pool &p = pool();
    for (auto _ : state)
        benchmark::DoNotOptimize(RecceToolExecutor::searchAnswer(
            p.locations, p.folders, QStringLiteral("kastély"), QStringLiteral("MAPPA 49")));
}
BENCHMARK(BM_SearchLocationsByFolder)->Unit(benchmark::kMillisecond);

void BM_ListFolders(benchmark::State &state) {
    const Pool &p = pool();
    for (auto _ : state)
        benchmark::DoNotOptimize(RecceToolExecutor::foldersAnswer(p.folders, p.locations));
}
BENCHMARK(BM_ListFolders)->Unit(benchmark::kMillisecond);

// The floor: the joined text of every location lower-cased once.
void BM_LowerCaseJoinedTexts(benchmark::State &state) {
    const Pool &p = pool();
    for (auto _ : state) {
        qsizetype total = 0;
        // The fields are read without a check because Pool fills them all. One fixed folder name
        // is joined to each text, which leaves the folder lookup out of the floor.
        for (const Location &l : p.locations)
            total += (*l.kodnev + ' ' + *l.set_nev + ' ' + *l.nev + ' ' + *l.jelleg + ' ' +
                      *l.hely + QStringLiteral(" Mappa 1 Budapest"))
                         .toLower()
                         .size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_LowerCaseJoinedTexts)->Unit(benchmark::kMillisecond);

// A signed-in owner with one recce of 200 stops, shared by the two benchmarks that write their
// order. The ids in stops keep the order of the seeding.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    qint64 recce = 0;
    QList<qint64> stops;
    std::unique_ptr<backend::BackendClient> client;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-ai-tools"), QStringLiteral("Bench"));
        team = owner.team;
        recce = lb.sqlValue(QStringLiteral("insert into public.recces (team_id, nev) values ($1, "
                                           "'Kétszáz') returning id"),
                            {team})
                    .toLongLong();
        // The series runs from 0 to 199, so the order numbers start at 0, as they do in
        // singleUpdates. All the stops are on day 1.
        lb.sql(QStringLiteral("insert into public.recce_stops (recce_id, sorrend, nap, megnevezes) "
                              "select $1, g, 1, 'Megálló ' || g from generate_series(0, $2 - 1) g"),
               {recce, kStops});
        // sqlValue hands back a single value, so the ids are joined in SQL into one
        // comma-separated text and split again here. The order by inside the aggregate makes the
        // list follow sorrend.
        for (const QString &id :
             lb.sqlValue(QStringLiteral("select string_agg(id::text, ',' order by sorrend) from "
                                        "public.recce_stops where recce_id = $1"),
                         {recce})
                 .split(','))
            stops.append(id.toLongLong());
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Team t;
        t.id = team;
        t.nev = QStringLiteral("Bench");
        // Set last, so the current team is in place before a benchmark creates its tools.
        currentTeam().set(t);
    }
};

// Seeded on the first call, ahead of the timed loops, and then reused.
Backend &backendSetup() {
    static Backend b;
    return b;
}

// Every call turns the order round, so that every stop is written.
void BM_ReorderStops200(benchmark::State &state) {
    Backend &b = backendSetup();
    RecceToolExecutor tools(*b.client);
    // A copy, as the shared list must keep its order for the other benchmark.
    QList<qint64> order = b.stops;
    for (auto _ : state) {
        // With an even number of stops none keeps its place between two passes: index i moves to
        // 199 - i, so 0 goes to 199 and 99 to 100.
        std::reverse(order.begin(), order.end());
        QJsonArray ids;
        for (qint64 id : order) ids.append(id);
        const QString answer = await(
            tools.execute(QStringLiteral("reorder_stops"), {{"recce_id", b.recce}, {"stop_ids", ids}}));
        // Both parts are needed: the count shows that all 200 were handled, and the second test
        // rejects an answer that reports a failure beside it.
        if (!answer.contains(QLatin1String("\"reordered\":200")) || answer.contains("failed"))
            throw std::runtime_error(answer.toStdString());
    }
}
// Real time, so that the wait for the requests is counted.
BENCHMARK(BM_ReorderStops200)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

// The list is taken by value, so the coroutine has its own copy while it is suspended. The client
// is only pointed to and must outlive the task.
QCoro::Task<> singleUpdates(backend::BackendClient *client, QList<qint64> order) {
    RecceService recces(*client);
    // Each update is awaited before the next is sent, so the 200 requests never overlap. The index
    // in the list becomes the stop's new order number.
    for (qsizetype i = 0; i < order.size(); ++i) co_await recces.updateOrder(order[i], int(i));
}

void BM_SingleUpdates200(benchmark::State &state) {
    Backend &b = backendSetup();
    QList<qint64> order = b.stops;
    for (auto _ : state) {
        // The same reversal as in BM_ReorderStops200, so that both write the same orders.
        std::reverse(order.begin(), order.end());
        await(singleUpdates(b.client.get(), order));
    }
}
BENCHMARK(BM_SingleUpdates200)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

// Fixed, uneven costs from 65 to 109, the same in every run: i = 0 gives 20 + 0 + 45 = 65, i = 1
// gives 102 and i = 2 gives 20 + 29 + 45 = 94.
QList<double> hundredCosts() {
    QList<double> costs;
    for (int i = 0; i < 100; ++i) costs.append(20 + (i * 37) % 45 + 45);
    return costs;
}

void BM_PlanRouteSplit100(benchmark::State &state) {
    const QList<double> costs = hundredCosts();
    for (auto _ : state) {
        // Each pass splits the same costs twice, once with no value for the last argument and once
        // with 4, so the reported time covers both calls.
        benchmark::DoNotOptimize(RecceToolExecutor::daysOf(costs, 8, std::nullopt));
        benchmark::DoNotOptimize(RecceToolExecutor::daysOf(costs, 8, 4));
    }
}
BENCHMARK(BM_PlanRouteSplit100)->Unit(benchmark::kMicrosecond);

// The floor: summing the same costs twice.
void BM_SumOfCosts100(benchmark::State &state) {
    const QList<double> costs = hundredCosts();
    for (auto _ : state) {
        double sum = 0;
        // Two passes to match the two splits in BM_PlanRouteSplit100.
        for (int pass = 0; pass < 2; ++pass)
            for (double c : costs) sum += c;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SumOfCosts100)->Unit(benchmark::kMicrosecond);

}  // namespace
