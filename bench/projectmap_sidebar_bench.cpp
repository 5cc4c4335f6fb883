// Building the map sidebar with 100 layers of 50 drawings each (5,000 rows) and scrolling it end
// to end, beside building a plain list widget with 5,000 text rows and scrolling it (the floor).
#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include "screens/projectmap/map_sidebar_panel.h"
#include "screens/projectmap/map_view.h"

namespace {

// Times rebuilding the map sidebar and scrolling through it, and beside it the same for a plain
// list widget. The scene fills the screen's state by hand, so no load is needed, and is shown once
// and reused. Both benchmarks go through the same steps: fill, let pending events run, then paint
// page by page into an off-screen image.
struct Scene {
    MapView screen;
    Scene() {
        MapViewState &s = screen.state();
        s.loading = false;
        s.error.reset();
        qint64 id = 0;
        for (int l = 0; l < 100; ++l) {
            s.layers.append({l + 1, QStringLiteral("Réteg %1").arg(l + 1), QStringLiteral("#1E88E5"),
                             true});
            for (int f = 0; f < 50; ++f) {
                MapFeature feature;
                feature.id = ++id;
                feature.layerId = l + 1;
                // The kinds alternate, giving 17 pins, 17 lines and 16 areas in each layer of 50.
                feature.tipus = f % 3 == 0 ? MapFeatureTipus::pin
                                : f % 3 == 1 ? MapFeatureTipus::line
                                             : MapFeatureTipus::polygon;
                feature.nev = QStringLiteral("Rajz %1").arg(id);
                feature.coords = {{47.5, 19.0}};
                s.features.append(feature);
            }
        }
        screen.resize(1000, 800);
        screen.show();
    }
};

Scene &scene() {
    // Never deleted, because a static widget would be destroyed only after main returns, when the
    // application object may already be gone.
    static Scene *s = new Scene;
    return *s;
}

void scrollThrough(QAbstractScrollArea *area, QImage &frame) {
    QScrollBar *bar = area->verticalScrollBar();
    // Moves one viewport height at a time, so that height must be above zero. With nothing to
    // scroll, one page is still painted.
    for (int v = 0; v <= bar->maximum(); v += area->viewport()->height()) {
        bar->setValue(v);
        QPainter p(&frame);
        area->viewport()->render(&p);
    }
}

void BM_SidebarBuildAndScroll(benchmark::State &state) {
    Scene &s = scene();
    MapSidebarPanel *panel = s.screen.sidebar();
    // Found by object name, so a rename in the panel must be followed here; findChild returns null
    // when nothing matches.
    auto *area = panel->findChild<QScrollArea *>("sidebarScroll");
    QImage frame(area->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        panel->sync();
        // Pending layout work runs first, so the scroll bar's range fits the new rows before it is
        // read.
        QCoreApplication::processEvents();
        scrollThrough(area, frame);
    }
    state.counters["rows"] = double(panel->list()->rows().size());
}
BENCHMARK(BM_SidebarBuildAndScroll)->Unit(benchmark::kMillisecond);

void BM_PlainListFloor(benchmark::State &state) {
    QListWidget list;
    list.resize(258, 740);
    list.show();
    QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // Emptied on each pass, so the list is always built from nothing and stays at 5,000 rows.
        list.clear();
        for (int i = 0; i < 5000; ++i) list.addItem(QStringLiteral("Rajz %1").arg(i));
        QCoreApplication::processEvents();
        scrollThrough(&list, frame);
    }
}
BENCHMARK(BM_PlainListFloor)->Unit(benchmark::kMillisecond);

}  // namespace
