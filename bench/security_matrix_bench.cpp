// The security hour matrix: repainting all 180 lines × 214 days (about 38,000 cells) after a
// selection change beside a plain QPainter fill of the same cells (the floor); and the day
// columns, labels and phases of 60 places and 40 pool locations with 3 annexes each beside one
// pass over their day lists.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/day_key.h"
#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/security/budget_security_tab.h"
#include "screens/budget/security/security_days.h"
#include "screens/budget/security/security_hour_matrix.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/security/security_service.h"
#include "services/session/project_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// The place count and the width of the day axis. The database plan has to produce exactly these,
// and BM_RepaintAfterASelectionChange checks that it does.
constexpr int kPlaces = 60;
constexpr int kDays = 214;

// An in-memory plan for the two benchmarks of the day values, which need neither the backend nor a
// tab.
struct Plan {
    QList<SecLocation> locs;
    secu_days::AnnexMap annexek;
    Plan() {
        for (int i = 0; i < kPlaces; ++i) {
            SecLocation l(i + 1, 2, 5, QDate(2026, 3, 1).addDays(i * 3), 1);
            // The remainder makes places share pool locations: i = 0 and i = 40 both refer to 0.
            l.locationId = i % 40;
            locs.append(l);
            QList<LocationAnnex> list;
            for (int a = 0; a < 3; ++a) {
                LocationAnnex x;
                x.tipus = a == 0 ? QStringLiteral("unit_base") : QStringLiteral("catering");
                // The start follows the pool and not the place, so places that share a pool have
                // equal annex dates. For i = 41 and a = 1 it is 1 × 4 + 1 = 5 days after March 1,
                // which is March 6.
                x.shootStart = QDate(2026, 3, 1).addDays((i % 40) * 4 + a);
                x.days = 3;
                list.append(x);
            }
            // The map is keyed by the id of the place (i + 1), not by its pool id, so the lists of
            // a shared pool are stored once per place.
            annexek.insert(l.id, list);
        }
    }
};

void BM_DerivedDayValues(benchmark::State &state) {
    const Plan plan;
    for (auto _ : state) {
        // The days come first because the labels are worked out for exactly this list; the phases
        // need just the places and their annexes.
        const QList<QDate> days = secu_days::computeGlobalDays(plan.locs, plan.annexek);
        const auto labels = secu_days::computeGlobalLabels(plan.locs, plan.annexek, days);
        const auto phases = secu_days::computeLocPhase(plan.locs, plan.annexek);
        benchmark::DoNotOptimize(labels.size() + phases.size());
    }
}
BENCHMARK(BM_DerivedDayValues)->Unit(benchmark::kMicrosecond);

// Walks the same place days and annex days with a plain addition per date, so the gap to
// BM_DerivedDayValues is the cost of sorting them into columns, labels and phases.
void BM_OnePassOverTheDayListsFloor(benchmark::State &state) {
    const Plan plan;
    for (auto _ : state) {
        qint64 sum = 0;
        for (const SecLocation &l : plan.locs)
            for (const SecDay &d : l.days()) sum += d.date.toJulianDay();
        for (const auto &list : plan.annexek)
            for (const LocationAnnex &a : list)
                for (const QDate &d : a.napDatumok()) sum += d.toJulianDay();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_OnePassOverTheDayListsFloor)->Unit(benchmark::kMicrosecond);

// Holds one loaded tab for the benchmarks that follow. The tab is declared after the client it
// uses and is therefore destroyed before it.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<BudgetSecurityTab> tab;
    qint64 doc = 0;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-matrix"),
                                    QStringLiteral("Bench matrix"), QStringLiteral("Bench"));
        doc = lb.sqlValue("insert into public.budget_versions (project_id, team_id, "
                                       "module, fo, nev) values ($1, $2, 'secu', true, 'V1') "
                                       "returning id",
                                       {owner.project, owner.team})
                               .toLongLong();
        // 60 places with bases over the same 200 days, so the axis has 214 columns.
        lb.sql("insert into public.security_locations (project_id, draft_id, nev, shoot_start, "
               "shoot_days, has_base) select $1::uuid, $2::bigint, 'Hely ' || g, date '2026-03-01', "
               "200, true from generate_series(1, $3::int) g",
               {owner.project, doc, kPlaces});
        // The counts cover the 200 shooting days, fewer than the 214 columns, so some columns of
        // the matrix have no stored count.
        lb.sql("insert into public.security_lines (sec_location_id, guard_type, muszakdij, napszamok) "
               "select s.id, t, 45600, (select jsonb_object_agg(to_char(date '2026-03-01' + d, "
               "'YYYY-MM-DD'), 1 + d % 3) from generate_series(0, 199) d) "
               "from public.security_locations s, unnest(array['day', 'night', 'base']) t "
               "where s.draft_id = $1",
               {doc});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Project p;
        p.id = owner.project;
        currentProject().set(p);
        // The document is set before the tab is made, because the tab's load is already running
        // when its constructor returns.
        foSecuDraft().set(doc);
        tab = std::make_unique<BudgetSecurityTab>(*client);
        // The tab is never shown, so its size is given by hand to lay out the matrix as on a large
        // screen.
        tab->resize(1600, 900);
        while (tab->isLoadRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
};

