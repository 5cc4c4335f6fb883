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
    return spinUntilMarker(std::chrono::milliseconds(0), timeout);
}

bool spinPastTimers(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
    // The program's coarse timers may fire up to 5% after their interval.
    return spinUntilMarker(interval + interval / 10 + std::chrono::milliseconds(1), timeout);
}

}  // namespace testing_support
