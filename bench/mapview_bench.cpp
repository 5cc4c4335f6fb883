// Frame time of a map repaint while panning and zooming, with 2,000 markers and 500 lines of 200
// points each over the view, on top of tiles already in memory. Target: under 16 ms a frame.
// The zoom is measured set from outside (every frame strokes the lines) and as a wheel gesture
// (the kept picture of tiles and lines is scaled between strokes made on a few threads behind the
// frames), alone and with four busy threads beside it; the median, slowest tenth and slowest
// frame of a run are reported beside the mean, and the CPU column is the frame thread's own.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <cmath>

#include <benchmark/benchmark.h>

#include "support/bench_support.h"
#include "platform/mapview/map_view.h"

using mapview::MapView;

namespace {

const LatLng kCenter{47.4979, 19.0402};

// Every tile is the same 512 x 512 picture, handed out through a data: address so that no
// server is needed.
QString tileTemplate() {
    QImage img(512, 512, QImage::Format_RGB32);
    img.fill(QColor(0xE8E4DA));
    QPainter p(&img);
    p.setPen(QPen(QColor(0xB0B8C0), 3));
    for (int i = 0; i <= 512; i += 64) {
        p.drawLine(i, 0, i, 512);
        p.drawLine(0, i, 512, i);
    }
    p.end();
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

void waitForTiles(MapView &view) {
    for (int i = 0; i < 2000; ++i) {
        QCoreApplication::processEvents();
        if (view.pendingTileRequests() == 0) {
            QThread::msleep(5);
            QCoreApplication::processEvents();
            if (view.pendingTileRequests() == 0) return;
        }
        QThread::msleep(1);
    }
}

struct Scene {
    MapView view;
    QImage frame;

    Scene() {
        view.resize(1280, 800);
        view.setZoomLimits(3, 18);
        view.moveTo(kCenter, 12);
        view.show();
        view.setTileUrlTemplate(tileTemplate());
        QRandomGenerator rng(42);
        auto near = [&](double spread) { return (rng.generateDouble() * 2 - 1) * spread; };

        QList<MapMarker> markers;
        for (int i = 0; i < 2000; ++i) {
            MapMarker m;
            m.position = {kCenter.lat + near(0.15), kCenter.lng + near(0.25)};
            m.size = {26, 36};
            m.alignment = MarkerAlignment::Above;
            // Pins come in the few colours of a status scheme.
            const int hue = int(rng.bounded(12)) * 30;
            const QColor color = QColor::fromHsv(hue, 200, 220);
            m.spriteKey = QStringLiteral("pin-%1").arg(hue);
            m.paint = [color](QPainter &p, const QRectF &box) {
                p.setPen(Qt::NoPen);
                p.setBrush(color);
                p.drawRect(QRectF(box.center().x() - 1.25, box.top() + 20, 2.5, 16));
                p.setPen(QPen(Qt::white, 2.5));
                p.drawEllipse(QRectF(box.left() + 1, box.top() + 1, 24, 24));
            };
            m.value = i;
            markers.append(m);
        }
        QList<MapPolyline> lines;
        for (int i = 0; i < 500; ++i) {
            MapPolyline l;
            LatLng at{kCenter.lat + near(0.15), kCenter.lng + near(0.25)};
            for (int k = 0; k < 200; ++k) {
                l.points.append(at);
                at.lat += near(0.0015);
                at.lng += near(0.0025);
            }
            l.color = QColor::fromHsv(int(rng.bounded(360)), 180, 200);
            l.width = 4;
            l.borderWidth = (i % 3 == 0) ? 1.5 : 0.0;
            if (i % 5 == 0) {
                l.dashPattern = {14, 9};
                l.cap = Qt::FlatCap;
            }
            lines.append(l);
        }
        view.setMarkers(markers);
        view.setPolylines(lines);
        frame = QImage(view.size(), QImage::Format_ARGB32_Premultiplied);
        waitForTiles(view);
    }

    void repaint() {
        QPainter p(&frame);
        view.render(&p);
    }
};

Scene &scene() {
    return bench_support::keptUntilExit<Scene>();
}

void BM_MapPan(benchmark::State &state) {
    Scene &s = scene();
    s.view.setRotation(double(state.range(0)));
    s.view.moveTo(kCenter, 12);
    waitForTiles(s.view);
    int step = 0;
    for (auto _ : state) {
        // Back and forth across a few hundred pixels, as a drag does.
        const double dx = 6.0 * ((step / 60) % 2 == 0 ? 1 : -1);
        ++step;
        const QPointF mid(640 + dx, 400);
        s.view.setCenter(*s.view.coordinateAt(mid));
        s.repaint();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MapPan)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_MapZoom(benchmark::State &state) {
    Scene &s = scene();
    s.view.setRotation(0);
    s.view.moveTo(kCenter, 11);
    waitForTiles(s.view);
    int step = 0;
    for (auto _ : state) {
        // From zoom 11 to 14 and back in steps of 0.05, about the view's middle.
        const int phase = step % 120;
        ++step;
        s.view.setZoom(11.0 + 0.05 * (phase < 60 ? phase : 120 - phase));
        s.repaint();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MapZoom)->Unit(benchmark::kMillisecond);

// Threads that keep cores busy for as long as they live, as other work of the machine does.
class BusyThreads {
public:
    explicit BusyThreads(int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                volatile double x = 1;
                while (!stop_.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
            });
    }
    ~BusyThreads() {
        stop_ = true;
        for (std::thread &t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A wheel zoom from 11 to 14 and back in steps of 0.05 about the view's middle, one frame per
// step, with state.range(0) busy threads.
void BM_MapWheelZoom(benchmark::State &state) {
    Scene &s = scene();
    s.view.setRotation(0);
    s.view.moveTo(kCenter, 11);
    waitForTiles(s.view);
    // The gesture starts from a settled view, its lines stroked at the zoom it starts from.
    QThread::msleep(MapView::kZoomSettleMs + 50);
    QCoreApplication::processEvents();
    s.repaint();
    BusyThreads busy(int(state.range(0)));
    const QPointF mid(640, 400);
    int step = 0;
    std::vector<double> frames;
    for (auto _ : state) {
        const int phase = step % 120;
        ++step;
        // 12 eighths of a degree: a tenth of a notch, 0.05 of a zoom level.
        QWheelEvent wheel(mid, s.view.mapToGlobal(mid), QPoint(), QPoint(0, phase < 60 ? 12 : -12),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        const auto began = std::chrono::steady_clock::now();
        QCoreApplication::sendEvent(&s.view, &wheel);
        s.repaint();
        frames.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count());
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // The frames that stroke the lines again (when the zoom settles and every few steps) beside
    // the scaled ones: the median frame and the slowest tenth.
    std::sort(frames.begin(), frames.end());
    if (!frames.empty()) {
        state.counters["median_frame_ms"] = frames[frames.size() / 2];
        state.counters["p90_frame_ms"] = frames[frames.size() * 9 / 10];
        state.counters["slowest_frame_ms"] = frames.back();
    }
}
BENCHMARK(BM_MapWheelZoom)->ArgName("busy_threads")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// The zoom set from outside with four busy threads: every frame strokes the lines.
void BM_MapZoomBusy(benchmark::State &state) {
    Scene &s = scene();
    s.view.setRotation(0);
    s.view.moveTo(kCenter, 11);
    waitForTiles(s.view);
    BusyThreads busy(4);
    int step = 0;
    for (auto _ : state) {
        const int phase = step % 120;
        ++step;
        s.view.setZoom(11.0 + 0.05 * (phase < 60 ? phase : 120 - phase));
        s.repaint();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MapZoomBusy)->Unit(benchmark::kMillisecond);

}  // namespace
