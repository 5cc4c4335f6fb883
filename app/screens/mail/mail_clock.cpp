/*
 * Passes timer calls on, ignoring null timers, and holds the shared wall clock.
 */
#include "screens/mail/mail_clock.h"

#include <QTimer>

void MailClock::start(QTimer *timer, int ms) {
    if (timer) timer->start(ms);
}

void MailClock::stop(QTimer *timer) {
    if (timer) timer->stop();
}

MailClock &MailClock::system() {
    static MailClock clock;
    return clock;
}
