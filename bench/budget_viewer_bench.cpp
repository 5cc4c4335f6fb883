// Handing a 5,000-line location version to a viewer window: the argument text written to its
// owner-only file, read back by the viewer's start, the window built and its first frame
// painted, beside the same with the empty record (the floor) and beside the record's argument
// file written and read back alone (what the medium costs). All run in this process: the
// second process's own start is the same for all and is measured by the start-up benchmark.
#include <QApplication>
#include <QJsonArray>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include "models/budget_version_data.h"
#include "screens/budget/budget_viewer_window.h"
#include "services/budget/budget_version_viewer.h"
#include "shell/startup_args.h"
#include "support/bench_support.h"

namespace {

BudgetVersionData bigRecord() {
    BudgetVersionData d;
    d.versionId = 1;
    d.cim = QStringLiteral("V3");
    d.label = QStringLiteral("V3");
    QJsonArray lines;
    for (int i = 0; i < 5000; ++i)
        lines.append(QJsonObject{{"megnevezes", QStringLiteral("Tétel %1").arg(i)},
                                 {"mennyiseg", 2}, {"egyseg", "days"}, {"szorzo", 1},
                                 {"egysegar", 1000 + i}, {"osszeg", 2 * (1000 + i)},
                                 {"lap_nev", QStringLiteral("Lap %1").arg(i % 40)},
                                 {"lap_sorrend", (i % 40) * 10}, {"tetel_sorrend", i * 10}});
    d.snapshot.insert(QStringLiteral("budget_items"), lines);
    return d;
}

// The record written to its argument file and read back as the viewer's start reads it; nothing
// when the file could not be written (the state is then skipped).
std::optional<ViewerWindowArgs> roundTrip(benchmark::State &state, const BudgetVersionData &record) {
    const std::optional<QString> path = writeViewerArgsFile(encodeViewerArgs(record, QStringLiteral("hu")));
    if (!path) {
        state.SkipWithError("the argument file could not be written");
        return std::nullopt;
    }
    return viewerWindowArgs({QStringLiteral("multi_window"), QStringLiteral("1"), QLatin1Char('@') + *path});
}

void detachAndPaint(benchmark::State &state, const BudgetVersionData &record) {
    for (auto _ : state) {
        const std::optional<ViewerWindowArgs> args = roundTrip(state, record);
        if (!args) return;
        BudgetViewerWindowApp window(args->args);
        window.show();
        const QPixmap frame = window.grab();
        benchmark::DoNotOptimize(frame.width());
    }
}

void BM_Detach5000ToFirstFrame(benchmark::State &state) {
    static const BudgetVersionData record = bigRecord();
    detachAndPaint(state, record);
}
BENCHMARK(BM_Detach5000ToFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_EmptyRecordFloor(benchmark::State &state) {
    detachAndPaint(state, BudgetVersionData());
}
BENCHMARK(BM_EmptyRecordFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// What the medium costs: the 5,000-line record written to its argument file and read back by the
// viewer's start, without building or painting the window.
void BM_ArgsFileRoundTripFloor(benchmark::State &state) {
    static const BudgetVersionData record = bigRecord();
    for (auto _ : state) {
        const std::optional<ViewerWindowArgs> args = roundTrip(state, record);
        if (!args) return;
        benchmark::DoNotOptimize(args->args.size());
    }
}
BENCHMARK(BM_ArgsFileRoundTripFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
