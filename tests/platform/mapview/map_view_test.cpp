// The map widget under the offscreen platform: hit testing, tiles from a loopback HTTP server,
// pointer input, and a picture to look at.
#include <QApplication>
#include <QDirIterator>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

#include <gtest/gtest.h>

#include "platform/mapview/map_view.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "tile_server.h"

using mapview::MapView;
using testing_support::spin;
using testing_support::spinUntil;

namespace {

const LatLng kBudapest{47.4979, 19.0402};

// The tiles a view of `size` at integer zoom `z` around `center` must ask for: those touching
// the view grown by the margin.
QSet<QString> expectedTiles(LatLng center, int z, QSize size, double margin) {
    const double ws = 256.0 * (1 << z);
    const QPointF c = WebMercator::project(center) * ws;
    const double left = c.x() - size.width() / 2.0 - margin;
    const double right = c.x() + size.width() / 2.0 + margin;
    const double top = c.y() - size.height() / 2.0 - margin;
    const double bottom = c.y() + size.height() / 2.0 + margin;
    QSet<QString> out;
    for (int x = int(std::floor(left / 256)); x <= int(std::floor(right / 256)); ++x)
        for (int y = int(std::floor(top / 256)); y <= int(std::floor(bottom / 256)); ++y)
            out.insert(TileServer::path(z, x, y));
    return out;
}

// The tile files kept under `dir`.
qsizetype tileFiles(const QString &dir) {
    qsizetype n = 0;
    QDirIterator it(dir, {QStringLiteral("*.tile")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

QColor pixelAt(QWidget *w, QPoint p) {
    return w->grab().toImage().pixelColor(p);
}

void expectNear(const LatLng &a, const LatLng &b, double eps = 1e-7) {
    EXPECT_NEAR(a.lat, b.lat, eps);
    EXPECT_NEAR(a.lng, b.lng, eps);
}

MapMarker dotMarker(LatLng at, QColor color, QVariant value) {
    MapMarker m;
    m.position = at;
    m.size = {20, 20};
    m.value = value;
    m.paint = [color](QPainter &p, const QRectF &box) {
        p.setBrush(color);
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(box.adjusted(2, 2, -2, -2));
    };
    return m;
}

class MapViewTest : public testing::Test {
protected:
    void SetUp() override {
        view.resize(600, 400);
        view.setZoomLimits(3, 18);
        view.moveTo(kBudapest, 15);
    }
    MapView view;
};

TEST_F(MapViewTest, HitTestPutsMarkersOverLinesOverAreas) {
    const LatLng p = kBudapest;
    MapPolygon area;
    area.points = {{p.lat - 0.002, p.lng - 0.003},
                   {p.lat - 0.002, p.lng + 0.003},
                   {p.lat + 0.002, p.lng + 0.003},
                   {p.lat + 0.002, p.lng - 0.003}};
    area.value = QStringLiteral("area");
    MapPolyline line;
    line.points = {{p.lat, p.lng - 0.01}, {p.lat, p.lng + 0.01}};
    line.width = 4;
    line.borderWidth = 1;
    line.value = QStringLiteral("line");
    MapPolyline upper = line;  // a later line over the same place wins
    upper.value = QStringLiteral("upper");
    view.setPolygons({area});
    view.setPolylines({line, upper});
    view.setMarkers({dotMarker(p, Qt::red, QStringLiteral("pin"))});

    const QPointF at = view.screenPoint(p);
    MapHit hit = view.hitTest(at);
    EXPECT_EQ(hit.kind, MapHit::Kind::Marker);
    EXPECT_EQ(hit.value.toString(), "pin");

    // Beside the marker but on the line: the top-most line, and both in polylinesAt.
    const QPointF onLine = at + QPointF(40, 0);
    hit = view.hitTest(onLine);
    EXPECT_EQ(hit.kind, MapHit::Kind::Polyline);
    EXPECT_EQ(hit.value.toString(), "upper");
    EXPECT_EQ(view.polylinesAt(onLine).size(), 2);
    // The line's reach is half its width, its border and the tolerance (2 + 1 + 6 pixels).
    EXPECT_EQ(view.hitTest(at + QPointF(40, 8.5)).kind, MapHit::Kind::Polyline);
    EXPECT_EQ(view.hitTest(at + QPointF(40, 9.5)).kind, MapHit::Kind::Polygon);

    // A marker that lets taps through is not hit.
    MapMarker label = dotMarker(p, Qt::red, QStringLiteral("label"));
    label.interactive = false;
    view.setMarkers({label});
    EXPECT_EQ(view.hitTest(at).value.toString(), "upper");
    view.setPolylines({});
    EXPECT_EQ(view.hitTest(at).value.toString(), "area");
    EXPECT_FALSE(view.hitTest(view.screenPoint({p.lat + 0.01, p.lng})));
}

TEST_F(MapViewTest, MarkersAlignAndTurnWithTheMapOnlyWhenAsked) {
    MapMarker pin = dotMarker(kBudapest, Qt::red, 1);
    pin.size = {20, 40};
    pin.alignment = MarkerAlignment::Above;
    MapMarker hanging = pin;
    hanging.alignment = MarkerAlignment::Below;
    hanging.value = 2;
    view.setMarkers({pin});
    const QPointF at = view.screenPoint(kBudapest);
    EXPECT_EQ(view.markerRect(0), QRectF(at.x() - 10, at.y() - 40, 20, 40));
    EXPECT_EQ(view.hitTest(at + QPointF(0, -30)).value, 1);
    EXPECT_FALSE(view.hitTest(at + QPointF(0, 10)));
    view.setMarkers({hanging});
    EXPECT_EQ(view.markerRect(0), QRectF(at.x() - 10, at.y(), 20, 40));

    // On a map turned by 90 degrees an upright pin still stands above its point, while one that
    // turns with the map now points to the right.
    view.setRotation(90);
    const QPointF turnedAt = view.screenPoint(kBudapest);
    view.setMarkers({pin});
    EXPECT_EQ(view.hitTest(turnedAt + QPointF(0, -30)).value, 1);
    pin.upright = false;
    view.setMarkers({pin});
    EXPECT_FALSE(view.hitTest(turnedAt + QPointF(0, -30)));
    EXPECT_EQ(view.hitTest(turnedAt + QPointF(30, 0)).value, 1);

    // A widget marker is placed at its box and stays upright.
    auto *chip = new QLabel(QStringLiteral("chip"));
    MapMarker w;
    w.position = kBudapest;
    w.size = {60, 20};
    w.alignment = MarkerAlignment::Above;
    w.widget = chip;
    view.setMarkers({w});
    EXPECT_EQ(chip->parentWidget(), &view);
    EXPECT_EQ(chip->geometry(), QRect(int(std::lround(turnedAt.x() - 30)),
                                      int(std::lround(turnedAt.y() - 20)), 60, 20));
    // Dropping it from the list deletes it.
    QPointer<QLabel> guard(chip);
    view.setMarkers({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(MapViewTest, FitBoundsUsesTheViewSizeAndLimits) {
    view.setRotation(25);
    const LatLngBounds box = LatLngBounds::of({{47.40, 18.90}, {47.60, 19.20}});
    view.fitBounds(box, QMarginsF(50, 20, 10, 40), 18);
    EXPECT_DOUBLE_EQ(view.rotation(), 25);
    for (LatLng c :
         {LatLng{47.40, 18.90}, LatLng{47.60, 19.20}, LatLng{47.40, 19.20}, LatLng{47.60, 18.90}}) {
        const QPointF s = view.screenPoint(c);
        EXPECT_GE(s.x(), 50 - 1e-6);
        EXPECT_LE(s.x(), 590 + 1e-6);
        EXPECT_GE(s.y(), 20 - 1e-6);
        EXPECT_LE(s.y(), 360 + 1e-6);
    }
    // The view's own lower limit wins over the box.
    view.fitBounds(LatLngBounds::of({{-60, -150}, {60, 150}}));
    EXPECT_DOUBLE_EQ(view.zoom(), 3);
}

TEST_F(MapViewTest, RequestsOnlyTheTilesOfTheVisibleArea) {
    TileServer server;
    view.moveTo(kBudapest, 12);
    view.show();
    view.setTileUrlTemplate(server.urlTemplate());
    const QSet<QString> expected = expectedTiles(kBudapest, 12, view.size(), MapView::kTileMargin);
    ASSERT_TRUE(spinUntil([&] { return server.responses() >= expected.size(); }));
    ASSERT_TRUE(spinUntil([&] { return view.pendingTileRequests() == 0; }));  // nothing more asked
    EXPECT_EQ(server.distinctRequests(), expected);
    EXPECT_EQ(server.requests().size(), expected.size());  // none twice

    // A small pan asks only for the tiles that came into view.
    const int before = int(server.requests().size());
    const QPointF shifted = WebMercator::project(kBudapest) * (256.0 * 4096) + QPointF(300, 0);
    const LatLng east = WebMercator::unproject(shifted / (256.0 * 4096));
    view.setCenter(east);
    const QSet<QString> now = expectedTiles(east, 12, view.size(), MapView::kTileMargin);
    const QSet<QString> fresh = now - expected;
    ASSERT_FALSE(fresh.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() >= before + fresh.size(); }));
    ASSERT_TRUE(spinUntil([&] { return view.pendingTileRequests() == 0; }));
    EXPECT_EQ(QSet<QString>(server.requests().begin() + before, server.requests().end()), fresh);

    // On a rotated map the tiles outside the turned view are left out.
    TileServer second;
    view.setRotation(45);
    view.setTileUrlTemplate(second.urlTemplate());
    ASSERT_TRUE(
        spinUntil([&] { return second.responses() > 0 && view.pendingTileRequests() == 0; }));
    const QSet<QString> box = expectedTiles(
        east, 12, QSize(int(600 * 0.7071 + 400 * 0.7071) + 1, int(600 * 0.7071 + 400 * 0.7071) + 1),
        MapView::kTileMargin);
    EXPECT_TRUE(second.distinctRequests().size() < box.size());
    const QPolygonF outline = view.camera().visibleUnitPolygon(MapView::kTileMargin);
    for (const QString &path : second.distinctRequests()) {
        const QStringList p = path.mid(1).chopped(4).split('/');
        const double n = 4096;
        const QRectF tile(p[1].toInt() / n, p[2].toInt() / n, 1 / n, 1 / n);
        EXPECT_TRUE(outline.intersects(QPolygonF(tile))) << path.toStdString();
    }
}

TEST_F(MapViewTest, CancelsRequestsForTilesThatLeftTheView) {
    TileServer server;
    server.setHold(true);
    view.moveTo(kBudapest, 12);
    view.show();
    view.setTileUrlTemplate(server.urlTemplate());
    // The client keeps a few connections per host; all of them now wait on the server.
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() >= 4; }));
    spin(std::chrono::milliseconds(100));
    const int held = int(server.requests().size());
    const QSet<QString> first = expectedTiles(kBudapest, 12, view.size(), MapView::kTileMargin);

    view.moveTo({40.0, -3.7}, 9);  // far away
    const QSet<QString> second = expectedTiles({40.0, -3.7}, 9, view.size(), MapView::kTileMargin);
    EXPECT_EQ(view.pendingTileRequests(), second.size());
    // Every request of the old area that reached the server is dropped by the client; the new
    // connections ask for tiles of the new area only.
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() >= held + 4; }));
    spin(std::chrono::milliseconds(100));
    int old = 0;
    for (const QString &path : server.requests()) {
        if (first.contains(path)) {
            ++old;
        } else {
            EXPECT_TRUE(second.contains(path)) << path.toStdString();
        }
    }
    EXPECT_GE(old, held);
    ASSERT_TRUE(spinUntil([&] { return server.abandoned() >= old; }));
}

