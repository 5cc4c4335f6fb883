// The to-do list's redraw for one change: the filters, grouping, sorting and numbering of 5,000
// loaded to-dos, beside the floor of a plain sort of the same rows by date. And the read of
// 5,000 to-dos from the stand-in through the service, beside one select that returns them all as
// a single JSON array.
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>

#include <benchmark/benchmark.h>

#include "models/todo.h"
#include "platform/backend/backend_client.h"
#include "screens/todos/todo_list_view.h"
#include "screens/todos/todo_screen.h"
#include "services/session/project_context.h"
#include "services/todos/todo_service.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// This count sizes both the in-memory list and the rows inserted into the database, and the fetch
// benchmark compares its result with it, so the two halves stay the same size when it changes.
constexpr int kTodos = 5000;

// The list is built once, on the first call, and later callers share it by const reference. The
// fixed seed gives the same rows in every run, which keeps figures comparable. The random draws
// come from one sequence, so adding or removing a draw changes the values after it.
const QList<Todo> &loaded() {
    static const QList<Todo> rows = [] {
        QList<Todo> out;
        QRandomGenerator rng(19);
        const QStringList statuses{"open", "doing", "done"};
        const QStringList people{"u1", "u2", "u3", "u4"};
        const QDate start(2026, 3, 1);
        for (int i = 0; i < kTodos; ++i) {
            Todo t;
            t.id = i + 1;
            t.cim = QStringLiteral("Feladat %1 %2").arg(rng.bounded(100000)).arg(i);
            // Rows whose index divides by 3 get no description, and these are exactly the "open"
            // ones. The word "malom" therefore occurs in 3,333 of the 5,000 rows.
            if (i % 3) t.leiras = QStringLiteral("Leírás a malomról %1").arg(i);
            if (i % 4 == 0) t.kontakt = QStringLiteral("+36 1 %1").arg(rng.bounded(1000000));
            // Dates run from 1 March to 29 May 2026 (offsets 0 to 89), and every seventh row has
            // none, so the code under test also meets undated to-dos.
            if (i % 7) t.datum = start.addDays(int(rng.bounded(90))).startOfDay();
            t.status = statuses.at(i % 3);
            if (i % 5) t.assignedTo = people.at(i % people.size());
            if (i % 6 == 0) t.kategoria = QStringLiteral("hivas");
            t.sorrend = int(rng.bounded(10000));
            out << t;
        }
        return out;
    }();
    return rows;
}

// One redraw's data: the filters, then every group's rows sorted and numbered.
void BM_ListFilterGroupAndNumber(benchmark::State &state, QString group, QString search) {
    const QList<Todo> &rows = loaded();
    TodoFilters filters;
    filters.search = search;
    // A fixed day inside the span of generated dates gives both past and future rows, and the
    // result does not depend on the day of the run.
    const QDate today(2026, 4, 1);
    for (auto _ : state) {
        const QList<Todo> shown = filterTodos(rows, filters, QStringLiteral("u1"), today);
        int numbered = 0;
        for (const TodoGroup &g : TodoListView::groups(shown, group)) {
            const QList<Todo> sorted = TodoListView::sortedRows(g.todos);
            // The sum gives the sorted sizes a use that the optimiser cannot drop.
            if (TodoListView::numbered(group, g.key)) numbered += int(sorted.size());
            benchmark::DoNotOptimize(sorted.data());
        }
        benchmark::DoNotOptimize(numbered);
    }
}
BENCHMARK_CAPTURE(BM_ListFilterGroupAndNumber, datum, QStringLiteral("datum"), QString())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListFilterGroupAndNumber, status, QStringLiteral("status"), QString())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListFilterGroupAndNumber, person_search, QStringLiteral("person"),
                  QStringLiteral("malom"))
    ->Unit(benchmark::kMillisecond);

// The floor: copy the rows and sort them by date, nothing else.
void BM_PlainSortByDate(benchmark::State &state) {
    const QList<Todo> &rows = loaded();
    for (auto _ : state) {
        // QList is implicitly shared, so the rows are really copied when the non-const begin()
        // below detaches the list. That copy falls inside the timed loop.
        QList<Todo> copy = rows;
        std::sort(copy.begin(), copy.end(), [](const Todo &a, const Todo &b) {
            // A missing date becomes an invalid QDateTime, which Qt orders before valid ones, so
            // undated rows come first.
            return a.datum.value_or(QDateTime()) < b.datum.value_or(QDateTime());
        });
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_PlainSortByDate)->Unit(benchmark::kMillisecond);

// ---- The read from the stand-in

struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    bench_support::Owner owner;
    std::unique_ptr<backend::BackendClient> client;

    // The order matters: the insert needs the team that newOwner made, and the sign-in needs that
    // owner's credentials.
    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        owner = bench_support::newOwner(lb, QStringLiteral("bench-todos"),
                                        QStringLiteral("Bench todos"));
        // PostgreSQL arrays start at 1, hence 1 + g % 3: g = 3 gives 'open', g = 1 'doing' and g =
        // 2 'done'.
        lb.sql("insert into public.todos (team_id, cim, leiras, datum, status, sorrend, "
               "reszfeladatok) select $1::uuid, 'Feladat ' || g, 'Leírás ' || g, "
               "date '2026-03-01' + (g % 90), (array['open','doing','done'])[1 + g % 3], g % 100, "
               "'[{\"s\": \"egy\", \"k\": true}]'::jsonb from generate_series(1, $2::int) g",
               {owner.team, kTodos});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        currentProject().set(std::nullopt);
    }
};

// The first caller pays for the set-up, before its timed loop, and both read benchmarks then use
// the same rows.
Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_FetchThroughTheService(benchmark::State &state) {
    Backend &b = backendSetup();
    TodoService service(*b.client);
    for (auto _ : state) {
        const QList<Todo> rows = await(service.fetch(b.owner.team));
        // A short result would look like a fast one, so it is reported as an error.
        if (rows.size() != kTodos) state.SkipWithError("not every to-do came back");
    }
}
BENCHMARK(BM_FetchThroughTheService)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2));

// The floor: one select of every row as one JSON array, read straight from the database.
void BM_OneJsonAggSelect(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        // Descending text order puts 'open' first, then 'done', then 'doing'. The inner select
        // keeps to the one team.
        const QString json = b.lb.sqlValue(
            "select json_agg(t order by status desc, datum, sorrend, id) from (select id, cim, "
            "leiras, kontakt, ido, datum, assigned_to, status, recce_id, location_id, sorrend, "
            "kategoria, prioritas, reszfeladatok from public.todos where team_id = $1) t",
            {b.owner.team});
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_OneJsonAggSelect)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
