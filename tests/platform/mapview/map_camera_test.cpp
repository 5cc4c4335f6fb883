// Conversions between coordinates and view pixels, and fitting a box into the view.
#include <cmath>

#include <gtest/gtest.h>

#include "platform/mapview/map_camera.h"

namespace {

MapCamera cameraAt(LatLng center, double zoom, double rotation, QSizeF size = {800, 600}) {
    MapCamera cam;
    cam.center = center;
    cam.zoom = zoom;
    cam.rotation = rotation;
    cam.viewport = size;
    return cam;
}

struct RoundTripCase {
    double zoom;
    double rotation;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, PixelToCoordinateAndBack) {
    const auto [zoom, rotation] = GetParam();
    const MapCamera cam = cameraAt({47.4979, 19.0402}, zoom, rotation);
    // The centre sits in the middle of the view whatever the zoom and rotation.
    const QPointF mid = cam.screenPoint(cam.center);
    EXPECT_NEAR(mid.x(), 400.0, 1e-6);
    EXPECT_NEAR(mid.y(), 300.0, 1e-6);
    for (QPointF px : {QPointF(0, 0), QPointF(799, 0), QPointF(123.5, 456.25), QPointF(800, 600),
                       QPointF(-300, 900)}) {
        const LatLng c = cam.coordinate(px);
        const QPointF back = cam.screenPoint(c);
        EXPECT_NEAR(back.x(), px.x(), 1e-6) << "zoom " << zoom << " rotation " << rotation;
        EXPECT_NEAR(back.y(), px.y(), 1e-6) << "zoom " << zoom << " rotation " << rotation;
    }
}

INSTANTIATE_TEST_SUITE_P(ZoomsAndRotations, RoundTrip,
                         testing::Values(RoundTripCase{3, 0}, RoundTripCase{11, 0},
                                         RoundTripCase{15.37, 0}, RoundTripCase{18, 0},
                                         RoundTripCase{22, 0}, RoundTripCase{12, 90},
                                         RoundTripCase{14.5, 33}, RoundTripCase{17, -120},
                                         RoundTripCase{20, 405}));

TEST(MapCamera, ScaleAndDirectionsMatchWebMercator) {
    // At zoom z the world is 256 * 2^z pixels wide: a degree of longitude is that / 360.
    const MapCamera cam = cameraAt({0, 0}, 2, 0);
    const QPointF east = cam.screenPoint({0, 90});
    EXPECT_NEAR(east.x() - 400.0, 1024.0 / 4, 1e-9);
    EXPECT_NEAR(east.y(), 300.0, 1e-9);
    EXPECT_LT(cam.screenPoint({10, 0}).y(), 300.0);  // north is up

    // Turned clockwise by 90 degrees, north points right and east points down.
    const MapCamera turned = cameraAt({47.5, 19.04}, 14, 90);
    const QPointF north = turned.screenPoint({47.51, 19.04});
    EXPECT_GT(north.x(), 400.0);
    EXPECT_NEAR(north.y(), 300.0, 1e-6);
    const QPointF eastward = turned.screenPoint({47.5, 19.05});
    EXPECT_NEAR(eastward.x(), 400.0, 1e-6);
    EXPECT_GT(eastward.y(), 300.0);
}

// The box's corners, seen through the camera, lie inside the area left by the insets, and on at
// least one side they touch it (the box is as large as fits).
void expectFits(const MapCamera &cam, const LatLngBounds &b, const QMarginsF &in) {
    QPolygonF corners;
    for (LatLng c : {LatLng{b.north, b.west}, LatLng{b.north, b.east}, LatLng{b.south, b.east},
                     LatLng{b.south, b.west}}) {
        corners << cam.screenPoint(c);
    }
    const QRectF seen = corners.boundingRect();
    const QRectF free(in.left(), in.top(), cam.viewport.width() - in.left() - in.right(),
                      cam.viewport.height() - in.top() - in.bottom());
    EXPECT_GE(seen.left(), free.left() - 1e-6);
    EXPECT_GE(seen.top(), free.top() - 1e-6);
    EXPECT_LE(seen.right(), free.right() + 1e-6);
    EXPECT_LE(seen.bottom(), free.bottom() + 1e-6);
    const bool touchesWidth = std::abs(seen.width() - free.width()) < 1e-6;
    const bool touchesHeight = std::abs(seen.height() - free.height()) < 1e-6;
    EXPECT_TRUE(touchesWidth || touchesHeight) << seen.width() << "x" << seen.height();
    // Centred in the free area.
    EXPECT_NEAR(seen.center().x(), free.center().x(), 1e-6);
    EXPECT_NEAR(seen.center().y(), free.center().y(), 1e-6);
}

TEST(MapCamera, FitsBoxInsideInsets) {
    const LatLngBounds box = LatLngBounds::of({{47.45, 18.95}, {47.55, 19.15}, {47.50, 19.05}});
    const QMarginsF insets(260, 130, 90, 90);
    for (double rotation : {0.0, 30.0, 90.0, -135.0}) {
        SCOPED_TRACE(rotation);
        const MapCamera cam = cameraAt({0, 0}, 3, rotation, {1200, 800}).fitted(box, insets, 0, 18);
        EXPECT_EQ(cam.rotation, rotation);
        EXPECT_NE(cam.zoom, std::round(cam.zoom));  // fractional, not rounded
        // On a rotated map the box's turned outline is what must fit.
        expectFits(cam, box, insets);
    }
}

TEST(MapCamera, FitKeepsZoomLimits) {
    const MapCamera start = cameraAt({0, 0}, 5, 0);
    // A tiny box would need a huge zoom: the highest zoom caps it, and the box is still centred.
    const LatLngBounds tiny = LatLngBounds::of({{47.5, 19.04}, {47.50001, 19.04001}});
    const MapCamera capped = start.fitted(tiny, QMarginsF(100, 0, 0, 0), 0, 18);
    EXPECT_DOUBLE_EQ(capped.zoom, 18);
    const QPointF mid = capped.screenPoint(tiny.center());
    EXPECT_NEAR(mid.x(), 450.0, 1e-6);
    EXPECT_NEAR(mid.y(), 300.0, 1e-6);
    // A single point goes to the highest zoom.
    const MapCamera point = start.fitted(LatLngBounds::of({{47.5, 19.04}}), {}, 0, 16);
    EXPECT_DOUBLE_EQ(point.zoom, 16);
    // The whole world would need less than the lowest zoom.
    const LatLngBounds world = LatLngBounds::of({{-80, -170}, {80, 170}});
    EXPECT_DOUBLE_EQ(start.fitted(world, {}, 3, 18).zoom, 3);
    // An empty box leaves the camera alone.
    EXPECT_EQ(start.fitted(LatLngBounds{}, {}).center, start.center);
}

}  // namespace
