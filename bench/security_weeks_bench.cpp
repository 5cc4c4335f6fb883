// The weekly breakdown over 30 weeks of 180 lines × 200 entries as the tab computes it (week
// keys, the admin spread and each week's plan), beside one pass over the entries bucketing them
// by week (the floor); a frame is 16 ms.
#include <QDate>
#include <QHash>
#include <memory>

#include <benchmark/benchmark.h>

#include "screens/budget/security/weekly_breakdown.h"
#include "support/bench_support.h"

namespace {

QList<std::shared_ptr<SecurityLine>> plan() {
    QList<std::shared_ptr<SecurityLine>> lines;
    for (int l = 0; l < 180; ++l) {
        auto line = std::make_shared<SecurityLine>();
        line->guardType = l % 3 == 0 ? QStringLiteral("base") : QStringLiteral("day");
        for (int d = 0; d < 200; ++d)
            line->napszamok.append({QDate(2026, 3, 2).addDays(d + (l % 10)).toString("yyyy-MM-dd"), 1 + d % 2});
        lines.append(line);
    }
    return lines;
}

void BM_WeeklyBreakdownRows(benchmark::State &state) {
    const auto lines = plan();
    SecurityFee admin;
    admin.nev = QStringLiteral("Administration Fee");
    admin.qty = 40;
    admin.rate = 50000;
    for (auto _ : state) {
        const QList<secu_weeks::Row> rows = secu_weeks::rows(lines, SecurityParams(), {admin}, {});
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_WeeklyBreakdownRows)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_OnePassBucketingByWeekFloor(benchmark::State &state) {
    const auto lines = plan();
    for (auto _ : state) {
        QHash<QString, double> weeks;
        for (const auto &l : lines)
            for (const auto &[day, n] : l->napszamok) {
                const QDate d = QDate::fromString(day, QStringLiteral("yyyy-MM-dd"));
                weeks[d.addDays(1 - d.dayOfWeek()).toString(QStringLiteral("yyyy-MM-dd"))] += n * 45600;
            }
        benchmark::DoNotOptimize(weeks.size());
    }
}
BENCHMARK(BM_OnePassBucketingByWeekFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

}  // namespace
