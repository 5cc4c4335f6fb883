// Drawing on the project map against the local backend: the first pin and its new layer, the
// draft's "Kész" and a failed store, hit testing at zoom 18, a pending move winning over the
// tool, the corner handles, measuring, and pictures of the toolbar while drawing.
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "map_screen_fixture.h"
#include "platform/backend/backend_error.h"
#include "platform/mapview/map_view.h"
#include "screens/projectmap/map_toolbar.h"
#include "services/projectmap/map_geometry.h"
#include "support/png.h"
#include "support/tcp_relay.h"

using namespace projectmap_test;

namespace {

// Metres per degree of latitude near 47.5°.
constexpr double kMetresPerDegree = 111183.0;

LatLng north(const LatLng &p, double metres) {
    return {p.lat + metres / kMetresPerDegree, p.lng};
}

MapFeature drawing(qint64 id, const QString &tipus, QList<LatLng> coords, qint64 layer = 0) {
    MapFeature f;
    f.id = id;
    f.layerId = layer;
    f.tipus = tipus;
    f.coords = std::move(coords);
    return f;
}

class MapDrawingTest : public MapViewTest {
protected:
    QToolButton *button(const char *name) const {
        return screen->findChild<QToolButton *>(QString::fromLatin1(name));
    }
    QToolButton *toolButton(MapTool tool) const {
        return screen->findChild<QToolButton *>(QStringLiteral("tool_%1").arg(int(tool)));
    }
    QString dbCount(const QString &table) const {
        return sqlValue(QStringLiteral("select count(*) from public.%1 where project_id = $1")
                            .arg(table),
                        {project});
    }
};

TEST_F(MapDrawingTest, TheFirstPinMakesALayerAndLiesOnIt) {
    open();
    settle();
    ASSERT_TRUE(screen->state().layers.isEmpty());
    toolButton(MapTool::pin)->click();
    EXPECT_EQ(screen->state().tool, MapTool::pin);
    runTask(screen->onMapTap({47.5, 19.04}));
    const MapViewState &s = screen->state();
    ASSERT_EQ(s.layers.size(), 1);
    EXPECT_EQ(s.layers[0].nev, "Új réteg");
    EXPECT_EQ(s.activeLayerId, s.layers[0].id);
    ASSERT_EQ(s.features.size(), 1);
    EXPECT_EQ(s.features[0].layerId, s.layers[0].id);
    EXPECT_EQ(s.features[0].tipus, "pin");
    EXPECT_EQ(s.selectedId, s.features[0].id);
    EXPECT_EQ(s.tool, MapTool::select);
    EXPECT_EQ(dbCount("map_layers"), "1");
    EXPECT_EQ(dbCount("map_features"), "1");
}

// Two pins tapped in quick succession on a project without layers: both lie on one new layer.
TEST_F(MapDrawingTest, TwoQuickPinsMakeOneLayer) {
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto through = signedInClient(relay.url());
    open(1000, 700, through.get());
    settle();
    // The first layer's insert waits, so the second tap comes while it is being made.
    relay.holdNext(testing_support::TcpRelay::startsWith("POST /rest/v1/map_layers"));
    for (const LatLng at : {LatLng{47.5, 19.04}, LatLng{47.51, 19.05}}) {
        if (screen->state().tool != MapTool::pin) toolButton(MapTool::pin)->click();
        MapPointerEvent tap;
        tap.coordinate = at;
        emit screen->state().mapCtrl->tapped(tap);  // as the map view reports a tap
        ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    }
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return screen->state().features.size() == 2; }));
    EXPECT_EQ(dbCount("map_layers"), "1");
    EXPECT_EQ(screen->state().layers.size(), 1);
    EXPECT_EQ(screen->state().features[0].layerId, screen->state().features[1].layerId);
}

TEST_F(MapDrawingTest, APinTappedWithTheLineCutSaysItIsNotSaved) {
    kestrova::appLang().set(QStringLiteral("en"));
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto through = signedInClient(relay.url());
    open(1000, 700, through.get());
    settle();
    toolButton(MapTool::pin)->click();
    relay.cut = true;
    MapPointerEvent tap;
    tap.coordinate = {47.5, 19.04};
    emit screen->state().mapCtrl->tapped(tap);  // as the map view reports a tap
    QLabel *text = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        text = screen->findChild<QLabel *>(QStringLiteral("snackText"));
        return text != nullptr;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(text->text(), "No connection — the drawing is not saved.");
    EXPECT_TRUE(screen->state().features.isEmpty());
    EXPECT_EQ(screen->state().tool, MapTool::pin);  // the tool stays for another tap
    EXPECT_EQ(dbCount("map_features"), "0");
}

