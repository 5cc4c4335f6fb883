// The export preview's pages: a 15-page recce plan drawn at 150 dpi by the opened preview, to its
// first page shown and to its last, beside the floor, QPdfDocument rendering the same pages at
// 150 dpi without encoding, in the same run.
//
// Before, the preview drew and PNG-encoded all 15 pages and showed none until the last was done
// (on a loaded machine: 30.5 s real, 2,780 ms CPU, against the floor's 12.8 s real, 1,006 ms CPU;
// 2.8× in CPU). Now the pages stay pictures in memory and each shows as it is drawn: the first
// page costs about one page of the floor, all of them about the floor itself.
//
// Keeping every page at full size next to its shown picture took 8.7 MB of new memory per page,
// whose first touch cost more than the drawing (all pages 1,598 ms against the floor's 581 ms,
// 2.5×, median of 5 runs on a loaded machine). Only the shown picture is kept now, scaled on the
// drawing thread, so each page is drawn into the memory the last one used: 780 ms against the
// floor's 669 ms (1.2×); the first page 55 → 68 ms.
//
// A frame of the opened preview, beside the same frame without the pages' shadows: with a drop
// shadow effect on each page, which blurred the page's outline on every paint, 4.46 ms against
// 1.04 ms (4.3×); with the column drawing each shadow from a picture made once per page size,
// 1.30 ms against 0.99 ms (1.3×), medians of 3 runs.
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QEventLoop>
#include <QThreadPool>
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

// Opens the preview over the plan and runs the event loop until `done` says so.
template <typename Done>
void openUntil(benchmark::State &state, Done done) {
    const QByteArray &pdf = plan();
    for (auto _ : state) {
        auto *preview = new PdfPreviewDialog(
            pdf, QStringLiteral("plan"), [] () -> QCoro::Task<PdfSaveOutcome> { co_return PdfSaveOutcome{}; },
            nullptr);
        QEventLoop loop;
        QObject::connect(preview, &PdfPreviewDialog::pageShown, &loop, [&] { if (done(*preview)) loop.quit(); });
        QObject::connect(preview, &PdfPreviewDialog::pagesFinished, &loop, &QEventLoop::quit);
        loop.exec();
        if (!done(*preview)) state.SkipWithError("the preview did not show the plan's pages");
        state.PauseTiming();
        delete preview;
        // A closed preview's drawing ends after the page it is on; the next opening starts clean.
        QThreadPool::globalInstance()->waitForDone();
        state.ResumeTiming();
    }
}

void BM_PreviewFirstPage(benchmark::State &state) {
    openUntil(state, [](const PdfPreviewDialog &p) { return p.pageCount() >= 1; });
}
BENCHMARK(BM_PreviewFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewAllPages(benchmark::State &state) {
    openUntil(state, [](const PdfPreviewDialog &p) { return p.pagesReady() && p.pageCount() == 15; });
}
BENCHMARK(BM_PreviewAllPages)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// A frame of the opened preview with its pages drawn (the dialog painted whole, as a scroll or
// a zoom repaints it), beside the floor: the same dialog's frame with the pages' pictures alone,
// no shadow under them.
void previewFrame(benchmark::State &state, bool shadows) {
    auto *preview = new PdfPreviewDialog(
        plan(), QStringLiteral("plan"), [] () -> QCoro::Task<PdfSaveOutcome> { co_return PdfSaveOutcome{}; },
        nullptr);
    preview->show();
    QEventLoop loop;
    QObject::connect(preview, &PdfPreviewDialog::pagesFinished, &loop, &QEventLoop::quit);
    if (!preview->pagesReady()) loop.exec();
    QApplication::processEvents();
    if (!shadows) {
        // The floor: a plain column in place of the pages' one, the same pictures in it.
        auto *scroll = preview->findChild<QScrollArea *>(QStringLiteral("pagesScroll"));
        auto *plain = new QWidget;
        auto *column = new QVBoxLayout(plain);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(16);
        for (QLabel *page : preview->findChildren<QLabel *>(QStringLiteral("pagePicture"))) {
            auto *copy = new QLabel(plain);
            copy->setPixmap(page->pixmap());
            copy->setFixedSize(page->size());
            column->addWidget(copy, 0, Qt::AlignHCenter);
        }
        delete scroll->takeWidget();
        scroll->setWidget(plain);
        QApplication::processEvents();
    }
    QImage frame(preview->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        preview->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    delete preview;
    QThreadPool::globalInstance()->waitForDone();
}

void BM_PreviewFrame(benchmark::State &state) { previewFrame(state, true); }
BENCHMARK(BM_PreviewFrame)->Unit(benchmark::kMillisecond);

void BM_PreviewFrameWithoutShadowsFloor(benchmark::State &state) { previewFrame(state, false); }
BENCHMARK(BM_PreviewFrameWithoutShadowsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