TEST_F(MapViewTest, FailedTileShowsEmptySquareAndIsRetried) {
    TileServer server;
    server.setFailFirst(1);
    server.setSolidColor(QColor(0x2050A0));
    view.setBackgroundColor(QColor(0xE0E0E0));
    // Long enough that the last first answer comes well before the first retry, also when a
    // loaded machine spreads the answers out.
    view.setTileRetryDelay(1500);
    view.moveTo(kBudapest, 12);
    view.show();
    view.setTileUrlTemplate(server.urlTemplate());
    const QSet<QString> expected = expectedTiles(kBudapest, 12, view.size(), MapView::kTileMargin);
    ASSERT_TRUE(spinUntil([&] { return server.responses() >= expected.size(); }));
    // Every first answer failed: the map shows its background and no error (the grab draws the
    // view as it stands), and nothing is asked again at once.
    EXPECT_EQ(pixelAt(&view, {300, 200}), QColor(0xE0E0E0));
    EXPECT_EQ(server.requests().size(), expected.size());

    // Each tile is asked once more after the delay; each retry is answered, so none is asked a
    // third time.
    ASSERT_TRUE(spinUntil([&] {
        for (const QString &path : expected)
            if (server.count(path) < 2) return false;
        return view.pendingTileRequests() == 0;
    }));
    EXPECT_TRUE(spinUntil([&] { return pixelAt(&view, {300, 200}) == QColor(0x2050A0); }));
    for (const QString &path : expected) EXPECT_EQ(server.count(path), 2) << path.toStdString();
    EXPECT_EQ(server.requests().size(), 2 * expected.size());
}