TEST_F(MapDrawingTest, KeszNeedsEnoughPointsAndAFailedStoreKeepsTheDraft) {
    open();
    settle();
    toolButton(MapTool::line)->click();
    runTask(screen->onMapTap({47.5, 19.0}));
    EXPECT_FALSE(button("finishDraft")->isEnabled());
    runTask(screen->finishDraft());
    EXPECT_EQ(screen->state().draft.size(), 1);

    toolButton(MapTool::polygon)->click();
    EXPECT_TRUE(screen->state().draft.isEmpty()) << "a tool change empties the draft";
    runTask(screen->onMapTap({47.5, 19.0}));
    runTask(screen->onMapTap({47.501, 19.0}));
    EXPECT_FALSE(button("finishDraft")->isEnabled());
    runTask(screen->finishDraft());
    EXPECT_EQ(dbCount("map_features"), "0");
    // Two area points are joined by a solid line.
    ASSERT_EQ(screen->state().mapCtrl->polylines().size(), 1);
    EXPECT_TRUE(screen->state().mapCtrl->polylines()[0].dashPattern.isEmpty());

    runTask(screen->onMapTap({47.501, 19.001}));
    EXPECT_TRUE(button("finishDraft")->isEnabled());
    LocalBackend::shared().stop();
    EXPECT_THROW(runTask(screen->finishDraft()), backend::NetworkError);
    EXPECT_EQ(screen->state().draft.size(), 3);
    EXPECT_EQ(screen->state().tool, MapTool::polygon);
    LocalBackend::shared().start();
    runTask(screen->finishDraft());
    EXPECT_EQ(dbCount("map_features"), "1");
    EXPECT_EQ(dbCount("map_layers"), "1");
    EXPECT_TRUE(screen->state().draft.isEmpty());
    EXPECT_EQ(screen->state().tool, MapTool::select);
    ASSERT_NE(screen->state().selected(), nullptr);
    EXPECT_EQ(screen->state().selected()->tipus, "polygon");

    // Two presses while the first store waits: the drawing is stored once.
    toolButton(MapTool::line)->click();
    runTask(screen->onMapTap({47.6, 19.0}));
    runTask(screen->onMapTap({47.61, 19.0}));
    auto first = screen->finishDraft();
    auto second = screen->finishDraft();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(dbCount("map_features"), "2");
}

TEST(MapHitTest, SelectionAtZoomEighteen) {
    MapViewState s;
    s.zoom = 18;
    const LatLng pin{47.5, 19.0};
    ASSERT_EQ(map_geometry::distanceM(pin, north(pin, 12)), 12);
    ASSERT_EQ(map_geometry::distanceM(pin, north(pin, 13)), 13);
    s.features = {drawing(1, "pin", {pin})};
    EXPECT_EQ(s.hitAt(north(pin, 12)), 1);
    EXPECT_EQ(s.hitAt(north(pin, 13)), std::nullopt);

    // A line west to east; taps north of its middle.
    const LatLng a{47.5, 19.01}, b{47.5, 19.02}, mid{47.5, 19.015};
    s.features = {drawing(2, "line", {a, b})};
    ASSERT_EQ(map_geometry::segmentDistM(north(mid, 8), a, b), 8);
    EXPECT_EQ(s.hitAt(north(mid, 8)), 2);
    EXPECT_EQ(s.hitAt(north(mid, 9)), std::nullopt);

    // A tap inside an area that also lies near a line takes the line; pins win over both.
    const QList<LatLng> square{{47.499, 19.009}, {47.499, 19.021}, {47.502, 19.021},
                               {47.502, 19.009}};
    s.features = {drawing(3, "polygon", square), drawing(2, "line", {a, b})};
    EXPECT_EQ(s.hitAt(north(mid, 5)), 2);
    EXPECT_EQ(s.hitAt(north(mid, 150)), 3);
    s.features.append(drawing(4, "pin", {north(mid, 5)}));
    EXPECT_EQ(s.hitAt(north(mid, 6)), 4);

    // Two pins 10 m apart: a tap between them takes the later one.
    s.features = {drawing(5, "pin", {pin}), drawing(6, "pin", {north(pin, 10)})};
    EXPECT_EQ(s.hitAt(north(pin, 5)), 6);
    // A hidden layer's drawings are not hit; nothing hit is none.
    s.layers = {{9, "rejtett", "#43A047", false}};
    s.features = {drawing(7, "pin", {pin}, 9)};
    EXPECT_EQ(s.hitAt(pin), std::nullopt);
    EXPECT_EQ(s.hitAt({46.0, 18.0}), std::nullopt);
}

