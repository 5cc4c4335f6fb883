#pragma once

#include <QDateTime>

class QTimer;

// The time the mail screen's timers keep: the undo windows, the mail check, the delayed
// mark-as-read and the reminder check. The program's clock is the wall clock with Qt's timers;
// a test hands in a clock that moves only when the test moves it, so that "within five seconds"
// means what the test says and never what a loaded machine makes of it.
class MailClock {
public:
    virtual ~MailClock() = default;
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
    // Starts `timer` (single-shot or periodic, as it is set up) for `ms`; stops it.
    virtual void start(QTimer *timer, int ms);
    virtual void stop(QTimer *timer);
    // How long a snack bar that offers an undo stays: a test clock keeps it until used.
    virtual int snackMs(int ms) const { return ms; }
    // The wall clock.
    static MailClock &system();
};
