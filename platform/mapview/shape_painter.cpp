#include "platform/mapview/shape_painter.h"

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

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

// Whether the box of segment a-b meets `r`. (QRectF::intersects would miss a level or upright
// segment, whose box has no width or no height.)
bool segmentMeets(const QPointF &a, const QPointF &b, const QRectF &r) {
    return std::max(a.x(), b.x()) >= r.left() && std::min(a.x(), b.x()) <= r.right() &&
           std::max(a.y(), b.y()) >= r.top() && std::min(a.y(), b.y()) <= r.bottom();
}

// An opaque solid line is drawn as separate segments with square caps: the raster engine has a
// fast path for those, and at map line widths the overlapping caps fill the joins. Only the two
// outer ends get the line's own cap. Segments outside `clip` are left out.
void strokeSegments(QPainter &p, const QPolygonF &pts, const QPen &base, const QRectF &clip,
                    QVector<QLineF> &inner) {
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
    inner.clear();
    for (qsizetype i = 2; i < n - 1; ++i) {
        if (segmentMeets(pts[i - 1], pts[i], reach)) inner.append(QLineF(pts[i - 1], pts[i]));
    }
    QPen square = base;
    square.setCapStyle(Qt::SquareCap);
    p.setPen(square);
    p.drawLines(inner);
    // The end segments carry the line's own cap; inside, the square caps of their neighbours
    // cover the joins.
    p.setPen(ends);
    if (segmentMeets(pts[0], pts[1], reach)) p.drawLine(pts[0], pts[1]);
    if (segmentMeets(pts[n - 2], pts[n - 1], reach)) p.drawLine(pts[n - 2], pts[n - 1]);
}