TEST_F(MapViewTest, DiskCacheServesTilesWithoutTheNetwork) {
    QTemporaryDir cache;
    TileServer server;
    server.setSolidColor(QColor(0x30A050));
    QString urlTemplate = server.urlTemplate();
    const QSet<QString> expected = expectedTiles(kBudapest, 12, view.size(), MapView::kTileMargin);
    {
        MapView first;
        first.resize(view.size());
        first.setTileCacheDir(cache.path());
        first.moveTo(kBudapest, 12);
        first.show();
        first.setTileUrlTemplate(urlTemplate);
        ASSERT_TRUE(spinUntil([&] { return server.responses() >= expected.size(); }));
        ASSERT_TRUE(spinUntil([&] { return pixelAt(&first, {300, 200}) == QColor(0x30A050); }));
        // Files are written off the UI thread, each under its final name once it is whole.
        ASSERT_TRUE(spinUntil([&] { return tileFiles(cache.path()) == expected.size(); }))
            << tileFiles(cache.path()) << " of " << expected.size();
    }
    const int asked = int(server.requests().size());
    view.setTileCacheDir(cache.path());
    view.moveTo(kBudapest, 12);
    view.show();
    view.setTileUrlTemplate(urlTemplate);
    ASSERT_TRUE(spinUntil([&] { return pixelAt(&view, {300, 200}) == QColor(0x30A050); }));
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), asked);
}

