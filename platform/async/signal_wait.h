#pragma once

// Waiting in a coroutine for the next emission of a signal.
//
//     co_await awaitSignal(writer, &Writer::wrote);                  // the next emission
//     const bool came = co_await awaitSignal(job, &Job::finished, 5s);  // false: timed out
//
// The waiter resumes exactly once, from the event loop: when the signal comes (true), when the
// time-out passes or the sender is destroyed (false). A signal emitted again before the waiter has
// resumed, or a time-out racing the signal, is ignored. (Waiting through qCoro(sender, signal)
// instead can run a second, already queued delivery after the waiter has gone on and freed what
// that delivery touches.)
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>

namespace signal_wait {

struct State {
    std::coroutine_handle<> waiter;
    bool finished = false;
    bool came = false;
    QMetaObject::Connection signal;
    QMetaObject::Connection destroyed;
    QPointer<QTimer> timer;

    // The first outcome wins: the connections go, and the waiter is resumed from the event loop
    // (never from inside the emission).
    static void finish(const std::shared_ptr<State> &state, bool came) {
        if (state->finished) return;
        state->finished = true;
        state->came = came;
        QObject::disconnect(state->signal);
        QObject::disconnect(state->destroyed);
        if (state->timer) {
            state->timer->stop();
            state->timer->deleteLater();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [state] { state->waiter.resume(); },
            Qt::QueuedConnection);
    }
};

template <typename Sender, typename Signal>
class Awaiter {
public:
    Awaiter(Sender *sender, Signal signal, std::chrono::milliseconds timeout)
        : sender_(sender), signal_(signal), timeout_(timeout), state_(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return sender_.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter) {
        state_->waiter = waiter;
        // The connections hold the state only weakly, so nothing keeps it alive in a cycle.
        std::weak_ptr<State> weak = state_;
        auto outcome = [weak](bool came) {
            if (const std::shared_ptr<State> state = weak.lock()) State::finish(state, came);
        };
        state_->signal = QObject::connect(sender_.data(), signal_, sender_.data(),
                                          [outcome](auto &&...) { outcome(true); });
        state_->destroyed =
            QObject::connect(sender_.data(), &QObject::destroyed, QCoreApplication::instance(),
                             [outcome] { outcome(false); });
        if (timeout_.count() >= 0) {
            auto *timer = new QTimer(QCoreApplication::instance());
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, timer, [outcome] { outcome(false); });
            state_->timer = timer;
            timer->start(timeout_);
        }
        // The waiting coroutine keeps the state in this awaiter; the queued resume holds its own
        // reference once an outcome is in.
    }

    bool await_resume() const noexcept { return state_->came; }

private:
    QPointer<Sender> sender_;
    Signal signal_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<State> state_;
};

}  // namespace signal_wait

// Waits for the next emission of `signal` by `sender`, at most `timeout` (none when negative).
// True when the signal came; false after the time-out or when the sender is (or was) gone.
template <typename Sender, typename Signal>
signal_wait::Awaiter<Sender, Signal> awaitSignal(
    Sender *sender, Signal signal,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(-1)) {
    return signal_wait::Awaiter<Sender, Signal>(sender, signal, timeout);
}
