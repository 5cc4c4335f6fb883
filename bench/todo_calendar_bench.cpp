// The calendar's data for one redraw: the shoot phases built from 500 locations (10 to 40 phase
// days each) and 1,500 security lines, the filters over 5,000 to-dos of a year and their month
// bucketed by day (target: under 50 ms together); the board's three columns over the same
// to-dos; beside the floor of one plain pass bucketing the to-dos by day key.
#include <QHash>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include "models/location.h"
#include "models/sec_location.h"
#include "models/security_line.h"
#include "screens/todos/todo_board_view.h"
#include "screens/todos/todo_calendar_view.h"
#include "screens/todos/todo_screen.h"
#include "services/recce/recce_service.h"
#include "support/bench_support.h"

namespace {

constexpr int kTodos = 5000;
constexpr int kLocations = 500;
constexpr int kLines = 1500;
const QDate kStart(2026, 1, 1);

const QList<Todo> &todos() {
    static const QList<Todo> rows = [] {
        QList<Todo> out;
        QRandomGenerator rng(120);
        const QStringList statuses{"open", "doing", "done"};
        for (int i = 0; i < kTodos; ++i) {
            Todo t;
            t.id = i + 1;
            t.cim = QStringLiteral("Lebeszélni: helyszín %1").arg(i);
            t.status = statuses.at(i % 3);
            t.datum = kStart.addDays(int(rng.bounded(365))).startOfDay();
            t.sorrend = int(rng.bounded(100));
            out << t;
        }
        return out;
    }();
    return rows;
}

struct Shoot {
    QList<Location> locations;
    QList<SecLocation> schedule;
    QList<SecurityLine> lines;
};

const Shoot &shoot() {
    static const Shoot s = [] {
        Shoot out;
        QRandomGenerator rng(121);
        for (int i = 0; i < kLocations; ++i) {
            Location l;
            l.id = i + 1;
            l.nev = QStringLiteral("Helyszín %1").arg(i);
            l.shoot_start = kStart.addDays(int(rng.bounded(330)));
            l.prep_days = int(rng.bounded(3, 10));
            l.shoot_days = int(rng.bounded(5, 20));
            l.wrap_days = int(rng.bounded(2, 10));
            l.hold_napok << RecceService::dateKey(l.shoot_start->addDays(1));
            out.locations << l;
            SecLocation s;
            s.id = 1000 + i;
            s.locationId = l.id;
            out.schedule << s;
        }
        for (int i = 0; i < kLines; ++i) {
            SecurityLine line;
            line.id = i + 1;
            line.secLocationId = 1000 + i % kLocations;
            line.guardType = i % 3 == 0 ? QStringLiteral("base") : QStringLiteral("day");
            const Location &l = out.locations.at(i % kLocations);
            for (int d = 0; d < 20; ++d)
                line.napszamok.append({RecceService::dateKey(l.shoot_start->addDays(d)), 1.5});
            out.lines << line;
        }
        return out;
    }();
    return s;
}

void BM_PhasesFiltersAndMonth(benchmark::State &state) {
    const Shoot &s = shoot();
    const QList<Todo> &rows = todos();
    TodoFilters filters;
    filters.hideDone = true;
    for (auto _ : state) {
        const auto phases = buildForgatas(s.locations, guardCounts(s.schedule, s.lines));
        const QList<Todo> shown = filterTodos(rows, filters, QStringLiteral("u1"), QDate(2026, 6, 1));
        QHash<QDate, QList<Todo>> byDay;
        for (const Todo &t : shown)
            if (t.datum) byDay[t.datum->date()].append(t);
        int cells = 0;
        for (const std::optional<QDate> &day : monthCells(QDate(2026, 6, 1)))
            if (day) cells += int(byDay.value(*day).size() + phases.value(RecceService::dateKey(*day)).size());
        benchmark::DoNotOptimize(cells);
    }
}
BENCHMARK(BM_PhasesFiltersAndMonth)->Unit(benchmark::kMillisecond);

void BM_BoardColumns(benchmark::State &state) {
    const QList<Todo> &rows = todos();
    for (auto _ : state)
        for (const char *status : {"open", "doing", "done"})
            benchmark::DoNotOptimize(TodoBoardView::columnRows(rows, QLatin1String(status)).size());
}
BENCHMARK(BM_BoardColumns)->Unit(benchmark::kMillisecond);

// The floor: the to-dos bucketed by their day key, nothing else.
void BM_BucketByDayKey(benchmark::State &state) {
    const QList<Todo> &rows = todos();
    for (auto _ : state) {
        QHash<QString, QList<Todo>> byKey;
        for (const Todo &t : rows) byKey[RecceService::dateKey(*t.datum)].append(t);
        benchmark::DoNotOptimize(byKey.size());
    }
}
BENCHMARK(BM_BucketByDayKey)->Unit(benchmark::kMillisecond);

}  // namespace
