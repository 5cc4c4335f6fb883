// The assistant's budget_summary over 20,000 budget lines and 1,500 guard lines (every read
// through the services, timed by the clock on the wall), beside one pass adding the same amounts
// held in memory (the floor).
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "models/budget_item.h"
#include "models/project.h"
#include "models/security_line.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "services/ai/recce_tool_executor.h"
#include "services/budget/budget_service.h"
#include "services/budget/security/security_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

// Row counts after seeding, the first line made through the tools included.
constexpr int kBudgetLines = 20000;
constexpr int kGuardLines = 1500;

using bench_support::await;

// The signed-in client, the tools and the seeded project that both benchmarks share. The tools are
// built on the client and declared after it, so they are destroyed before it.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<RecceToolExecutor> tools;
    QList<double> amounts;

    Backend() {
        // Set before the account and the client are made, so that whatever reads this variable
        // during the setup finds the temporary directory.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-ai-budget"), QStringLiteral("Bench"), QStringLiteral("Bench"));
        client = bench_support::signedIn(lb, owner.email, owner.password);
        // The tools get only the client in their constructor; the team and the project are set as
        // the current ones before the first tool runs.
        Team t;
        t.id = owner.team;
        currentTeam().set(t);
        Project p;
        p.id = owner.project;
        currentProject().set(p);
        tools = std::make_unique<RecceToolExecutor>(*client);
        // One line and one guard place through the tools, so that the services choose their
        // documents; then the copies beside them.
        await(tools->execute(QStringLiteral("add_budget_item"),
                             {{"name", "Első"}, {"category", "rental"}, {"qty", 1}, {"rate", 1000}}));
        await(tools->execute(QStringLiteral("security_add_location"),
                             {{"scene", "SC1"}, {"shoot_start", "2026-03-02"}, {"shoot_days", 20}}));
        // Joins the project's one line with the numbers 2 to 20,000, which adds 19,999 copies to
        // it. The number g is also the amount, so the amounts differ. SQL arrays start at 1, hence
        // the + 1: g = 2 gives index 3, crew_parking. Every ninth number is marked petty. The
        // statement does not see the rows it is inserting, so the copies are not copied again.
        lb.sql(QStringLiteral(
                   "insert into public.budget_items (project_id, draft_id, megnevezes, kategoria, "
                   "mennyiseg, szorzo, egysegar, osszeg, deviza, petty) select project_id, draft_id, "
                   "'Tétel ' || g, (array['rental','public_domain','crew_parking','additional',"
                   "'other'])[g % 5 + 1], 1, 1, g, g, 'HUF', g % 9 = 0 from public.budget_items, "
                   "generate_series(2, $2) g where project_id = $1"),
               {owner.project, kBudgetLines});
        // Each guard line that the tool made is repeated for 2 to 1,500, so one line becomes 1,500
        // with the same type, fee and day counts.
        lb.sql(QStringLiteral(
                   "insert into public.security_lines (sec_location_id, guard_type, muszakdij, "
                   "napszamok) select sec_location_id, guard_type, muszakdij, napszamok from "
                   "public.security_lines, generate_series(2, $1) where sec_location_id in (select "
                   "id from public.security_locations where project_id = $2)"),
               {kGuardLines, owner.project});
        // Read back through the services, which both collects the floor's numbers and proves that
        // the rows can be reached. A line without an amount counts as 0 and still adds an entry.
        for (const BudgetItem &item : await(BudgetService(*client).fetchAll()))
            amounts.append(item.osszeg.value_or(0));
        // One amount for each entry of the map, not for each line, so a line with two entries adds
        // two products.
        for (const SecurityLine &line : await(SecurityService(*client).fetchLines()))
            for (const auto &[key, n] : line.napszamok) amounts.append(n * line.muszakdij);
        // A lower bound of 21,500 rather than an exact count, since guard lines with several
        // entries give more.
        if (amounts.size() < kBudgetLines + kGuardLines)
            throw std::runtime_error("the bench's rows did not arrive");
    }
};

// Seeded on the first call and kept until the program ends. The benchmarks call it before their
// timed loops, so the seeding is not measured.
Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_BudgetSummary(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        const QString answer = await(b.tools->execute(QStringLiteral("budget_summary"), {}));
        // Any other answer stops the run with its own text, so that a failed call is not timed as
        // a fast summary.
        if (!answer.startsWith(QLatin1String("{\"petty_cash_total_huf\"")))
            throw std::runtime_error(answer.toStdString());
    }
}
// Real time, because the CPU time of this thread would leave out the wait for the backend.
BENCHMARK(BM_BudgetSummary)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

// The floor: the same amounts added once.
void BM_AddTheSameAmounts(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        double sum = 0;
        for (double a : b.amounts) sum += a;
        // Keeps the compiler from dropping a sum that nothing else reads.
        benchmark::DoNotOptimize(sum);
    }
    // Reported beside the time, as the count can exceed the number of rows.
    state.counters["amounts"] = double(b.amounts.size());
}
BENCHMARK(BM_AddTheSameAmounts)->Unit(benchmark::kMicrosecond);

}  // namespace
