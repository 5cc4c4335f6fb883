/*
 * Processes Qt events on the calling thread until a given time has passed.
 */
#include "task_runner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace testing_support {

void spin(std::chrono::milliseconds duration) {
    QElapsedTimer clock;
    clock.start();
    // processEvents() returns early when nothing is pending, so the clock decides.
    while (clock.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents,
                                        int(std::max<qint64>(1, duration.count() - clock.elapsed())));
    }
}

}  // namespace testing_support
