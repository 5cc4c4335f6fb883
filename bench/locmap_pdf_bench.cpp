// The locmap PDF of a 12-page document, 150 annotations a page (areas, markers, route lines,
// plain texts, off-map arrows) with each page's 2160 × 1320 map image already in memory, beside
// the floor: QPdfWriter drawing the same 12 images and page frames bare, in the same run.
#include <QBuffer>
#include <QJsonArray>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include "models/locmap_json.h"
#include "services/locmap/locmap_pdf.h"
#include "support/bench_support.h"

namespace lj = locmap_json;

namespace {

// Prepares map pages in memory from fixed seeds and times how long they take to become PDF bytes.
// document() and labelledDocument() finish the annotations, the view and the image of each page
// before a timing loop starts, so an iteration pays only for the PDF. Seeds come from the page
// index, so a benchmark and its floor work on the same images. Each benchmark also reports the
// size of its last PDF as the "bytes" counter, which helps to tell a slower build from a larger
// output.
constexpr int kPages = 12;
constexpr int kAnnotations = 150;

// The coloured squares keep the picture from being one flat colour, which would compress to almost
// nothing and make the image part of the PDF too cheap. The 400 squares of 1,600 pixels cover at
// most 640,000 of the 2,851,200 pixels, less where they overlap or are clipped at the edge.
QImage mapImage(int seed) {
    QImage img(2160, 1320, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    img.fill(QColor(0x3B, 0x4A, 0x35));
    QPainter p(&img);
    // fromRgb ignores the alpha byte of the random value, so the squares are opaque. C++ leaves
    // the order of the generator calls within one argument list open, so the picture can differ
    // between compilers but not within one build.
    for (int i = 0; i < 400; ++i)
        p.fillRect(rng.bounded(2160), rng.bounded(1320), 40, 40, QColor::fromRgb(rng.generate()));
    return img;
}

QList<LocmapAnnotation> annotations(int seed) {
    QRandomGenerator rng(seed);
    // Points fall in a box of 0.02 degrees a side, latitude 47.49 to 47.51 and longitude 19.03 to
    // 19.05, so the shapes of a page crowd and overlap.
    const auto near = [&] {
        return lj::coord(47.49 + rng.bounded(0.02), 19.03 + rng.bounded(0.02));
    };
    QList<LocmapAnnotation> out;
    for (int i = 0; i < kAnnotations; ++i) {
        LocmapAnnotation a;
        a.id = QString::number(i);
        a.category = QStringLiteral("set");
        // The remainder deals the five kinds out in turn, so 150 annotations give 30 of each.
        switch (i % 5) {
        case 0:
            a.kind = lj::kKindArea;
            a.geometry = {{lj::kPolygon, QJsonArray{near(), near(), near(), near()}}};
            break;
        case 1:
            a.kind = lj::kKindMarker;
            a.geometry = {{lj::kPoint, near()}};
            break;
        case 2:
            a.kind = lj::kKindRouteLine;
            // This case sees i = 2, 7, 12 and so on, alternately even and odd, so half of the 30
            // route lines are dashed.
            a.geometry = {{lj::kPoints, QJsonArray{near(), near(), near()}}, {lj::kDashed, i % 2 == 0}};
            break;
        case 3:
            a.kind = lj::kKindLabel;
            a.geometry = {{lj::kAnchor, near()}, {lj::kRot, 15}};
            a.labelContent = QJsonObject{{lj::kTitle, QStringLiteral("Felirat %1").arg(i)},
                                         {lj::kStyle, lj::kStylePlain}};
            break;
        default:
            a.kind = lj::kKindOffArrow;
            a.geometry = {{lj::kPoint, near()}, {lj::kDir, 45}};
        }
        out.append(a);
    }
    return out;
}

QList<LocmapPdfPage> document() {
    QList<LocmapPdfPage> pages;
    for (int i = 0; i < kPages; ++i) {
        LocmapPdfPage p;
        p.page.id = QString::number(i);
        p.page.title = QStringLiteral("Map %1").arg(i + 1);
        p.number = i + 1;
        p.annotations = annotations(i);
        // autoFrame works from the annotations, so they must be in place before this line.
        p.view = LocmapPdf::autoFrame(p.annotations);
        // At four bytes a pixel an image takes about 11.4 MB, so the twelve pages hold about 137
        // MB for as long as the benchmark runs.
        p.image = mapImage(i);
        pages.append(p);
    }
    return pages;
}

}  // namespace

static void BM_LocmapPdf12Pages(benchmark::State &state) {
    const QList<LocmapPdfPage> pages = document();
    LocmapDoc doc;
    doc.id = QStringLiteral("bench");
    doc.title = QStringLiteral("Kórház");
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes = LocmapPdf::buildPdf(doc, QStringLiteral("Zöld"),
                                                     QStringLiteral("corvan_red"), pages);
        // Overwritten in each iteration, so the counter shows one PDF and not the sum of all.
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_LocmapPdf12Pages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3));

