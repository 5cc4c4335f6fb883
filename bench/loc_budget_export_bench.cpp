// The location budget workbook of 300 sheets × 40 lines: the whole build (sheets, frames and the
// package) beside XlsxWriter::build of the same prebuilt, framed sheets (the floor).
#include <benchmark/benchmark.h>

#include "platform/office/xlsx_writer.h"
#include "services/budget/loc_budget_export_service.h"
#include "support/bench_support.h"

namespace {

// Times the location budget export against its last step, packing finished sheets into a workbook.
// Both benchmarks start from the same 12,000 generated lines and the same project and date, so
// their difference is the cost of making the sheets and framing them.
QList<BudgetItem> lines() {
    static const char *cats[] = {"rental", "public_domain", "crew_parking", "additional", "other"};
    QList<BudgetItem> out;
    for (int s = 0; s < 300; ++s)
        for (int i = 0; i < 40; ++i) {
            BudgetItem it;
            it.megnevezes = QStringLiteral("Tétel %1/%2").arg(s).arg(i);
            // The zero-padded name is shared by the 40 lines of one s and differs between sheets.
            it.lapNev = QStringLiteral("Helyszín %1").arg(s, 3, 10, QLatin1Char('0'));
            it.lapSorrend = s * 10;
            // Cycles through the five categories, giving each eight lines per sheet.
            it.kategoria = QString::fromLatin1(cats[i % 5]);
            it.mennyiseg = 1 + i % 3;
            it.egysegar = 1000 + i;
            it.deviza = i % 7 ? QStringLiteral("HUF") : QStringLiteral("EUR");
            out << it;
        }
    return out;
}

LocBudgetExportService::Project project() {
    LocBudgetExportService::Project p;
    p.name = QStringLiteral("Bench");
    p.rate = 392.5;
    p.currency = QStringLiteral("EUR");
    return p;
}

void BM_WholeExport300x40(benchmark::State &state) {
    // Static, so the lines are built once even when the library calls this function repeatedly.
    static const QList<BudgetItem> active = lines();
    for (auto _ : state) {
        QList<XlsxSheet> sheets = LocBudgetExportService::sheets(active, "PRELIM", "V3", project(), QDate(2026, 3, 5));
        for (XlsxSheet &s : sheets) s = XlsxWriter::boxed(s);
        const QByteArray bytes = XlsxWriter::build(sheets, QStringLiteral("Verdana"), 14);
        benchmark::DoNotOptimize(bytes.size());
    }
}
BENCHMARK(BM_WholeExport300x40)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_BuildFloor300x40(benchmark::State &state) {
    // Sheets are made and framed here, before the loop, which leaves the packing as the timed
    // work.
    static const QList<XlsxSheet> sheets = [] {
        QList<XlsxSheet> out = LocBudgetExportService::sheets(lines(), "PRELIM", "V3", project(), QDate(2026, 3, 5));
        for (XlsxSheet &s : out) s = XlsxWriter::boxed(s);
        return out;
    }();
    for (auto _ : state) {
        const QByteArray bytes = XlsxWriter::build(sheets, QStringLiteral("Verdana"), 14);
        benchmark::DoNotOptimize(bytes.size());
    }
}
BENCHMARK(BM_BuildFloor300x40)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
