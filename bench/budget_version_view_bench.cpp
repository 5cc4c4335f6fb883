// The location page of a closed version with 5,000 lines on 40 sheets: a rebuild after each chip
// tap (to the overview, to one sheet, a sheet switched off), painted, beside putting the same
// lines' texts into a plain QStandardItemModel without drawing (the floor). Then the crew plan
// page of 200 members over 300 days and the security page of 300 places over 130 days, built and
// painted, beside putting the same cell values into arrays (the floor). The aim is below 50 ms a
// rebuild.
#include <QApplication>
#include <QJsonArray>
#include <QHash>
#include <QStandardItemModel>
#include <vector>
#include <memory>

#include <benchmark/benchmark.h>

#include "screens/budget/budget_version_view.h"
#include "screens/budget/version/version_cells.h"
#include "screens/budget/version/version_loc_page.h"
#include "screens/budget/version/version_secu_page.h"
#include "screens/budget/version/version_team_page.h"
#include "support/bench_support.h"

namespace {

// Times how fast a closed version's pages are rebuilt and painted from made-up snapshots, with no
// database involved. The location benchmarks share one view from setup() and change its selection,
// so the state one of them leaves is what the next one starts from. The crew and security
// benchmarks instead build a new view in each iteration from a snapshot made before the loop. Each
// kind of page has a floor that handles the same data without widgets, so the difference between
// the two is the cost of the page.
QJsonObject snapshot() {
    static const char *kats[] = {"rental", "public_domain", "crew_parking", "additional", "other", "fuel"};
    QJsonArray items;
    for (int g = 0; g < 5000; ++g) {
        items.append(QJsonObject{{"lap_nev", QStringLiteral("Lap %1").arg(g % 40)},
                                 {"lap_sorrend", g % 40},
                                 {"tetel_sorrend", g},
                                 {"kategoria", QString::fromLatin1(kats[g % 6])},
                                 {"megnevezes", QStringLiteral("Tétel %1").arg(g)},
                                 {"mennyiseg", 2},
                                 {"egyseg", "nap"},
                                 {"szorzo", 1.5},
                                 {"egysegar", 1000 + g},
                                 {"deviza", g % 9 ? "HUF" : "EUR"},
                                 {"osszeg", 3000 + 3 * g},
                                 {"megjegyzes", g % 5 == 0 ? "pd:2:F" : g % 7 == 0 ? "egy megjegyzés" : ""},
                                 {"petty", g % 11 == 0}});
    }
    return QJsonObject{{"budget_items", items}};
}

struct Setup {
    std::unique_ptr<BudgetVersionView> view;
    Setup() {
        BudgetVersionData d;
        d.module = QStringLiteral("loc");
        d.cim = QStringLiteral("V1");
        d.snapshot = snapshot();
        view = std::make_unique<BudgetVersionView>(d);
        view->resize(1200, 800);
        view->show();
        // The events that showing the window posts are handled here, so they are not charged to
        // the first measured rebuild.
        QApplication::processEvents();
    }
    // Asked of the view on each call, so no page pointer is held across a rebuild.
    VersionLocPage *page() const { return view->locPage(); }
    // repaint() paints before it returns, which puts the drawing inside the timed part; update()
    // would only queue it.
    void draw() const {
        view->repaint();
    }
};

Setup &setup() {
    // Held by a plain pointer that is not deleted, so the widgets are not destroyed after the
    // application at exit.
    static Setup *s = new Setup;
    return *s;
}

void BM_RebuildToTheOverview(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        // The page is moved to a sheet while the clock is stopped, so the timed call has a real
        // change to make. That selection is not drawn here.
        state.PauseTiming();
        s.page()->valassz(QStringLiteral("Lap 5"));
        state.ResumeTiming();
        s.page()->valassz(std::nullopt);
        s.draw();
    }
}
BENCHMARK(BM_RebuildToTheOverview)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_RebuildToOneSheet(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        // The reverse of the benchmark above: the overview is restored untimed, then the step to
        // the 125 lines of Lap 5 is timed.
        s.page()->valassz(std::nullopt);
        state.ResumeTiming();
        s.page()->valassz(QStringLiteral("Lap 5"));
        s.draw();
    }
}
BENCHMARK(BM_RebuildToOneSheet)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_RebuildASheetSwitchedOff(benchmark::State &state) {
    Setup &s = setup();
    // The benchmark before this one leaves Lap 5 selected, so the overview is chosen first.
    s.page()->valassz(std::nullopt);
    for (auto _ : state) {
        // The mean covers both directions. The switch outlives the loop: after an odd number of
        // iterations Lap 7 stays switched for the next user of the shared view.
        s.page()->kapcsol(QStringLiteral("Lap 7"));  // off, then on again the next time
        s.draw();
    }
}
BENCHMARK(BM_RebuildASheetSwitchedOff)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_PlainItemModelFloor(benchmark::State &state) {
    // Reading and sorting the lines happens before the loop and is not part of the floor.
    const QList<VersionLine> lines = VersionLocPage::sortedLines(snapshot());
    for (auto _ : state) {
        // The model is made and destroyed in each iteration, so the time includes allocating and
        // freeing 40,000 items. appendRow() hands the items to the model, which deletes them.
        QStandardItemModel model(0, 8);
        for (const VersionLine &l : lines) {
            QList<QStandardItem *> row;
            row << new QStandardItem(l.nev) << new QStandardItem(version_cells::n(l.menny))
                << new QStandardItem(l.egyseg) << new QStandardItem(version_cells::n(l.szorzo))
                << new QStandardItem(version_cells::n(l.egysegar)) << new QStandardItem(l.deviza)
                << new QStandardItem(version_cells::huf(l.osszeg))
                << new QStandardItem(version_cells::fx(l.osszeg, 400, QStringLiteral("EUR")));
            model.appendRow(row);
        }
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_PlainItemModelFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

QJsonObject crewSnapshot() {
    QJsonArray team;
    for (int i = 1; i <= 200; ++i) {
        QJsonObject days;
        // Every fourth day is left out, shifted by one from member to member: member 1 has no
        // entry for k = 3, 7, 11 and so on. Each member has 225 of the 300 days, 45,000 values in
        // all.
        for (int k = 0; k < 300; ++k)
            if ((k + i) % 4) days.insert(QDate(2026, 3, 1).addDays(k).toString(QStringLiteral("yyyy-MM-dd")), 1);
        team.append(QJsonObject{{"id", i}, {"nev", QStringLiteral("Stábtag %1").arg(i)}, {"pozicio", "Világosító"},
                                {"napidij", 25000 + i}, {"napszamok", days}, {"is_active", true}});
    }
    // The phases join without a gap: 60 days from 1 March end on 29 April, and 240 days from 30
    // April end on 25 December, which gives 300 days.
    const QJsonArray phases{QJsonObject{{"id", 1}, {"tipus", "prep"}, {"start_date", "2026-03-01"}, {"days", 60}},
                            QJsonObject{{"id", 2}, {"tipus", "shoot"}, {"start_date", "2026-04-30"}, {"days", 240}}};
    return QJsonObject{{"budget_team", team}, {"budget_phases", phases}};
}

void BM_RebuildCrewPage200x300(benchmark::State &state) {
    BudgetVersionData d;
    d.module = QStringLiteral("team");
    d.snapshot = crewSnapshot();
    for (auto _ : state) {
        // The view is local to the iteration, so building, showing, painting and destroying it are
        // all timed.
        BudgetVersionView view(d);
        view.resize(1400, 800);
        view.show();
        view.repaint();
    }
}
BENCHMARK(BM_RebuildCrewPage200x300)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// The floor: the snapshot's day values read straight into one array per member (each key read
// once, no model, no widgets), over the same day range.
void BM_CrewValuesIntoArraysFloor(benchmark::State &state) {
    const QJsonObject snap = crewSnapshot();
    const QDate first(2026, 3, 1);
    const qint64 firstDay = first.toJulianDay();
    // daysTo() gives 299 between the first and the last day; one is added because both ends count.
    const int count = int(first.daysTo(QDate(2026, 3, 1).addDays(299))) + 1;
    for (auto _ : state) {
        const QJsonArray team = snap.value(QStringLiteral("budget_team")).toArray();
        std::vector<std::vector<double>> cells;
        cells.reserve(size_t(team.size()));
        for (const QJsonValue &row : team) {
            // Days without an entry keep the value 0.
            std::vector<double> values(size_t(count), 0.0);
            const QJsonObject days = row.toObject().value(QStringLiteral("napszamok")).toObject();
            for (auto it = days.constBegin(); it != days.constEnd(); ++it)
                if (const std::optional<QDate> d = VersionTeamPage::keyDate(it.key())) {
                    // The day's distance from the first one is its index: 4 March gives 3. Days
                    // outside the range are skipped, as they would be written past the array, and
                    // so are keys that are not dates.
                    const qint64 at = d->toJulianDay() - firstDay;
                    if (at >= 0 && at < count) values[size_t(at)] = it.value().toDouble();
                }
            cells.push_back(std::move(values));
        }
        benchmark::DoNotOptimize(cells.data());
    }
}
BENCHMARK(BM_CrewValuesIntoArraysFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// The plan alone (the model rows, the day range and the column arrays), without the page.
void BM_CrewPlan200x300(benchmark::State &state) {
    const QJsonObject snap = crewSnapshot();
    for (auto _ : state) {
        const VersionTeamPage::Plan p = VersionTeamPage::plan(snap);
        benchmark::DoNotOptimize(p.cells.data());
    }
}
BENCHMARK(BM_CrewPlan200x300)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

QJsonObject secuSnapshot() {
    QJsonArray places, lines;
    // Runs on across all places, so line ids are unique: place 2 gets 4, 5 and 6, tied to it by
    // sec_location_id.
    int id = 0;
    for (int i = 1; i <= 300; ++i) {
        // The offset runs from 0 to 115, which spreads the starts from 8 March to 1 July; after
        // that the dates repeat, so places 1 and 117 both start on 9 March.
        const QDate start = QDate(2026, 3, 8).addDays(i % 116);
        places.append(QJsonObject{{"id", i}, {"nev", QStringLiteral("Helyszín %1").arg(i)},
                                  {"shoot_start", start.toString(QStringLiteral("yyyy-MM-dd"))},
                                  {"prep_days", 1}, {"shoot_days", 3}, {"wrap_days", 1}});
        for (const char *type : {"base", "day", "night"}) {
            QJsonObject days;
            // Only the three shooting days get a value; the preparation and wrap days have no
            // entry.
            for (int k = 0; k < 3; ++k) days.insert(start.addDays(k).toString(QStringLiteral("yyyy-MM-dd")), 1);
            lines.append(QJsonObject{{"id", ++id}, {"sec_location_id", i}, {"guard_type", type}, {"napszamok", days}});
        }
    }
    return QJsonObject{{"security_locations", places}, {"security_lines", lines}};
}

void BM_RebuildSecuPage300x130(benchmark::State &state) {
    BudgetVersionData d;
    d.module = QStringLiteral("secu");
    d.snapshot = secuSnapshot();
    int columns = 0;
    for (auto _ : state) {
        BudgetVersionView view(d);
        view.resize(1400, 800);
        view.show();
        view.repaint();
        // The count is taken from the page that was really shown, and the lookup relies on the
        // module "secu" having produced that page.
        columns = int(view.findChild<VersionSecuPage *>()->shown().days.size());
    }
    // Reported beside the time, so a reader can see how many day columns it stands for.
    state.counters["days"] = columns;
}
BENCHMARK(BM_RebuildSecuPage300x130)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_SecuValuesIntoArraysFloor(benchmark::State &state) {
    const QJsonObject snap = secuSnapshot();
    for (auto _ : state) {
        // The plan is made inside the loop, so this floor includes it, unlike the crew floor,
        // which reads the snapshot directly.
        const VersionSecuPage::Plan p = VersionSecuPage::plan(snap);
        std::vector<std::vector<double>> cells(size_t(p.rows.size()), std::vector<double>(size_t(p.days.size())));
        QStringList keys;
        // The day keys are made once per iteration and reused for every row, not formatted again
        // for each cell.
        for (const QDate &day : p.days) keys << VersionSecuPage::dk(day);
        for (int r = 0; r < p.rows.size(); ++r) {
            // A hash for each row replaces a search through its list for each day. A day without a
            // value reads as 0, and if a key came twice the later value would win.
            QHash<QString, double> values;
            for (const auto &[key, value] : p.rows.at(r).line.napszamok) values.insert(key, value);
            for (int c = 0; c < keys.size(); ++c) cells[size_t(r)][size_t(c)] = values.value(keys.at(c));
        }
        benchmark::DoNotOptimize(cells.data());
    }
}
BENCHMARK(BM_SecuValuesIntoArraysFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

}  // namespace
