#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include "support/event_markers.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/intro_splash.h"

namespace {

TEST(IntroSplashTest, PhaseValuesAtInstantsOfTheRun) {
    const QEasingCurve inOutCubic(QEasingCurve::InOutCubic);
    const QEasingCurve outCubic(QEasingCurve::OutCubic);
    const QEasingCurve inCubic(QEasingCurve::InCubic);
    const QEasingCurve outBack(QEasingCurve::OutBack);
    using P = IntroSplash::Phases;
    const struct {
        int ms;
        P expected;
    } cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        // 250 ms: the tile is halfway in (ease out back overshoots past the linear half).
        {250, {outBack.valueForProgress(0.5), 0, 0, 0, 0, 0, 0, 0}},
        // 1250 ms: outline 0.4/0.42 of its interval, first stroke a third, second not yet.
        {1250,
         {1, inOutCubic.valueForProgress(0.40 / 0.42), outCubic.valueForProgress(0.04 / 0.12), 0, 0,
          0, 0, 0}},
        // 2000 ms: everything drawn except the wordmark, which is 0.18/0.22 in.
        {2000, {1, 1, 1, 1, 1, outCubic.valueForProgress(0.18 / 0.22), 1, 0}},
        // 2350 ms: the exit is half way through its interval.
        {2350, {1, 1, 1, 1, 1, 1, 1, inCubic.valueForProgress(0.5)}},
        {2500, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ms);
        const P p = IntroSplash::phasesAt(c.ms / 2500.0);
        const qreal got[] = {p.a, p.b, p.c, p.d, p.e, p.f, p.g, p.h};
        const qreal want[] = {c.expected.a, c.expected.b, c.expected.c, c.expected.d,
                              c.expected.e, c.expected.f, c.expected.g, c.expected.h};
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "phase " << char('a' + i);
    }
    // The red dot's elastic curve overshoots inside its interval.
    qreal peak = 0;
    for (int ms = 1500; ms <= 1850; ms += 5)
        peak = std::max(peak, IntroSplash::phasesAt(ms / 2500.0).g);
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.5);
    // The tile's ease out back overshoots too, and the splash clamps its opacity.
    EXPECT_GT(IntroSplash::phasesAt(0.12).a, 1.0);
}

// A window with a button under a splash that covers it.
struct Scene {
    QWidget window;
    QPushButton *button;
    IntroSplash *splash = nullptr;
    int done = 0;

    Scene() {
        window.resize(480, 420);
        button = new QPushButton(QStringLiteral("Belépés"), &window);
        button->setGeometry(0, 0, 480, 420);
        splash = new IntroSplash(&window, [this] { ++done; });
        window.show();
        QApplication::processEvents();
    }
    void clickCentre() {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(240, 210));
        QApplication::processEvents();
    }
};

TEST(IntroSplashTest, CoversTheWindowAndLetsClicksThroughOnceTheExitBegins) {
    Scene scene;
    QSignalSpy clicks(scene.button, &QPushButton::clicked);
    EXPECT_EQ(scene.splash->geometry(), scene.window.rect());
    EXPECT_EQ(scene.splash->controller()->state(), QAbstractAnimation::Running);
    scene.splash->controller()->pause();  // the test sets the instants itself

    scene.splash->controller()->setCurrentTime(1250);
    scene.clickCentre();
    EXPECT_EQ(clicks.count(), 0) << "the splash absorbs input while it covers the window";

    // h passes 0.05 a little after 2.2 s + 0.37 × 300 ms.
    const int threshold = 2200 + 111;
    scene.splash->controller()->setCurrentTime(threshold - 10);
    EXPECT_LT(scene.splash->phases().h, IntroSplash::passThroughAfter);
    scene.clickCentre();
    EXPECT_EQ(clicks.count(), 0);

    scene.splash->controller()->setCurrentTime(threshold + 10);
    EXPECT_GT(scene.splash->phases().h, IntroSplash::passThroughAfter);
    scene.clickCentre();
    EXPECT_EQ(clicks.count(), 1) << "input passes through during the fade-out";
    EXPECT_EQ(scene.done, 0);

    // Follows the window's size.
    scene.window.resize(600, 500);
    QApplication::processEvents();
    EXPECT_EQ(scene.splash->size(), QSize(600, 500));
}

TEST(IntroSplashTest, RunsOnItsOwnAndCallsOnDoneExactlyOnce) {
    Scene scene;
    ASSERT_TRUE(testing_support::spinUntil([&] { return scene.done > 0; }));
    EXPECT_EQ(scene.done, 1);
    EXPECT_EQ(scene.splash->controller()->state(), QAbstractAnimation::Stopped);
    // Nothing that happens to the finished animation calls it again.
    scene.splash->controller()->setCurrentTime(2500);
    ASSERT_TRUE(testing_support::spinPosted());
    EXPECT_EQ(scene.done, 1);
    EXPECT_TRUE(scene.splash->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(IntroSplashTest, OnDoneMayDeleteTheSplash) {
    QWidget window;
    window.resize(300, 300);
    int done = 0;
    IntroSplash *splash = nullptr;
    splash = new IntroSplash(&window, [&] {
        ++done;
        delete splash;
    });
    window.show();
    splash->controller()->setCurrentTime(IntroSplash::durationMs);
    QApplication::processEvents();
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(window.findChildren<IntroSplash *>().isEmpty());
}

TEST(IntroSplashTest, PictureMidway) {
    QWidget window;
    window.resize(640, 520);
    auto *splash = new IntroSplash(&window, [] {});
    window.show();
    splash->controller()->pause();
    const struct {
        int ms;
        const char *name;
    } frames[] = {{1250, "intro_splash_midway"}, {2000, "intro_splash_drawn"}};
    for (const auto &f : frames) {
        splash->controller()->setCurrentTime(f.ms);
        testing_support::savePng(&window, QString::fromLatin1(f.name));
    }
}

}  // namespace
