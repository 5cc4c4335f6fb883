// The location budget tab with 2,000 lines on 40 sheets: switching a sheet off and on, from the
// write through the reload of lines and flags to the rebuilt chips and sheet, painted; beside the
// same reload's two reads alone (the floor).
#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/budget_location_tab.h"
#include "services/budget/budget_flags_service.h"
#include "services/budget/budget_service.h"
#include "services/session/project_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Holds the loaded tab and a pointer to the client behind it, so that the floor can read over the
// same signed-in connection settings as the tab does.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<BudgetLocationTab> tab;
    backend::BackendClient *client = nullptr;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-budget-location"), QStringLiteral("Bench location budget"),
            QStringLiteral("Bench"));
        const QString draft = lb.sqlValue("insert into public.budget_versions (project_id, team_id, "
                                          "module, fo) values ($1, $2, 'loc', true) returning id",
                                          {owner.project, owner.team});
        // Since 40 is a multiple of 4, all lines of a sheet fall in one category: g = 5, 45, 85
        // and so on land on "Lap 5" with sort value 50, all "public_domain". SQL arrays count from
        // 1, hence the 1 +. Each sheet gets 50 lines.
        lb.sql("insert into public.budget_items (project_id, draft_id, megnevezes, kategoria, "
               "mennyiseg, egysegar, osszeg, lap_nev, lap_sorrend) select $1::uuid, $2::bigint, "
               "'Tétel ' || g, (array['rental','public_domain','crew_parking','additional'])"
               "[1 + g % 4], 1, g, g, 'Lap ' || (g % 40), (g % 40) * 10 "
               "from generate_series(1, 2000) g",
               {owner.project, draft});
        backend::ClientOptions options;
        options.useKeychain = false;
        client = &backend::BackendClient::init(lb.url(), lb.anonKey(), options);
        await(client->initialize());
        await(client->auth().signInWithPassword(owner.email, owner.password));
        Project p;
        p.id = owner.project;
        // Set before the tab is created, because the tab's loading and the services' fetchAll
        // calls are not passed a project.
        currentProject().set(p);
        tab = std::make_unique<BudgetLocationTab>(*client);
        tab->setLocale(QLocale(QStringLiteral("en")));
        tab->resize(1200, 800);
        tab->show();
        while (tab->isLoading()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();
    }
};

// Never deleted, so the widgets are not destroyed after the QApplication at program exit.
Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

void BM_FlagSwitchToRedraw(benchmark::State &state) {
    Setup &s = setup();
    // Dereferenced without a check: it relies on the setup having loaded sheets, so that one is in
    // effect. The key is read once, so every iteration switches the same sheet.
    const QString key = *s.tab->effectiveKey();
    for (auto _ : state) {
        // One iteration is a single switch, so off and on alternate between iterations rather than
        // both being in one.
        await(s.tab->toggleLap(key));
        // Paints at once; the call after it then handles the events that the rebuild has queued,
        // still within the timing.
        s.tab->repaint();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_FlagSwitchToRedraw)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2));

// Runs the two reads one after the other, with no widgets involved, so the difference from the
// switch is the write plus the rebuilding and painting.
void BM_ReloadReadsFloor(benchmark::State &state) {
    Setup &s = setup();
    BudgetService service(*s.client);
    BudgetFlagsService flags(*s.client);
    for (auto _ : state) {
        benchmark::DoNotOptimize(await(service.fetchAll()));
        benchmark::DoNotOptimize(await(flags.fetchAll()));
    }
}
BENCHMARK(BM_ReloadReadsFloor)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2));

}  // namespace