// The tab is shared and the benchmarks change it: a paste leaves new counts in its lines and a
// rates save leaves new rates. A benchmark that depends on particular values has to set them
// itself.
Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_RepaintAfterASelectionChange(benchmark::State &state) {
    Backend &b = backendSetup();
    QWidget *days = b.tab->matrix()->dayContent();
    // The size is checked before the loop, since a plan that failed to load would give a small
    // matrix and a flattering time.
    if (b.tab->globalDays().size() != kDays || b.tab->lines().size() != 3 * kPlaces)
        state.SkipWithError("the plan is not 180 lines × 214 days");
    // The image has the size of the whole day block, so the parts outside a window are painted
    // too.
    QImage image(days->size(), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state) {
        // The selection moves by one row and one column per round, so no two successive frames are
        // the same. The remainders wrap it at the edges: for i = 176 the two rows are 176 and 1,
        // the columns 176 and 185.
        b.tab->cellDown(i % 180, i % 214, false);
        b.tab->cellDown((i + 5) % 180, (i + 9) % 214, true);
        ++i;
        days->render(&image);
    }
}
BENCHMARK(BM_RepaintAfterASelectionChange)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// What a window shows: the day block's part in view on a 1600-pixel screen (1000 × 900).
void BM_RepaintTheVisiblePart(benchmark::State &state) {
    Backend &b = backendSetup();
    QWidget *days = b.tab->matrix()->dayContent();
    QImage image(QSize(1000, 900), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state) {
        // The corners stay inside the painted part. With cells of 34 × 28 pixels below a band of
        // 52, as in BM_PlainCellFillFloor, 1000 pixels hold 29 whole columns and 900 pixels hold
        // 30 whole rows.
        b.tab->cellDown(i % 30, i % 29, false);
        b.tab->cellDown((i + 5) % 30, (i + 9) % 29, true);
        ++i;
        // The region limits the rendering to the part in view; without it the widget would be
        // asked for its whole area.
        days->render(&image, QPoint(), QRegion(0, 0, 1000, 900));
    }
}
BENCHMARK(BM_RepaintTheVisiblePart)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_SelectAllAndItsSum(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        // The event is handed straight to onKey, so neither a shown window nor keyboard focus is
        // needed. It is made anew each round because an event carries its accepted state with it.
        QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
        b.tab->onKey(&all);
        // The sum is dereferenced unchecked, which relies on the select-all just above having left
        // a selection.
        benchmark::DoNotOptimize(b.tab->selosszeg()->shifts);
    }
}
BENCHMARK(BM_SelectAllAndItsSum)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// The same select-all to its painted frame: the day block's part in view (1000 × 900).
void BM_SelectAllToItsFrame(benchmark::State &state) {
    Backend &b = backendSetup();
    QWidget *days = b.tab->matrix()->dayContent();
    QImage image(QSize(1000, 900), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
        b.tab->onKey(&all);
        // Rendering directly after the key handler puts the selection's own work and the painting
        // it causes into one time.
        days->render(&image, QPoint(), QRegion(0, 0, 1000, 900));
    }
}
BENCHMARK(BM_SelectAllToItsFrame)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// Adds up the stored counts times one fixed rate, straight from the tab's lines, with no selection
// involved.
void BM_PlainSumOfTheCountsFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        double sum = 0;
        for (const auto &l : b.tab->lines())
            for (const auto &[day, n] : l->napszamok) sum += n * 45600;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainSumOfTheCountsFloor)->Unit(benchmark::kMicrosecond);

