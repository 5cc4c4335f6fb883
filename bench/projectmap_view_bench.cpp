// The project map screen's repaint while panning and zooming, with 5,000 location pins (labels
// on), 500 lines of 200 points and 200 areas: the whole screen (map, markers built by the screen,
// floating controls) beside the bare map widget holding the same items (the floor), in the same
// run. Tiles are one picture from a data: address, so no server is needed. The first figures
// are a drag and a wheel zoom step by step, the gestures a frame must keep up with; the last
// mixes panning with zoom changes set from outside (each of which draws every line anew).
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>
#include <QWheelEvent>
#include <cmath>

#include <benchmark/benchmark.h>

#include "platform/mapview/map_view.h"
#include "screens/projectmap/map_view.h"
#include "support/bench_support.h"

namespace {

const LatLng kCenter{47.4979, 19.0402};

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

void waitForTiles(mapview::MapView &view) {
    for (int i = 0; i < 2000; ++i) {
        QCoreApplication::processEvents();
        if (view.pendingTileRequests() == 0) return;
        QThread::msleep(1);
    }
}

struct Scene {
    MapView screen;
    mapview::MapView bare;
    QImage frame;

    Scene() {
        const QString tiles = tileTemplate();
        QRandomGenerator rng(42);
        auto near = [&](double spread) { return (rng.generateDouble() * 2 - 1) * spread; };
        MapViewState &s = screen.state();
        s.loading = false;
        s.error.reset();
        s.layers = {{1, QStringLiteral("Réteg"), QStringLiteral("#1E88E5"), true}};
        static const QStringList statuses{"maybe", "yes", "no", "other", ""};
        for (int i = 0; i < 5000; ++i) {
            Location loc;
            loc.id = i + 1;
            loc.nev = QStringLiteral("Helyszín %1").arg(i + 1);
            const QString status = statuses[i % statuses.size()];
            if (!status.isEmpty()) loc.status = status;
            s.pins.append({loc, {kCenter.lat + near(0.15), kCenter.lng + near(0.25)}});
        }
        qint64 id = 0;
        for (int i = 0; i < 500; ++i) {
            MapFeature f;
            f.id = ++id;
            f.layerId = 1;
            f.tipus = MapFeatureTipus::line;
            LatLng at{kCenter.lat + near(0.15), kCenter.lng + near(0.25)};
            for (int k = 0; k < 200; ++k) {
                f.coords.append(at);
                at.lat += near(0.0015);
                at.lng += near(0.0025);
            }
            s.features.append(f);
        }
        for (int i = 0; i < 200; ++i) {
            MapFeature f;
            f.id = ++id;
            f.layerId = 1;
            f.tipus = MapFeatureTipus::polygon;
            const LatLng c{kCenter.lat + near(0.15), kCenter.lng + near(0.25)};
            for (int k = 0; k < 24; ++k) {
                const double a = k * 2 * M_PI / 24;
                f.coords.append({c.lat + 0.004 * std::sin(a), c.lng + 0.006 * std::cos(a)});
            }
            s.features.append(f);
        }
        screen.resize(1280, 800);
        screen.show();
        s.mapCtrl->setTileUrlTemplate(tiles);
        s.mapCtrl->moveTo(kCenter, 12.5);  // labels on
        screen.redraw();

        bare.resize(1280, 800);
        bare.setZoomLimits(3, 18);
        bare.setTileUrlTemplate(tiles);
        bare.setPolygons(s.mapCtrl->polygons());
        bare.setPolylines(s.mapCtrl->polylines());
        bare.setMarkers(s.mapCtrl->markers());
        bare.moveTo(kCenter, 12.5);
        bare.show();
        frame = QImage(screen.size(), QImage::Format_ARGB32_Premultiplied);
        waitForTiles(*s.mapCtrl);
        waitForTiles(bare);
    }
};

Scene &scene() {
    return bench_support::keptUntilExit<Scene>();
}

// Pans back and forth, then zooms between 12 and 14 (labels stay on), repainting each step.
template <typename Move, typename Paint>
void panAndZoom(benchmark::State &state, mapview::MapView &map, Move, Paint paint) {
    int step = 0;
    map.moveTo(kCenter, 12.5);
    for (auto _ : state) {
        const int phase = step++ % 240;
        if (phase < 120) {
            const double dx = 6.0 * ((phase / 60) % 2 == 0 ? 1 : -1);
            map.setCenter(*map.coordinateAt(QPointF(640 + dx, 400)));
        } else {
            const int z = phase - 120;
            map.setZoom(12.0 + 0.033 * (z < 60 ? z : 120 - z));
        }
        paint();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// The two gestures apart: a drag (the centre moved as the pointer drags it, back and forth), and
// wheel steps of a fine-grained wheel (a thirtieth of a level each, 60 in, then 60 out, about the
// view's middle), each step painted.
enum class Gesture { Drag, Wheel };

void gesture(benchmark::State &state, mapview::MapView &map, Gesture kind, QPainter &p,
             QWidget &painted) {
    int step = 0;
    map.moveTo(kCenter, 12.5);
    QCoreApplication::processEvents();
    const QPointF mid(640, 400);
    for (auto _ : state) {
        const int phase = step++ % 120;
        if (kind == Gesture::Drag) {
            const double dx = 6.0 * ((phase / 60) % 2 == 0 ? 1 : -1);
            map.setCenter(*map.coordinateAt(mid + QPointF(dx, 0)));
        } else {
            QWheelEvent wheel(mid, map.mapToGlobal(mid), QPoint(), QPoint(0, phase < 60 ? 8 : -8),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&map, &wheel);
        }
        painted.render(&p);
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_ScreenDrag(benchmark::State &state) {
    Scene &s = scene();
    QPainter p(&s.frame);
    gesture(state, *s.screen.state().mapCtrl, Gesture::Drag, p, s.screen);
}
BENCHMARK(BM_ScreenDrag)->Unit(benchmark::kMillisecond);

void BM_BareMapDragFloor(benchmark::State &state) {
    Scene &s = scene();
    QPainter p(&s.frame);
    gesture(state, s.bare, Gesture::Drag, p, s.bare);
}
BENCHMARK(BM_BareMapDragFloor)->Unit(benchmark::kMillisecond);

void BM_ScreenWheelStep(benchmark::State &state) {
    Scene &s = scene();
    QPainter p(&s.frame);
    gesture(state, *s.screen.state().mapCtrl, Gesture::Wheel, p, s.screen);
}
BENCHMARK(BM_ScreenWheelStep)->Unit(benchmark::kMillisecond);

void BM_BareMapWheelStepFloor(benchmark::State &state) {
    Scene &s = scene();
    QPainter p(&s.frame);
    gesture(state, s.bare, Gesture::Wheel, p, s.bare);
}
BENCHMARK(BM_BareMapWheelStepFloor)->Unit(benchmark::kMillisecond);

void BM_ScreenRepaint(benchmark::State &state) {
    Scene &s = scene();
    panAndZoom(state, *s.screen.state().mapCtrl, 0, [&] {
        QPainter p(&s.frame);
        s.screen.render(&p);
    });
    state.counters["markers"] = double(s.screen.state().mapCtrl->markers().size());
}
BENCHMARK(BM_ScreenRepaint)->Unit(benchmark::kMillisecond);

void BM_BareMapRepaintFloor(benchmark::State &state) {
    Scene &s = scene();
    panAndZoom(state, s.bare, 0, [&] {
        QPainter p(&s.frame);
        s.bare.render(&p);
    });
}
BENCHMARK(BM_BareMapRepaintFloor)->Unit(benchmark::kMillisecond);

}  // namespace
