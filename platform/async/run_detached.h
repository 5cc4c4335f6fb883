#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <exception>
#include <utility>

// Starts a coroutine of the platform layers without waiting for it. What it lets escape is
// logged as a critical message naming `where`; the program's error reporter collects critical
// messages, so the failure is seen rather than lost with the task. (The application's own code
// uses runReported, which reports directly.)
template <typename T>
void runDetached(QCoro::Task<T> task, const char *where) {
    [[maybe_unused]] auto guard = [](QCoro::Task<T> inner, const char *context) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (const std::exception &e) {
            qCritical("%s: %s", context, e.what());
        } catch (...) {
            qCritical("%s: unknown error", context);
        }
    }(std::move(task), where);
}
