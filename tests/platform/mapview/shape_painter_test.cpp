// The line painter's banded drawing on a pool of threads.
#include <QImage>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include "platform/mapview/shape_painter.h"
#include "support/png.h"
#include "support/task_runner.h"

namespace {

// A zigzag across the image with enough segments to be drawn in bands.
ShapePainter zigzag(const MapPolyline &line, QSize size) {
    ShapePainter painter;
    ShapePainter::Shape shape;
    shape.polyline = &line;
    for (int i = 0; i < 6000; ++i)
        shape.points << QPointF(i % 2 ? size.width() - 4 : 4, double(i % size.height()));
    shape.bounds = QRectF(QPointF(0, 0), size);
    painter.add(shape);
    return painter;
}

// Drawn behind the frames, the layer is painted from a job of the very pool it may draw on. With
// a pool of one thread there is no thread to spare: the job draws every band itself, and the
// picture is the same as the one drawn at once on the calling thread.
TEST(ShapePainterTest, ALayerDrawnFromInsideItsOwnPoolEndsAndMatchesTheDirectDrawing) {
    MapPolyline line;
    line.color = Qt::red;
    line.width = 2;
    const QSize size(400, 300);
    for (int poolThreads : {1, 2, 3}) {
        ShapePainter painter = zigzag(line, size);
        QThreadPool pool;
        pool.setMaxThreadCount(poolThreads);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        QFuture<void> job = QtConcurrent::run(&pool, [&] { painter.paintLayerOn(image, &pool); });
        // A pool that waits on itself never finishes: the test's own time limit ends it then.
        ASSERT_TRUE(testing_support::spinUntil([&] { return job.isFinished(); }, std::chrono::seconds(60))) << poolThreads;

        ShapePainter direct = zigzag(line, size);
        QImage expected(size, QImage::Format_ARGB32_Premultiplied);
        direct.paintLayer(expected).waitForFinished();
        // The direct drawing is one band on a machine of one core, where an edge pixel's coverage
        // can round one step apart from the banded drawing's.
        ASSERT_EQ(image.size(), expected.size());
        EXPECT_LE(testing_support::largestDifference(image, expected), 1) << poolThreads;
        EXPECT_NE(image.pixelColor(4, 10).alpha(), 0) << poolThreads;
    }
}

}  // namespace
