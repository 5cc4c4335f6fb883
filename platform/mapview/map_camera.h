#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QPolygonF>
#include <QSizeF>
#include <QTransform>
#include <limits>

#include "platform/mapview/geo.h"

// What a map view shows: the coordinate at the middle of the viewport, a fractional zoom
// (world 256 * 2^zoom logical pixels wide), a rotation in degrees (positive turns the map
// clockwise, so north then points right of up) and the viewport's size in logical pixels.
// A plain value: every conversion between coordinates and the viewport's pixels lives here.
class MapCamera {
public:
    LatLng center;
    double zoom = 0.0;
    double rotation = 0.0;
    QSizeF viewport;

    double worldSize() const { return WebMercator::worldSize(zoom); }

    // Pixel in the viewport (top-left origin) of a coordinate, and back.
    QPointF screenPoint(const LatLng &p) const;
    LatLng coordinate(const QPointF &screen) const;

    // The same for unit Web Mercator points (see WebMercator::project).
    QPointF unitToScreen(const QPointF &unit) const;
    QPointF screenToUnit(const QPointF &screen) const;
    // Maps unit Web Mercator points to viewport pixels.
    QTransform unitTransform() const;

    // The viewport's outline (optionally grown by `margin` pixels on every side) in unit Web
    // Mercator points; a rotated rectangle when the map is rotated.
    QPolygonF visibleUnitPolygon(double margin = 0.0) const;
    // The smallest latitude-longitude box holding the whole viewport.
    LatLngBounds visibleBounds() const;

    // The camera with this viewport and rotation that shows `bounds` as large as fits inside the
    // viewport less `insets`, with the zoom kept within [minZoom, maxZoom] and not rounded.
    // A box of a single point is shown at maxZoom (or the zoom of this camera when unlimited).
    MapCamera fitted(const LatLngBounds &bounds, const QMarginsF &insets,
                     double minZoom = -std::numeric_limits<double>::infinity(),
                     double maxZoom = std::numeric_limits<double>::infinity()) const;

    // The camera moved so that the unit point `unit` lies under the viewport pixel `screen`,
    // keeping zoom and rotation (drag, wheel and pinch anchor on this).
    MapCamera anchored(const QPointF &unit, const QPointF &screen) const;
};
