// The printable recce plan of a 5-day recce with 80 stops: with 80 pictures of about 500 KB
// fetched from the local stand-in's storage (a new address each iteration, so every picture is
// fetched and decoded again), and without pictures. Each is measured beside its floor: QPdfWriter
// and QPainter drawing the same texts (and the same pictures, fetched the same way) one block per
// stop on as many A4 pages, without the layout layer. Counter "pages": the plan's page count.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include "l10n/app_localizations.h"
#include "platform/backend/backend_client.h"
#include "services/files/image_upload_service.h"
#include "services/files/net_picture_cache.h"
#include "services/recce/recce_pdf.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

using bench_support::await;

namespace {

constexpr int kStops = 80;
constexpr int kDays = 5;

QByteArray photoBytes(int n) {
    // Noise keeps the JPEG near 500 KB.
    QImage img(1400, 1000, QImage::Format_RGB32);
    // Seeded from n, so a given number gives the same noise each time while different numbers give
    // different pictures.
    QRandomGenerator rng(quint32(n + 1));
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // A checkerboard of 100 pixel squares whose colours swap with n: at x = 250, y = 30
            // the sum is 2 for n = 0, giving 60, and 3 for n = 1, giving 180.
            const int base = (x / 100 + y / 100 + n) % 2 ? 180 : 60;
            // The noise adds 0 to 59, so the largest value is 180 + 59 = 239 and no channel leaves
            // the range of a byte.
            line[x] = qRgb(base + int(rng.bounded(60)), base / 2 + int(rng.bounded(60)), 90 + int(rng.bounded(60)));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 70);
    return bytes;
}

// The stops used by all four benchmarks. The addresses stay empty until upload() has run, which
// only the variants with pictures ask for.
struct Recce {
    QList<RecceStop> stops;
    QStringList urls;
    qint64 pictureBytes = 0;
    Recce() {
        for (int i = 0; i < kStops; ++i) {
            RecceStop s(i + 1, i, QStringLiteral("Helyszín %1 a Duna partján").arg(i + 1));
            // Multiplies before dividing, as kDays / kStops alone would be 0 in whole numbers.
            // Stops 0 to 15 fall on day 1, stop 16 on day 2 and stop 79 on day 5: 16 stops a day.
            s.nap = 1 + i * kDays / kStops;
            s.locationId = 100 + i;
            s.cim = QStringLiteral("Budapest, Fő utca %1").arg(i + 1);
            s.jelenet = QStringLiteral("%1., %2. jelenet").arg(i + 3).arg(i + 4);
            // Both places marked %1 take the same hour, which runs from 8 to 17; i = 13 gives
            // "11:00-11:45".
            s.ido = QStringLiteral("%1:00-%1:45").arg(8 + i % 10);
            s.travelPerc = 12 + i % 20;
            s.travelKm = 3.5 + i % 15;
            stops << s;
        }
    }
    // Does its work once: a second call finds the addresses filled and returns, so the plan and
    // its floor use the same stored pictures.
    void upload() {
        if (!urls.isEmpty()) return;
        auto &lb = testing_support::LocalBackend::shared();
        const QString email = lb.uniqueEmail(QStringLiteral("bench-reccepdf"));
        const QString password = QStringLiteral("bench-password-1");
        lb.createUser(email, password);
        // The process-wide client is created only if there is none yet. Uploading goes through a
        // separate client below, which signs in and ends with this function.
        if (!backend::BackendClient::hasInstance()) {
            backend::ClientOptions shared;
            shared.autoRefresh = false;
            shared.useKeychain = false;
            backend::BackendClient::init(lb.url(), lb.anonKey(), shared);
        }
        backend::ClientOptions options;
        options.autoRefresh = false;
        options.useKeychain = false;
        backend::BackendClient client(lb.url(), lb.anonKey(), options);
        await(client.initialize());
        await(client.auth().signInWithPassword(email, password));
        ImageUploadService uploads(client);
        // Each upload is awaited before the next, so address i belongs to stop i. urlsFor() relies
        // on that order.
        for (int i = 0; i < kStops; ++i) {
            const QByteArray bytes = photoBytes(i);
            pictureBytes += bytes.size();
            urls << await(uploads.upload(bytes, QStringLiteral("jpg")));
        }
    }
    static Recce &shared() {
        static Recce r;
        return r;
    }
};

// Gives every stop's picture an address not used before by adding the round, "?round=3" for
// example, while the stored picture stays the same. upload() must have run, since there has to be
// one address for each stop.
QMap<qint64, QString> urlsFor(const Recce &r, int round) {
    QMap<qint64, QString> out;
    for (int i = 0; i < r.stops.size(); ++i)
        out.insert(r.stops[i].id, r.urls[i] + QStringLiteral("?round=%1").arg(round));
    return out;
}

// Counts page objects in the raw bytes. The newline or space after the word keeps the page tree's
// "/Type /Pages" from being counted as a page.
int pagesOf(const QByteArray &pdf) { return int(pdf.count("/Type /Page\n")) + int(pdf.count("/Type /Page ")); }

