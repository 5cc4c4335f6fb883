/*
 * Draws the logo mark partially, so that an animation can make it appear to draw itself. paint()
 * scales the painter to the design square, lays down the optional underlay, then adds the inked
 * part of the outline and of each stroke. The outline is cut by length in leadingPart(), which
 * breaks a path into segments and shortens the one where the length runs out; the straight strokes
 * need only a point along the line.
 */
#include "theme/kvo_logo_painter.h"

#include <QPainter>
#include <QtMath>
#include <vector>

// With begin 0.40 and end 0.52, t = 0.46 gives a raw fraction of 0.5, which the curve then eases.
// The early returns also keep an interval of zero length from dividing by zero.
qreal kvoInterval(const QEasingCurve &curve, qreal begin, qreal end, qreal t) {
    if (t <= begin) return 0;
    if (t >= end) return 1;
    return curve.valueForProgress((t - begin) / (end - begin));
}

namespace {

QPointF lerp(const QPointF &a, const QPointF &b, qreal t) {
    return a + (b - a) * t;
}

// One piece of a contour: a straight line (c1 and c2 unused) or a cubic curve.
struct Segment {
    bool curve = false;
    QPointF p0, c1, c2, p1;

    qreal length() const {
        if (!curve) return QLineF(p0, p1).length();
        QPainterPath path(p0);
        path.cubicTo(c1, c2, p1);
        return path.length();
    }

    // The part from the start to parameter t (de Casteljau).
    Segment head(qreal t) const {
        if (!curve) return {false, p0, {}, {}, lerp(p0, p1, t)};
        // Repeated interpolation splits the curve at t; p0, a, ab and the last point are the
        // control points of the first part, which follows the original curve exactly.
        const QPointF a = lerp(p0, c1, t), b = lerp(c1, c2, t), c = lerp(c2, p1, t);
        const QPointF ab = lerp(a, b, t), bc = lerp(b, c, t);
        return {true, p0, a, ab, lerp(ab, bc, t)};
    }

    // The part whose length is `target` (0 < target < length()).
    Segment headOfLength(qreal target) const {
        if (!curve) return head(target / length());
        // Length along a cubic is not proportional to its parameter, so the parameter is found by
        // halving the range. The length of head(t) grows with t, and 40 halvings leave a range of
        // about 1e-12.
        qreal lo = 0, hi = 1;
        for (int i = 0; i < 40; ++i) {
            const qreal mid = (lo + hi) / 2;
            (head(mid).length() < target ? lo : hi) = mid;
        }
        return head((lo + hi) / 2);
    }

    void appendTo(QPainterPath &path) const {
        if (curve) {
            path.cubicTo(c1, c2, p1);
        } else {
            path.lineTo(p1);
        }
    }
};

void appendLeading(QPainterPath &out, const std::vector<Segment> &segments, qreal fraction) {
    if (segments.empty()) return;
    qreal total = 0;
    for (const Segment &s : segments) total += s.length();
    qreal remaining = fraction * total;
    out.moveTo(segments.front().p0);
    for (const Segment &s : segments) {
        const qreal len = s.length();
        // Whole segments are copied while the remaining length covers them. A segment of zero
        // length also goes this way, which keeps headOfLength() from dividing by zero.
        if (remaining >= len) {
            s.appendTo(out);
            remaining -= len;
            continue;
        }
        if (remaining > 0) s.headOfLength(remaining).appendTo(out);
        break;
    }
}

}  // namespace

QPainterPath KvoLogoPainter::outlinePath() {
    const QPointF start(719, 544), end(305, 544), tip(512, 774);
    const QPointF centre(512, 448.4);
    constexpr qreal radius = 228;
    // Angles counter-clockwise from three o'clock with y pointing up, as arcTo takes them.
    const qreal startAngle =
        qRadiansToDegrees(qAtan2(centre.y() - start.y(), start.x() - centre.x()));
    const qreal endAngle = qRadiansToDegrees(qAtan2(centre.y() - end.y(), end.x() - centre.x()));
    // The end points lie symmetrically below the centre, at about -24.8 and -155.2 degrees. The
    // difference of -130.4 would take the short way underneath; adding 360 gives 229.6.
    qreal sweep = endAngle - startAngle;
    if (sweep < 0) sweep += 360;  // counter-clockwise over the top: the large arc
    QPainterPath path(start);
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), startAngle,
               sweep);
    path.cubicTo(QPointF(341, 622), QPointF(462, 731), tip);
    path.cubicTo(QPointF(562, 731), QPointF(683, 622), start);
    path.closeSubpath();
    return path;
}

QLineF KvoLogoPainter::stroke(int index) {
    switch (index) {
        case 0:
            return {430, 512, 508, 400};
        case 1:
            return {507, 518, 585, 406};
        default:
            return {584, 512, 626, 452};
    }
}

QPainterPath KvoLogoPainter::leadingPart(const QPainterPath &path, qreal fraction) {
    // A complete path is returned as it is, so it keeps its closed join at the start point; a
    // partial one is rebuilt as an open line.
    if (fraction >= 1) return path;
    QPainterPath out;
    if (fraction <= 0) return out;
    std::vector<Segment> contour;
    QPointF current;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            appendLeading(out, contour, fraction);
            contour.clear();
            current = e;
        } else if (e.isLineTo()) {
            contour.push_back({false, current, {}, {}, e});
            current = e;
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            // A cubic takes three path elements: the first control point, the second one and the
            // end point. The index therefore skips two more after reading it.
            const QPointF c2 = path.elementAt(i + 1), p1 = path.elementAt(i + 2);
            contour.push_back({true, current, e, c2, p1});
            current = p1;
            i += 2;
        }
    }
    appendLeading(out, contour, fraction);
    return out;
}

void KvoLogoPainter::paint(QPainter *painter, const QSizeF &size) const {
    const qreal progress[3] = {stroke1_, stroke2_, stroke3_};
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The width alone sets the scale, and the pen width scales with it: on an 82 px canvas the 34
    // unit line becomes about 2.7 px wide.
    const qreal scale = size.width() / designSize;
    painter->scale(scale, scale);
    painter->setBrush(Qt::NoBrush);
    auto pen = [](const QColor &color) {
        return QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    };
    auto line = [](const QLineF &l) {
        QPainterPath p(l.p1());
        p.lineTo(l.p2());
        return p;
    };

    if (underlay_) {
        QColor faint = ink_;
        faint.setAlpha(underlayAlpha);
        painter->setPen(pen(faint));
        painter->drawPath(outlinePath());
        for (int i = 0; i < 3; ++i) painter->drawPath(line(stroke(i)));
    }

    painter->setPen(pen(ink_));
    if (outline_ > 0) painter->drawPath(leadingPart(outlinePath(), outline_));
    for (int i = 0; i < 3; ++i) {
        if (progress[i] <= 0) continue;
        const QLineF s = stroke(i);
        painter->drawPath(line(QLineF(s.p1(), s.pointAt(qMin<qreal>(progress[i], 1)))));
    }
    painter->restore();
}
