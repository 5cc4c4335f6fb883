// The timesheet's read of 40 crew rows × 300 days (12,000 rows) beside one json_agg select of
// them (the floor), and a 60-day marking run written as the tab does (one write of the run),
// and day by day as it did before, beside one upsert of the same 60 rows; and the tab's per-row figures, invoice states and totals of the
// same 40 rows with 800 invoices on one redraw, beside one pass summing the same entries and
// invoices (the floor), against the 16 ms frame.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/timesheet/budget_timesheet_tab.h"
#include "services/budget/crew/timesheet_service.h"
#include <QApplication>
#include <QImage>
#include "services/session/project_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// 40 × 300 gives the 12,000 timesheet rows that the two read benchmarks fetch.
constexpr int kCrew = 40;
constexpr int kDays = 300;
constexpr int kRun = 60;

// The data shared by the benchmarks below. Members are destroyed in reverse order, so the service
// goes before the client it was built from, and the temporary home directory goes last.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<TimesheetService> service;
    QString project;
    qint64 runner = 0;  // the crew row the runs write

    Backend() {
        // Set before the client is made, so that code reading the variable from here on finds the
        // temporary directory.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-timesheet"),
                                    QStringLiteral("Bench team"), QStringLiteral("Bench"));
        project = owner.project;
        lb.sql("insert into public.budget_team (project_id, nev, napidij, sort_order) "
               "select $1::uuid, 'Stábtag ' || g, 30000, g from generate_series(1, $2::int) g",
               {project, kCrew});
        // The cross join gives each crew row one entry per day, from 2027-01-01 to 2027-10-27. The
        // values come from the day number: d = 8 is worked (8 % 5 is 3), with 2 in tulora and 8 %
        // 7 * 10 = 10 in km. Every fifth day, starting with d = 0, is not worked.
        lb.sql("insert into public.timesheet_entries (project_id, member_id, datum, dolgozott, tulora, km) "
               "select $1::uuid, t.id, date '2027-01-01' + d, d % 5 <> 0, d % 3, d % 7 * 10 "
               "from public.budget_team t, generate_series(0, $2::int - 1) d where t.project_id = $1",
               {project, kDays});
        // Twenty invoices for each of the 40 rows make 800. SQL arrays count from 1, hence the +
        // 1: g = 4 picks 'beadva' and g = 5 picks 'jovahagyva', so each state occurs five times
        // per row.
        lb.sql("insert into public.timesheet_invoices (project_id, member_id, datum, osszeg, allapot) "
               "select $1::uuid, t.id, date '2027-01-01' + g, 1000 * g, "
               "(array['beadva','jovahagyva','kifizetve','elutasitva'])[g % 4 + 1] "
               "from public.budget_team t, generate_series(1, 20) g where t.project_id = $1",
               {project});
        // Inserted after the two cross joins, so this row starts with no entries and no invoices.
        // The run benchmarks write only to it and leave the 12,000 seeded days as they were.
        runner = lb.sqlValue("insert into public.budget_team (project_id, nev) values ($1, 'Futó') "
                             "returning id",
                             {project})
                     .toLongLong();
        client = bench_support::signedIn(lb, owner.email, owner.password);
        // The service and tab calls below name no project, so the current one has to be in place
        // before they run.
        currentProject().set(bench_support::projectRow(lb, project));
        service = std::make_unique<TimesheetService>(*client);
    }
};