// A 180 × 200 paste (one write of the 180 lines, which show as pasted at once and are not read
// again) and the rates save over 180 lines (one write of their rates alone), beside one upsert of
// the same 180 rows in the database (the floor) and the paste's one request alone (what the
// medium costs: the 180 day maps sent and stored).
void BM_PasteOf180LinesBy200Days(benchmark::State &state) {
    Backend &b = backendSetup();
    // The text has the form of a copied sheet: tabs between cells and line breaks between rows.
    // The counts form a chequered pattern of 1 and 2, so row 3, column 4 holds 1 + 7 % 2 = 2.
    QStringList rows;
    for (int r = 0; r < 180; ++r) {
        QStringList cells;
        for (int c = 0; c < 200; ++c) cells << QString::number(1 + (r + c) % 2);
        rows << cells.join(QLatin1Char('\t'));
    }
    // The clipboard is filled once, ahead of the timing, and each round pastes the same text
    // again.
    QGuiApplication::clipboard()->setText(rows.join(QLatin1Char('\n')));
    for (auto _ : state) {
        // The paste begins at the selected cell, so the top left one is chosen each time. From
        // there the 180 × 200 block fits into the 180 × 214 matrix; from a later row or column it
        // could run past the edge.
        b.tab->cellDown(0, 0, false);
        // The wait below follows the awaited paste, so a load that the paste might leave running
        // is counted in its own round and cannot disturb the next.
        await(b.tab->pasteClipboard());
        while (b.tab->isLoadRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}
BENCHMARK(BM_PasteOf180LinesBy200Days)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

void BM_SaveParamsOver180Lines(benchmark::State &state) {
    Backend &b = backendSetup();
    int i = 0;
    for (auto _ : state) {
        // The fee switches between 3800 and 3801, so each save differs from the one before and
        // cannot pass as unchanged.
        await(b.tab->saveParams(3800 + (i++ % 2), 12, 0, 0, std::nullopt));
        while (b.tab->isLoadRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}
BENCHMARK(BM_SaveParamsOver180Lines)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

void BM_OneUpsertOf180RowsFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    int i = 0;
    for (auto _ : state) {
        // The rows are selected from the table they are inserted into, so each id already exists
        // and each row takes the update branch. Giving the ids explicitly is what calls for the
        // overriding clause. The rate switches between 45600 and 45601, so the update has a new
        // value to store.
        b.lb.sql("insert into public.security_lines (id, sec_location_id, guard_type, muszakdij, napszamok) overriding system value "
                 "select id, sec_location_id, guard_type, $1::float8, napszamok from public.security_lines "
                 "where sec_location_id in (select id from public.security_locations where draft_id = $2) "
                 "on conflict (id) do update set muszakdij = excluded.muszakdij, napszamok = excluded.napszamok",
                 {45600 + (i++ % 2), b.doc});
    }
}
BENCHMARK(BM_OneUpsertOf180RowsFloor)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

void BM_OneBulkWriteOf180LinesFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    SecurityService service(*b.client);
    // The writes are collected before the loop from the lines as the tab holds them at that
    // moment, including their full day maps, and the same list is sent in each round.
    QList<SecurityService::LineWrite> writes;
    for (const auto &l : b.tab->lines())
        writes.append({l->id, l->guardType, l->napszamok, b.tab->params().rateFor(l->guardType)});
    for (auto _ : state) await(service.updateLines(writes));
}
BENCHMARK(BM_OneBulkWriteOf180LinesFloor)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

// What the medium costs for the rates save: its writes alone (the rates, then every line's rate in
// one request), without the screen.
void BM_RatesSaveWritesAloneMedium(benchmark::State &state) {
    Backend &b = backendSetup();
    SecurityService service(*b.client);
    int i = 0;
    for (auto _ : state) {
        const double fee = 3800 + (i++ % 2);
        // The rates are stored before the lines, and each write is awaited before the next begins.
        await(service.updateParams({fee, 12, 0, 0, 0, std::nullopt, true}));
        // The list depends on this round's fee and is therefore built inside the timed loop. The
        // tab lends just the ids and guard types; its own lines are not changed here.
        QList<SecurityService::LineWrite> writes;
        // A base line is charged 24 hours and the others 12: a fee of 3800 gives 91200 and 45600.
        // The day map is left empty and the last field is false, as this write is for the rates
        // alone.
        for (const auto &l : b.tab->lines())
            writes.append({l->id, l->guardType, {}, l->guardType == QLatin1String("base") ? fee * 24 : fee * 12, false});
        await(service.updateLines(writes));
    }
}
BENCHMARK(BM_RatesSaveWritesAloneMedium)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(3));

void BM_PlainCellFillFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    QWidget *days = b.tab->matrix()->dayContent();
    // The image is as large as the one in BM_RepaintAfterASelectionChange, so both fill the same
    // number of pixels.
    QImage image(days->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The painter lives for one round, so beginning and ending the painting are part of the
        // time.
        QPainter p(&image);
        // The loops make 180 × 214 = 38,520 fills. The cell in row r and column c starts at x =
        // 34c and y = 52 + 28r, so row 2, column 3 starts at (102, 108).
        for (int r = 0; r < 180; ++r)
            for (int c = 0; c < kDays; ++c)
                p.fillRect(QRectF(c * 34, 52 + r * 28, 34, 28), (r + c) % 2 ? Qt::white : Qt::lightGray);
    }
}
BENCHMARK(BM_PlainCellFillFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

}  // namespace
