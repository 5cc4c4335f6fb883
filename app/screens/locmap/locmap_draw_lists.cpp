/*
 * Turns the editor state into plain lists of polygons, polylines and markers that the map can
 * show. The build function walks the annotations twice, then adds the location pins, the route
 * being drawn and the rubber band. Each shape carries a LocmapHit in its value, which hitOf
 * unpacks again when a gesture lands on it. Marker looks are stored as paint functions that use
 * the path builders here, so everything they need is captured by value. Some sizes and positions
 * are worked out in screen pixels through the view, so those hold only for the zoom and rotation
 * at build time.
 */
#include "screens/locmap/locmap_draw_lists.h"

#include <QFontMetricsF>
#include <QJsonArray>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "core/config.h"
#include "models/locmap_json.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_editor_state.h"
#include "services/geo/map_links.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"

namespace lj = locmap_json;
using AnnPtr = LocmapEditorState::AnnPtr;

namespace locmap_draw {

namespace {

// The values are 0xAARRGGBB. fromRgba keeps the alpha byte, while the QColor constructor taking a
// QRgb ignores it.
const QColor kSelBlue = QColor::fromRgba(0xFF1A56C4);
const QColor kLinkBlue = QColor::fromRgba(0xFF2E6FD8);
const QColor kPinWaiting = QColor::fromRgba(0xFF0E7C7B);
const QColor kPin = QColor::fromRgba(0xFFE5343F);
const QColor kOffArrow = QColor::fromRgba(0xFF4472C4);

// Packs a hit for the value field of a shape. Parts that don't apply keep their defaults; the
// corner default is -1 because 0 is a real corner index.
QVariant tag(LocmapHit::Role role, const QString &id = {}, qint64 loc = 0, int corner = -1) {
    return QVariant::fromValue(LocmapHit{role, id, loc, corner});
}

LatLng toLatLng(const lj::Coord &c) {
    return LatLng{c.lat, c.lng};
}

QList<LatLng> latLngs(const QJsonValue &list) {
    QList<LatLng> out;
    for (const lj::Coord &c : lj::readCoords(list)) out << toLatLng(c);
    return out;
}

// Gives nothing when the key holds no readable coordinate, and the callers then leave that
// annotation or leader line out.
std::optional<LatLng> pointOf(const QJsonObject &geometry, const QString &key) {
    const auto c = lj::readCoord(geometry.value(key));
    if (!c) return std::nullopt;
    return toLatLng(*c);
}

// The plain average of the corner points, not the centroid of the surface. The list must not be
// empty, since the division would give NaN; both callers check the size first.
LatLng meanOf(const QList<LatLng> &pts) {
    double lat = 0, lng = 0;
    for (const LatLng &p : pts) {
        lat += p.lat;
        lng += p.lng;
    }
    return LatLng{lat / pts.size(), lng / pts.size()};
}

// Where a leader line ends at an annotation: its point, else the mean of its corners.
std::optional<LatLng> leaderEnd(const AnnPtr &target) {
    // A point object wins over a polygon. If it is there but can't be read, the result is nothing,
    // without falling back to the corners.
    if (target->geometry.value(lj::kPoint).isObject()) return pointOf(target->geometry, lj::kPoint);
    const QList<LatLng> corners = latLngs(target->geometry.value(lj::kPolygon));
    if (target->geometry.value(lj::kPolygon).isArray() && !corners.isEmpty()) return meanOf(corners);
    return std::nullopt;
}

// Pixel conversions are asked of the view only when this holds. Otherwise the build falls back:
// the move grip keeps its 40 pixel size, leader lines start at the anchor and no width grip is
// made.
bool laidOut(const mapview::MapView *view) {
    return view && view->width() > 0 && view->height() > 0;
}

// The fill goes on last and covers the inner half of the strokes, so only the part outside the
// shape remains as shadow.
void shadowed(QPainter &p, const QPainterPath &path, const QColor &fill, const QColor &shadow,
              double blur) {
    // A soft shadow: the shape a few times, growing and fading.
    const int steps = std::max(2, int(blur));
    // Widest stroke first. With blur 3 there are 3 steps, of widths 6, 4 and 2, each with a third
    // of the shadow's alpha; they overlap near the edge, which makes it darkest there. A stroke is
    // centred on the outline, so the shadow reaches half the width, 3 pixels, outwards.
    for (int i = steps; i >= 1; --i) {
        QColor c = shadow;
        c.setAlphaF(shadow.alphaF() / steps);
        QPen pen(c, i * 2.0 * blur / steps);
        pen.setJoinStyle(Qt::RoundJoin);
        p.strokePath(path.translated(0, 1), pen);
    }
    p.fillPath(path, fill);
}

// Draws a white disc in the middle of the box, whatever the box size. The ring is inset by half
// its width so the outer edge stays at the diameter: for 15 and 2.5 its radius is 6.25, reaching
// 7.5. A border width of 0 must skip the ring, because Qt draws a zero-width pen as a hairline.
void circleGrip(QPainter &p, const QRectF &box, double diameter, const QColor &border,
                double borderWidth, const QColor &shadow, double blur) {
    const QPointF c = box.center();
    QPainterPath path;
    path.addEllipse(c, diameter / 2, diameter / 2);
    shadowed(p, path, Qt::white, shadow, blur);
    if (borderWidth > 0) {
        p.setPen(QPen(border, borderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, diameter / 2 - borderWidth / 2, diameter / 2 - borderWidth / 2);
    }
}

QFont font(double px, int weight, bool underline = false, double spacing = 0) {
    QFont f;
    text_size::apply(f, px);
    f.setWeight(QFont::Weight(weight));
    f.setUnderline(underline);
    // AbsoluteSpacing adds this many pixels between letters; the default percentage spacing would
    // read 1.2 quite differently.
    if (spacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

// One row of a label box. The font travels with the text so that boxHeight and the painting
// measure the row alike.
struct BoxLine {
    QString text;
    QFont font;
    QColor color;
};

// The title row is added even when empty, so the list has at least one row. The others appear only
// when they have text, which keeps blank rows from adding to the box height.
QList<BoxLine> boxLines(const LocmapEditorState &state, const AnnPtr &a, const QColor &colour) {
    const QJsonObject content = a->labelContent.value_or(QJsonObject());
    QList<BoxLine> lines;
    lines << BoxLine{lj::text(content, lj::kTitle), font(10, 800), titleColor(colour)};
    const QString address = lj::text(content, lj::kAddress);
    if (!address.isEmpty())
        lines << BoxLine{address, font(9, 400), QColor::fromRgba(0xDE000000)};
    // Trimmed before the test, so a value of spaces alone adds no row and no stray blanks end up
    // in the address built from it.
    const QString w3w = lj::text(content, lj::kW3w).trimmed();
    if (!w3w.isEmpty())
        lines << BoxLine{AppConfig::what3wordsShortBase() + QLatin1Char('/') + w3w,
                         font(9, 400, true), kLinkBlue};
    const QString link = labelMapLink(state, content, a->linkIds);
    if (!link.isEmpty()) lines << BoxLine{link, font(9, 400, true), kLinkBlue};
    return lines;
}

double boxHeight(const QList<BoxLine> &lines) {
    // The 12 is the padding, 6 above and 6 below the rows; the painting starts its first row 6
    // below the top to match. The cap keeps the box within the height of the marker region it is
    // painted in.
    double h = 12;
    for (const BoxLine &l : lines) h += QFontMetricsF(l.font).height();
    return std::min(h, kLabelRegionH);
}

}  // namespace

// canConvert also accepts types that merely convert to a hit, so the exact type is compared too.
// An empty value or one of another type gives nothing.
std::optional<LocmapHit> hitOf(const QVariant &value) {
    if (!value.canConvert<LocmapHit>() || value.userType() != qMetaTypeId<LocmapHit>())
        return std::nullopt;
    return value.value<LocmapHit>();
}

// The sRGB relative luminance: each channel is made linear, then weighted by how bright the eye
// sees it. The result runs from 0 for black to 1 for white; pure green alone gives 0.7152.
double relativeLuminance(const QColor &c) {
    auto lin = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// Darkens light colours so the title stays readable on the white box. All three channels shrink by
// the same factor, which keeps the hue. Pure yellow has luminance 0.9278, above 0.45, so it
// becomes 0.65, 0.65, 0; pure red, at 0.2126, stays as it is.
QColor titleColor(const QColor &category) {
    if (relativeLuminance(category) <= 0.45) return category;
    return QColor::fromRgbF(category.redF() * 0.65, category.greenF() * 0.65,
                            category.blueF() * 0.65, category.alphaF());
}

// The label's own link wins, and then the linked annotations are not looked at. Otherwise the
// first one in linkIds order with a non-empty link supplies it; ids that no longer match an
// annotation are passed over. The result is empty when none has a link.
QString labelMapLink(const LocmapEditorState &state, const QJsonObject &content,
                     const QStringList &linkIds) {
    const QString own = lj::text(content, lj::kGmaps);
    if (!own.isEmpty()) return GMaps::openable(own);
    for (const QString &id : linkIds) {
        const AnnPtr target = state.annById(id);
        if (!target) continue;
        if (const std::optional<QString> link = LocmapEditorState::gmapsOf(target->geometry);
            link && !link->isEmpty())
            return *link;
    }
    return {};
}

// ---- Shapes.

QPainterPath arrowheadPath(double size) {
    // Centred on the origin and pointing up, so a rotation of 0 means north. For size 30 the tip
    // is at (0, -15), the back corners at (±12, 10.5) and the notch at (0, 4.5).
    const double s = size / 2;
    QPainterPath p;
    p.moveTo(0, -s);
    p.lineTo(s * 0.8, s * 0.7);
    p.lineTo(0, s * 0.3);
    p.lineTo(-s * 0.8, s * 0.7);
    p.closeSubpath();
    return p;
}

QPainterPath doubleChevronPath(double size) {
    // Points right at rotation 0, unlike arrowheadPath, which points up. The two chevrons start at
    // -0.9 s and -0.05 s; for size 52 that is x = -23.4 and -1.3, with tips at -0.78 and 21.32.
    const double s = size / 2, h = s * 0.8, t = s * 0.32, reach = s * 0.55;
    QPainterPath p;
    for (const double x0 : {-s * 0.9, -s * 0.9 + s * 0.85}) {
        p.moveTo(x0, -h);
        p.lineTo(x0 + t, -h);
        p.lineTo(x0 + t + reach, 0);
        p.lineTo(x0 + t, h);
        p.lineTo(x0, h);
        p.lineTo(x0 + reach, 0);
        p.closeSubpath();
    }
    return p;
}

QPainterPath pinPath(double size) {
    // The tip is at the bottom centre and the head is a circle at the top. The arc starts at the
    // lower left (215 degrees) and runs clockwise over the top to the lower right; arcTo draws the
    // left side from the tip by itself, and closing the path draws the right one.
    const double r = size * 0.3;
    QPainterPath p;
    p.moveTo(0, size / 2);
    p.arcTo(QRectF(-r, -size / 2, 2 * r, 2 * r), 215, -250);
    p.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(0, -size / 2 + r), r * 0.42, r * 0.42);
    return p.subtracted(hole);
}

QPainterPath fourWayArrowPath(double size) {
    // Builds the upward arm and turns it by quarter turns. The shaft begins at 0.9 of the head's
    // depth, so the two overlap and no gap shows between them.
    const double s = size / 2, w = size * 0.09, head = size * 0.22;
    QPainterPath p;
    for (int k = 0; k < 4; ++k) {
        QPainterPath arm;
        arm.addRect(QRectF(-w, -s + head * 0.9, 2 * w, s - head * 0.9));
        arm.moveTo(0, -s);
        arm.lineTo(head, -s + head);
        arm.lineTo(-head, -s + head);
        arm.closeSubpath();
        p.addPath(QTransform().rotate(90 * k).map(arm));
    }
    // Merges the overlapping pieces into one outline. Under the path's default odd-even fill,
    // areas covered twice, such as the centre, would otherwise come out as holes.
    return p.simplified();
}

QPainterPath turnArrowPath(double size, bool clockwise) {
    // The arc runs 290 degrees clockwise from 110, ending at the left side, where the travel is
    // upwards. It is stroked into an outline, and the head is set on its end.
    const double r = size * 0.36;
    QPainterPath arc;
    arc.arcMoveTo(QRectF(-r, -r, 2 * r, 2 * r), 110);
    arc.arcTo(QRectF(-r, -r, 2 * r, 2 * r), 110, -290);
    QPainterPathStroker stroker;
    stroker.setWidth(size * 0.13);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath p = stroker.createStroke(arc);
    const QPointF end = arc.pointAtPercent(1.0);
    const double a = qDegreesToRadians(arc.angleAtPercent(1.0));
    // Qt gives the angle counter-clockwise with y upwards, while painting has y downwards, hence
    // the minus on the sine.
    const QPointF dir(std::cos(a), -std::sin(a));
    const QPointF normal(-dir.y(), dir.x());
    const double h = size * 0.2;
    QPainterPath head;
    head.moveTo(end + dir * h);
    head.lineTo(end + normal * h);
    head.lineTo(end - normal * h);
    head.closeSubpath();
    p = p.united(head);
    // The shape is built for the clockwise turn; mirroring it left to right gives the other one.
    if (!clockwise) p = QTransform().scale(-1, 1).map(p);
    return p;
}

// ---- The lists.

LocmapDrawLists build(const LocmapEditorState &s, const mapview::MapView *view) {
    LocmapDrawLists out;
    const bool dark = KvoInk::isDark();
    const bool laid = laidOut(view);
    // May be null. Below, an annotation counts as selected only if it is the same object as this
    // one, not merely one with the same id.
    const AnnPtr sel = s.selAnn();

    // First pass: areas (with their handles when selected), markers, labels.
    for (const AnnPtr &a : s.anns) {
        const QColor colour = LocmapEditorState::color(a->category);
        const bool selected = sel && sel.get() == a.get();
        if (a->kind == lj::kKindArea) {
            if (!a->geometry.value(lj::kPolygon).isArray()) continue;
            const QList<LatLng> corners = latLngs(a->geometry.value(lj::kPolygon));
            // Fewer than three corners make no area. The rotate grip below also relies on this
            // when it reads the first two corners.
            if (corners.size() < 3) continue;
            MapPolygon poly;
            poly.points = corners;
            QColor fill = colour;
            fill.setAlphaF(selected ? 0.40 : 0.25);
            poly.fillColor = fill;
            poly.borderColor = selected ? QColor(Qt::white) : colour;
            poly.borderWidth = selected ? 4.0 : 2.5;
            poly.value = tag(LocmapHit::Role::Area, a->id);
            out.polygons << poly;
            // In move mode the selected area shows no grips.
            if (selected && !s.moveMode) {
                for (int i = 0; i < corners.size(); ++i) {
                    MapMarker grip;
                    grip.position = corners[i];
                    grip.size = QSizeF(24, 24);
                    grip.draggable = true;
                    grip.spriteKey = QStringLiteral("lm-corner");
                    grip.paint = [](QPainter &p, const QRectF &r) {
                        circleGrip(p, r, 15, kSelBlue, 2.5, QColor::fromRgba(0x66000000), 3);
                    };
                    // The index tells the drag handler which corner is held, so it must follow the
                    // order of the corner list read above.
                    grip.value = tag(LocmapHit::Role::Corner, a->id, 0, i);
                    out.markers << grip;
                }
                const LatLng centroid = meanOf(corners);
                QSizeF gripSize(40, 40);
                if (laid) {
                    // The drag surface follows the area's size on screen: 70 percent of its
                    // bounding box, held between 40 and 600 pixels a side. A box of 300 by 50
                    // gives 210 by 40. The tiny size given to each point matters because united
                    // ignores null rectangles, so bare points would be lost.
                    QRectF box;
                    for (const LatLng &c : corners) {
                        const QPointF sp = view->screenPoint(c);
                        box = box.isNull() ? QRectF(sp, QSizeF(0.0001, 0.0001))
                                           : box.united(QRectF(sp, QSizeF(0.0001, 0.0001)));
                    }
                    gripSize = QSizeF(std::clamp(box.width() * 0.7, 40.0, 600.0),
                                      std::clamp(box.height() * 0.7, 40.0, 600.0));
                }
                MapMarker move;
                move.position = centroid;
                move.size = gripSize;
                move.draggable = true;
                // Only a 30 pixel disc is painted in the centre; the rest of the grip can be much
                // larger and is not visible.
                move.paint = [](QPainter &p, const QRectF &r) {
                    circleGrip(p, QRectF(r.center() - QPointF(15, 15), QSizeF(30, 30)), 30,
                               Qt::white, 0, QColor::fromRgba(0x66000000), 4);
                    p.save();
                    p.translate(r.center());
                    p.fillPath(fourWayArrowPath(17), kSelBlue);
                    p.restore();
                };
                move.value = tag(LocmapHit::Role::MoveGrip, a->id);
                out.markers << move;
                const LatLng mid{(corners[0].lat + corners[1].lat) / 2,
                                 (corners[0].lng + corners[1].lng) / 2};
                MapMarker rotate;
                // Goes from the centroid through the middle of the first edge and 55 percent
                // beyond it, so the grip sits outside that edge. If the middle is 0.010 degrees
                // away, the grip is 0.0155 away.
                rotate.position = LatLng{centroid.lat + 1.55 * (mid.lat - centroid.lat),
                                         centroid.lng + 1.55 * (mid.lng - centroid.lng)};
                rotate.size = QSizeF(34, 34);
                rotate.draggable = true;
                rotate.spriteKey = QStringLiteral("lm-rotate");
                rotate.paint = [](QPainter &p, const QRectF &r) {
                    circleGrip(p, QRectF(r.center() - QPointF(13, 13), QSizeF(26, 26)), 26,
                               Qt::white, 0, QColor::fromRgba(0x66000000), 4);
                    p.save();
                    p.translate(r.center());
                    p.fillPath(turnArrowPath(16, true), kSelBlue);
                    p.restore();
                };
                rotate.value = tag(LocmapHit::Role::RotateGrip, a->id);
                out.markers << rotate;
            }
        } else if (a->kind == lj::kKindMarker) {
            const std::optional<LatLng> pt = pointOf(a->geometry, lj::kPoint);
            if (!pt) continue;
            MapMarker m;
            m.position = *pt;
            m.size = QSizeF(16, 16);
            m.upright = false;
            m.draggable = true;
            // Whatever alters the painted look has to be in the key. Markers of one colour and
            // selection state look the same and can share a sprite.
            m.spriteKey = QStringLiteral("lm-marker-%1-%2").arg(colour.rgba()).arg(selected);
            m.paint = [colour, selected](QPainter &p, const QRectF &r) {
                p.fillRect(r, colour);
                const double w = selected ? 2.4 : 1.0;
                p.setPen(QPen(selected ? kSelBlue : QColor(Qt::white), w));
                p.setBrush(Qt::NoBrush);
                // The pen is centred on its line, so the square is inset by half the width, 1.2
                // for a selected marker, to keep the border inside the marker.
                p.drawRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
            };
            m.value = tag(LocmapHit::Role::Marker, a->id);
            out.markers << m;
        } else if (a->kind == lj::kKindLabel) {
            const std::optional<LatLng> anchor = pointOf(a->geometry, lj::kAnchor);
            if (!anchor) continue;
            const QJsonObject content = a->labelContent.value_or(QJsonObject());
            const bool plain = lj::text(content, lj::kStyle) == lj::kStylePlain;
            const double rot = lj::number(a->geometry, lj::kRot, 0.0);
            // Leader lines first, so they pass under every marker.
            LatLng start = *anchor;
            if (!plain && laid) {
                // The offset is in screen pixels, so the anchor goes to the screen, is shifted
                // there and is turned back into a map position. If that fails, the line starts at
                // the anchor, as it does for plain text.
                const QPointF sp = view->screenPoint(*anchor) + QPointF(kLeaderDx, kLeaderDy);
                if (const std::optional<LatLng> c = view->coordinateAt(sp)) start = *c;
            }
            const double lineW = lj::number(content, lj::kLineW, lj::kDefaultLineWScreen);
            for (const QString &id : a->linkIds) {
                const AnnPtr target = s.annById(id);
                if (!target) continue;
                const std::optional<LatLng> end = leaderEnd(target);
                if (!end) continue;
                MapPolyline line;
                line.points = {start, *end};
                line.color = colour;
                line.width = lineW;
                line.interactive = false;
                // Carries the id of the label the line belongs to, not that of the annotation it
                // points to.
                line.value = tag(LocmapHit::Role::Leader, a->id);
                out.polylines << line;
            }
            if (plain) {
                const QString title = lj::text(content, lj::kTitle);
                MapMarker m;
                m.position = *anchor;
                m.size = QSizeF(240, 40);
                m.draggable = true;
                m.spriteKey = QStringLiteral("lm-text-") + a->id;
                m.paint = [title, rot](QPainter &p, const QRectF &r) {
                    p.save();
                    p.translate(r.center());
                    p.rotate(rot);
                    const QRectF box(-r.width() / 2, -r.height() / 2, r.width(), r.height());
                    p.setFont(font(15, 900, false, 1.2));
                    // Gives the white title a dark edge so it can be read over the satellite
                    // picture. The text is drawn at four diagonal offsets, first 1.5 pixels out
                    // and faint, then 0.75 out and darker, before the white copy goes on top.
                    for (const auto &[alpha, off] : {std::pair{0.54, 3.0}, std::pair{0.87, 1.5}}) {
                        p.setPen(QColor(0, 0, 0, int(alpha * 255)));
                        for (const QPointF d : {QPointF(off, off), QPointF(-off, off),
                                                QPointF(off, -off), QPointF(-off, -off)})
                            p.drawText(box.translated(d * 0.5), Qt::AlignCenter, title);
                    }
                    p.setPen(Qt::white);
                    p.drawText(box, Qt::AlignCenter, title);
                    p.restore();
                };
                m.value = tag(LocmapHit::Role::Text, a->id);
                out.markers << m;
                continue;
            }
            const double boxW = std::clamp(lj::number(a->geometry, lj::kBoxW, lj::kDefaultBoxW),
                                           lj::kMinBoxW, lj::kMaxBoxW);
            const QList<BoxLine> lines = boxLines(s, a, colour);
            MapMarker m;
            m.position = *anchor;
            // The region is 26 wider than the box and has a fixed height, whatever the number of
            // rows. The box is painted at its top left corner.
            m.size = QSizeF(boxW + 26, kLabelRegionH);
            m.alignment = MarkerAlignment::Above;
            m.draggable = true;
            // Painted once per rebuild into a sprite of its own, then copied at every frame.
            m.spriteKey = QStringLiteral("lm-label-") + a->id + QLatin1Char('-') +
                          QString::number(selected);
            m.paint = [lines, boxW, rot, colour, selected](QPainter &p, const QRectF &r) {
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                // Moves to the centre, turns, then moves back to the top left corner, so the box
                // turns about the middle of the region and the drawing below can count from 0, 0.
                p.translate(r.center());
                p.rotate(rot);
                p.translate(-r.width() / 2, -r.height() / 2);
                const QRectF box(0.5, 0.5, boxW, boxHeight(lines));
                QPainterPath path;
                path.addRoundedRect(box, 4, 4);
                shadowed(p, path, Qt::white,
                         selected ? QColor::fromRgba(0x661A56C4) : QColor::fromRgba(0x33000000),
                         selected ? 10 : 4);
                p.setPen(QPen(selected ? kSelBlue : colour, selected ? 2.6 : 2.0));
                p.setBrush(Qt::NoBrush);
                p.drawPath(path);
                double y = box.top() + 6;
                for (const BoxLine &l : lines) {
                    const QFontMetricsF fm(l.font);
                    p.setFont(l.font);
                    p.setPen(l.color);
                    // Rows are cut with an ellipsis instead of wrapping, which keeps one row per
                    // line as boxHeight assumes. The 12 is 6 of padding on each side, so a box of
                    // 150 leaves 138 for text.
                    const QString shown = fm.elidedText(l.text, Qt::ElideRight, boxW - 12);
                    p.drawText(QRectF(box.left() + 6, y, boxW - 12, fm.height()),
                               Qt::AlignLeft | Qt::AlignVCenter, shown);
                    y += fm.height();
                }
                p.restore();
            };
            m.value = tag(LocmapHit::Role::Label, a->id);
            // A selected box is dragged to move it.
            if (selected) m.cursor = Qt::SizeAllCursor;
            out.markers << m;
            if (selected && laid) {
                // The width grip at the middle of the region's right edge.
                const QPointF sp = view->screenPoint(*anchor) +
                                   QPointF((boxW + 26) / 2, -kLabelRegionH / 2);
                // The grip needs a map position, so the pixel point is converted back; for a box
                // of 150 it lies 88 pixels right of the anchor. Without a result the label simply
                // has no width grip.
                if (const std::optional<LatLng> at = view->coordinateAt(sp)) {
                    MapMarker grip;
                    grip.position = *at;
                    grip.size = QSizeF(20, 20);
                    grip.draggable = true;
                    grip.spriteKey = QStringLiteral("lm-width");
                    grip.paint = [](QPainter &p, const QRectF &r) {
                        circleGrip(p, r, 14, kSelBlue, 2.5, QColor::fromRgba(0x55000000), 3);
                    };
                    grip.value = tag(LocmapHit::Role::WidthGrip, a->id);
                    grip.cursor = Qt::SizeHorCursor;
                    out.markers << grip;
                }
            }
        }
    }

    // Second pass: route lines with their arrowheads, off-map arrows.
    for (const AnnPtr &a : s.anns) {
        // Running after the first pass puts the route lines behind all leader lines in the
        // polyline list, and the arrowheads behind the first pass's markers in the marker list.
        const QColor colour = LocmapEditorState::color(a->category);
        const bool selected = sel && sel.get() == a.get();
        if (a->kind == lj::kKindRouteLine) {
            const QList<LatLng> pts = latLngs(a->geometry.value(lj::kPoints));
            // The arrowhead takes its direction from the last two points, so a single point can't
            // be shown.
            if (pts.size() < 2) continue;
            MapPolyline line;
            line.points = pts;
            line.color = colour;
            line.width = selected ? 7.5 : 5.0;
            line.borderColor = Qt::white;
            line.borderWidth = selected ? 2.5 : 0.0;
            if (a->geometry.value(lj::kDashed).toBool()) {
                line.dashPattern = {14, 9};
                line.fitDashes = true;
            }
            line.value = tag(LocmapHit::Role::Route, a->id);
            out.polylines << line;
            const LatLng &p1 = pts[pts.size() - 2];
            const LatLng &p2 = pts.last();
            // Longitude goes first in atan2, so the angle is counted clockwise from north, as
            // arrowheadPath expects: a last leg due east gives 90. If the last two points coincide
            // the result is 0 and the head points north.
            const double angle = qRadiansToDegrees(std::atan2(p2.lng - p1.lng, p2.lat - p1.lat));
            MapMarker head;
            head.position = p2;
            head.size = QSizeF(34, 34);
            head.upright = false;
            head.spriteKey = QStringLiteral("lm-head-") + a->id;
            head.paint = [colour, angle](QPainter &p, const QRectF &r) {
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                p.translate(r.center());
                p.rotate(angle);
                shadowed(p, arrowheadPath(30), colour, QColor::fromRgba(0x8A000000), 3);
                p.restore();
            };
            head.value = tag(LocmapHit::Role::Arrowhead, a->id);
            out.markers << head;
        } else if (a->kind == lj::kKindOffArrow) {
            const std::optional<LatLng> pt = pointOf(a->geometry, lj::kPoint);
            if (!pt) continue;
            // In degrees, clockwise from the right, since doubleChevronPath points right at 0; 90
            // turns the chevrons downwards.
            const double dir = lj::number(a->geometry, lj::kDir, 0.0);
            MapMarker m;
            m.position = *pt;
            m.size = QSizeF(64, 64);
            m.upright = false;
            m.draggable = true;
            m.spriteKey = QStringLiteral("lm-off-%1").arg(dir);
            m.paint = [dir](QPainter &p, const QRectF &r) {
                p.save();
                p.setRenderHint(QPainter::Antialiasing);
                p.translate(r.center());
                p.rotate(dir);
                shadowed(p, doubleChevronPath(52), kOffArrow, QColor::fromRgba(0x8A000000), 4);
                p.restore();
            };
            m.value = tag(LocmapHit::Role::OffArrow, a->id);
            out.markers << m;
        }
    }

    // The day's location pins not hidden on this page.
    const QSet<qint64> hidden = s.rejtettPinek();
    for (const Location &loc : s.locs) {
        if (hidden.contains(loc.id)) continue;
        // A location without a position gets no pin.
        const std::optional<LatLng> at = s.locGps(loc);
        if (!at) continue;
        const QColor colour = s.pinPlaceLocId == loc.id ? kPinWaiting : kPin;
        MapMarker pin;
        pin.position = *at;
        pin.size = QSizeF(40, 36);
        pin.alignment = MarkerAlignment::Below;
        pin.draggable = true;
        pin.spriteKey = QStringLiteral("lm-pin-%1").arg(colour.rgba());
        pin.paint = [colour](QPainter &p, const QRectF &r) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(r.center());
            shadowed(p, pinPath(30), colour, QColor::fromRgba(0x8A000000), 3);
            p.restore();
        };
        // Pins are told apart by the location id; the annotation id stays empty.
        pin.value = tag(LocmapHit::Role::Pin, {}, loc.id);
        const QString set = loc.elsoSet();
        pin.toolTip = set.isEmpty() ? loc.displayNev() : set + QStringLiteral(" · ") + loc.displayNev();
        out.markers << pin;
    }

    // The route being drawn.
    if (s.tool == QLatin1String("route") && !s.routePts.isEmpty()) {
        // Starts with the first point placed, when only the dot marks it. Neither the line nor the
        // dots are interactive, so they don't take the taps meant for the map.
        MapPolyline line;
        line.points = s.routePts;
        line.color = kLinkBlue;
        line.width = 5;
        line.interactive = false;
        if (s.dashed) {
            line.dashPattern = {14, 9};
            line.fitDashes = true;
        }
        out.polylines << line;
        const QColor border = dark ? QColor::fromRgba(0xFF073B3B) : QColor(Qt::white);
        for (const LatLng &p : s.routePts) {
            MapMarker dot;
            dot.position = p;
            dot.size = QSizeF(12, 12);
            dot.interactive = false;
            // The border colour depends on the theme, so the theme is part of the key.
            dot.spriteKey = QStringLiteral("lm-dot-%1").arg(dark);
            dot.paint = [border](QPainter &painter, const QRectF &r) {
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(QPen(border, 2));
                painter.setBrush(kLinkBlue);
                painter.drawEllipse(r.adjusted(1, 1, -1, -1));
            };
            dot.value = tag(LocmapHit::Role::RouteDot);
            out.markers << dot;
        }
    }

    // The rubber band of an area being dragged.
    if (s.dragStart && s.dragEnd) {
        // No band is shown while the drag yields no corners. There is no annotation yet, so the
        // colour comes from the target category and the hit carries no id.
        if (const std::optional<QList<LatLng>> corners = s.dragCorners()) {
            const QColor colour = LocmapEditorState::color(s.targetCat);
            MapPolygon band;
            band.points = *corners;
            QColor fill = colour;
            fill.setAlphaF(0.20);
            band.fillColor = fill;
            band.borderColor = colour;
            band.borderWidth = 2;
            band.interactive = false;
            band.value = tag(LocmapHit::Role::RubberBand);
            out.polygons << band;
        }
    }
    return out;
}

}  // namespace locmap_draw
