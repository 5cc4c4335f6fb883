// The crew plan's read with the timesheet's actuals for 40 crew rows and 12,000 timesheet days,
// beside one json_agg select of the same rows in the database (the floor); the Team tab's load
// to its painted frame with 40 rows over 365 days, and a painted stroke to its frame, beside
// repainting it unchanged; a day switched off for all 40 rows beside one update of them; the row
// menu's "dup" to its painted frame beside the load's reads alone.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/crew/budget_team_tab.h"
#include "screens/budget/crew/crew_weekly_view.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/crew/team_service.h"
#include "services/session/project_context.h"
#include "widgets/day_matrix.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

constexpr int kCrew = 40;
constexpr int kDays = 300;  // 40 × 300 = 12,000 timesheet days

struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<TeamService> service;
    QString project;
    qint64 draft = 0;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-team"), QStringLiteral("Bench team"),
                                    QStringLiteral("Bench"));
        project = owner.project;
        lb.sql("update public.projects set kezdo_datum = '2027-01-01', veg_datum = '2027-12-31' "
               "where id = $1",
               {project});
        draft = lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, fo) "
                            "values ($1, $2, 'team', true) returning id",
                            {project, owner.team})
                    .toLongLong();
        lb.sql("insert into public.budget_team (project_id, draft_id, nev, pozicio, napidij, "
               "napszamok, sort_order) select $1::uuid, $2::bigint, 'Stábtag ' || g, 'Pozíció', "
               "30000, (select jsonb_object_agg(to_char(date '2027-01-01' + d, 'YYYY-MM-DD'), 1) "
               "from generate_series(0, 364, 2) d), g from generate_series(1, $3::int) g",
               {project, draft, kCrew});
        lb.sql("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, days) "
               "select $1::uuid, $2::bigint, 'Fázis ' || g, (array['prep','shoot','wrap'])[g % 3 + 1], "
               "date '2027-01-01' + g * 30, 25 from generate_series(0, 11) g",
               {project, draft});
        lb.sql("insert into public.timesheet_entries (project_id, member_id, datum, dolgozott, tulora, km) "
               "select $1::uuid, t.id, date '2027-01-01' + d, d % 5 <> 0, d % 3, d % 7 * 10 "
               "from public.budget_team t, generate_series(0, $2::int - 1) d where t.project_id = $1",
               {project, kDays});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        currentProject().set(bench_support::projectRow(lb, project));
        foTeamDraft().set(draft);
        service = std::make_unique<TeamService>(*client);
    }
};

Backend &backendSetup() {
    static Backend b;
    return b;
}

// Shows the tab at 1400 × 800 and waits for its first load.
void showLoaded(BudgetTeamTab &tab) {
    tab.resize(1400, 800);
    tab.show();
    while (tab.loadsFinished() < 1) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

void BM_FetchWithActuals(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        const QList<TeamMember> rows = await(b.service->fetchWithActuals());
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_FetchWithActuals)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_JsonAggSelectFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        const QString crew = b.lb.sqlValue(
            "select json_agg(t order by sort_order, created_at, id) from public.budget_team t "
            "where project_id = $1 and draft_id = $2",
            {b.project, b.draft});
        const QString days = b.lb.sqlValue(
            "select json_agg(json_build_object('member_id', member_id, 'datum', datum, "
            "'dolgozott', dolgozott, 'tulora', tulora, 'km', km)) from public.timesheet_entries "
            "where project_id = $1",
            {b.project});
        benchmark::DoNotOptimize(crew.size() + days.size());
    }
}
BENCHMARK(BM_JsonAggSelectFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_TabLoadToFrame(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetTeamTab tab(*b.client);
    showLoaded(tab);
    QImage frame(tab.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const int before = tab.loadsFinished();
        await(tab.load());
        if (tab.loadsFinished() != before + 1) state.SkipWithError("the load did not finish");
        tab.render(&frame);
    }
}
BENCHMARK(BM_TabLoadToFrame)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_TabRepaintFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetTeamTab tab(*b.client);
    showLoaded(tab);
    QImage frame(tab.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) tab.render(&frame);
}
BENCHMARK(BM_TabRepaintFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));


