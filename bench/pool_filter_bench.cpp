// The pool's content rebuild for one keystroke: status filter, search and sort of 10,000 loaded
// locations (target: well under 16 ms, one frame), beside the floor of a plain std::sort of the
// same rows by name. And the stored manual order of 1,000 shown locations against the stand-in:
// the one-transaction write beside 1,000 single updates sent one after another.
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/pool/pool_filter.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

constexpr int kLoaded = 10000;
constexpr int kShown = 1000;

// Builds the rows once, on the first call, and hands out the same list afterwards. The fixed seed
// gives the same rows in each run, so timings can be compared; the numbers come from one sequence,
// so adding or dropping a draw changes the rows after it.
QList<Location> loadedRows() {
    static const QList<Location> rows = [] {
        QList<Location> out;
        QRandomGenerator rng(7);
        const QStringList statuses{"yes", "maybe", "no", "other"};
        const QStringList places{"Budapest", "Pécs", "Szentendre", "Győr", "Eger", "Tihany"};
        for (int i = 0; i < kLoaded; ++i) {
            Location l;
            l.id = i + 1;
            // The index at the end keeps the names distinct even when the random number repeats,
            // so a sort by name has no ties.
            l.nev = QStringLiteral("Helyszín %1 %2").arg(rng.bounded(100000)).arg(i);
            // Every hely ends in "kert", so the queries "kert" and "k" both occur in every row.
            l.hely = places.at(int(rng.bounded(places.size()))) + QStringLiteral(" kert");
            if (i % 4 == 0) l.kodnev = QStringLiteral("KÓD-%1").arg(i);
            l.pontos_cim = QStringLiteral("Fő utca %1.").arg(rng.bounded(200));
            l.set_nev = QStringLiteral("Kocsma / Udvar %1").arg(i % 17);
            // Every fifth row stays without a status: i = 5 gets none, i = 6 gets statuses[2],
            // "no". Likewise a row with i % 3 == 0 has no pool_sorrend, so the manual order meets
            // rows with and without a position.
            if (i % 5) l.status = statuses.at(i % statuses.size());
            if (i % 3) l.pool_sorrend = int(rng.bounded(100000));
            out << l;
        }
        return out;
    }();
    return rows;
}

const QStringList kAllStatuses{"maybe", "yes", "no", "other", "none"};

// One keystroke: the whole filter, search and sort, by sort order and query.
void BM_PoolKeystroke(benchmark::State &state, QString sort, QString query) {
    const QList<Location> rows = loadedRows();
    for (auto _ : state) {
        QList<Location> shown = PoolFilter::apply(rows, kAllStatuses, query, sort);
        benchmark::DoNotOptimize(shown.data());
    }
    // Counted by one more call after the timed loop, so the count does not add to the time.
    state.counters["rows"] = double(PoolFilter::apply(rows, kAllStatuses, query, sort).size());
}
BENCHMARK_CAPTURE(BM_PoolKeystroke, recent_empty, QStringLiteral("recent"), QString())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PoolKeystroke, name_empty, QStringLiteral("name"), QString())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PoolKeystroke, status_kert, QStringLiteral("status"), QStringLiteral("kert"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PoolKeystroke, manual_k, QStringLiteral("manual"), QStringLiteral("k"))
    ->Unit(benchmark::kMillisecond);
// No text built in loadedRows() contains "xyzw", so this is the search without a hit.
BENCHMARK_CAPTURE(BM_PoolKeystroke, name_nomatch, QStringLiteral("name"), QStringLiteral("xyzw"))
    ->Unit(benchmark::kMillisecond);

// The floor: copy the rows and std::sort them by the stored name, nothing else.
void BM_PlainSortByName(benchmark::State &state) {
    const QList<Location> rows = loadedRows();
    for (auto _ : state) {
        // The copy shares its data with rows until the non-const begin() detaches it, so the real
        // copying falls inside the timed loop. It also keeps rows unsorted for the next pass,
        // which would otherwise sort a list already in order.
        QList<Location> copy = rows;
        // Dereferencing nev unchecked relies on loadedRows() setting it on every row.
        std::sort(copy.begin(), copy.end(),
                  [](const Location &a, const Location &b) { return *a.nev < *b.nev; });
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_PlainSortByName)->Unit(benchmark::kMillisecond);

// ---- The order write against the stand-in

struct Backend {
    // Members are destroyed in reverse order: the service goes before the queue and the client it
    // was given, and the temporary folder goes last.
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> service;
    QList<QPair<qint64, int>> positions;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-order"), QStringLiteral("Bench order"));
        lb.sql("insert into public.locations (team_id, nev) "
               "select $1::uuid, 'Hely ' || g from generate_series(1, $2::int) g",
               {owner.team, kShown});
        const QString ids = lb.sqlValue(
            "select string_agg(id::text, ',' order by id) from public.locations "
            "where team_id = $1",
            {owner.team});
        int n = 0;
        // Positions step by ten in id order: 0, 10, 20, up to 9990 for the thousandth row.
        for (const QString &id : ids.split(QLatin1Char(','))) positions.append({id.toLongLong(), 10 * n++});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        queue = std::make_unique<SyncQueue>();
        queue->setUserId(owner.user);
        service = std::make_unique<LocationService>(*client, queue.get());
    }
};

// Built on the first call and shared by both order benchmarks, so the sign-in and the inserts
// happen once, ahead of the timed loops.
Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_PoolOrderOneTransaction(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) await(b.service->setPoolOrder(b.positions));
}
BENCHMARK(BM_PoolOrderOneTransaction)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2));

void BM_PoolOrderSingleUpdates(benchmark::State &state) {
    Backend &b = backendSetup();
    // With the procedure renamed, the same setPoolOrder call cannot reach it and sends the single
    // updates instead. The argument types are part of the function's identity in PostgreSQL, so
    // they must match its signature.
    b.lb.sql("alter function public.set_pool_order(bigint[], integer[]) rename to "
             "set_pool_order_bench_hidden");
    for (auto _ : state) await(b.service->setPoolOrder(b.positions));
    // The old name has to come back after the loop, because BM_PoolOrderOneTransaction depends on
    // it.
    b.lb.sql("alter function public.set_pool_order_bench_hidden(bigint[], integer[]) rename to "
             "set_pool_order");
}
BENCHMARK(BM_PoolOrderSingleUpdates)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(2));

}  // namespace
