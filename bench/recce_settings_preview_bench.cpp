// The settings page's live preview: the sample plan built by the plan builder and rasterised at
// 130 dpi as PNG, beside its floor, QPdfWriter drawing the same texts on one bare page and
// QPdfDocument rendering that page at 130 dpi without encoding. The preview must stay well under
// the page's 300 ms debounce.
#include <QBuffer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>

#include <benchmark/benchmark.h>

#include "screens/recce/recce_settings_screen.h"
#include "services/recce/recce_pdf.h"
#include "support/bench_support.h"

using bench_support::await;

namespace {

// The configuration is made once, outside the loop; a pass builds the plan anew and rasterises its
// pages, as no result is carried over from the pass before.
void BM_SamplePreview(benchmark::State &state) {
    const RecceePdfConfig c(QStringLiteral("Cég Kft."), QStringLiteral("Tavaszi forgatás"));
    qint64 bytes = 0;
    for (auto _ : state) {
        const QList<QByteArray> pages = RecceSettingsScreenState::rasterize(
            await(RecceSettingsScreenState::samplePlan(c, true)), RecceSettingsScreenState::kDpi);
        // value(0) gives an empty array when there are no pages, so the counter would then show 0
        // where an index would run out of range.
        bytes = pages.value(0).size();
        benchmark::DoNotOptimize(pages);
    }
    // The size of the first page from the last pass, in units of 1,000 bytes: 45,000 bytes show as
    // 45.
    state.counters["png_kB"] = double(bytes) / 1000;
}
BENCHMARK(BM_SamplePreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SamplePreviewFloor(benchmark::State &state) {
    // Loaded before the loop, so this floor's time holds drawing and rendering but not this load.
    QFont body = await(recce_pdf::loadFont(QStringLiteral("noto"))).regular;
    for (auto _ : state) {
        QByteArray pdf;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        {
            // The block ends the painter and then the writer, in reverse order of declaration. The
            // PDF is complete only after that, so the buffer must not be read back earlier.
            QPdfWriter writer(&buffer);
            // At 72 dots per inch one unit is one point, so the coordinates below are points on an
            // A4 page of about 595 × 842. A row from 24 with a width of 547 ends at 571 and leaves
            // 24 at the right as well.
            writer.setResolution(72);
            writer.setPageSize(QPageSize(QPageSize::A4));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter p(&writer);
            body.setPointSizeF(9.5);
            p.setFont(body);
            const QStringList lines{"TAVASZI FORGATÁS", "SAMPLE", "RECCE PLAN", "péntek, 17 április 2026",
                                    "Napkelte: 05:52  -  Napnyugta: 19:35", "9:00  PICK UP @ OFFICE",
                                    "18 perc autóval", "10:00-10:30  DOHÁNY UTCAI ZSINAGÓGA  Synagogue",
                                    "12 perc autóval", "11:00-11:30  MÁTYÁS-TEMPLOM  Church", "12:20  COFFEE BREAK  TBD",
                                    "Google Maps útvonal:  megnyitás", "CONTACTS:", "Location Manager  Kovács Anna  +36 30 ..."};
            // Rows are 30 high and 32 apart. The 14 lines start at 30 and the last one at 30 + 13
            // × 32 = 446, so they all fit on the one page.
            double y = 30;
            for (const QString &l : lines) {
                p.fillRect(QRectF(24, y, 547, 30), QColor(0xD9, 0xD9, 0xD9));
                p.drawRect(QRectF(24, y, 547, 30));
                p.drawText(QRectF(30, y, 535, 30), Qt::AlignCenter, l);
                y += 32;
            }
        }
        // The buffer was open for writing only; closing and opening it again allows reading and
        // puts the position back at the start of the PDF.
        buffer.close();
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument doc;
        doc.load(&buffer);
        // Points become pixels by 130 / 72, so an A4 page renders at about 1074 × 1520.
        const QImage page = doc.render(0, (doc.pagePointSize(0) * 130 / 72.0).toSize());
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_SamplePreviewFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
