// Opening the location detail dialog to its first paint: a location with 300 photos (every
// thumbnail decoded at 900 px width) beside one without photos (the floor). The memory counter
// is the growth of the resident set while the dialog is open.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "screens/locations/location_detail_dialog.h"
#include "services/locations/location_annex_service.h"
#include "services/locations/location_service.h"
#include "support/bench_support.h"

namespace {

// Resident memory in bytes.
double residentBytes() {
    // The second field of statm is the number of resident pages, turned into bytes here for pages
    // of 4096 bytes. If the file can't be opened or has too few fields the result is 0.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = statm.readAll().split(' ');
    return parts.size() > 1 ? parts.at(1).toDouble() * 4096.0 : 0;
}

// Encodes one JPEG and copies it, so the photos have different paths but the same content. The
// directory is removed with this object, which must therefore outlive the dialogs that read from
// it.
struct Photos {
    QTemporaryDir dir;
    QStringList paths;
    explicit Photos(int count) {
        QImage image(1600, 1067, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, 90));
        const QString first = dir.path() + QStringLiteral("/p0.jpg");
        image.save(first, "JPG", 85);
        // The first path is the encoded file itself, so copying starts at 1. With a count of 0
        // that file is still written, but no path is listed.
        for (int i = 0; i < count; ++i) {
            const QString path = dir.path() + QStringLiteral("/p%1.jpg").arg(i);
            if (i > 0) QFile::copy(first, path);
            paths << path;
        }
    }
};

// One client is built on the first call and lives to the end of the program. It uses no keychain
// and no automatic refresh, and its short timeout keeps a request to the loopback address from
// waiting long.
backend::BackendClient &deadClient() {
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = 200;
    static backend::BackendClient client(QStringLiteral("http://127.0.0.1:9"),
                                         QStringLiteral("anon"), options);
    return client;
}

// Measures from building the dialog to the end of its first render, for the given number of
// photos.
void openDialog(benchmark::State &state, int photoCount) {
    Photos photos(photoCount);
    Location location;
    location.id = 1;
    location.nev = QStringLiteral("Öreg malom");
    location.kepek = photos.paths;
    if (!photos.paths.isEmpty()) location.kep_url = photos.paths.first();
    LocationDetailDialog::Services services{std::make_shared<LocationService>(deadClient()),
                                            std::make_shared<LocationAnnexService>(deadClient())};
    double grown = 0;
    for (auto _ : state) {
        const double before = residentBytes();
        auto *dialog = new LocationDetailDialog(location, {}, {}, false, nullptr, services);
        dialog->resize(760, 1000);
        QImage frame(dialog->size(), QImage::Format_ARGB32_Premultiplied);
        // Paints into the image without the dialog being shown on a screen.
        dialog->render(&frame);
        // The frame is allocated after the first reading, so it counts too: 760 × 1000 × 4 bytes,
        // about 2.9 MB. The value is overwritten on each pass, and the counter reports the last
        // one.
        grown = residentBytes() - before;
        // Deleting the dialog and running the events left over are kept out of the time, and are
        // done before the next pass takes its first memory reading.
        state.PauseTiming();
        delete dialog;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rss_growth_MB"] = grown / (1024.0 * 1024.0);
}

}  // namespace

static void BM_OpenDetailDialog(benchmark::State &state) { openDialog(state, int(state.range(0))); }
BENCHMARK(BM_OpenDetailDialog)
    ->Arg(0)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3));
