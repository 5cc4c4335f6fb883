// Memory of a screenful of photos: twelve camera-sized photos (3000 × 2000 JPEGs) decoded at the
// 640 px of a pool card beside the same photos decoded whole, with the time each takes. The
// counter "MiB" is what the decoded pictures hold, as the memory layer of the picture cache
// counts it.
#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "services/files/net_picture_cache.h"

namespace {

constexpr int kScreenful = 12;

const QList<QByteArray> &photos() {
    static const QList<QByteArray> list = [] {
        QList<QByteArray> out;
        for (int i = 0; i < kScreenful; ++i) {
            QImage image(3000, 2000, QImage::Format_RGB32);
            QPainter p(&image);
            QLinearGradient sky(0, 0, 0, 2000);
            sky.setColorAt(0, QColor::fromHsv((i * 29) % 360, 120, 230));
            sky.setColorAt(1, QColor::fromHsv((i * 29 + 60) % 360, 80, 120));
            p.fillRect(image.rect(), sky);
            for (int k = 0; k < 40; ++k)
                p.fillRect((k * 211 + i * 37) % 2800, (k * 137) % 1800, 200, 200,
                           QColor::fromHsv((k * 53 + i * 11) % 360, 160, 200));
            p.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 85);
            out << bytes;
        }
        return out;
    }();
    return list;
}

void decodeScreenful(benchmark::State &state, int width) {
    const QList<QByteArray> &bytes = photos();
    qint64 held = 0;
    for (auto _ : state) {
        QList<QImage> screen;
        held = 0;
        for (const QByteArray &b : bytes) {
            screen << NetPictureCache::decodeBytes(b, width);
            held += screen.last().sizeInBytes();
        }
        benchmark::DoNotOptimize(screen);
    }
    state.counters["MiB"] = double(held) / (1024.0 * 1024.0);
    state.counters["pictures"] = kScreenful;
}

void BM_ScreenfulDecodedAt640(benchmark::State &state) { decodeScreenful(state, 640); }
BENCHMARK(BM_ScreenfulDecodedAt640)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same photos decoded whole, as a cache without reduced widths would hold them.
void BM_ScreenfulDecodedWhole(benchmark::State &state) { decodeScreenful(state, 0); }
BENCHMARK(BM_ScreenfulDecodedWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
