// The petty cash tab with 500 receipts listed: a click on one receipt's spent switch to the
// redrawn, re-sorted and painted tab, beside a redraw of the same tab with nothing changed (the
// floor). The switch's write to the local backend is awaited outside the timed part.
#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/budget_petty_tab.h"
#include "screens/budget/petty_row.h"
#include "services/budget/budget_doc_context.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Drives a real, shown tab against rows seeded in the local backend. The first benchmark to run
// builds the shared Setup: it inserts the rows, signs the client in, sets the current team,
// project and draft, and only then creates the tab and waits for its loads. Both benchmarks use
// that same tab, so changes made by one are still there for the other.
constexpr int kReceipts = 500;

struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<BudgetPettyTab> tab;
    qint64 target = 0;

    Setup() {
        // The member initialisers have already run here, so the temporary folder exists and the
        // shared backend was obtained before this variable is set.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-petty-tab"),
                                    QStringLiteral("Bench petty"), QStringLiteral("Bench"));
        const qint64 draft =
            lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, fo) "
                        "values ($1, $2, 'loc', true) returning id",
                        {owner.project, owner.team})
                .toLongLong();
        // Dated and undated receipts of 20 people, one in seven still expected.
        lb.sql("insert into public.budget_items (project_id, draft_id, megnevezes, kategoria, "
               "mennyiseg, egysegar, osszeg, petty, petty_elkoltve, petty_szemely, petty_datum, "
               "petty_elado) select $1::uuid, $2::bigint, 'Blokk ' || g, 'other', 1, 100 + g, "
               "100 + g, true, g % 7 <> 0, case when g % 3 = 0 then null else 'Ember ' || (g % 20) "
               "end, case when g % 4 = 0 then null else date '2027-04-01' + (g % 60) end, "
               "'Bolt ' || (g % 9) from generate_series(1, $3::int) g",
               {owner.project, draft, kReceipts});
        lb.sql("insert into public.petty_handovers (project_id, kitol, szemely, osszeg) select "
               "$1::uuid, '', 'Ember ' || g, 50000 from generate_series(0, 19) g",
               {owner.project});
        // Receipt 250 starts out spent (250 % 7 is 5), belongs to "Ember 10", is dated 11 April
        // 2027 and amounts to 350.
        target = lb.sqlValue("select id from public.budget_items where draft_id = $1 and "
                             "megnevezes = 'Blokk 250'",
                             {draft})
                     .toLongLong();
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Team t;
        t.id = owner.team;
        t.szerep = QStringLiteral("owner");
        // The tab's constructor takes only the client, so team, project and draft are set through
        // these shared contexts before it is made.
        currentTeam().set(t);
        Project p;
        p.id = owner.project;
        currentProject().set(p);
        foLocDraft().set(draft);
        tab = std::make_unique<BudgetPettyTab>(*client);
        // A fixed locale and size keep text formatting and the painted area the same on each
        // machine.
        tab->setLocale(QLocale(QStringLiteral("en")));
        tab->resize(1400, 900);
        tab->show();
        while (tab->state().loading || tab->loadsRunning() > 0)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // One more pass handles events still queued when the last load ended, so they do not land
        // in the first timed iteration.
        QApplication::processEvents();
    }
    // Looks the row up by object name on each call, so no pointer is kept across a redraw. The
    // click loop uses the result unchecked, so the target receipt must be listed.
    PettyRow *row() const {
        return tab->findChild<PettyRow *>(QStringLiteral("petty_%1").arg(target));
    }
    // Keeps the event loop turning until no write or load is running; otherwise the next click
    // would overlap this one's work and be charged for it.
    void settle() const {
        while (tab->writesRunning() > 0 || tab->loadsRunning() > 0)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();
    }
};

Setup &setup() {
    // Held by pointer and not deleted, so the tab is not destroyed during static destruction, when
    // the QApplication may already be gone.
    static Setup *s = new Setup;
    return *s;
}

void BM_SpentSwitchOneOf500(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        s.row()->spentSwitch()->click();
        // repaint() paints at once; update() would leave the painting to the event loop, which
        // runs in the untimed part.
        s.tab->repaint();
        state.PauseTiming();
        s.settle();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(s.tab->findChildren<PettyRow *>().size());
}
BENCHMARK(BM_SpentSwitchOneOf500)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_RedrawUnchangedFloor(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        s.tab->redraw();
        // Forces a paint even if the redraw changed nothing, so this floor includes the same
        // painting step as the click.
        s.tab->repaint();
    }
}
BENCHMARK(BM_RedrawUnchangedFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

}  // namespace