// Seeding happens once, on the first call, and the result is shared until the program exits. Each
// benchmark calls this before its timed loop, which keeps the set-up out of the figures.
Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_TimesheetFetchAll(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        const Timesheet t = await(b.service->fetchAll());
        benchmark::DoNotOptimize(t.size());
    }
}
BENCHMARK(BM_TimesheetFetchAll)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// The database builds the whole JSON and it stays one string here, with no step that turns it into
// timesheet rows.
void BM_TimesheetJsonAggFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        const QString days = b.lb.sqlValue(
            "select json_agg(json_build_object('member_id', member_id, 'datum', datum, "
            "'dolgozott', dolgozott, 'tulora', tulora, 'km', km)) from public.timesheet_entries "
            "where project_id = $1",
            {b.project});
        benchmark::DoNotOptimize(days.size());
    }
}
BENCHMARK(BM_TimesheetJsonAggFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// Sixty writes, each awaited before the next one starts, so the cost of a round trip is paid sixty
// times. The run covers 2027-03-01 to 2027-04-29.
void BM_SixtyDayRunDayByDay(benchmark::State &state) {
    Backend &b = backendSetup();
    bool worked = true;
    for (auto _ : state) {
        for (int d = 0; d < kRun; ++d) {
            const QString key = QDate(2027, 3, 1).addDays(d).toString(Qt::ISODate);
            await(b.service->setDay(b.runner, key, worked, 1, 0));
        }
        // Flipping the flag makes the next pass change the stored rows instead of writing the same
        // values again.
        worked = !worked;
    }
}
BENCHMARK(BM_SixtyDayRunDayByDay)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// The same sixty days and values as the day-by-day run, handed over in one call. Building the list
// is part of the measured time.
void BM_SixtyDayRunOneWrite(benchmark::State &state) {
    Backend &b = backendSetup();
    bool worked = true;
    for (auto _ : state) {
        QList<TimesheetDayWrite> run;
        for (int d = 0; d < kRun; ++d)
            run.append({QDate(2027, 3, 1).addDays(d).toString(Qt::ISODate), worked, 1, 0});
        await(b.service->setDays(b.runner, run));
        worked = !worked;
    }
}
BENCHMARK(BM_SixtyDayRunOneWrite)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// Writes the sixty rows through the client's query directly, without the timesheet service, so
// each row has to carry its own project and member ids.
void BM_SixtyDayOneUpsertFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    bool worked = true;
    for (auto _ : state) {
        QJsonArray rows;
        for (int d = 0; d < kRun; ++d) {
            QJsonObject row;
            row.insert(QStringLiteral("project_id"), b.project);
            row.insert(QStringLiteral("member_id"), b.runner);
            row.insert(QStringLiteral("datum"), QDate(2027, 3, 1).addDays(d).toString(Qt::ISODate));
            row.insert(QStringLiteral("dolgozott"), worked);
            row.insert(QStringLiteral("tulora"), 1);
            row.insert(QStringLiteral("km"), 0);
            rows.append(row);
        }
        backend::Query q = b.client->from(QStringLiteral("timesheet_entries"));
        // The member and day together are the conflict key: the first write of a day may insert
        // it, and later passes update that row instead of adding a second one.
        q.upsert(rows, QStringLiteral("member_id,datum"));
        await(q.execute());
        worked = !worked;
    }
}
BENCHMARK(BM_SixtyDayOneUpsertFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// The tab is shown and its first load awaited before timing, so the loop works on rows already in
// memory. Each pass asks for the figures, invoice summary, state colour and info text of every
// crew row, then for the totals.
void BM_TabFiguresOnRedraw(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetTimesheetTab tab(*b.client);
    tab.resize(1400, 800);
    tab.show();
    while (tab.loadsFinished() < 1) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    for (auto _ : state) {
        double sum = 0;
        for (const TeamMember &m : tab.crew()) {
            const TimesheetFigures f = tab.figures(m);
            const InvoiceSummary s = tab.szamlaOsszesito(m);
            // The sum has no meaning of its own. It uses each result, the colour included through
            // its red channel, so that the compiler can't drop the work.
            sum += f.actualCost + f.planCost + BudgetTimesheetTab::invoiceStateColor(s.darab, s, false).red();
            benchmark::DoNotOptimize(BudgetTimesheetTab::infoLine(f));
        }
        const BudgetTimesheetTab::Totals t = tab.totals();
        benchmark::DoNotOptimize(sum + t.actual + t.invoiced);
    }
}
BENCHMARK(BM_TabFiguresOnRedraw)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// Loads the tab in the same way as the benchmark above, so both go over the same data.
void BM_TabFiguresOnePassFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetTimesheetTab tab(*b.client);
    tab.resize(1400, 800);
    tab.show();
    while (tab.loadsFinished() < 1) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    for (auto _ : state) {
        double sum = 0;
        // Each entry is visited once: a worked one with 2 in tulora and 10 in km adds 13, an
        // unworked one adds 0. The mixed units don't matter, as only the pass over the data is
        // timed.
        for (const auto &days : tab.entries())
            for (const TimesheetEntry &e : days) sum += e.dolgozott ? e.tulora + e.km + 1 : 0;
        for (const auto &list : tab.invoices())
            for (const TimesheetInvoice &i : list) sum += i.osszeg;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TabFiguresOnePassFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

}  // namespace