// --- Pointer input -----------------------------------------------------------------------------

struct DragCase {
    double rotation;
    QPoint from, to;
};

class MapViewDrag : public MapViewTest, public testing::WithParamInterface<DragCase> {};

TEST_P(MapViewDrag, DragKeepsThePointUnderThePointer) {
    const DragCase c = GetParam();
    view.setRotation(c.rotation);
    view.show();
    const LatLng grabbed = *view.coordinateAt(c.from);
    const LatLng before = view.center();
    QSignalSpy taps(&view, &MapView::tapped);
    QTest::mousePress(&view, Qt::LeftButton, {}, c.from);
    const QPoint mid = (c.from + c.to) / 2;
    QTest::mouseMove(&view, mid);
    QTest::mouseMove(&view, c.to);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, c.to);
    EXPECT_FALSE(view.center() == before);
    expectNear(*view.coordinateAt(c.to), grabbed);
    EXPECT_EQ(taps.count(), 0);  // a drag is no tap
}

INSTANTIATE_TEST_SUITE_P(Rotations, MapViewDrag,
                         testing::Values(DragCase{0, {300, 200}, {420, 260}},
                                         DragCase{0, {50, 50}, {550, 380}},
                                         DragCase{60, {300, 200}, {200, 120}},
                                         DragCase{-90, {100, 300}, {400, 100}}));

TEST_F(MapViewTest, WheelZoomsAboutThePointer) {
    view.show();
    const QPoint at(150, 100);
    const LatLng under = *view.coordinateAt(at);
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(at), view.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &e);
    };
    wheel(120);
    EXPECT_DOUBLE_EQ(view.zoom(), 15.5);
    expectNear(*view.coordinateAt(at), under);
    wheel(-240);
    EXPECT_DOUBLE_EQ(view.zoom(), 14.5);
    expectNear(*view.coordinateAt(at), under);
    // The limits hold.
    for (int i = 0; i < 20; ++i) wheel(120);
    EXPECT_DOUBLE_EQ(view.zoom(), 18);
    // Double click zooms in by one about the pointer.
    view.setZoom(12);
    const LatLng there = *view.coordinateAt(at);
    QTest::mouseDClick(&view, Qt::LeftButton, {}, at);
    EXPECT_DOUBLE_EQ(view.zoom(), 13);
    expectNear(*view.coordinateAt(at), there);
}

TEST_F(MapViewTest, TapSecondaryTapAndLongPressCarryCoordinateAndHit) {
    view.show();
    view.setRotation(30);
    view.setMarkers({dotMarker(kBudapest, Qt::red, QStringLiteral("pin"))});
    std::vector<std::pair<QString, MapPointerEvent>> got;
    QObject::connect(&view, &MapView::tapped, [&](const MapPointerEvent &e) {
        got.push_back({"tap", e});
    });
    QObject::connect(&view, &MapView::secondaryTapped, [&](const MapPointerEvent &e) {
        got.push_back({"secondary", e});
    });
    QObject::connect(&view, &MapView::longPressed, [&](const MapPointerEvent &e) {
        got.push_back({"long", e});
    });
    int cameraChanges = 0;
    QObject::connect(&view, &MapView::cameraChanged, [&] { ++cameraChanges; });

    const QPoint empty(100, 80);
    const QPoint onPin = view.screenPoint(kBudapest).toPoint();
    QTest::mouseClick(&view, Qt::LeftButton, {}, empty);
    QTest::mouseClick(&view, Qt::RightButton, {}, onPin);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "tap");
    expectNear(got[0].second.coordinate, *view.coordinateAt(empty));
    EXPECT_FALSE(got[0].second.hit);
    EXPECT_EQ(got[1].first, "secondary");
    EXPECT_EQ(got[1].second.hit.value.toString(), "pin");
    EXPECT_EQ(got[1].second.globalPosition, view.mapToGlobal(QPointF(onPin)));

    QTest::mousePress(&view, Qt::LeftButton, {}, onPin);
    ASSERT_TRUE(spinUntil([&] { return got.size() == 3u; }));  // the long press, while still held
    QTest::mouseRelease(&view, Qt::LeftButton, {}, onPin);
    ASSERT_EQ(got.size(), 3u);  // a long press, and no tap after it
    EXPECT_EQ(got[2].first, "long");
    EXPECT_EQ(got[2].second.hit.value.toString(), "pin");
    EXPECT_EQ(cameraChanges, 0);  // none of these moved the map
}

// --- A picture to look at ----------------------------------------------------------------------

