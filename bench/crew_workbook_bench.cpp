// The labour workbook of 50 crew rows over 400 days with its merges, and the timesheet workbook
// of 40 members × 250 worked days with 800 invoices: the sheets built and written, beside
// XlsxWriter::build of the same prebuilt sheets (the floor); each with its peak memory growth.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include <benchmark/benchmark.h>

#include "platform/office/xlsx_writer.h"
#include "services/budget/crew/labour_export_service.h"
#include "services/budget/crew/timesheet_export_service.h"
#include "support/bench_support.h"

namespace {

using bench_support::peakGrowth;

// Times the labour and timesheet workbooks up to their finished bytes and reports peak memory
// growth as a counter. Each export rebuilds its sheets on every pass, while its floor prepares
// them once and repeats only XlsxWriter::build(). phases() shapes the labour day columns and
// crew() makes the rows for both workbooks. In phases(), twelve 28-day phases start 33 days apart,
// which leaves 5 free days between them; the last starts 363 days in and so fits within the 400
// days.
QList<BudgetPhase> phases() {
    QList<BudgetPhase> out;
    const char *types[] = {"prep", "shoot", "wrap"};
    for (int i = 0; i < 12; ++i) {
        BudgetPhase p;
        p.tipus = QString::fromLatin1(types[i % 3]);
        p.startDate = QDate(2027, 1, 1).addDays(i * 33);
        p.days = 28;
        out.append(p);
    }
    return out;
}

// Marks every second day as worked, so 400 days give each member 200 entries and 0 days give none,
// which is what the timesheet data asks for.
QList<TeamMember> crew(int n, int days) {
    QList<TeamMember> out;
    for (int i = 0; i < n; ++i) {
        TeamMember m;
        m.id = i + 1;
        m.nev = QStringLiteral("Stábtag %1").arg(i);
        m.pozicio = QStringLiteral("Pozíció");
        m.napidij = 30000 + i;
        m.expectedOt = i % 4;
        for (int d = 0; d < days; d += 2) m.napszamok.append({QDate(2027, 1, 1).addDays(d).toString(Qt::ISODate), 1});
        out.append(m);
    }
    return out;
}

// The end date is 399 days after the first, as both ends count towards the 400. The columns are
// kept after the first call.
const QList<DayCol> &labourDays() {
    static const QList<DayCol> days = buildDayCols(QDate(2027, 1, 1), QDate(2027, 1, 1).addDays(399), phases());
    return days;
}

void BM_LabourExport(benchmark::State &state) {
    const QList<TeamMember> rows = crew(50, 400);
    double peak = 0;
    for (auto _ : state) {
        // Keeps the largest growth of any pass, not an average. The crew rows exist before the
        // loop and are not part of it.
        peak = std::max(peak, peakGrowth([&] {
            const QByteArray bytes =
                XlsxWriter::build({XlsxWriter::boxed(LabourExportService::sheet("Bench", labourDays(), rows))});
            benchmark::DoNotOptimize(bytes.size());
        }));
    }
    state.counters["peak_bytes"] = peak;
}
BENCHMARK(BM_LabourExport)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_LabourBuildFloor(benchmark::State &state) {
    // Laid out and boxed before the loop, so the gap to BM_LabourExport is the cost of sheet() and
    // boxed().
    const XlsxSheet sheet = XlsxWriter::boxed(LabourExportService::sheet("Bench", labourDays(), crew(50, 400)));
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakGrowth([&] { benchmark::DoNotOptimize(XlsxWriter::build({sheet}).size()); }));
    }
    state.counters["peak_bytes"] = peak;
}
BENCHMARK(BM_LabourBuildFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

struct TimesheetData {
    // The leading colons are needed because the member of the same name hides the function here.
    QList<TeamMember> crew = ::crew(40, 0);
    Timesheet entries;
    InvoiceMap invoices;
    TimesheetData() {
        for (const TeamMember &m : crew) {
            // 250 consecutive days for each of 40 members make 10,000 entries, with varying values
            // so that the cells are not all alike.
            for (int d = 0; d < 250; ++d)
                entries[m.id].insert(QDate(2027, 1, 1).addDays(d).toString(Qt::ISODate), {true, double(d % 3), double(d % 7 * 10)});
            for (int i = 0; i < 20; ++i) {
                TimesheetInvoice inv;
                // Unique as long as a member has fewer than 100 invoices: member 3 with i = 7 gets
                // 307.
                inv.id = m.id * 100 + i;
                inv.member_id = m.id;
                inv.datum = QDate(2027, 2, 1).addDays(i).toString(Qt::ISODate);
                inv.osszeg = 1000 * i;
                // Cycles through the first four statuses, so each is used by 5 of a member's 20
                // invoices.
                inv.allapot = invoice_status::all()[i % 4];
                invoices[m.id].append(inv);
            }
        }
    }
};

void BM_TimesheetExport(benchmark::State &state) {
    // Static because the library may call this function several times while it settles on an
    // iteration count; the data is then built once.
    static const TimesheetData data;
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakGrowth([&] {
            const QList<XlsxSheet> sheets =
                TimesheetExportService::sheets(data.crew, data.entries, data.invoices, "BENCH", "2027-12-31");
            benchmark::DoNotOptimize(XlsxWriter::build(sheets).size());
        }));
    }
    state.counters["peak_bytes"] = peak;
}
BENCHMARK(BM_TimesheetExport)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_TimesheetBuildFloor(benchmark::State &state) {
    static const TimesheetData data;
    // Prepared outside the loop and outside peakGrowth(), so neither the time nor the counter
    // includes laying out the sheets.
    const QList<XlsxSheet> sheets =
        TimesheetExportService::sheets(data.crew, data.entries, data.invoices, "BENCH", "2027-12-31");
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakGrowth([&] { benchmark::DoNotOptimize(XlsxWriter::build(sheets).size()); }));
    }
    state.counters["peak_bytes"] = peak;
}
BENCHMARK(BM_TimesheetBuildFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
