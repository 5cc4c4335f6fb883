// Handing a 5,000-line location version to a viewer window: the argument text written to its
// owner-only file, read back by the viewer's start, the window built and its first frame
// painted, beside the same with the empty record (the floor). Both run in this process: the
// second process's own start is the same for both and is measured by the start-up benchmark.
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

void detachAndPaint(benchmark::State &state, const BudgetVersionData &record) {
    for (auto _ : state) {
        const std::optional<QString> path = writeViewerArgsFile(encodeViewerArgs(record, QStringLiteral("hu")));
        if (!path) {
            state.SkipWithError("the argument file could not be written");
            return;
        }
        const std::optional<ViewerWindowArgs> args =
            viewerWindowArgs({QStringLiteral("multi_window"), QStringLiteral("1"), QLatin1Char('@') + *path});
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

}  // namespace
