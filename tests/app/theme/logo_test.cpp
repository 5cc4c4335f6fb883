/*
 * Checks the geometry, pens and timing of a pin-shaped logo and of the looping loader that
 * animates it. The painter tests run it against a recording paint device, whose engine keeps each
 * path with the pen and transform in force, and then compare lengths, end points and colours as
 * numbers. The loader tests read the animation's values at chosen fractions of its cycle, then
 * drive a real widget through show, theme change and hide.
 */
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTest>
#include <QVariantAnimation>
#include <vector>

#include <gtest/gtest.h>

#include "support/png.h"
#include "theme/theme.h"
#include "theme/kvo_loader.h"
#include "theme/kvo_logo_painter.h"

namespace {

// A paint device that records every path drawn on it with its pen and transform, so tests can
// measure what a painter draws instead of looking at pixels.
class RecordingEngine : public QPaintEngine {
public:
    // Pen and transform are stored by value with the path, because the painter goes on changing
    // both after the path is drawn.
    struct Stroke {
        QPainterPath path;  // in the painter's own coordinates
        QPen pen;
        QTransform transform;
    };
    std::vector<Stroke> strokes;

    // Claiming all features makes QPainter hand shapes over as they are, not emulate parts it
    // believes the engine lacks.
    RecordingEngine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    // Only the parts flagged as dirty are valid in the state, so the others keep the value from an
    // earlier call. drawPath then pairs its path with the latest of both.
    void updateState(const QPaintEngineState &state) override {
        if (state.state() & DirtyPen) pen_ = state.pen();
        if (state.state() & DirtyTransform) transform_ = state.transform();
    }
    void drawPath(const QPainterPath &path) override {
        strokes.push_back({path, pen_, transform_});
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    // A shape arriving this way would be missing from strokes and skew the counts, so it fails the
    // test instead of being dropped.
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { ADD_FAILURE() << "polygon"; }
    Type type() const override { return User; }

private:
    QPen pen_;
    QTransform transform_;
};

// A square canvas that owns its engine. The engine is mutable because paintEngine() is const yet
// must return a pointer through which the painter records.
class RecordingDevice : public QPaintDevice {
public:
    explicit RecordingDevice(int side) : side_(side) {}
    QPaintEngine *paintEngine() const override { return &engine; }
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
            case PdmHeight:
                return side_;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            // Qt expects the ratio multiplied by its fixed scale, so this means a ratio of 1.
            // Another ratio would enter the recorded transform and change the measured stroke
            // widths.
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return 1;
        }
    }

private:
    int side_;
};

// Paints the logo once on a square of the given side and returns what was drawn, in drawing order.
// The inner scope ends the painter before the strokes are read and the device is destroyed.
std::vector<RecordingEngine::Stroke> record(const KvoLogoPainter &logo, int side = 1024) {
    RecordingDevice device(side);
    {
        QPainter painter(&device);
        logo.paint(&painter, QSizeF(side, side));
    }
    return device.engine.strokes;
}

// Fully opaque, which lets the tests tell inked parts from the faint mark by alpha alone.
const QColor kInk = QColor::fromRgba(0xFF064444);

TEST(KvoLogoPainterTest, OutlineIsOneClosedPinAroundTheHead) {
    const QPainterPath outline = KvoLogoPainter::outlinePath();
    const QRectF bounds = outline.boundingRect();
    EXPECT_NEAR(bounds.top(), 448.4 - 228, 0.5);  // the top of the round head
    EXPECT_NEAR(bounds.left(), 512 - 228, 0.5);
    EXPECT_NEAR(bounds.right(), 512 + 228, 0.5);
    EXPECT_NEAR(bounds.bottom(), 774, 0.5);  // the tip
    EXPECT_TRUE(outline.contains(QPointF(512, 600)));
    // This point lies inside the bounding box (284 to 740 across, 220.4 to 774 down), so it shows
    // that the shape narrows towards the tip.
    EXPECT_FALSE(outline.contains(QPointF(300, 700)));
    EXPECT_NEAR(outline.currentPosition().x(), 719, 1e-6);
}

