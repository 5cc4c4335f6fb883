// The locmap canvas during a drag on a full page of 400 annotations (100 areas, 100 markers,
// 150 box labels with one or two links, 50 routes of 50 points): a rebuild of its lists per
// pointer move (target under 8 ms), beside handing the same prepared lists to the bare map
// widget (the floor); and a pan frame of that page (target under 16 ms), in the same run.
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include "models/locmap_json.h"
#include "platform/backend/backend_client.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_draw_lists.h"
#include "screens/locmap/locmap_editor_state.h"
#include "services/frame/autosave.h"
#include "support/bench_support.h"

namespace lj = locmap_json;
using AnnPtr = LocmapEditorState::AnnPtr;

namespace {

const LatLng kCenter{47.4979, 19.0402};

struct Page {
    backend::BackendClient client{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("k")};
    Autosave autosave;
    LocmapEditorState state{LocmapDoc{}, [] {}, client, &autosave};
    LocmapCanvasView *canvas = nullptr;
    QImage frame;

    Page() {
        QRandomGenerator rng(7);
        auto near = [&](double spread) { return (rng.generateDouble() * 2 - 1) * spread; };
        LocmapPage page;
        page.id = QStringLiteral("p");
        state.pages = {page};
        state.aktivPageId = page.id;
        const QStringList cats{"set", "unit_base", "crew_parking", "entrance", "lock_point"};
        auto add = [&](const QString &id, const QString &kind, QJsonObject g,
                       std::optional<QJsonObject> content = std::nullopt, QStringList links = {}) {
            LocmapAnnotation a;
            a.id = id;
            a.kind = kind;
            a.category = cats[int(rng.bounded(cats.size()))];
            a.geometry = g;
            a.labelContent = content;
            a.linkIds = links;
            state.anns << LocmapEditorState::Ann::from(a);
        };
        for (int i = 0; i < 100; ++i) {
            const double lat = kCenter.lat + near(0.02), lng = kCenter.lng + near(0.03);
            add(QStringLiteral("a%1").arg(i), "area",
                QJsonObject{{"polygon", lj::coords({{lat, lng}, {lat, lng + 0.001},
                                                    {lat - 0.0007, lng + 0.001},
                                                    {lat - 0.0007, lng}})}});
        }
        for (int i = 0; i < 100; ++i)
            add(QStringLiteral("m%1").arg(i), "marker",
                QJsonObject{{"point", lj::coord(kCenter.lat + near(0.02), kCenter.lng + near(0.03))}});
        for (int i = 0; i < 150; ++i) {
            QStringList links{QStringLiteral("a%1").arg(i % 100)};
            if (i % 2) links << QStringLiteral("m%1").arg(i % 100);
            add(QStringLiteral("l%1").arg(i), "label",
                QJsonObject{{"anchor", lj::coord(kCenter.lat + near(0.02), kCenter.lng + near(0.03))}},
                QJsonObject{{"title", QStringLiteral("LOC %1 – MALOM – SET").arg(i)},
                            {"address", "1051 Budapest, Nádor utca 12."},
                            {"w3w", "alma.korte.szilva"}},
                links);
        }
        for (int i = 0; i < 50; ++i) {
            QList<lj::Coord> pts;
            lj::Coord at{kCenter.lat + near(0.02), kCenter.lng + near(0.03)};
            for (int k = 0; k < 50; ++k) {
                pts << at;
                at.lat += near(0.0004);
                at.lng += near(0.0006);
            }
            add(QStringLiteral("r%1").arg(i), "route_line",
                QJsonObject{{"points", lj::coords(pts)}, {"dashed", i % 2 == 0}});
        }
        state.selId = QStringLiteral("a0");
        canvas = new LocmapCanvasView(&state);
        canvas->map()->setTileUrlTemplate(QString());
        canvas->resize(1280, 800);
        canvas->show();
        canvas->map()->moveTo(kCenter, 14.5);
        frame = QImage(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    }
};

Page &page() {
    static Page *p = new Page;  // kept to the end: the widgets must not outlive the application
    return *p;
}

// One pointer move of a drag: the dragged area moves a little and the canvas rebuilds.
void BM_RebuildPerDragMove(benchmark::State &st) {
    Page &p = page();
    const AnnPtr dragged = p.state.anns.first();
    double shift = 0;
    for (auto _ : st) {
        shift += 0.00001;
        QJsonArray corners;
        for (const QJsonValue &c : dragged->geometry.value("polygon").toArray()) {
            QJsonObject o = c.toObject();
            o["lat"] = o["lat"].toDouble() + 0.00001;
            corners.append(o);
        }
        dragged->geometry["polygon"] = corners;
        p.canvas->rebuild();
    }
    benchmark::DoNotOptimize(shift);
}
BENCHMARK(BM_RebuildPerDragMove)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// The floor: the same lists, prepared once, handed to the map widget.
void BM_FloorSetPreparedLists(benchmark::State &st) {
    Page &p = page();
    const LocmapDrawLists lists = locmap_draw::build(p.state, p.canvas->map());
    for (auto _ : st) {
        p.canvas->map()->setPolygons(lists.polygons);
        p.canvas->map()->setPolylines(lists.polylines);
        p.canvas->map()->setMarkers(lists.markers);
    }
}
BENCHMARK(BM_FloorSetPreparedLists)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2));

// A pan frame of the full page: a small move of the centre and one repaint.
void BM_PanFrame(benchmark::State &st) {
    Page &p = page();
    p.canvas->rebuild();
    double dx = 0.0001;
    for (auto _ : st) {
        const LatLng c = p.canvas->map()->center();
        p.canvas->map()->setCenter(LatLng{c.lat, c.lng + dx});
        dx = -dx;
        QPainter painter(&p.frame);
        p.canvas->render(&painter);
    }
}
BENCHMARK(BM_PanFrame)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
