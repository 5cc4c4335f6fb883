// The gallery viewer over 1,000 photos of the local stand-in: opening it to its first painted
// frame and one frame of paging in the single view, beside decoding one photo at 1800 px (the
// floor of a page); and scrolling its grid at the default thumbnail size.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "screens/photos/location_gallery_viewer.h"
#include "services/files/image_upload_service.h"
#include "services/photos/photo_picture_source.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

constexpr int kPhotos = 1000;
constexpr int kStored = 40;  // distinct stored photos; each address is asked with its own query

using bench_support::await;

QByteArray photoBytes(int n) {
    QImage img(2400, 1600, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((n * 37) % 360, 150, 200));
    QPainter p(&img);
    p.fillRect(0, 600, 2400, 400, QColor::fromHsv((n * 37 + 180) % 360, 200, 120));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 85);
    return bytes;
}

struct Gallery {
    QStringList urls;
    QByteArray sample;
    Gallery() {
        auto &lb = testing_support::LocalBackend::shared();
        const QString email = lb.uniqueEmail(QStringLiteral("bench-gallery"));
        const QString password = QStringLiteral("bench-password-1");
        lb.createUser(email, password);
        backend::ClientOptions options;
        options.autoRefresh = false;
        options.useKeychain = false;
        // The shared picture cache fetches plain http only from the program's own backend:
        // without it every photo fails at once and the grid draws broken-picture icons.
        if (!backend::BackendClient::hasInstance()) {
            backend::ClientOptions shared;
            shared.autoRefresh = false;
            shared.useKeychain = false;
            backend::BackendClient::init(lb.url(), lb.anonKey(), shared);
        }
        backend::BackendClient client(lb.url(), lb.anonKey(), options);
        await(client.initialize());
        await(client.auth().signInWithPassword(email, password));
        ImageUploadService uploads(client);
        QStringList stored;
        for (int i = 0; i < kStored; ++i) {
            const QByteArray bytes = photoBytes(i);
            if (i == 0) sample = bytes;
            stored << await(uploads.upload(bytes, QStringLiteral("jpg")));
        }
        for (int i = 0; i < kPhotos; ++i)
            urls << stored[i % kStored] + QStringLiteral("?v=%1").arg(i);
    }
    static Gallery &shared() {
        static Gallery g;
        return g;
    }
};

void BM_ViewerOpenToFirstPaint(benchmark::State &state) {
    Gallery &g = Gallery::shared();
    for (auto _ : state) {
        LocationGalleryViewer viewer(g.urls, 0, true);
        viewer.resize(1440, 900);
        viewer.show();
        benchmark::DoNotOptimize(viewer.grab());
        state.PauseTiming();
        viewer.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ViewerOpenToFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// One painted frame of a page turn halfway between two photos already decoded.
void BM_ViewerPagingFrame(benchmark::State &state) {
    Gallery &g = Gallery::shared();
    LocationGalleryViewer viewer(g.urls, 0, false);
    viewer.resize(1440, 900);
    viewer.show();
    auto *page = static_cast<GalleryPhotoView *>(viewer.photoView());
    for (int i = 0; i < 3; ++i)
        while (PhotoPictureSource::instance().peek(g.urls[i], 1800).isNull() &&
               !PhotoPictureSource::instance().failed(g.urls[i], 1800))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    int step = 0;
    for (auto _ : state) {
        page->jumpTo(step % 2);
        benchmark::DoNotOptimize(page->grab());
        ++step;
    }
}
BENCHMARK(BM_ViewerPagingFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: decoding one stored photo at 1800 px.
void BM_DecodeOnePhotoAt1800(benchmark::State &state) {
    const QByteArray bytes = Gallery::shared().sample;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setScaledSize(QSize(1800, 1200));
        benchmark::DoNotOptimize(reader.read());
    }
}
BENCHMARK(BM_DecodeOnePhotoAt1800)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of grid scrolling at the default thumbnail size (150 px).
void BM_GridScrollFrame(benchmark::State &state) {
    Gallery &g = Gallery::shared();
    LocationGalleryViewer viewer(g.urls, 0, true);
    viewer.resize(1440, 900);
    viewer.setThumbSize(LocationGalleryViewer::kThumbDefault);
    viewer.show();
    auto *grid = static_cast<GalleryGridView *>(viewer.gridView());
    QScrollBar *bar = grid->verticalScrollBar();
    int y = 0;
    for (auto _ : state) {
        y = (y + 120) % std::max(1, bar->maximum());
        bar->setValue(y);
        benchmark::DoNotOptimize(grid->viewport()->grab());
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_GridScrollFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
