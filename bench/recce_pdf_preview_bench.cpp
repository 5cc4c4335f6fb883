// The export preview's pages: a 15-page recce plan rasterised at 150 dpi with every page encoded
// as PNG (what the preview does once when it opens), beside its floor, QPdfDocument rendering the
// same pages at 150 dpi without encoding, in the same run.
#include <QBuffer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>

#include <benchmark/benchmark.h>

#include "screens/recce/pdf_preview_dialog.h"
#include "support/bench_support.h"

namespace {

// A plan of 15 A4 pages, each with a title and rows of a schedule.
const QByteArray &plan() {
    static const QByteArray pdf = [] {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&writer);
        for (int page = 0; page < 15; ++page) {
            if (page > 0) writer.newPage();
            p.setFont(QFont(QStringLiteral("Sans"), 18, QFont::Bold));
            p.drawText(QRectF(24, 24, 547, 40), Qt::AlignCenter,
                       QStringLiteral("RECCE PLAN — %1. NAP").arg(page + 1));
            p.setFont(QFont(QStringLiteral("Sans"), 9));
            for (int row = 0; row < 22; ++row) {
                const QRectF r(24, 80 + row * 32, 547, 30);
                p.fillRect(r, row % 2 ? QColor(0xD9, 0xD9, 0xD9) : QColor(Qt::white));
                p.drawRect(r);
                p.drawText(r.adjusted(6, 0, -6, 0), Qt::AlignVCenter,
                           QStringLiteral("%1:00-%1:45  Helyszín %2  Budapest, Fő utca %2.")
                               .arg(8 + row % 10)
                               .arg(row + 1));
            }
        }
        p.end();
        return out;
    }();
    return pdf;
}

void BM_PreviewRasterize(benchmark::State &state) {
    const QByteArray &pdf = plan();
    qint64 bytes = 0;
    for (auto _ : state) {
        const QList<QByteArray> pages = PdfPreviewDialog::rasterize(pdf, PdfPreviewDialog::kDpi);
        if (pages.size() != 15) state.SkipWithError("the plan did not give 15 pages");
        bytes = 0;
        for (const QByteArray &png : pages) bytes += png.size();
        benchmark::DoNotOptimize(pages);
    }
    state.counters["png_kB"] = double(bytes) / 1000;
}
BENCHMARK(BM_PreviewRasterize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRenderFloor(benchmark::State &state) {
    QByteArray copy = plan();
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    for (auto _ : state) {
        QPdfDocument doc;
        doc.load(&buffer);
        for (int i = 0; i < doc.pageCount(); ++i) {
            const QImage page = doc.render(i, (doc.pagePointSize(i) * 150 / 72.0).toSize());
            benchmark::DoNotOptimize(page);
        }
        buffer.seek(0);
    }
}
BENCHMARK(BM_PreviewRenderFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
