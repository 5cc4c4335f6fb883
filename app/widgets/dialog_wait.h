#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <coroutine>
#include <memory>

// Awaits the end of a dialog that was opened with open() (or show()): yields the code it finished
// with, or QDialog::Rejected when the dialog is destroyed before it finishes (its parent window
// closed under it). Unlike waiting on QDialog::finished alone, the awaiting coroutine is always
// resumed exactly once.
//
//     dialog->open();
//     const int code = co_await DialogFinished(dialog);
//
// An answer resumes the coroutine at once, inside the dialog's finished signal, so the dialog can
// still be read (one deleted on close goes later, from the event loop). A dialog destroyed
// unanswered resumes it from the event loop instead, never from inside the destruction: a widget
// emits `destroyed` after its own class's destructor has run and before its children go, and a
// QPointer to it (or to the window it sits in) still holds it then, so a coroutine resumed there
// would pass its "is my widget still there" check and work on a half-destroyed widget. From the
// event loop, what went is gone and its QPointers are null: after the wait, reach the dialog and
// its parent only through QPointers.
class DialogFinished {
public:
    explicit DialogFinished(QDialog *dialog) : dialog_(dialog), state_(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return dialog_.isNull(); }

    void await_suspend(std::coroutine_handle<> handle) {
        state_->waiter = handle;
        // The connections hold the state weakly; a queued resume holds it once its outcome is in.
        std::weak_ptr<State> weak = state_;
        auto outcome = [weak](int code, bool queued) {
            if (const std::shared_ptr<State> state = weak.lock()) State::finish(state, code, queued);
        };
        QDialog *dialog = dialog_.data();
        state_->finished = QObject::connect(dialog, &QDialog::finished, dialog,
                                            [outcome](int code) { outcome(code, false); });
        state_->destroyed = QObject::connect(dialog, &QObject::destroyed, QCoreApplication::instance(),
                                             [outcome] { outcome(QDialog::Rejected, true); });
    }

    int await_resume() const noexcept { return state_->code; }

private:
    struct State {
        std::coroutine_handle<> waiter;
        bool done = false;
        int code = QDialog::Rejected;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;

        // The first outcome wins: the connections go, and the waiter is resumed, now or from the
        // event loop.
        static void finish(const std::shared_ptr<State> &state, int code, bool queued) {
            if (state->done) return;
            state->done = true;
            state->code = code;
            QObject::disconnect(state->finished);
            QObject::disconnect(state->destroyed);
            if (!queued) {
                state->waiter.resume();
                return;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [state] { state->waiter.resume(); },
                Qt::QueuedConnection);
        }
    };

    QPointer<QDialog> dialog_;
    std::shared_ptr<State> state_;
};