void buildScene(MapView &view) {
    const LatLng p = kBudapest;
    MapPolygon park;
    park.points = {{p.lat + 0.004, p.lng - 0.010},
                   {p.lat + 0.006, p.lng - 0.002},
                   {p.lat + 0.001, p.lng + 0.004},
                   {p.lat - 0.002, p.lng - 0.006}};
    park.fillColor = QColor(0x0E, 0x7C, 0x7B, 64);
    park.borderColor = QColor(0x0E7C7B);
    park.borderWidth = 2.5;
    MapPolyline route;
    route.points = {{p.lat - 0.006, p.lng - 0.012},
                    {p.lat - 0.003, p.lng - 0.004},
                    {p.lat - 0.004, p.lng + 0.004},
                    {p.lat + 0.000, p.lng + 0.012}};
    route.color = QColor(0x2E6FD8);
    route.width = 5;
    route.borderWidth = 2;
    route.borderColor = Qt::white;
    MapPolyline dashed;
    dashed.points = {{p.lat + 0.0048, p.lng - 0.014}, {p.lat + 0.0048, p.lng + 0.012}};
    dashed.color = QColor(0xE5343F);
    dashed.width = 5;
    dashed.dashPattern = {14, 9};
    dashed.fitDashes = true;
    dashed.cap = Qt::FlatCap;

    MapMarker pin;
    pin.position = p;
    pin.size = {30, 42};
    pin.alignment = MarkerAlignment::Above;
    pin.paint = [](QPainter &g, const QRectF &box) {
        QPainterPath path;
        const double r = box.width() / 2 - 2;
        const QPointF c(box.center().x(), r + 2);
        path.moveTo(box.center().x(), box.bottom());
        path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -60, 300);
        path.closeSubpath();
        g.setPen(QPen(Qt::white, 2));
        g.setBrush(QColor(0xE5343F));
        g.drawPath(path);
        g.setBrush(Qt::white);
        g.drawEllipse(c, r / 2.5, r / 2.5);
    };
    MapMarker square;  // turns with the map
    square.position = {p.lat + 0.001, p.lng + 0.004};
    square.size = {16, 16};
    square.upright = false;
    square.paint = [](QPainter &g, const QRectF &box) {
        g.setPen(QPen(Qt::white, 1));
        g.setBrush(QColor(0xF2B01E));
        g.drawRect(box);
    };
    auto *label = new QLabel(QStringLiteral("Hősök tere"));
    label->setStyleSheet(
        QStringLiteral("background: rgba(255,255,255,230); border-radius: 4px; padding: 2px 6px; "
                       "font-weight: 600;"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    MapMarker chip;
    chip.position = p;
    chip.size = {100, 24};
    chip.alignment = MarkerAlignment::Below;
    chip.widget = label;
    chip.interactive = false;

    view.setPolygons({park});
    view.setPolylines({route, dashed});
    view.setMarkers(
        {pin, square, dotMarker({p.lat - 0.003, p.lng - 0.004}, QColor(0x2E6FD8), 3), chip});
}

TEST_F(MapViewTest, PictureWithMarkersLineAndArea) {
    TileServer server;
    view.resize(640, 480);
    view.moveTo(kBudapest, 15.3);
    view.show();
    view.setTileUrlTemplate(server.urlTemplate());
    buildScene(view);
    ASSERT_TRUE(
        spinUntil([&] { return server.responses() > 0 && view.pendingTileWork() == 0; }));
    spin(std::chrono::milliseconds(150));
    testing_support::savePng(&view, QStringLiteral("mapview_north_up"));
    view.setRotation(30);
    ASSERT_TRUE(spinUntil([&] { return view.pendingTileWork() == 0; }));
    spin(std::chrono::milliseconds(150));
    testing_support::savePng(&view, QStringLiteral("mapview_rotated_30"));
}

}  // namespace

namespace {

// While the map pans, areas and lines are shifted and only the uncovered strips drawn anew; the
// result must match a frame drawn from scratch at the same camera. (Pans by whole pixels here:
// otherwise the copy may sit up to half a pixel off, which changes antialiased edges.)
// While a wheel zoom runs, the frames show the kept line layer scaled to the new zoom (a line
// looks thicker by the scale), in its place; once the zoom settles the lines are stroked again at
// their width. A layer stroked behind the frames every few steps keeps them close to the zoom.
TEST_F(MapViewTest, AWheelZoomScalesTheKeptLinesUntilItSettles) {
    view.show();
    MapPolyline line;
    line.points = {{kBudapest.lat, kBudapest.lng - 0.02}, {kBudapest.lat, kBudapest.lng + 0.02}};
    line.color = QColor(255, 0, 0);
    line.width = 4;
    view.setPolylines({line});
    // The red rows of the view's middle column, and where they start.
    const auto redRows = [&](int *first = nullptr) {
        const QImage frame = view.grab().toImage();
        int rows = 0;
        for (int y = 0; y < frame.height(); ++y) {
            const QColor c = frame.pixelColor(300, y);
            if (c.red() > 200 && c.green() < 120 && c.blue() < 120) {
                if (rows++ == 0 && first) *first = y;
            }
        }
        return rows;
    };
    const QPoint mid(300, 200);
    const auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(mid), view.mapToGlobal(QPointF(mid)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &e);
    };
    int top = 0;
    EXPECT_EQ(redRows(&top), 4);
    EXPECT_NEAR(top, 198, 1);