void mouse(QWidget *w, QEvent::Type type, QPoint pos) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// One stroke of three days on the first row, press to painted frame (the save runs behind).
void BM_PaintStrokeToFrame(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetTeamTab tab(*b.client);
    showLoaded(tab);
    QImage frame(tab.size(), QImage::Format_ARGB32_Premultiplied);
    int day = 0;
    for (auto _ : state) {
        DayMatrix *m = tab.matrix();
        QWidget *area = m->dayArea();
        const int y = DayMatrix::cellsTop + 10;
        mouse(area, QEvent::MouseButtonPress, {day * 26 + 13, y});
        mouse(area, QEvent::MouseMove, {(day + 2) * 26 + 13, y});
        mouse(area, QEvent::MouseButtonRelease, {(day + 2) * 26 + 13, y});
        QApplication::processEvents();
        tab.render(&frame);
        state.PauseTiming();
        while (tab.pendingSaves() > 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        day = (day + 3) % 30;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaintStrokeToFrame)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// "Senki nem dolgozik ezen a napon" over the 40 rows: one write naming the rows and the day, the
// rows shown as written, and the write alone, beside one update of the rows (the floor).
void BM_NobodyWorksThatDay(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetTeamTab tab(*b.client);
    showLoaded(tab);
    const DayCol day = tab.matrix()->config().days.value(4);
    for (auto _ : state) await(tab.applyDay(day, QStringLiteral("all_off")));
}
BENCHMARK(BM_NobodyWorksThatDay)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// The choice's write alone: the one request the tab sends (the 40 ids and the day; the whole
// plans go only to an older backend or the offline queue).
void BM_NobodyWorksThatDayWriteAlone(benchmark::State &state) {
    Backend &b = backendSetup();
    const QList<TeamMember> rows = await(b.service->fetchAll());
    QList<TeamDaysWrite> writes;
    for (const TeamMember &m : rows) {
        QList<QPair<QString, double>> days = m.napszamok;
        days.removeIf([](const auto &d) { return d.first == QLatin1String("2027-01-05"); });
        writes.append({m.id, days, m.atalany, m.napidij});
    }
    for (auto _ : state) await(b.service->setDayMany(writes, QStringLiteral("2027-01-05"), 0));
}
BENCHMARK(BM_NobodyWorksThatDayWriteAlone)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_OneUpdateOfTheRowsFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state)
        b.lb.sql("update public.budget_team set napszamok = napszamok - '2027-01-05' "
                 "where project_id = $1 and draft_id = $2",
                 {b.project, b.draft});
}
BENCHMARK(BM_OneUpdateOfTheRowsFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// The procedure the choice calls, run in the database itself (no request, no row security):
// what the one statement costs beside the plain update.
//
// With the new plan and its day count written as steps the planner folded into each place they
// were used, each row's plan was read and rebuilt three times and its days counted twice: 7.57 ms
// against the plain update's 3.39 ms (2.2×). Built and counted once per row: 6.15 ms against
// 4.01 ms (1.5×), medians of 3 runs on a loaded machine.
void BM_OneDayProcedureInTheDatabase(benchmark::State &state) {
    Backend &b = backendSetup();
    const QString ids = b.lb.sqlValue("select array_agg(id)::text from public.budget_team where "
                                      "project_id = $1 and draft_id = $2",
                                      {b.project, b.draft});
    for (auto _ : state)
        b.lb.sql("select public.budget_team_set_day($1::bigint[], '2027-01-05', 0)", {ids});
}
BENCHMARK(BM_OneDayProcedureInTheDatabase)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));


// The row menu's "dup" (the insert and the reload) to the painted frame.
void BM_DuplicateRowToFrame(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetTeamTab tab(*b.client);
    showLoaded(tab);
    QImage frame(tab.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const TeamMember first = tab.members().value(0);
        await(tab.rowMenuChoice(first, tab.matrix()->config().days, QStringLiteral("dup")));
        tab.render(&frame);
        state.PauseTiming();
        b.lb.sql("delete from public.budget_team where id = (select max(id) from public.budget_team "
                 "where project_id = $1)",
                 {b.project});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DuplicateRowToFrame)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// The load's reads alone.
void BM_LoadReadsFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        const QList<TeamMember> rows = await(b.service->fetchWithActuals());
        const QList<BudgetPhase> phases = await(b.service->fetchPhases());
        const QSet<QString> shoot = await(b.service->fetchPoolShootDays());
        const QMap<QString, QString> holidays =
            await(b.service->fetchHolidays(QDate(2027, 1, 1), QDate(2027, 12, 31)));
        benchmark::DoNotOptimize(rows.size() + phases.size() + shoot.size() + holidays.size());
    }
}
BENCHMARK(BM_LoadReadsFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));


// The weekly view's figures for 40 rows over 365 days in 52 weeks, each cell counted over every
// day column as the view does it, beside one pass that buckets each planned day into its week.
struct WeeklyData {
    QList<DayCol> cols;
    QList<TeamMember> crew;
    QList<crew_weekly::Week> weeks;
    WeeklyData() {
        BudgetPhase year;
        year.nev = QStringLiteral("Év");
        year.tipus = QStringLiteral("shoot");
        year.startDate = QDate(2027, 1, 4);  // a Monday: 52 weeks and a day
        year.days = 365;
        cols = buildDayCols(QDate(2027, 1, 4), QDate(2027, 1, 4).addDays(364), {year});
        for (int i = 0; i < kCrew; ++i) {
            TeamMember m;
            m.id = i + 1;
            m.napidij = 30000;
            for (int d = i % 2; d < 365; d += 2) m.napszamok.append({cols[d].key(), 1});
            crew.append(m);
        }
        weeks = crew_weekly::weeks(cols);
    }
};

void BM_WeeklyFiguresAsTheViewCounts(benchmark::State &state) {
    static const WeeklyData data;
    for (auto _ : state) {
        double sum = 0;
        for (const TeamMember &m : data.crew)
            for (const crew_weekly::Week &w : data.weeks) sum += crew_weekly::weekCost(m, data.cols, w.band, w.week);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_WeeklyFiguresAsTheViewCounts)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_WeeklyBucketFloor(benchmark::State &state) {
    static const WeeklyData data;
    for (auto _ : state) {
        QHash<QString, int> weekOf;
        for (int i = 0; i < data.cols.size(); ++i) weekOf.insert(data.cols[i].key(), data.cols[i].block * 100 + data.cols[i].week);
        double sum = 0;
        for (const TeamMember &m : data.crew) {
            QHash<int, int> days;
            for (const auto &[k, v] : m.napszamok)
                if (v > 0) ++days[weekOf.value(k)];
            for (auto it = days.cbegin(); it != days.cend(); ++it) sum += it.value() * m.napidij.value_or(0);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_WeeklyBucketFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

}  // namespace
