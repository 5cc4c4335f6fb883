#pragma once

#include <QList>
#include <QPointF>
#include <QtGlobal>

// A point on the earth in degrees (WGS-84), latitude first.
struct LatLng {
    double lat = 0.0;
    double lng = 0.0;

    friend bool operator==(const LatLng &, const LatLng &) = default;
};

// A latitude-longitude box. An empty box holds no point yet; extend() grows it.
struct LatLngBounds {
    double south = 0.0;
    double west = 0.0;
    double north = 0.0;
    double east = 0.0;
    bool valid = false;

    static LatLngBounds of(const QList<LatLng> &points);
    void extend(const LatLng &p);
    LatLng center() const { return {(south + north) / 2.0, (west + east) / 2.0}; }
    bool contains(const LatLng &p) const {
        return valid && p.lat >= south && p.lat <= north && p.lng >= west && p.lng <= east;
    }
};

// Web Mercator (EPSG:3857) on the unit square: x grows east from the antimeridian, y grows south
// from the northern edge, both from 0 to 1. World pixels at zoom z are these times 256 * 2^z.
namespace WebMercator {

constexpr double kMaxLatitude = 85.05112877980659;
constexpr double kTileSize = 256.0;

QPointF project(const LatLng &p);
LatLng unproject(const QPointF &unit);
// The side of the whole world in logical pixels at a (fractional) zoom.
double worldSize(double zoom);

}  // namespace WebMercator
