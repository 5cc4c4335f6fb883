/*
 * Draws the icons from paths scaled to the given box, so they need no image files. The paint
 * functions save and restore the painter, leaving the caller's pen and brush as they were, and
 * icon() runs paint() on a transparent pixmap.
 */
#include "screens/locations/picker_icons.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPixmap>

namespace PickerIcons {

void paintPin(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The width is held to 0.72 of the height so the teardrop stays slender: a box of 100 by 100
    // gives a width of 72 and a head radius of 36.
    const double w = std::min(box.width(), box.height() * 0.72);
    const double r = w / 2.0;
    const QPointF head(box.center().x(), box.top() + r);
    const QPointF tip(box.center().x(), box.bottom());
    QPainterPath path;
    path.moveTo(tip);
    path.cubicTo(QPointF(head.x() - r * 0.35, tip.y() - r * 0.9),
                 QPointF(head.x() - r, head.y() + r * 0.55), QPointF(head.x() - r, head.y()));
    // Qt counts angles counter-clockwise, so -180 from the left side runs over the top to the
    // right side.
    path.arcTo(QRectF(head.x() - r, head.y() - r, 2 * r, 2 * r), 180, -180);
    path.cubicTo(QPointF(head.x() + r, head.y() + r * 0.55),
                 QPointF(head.x() + r * 0.35, tip.y() - r * 0.9), tip);
    path.closeSubpath();
    p.setPen(QPen(color.darker(140), std::max(1.0, w / 24.0)));
    p.setBrush(color);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(head, r * 0.38, r * 0.38);
    p.restore();
}

void paint(QPainter &p, Kind kind, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    // The largest centred square, so the icon is not stretched in an oblong box.
    const QRectF b(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The stroke grows with the icon but stays at least 1.4 thick: 20 gives about 1.8, while sizes
    // below 15.4 get the minimum.
    QPen pen(color, std::max(1.4, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
        case Kind::Search: {
            const QRectF lens(b.left() + s * 0.14, b.top() + s * 0.14, s * 0.5, s * 0.5);
            p.drawEllipse(lens);
            // The handle starts a little inside the corner of the lens box, because the circle
            // does not reach that corner.
            p.drawLine(QPointF(lens.right() - s * 0.06, lens.bottom() - s * 0.06),
                       QPointF(b.right() - s * 0.14, b.bottom() - s * 0.14));
            break;
        }
        case Kind::Close:
            p.drawLine(QPointF(b.left() + s * 0.24, b.top() + s * 0.24),
                       QPointF(b.right() - s * 0.24, b.bottom() - s * 0.24));
            p.drawLine(QPointF(b.right() - s * 0.24, b.top() + s * 0.24),
                       QPointF(b.left() + s * 0.24, b.bottom() - s * 0.24));
            break;
        case Kind::Check:
            p.drawPolyline(QPolygonF{QPointF(b.left() + s * 0.2, b.top() + s * 0.52),
                                     QPointF(b.left() + s * 0.42, b.top() + s * 0.72),
                                     QPointF(b.right() - s * 0.18, b.top() + s * 0.3)});
            break;
        case Kind::Place: {
            const double r = s * 0.26;
            const QPointF head(b.center().x(), b.top() + s * 0.36);
            QPainterPath path;
            path.moveTo(b.center().x(), b.bottom() - s * 0.1);
            path.lineTo(head.x() - r * 0.92, head.y() + r * 0.4);
            // Sweeps from the lower left over the top to the lower right; closing the path then
            // draws the right side down to the tip.
            path.arcTo(QRectF(head.x() - r, head.y() - r, 2 * r, 2 * r), 200, -220);
            path.closeSubpath();
            p.drawPath(path);
            p.drawEllipse(head, r * 0.35, r * 0.35);
            break;
        }
    }
    p.restore();
}

QIcon icon(Kind kind, const QColor &color, int side) {
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(side, side) * dpr);
    // Set before painting, so drawing uses logical units: side 20 at a ratio of 1.5 fills 30
    // pixels.
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, kind, QRectF(0, 0, side, side), color);
    p.end();
    return QIcon(pm);
}

}  // namespace PickerIcons
