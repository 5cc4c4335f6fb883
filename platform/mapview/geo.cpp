/*
 * Converts degrees to and from the unit square of Web Mercator and grows latitude-longitude boxes
 * point by point; the map camera builds its pixel conversions on these functions.
 */
#include "platform/mapview/geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

LatLngBounds LatLngBounds::of(const QList<LatLng> &points) {
    LatLngBounds b;
    for (const LatLng &p : points) b.extend(p);
    return b;
}

void LatLngBounds::extend(const LatLng &p) {
    // The first point sets all four edges; merging it with the initial zeros would stretch the box
    // to 0, 0.
    if (!valid) {
        south = north = p.lat;
        west = east = p.lng;
        valid = true;
        return;
    }
    south = std::min(south, p.lat);
    north = std::max(north, p.lat);
    west = std::min(west, p.lng);
    east = std::max(east, p.lng);
}

namespace WebMercator {

QPointF project(const LatLng &p) {
    // Beyond this latitude y would leave the range 0 to 1, and near the poles it runs off towards
    // infinity.
    const double lat = std::clamp(p.lat, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180.0;
    const double x = (p.lng + 180.0) / 360.0;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0;
    return {x, y};
}

LatLng unproject(const QPointF &unit) {
    const double lng = unit.x() * 360.0 - 180.0;
    const double n = std::numbers::pi * (1.0 - 2.0 * unit.y());
    const double lat = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return {lat, lng};
}

double worldSize(double zoom) {
    return kTileSize * std::exp2(zoom);
}

}  // namespace WebMercator