// The floor: the same images and header bands on the same pages, nothing else.
static void BM_BareImagesAndFrames(benchmark::State &state) {
    const QList<LocmapPdfPage> pages = document();
    qint64 size = 0;
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots an inch one painter unit is one point, so the rectangles below are in page
        // points. The band of 74 and the image of 466 add up to the page height of 540.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(720, 540), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&writer);
        for (int i = 0; i < pages.size(); ++i) {
            // The writer already starts on its first page; calling newPage for i = 0 too would
            // leave a blank page in front.
            if (i) writer.newPage();
            p.fillRect(QRectF(0, 0, 720, 74), QColor::fromRgba(0xFFDC1440));
            p.drawImage(QRectF(0, 74, 720, 466), pages[i].image);
        }
        // Ending the painter completes the PDF in the buffer. Read before this, the size would
        // miss the end of the file.
        p.end();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_BareImagesAndFrames)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3));

// Fifteen map pages of 150 annotations, 80 of them boxed labels (placed against each other and
// the areas, O(n²) a page), each page with its 2160 × 1320 image, beside the same pages without
// the labels (the floor).
namespace {

// The 70 shapes are drawn from the generator before any label, so with the same seed they come out
// identical whether labels is true or false. Creating labels first would shift the random sequence
// and give the floor other shapes.
QList<LocmapPdfPage> labelledDocument(bool labels) {
    QList<LocmapPdfPage> pages;
    for (int i = 0; i < 15; ++i) {
        LocmapPdfPage p;
        p.page.id = QString::number(i);
        p.page.title = QStringLiteral("Map %1").arg(i + 1);
        p.number = i + 1;
        QRandomGenerator rng(100 + i);
        const auto near = [&] {
            return lj::coord(47.49 + rng.bounded(0.02), 19.03 + rng.bounded(0.02));
        };
        for (int k = 0; k < 70; ++k) {
            LocmapAnnotation a;
            a.id = QStringLiteral("m%1").arg(k);
            a.category = QStringLiteral("unit_base");
            // Odd k gives a marker and even k an area, 35 of each on a page.
            a.kind = k % 2 ? lj::kKindMarker : lj::kKindArea;
            if (k % 2) a.geometry = {{lj::kPoint, near()}};
            else a.geometry = {{lj::kPolygon, QJsonArray{near(), near(), near(), near()}}};
            p.annotations.append(a);
        }
        if (labels)
            for (int k = 0; k < 80; ++k) {
                LocmapAnnotation a;
                a.id = QStringLiteral("l%1").arg(k);
                a.kind = lj::kKindLabel;
                a.category = k % 3 ? QStringLiteral("set") : QStringLiteral("unit_base");
                a.geometry = {{lj::kAnchor, near()}};
                // Titles repeat after 20 labels, so each appears four times on a page, while the
                // address and the link differ from label to label.
                a.labelContent = QJsonObject{
                    {lj::kTitle, QStringLiteral("Helyszín %1 a hosszabb címmel").arg(k % 20)},
                    {lj::kAddress, QStringLiteral("Fő utca %1.").arg(k)},
                    {lj::kGmaps, QStringLiteral("https://www.google.com/?q=47.5,19.0%1").arg(k)}};
                // Refers to the shape ids made above. With 80 labels for 70 shapes, labels 70 to
                // 79 go back to m0 to m9, which therefore carry two labels each.
                a.linkIds = {QStringLiteral("m%1").arg(k % 70)};
                p.annotations.append(a);
            }
        p.view = LocmapPdf::autoFrame(p.annotations);
        p.image = mapImage(i);
        pages.append(p);
    }
    return pages;
}

// Shared by both variants, so that the label flag is the one difference between the two timings.
void runLabelled(benchmark::State &state, bool labels) {
    const QList<LocmapPdfPage> pages = labelledDocument(labels);
    LocmapDoc doc;
    doc.id = QStringLiteral("bench");
    doc.title = QStringLiteral("Kórház");
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes = LocmapPdf::buildPdf(doc, QStringLiteral("Zöld"),
                                                     QStringLiteral("corvan_red"), pages);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(size);
}

}  // namespace

static void BM_LocmapPdf15PagesWithLabels(benchmark::State &state) {
    runLabelled(state, true);
}
BENCHMARK(BM_LocmapPdf15PagesWithLabels)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(2));

static void BM_LocmapPdf15PagesWithoutLabels(benchmark::State &state) {
    runLabelled(state, false);
}
BENCHMARK(BM_LocmapPdf15PagesWithoutLabels)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(2));
