/*
 * Converts between unit Web Mercator points, coordinates and viewport pixels, and derives new
 * cameras from old ones. Going to the screen, the offset from the centre is scaled by the world
 * size, turned and added to the middle of the viewport; the way back undoes these steps in
 * reverse. The methods are const and return values, so a derived camera takes effect once the
 * caller stores it.
 */
#include "platform/mapview/map_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// Turns a vector clockwise (on screen, y down) by `degrees`.
QPointF rotated(const QPointF &v, double degrees) {
    const double a = radians(degrees);
    const double c = std::cos(a), s = std::sin(a);
    return {v.x() * c - v.y() * s, v.x() * s + v.y() * c};
}

QPointF viewCenter(const QSizeF &size) {
    return {size.width() / 2.0, size.height() / 2.0};
}

}  // namespace

QPointF MapCamera::unitToScreen(const QPointF &unit) const {
    const double ws = worldSize();
    const QPointF c = WebMercator::project(center);
    return viewCenter(viewport) + rotated((unit - c) * ws, rotation);
}

QPointF MapCamera::screenToUnit(const QPointF &screen) const {
    const double ws = worldSize();
    const QPointF c = WebMercator::project(center);
    // At zoom 0 without rotation, a pixel 64 to the right of the middle lies 64 / 256 = 0.25 east
    // of the centre.
    return c + rotated(screen - viewCenter(viewport), -rotation) / ws;
}

QTransform MapCamera::unitTransform() const {
    const double ws = worldSize();
    const QPointF c = WebMercator::project(center);
    const QPointF vc = viewCenter(viewport);
    // QTransform applies the call made last first: centre to the origin, scale, turn, then shift
    // to the middle, as in unitToScreen().
    QTransform t;
    t.translate(vc.x(), vc.y());
    t.rotate(rotation);
    t.scale(ws, ws);
    t.translate(-c.x(), -c.y());
    return t;
}

QPointF MapCamera::screenPoint(const LatLng &p) const {
    return unitToScreen(WebMercator::project(p));
}

LatLng MapCamera::coordinate(const QPointF &screen) const {
    return WebMercator::unproject(screenToUnit(screen));
}

QPolygonF MapCamera::visibleUnitPolygon(double margin) const {
    const double w = viewport.width(), h = viewport.height();
    QPolygonF poly;
    poly << screenToUnit({-margin, -margin}) << screenToUnit({w + margin, -margin})
         << screenToUnit({w + margin, h + margin}) << screenToUnit({-margin, h + margin});
    return poly;
}

LatLngBounds MapCamera::visibleBounds() const {
    LatLngBounds b;
    for (const QPointF &u : visibleUnitPolygon()) {
        // A zoomed-out viewport reaches past the northern and southern edges, so y is held to the
        // world. x is left alone, so longitudes may pass 180.
        b.extend(WebMercator::unproject({u.x(), std::clamp(u.y(), 0.0, 1.0)}));
    }
    return b;
}

MapCamera MapCamera::fitted(const LatLngBounds &bounds, const QMarginsF &insets, double minZoom,
                            double maxZoom) const {
    MapCamera cam = *this;
    if (!bounds.valid) return cam;
    const QPointF nw = WebMercator::project({bounds.north, bounds.west});
    const QPointF se = WebMercator::project({bounds.south, bounds.east});
    const double w = std::abs(se.x() - nw.x());
    const double h = std::abs(se.y() - nw.y());
    // Size of the box once turned with the map, in unit points.
    const double a = radians(rotation);
    // The upright box around the turned one; at 90 degrees width and height change places.
    const double rw = w * std::abs(std::cos(a)) + h * std::abs(std::sin(a));
    const double rh = w * std::abs(std::sin(a)) + h * std::abs(std::cos(a));
    const double availW = std::max(1.0, viewport.width() - insets.left() - insets.right());
    const double availH = std::max(1.0, viewport.height() - insets.top() - insets.bottom());

    double z;
    if (rw <= 0.0 && rh <= 0.0) {
        // A single point fits at any scale, which would make the zoom infinite.
        z = std::isfinite(maxZoom) ? maxZoom : zoom;
    } else {
        double scale = std::numeric_limits<double>::infinity();
        // A side of zero length sets no limit. With rw = 0.25 and 512 pixels free the scale is
        // 2048, hence zoom log2(2048 / 256) = 3.
        if (rw > 0.0) scale = std::min(scale, availW / rw);
        if (rh > 0.0) scale = std::min(scale, availH / rh);
        z = std::log2(scale / WebMercator::kTileSize);
    }
    cam.zoom = std::clamp(z, minZoom, maxZoom);

    // The box's middle goes to the middle of the area left free by the insets.
    const QPointF boxMid = (nw + se) / 2.0;
    const QPointF freeMid((insets.left() + viewport.width() - insets.right()) / 2.0,
                          (insets.top() + viewport.height() - insets.bottom()) / 2.0);
    cam.center = bounds.center();  // any start; anchored() fixes it
    return cam.anchored(boxMid, freeMid);
}

MapCamera MapCamera::anchored(const QPointF &unit, const QPointF &screen) const {
    MapCamera cam = *this;
    // unitToScreen() solved for the centre. It uses this camera's zoom and rotation, so a caller
    // changing those must do so before anchoring.
    const QPointF c = unit - rotated(screen - viewCenter(viewport), -rotation) / worldSize();
    const double minY = WebMercator::project({WebMercator::kMaxLatitude, 0}).y();
    // Near the northern or southern edge the clamp wins, and `unit` then no longer lies exactly
    // under `screen`.
    cam.center = WebMercator::unproject({c.x(), std::clamp(c.y(), minY, 1.0 - minY)});
    return cam;
}