// Cuts a polyline into the "on" pieces of a dash pattern (pixels, scaled), keeping the phase
// along the whole line.
QVector<QLineF> dashPieces(const QPolygonF &pts, const QList<double> &pattern, double scale) {
    QVector<QLineF> out;
    QList<double> pat;
    for (double v : pattern) pat.append(std::max(0.01, v * scale));
    if (pat.size() % 2 == 1) pat += pat;
    int idx = 0;
    double left = pat[0];  // length remaining in the current dash or gap
    for (qsizetype i = 1; i < pts.size(); ++i) {
        const QPointF a = pts[i - 1], b = pts[i];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len <= 0) continue;
        double pos = 0;
        while (pos < len) {
            const double step = std::min(left, len - pos);
            if (idx % 2 == 0) {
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

bool opaqueLine(const MapPolyline &pl) {
    return pl.color.alpha() == 255 && (pl.borderWidth <= 0 || pl.borderColor.alpha() == 255);
}

}  // namespace

void ShapePainter::add(Shape shape) {
    segments_ += shape.points.size();
    if (shape.polyline && opaqueLine(*shape.polyline) && !shape.polyline->dashPattern.isEmpty())
        shape.dashes = dashPieces(shape.points, shape.polyline->dashPattern, shape.dashScale);
    shapes_.append(std::move(shape));
}

void ShapePainter::paintBand(QPainter &p, const QRectF &clip, QVector<QLineF> &scratch) const {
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
        const bool opaque = opaqueLine(pl);
        if (opaque && !pl.dashPattern.isEmpty()) {
            const double grow = pl.width + 2 * pl.borderWidth;
            const QRectF reach = clip.adjusted(-grow, -grow, grow, grow);
            scratch.clear();
            for (const QLineF &d : s.dashes) {
                if (segmentMeets(d.p1(), d.p2(), reach)) scratch.append(d);
            }
        }
        auto stroke = [&](const QPen &pen) {
            if (!opaque) {
                p.setPen(dashedPen(pen, pl.dashPattern, s.dashScale));
                p.drawPolyline(s.points);
            } else if (!pl.dashPattern.isEmpty()) {
                p.setPen(pen);
                p.drawLines(scratch);
            } else {
                strokeSegments(p, s.points, pen, clip, scratch);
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
    QVector<QLineF> scratch;
    if (segments_ < kThreadedSegments || threads == 1) {
        paintBand(p, area, scratch);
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
        QVector<QLineF> lines;
        paintBand(bp, b.clip, lines);
    });
    for (const Band &b : bands) p.drawImage(b.clip.topLeft(), b.image);
}

bool ShapePainter::cutBands(QImage &image, int threads) {
    const qreal dpr = image.devicePixelRatio();
    const int width = image.width(), height = image.height();
    const QRectF all(0, 0, width / dpr, height / dpr);
    bands_.clear();
    if (shapes_.isEmpty() || segments_ < kThreadedSegments || threads == 1 || height < 2) {
        image.fill(Qt::transparent);
        if (!shapes_.isEmpty()) {
            QPainter p(&image);
            QVector<QLineF> scratch;
            paintBand(p, all, scratch);
        }
        return false;
    }
    // Cut the rows where the segments are: a band of open country costs almost nothing, so
    // bands of equal height would leave most threads waiting on the busy ones. A few bands per
    // thread even out what the estimate misses.
    std::vector<double> rowCost(size_t(height), 1.0);
    for (const Shape &s : shapes_) {
        for (const QPointF &pt : s.points) {
            const double y = pt.y() * dpr;
            if (y >= 0 && y < height) rowCost[size_t(y)] += 8.0;
        }
    }
    double total = 0;
    for (double c : rowCost) total += c;
    const int count = std::min(height, threads * 3);
    std::vector<Band> &bands = bands_;
    bands.reserve(size_t(count));
    double sum = 0;
    int top = 0;
    for (int y = 0; y < height; ++y) {
        sum += rowCost[size_t(y)];
        const bool last = y == height - 1;
        if (last || sum >= total * double(bands.size() + 1) / count) {
            bands.push_back({top, y + 1 - top});
            top = y + 1;
        }
    }
    return true;
}

ShapePainter::Rows ShapePainter::rowsOf(QImage &image) {
    return {image.bits(), image.bytesPerLine(), image.width(), image.format(),
            image.devicePixelRatio()};
}

// Each band paints into its own rows of the image through an image that shares them, so there
// is nothing to put together afterwards.
void ShapePainter::paintBandRows(const Rows &r, const Band &b) const {
    QImage rows(r.bits + r.stride * b.top, r.width, b.rows, r.stride, r.format);
    rows.setDevicePixelRatio(r.dpr);
    rows.fill(Qt::transparent);
    QPainter bp(&rows);
    bp.translate(0, -b.top / r.dpr);
    QVector<QLineF> scratch;
    paintBand(bp, QRectF(0, b.top / r.dpr, r.width / r.dpr, b.rows / r.dpr), scratch);
}

QFuture<void> ShapePainter::paintLayer(QImage &image) {
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 8);
    if (!cutBands(image, threads)) return QtFuture::makeReadyFuture();
    const Rows rows = rowsOf(image);
    return QtConcurrent::map(bands_, [this, rows](const Band &b) { paintBandRows(rows, b); });
}

void ShapePainter::paintLayerOn(QImage &image, QThreadPool *pool) {
    // The calling thread is usually one of the pool's own. It draws bands itself and asks the
    // pool only for threads that are free now: a map waiting for the pool from inside it never
    // ended where the pool had a single thread (a machine of four cores or fewer).
    const int threads = std::clamp(pool->maxThreadCount() + 1, 1, 8);
    if (!cutBands(image, threads)) return;
    const Rows rows = rowsOf(image);
    std::atomic<size_t> next{0};
    const auto drawBands = [this, &rows, &next] {
        for (size_t i = next.fetch_add(1); i < bands_.size(); i = next.fetch_add(1))
            paintBandRows(rows, bands_[i]);
    };
    QSemaphore finished;
    int helpers = 0;
    for (int i = 1; i < threads; ++i) {
        if (!pool->tryStart([&drawBands, &finished] {
                drawBands();
                finished.release();
            }))
            break;
        ++helpers;
    }
    drawBands();
    finished.acquire(helpers);
}
