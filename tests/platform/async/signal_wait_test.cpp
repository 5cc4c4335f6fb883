// Waiting for a signal in a coroutine: one resumption per wait, whatever races it.
#include <QCoroTask>
#include <QObject>
#include <memory>

#include <gtest/gtest.h>

#include "platform/async/signal_wait.h"
#include "support/event_markers.h"
#include "support/task_runner.h"

namespace {

using namespace std::chrono_literals;
using testing_support::runTask;
using testing_support::spin;
using testing_support::spinPosted;
using testing_support::spinUntil;

TEST(AwaitSignal, EmissionsBeforeTheWaiterRunsResumeItOnce) {
    QObject sender;
    int resumed = 0;
    // Waits twice in a row, as a loop over "is my state written yet" does.
    auto waiter = [](QObject *s, int *count) -> QCoro::Task<> {
        while (*count < 2) {
            const bool came = co_await awaitSignal(s, &QObject::objectNameChanged);
            EXPECT_TRUE(came);
            ++*count;
        }
    }(&sender, &resumed);
    // Two emissions before the event loop runs: the first ends the first wait, the second comes
    // before the next wait has begun and is not counted for it.
    sender.setObjectName(QStringLiteral("a"));
    sender.setObjectName(QStringLiteral("b"));
    ASSERT_TRUE(spinPosted());  // a second resume would be queued before this marker
    EXPECT_EQ(resumed, 1);
    sender.setObjectName(QStringLiteral("c"));
    ASSERT_TRUE(spinUntil([&] { return resumed == 2; }));
    sender.setObjectName(QStringLiteral("d"));
    ASSERT_TRUE(spinPosted());
    EXPECT_EQ(resumed, 2);
}

TEST(AwaitSignal, TimeOutAndGoneSenderEndTheWaitOnceWithFalse) {
    QObject sender;
    EXPECT_FALSE(runTask(
        [](QObject *s) -> QCoro::Task<bool> {
            co_return co_await awaitSignal(s, &QObject::objectNameChanged, 10ms);
        }(&sender)));
    // The signal after the time-out touches nothing.
    sender.setObjectName(QStringLiteral("late"));
    ASSERT_TRUE(spinPosted());

    // The signal and the time-out in the same pass of the event loop: one outcome.
    int outcomes = 0;
    auto raced = [](QObject *s, int *count) -> QCoro::Task<> {
        co_await awaitSignal(s, &QObject::objectNameChanged, 0ms);
        ++*count;
    }(&sender, &outcomes);
    sender.setObjectName(QStringLiteral("now"));
    ASSERT_TRUE(spinUntil([&] { return outcomes > 0; }));
    ASSERT_TRUE(spinPosted());  // a second outcome would be queued before this marker
    EXPECT_EQ(outcomes, 1);

    auto gone = std::make_unique<QObject>();
    bool finished = false, came = true;
    auto waiter = [](QObject *s, bool *done, bool *result) -> QCoro::Task<> {
        *result = co_await awaitSignal(s, &QObject::objectNameChanged);
        *done = true;
    }(gone.get(), &finished, &came);
    gone.reset();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_FALSE(came);
}

}  // namespace
