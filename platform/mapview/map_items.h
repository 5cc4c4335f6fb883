#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

#include "platform/mapview/geo.h"

class QPainter;
class QWidget;

// Which point of a marker's box lies on its coordinate.
enum class MarkerAlignment {
    Center,  // the middle of the box
    Above,   // the middle of the bottom edge: the marker stands above the point (pins)
    Below,   // the middle of the top edge: the marker hangs below the point
};

// Something of a fixed pixel size tied to one coordinate, drawn above lines and areas.
// Its content is either a painter callback or a widget:
//  - `paint` draws into the box, given in the box's own pixels (0, 0 at its top-left corner);
//    it is called only while the box is on screen.
//  - `widget` is shown as a child of the map view at the box and gets its own pointer events
//    (buttons, tool tips, drags); a widget that ignores a press passes it on to the map. The
//    view takes ownership and deletes it once no marker list names it any more. Widgets always
//    stay upright and lie above every painted marker.
struct MapMarker {
    LatLng position;
    QSizeF size{24, 24};
    MarkerAlignment alignment = MarkerAlignment::Center;
    // Kept in its screen orientation on a rotated map; when false the box turns with the map
    // about its coordinate (painted markers only).
    bool upright = true;
    // Takes part in hit tests (taps); a label that lets taps through sets this false.
    bool interactive = true;
    // A drag that starts on it is reported (mapview::MapView::markerDragged) instead of panning the map.
    bool draggable = false;
    std::function<void(QPainter &, const QRectF &)> paint;
    // Painted markers with the same non-empty key (and size) look alike: the view paints the
    // first of them once into a picture and copies that for the rest, which keeps thousands of
    // pins cheap. Keys are forgotten at each setMarkers().
    QString spriteKey;
    QPointer<QWidget> widget;
    // Handed back by hit tests, so the caller knows what was hit.
    QVariant value;
    // The pointer's shape while it hovers the marker (interactive painted markers only; none
    // keeps the view's own cursor), and the tool tip shown after a pause over it.
    std::optional<Qt::CursorShape> cursor;
    QString toolTip;
};

// A line through points, with an optional border drawn under it and an optional dash pattern.
struct MapPolyline {
    QList<LatLng> points;
    QColor color{Qt::blue};
    double width = 3.0;  // logical pixels
    QColor borderColor{Qt::white};
    double borderWidth = 0.0;   // added on each side of the line
    QList<double> dashPattern;  // dash, gap, dash, gap... in pixels; empty is solid
    bool fitDashes = false;     // stretch the pattern so the line ends on a whole repeat
    Qt::PenCapStyle cap = Qt::RoundCap;
    Qt::PenJoinStyle join = Qt::RoundJoin;
    bool interactive = true;
    double hitTolerance = 6.0;  // pixels beyond the drawn edge that still hit
    QVariant value;
};

// A closed area through its corners (not repeating the first at the end).
struct MapPolygon {
    QList<LatLng> points;
    QColor fillColor{0, 0, 255, 64};
    QColor borderColor{Qt::blue};
    double borderWidth = 0.0;
    bool interactive = true;
    QVariant value;
};

// What lies under a point of the view: markers over lines over areas, the top-most (last in
// its list) of a kind first.
struct MapHit {
    enum class Kind { None, Marker, Polyline, Polygon };
    Kind kind = Kind::None;
    int index = -1;  // position in the list given to the view
    QVariant value;  // the item's value

    explicit operator bool() const { return kind != Kind::None; }
};

// A tap, secondary tap or long press on the map.
struct MapPointerEvent {
    LatLng coordinate;
    QPointF position;  // in the view's pixels
    QPointF globalPosition;
    MapHit hit;  // what the pointer was over
};
