// The top sheet's sums: the counting lines (sheet flags), the per-sheet sums and the grand total
// over 20,000 lines on 500 sheets, beside a plain loop adding the same doubles (the floor). And
// the read of 5,000 lines through the disk-cache race beside one json_agg select of the same
// rows in the database.
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "models/budget_item.h"
#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "services/budget/topsheet_totals.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_flags_service.h"
#include "services/budget/budget_service.h"
#include "services/session/project_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Times two separate things: summing budget lines in memory, and reading them from the database.
// The sums use lines(), built once and shared with the plain loop, together with the switches from
// flags(); they need no backend. The reads share one Backend, made when the first of them runs,
// which inserts its own rows and sets the current project and draft before it creates the service.
// The sheet numbering in lines() and the keys in flags() have to agree, or the switches would meet
// no lines.
constexpr int kLines = 20000;
constexpr int kSheets = 500;
constexpr int kReadLines = 5000;

const QList<BudgetItem> &lines() {
    static const QList<BudgetItem> rows = [] {
        QList<BudgetItem> out;
        const QStringList categories{"rental", "public_domain", "crew_parking", "additional"};
        for (int i = 0; i < kLines; ++i) {
            BudgetItem b;
            b.id = i + 1;
            const int sheet = i % kSheets;
            // Every third sheet is known by its name, the others by a location id. Sheet 0 takes
            // the name branch, so no line gets the location id 0.
            if (sheet % 3 == 0) {
                b.lapNev = QStringLiteral("Lap %1").arg(sheet);
            } else {
                b.locationId = sheet;
                b.locationNev = QStringLiteral("Helyszín %1").arg(sheet);
            }
            b.kategoria = categories.at(i % categories.size());
            b.osszeg = 1000.0 + i;
            out << b;
        }
        return out;
    }();
    return rows;
}

QMap<QString, LapFlag> flags() {
    QMap<QString, LapFlag> f;
    // Every tenth sheet has a flag, 50 in all. Sheet 20 is inactive as a whole. Sheet 10 stays
    // active with crew_parking switched off, and all its lines are in that category, since 10 % 4
    // is 2.
    for (int s = 0; s < kSheets; s += 10) {
        LapFlag flag;
        flag.aktiv = s % 20 != 0;
        flag.offSzekciok.insert(QStringLiteral("crew_parking"));
        // The key follows the same split by three as lines(): sheet 30 gives "lap-Lap 30" and
        // sheet 10 gives "loc-10".
        f.insert(s % 3 == 0 ? QStringLiteral("lap-Lap %1").arg(s) : QStringLiteral("loc-%1").arg(s),
                 flag);
    }
    return f;
}

void BM_TopsheetSums(benchmark::State &state) {
    const QList<BudgetItem> &items = lines();
    const QMap<QString, LapFlag> f = flags();
    for (auto _ : state) {
        // The filtering by flags is repeated in each iteration, so its cost is part of the result.
        const auto sums = TopsheetTotals::sheetSums(BudgetFlagsService::aktivak(items, f));
        benchmark::DoNotOptimize(sums.total);
    }
}
BENCHMARK(BM_TopsheetSums)->Unit(benchmark::kMillisecond);

void BM_PlainSumFloor(benchmark::State &state) {
    std::vector<double> amounts;
    // The amounts are copied out beforehand, with 0 for a missing one, so the loop reads nothing
    // but adjacent doubles.
    for (const BudgetItem &b : lines()) amounts.push_back(b.osszeg.value_or(0));
    for (auto _ : state) {
        double sum = 0;
        for (const double a : amounts) sum += a;
        benchmark::DoNotOptimize(sum);
    }
}
// Reported in microseconds, while the sums above are in milliseconds; convert before comparing.
BENCHMARK(BM_PlainSumFloor)->Unit(benchmark::kMicrosecond);

// ---- The read against the stand-in

struct Backend {
    // Members are destroyed in reverse order: the service goes before the client it was built on,
    // and the directory goes last.
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<BudgetService> service;
    QString project;
    qint64 draft = 0;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-budget"),
                                    QStringLiteral("Bench budget"), QStringLiteral("Bench"));
        project = owner.project;
        draft = lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, fo) "
                            "values ($1, $2, 'loc', true) returning id",
                            {project, owner.team})
                    .toLongLong();
        // Row 3 has quantity 2, price 1003 and amount 2006, and lies on Lap 3; each of the 50
        // sheets gets 100 rows.
        lb.sql("insert into public.budget_items (project_id, draft_id, megnevezes, kategoria, "
               "mennyiseg, egyseg, szorzo, egysegar, osszeg, deviza, lap_nev, tetel_sorrend) "
               "select $1::uuid, $2::bigint, 'Tétel ' || g, 'rental', 2, 'days', 1, 1000 + g, "
               "2 * (1000 + g), 'HUF', 'Lap ' || (g % 50), g from generate_series(1, $3::int) g",
               {project, draft, kReadLines});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Project p;
        p.id = project;
        currentProject().set(p);
        // fetchAll() takes no arguments, so the project and the draft are set as current before it
        // is called.
        foLocDraft().set(draft);
        service = std::make_unique<BudgetService>(*client);
    }
};

Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_FetchAllRaced(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        const QList<BudgetItem> items = await(b.service->fetchAll());
        benchmark::DoNotOptimize(items.size());
    }
}
BENCHMARK(BM_FetchAllRaced)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_JsonAggSelectFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        // The database orders the rows and builds the whole JSON text, and nothing is parsed into
        // BudgetItem here. The insert gives no location_id, so the order rests on tetel_sorrend.
        const QString json = b.lb.sqlValue(
            "select json_agg(t order by location_id nulls last, tetel_sorrend nulls last, "
            "created_at nulls last, id) from (select b.id, megnevezes, kategoria, mennyiseg, "
            "egyseg, szorzo, egysegar, osszeg, deviza, location_id, megjegyzes, petty, "
            "petty_elado, petty_szamlaszam, petty_datum, petty_netto, petty_szemely, "
            "petty_elkoltve, petty_sorrend, lap_nev, lap_sorrend, tetel_sorrend, b.created_at, "
            "(select json_build_object('nev', l.nev) from public.locations l "
            "where l.id = b.location_id) as locations from public.budget_items b "
            "where project_id = $1 and draft_id = $2) t",
            {b.project, b.draft});
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_JsonAggSelectFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
