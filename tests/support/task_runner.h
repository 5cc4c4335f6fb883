#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <gtest/gtest.h>

namespace testing_support {

// Thrown by runTask when the coroutine did not finish in time. The test has already been
// marked failed when it is thrown.
struct TaskTimeout : std::runtime_error {
    TaskTimeout() : std::runtime_error("coroutine timed out") {}
};

namespace detail {

template <typename T>
struct TaskState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) state->loop->quit();
}

}  // namespace detail

// Runs a coroutine to completion on a local event loop and returns its result (or rethrows its
// exception). If it has not finished within `timeout`, the test fails and TaskTimeout is thrown;
// the abandoned coroutine may still finish later without touching this stack.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto state = std::make_shared<detail::TaskState<T>>();
    auto driver = detail::drive<T>(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        ADD_FAILURE() << "coroutine timed out after " << timeout.count() << " ms";
        throw TaskTimeout();
    }
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Spins the event loop for the given time (for timers and network replies in widget tests).
void spin(std::chrono::milliseconds duration);

// Spins the event loop until `pred` holds or `timeout` passes; returns whether it held.
template <typename Pred>
bool spinUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        spin(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