TEST_F(MapDrawingTest, APendingMoveWinsOverTheTool) {
    const qint64 l = layer("Díszlet");
    const qint64 area = sqlId("insert into public.map_features (project_id, layer_id, tipus, "
                              "coords) values ($1, $2, 'polygon', "
                              "'[[47.5,19.0],[47.51,19.0],[47.51,19.01]]') returning id",
                              {project, l});
    open();
    settle();
    MapViewState &s = screen->state();
    ASSERT_EQ(s.features.size(), 1);
    s.mapCtrl->moveTo({47.505, 19.005}, 14);

    // Tapping a corner handle chooses it, tapping it again lets go.
    runTask(screen->onMapTap({47.507, 19.002}));  // inside the area: selects it
    ASSERT_EQ(s.selectedId, area);
    const QPointF corner = s.mapCtrl->screenPoint({47.51, 19.0});
    QTest::mouseClick(s.mapCtrl, Qt::LeftButton, {}, corner.toPoint());
    EXPECT_EQ(s.vertexIdx, 1);
    EXPECT_TRUE(screen->findChild<QLabel *>("moveHint")->isVisible());

    // With the line tool active the next tap moves the corner instead of adding a point.
    s.tool = MapTool::line;
    runTask(screen->onMapTap({47.52, 19.0}));
    EXPECT_TRUE(s.draft.isEmpty());
    EXPECT_EQ(s.selectedId, area);
    EXPECT_EQ(s.vertexIdx, std::nullopt);
    const QList<LatLng> moved{{47.5, 19.0}, {47.52, 19.0}, {47.51, 19.01}};
    EXPECT_EQ(s.features[0].coords, moved);
    // All three corners are saved, the moved one changed.
    EXPECT_TRUE(spinUntil([&] {
        return sqlValue("select coords->1->>0 from public.map_features where id = $1", {area}) ==
               "47.52";
    }));
    EXPECT_EQ(sqlValue("select jsonb_array_length(coords) || ',' || (coords->2->>1) from "
                       "public.map_features where id = $1",
                       {area}),
              "3,19.01");

    // A corner index past the end changes nothing.
    s.vertexIdx = 7;
    runTask(screen->onMapTap({40.0, 10.0}));
    EXPECT_EQ(s.features[0].coords, moved);
    EXPECT_TRUE(s.draft.isEmpty());
}

TEST_F(MapDrawingTest, MeasuringShowsTheReadoutAndStoresNothing) {
    open();
    settle();
    toolButton(MapTool::measure)->click();
    EXPECT_FALSE(button("finishDraft")->isVisible());
    for (const LatLng &p : {LatLng{47.5, 19.0}, LatLng{47.501, 19.0}, LatLng{47.501, 19.001}})
        runTask(screen->onMapTap(p));
    auto *readout = screen->findChild<QLabel *>("measureText");
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(readout->isVisible());
    EXPECT_EQ(readout->text(), "Táv: 186 m · Terület: 4186 m²");
    EXPECT_EQ(screen->findChild<QLabel *>("draftStatus")->text(), "3 pont · 186 m");
    button("cancelDraft")->click();
    EXPECT_EQ(screen->state().tool, MapTool::select);
    EXPECT_FALSE(readout->isVisible());
    EXPECT_EQ(dbCount("map_features"), "0");
}

// The toolbar while an area and a measurement are drawn, in both languages and themes and three
// widths; the toolbar keeps clear of the sidebar and the style chooser.
TEST_F(MapDrawingTest, ToolbarPng) {
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString lang : {"hu", "en"}) {
            kestrova::appLang().set(lang);
            for (const int width : {700, 1000, 1600}) {
                open(width, 640);
                settle();
                MapViewState &s = screen->state();
                s.mapCtrl->moveTo({47.5005, 19.0005}, 16);
                for (const MapTool tool : {MapTool::polygon, MapTool::measure}) {
                    screen->chooseTool(tool);
                    for (const LatLng &p :
                         {LatLng{47.5, 19.0}, LatLng{47.501, 19.0}, LatLng{47.501, 19.001}})
                        runTask(screen->onMapTap(p));
                    QWidget *bar = screen->toolbar();
                    const QRect barRect = bar->geometry();
                    EXPECT_GE(barRect.left(), 0);
                    EXPECT_LE(barRect.right(), width);
                    EXPECT_FALSE(barRect.intersects(screen->sidebarSlot()->geometry()));
                    EXPECT_FALSE(barRect.intersects(
                        screen->findChild<QWidget *>("styleCard")->geometry()));
                    testing_support::savePng(
                        screen.get(), QStringLiteral("projectmap_draw_%1_%2_%3_%4")
                                          .arg(tool == MapTool::polygon ? "area" : "measure",
                                               dark ? "dark" : "light", lang)
                                          .arg(width));
                }
            }
        }
    }
    kestrova::appLang().set("hu");
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
