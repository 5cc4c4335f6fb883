// The numbered stop map of 150 places: MapPdf::exportMap against the local map stand-in (one
// static image request of about 5 KB, the legend flowing over several pages, the file written;
// uploads off), beside the floor, QPdfWriter drawing the same image and legend texts directly
// without the layout layer, in the same run.
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/ui_prefs.h"
#include "services/recce/map_pdf.h"
#include "services/recce/map_share_service.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

using bench_support::await;

namespace {

// Lays the stops on a grid, 15 steps of latitude by 10 of longitude, so no two share a point. The
// last, i = 149, has remainder 14 and quotient 9 and lands at 47.4434, 19.0423.
QList<RecceStop> places() {
    QList<RecceStop> out;
    for (int i = 0; i < 150; ++i) {
        RecceStop s(i, i, QStringLiteral("Helyszín %1").arg(i + 1));
        s.lat = 47.40 + (i % 15) * 0.0031;
        s.lng = 19.00 + (i / 15) * 0.0047;
        s.ido = QStringLiteral("9:00-9:45");
        s.cim = QStringLiteral("Budapest, Fő utca %1.").arg(i + 1);
        out << s;
    }
    return out;
}

struct Setup {
    QTemporaryDir home;
    Setup() {
        testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
        lb.start();
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        qputenv("KESTROVA_MAPBOX_API_BASE", (lb.url() + QStringLiteral("/outside/mapbox")).toUtf8());
        qputenv("KESTROVA_MAPBOX_TOKEN", "pk.localbase-bench-token");
        exportUploadDocs().set(false);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_MapPdfExport(benchmark::State &state) {
    setup();
    const QList<RecceStop> stops = places();
    // Worked out here only to report the length of the request address; the export is given the
    // stops, not this address.
    const QUrl url = *MapShareService::staticMapUrl(stops, QStringLiteral("streets-v12"));
    state.counters["url_kB"] = double(url.toEncoded().size()) / 1000;
    for (auto _ : state) {
        const MapPdfResult result =
            await(MapPdf::exportMap(QStringLiteral("Tavasz"), QStringLiteral("Kert"), stops));
        if (!result.path) state.SkipWithError("no map PDF was written");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_MapPdfExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The picture is fetched once, before the loop, so the floor times drawing and PDF writing but no
// request. The result stays in memory and no file is written.
void BM_MapPdfFloor(benchmark::State &state) {
    setup();
    const QList<RecceStop> stops = places();
    const std::optional<QByteArray> png = await(MapShareService::staticMap(stops, QStringLiteral("streets-v12")));
    QImage image;
    if (png) image.loadFromData(*png);
    // Catches both a missing answer and bytes that can't be decoded, as the image is null in
    // either case.
    if (image.isNull()) {
        state.SkipWithError("the stand-in gave no image");
        return;
    }
    for (auto _ : state) {
        QByteArray pdf;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one drawing unit is one point, and without margins the origin is the
        // corner of the page, so the coordinates below are plain points on a landscape A4 sheet.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(841.89, 595.28), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&writer);
        p.drawText(QRectF(24, 24, 794, 20), Qt::AlignHCenter, QStringLiteral("MAP — KERT"));
        // Centres the picture in the 794 wide band: 24 + (794 - 570) / 2 = 136.
        p.drawImage(QRectF(24 + (794 - 570) / 2.0, 54, 570, 380), image);
        double y = 446;
        for (int i = 0; i < stops.size(); ++i) {
            // The legend runs in three columns, and y grows only after the third, so a page break
            // never splits a row. The first page holds rows at 446 to 550, 15 stops; later pages
            // hold 21 rows, 63 stops, which makes four pages for 150.
            if (y > 560) {
                writer.newPage();
                y = 24;
            }
            const double x = 24 + (i % 3) * 240;
            p.drawText(QRectF(x, y, 240, 24), MapPdf::legendText(stops.at(i)));
            if (i % 3 == 2) y += 26;
        }
        // Ending the painter completes the document, so the byte array holds the whole PDF.
        p.end();
        benchmark::DoNotOptimize(pdf);
    }
}
BENCHMARK(BM_MapPdfFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
