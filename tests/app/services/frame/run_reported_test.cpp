// Detached coroutines: what runReported and launchBound let escape reaches the error reporter,
// and a launch for an object that is gone starts nothing.
#include <QCoroTimer>
#include <QObject>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "services/frame/run_reported.h"
#include "support/event_markers.h"
#include "support/task_runner.h"

using testing_support::spin;
using testing_support::spinPosted;
using testing_support::spinUntil;

namespace {

QString hibaOf(const QJsonObject &record) {
    return record.value(QStringLiteral("hiba")).toString();
}

QCoro::Task<int> throwsAfterAWait(QString message) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw std::runtime_error(message.toStdString());
}

QCoro::Task<> setsAfterAWait(std::shared_ptr<bool> done) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    *done = true;
}

}  // namespace

TEST(RunReported, ADetachedTaskThatThrowsReachesTheReporter) {
    ErrorReporter reporter;
    runReported(throwsAfterAWait(QStringLiteral("lost on the way")), QStringLiteral("nightly sync"),
                &reporter);
    // The task is still waiting: nothing has been reported yet.
    EXPECT_TRUE(reporter.queue().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !reporter.queue().isEmpty(); }));
    ASSERT_EQ(reporter.queue().size(), 1);
    EXPECT_EQ(hibaOf(reporter.queue().first()), QStringLiteral("lost on the way  [nightly sync]"));

    // A task that throws before its first suspension is reported too.
    runReported(
        []() -> QCoro::Task<> {
            throw std::runtime_error("at once");
            co_return;
        }(),
        QString(), &reporter);
    ASSERT_TRUE(spinUntil([&] { return reporter.queue().size() == 2; }));
    EXPECT_EQ(hibaOf(reporter.queue().last()), QStringLiteral("at once"));
}

TEST(RunReported, ATaskThatSucceedsReportsNothing) {
    ErrorReporter reporter;
    auto done = std::make_shared<bool>(false);
    runReported(setsAfterAWait(done), QStringLiteral("quiet"), &reporter);
    ASSERT_TRUE(spinUntil([&] { return *done; }));
    ASSERT_TRUE(spinPosted());
    EXPECT_TRUE(reporter.queue().isEmpty());
}

TEST(RunReported, LaunchBoundKeepsItsCapturesAndReports) {
    ErrorReporter reporter;
    QObject owner;
    // The lambda coroutine reads its captures after a co_await: they must still be alive.
    const QString message = QStringLiteral("failed for ") + QString::number(42);
    launchBound(
        &owner, QStringLiteral("bound"),
        [message]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            throw std::runtime_error(message.toStdString());
        },
        &reporter);
    ASSERT_TRUE(spinUntil([&] { return !reporter.queue().isEmpty(); }));
    EXPECT_EQ(hibaOf(reporter.queue().first()), QStringLiteral("failed for 42  [bound]"));
}

TEST(RunReported, LaunchBoundForAnObjectThatIsGoneStartsNothing) {
    ErrorReporter reporter;
    auto started = std::make_shared<bool>(false);
    auto *owner = new QObject;
    QPointer<QObject> watch(owner);
    delete owner;
    ASSERT_TRUE(watch.isNull());
    // What a QPointer to the gone owner yields: the launcher must not start the coroutine.
    launchBound(
        watch.data(), QStringLiteral("late"),
        [started]() -> QCoro::Task<> {
            *started = true;
            co_return;
        },
        &reporter);
    ASSERT_TRUE(spinPosted());
    EXPECT_FALSE(*started);
    EXPECT_TRUE(reporter.queue().isEmpty());
}
