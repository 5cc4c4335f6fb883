#include <QCoroTimer>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include "services/frame/autosave.h"
#include "services/frame/undo_service.h"
#include "support/task_runner.h"

using namespace std::chrono_literals;
using testing_support::runTask;

namespace {

QCoro::Task<> sleepFor(std::chrono::milliseconds ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

QStringList g_messages;
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &msg) { g_messages << msg; }

UndoAction counterAction(int &value, int delta, const QString &label, bool failUndo = false) {
    return UndoAction{
        label,
        [&value, delta, failUndo]() -> QCoro::Task<> {
            if (failUndo) throw std::runtime_error("undo failed");
            value -= delta;
            co_return;
        },
        [&value, delta]() -> QCoro::Task<> {
            value += delta;
            co_return;
        }};
}

}  // namespace

TEST(Autosave, FlushRunsEveryCallbackInOrderAndSurvivesAFailure) {
    Autosave autosave;
    QStringList ran;
    int a, b, c;
    autosave.registerSaver(&a, "Jegyzetek", [&]() -> QCoro::Task<> {
        ran << "first";
        throw std::runtime_error("disk full");
        co_return;
    });
    autosave.registerSaver(&b, "Feladat", [&]() -> QCoro::Task<> {
        co_await sleepFor(5ms);
        ran << "second";
    });
    autosave.registerSaver(&c, "Security rács", [&]() -> QCoro::Task<> {
        ran << "third";
        co_return;
    });
    autosave.unregisterSaver(&c);
    // Re-registering keeps the owner's place and takes the new label and callback.
    autosave.registerSaver(&a, "Map Planner", [&]() -> QCoro::Task<> {
        ran << "first again";
        throw std::runtime_error("disk full");
        co_return;
    });
    EXPECT_EQ(autosave.count(), 2);

    g_messages.clear();
    auto previous = qInstallMessageHandler(captureMessages);
    runTask(autosave.flushAll());
    qInstallMessageHandler(previous);

    EXPECT_EQ(ran, (QStringList{"first again", "second"}));
    ASSERT_EQ(g_messages.size(), 1);
    EXPECT_EQ(g_messages[0], QStringLiteral("[autosave] \"Map Planner\" mentés hiba: disk full"));
    EXPECT_FALSE(autosave.isFlushing());
}

TEST(Autosave, SecondFlushWhileOneRunsReturnsAtOnce) {
    Autosave autosave;
    int calls = 0;
    int owner;
    autosave.registerSaver(&owner, "Recce-terv fejléc", [&]() -> QCoro::Task<> {
        ++calls;
        co_await sleepFor(50ms);
    });
    auto first = autosave.flushAll();
    EXPECT_TRUE(autosave.isFlushing());
    runTask(autosave.flushAll(), 10ms);  // returns at once, runs nothing
    EXPECT_EQ(calls, 1);
    runTask(std::move(first));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(autosave.isFlushing());
}

TEST(Autosave, StartRunsTheMinuteTimerOnce) {
    Autosave autosave;
    EXPECT_FALSE(autosave.isRunning());
    autosave.start();
    autosave.start();
    EXPECT_TRUE(autosave.isRunning());
    EXPECT_EQ(Autosave::kIntervalMs, 60000);
}

TEST(UndoService, KeepsTheNewestFiftyAndPushClearsRedo) {
    UndoService undo;
    int value = 0;
    for (int i = 1; i <= 51; ++i) {
        value += i;
        undo.push(counterAction(value, i, QString::number(i)));
    }
    EXPECT_EQ(undo.undoCount(), 50);
    EXPECT_EQ(undo.undoLabel.value(), std::optional<QString>("51"));
    for (int i = 51; i >= 2; --i) EXPECT_EQ(runTask(undo.undo()), std::optional<QString>(QString::number(i)));
    EXPECT_EQ(value, 1);  // the first action fell off the stack and cannot be undone
    EXPECT_EQ(runTask(undo.undo()), std::nullopt);
    EXPECT_EQ(undo.redoCount(), 50);

    EXPECT_EQ(runTask(undo.redo()), std::optional<QString>("2"));
    EXPECT_EQ(value, 3);
    undo.push(counterAction(value, 0, "new"));
    EXPECT_EQ(undo.redoCount(), 0);
    EXPECT_EQ(undo.redoLabel.value(), std::nullopt);
    EXPECT_EQ(runTask(undo.redo()), std::nullopt);
}

TEST(UndoService, UndoThenRedoRestoresAndLabelsFollow) {
    UndoService undo;
    int value = 10;
    int labelChanges = 0;
    QObject ctx;
    undo.undoLabel.listen(&ctx, [&] { ++labelChanges; });

    EXPECT_EQ(runTask(undo.undo()), std::nullopt);  // empty: nothing changes
    EXPECT_EQ(labelChanges, 0);

    value += 5;
    undo.push(counterAction(value, 5, "Törlés"));
    EXPECT_EQ(runTask(undo.undo()), std::optional<QString>("Törlés"));
    EXPECT_EQ(value, 10);
    EXPECT_EQ(undo.undoLabel.value(), std::nullopt);
    EXPECT_EQ(undo.redoLabel.value(), std::optional<QString>("Törlés"));
    EXPECT_EQ(runTask(undo.redo()), std::optional<QString>("Törlés"));
    EXPECT_EQ(value, 15);
    EXPECT_EQ(undo.undoLabel.value(), std::optional<QString>("Törlés"));
    EXPECT_EQ(labelChanges, 3);
}

// A failed undo keeps its action on top, tells why, and can be tried again; a success clears the
// reason.
TEST(UndoService, FailedUndoKeepsTheActionAndSaysWhy) {
    UndoService undo;
    int value = 0;
    bool fail = true;
    undo.push(counterAction(value, 1, "ok"));
    undo.push(UndoAction{QStringLiteral("flaky"),
                         [&]() -> QCoro::Task<> {
                             if (fail) throw std::runtime_error("offline for now");
                             value -= 2;
                             co_return;
                         },
                         [&]() -> QCoro::Task<> {
                             value += 2;
                             co_return;
                         }});
    value = 3;
    EXPECT_EQ(runTask(undo.undo()), std::nullopt);
    EXPECT_EQ(undo.failure(), QStringLiteral("offline for now"));
    EXPECT_EQ(undo.undoCount(), 2);
    EXPECT_EQ(undo.redoCount(), 0);
    EXPECT_EQ(undo.undoLabel.value(), std::optional<QString>("flaky"));
    EXPECT_EQ(value, 3);
    fail = false;
    EXPECT_EQ(runTask(undo.undo()), std::optional<QString>("flaky"));
    EXPECT_TRUE(undo.failure().isEmpty());
    EXPECT_EQ(value, 1);
    // The same for a redo.
    fail = true;
    undo.push(UndoAction{QStringLiteral("redo fails"), [] () -> QCoro::Task<> { co_return; },
                         []() -> QCoro::Task<> {
                             throw std::runtime_error("still offline");
                             co_return;
                         }});
    EXPECT_EQ(runTask(undo.undo()), std::optional<QString>("redo fails"));
    EXPECT_EQ(runTask(undo.redo()), std::nullopt);
    EXPECT_EQ(undo.failure(), QStringLiteral("still offline"));
    EXPECT_EQ(undo.redoCount(), 1);
    EXPECT_EQ(undo.redoLabel.value(), std::optional<QString>("redo fails"));
    undo.clear();
    EXPECT_EQ(undo.undoCount() + undo.redoCount(), 0);
}