    wheel(120);  // half a level: the kept layer shows 1.41 times as large
    const int scaled = redRows(&top);
    EXPECT_GE(scaled, 5);
    EXPECT_LE(scaled, 7);
    EXPECT_NEAR(top + scaled / 2.0, 200, 1.5);
    EXPECT_TRUE(spinUntil([&] { return redRows() == 4; })) << "stroked again once settled";

    // Many small steps, more than a level in all: frames go on scaled from the kept layer, never
    // past twice its size (a layer stroked behind them, or the frame itself, takes over before),
    // and the line stays where it is. How many steps a frame lags depends on how fast the threads
    // behind it stroke, which a loaded machine slows: no bound on it here.
    for (int i = 0; i < 24; ++i) {
        wheel(12);
        const int rows = redRows(&top);
        EXPECT_GE(rows, 4);
        EXPECT_LE(rows, 8);
        EXPECT_NEAR(top + rows / 2.0, 200, 1.5);
    }
    EXPECT_TRUE(spinUntil([&] { return redRows() == 4; })) << "stroked again once settled";
}

// Within a zoom gesture the frames scale one kept picture of the tiles and the lines. Zooming
// out, that picture no longer fills the view: the tiles are drawn around it, so no edge of
// background (or of an earlier frame) shows.
TEST_F(MapViewTest, AZoomingOutGestureShowsTheTilesAroundTheKeptPicture) {
    TileServer server;
    const QColor green(0, 160, 0);
    server.setSolidColor(green);
    view.setBackgroundColor(QColor(0, 0, 255));
    view.show();
    view.setTileUrlTemplate(server.urlTemplate());
    // The tiles of zoom 15 for a view zoomed out to 14.5 are loaded first.
    view.setZoom(14.5);
    ASSERT_TRUE(spinUntil([&] { return server.responses() > 0 && view.pendingTileWork() == 0; }));
    view.setZoom(15);
    MapPolyline line;
    line.points = {{kBudapest.lat, kBudapest.lng - 0.02}, {kBudapest.lat, kBudapest.lng + 0.02}};
    line.color = QColor(255, 0, 0);
    line.width = 4;
    view.setPolylines({line});
    const QPoint mid(300, 200);
    const auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(mid), view.mapToGlobal(QPointF(mid)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &e);
    };
    const auto isGreen = [&](const QColor &c) {
        return c.red() < 60 && c.green() > 120 && c.blue() < 60;
    };
    view.grab();
    wheel(12);  // the gesture begins; its picture is made behind the frame
    view.grab();
    // The next step's frame scales that picture once it is made. The wait runs no events: the
    // gesture ends when its settle timer fires.
    while (view.strokingBehind()) QThread::msleep(1);
    wheel(-72);  // 0.25 of a level out of the settled zoom
    EXPECT_LT(view.zoom(), 15);
    // Drawn over magenta: whatever the frame leaves undrawn shows.
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::magenta);
    view.render(&frame);
    for (const QPoint &p : {QPoint(1, 1), QPoint(598, 1), QPoint(1, 398), QPoint(598, 398),
                            QPoint(300, 2), QPoint(300, 100), QPoint(2, 300)}) {
        EXPECT_TRUE(isGreen(frame.pixelColor(p)))
            << p.x() << "," << p.y() << " " << frame.pixelColor(p).name().toStdString();
    }
    int red = 0;
    for (int y = 190; y < 210; ++y) {
        const QColor c = frame.pixelColor(300, y);
        if (c.red() > 200 && c.green() < 120) ++red;
    }
    EXPECT_GE(red, 2);
    EXPECT_LE(red, 4);
}

// A pixel of `a` counts as wrong when nothing within a pixel of it in `b` looks alike (a
// shifted picture may sit up to half a pixel off a fresh one, which changes antialiased edges).
int differingPixels(const QImage &a, const QImage &b) {
    auto close = [](QColor x, QColor y) {
        return std::abs(x.red() - y.red()) + std::abs(x.green() - y.green()) +
                   std::abs(x.blue() - y.blue()) <
               60;
    };
    int differing = 0;
    for (int y = 1; y + 1 < b.height(); ++y) {
        for (int x = 1; x + 1 < b.width(); ++x) {
            const QColor c = a.pixelColor(x, y);
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = close(c, b.pixelColor(x + dx, y + dy));
            if (!found) ++differing;
        }
    }
    return differing;
}

// Pans the view by a few steps of whole pixels, drawing each; the last frame.
QImage panInSteps(MapView &view) {
    QImage panned;
    for (QPointF step : {QPointF(13, 0), QPointF(0, -7), QPointF(-40, 22), QPointF(3, 3)}) {
        view.setCenter(*view.coordinateAt(QPointF(300, 200) + step));
        panned = view.grab().toImage();
    }
    return panned;
}

