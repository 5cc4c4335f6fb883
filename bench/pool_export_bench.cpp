// The pool workbook export at the size of a large pool: the sheet builder (the floor of every
// dialog change), framing and writing the workbook with a photo per location in memory, and one
// change in the export dialog (a column ticked: the sheets rebuilt and the preview repainted).
#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "platform/office/xlsx_writer.h"
#include "screens/pool/pool_export_dialog.h"
#include "services/pool/pool_export_service.h"

namespace {

QList<Location> pool(int n) {
    QList<Location> out;
    const QDate first(2026, 3, 1);
    for (int i = 0; i < n; ++i) {
        Location l;
        l.id = i + 1;
        l.nev = QStringLiteral("Helyszín %1").arg(i + 1);
        l.set_nev = QStringLiteral("Set %1").arg(i % 40);
        l.pontos_cim = QStringLiteral("Budapest, Fő utca %1.").arg(i + 1);
        l.tulajdonos_nev = QStringLiteral("Tulajdonos %1").arg(i);
        l.tulajdonos_kontakt = QStringLiteral("+36 30 %1").arg(1000000 + i);
        l.kep_url_sm = QStringLiteral("http://127.0.0.1/photos/%1.jpg").arg(i);
        l.shoot_start = first.addDays(i % 90);
        l.shoot_days = 1 + i % 4;
        l.status = QStringLiteral("ok");
        for (int k = 0; k < 2; ++k)
            l.availability.append(QJsonObject{
                {"from", first.addDays((i + k * 30) % 100).toString(Qt::ISODate)},
                {"to", first.addDays((i + k * 30) % 100 + 7).toString(Qt::ISODate)},
                {"status", k ? "no" : "ok"}});
        out.append(l);
    }
    return out;
}

PoolExportTemplate full() {
    PoolExportTemplate t;
    t.breakdown = true;
    t.avail = true;
    t.listaOszlopok.prepend("photo");
    t.breakdownOszlopok.prepend("photo");
    return t;
}

// A JPEG of about 20 KB of noise, different per seed.
QByteArray thumbnail(int seed) {
    QImage img(120, 80, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, rng.generate());
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG", 90);
    return out;
}

}  // namespace

static void BM_PreviewSheets(benchmark::State &state) {
    const QList<Location> locations = pool(int(state.range(0)));
    const PoolExportTemplate t = full();
    for (auto _ : state) benchmark::DoNotOptimize(PoolExportService::previewSheets(locations, t));
}
BENCHMARK(BM_PreviewSheets)->Arg(5000)->Unit(benchmark::kMillisecond);

static void BM_BuildWorkbookWithPhotos(benchmark::State &state) {
    const int n = int(state.range(0));
    QList<XlsxSheet> sheets = PoolExportService::previewSheets(pool(n), full());
    QList<QByteArray> photos;
    for (int i = 0; i < n; ++i) photos.append(thumbnail(i));
    for (XlsxSheet &s : sheets) {
        if (s.name != "LOCATION LIST" && s.name != "BREAKDOWN") continue;
        for (int i = 0; i < n; ++i) s.images.append(XlsxImg{4 + i - 1, 0, photos[i], "jpeg", 78, 52});
    }
    for (auto _ : state) {
        QList<XlsxSheet> framed;
        for (const XlsxSheet &s : sheets) framed.append(XlsxWriter::boxed(s));
        benchmark::DoNotOptimize(XlsxWriter::build(framed));
    }
}
BENCHMARK(BM_BuildWorkbookWithPhotos)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_DialogColumnTicked(benchmark::State &state) {
    // Every change saves the template: into a folder of the benchmark's own.
    QTemporaryDir home;
    qputenv("KESTROVA_HOME", home.path().toUtf8());
    PoolExportDialog dialog(pool(int(state.range(0))), false, full());
    dialog.resize(1280, 800);
    dialog.show();
    auto *preview = dialog.findChild<PoolSheetPreview *>("sheetPreview");
    for (auto _ : state) {
        dialog.oszlopValt("lista", "owner");
        preview->repaint();
    }
    qunsetenv("KESTROVA_HOME");
}
BENCHMARK(BM_DialogColumnTicked)->Arg(5000)->Unit(benchmark::kMillisecond);
