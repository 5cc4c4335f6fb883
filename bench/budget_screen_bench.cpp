// The budget screen: switching from the Location tab to the top sheet with 5,000 lines in the
// main location document, from the tap to the painted frame, beside repainting the unchanged
// screen (the floor); and one zoom step with the same content beside the same relayout at 1.0.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "core/ui_prefs.h"
#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/budget_screen.h"
#include "screens/budget/budget_topsheet_tab.h"
#include "services/budget/budget_doc_context.h"
#include "services/session/project_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Measures tab switching, repainting, zooming and resizing on one live budget screen. The first
// call of setup() inserts the rows, signs in, sets the current project and shows the screen; the
// four benchmarks then share that screen. State therefore carries over from one to the next: the
// loops put tab, zoom and size back, and the repaint floor, which selects no tab, paints whichever
// one is open.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<BudgetScreen> screen;

    Setup() {
        // Set before the client and the screen exist, so whatever reads the variable from here on
        // gets the temporary directory.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-budget-screen"),
                                    QStringLiteral("Bench budget screen"), QStringLiteral("Bench"));
        const QString draft = lb.sqlValue("insert into public.budget_versions (project_id, team_id, "
                                          "module, fo) values ($1, $2, 'loc', true) returning id",
                                          {owner.project, owner.team});
        // Row g has quantity 1 and both price and amount g, and goes to sheet g % 40, so each of
        // the 40 sheets holds 125 lines; row 41 is on Lap 1.
        lb.sql("insert into public.budget_items (project_id, draft_id, megnevezes, kategoria, "
               "mennyiseg, egysegar, osszeg, lap_nev) select $1::uuid, $2::bigint, 'Tétel ' || g, "
               "'rental', 1, g, g, 'Lap ' || (g % 40) from generate_series(1, 5000) g",
               {owner.project, draft});
        backend::ClientOptions options;
        options.useKeychain = false;
        auto &client = backend::BackendClient::init(lb.url(), lb.anonKey(), options);
        await(client.initialize());
        await(client.auth().signInWithPassword(owner.email, owner.password));
        Project p;
        p.id = owner.project;
        currentProject().set(p);
        screen = std::make_unique<BudgetScreen>();
        screen->setLocale(QLocale(QStringLiteral("en")));
        screen->resize(1200, 800);
        screen->show();
        QApplication::processEvents();
    }
};

// Kept for the whole run: its widgets must not outlive the application at exit.
Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

// repaint() draws at once, where update() would only queue the drawing; the event pass then
// handles what the change posted.
void paintNow(QWidget *w) {
    w->repaint();
    QApplication::processEvents();
}

void BM_SwitchToTopsheet(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        // Going back to tab 0 and painting it happens before the timer starts, so only the way to
        // the top sheet is counted.
        s.screen->selectTab(0);
        paintNow(s.screen.get());
        QElapsedTimer t;
        t.start();
        s.screen->selectTab(4);
        // The cast gives null when the current view is of another type, and the wait is then
        // skipped. Otherwise events are pumped until loading ends, since the load needs the event
        // loop to finish.
        auto *tab = qobject_cast<BudgetTopsheetTab *>(s.screen->currentView());
        while (tab && tab->isLoading()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        paintNow(s.screen.get());
        // elapsed() counts whole milliseconds and the library wants seconds: 42 becomes 0.042.
        state.SetIterationTime(t.elapsed() / 1000.0);
        // The next switch makes the views anew, as a change of document does.
        s.screen->selectTab(0);
    }
}
BENCHMARK(BM_SwitchToTopsheet)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(10));

void BM_RepaintFloor(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) paintNow(s.screen.get());
}
BENCHMARK(BM_RepaintFloor)->Unit(benchmark::kMillisecond);

void BM_ZoomStep(benchmark::State &state) {
    Setup &s = setup();
    s.screen->selectTab(4);
    for (auto _ : state) {
        // One iteration holds two zoom changes and two paints, ending at 1.0 again.
        budgetZoom().set(1.1);
        paintNow(s.screen.get());
        budgetZoom().set(1.0);
        paintNow(s.screen.get());
    }
}
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond);

void BM_RelayoutAtOne(benchmark::State &state) {
    Setup &s = setup();
    s.screen->selectTab(4);
    for (auto _ : state) {
        // One pixel is enough to make the resize real, as a resize to the same size does nothing.
        // There and back gives two relayouts, matching the two changes in BM_ZoomStep.
        s.screen->resize(1201, 800);
        paintNow(s.screen.get());
        s.screen->resize(1200, 800);
        paintNow(s.screen.get());
    }
}
BENCHMARK(BM_RelayoutAtOne)->Unit(benchmark::kMillisecond);

}  // namespace
