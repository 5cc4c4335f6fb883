#pragma once

#include <QFuture>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QVector>
#include <vector>

#include "platform/mapview/map_items.h"

class QPainter;
class QThreadPool;

// Draws the areas and lines of a map frame, already turned into view pixels. Large frames are
// split into horizontal bands drawn on worker threads (QPainter on separate images is safe
// there), since stroking tens of thousands of wide antialiased segments is the costly part of a
// map frame. A whole layer is drawn straight into the rows of its image, band by band, with the
// bands cut so that each holds about the same number of segments.
class ShapePainter {
public:
    struct Shape {
        const MapPolygon *polygon = nullptr;  // exactly one of these is set
        const MapPolyline *polyline = nullptr;
        QPolygonF points;  // view pixels
        QRectF bounds;     // of the drawn pixels, pen included
        double dashScale = 1.0;
        // The "on" pieces of an opaque dashed line, cut once for every band (set by add).
        QVector<QLineF> dashes;
    };

    void clear() {
        shapes_.clear();
        segments_ = 0;
    }
    void add(Shape shape);
    bool isEmpty() const { return shapes_.isEmpty(); }
    // Draws what falls in `area` (view pixels) onto `p`, at `dpr` device pixels a view pixel.
    void paint(QPainter &p, const QRectF &area, qreal dpr) const;
    // Clears `image` and draws everything onto it, in the image's own pixel ratio. The drawing
    // may go on on worker threads: the image and this painter stay untouched until the future
    // has finished.
    QFuture<void> paintLayer(QImage &image);
    // The same drawing done before returning, on the calling thread and at most the threads of
    // `pool` beside it: a layer stroked behind the frames takes no more than those.
    void paintLayerOn(QImage &image, QThreadPool *pool);

private:
    struct Band {
        int top, rows;  // image rows
    };
    // Where the bands of a layer draw: the rows of its image.
    struct Rows {
        uchar *bits;
        qsizetype stride;
        int width;
        QImage::Format format;
        qreal dpr;
    };

    void paintBand(QPainter &p, const QRectF &clip, QVector<QLineF> &scratch) const;
    // Cuts `image` into bands for `threads` threads; false when it is drawn at once instead,
    // which this then does.
    bool cutBands(QImage &image, int threads);
    void paintBandRows(const Rows &rows, const Band &band) const;
    static Rows rowsOf(QImage &image);

    QVector<Shape> shapes_;
    std::vector<Band> bands_;
    qsizetype segments_ = 0;
};
