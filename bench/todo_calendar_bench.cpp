// The calendar's data for one redraw: the shoot phases built from 500 locations (10 to 40 phase
// days each) and 1,500 security lines, the filters over 5,000 to-dos of a year and their month
// bucketed by day (target: under 50 ms together); the board's three columns over the same
// to-dos, and the board's widgets built for 5,000 to-dos read from the stand-in (each column draws
// its first page of cards); beside the floor of one plain pass bucketing the to-dos by day key.
#include <QApplication>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/app_paths.h"
#include "models/location.h"
#include "models/sec_location.h"
#include "models/team.h"
#include "models/security_line.h"
#include "screens/todos/todo_board_view.h"
#include "screens/todos/todo_calendar_view.h"
#include "screens/todos/todo_screen.h"
#include "services/recce/recce_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

// 1,500 lines over 500 locations come to three lines for each location.
constexpr int kTodos = 5000;
constexpr int kLocations = 500;
constexpr int kLines = 1500;
const QDate kStart(2026, 1, 1);

// Built once and shared by the benchmarks that need no backend. The fixed seed gives the same rows
// on every run, so timings can be compared; adding or reordering the random draws changes the
// data. The statuses rotate, giving 1,667 open, 1,667 doing and 1,666 done.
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
            // bounded(365) yields 0 to 364, so every date falls within 2026. Each row gets a date,
            // which the day key benchmark relies on.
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

// Three linked lists, built once from their own fixed seed. A line points to a schedule row, and
// that row to a location: line index 734 gives 734 % 500 = 234, so schedule id 1234 and location
// id 235.
const Shoot &shoot() {
    static const Shoot s = [] {
        Shoot out;
        QRandomGenerator rng(121);
        for (int i = 0; i < kLocations; ++i) {
            Location l;
            l.id = i + 1;
            l.nev = QStringLiteral("Helyszín %1").arg(i);
            l.shoot_start = kStart.addDays(int(rng.bounded(330)));
            // The upper bound of bounded() is excluded: 3 to 9 prep days, 5 to 19 shoot days and 2
            // to 9 wrap days.
            l.prep_days = int(rng.bounded(3, 10));
            l.shoot_days = int(rng.bounded(5, 20));
            l.wrap_days = int(rng.bounded(2, 10));
            // The second day of the shoot is the hold day; with at least five shoot days it always
            // lies inside the shoot.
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
            // The same modulo as in secLocationId, so the guard days start with the shoot of the
            // location the line belongs to. Twenty days per line make 30,000 entries in all.
            const Location &l = out.locations.at(i % kLocations);
            for (int d = 0; d < 20; ++d)
                line.napszamok.append({RecceService::dateKey(l.shoot_start->addDays(d)), 1.5});
            out.lines << line;
        }
        return out;
    }();
    return s;
}

// Repeats the whole chain on every pass, phases included, with nothing kept between passes. The
// user and the date are fixed, so the outcome doesn't depend on the day it is run.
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
        // Some cells of the month grid may hold no day and are skipped. value() returns an empty
        // list for a day without to-dos and, unlike operator[], adds nothing to the hash.
        for (const std::optional<QDate> &day : monthCells(QDate(2026, 6, 1)))
            if (day) cells += int(byDay.value(*day).size() + phases.value(RecceService::dateKey(*day)).size());
        benchmark::DoNotOptimize(cells);
    }
}
BENCHMARK(BM_PhasesFiltersAndMonth)->Unit(benchmark::kMillisecond);

// One pass asks for all three columns, each picked from the full list of 5,000.
void BM_BoardColumns(benchmark::State &state) {
    const QList<Todo> &rows = todos();
    for (auto _ : state)
        for (const char *status : {"open", "doing", "done"})
            benchmark::DoNotOptimize(TodoBoardView::columnRows(rows, QLatin1String(status)).size());
}
BENCHMARK(BM_BoardColumns)->Unit(benchmark::kMillisecond);

// The board's widgets: the tab opened on 5,000 to-dos of the stand-in, then its board drawn again.
struct BoardTab {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<TodoScreen> screen;

    // The order matters: the home directory, the session contexts and the saved view are all set
    // before the screen is made, so that it opens on the board with this team's to-dos.
    BoardTab() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-board"), QStringLiteral("Bench board"));
        // g % 365 spreads the rows over 2026 and g % 3 rotates the status. Each row also carries
        // two subtasks, one with "k" true and one with it false.
        lb.sql("insert into public.todos (team_id, cim, datum, status, sorrend, reszfeladatok) "
               "select $1::uuid, 'Lebeszélni: helyszín ' || g, date '2026-01-01' + (g % 365), "
               "(array['open','doing','done'])[1 + g % 3], g % 100, "
               "'[{\"s\": \"egy\", \"k\": true}, {\"s\": \"ketto\", \"k\": false}]'::jsonb "
               "from generate_series(1, $2::int) g",
               {owner.team, kTodos});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Team t;
        t.id = owner.team;
        currentTeam().set(t);
        currentProject().set(std::nullopt);
        const auto store = AppPaths::settings();
        store->setValue(QStringLiteral("todo_view"), QStringLiteral("board"));
        AppPaths::commitSettings(*store);
        screen = std::make_unique<TodoScreen>(*client, nullptr);
        screen->resize(1400, 900);
        screen->show();
        while (screen->loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The one instance is static, and its destructor could run after the QApplication is gone,
        // which a widget must not outlive. The hook captures this, so a BoardTab must stay alive
        // until it has run.
        bench_support::beforeExit([this] { screen.reset(); });
    }
};

void BM_BoardBuild5000(benchmark::State &state) {
    static BoardTab tab;
    // Fewer rows would make the board look faster than it is; after SkipWithError the timed loop
    // doesn't run.
    if (tab.screen->todos().size() != kTodos) state.SkipWithError("not every to-do was read");
    for (auto _ : state) {
        tab.screen->boardView()->rebuild();
        // Handles the events the rebuild has queued, so their cost counts towards the pass.
        QApplication::processEvents();
    }
}
BENCHMARK(BM_BoardBuild5000)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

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