TEST(KvoLogoPainterTest, DrawsTheLengthFractionOfEachPart) {
    const qreal fullOutline = KvoLogoPainter::outlinePath().length();
    const struct {
        qreal progress;
        size_t paths;  // outline plus three strokes, or nothing
    } cases[] = {{0, 0}, {0.5, 4}, {1, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.progress);
        const auto strokes =
            record(KvoLogoPainter(c.progress, c.progress, c.progress, c.progress, false, kInk));
        // Must stop the test on a mismatch, since the indexes below rely on the outline being
        // first and the three strokes following it.
        ASSERT_EQ(strokes.size(), c.paths);
        if (c.paths == 0) continue;
        EXPECT_NEAR(strokes[0].path.length() / fullOutline, c.progress, 1e-3);
        EXPECT_EQ(strokes[0].path.elementAt(0), QPointF(719, 544));
        for (int i = 0; i < 3; ++i) {
            const QLineF full = KvoLogoPainter::stroke(i);
            const QPainterPath &drawn = strokes[1 + i].path;
            EXPECT_NEAR(drawn.length() / full.length(), c.progress, 1e-6);
            EXPECT_EQ(drawn.elementAt(0), full.p1());
        }
        for (const auto &s : strokes) {
            EXPECT_EQ(s.pen.color(), kInk);
            EXPECT_EQ(s.pen.widthF(), 34);
            EXPECT_EQ(s.pen.capStyle(), Qt::RoundCap);
            EXPECT_EQ(s.pen.joinStyle(), Qt::RoundJoin);
        }
    }
    // Half of stroke 1 ends halfway to its end.
    const auto half = record(KvoLogoPainter(0, 0.5, 0, 0, false, kInk));
    // Parts with zero progress leave no empty path behind, so the only stroke drawn is at index 0.
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(QPointF(half[0].path.currentPosition()), QPointF(469, 456));
    // The full outline is the closed contour itself.
    const auto full = record(KvoLogoPainter(1, 0, 0, 0, false, kInk));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].path, KvoLogoPainter::outlinePath());
}

TEST(KvoLogoPainterTest, UnderlayIsTheWholeMarkFaintFirst) {
    const auto strokes = record(KvoLogoPainter(0, 0, 0, 0, true, kInk), 168);
    // All four come from the underlay, since every progress is 0.
    ASSERT_EQ(strokes.size(), 4u);
    EXPECT_NEAR(strokes[0].path.length(), KvoLogoPainter::outlinePath().length(), 1e-6);
    for (const auto &s : strokes) {
        EXPECT_EQ(s.pen.color().alpha(), 0x29);
        // rgb() leaves the alpha out, so this compares the hue alone; the alpha was checked just
        // above.
        EXPECT_EQ(s.pen.color().rgb(), kInk.rgb());
        // Scaled to the canvas: 34 × 168 / 1024 ≈ 5.58 pixels wide.
        EXPECT_NEAR(s.pen.widthF() * s.transform.m11(), 5.578, 1e-3);
    }
    // The faint mark comes before the inked parts.
    const auto both = record(KvoLogoPainter(0.3, 0, 0, 0, true, kInk));
    // Four faint paths plus the partly drawn outline, which is therefore at index 4.
    ASSERT_EQ(both.size(), 5u);
    EXPECT_EQ(both[4].pen.color().alpha(), 255);
}

TEST(KvoLogoPainterTest, RepaintsOnlyWhenAFieldChanges) {
    const KvoLogoPainter a(0.2, 0.3, 0.4, 0.5, true, kInk);
    // The same ink built from its components: equal values count as no change.
    EXPECT_FALSE(a.shouldRepaint(KvoLogoPainter(0.2, 0.3, 0.4, 0.5, true, QColor(6, 0x44, 0x44))));
    EXPECT_TRUE(a.shouldRepaint(KvoLogoPainter(0.2, 0.3, 0.4, 0.5, true, Qt::black)));
    EXPECT_TRUE(a.shouldRepaint(KvoLogoPainter(0.2, 0.3, 0.4, 0.5, false, kInk)));
    EXPECT_TRUE(a.shouldRepaint(KvoLogoPainter(0.2, 0.3, 0.4, 0.6, true, kInk)));
}

