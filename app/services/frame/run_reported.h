#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <utility>

#include "services/frame/error_reporter.h"

// The two ways to start a coroutine nobody awaits. A QCoro::Task that is simply dropped loses
// whatever it throws; these report it instead.
//
//     runReported(queue.flushAll(), QStringLiteral("sync queue"));
//     launchBound(this, QStringLiteral("project list"), [this] { return loadProjects(); });

// Starts `task` without waiting for it; an exception it lets escape reaches the error reporter
// (`reporter`, by default ErrorReporter::instance()) with `where` as what was running.
template <typename T>
void runReported(QCoro::Task<T> task, QString where = {}, ErrorReporter *reporter = nullptr) {
    [[maybe_unused]] auto guard = [](QCoro::Task<T> inner, QString context,
                                     QPointer<ErrorReporter> target) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            if (target) target->reportEscaped(std::current_exception(), context);
        }
    }(std::move(task), std::move(where), reporter ? reporter : &ErrorReporter::instance());
}

// Starts the coroutine that `start()` returns on behalf of `owner` (a widget, usually), through
// runReported: nothing starts when the owner is already gone. `start` is kept alive until the
// coroutine ends, so a capturing lambda coroutine may use its captures after a co_await; the
// coroutine still checks a QPointer to the owner after every co_await before touching it.
template <typename Owner, typename Start>
void launchBound(Owner *owner, QString where, Start start, ErrorReporter *reporter = nullptr) {
    runReported(
        [](QPointer<Owner> target, Start begin) -> QCoro::Task<> {
            if (!target) co_return;
            co_await begin();
        }(QPointer<Owner>(owner), std::move(start)),
        std::move(where), reporter);
}
