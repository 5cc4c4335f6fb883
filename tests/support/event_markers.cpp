#include "support/event_markers.h"

#include <QTimer>
#include <memory>

#include "support/task_runner.h"

namespace testing_support {

namespace {

bool spinUntilMarker(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
    auto reached = std::make_shared<bool>(false);
    // A precise timer: a coarse one may fire a little before an earlier timer of its interval.
    QTimer::singleShot(interval, Qt::PreciseTimer, [reached] { *reached = true; });
    return spinUntil([&] { return *reached; }, timeout);
}

}  // namespace

bool spinPosted(std::chrono::milliseconds timeout) {
    // First what was posted (queued calls, deleteLater, zero single shots); then what a zero
    // timer object started before would set off, which fires in the timer pass, after them.
    if (!spinUntilMarker(std::chrono::milliseconds(0), timeout)) return false;
    QTimer zero;
    zero.setSingleShot(true);
    bool fired = false;
    QObject::connect(&zero, &QTimer::timeout, [&fired] { fired = true; });
    zero.start(0);
    return spinUntil([&] { return fired; }, timeout);
}

bool spinPastTimers(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
    // The program's coarse timers may fire up to 5% after their interval.
    return spinUntilMarker(interval + interval / 10 + std::chrono::milliseconds(1), timeout);
}

}  // namespace testing_support