void plan(benchmark::State &state, bool pictures) {
    Recce &r = Recce::shared();
    if (pictures) r.upload();
    RecceePdfConfig c(QStringLiteral("Cég Kft."), QStringLiteral("Tavaszi forgatás"));
    c.includeImages = pictures;
    // Static, because the library may call the function several times for one benchmark; a counter
    // starting again would repeat addresses already in the picture cache.
    static int round = 0;
    // Declared outside the loop so that the counters at the end can be taken from the last PDF
    // made.
    QByteArray bytes;
    for (auto _ : state) {
        ReccePdfInputs in;
        // Without pictures the map stays empty and no round is used up.
        if (pictures) in.stopImageUrls = urlsFor(r, ++round);
        in.pickup = QStringLiteral("Bázis");
        in.dropoff = QStringLiteral("Bázis");
        bytes = await(buildReccePdf(c, {RecceContact{QStringLiteral("Location Manager"), QStringLiteral("Kiss Anna"), QStringLiteral("+36 30 123 4567")}},
                                    QDate(2026, 4, 17), QStringLiteral("Napos"), QStringLiteral("Tavaszi kör"),
                                    r.stops, std::nullopt, AppLocalizations::forLanguage(QLocale::Hungarian), in));
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["pages"] = pagesOf(bytes);
    state.counters["MB"] = double(bytes.size()) / 1e6;
}

// The same texts and pictures drawn straight with QPainter: one block per stop, as many blocks
// per page as fit.
void floor(benchmark::State &state, bool pictures) {
    Recce &r = Recce::shared();
    if (pictures) r.upload();
    // Starts at 1000 so that the floor's addresses stay apart from those of the plan, which counts
    // from 1; a shared address could be answered from the cache and make the floor look too fast.
    static int round = 1000;
    QByteArray bytes;
    for (auto _ : state) {
        QHash<qint64, QImage> images;
        if (pictures) {
            // Fetching and decoding happen inside the timed loop, one picture after another,
            // before anything is drawn.
            const QMap<qint64, QString> urls = urlsFor(r, ++round);
            for (const RecceStop &s : r.stops) {
                const QImage img = await(NetPictureCache::instance().load(urls.value(s.id), 1200));
                // A picture that couldn't be loaded is left out; its stop is still drawn, with the
                // space for the picture blank.
                if (!img.isNull()) images.insert(s.id, img);
            }
        }
        // The array is reused, so it is emptied first; otherwise the end of a longer earlier PDF
        // could remain behind the new one.
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&writer);
        // Loading the font is part of every timed iteration.
        QFont body = await(recce_pdf::loadFont(QStringLiteral("noto"))).regular;
        body.setPointSizeF(9.5);
        p.setFont(body);
        // A block is 14 for the drive line, 34.8 for the row and 126 for the picture: 174.8 with
        // pictures, 48.8 without.
        const double rowH = 34.8, picH = pictures ? 126 : 0, block = 14 + rowH + picH;
        double y = 22;
        int page = 1;
        for (const RecceStop &s : r.stops) {
            // Breaks before a block that would pass 800, leaving room for the page number at 805.
            // Four blocks fit with pictures, so 80 stops take 20 pages; without pictures 15 fit,
            // which makes 6 pages.
            if (y + block > 800) {
                // The number has to be drawn before the new page starts, as the painter can't go
                // back. The last page gets its number after the loop.
                p.drawText(QRectF(24, 805, 547, 12), Qt::AlignHCenter, QString::number(page++));
                writer.newPage();
                y = 22;
            }
            // The optional fields are read without a check here and below; this holds because
            // Recce fills them for every stop.
            p.drawText(QRectF(100, y, 200, 14), Qt::AlignHCenter, QStringLiteral("%1 min drive").arg(*s.travelPerc));
            p.fillRect(QRectF(24, y + 14, 547, rowH), QColor(0xD9, 0xD9, 0xD9));
            p.drawText(QRectF(29, y + 14, 80, rowH), Qt::AlignVCenter, *s.ido);
            p.drawText(QRectF(110, y + 14, 120, rowH), Qt::AlignCenter | Qt::TextWordWrap, s.megnevezes.toUpper());
            p.drawText(QRectF(240, y + 14, 180, rowH), Qt::AlignCenter, *s.jelenet);
            p.drawText(QRectF(430, y + 14, 140, rowH), Qt::AlignVCenter, *s.cim);
            p.drawRect(QRectF(24, y + 14, 547, rowH));
            // Starts 3 below the row and is 120 high, so it ends 3 short of the 126 reserved and
            // doesn't touch the next block.
            if (images.contains(s.id)) p.drawImage(QRectF(430, y + 14 + rowH + 3, 138, 120), images.value(s.id));
            y += block;
        }
        p.drawText(QRectF(24, 805, 547, 12), Qt::AlignHCenter, QString::number(page));
        // Completes the document; the page count and size below are read from these bytes.
        p.end();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["pages"] = pagesOf(bytes);
    state.counters["MB"] = double(bytes.size()) / 1e6;
}

void BM_PlanWithPictures(benchmark::State &state) { plan(state, true); }
void BM_FloorWithPictures(benchmark::State &state) { floor(state, true); }
void BM_PlanWithoutPictures(benchmark::State &state) { plan(state, false); }
void BM_FloorWithoutPictures(benchmark::State &state) { floor(state, false); }
// The variants with pictures run a set number of iterations, each fetching 80 pictures anew; for
// those without, the library picks the number.
BENCHMARK(BM_PlanWithPictures)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));
BENCHMARK(BM_FloorWithPictures)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::iterations(3));
BENCHMARK(BM_PlanWithoutPictures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorWithoutPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