// Shows `fresh` at the camera and size of `view`.
void showLike(MapView &fresh, const MapView &view) {
    fresh.resize(view.size());
    fresh.setZoomLimits(3, 18);
    fresh.moveTo(view.center(), view.zoom());
    fresh.setRotation(view.rotation());
    fresh.show();
}

TEST_F(MapViewTest, PannedFrameMatchesAFreshOne) {
    view.moveTo(kBudapest, 15.3);
    view.setRotation(20);
    view.show();
    buildScene(view);
    view.setMarkers({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QImage panned = panInSteps(view);
    MapView fresh;
    showLike(fresh, view);
    buildScene(fresh);
    fresh.setMarkers({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QImage whole = fresh.grab().toImage();
    ASSERT_EQ(panned.size(), whole.size());
    EXPECT_LT(differingPixels(panned, whole), 20);
}

// The tiles and the painted markers are kept from frame to frame too: a pan shifts them and draws
// only the strips that came into view, a loaded tile draws the tiles whole again. The panned
// frame must match one drawn from scratch, pins across the strips' edges included.
TEST_F(MapViewTest, PannedTilesAndMarkersMatchAFreshFrame) {
    TileServer server;
    // Tiles are decoded after their answers have come, off the UI thread: a view has all of its
    // tiles once no request or decode is under way and two frames are alike.
    const auto settled = [](MapView &v) {
        QImage last;
        for (int i = 0; i < 100; ++i) {
            spin(std::chrono::milliseconds(50));
            const QImage frame = v.grab().toImage();
            if (v.pendingTileWork() == 0 && frame == last) return true;
            last = frame;
        }
        return false;
    };
    const auto scene = [&](MapView &v) {
        buildScene(v);
        QList<MapMarker> markers = v.markers();
        for (int i = 0; i < 40; ++i) {
            const LatLng at{kBudapest.lat - 0.006 + 0.0003 * i, kBudapest.lng - 0.012 + 0.0006 * i};
            markers.append(dotMarker(at, QColor(0x2E6FD8), 100 + i));
        }
        v.setMarkers(markers);
    };
    view.moveTo(kBudapest, 15.3);
    view.setRotation(20);
    view.show();
    view.setTileUrlTemplate(server.urlTemplate());
    scene(view);
    view.grab();  // drawn before any tile has come
    ASSERT_TRUE(settled(view));
    // No event is handled between the steps, so no tile comes in between and every step is a
    // shift of the kept pictures.
    const QImage panned = panInSteps(view);
    MapView fresh;
    showLike(fresh, view);
    fresh.setTileUrlTemplate(server.urlTemplate());
    scene(fresh);
    ASSERT_TRUE(settled(fresh));
    // A new size draws the frame whole, with every tile it has.
    fresh.resize(view.size() + QSize(1, 1));
    fresh.resize(view.size());
    const QImage whole = fresh.grab().toImage();
    ASSERT_EQ(panned.size(), whole.size());
    EXPECT_LT(differingPixels(panned, whole), 20);
}

}  // namespace

namespace {

TEST_F(MapViewTest, DraggableMarkerIsDraggedInsteadOfTheMap) {
    view.show();
    MapMarker handle = dotMarker(kBudapest, Qt::blue, QStringLiteral("corner"));
    handle.draggable = true;
    view.setMarkers({handle});
    std::vector<std::pair<QString, MapPointerEvent>> got;
    QObject::connect(&view, &MapView::markerDragStarted, [&](const MapPointerEvent &e) {
        got.push_back({"start", e});
    });
    QObject::connect(&view, &MapView::markerDragged, [&](const MapPointerEvent &e) {
        got.push_back({"move", e});
        // The caller moves the marker, as a screen does on each move.
        MapMarker moved = handle;
        moved.position = e.coordinate;
        view.setMarkers({moved});
    });
    QObject::connect(&view, &MapView::markerDragFinished, [&](const MapPointerEvent &e) {
        got.push_back({"end", e});
    });
    const LatLng before = view.center();
    const QPoint from = view.screenPoint(kBudapest).toPoint();
    const QPoint to = from + QPoint(80, 40);
    QTest::mousePress(&view, Qt::LeftButton, {}, from);
    QTest::mouseMove(&view, from + QPoint(40, 20));
    QTest::mouseMove(&view, to);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, to);
    EXPECT_EQ(view.center(), before);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first, "start");
    EXPECT_EQ(got[1].first, "move");
    EXPECT_EQ(got[3].first, "end");
    for (const auto &g : got) EXPECT_EQ(g.second.hit.value.toString(), "corner");
    expectNear(got[3].second.coordinate, *view.coordinateAt(to));
    expectNear(view.markers().first().position, *view.coordinateAt(to));

    // A double click on a marker is reported and does not zoom; elsewhere it zooms.
    QSignalSpy doubles(&view, &MapView::doubleTapped);
    QTest::mouseDClick(&view, Qt::LeftButton, {},
                       view.screenPoint(view.markers().first().position).toPoint());
    EXPECT_DOUBLE_EQ(view.zoom(), 15);
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_DOUBLE_EQ(view.zoom(), 16);
    EXPECT_EQ(doubles.count(), 2);
}

}  // namespace

namespace {

// A frame with many lines is stroked in bands on worker threads straight into the kept layer:
// an upright line across every band must show in every row, a level one in every column, and
// after a zoom nothing of the last frame may stay behind.
TEST_F(MapViewTest, BandedLinesReachEveryRowAndLeaveNothingBehind) {
    view.show();
    QList<MapPolyline> lines;
    for (int i = 0; i < 40; ++i) {  // enough segments for the threaded path, all on the left
        MapPolyline l;
        for (int k = 0; k < 200; ++k)
            l.points.append(*view.coordinateAt(QPointF(20 + (k % 2) * 120 + i, 5 + k * 2)));
        l.color = QColor(0x2E6FD8);
        l.borderWidth = (i % 2) ? 1.0 : 0.0;
        if (i % 3 == 0) l.dashPattern = {8, 5};
        lines.append(l);
    }
    MapPolyline across;
    for (int k = 0; k <= 50; ++k)
        across.points.append(*view.coordinateAt(QPointF(450, -20 + k * 9)));
    across.color = QColor(0xE5343F);
    across.width = 4;
    lines.append(across);
    MapPolyline level = across;
    level.points.clear();
    for (int k = 0; k <= 20; ++k)
        level.points.append(*view.coordinateAt(QPointF(-20 + k * 32, 300)));
    lines.append(level);
    view.setPolylines(lines);

    auto redRows = [](const QImage &img, int x, int below = 1 << 30) {
        int rows = 0;
        for (int y = 0; y < std::min(img.height(), below); ++y)
            rows += img.pixelColor(x, y) == QColor(0xE5343F);
        return rows;
    };
    const QImage first = view.grab().toImage();
    EXPECT_EQ(redRows(first, 450), first.height());
    int redColumns = 0;
    for (int x = 0; x < first.width(); ++x)
        redColumns += first.pixelColor(x, 300) == QColor(0xE5343F);
    EXPECT_EQ(redColumns, first.width());

    // Zooming in about the middle moves the upright line from x 450 to 300 + 150 * 2^0.5 and the
    // level one from y 300 to 200 + 100 * 2^0.5.
    view.setZoom(15.5);
    const QImage second = view.grab().toImage();
    EXPECT_EQ(redRows(second, 450, 330), 0);
    EXPECT_EQ(redRows(second, 512), second.height());
}

}  // namespace

namespace {

void hover(QWidget *w, const QPointF &pos) {
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

TEST_F(MapViewTest, HoveredMarkersShowTheirCursorAndToolTip) {
    view.show();
    const LatLng p = kBudapest;
    const LatLng q{p.lat + 0.002, p.lng};
    MapMarker grip = dotMarker(p, Qt::blue, QStringLiteral("grip"));
    grip.cursor = Qt::SizeHorCursor;
    MapMarker pin = dotMarker(q, Qt::red, QStringLiteral("pin"));
    pin.toolTip = QStringLiteral("Udvar · Régi malom");
    MapMarker silent = dotMarker(p, Qt::green, QStringLiteral("silent"));
    silent.interactive = false;  // drawn over the grip, lets the pointer through
    silent.cursor = Qt::ForbiddenCursor;
    // The view's own cursor comes back whenever no marker asks for one.
    view.setCursor(Qt::CrossCursor);
    view.setMarkers({grip, pin, silent});
    const QPointF atGrip = view.screenPoint(p), atPin = view.screenPoint(q);
    const QPointF away = atGrip + QPointF(120, 60);

    hover(&view, atGrip);
    EXPECT_EQ(view.cursor().shape(), Qt::SizeHorCursor);
    hover(&view, atPin);
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    hover(&view, atGrip);
    hover(&view, away);
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);

    // A marker list without the cursor under a pointer standing still puts the view's back.
    hover(&view, atGrip);
    ASSERT_EQ(view.cursor().shape(), Qt::SizeHorCursor);
    grip.cursor.reset();
    view.setMarkers({grip, pin});
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    grip.cursor = Qt::SizeAllCursor;
    view.setMarkers({grip, pin});
    EXPECT_EQ(view.cursor().shape(), Qt::SizeAllCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    view.unsetCursor();
    hover(&view, atGrip);
    hover(&view, away);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);

    EXPECT_EQ(view.toolTipAt(atPin), "Udvar · Régi malom");
    EXPECT_EQ(view.toolTipAt(atGrip), "");
    EXPECT_EQ(view.toolTipAt(away), "");
    QHelpEvent help(QEvent::ToolTip, atPin.toPoint(), view.mapToGlobal(atPin.toPoint()));
    QApplication::sendEvent(&view, &help);
    EXPECT_EQ(QToolTip::text(), "Udvar · Régi malom");
    QToolTip::hideText();
}

}  // namespace
