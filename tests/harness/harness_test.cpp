/*
 * Checks the support code that other tests rely on. runTask has to drive a coroutine to its end
 * and hand back its value or its exception, and to report a failure when the time limit passes
 * first. The settings have to lie in a home of the test's own, and a widget has to be saved as a
 * picture file.
 */
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "core/app_paths.h"
#include "support/png.h"
#include "support/task_runner.h"

using namespace std::chrono_literals;
using testing_support::runTask;

namespace {

QCoro::Task<int> answerLater() {
    QTimer timer;
    timer.start(20ms);
    co_await timer;
    co_return 42;
}

QCoro::Task<int> never() {
    QTimer timer;
    timer.start(1h);
    co_await timer;
    co_return 0;
}

QCoro::Task<> throwsAfterAwait() {
    QTimer timer;
    timer.start(5ms);
    co_await timer;
    throw std::logic_error("boom");
}

// The timeout exception is swallowed here, so that just the recorded failure is left for
// EXPECT_NONFATAL_FAILURE to match.
void runNever() {
    try {
        runTask(never(), 100ms);
    } catch (const testing_support::TaskTimeout &) {
    }
}

}  // namespace

TEST(Harness, CoroutineResultAndException) {
    EXPECT_EQ(runTask(answerLater()), 42);
    EXPECT_THROW(runTask(throwsAfterAwait()), std::logic_error);
}

TEST(Harness, CoroutineThatNeverFinishesFailsInsteadOfHanging) {
    EXPECT_NONFATAL_FAILURE(runNever(), "timed out");
}

TEST(Harness, EachTestHasItsOwnHome) {
    const QString home = AppPaths::homeOverride();
    ASSERT_FALSE(home.isEmpty());
    EXPECT_TRUE(AppPaths::appSupportDir().startsWith(home));
    auto s = AppPaths::settings();
    EXPECT_TRUE(s->fileName().startsWith(home));
    EXPECT_FALSE(s->contains("left_by_other_test"));
    s->setValue("left_by_other_test", true);
}

// Proves something when it runs after the test above, which leaves the key in its own settings.
TEST(Harness, EachTestHasItsOwnHomeAgain) {
    EXPECT_FALSE(AppPaths::settings()->contains("left_by_other_test"));
}

TEST(Harness, RendersWidgetToPng) {
    QLabel label(QStringLiteral("Kestrova"));
    label.resize(200, 40);
    const QString path = testing_support::savePng(&label, QStringLiteral("harness_label"));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_GT(QFile(path).size(), 0);
}
