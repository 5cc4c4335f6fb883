#include "platform/mapview/shape_painter.h"

#include <QImage>
#include <QPainter>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>

namespace {

// Below this many segments a frame is drawn directly: threads would cost more than they save.
constexpr qsizetype kThreadedSegments = 4000;

QPen dashedPen(QPen pen, const QList<double> &pattern, double scale) {
    if (pattern.isEmpty() || pen.widthF() <= 0) return pen;
    QList<qreal> units;
    for (double v : pattern) units.append(std::max(0.01, v * scale / pen.widthF()));
    if (units.size() % 2 == 1) units += units;
    pen.setDashPattern(units);
    return pen;
}

QRectF segmentBox(const QPointF &a, const QPointF &b) {
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// An opaque solid line is drawn as separate segments with square caps: the raster engine has a
// fast path for those, and at map line widths the overlapping caps fill the joins. Only the two
// outer ends get the line's own cap. Segments outside `clip` are left out.
void strokeSegments(QPainter &p, const QPolygonF &pts, const QPen &base, const QRectF &clip) {
    const qsizetype n = pts.size();
    if (n < 2) return;
    const double grow = base.widthF();
    const QRectF reach = clip.adjusted(-grow, -grow, grow, grow);
    QPen ends = base;
    if (n == 2) {
        p.setPen(ends);
        p.drawLine(pts[0], pts[1]);
        return;
    }
    QVector<QLineF> inner;
    inner.reserve(n);
    for (qsizetype i = 2; i < n - 1; ++i) {
        if (segmentBox(pts[i - 1], pts[i]).intersects(reach))
            inner.append(QLineF(pts[i - 1], pts[i]));
    }
    QPen square = base;
    square.setCapStyle(Qt::SquareCap);
    p.setPen(square);
    p.drawLines(inner);
    // The end segments carry the line's own cap; inside, the square caps of their neighbours
    // cover the joins.
    p.setPen(ends);
    if (segmentBox(pts[0], pts[1]).intersects(reach)) p.drawLine(pts[0], pts[1]);
    if (segmentBox(pts[n - 2], pts[n - 1]).intersects(reach)) p.drawLine(pts[n - 2], pts[n - 1]);
}

// Cuts a polyline into the "on" pieces of a dash pattern (pixels, scaled), keeping the phase
// along the whole line. Pieces outside `reach` are left out.
QVector<QLineF> dashPieces(const QPolygonF &pts, const QList<double> &pattern, double scale,
                           const QRectF &reach) {
    QVector<QLineF> out;
    QList<double> pat;
    for (double v : pattern) pat.append(std::max(0.01, v * scale));
    if (pat.size() % 2 == 1) pat += pat;
    int idx = 0;
    double left = pat[0];  // length remaining in the current dash or gap
    for (qsizetype i = 1; i < pts.size(); ++i) {
        const QPointF a = pts[i - 1], b = pts[i];
        const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
        if (len <= 0) continue;
        const bool visible = segmentBox(a, b).intersects(reach);
        double pos = 0;
        while (pos < len) {
            const double step = std::min(left, len - pos);
            if (idx % 2 == 0 && visible) {
                const double t0 = pos / len, t1 = (pos + step) / len;
                out.append(QLineF(a + (b - a) * t0, a + (b - a) * t1));
            }
            pos += step;
            left -= step;
            if (left <= 1e-9) {
                idx = (idx + 1) % int(pat.size());
                left = pat[idx];
            }
        }
    }
    return out;
}

}  // namespace

void ShapePainter::add(Shape shape) {
    segments_ += shape.points.size();
    shapes_.append(std::move(shape));
}

void ShapePainter::paintBand(QPainter &p, const QRectF &clip) const {
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const Shape &s : shapes_) {
        if (!s.bounds.intersects(clip)) continue;
        if (s.polygon) {
            const MapPolygon &pg = *s.polygon;
            p.setPen(pg.borderWidth > 0 ? QPen(pg.borderColor, pg.borderWidth, Qt::SolidLine,
                                               Qt::RoundCap, Qt::RoundJoin)
                                        : QPen(Qt::NoPen));
            p.setBrush(pg.fillColor);
            p.drawPolygon(s.points);
            continue;
        }
        const MapPolyline &pl = *s.polyline;
        p.setBrush(Qt::NoBrush);
        // Opaque lines go through the fast segment path; a translucent one is stroked as one
        // path so that its joins do not show as darker spots.
        const bool opaque =
            pl.color.alpha() == 255 && (pl.borderWidth <= 0 || pl.borderColor.alpha() == 255);
        const double grow = pl.width + 2 * pl.borderWidth;
        const QRectF reach = clip.adjusted(-grow, -grow, grow, grow);
        QVector<QLineF> dashes;
        if (opaque && !pl.dashPattern.isEmpty())
            dashes = dashPieces(s.points, pl.dashPattern, s.dashScale, reach);
        auto stroke = [&](const QPen &pen) {
            if (!opaque) {
                p.setPen(dashedPen(pen, pl.dashPattern, s.dashScale));
                p.drawPolyline(s.points);
            } else if (!pl.dashPattern.isEmpty()) {
                p.setPen(pen);
                p.drawLines(dashes);
            } else {
                strokeSegments(p, s.points, pen, clip);
            }
        };
        if (pl.borderWidth > 0) {
            stroke(QPen(pl.borderColor, pl.width + 2 * pl.borderWidth, Qt::SolidLine, pl.cap,
                        pl.join));
        }
        stroke(QPen(pl.color, pl.width, Qt::SolidLine, pl.cap, pl.join));
    }
}

void ShapePainter::paint(QPainter &p, const QRectF &area, qreal dpr) const {
    if (shapes_.isEmpty() || area.isEmpty()) return;
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
    if (segments_ < kThreadedSegments || threads == 1) {
        paintBand(p, area);
        return;
    }
    struct Band {
        QRectF clip;
        QImage image;
    };
    // Bands of whole pixels, so that they meet without seams.
    const double bandHeight = std::ceil(area.height() / threads);
    QVector<Band> bands;
    for (int i = 0; i < threads; ++i) {
        const double top = area.top() + i * bandHeight;
        const QRectF clip(area.left(), top, area.width(),
                          std::min(bandHeight, area.bottom() - top));
        if (clip.height() <= 0) break;
        bands.append({clip, {}});
    }
    QtConcurrent::blockingMap(bands, [this, dpr](Band &b) {
        b.image = QImage((b.clip.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        b.image.setDevicePixelRatio(dpr);
        b.image.fill(Qt::transparent);
        QPainter bp(&b.image);
        bp.translate(-b.clip.topLeft());
        bp.setClipRect(b.clip);
        paintBand(bp, b.clip);
    });
    for (const Band &b : bands) p.drawImage(b.clip.topLeft(), b.image);
}
