// Budget lines edited in place, 5,000 lines loaded (2,000 on the shown sheet): one keystroke in
// a unit price cell to its painted row, beside a keystroke in a bare line edit of the same size
// (the floor); and one step of the arrow key held down the shown sheet's lines.
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/budget_location_tab.h"
#include "screens/budget/location/editable_row.h"
#include "screens/budget/location/excel_cella.h"
#include "screens/budget/location/sheet_view.h"
#include "services/session/project_context.h"
#include "services/frame/run_reported.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Brings up a real, visible budget tab on seeded data, in an order that matters: rows first, then
// sign-in and current project, then the tab, which loads from them. The sheet is chosen only once
// loading has ended. All three benchmarks work on this one tab.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<BudgetLocationTab> tab;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-budget-line"),
                                    QStringLiteral("Bench budget line"), QStringLiteral("Bench"));
        const QString draft = lb.sqlValue("insert into public.budget_versions (project_id, team_id, "
                                          "module, fo) values ($1, $2, 'loc', true) returning id",
                                          {owner.project, owner.team});
        // 2,000 lines on the first sheet, 3,000 more on 30 others.
        lb.sql("insert into public.budget_items (project_id, draft_id, megnevezes, kategoria, "
               "mennyiseg, egysegar, osszeg, lap_nev, lap_sorrend) select $1::uuid, $2::bigint, "
               "'Tétel ' || g, 'rental', 1, g, g, case when g <= 2000 then 'Nagy' else "
               "'Lap ' || (g % 30) end, case when g <= 2000 then 0 else 10 end "
               "from generate_series(1, 5000) g",
               {owner.project, draft});
        backend::ClientOptions options;
        // Keeps the client off the system keychain, so the run neither needs nor changes entries
        // there.
        options.useKeychain = false;
        auto &client = backend::BackendClient::init(lb.url(), lb.anonKey(), options);
        await(client.initialize());
        await(client.auth().signInWithPassword(owner.email, owner.password));
        Project p;
        p.id = owner.project;
        currentProject().set(p);
        tab = std::make_unique<BudgetLocationTab>(client);
        // Pins the locale, so number formatting in the tab does not depend on the machine's
        // settings.
        tab->setLocale(QLocale(QStringLiteral("en")));
        tab->resize(1200, 800);
        tab->show();
        // Keyboard focus needs an active window: without one, setFocus would not take effect at
        // once and QApplication::focusWidget() could return null.
        QApplication::setActiveWindow(tab.get());
        while (tab->isLoading()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        tab->valassz(QStringLiteral("lap-Nagy"));
        QApplication::processEvents();
    }
    // Looks the row up afresh on each call. It needs the big sheet to be selected and its "rental"
    // section to have lines, which holds because all seeded lines are in that category.
    EditableRow *firstRow() const {
        return tab->sheetView()->section(QStringLiteral("rental"))->rows().first();
    }
};

// sendEvent delivers directly and returns after the widget has handled the event, so the events
// can live on the stack and the handling falls within the caller's timing.
void keyClick(QWidget *w, int key, const QString &text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

// Allocated and never deleted, so the tab is not torn down during static destruction, when the
// QApplication may already be gone.
Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

void BM_KeystrokeInAPriceCell(benchmark::State &state) {
    Setup &s = setup();
    EditableRow *row = s.firstRow();
    ExcelCella *cell = row->cell(4);
    cell->setFocus();
    // Editing is opened before the loop, because the loop types into the cell's editor.
    cell->szerkeszt();
    QApplication::processEvents();
    for (auto _ : state) {
        keyClick(cell->editor(), Qt::Key_1, QStringLiteral("1"));
        // repaint() paints at once, where update() would only schedule it, so the painting is part
        // of the measured time.
        row->repaint();
        state.PauseTiming();
        // Takes the typed digit out again with the clock stopped, so the text does not grow from
        // one iteration to the next. The events left over are also handled here, untimed.
        keyClick(cell->editor(), Qt::Key_Backspace, QString());
        QApplication::processEvents();
        state.ResumeTiming();
    }
    runReported(cell->lezar(true, false));
}
BENCHMARK(BM_KeystrokeInAPriceCell)->Unit(benchmark::kMicrosecond)->MinTime(bench_support::minTime(1));

void BM_KeystrokeBareLineEditFloor(benchmark::State &state) {
    Setup &s = setup();
    // A child of the tab, so it is painted inside the same window. It lives on the stack and is
    // destroyed on return, which also takes it out of the tab's children.
    QLineEdit field(s.tab.get());
    field.setGeometry(10, 10, s.firstRow()->cell(4)->width(), s.firstRow()->cell(4)->height());
    field.show();
    field.setFocus();
    for (auto _ : state) {
        keyClick(&field, Qt::Key_1, QStringLiteral("1"));
        field.repaint();
        state.PauseTiming();
        keyClick(&field, Qt::Key_Backspace, QString());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeystrokeBareLineEditFloor)->Unit(benchmark::kMicrosecond)->MinTime(bench_support::minTime(1));

void BM_ArrowDownStep(benchmark::State &state) {
    Setup &s = setup();
    s.firstRow()->cell(1)->setFocus();
    QApplication::processEvents();
    for (auto _ : state) {
        QWidget *at = QApplication::focusWidget();
        // The last argument marks the event as an auto-repeat, as sent while a key is held down.
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Down, {}, QString(), true);
        QApplication::sendEvent(at, &e);
        QApplication::processEvents();
        // Unchanged focus means the step had nowhere to go, as at the end of the sheet. The walk
        // then restarts from the first row, untimed, so any number of iterations can run.
        if (QApplication::focusWidget() == at) {
            state.PauseTiming();
            s.firstRow()->cell(1)->setFocus();
            QApplication::processEvents();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ArrowDownStep)->Unit(benchmark::kMicrosecond)->MinTime(bench_support::minTime(1));

}  // namespace
