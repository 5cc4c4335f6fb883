#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QString>
#include <QVariant>
#include <optional>

#include "platform/mapview/map_items.h"

class LocmapEditorState;
namespace mapview {
class MapView;
}

// What the locmap canvas hands the map view at a rebuild: its areas, lines and markers, in
// drawing order, made from the editor state alone (a pure function, testable without a screen).
// Every item's `value` is a LocmapHit saying what it stands for, so a tap, a press or a drag on
// it reaches the right operation.
struct LocmapHit {
    enum class Role {
        Area,       // an area's polygon
        Marker,     // a marker annotation
        Label,      // a box label
        Text,       // a plain text label
        OffArrow,   // an off-map arrow
        Route,      // a route line
        Arrowhead,  // the arrowhead of a route line (its id)
        Leader,     // a label's leader line
        Pin,        // a location pin (locationId)
        Corner,     // a corner grip of the selected area (corner)
        MoveGrip,   // the move grip of the selected area
        RotateGrip, // the rotate grip of the selected area
        WidthGrip,  // the width grip of the selected box label
        RouteDot,   // a point of the route being drawn
        RubberBand, // the area being dragged
    };
    Role role = Role::Area;
    QString id;           // the annotation's id, when it stands for one
    qint64 locationId = 0;
    int corner = -1;

    friend bool operator==(const LocmapHit &, const LocmapHit &) = default;
};
Q_DECLARE_METATYPE(LocmapHit)

struct LocmapDrawLists {
    QList<MapPolygon> polygons;
    QList<MapPolyline> polylines;
    QList<MapMarker> markers;
};

namespace locmap_draw {

// The lists of the state's shown page. `view` converts between pixels and map positions where
// the drawing depends on the screen (the leader lines' starts at box labels, the move grip's
// size); without a laid-out view the Part's fallbacks apply.
LocmapDrawLists build(const LocmapEditorState &state, const mapview::MapView *view);

// The hit of an item's value, none when it carries none.
std::optional<LocmapHit> hitOf(const QVariant &value);

// The title colour of a box label: the category colour, mixed 35 % toward black when its
// relative luminance exceeds 0.45.
QColor titleColor(const QColor &category);
double relativeLuminance(const QColor &c);

// The map link a box label shows: its "gmaps" when not empty, else the first linked
// annotation's gmapsOf.
QString labelMapLink(const LocmapEditorState &state, const QJsonObject &content,
                     const QStringList &linkIds);

// The shapes the canvas draws, in a box of `size` pixels centred on (0, 0).
QPainterPath arrowheadPath(double size);     // pointing up
QPainterPath doubleChevronPath(double size); // pointing right
QPainterPath pinPath(double size);           // a map pin, tip at the bottom
QPainterPath fourWayArrowPath(double size);
QPainterPath turnArrowPath(double size, bool clockwise);

constexpr double kLeaderDx = -13.0;
constexpr double kLeaderDy = -65.0;
constexpr double kLabelRegionH = 92.0;

}  // namespace locmap_draw
