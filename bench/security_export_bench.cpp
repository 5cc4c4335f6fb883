// The security budget workbook of 180 lines × 214 days with three fee rows: the sheets built,
// framed and written, beside XlsxWriter::build of the same prebuilt framed sheets (the floor).
#include <QDate>

#include <benchmark/benchmark.h>

#include "platform/office/xlsx_writer.h"
#include "services/budget/security/secu_budget_export_service.h"
#include "support/bench_support.h"

namespace {

// Builds 60 places with three lines each, in memory and without a backend. Both benchmarks call
// it, so they work on equal input.
SecuBudgetExportService::Input plan() {
    SecuBudgetExportService::Input in;
    for (int p = 0; p < 60; ++p) {
        SecLocation loc(p + 1, 2, 200, QDate(2026, 3, 8), 0);
        loc.nev = QStringLiteral("Hely %1").arg(p);
        loc.hasBase = true;
        in.locs.append(loc);
        for (const char *type : {"base", "day", "night"}) {
            SecurityLine l;
            // The ids count on from place to place: p = 1 gives 4, 5 and 6.
            l.id = p * 3 + int(in.lines.size() % 3) + 1;
            l.secLocationId = loc.id;
            l.guardType = QString::fromLatin1(type);
            // The counts alternate between 1 and 2, so a line totals 300 shifts over its 200 days.
            for (int d = 0; d < 200; ++d)
                l.napszamok.append({QDate(2026, 3, 8).addDays(d).toString("yyyy-MM-dd"), 1 + d % 2});
            in.lines.append(l);
        }
    }
    for (const char *name : {"Administration Fee", "Permission Fee", "Other"}) {
        SecurityFee f;
        f.nev = QString::fromLatin1(name);
        f.qty = 3;
        f.rate = 20000;
        in.fees.append(f);
    }
    return in;
}

void BM_SecurityWorkbook(benchmark::State &state) {
    const auto in = plan();
    for (auto _ : state) {
        // The list is made anew in each round; kept outside the loop it would grow and each
        // workbook would be larger than the last.
        QList<XlsxSheet> framed;
        // The date is fixed, so the sheets do not change with the day of the run.
        const auto built = SecuBudgetExportService::sheets(in, "DRAFT", "", QDate(2026, 4, 1));
        for (const XlsxSheet &s : *built) framed << XlsxWriter::boxed(s);
        benchmark::DoNotOptimize(XlsxWriter::build(framed).size());
    }
}
BENCHMARK(BM_SecurityWorkbook)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_BuildOfThePrebuiltSheetsFloor(benchmark::State &state) {
    QList<XlsxSheet> framed;
    // Building and framing the sheets happens once, before the loop, which leaves just the writing
    // of the workbook in the timed part.
    const auto built = SecuBudgetExportService::sheets(plan(), "DRAFT", "", QDate(2026, 4, 1));
    for (const XlsxSheet &s : *built) framed << XlsxWriter::boxed(s);
    for (auto _ : state) benchmark::DoNotOptimize(XlsxWriter::build(framed).size());
}
BENCHMARK(BM_BuildOfThePrebuiltSheetsFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

}  // namespace