TEST(KvoLoaderTest, CycleValues) {
    const QEasingCurve inOut(QEasingCurve::InOutCubic);
    // Times are fractions of the cycle. At 0.46 the first stroke's 0.875 is 1 − 0.5³, an ease out
    // cubic at its half. At 0.90 the opacity is 1 − 4 × 0.375³, about 0.789.
    const struct {
        qreal t;
        KvoLoader::Frame expected;
    } cases[] = {
        {0.0, {0, 0, 0, 0, 1}},
        {0.23, {0.5, 0, 0, 0, 1}},
        {0.46, {1, 0.875, 0, 0, 1}},
        {0.70, {1, 1, 1, 1, 1}},
        {0.90, {1, 1, 1, 1, 1 - inOut.valueForProgress(0.375)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        const KvoLoader::Frame f = KvoLoader::frameAt(c.t);
        EXPECT_NEAR(f.outline, c.expected.outline, 1e-9);
        EXPECT_NEAR(f.stroke1, c.expected.stroke1, 1e-9);
        EXPECT_NEAR(f.stroke2, c.expected.stroke2, 1e-9);
        EXPECT_NEAR(f.stroke3, c.expected.stroke3, 1e-9);
        EXPECT_NEAR(f.opacity, c.expected.opacity, 1e-9);
    }
    // Strokes follow one another: at 0.5 the first is nearly done, the second started.
    const KvoLoader::Frame mid = KvoLoader::frameAt(0.5);
    EXPECT_GT(mid.stroke1, 0.9);
    EXPECT_GT(mid.stroke2, 0);
    EXPECT_LT(mid.stroke2, 0.5);
    EXPECT_EQ(mid.stroke3, 0);
}

TEST(KvoLoaderTest, RunsWhileShownAndFollowsTheTheme) {
    QWidget page;
    page.resize(240, 200);
    page.setPalette(Kvo::light().palette);
    page.setAutoFillBackground(true);
    auto *loader = new KvoLoader(&page);
    EXPECT_EQ(loader->size(), QSize(82, 82));
    loader->move((240 - 82) / 2, (200 - 82) / 2);
    // Creating the loader does not start it; its page is still hidden.
    EXPECT_EQ(loader->controller()->state(), QAbstractAnimation::Stopped);
    page.show();
    EXPECT_EQ(loader->controller()->state(), QAbstractAnimation::Running);
    // In Qt a loop count of -1 repeats until stopped.
    EXPECT_EQ(loader->controller()->loopCount(), -1);
    EXPECT_EQ(loader->controller()->duration(), 3000);
    EXPECT_EQ(loader->ink(), QColor::fromRgba(0xFF064444));

    loader->controller()->setCurrentTime(1500);  // outline drawn, strokes under way
    testing_support::savePng(&page, QStringLiteral("kvo_loader_light"));
    // The palette is set on the page alone and reaches the loader by inheritance, so its ink must
    // follow without a call on the loader.
    page.setPalette(Kvo::dark().palette);
    EXPECT_EQ(loader->ink(), QColor::fromRgba(0xFF5FC7C7));
    // 2300 of 3000 ms is about 0.77 of the cycle, past 0.70, where all parts are fully drawn.
    loader->controller()->setCurrentTime(2300);
    testing_support::savePng(&page, QStringLiteral("kvo_loader_dark"));

    page.hide();
    // Either paused or stopped will do; what matters is that a hidden loader does not keep ticking
    // and that showing it again resumes the run.
    EXPECT_NE(loader->controller()->state(), QAbstractAnimation::Running);
    page.show();
    EXPECT_EQ(loader->controller()->state(), QAbstractAnimation::Running);
}

}  // namespace
