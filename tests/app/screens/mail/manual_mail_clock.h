#pragma once

#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "screens/mail/mail_clock.h"

// A mail clock that moves only when the test moves it: timers started on it fire from advance(),
// in the order of their due times, and snack bars with an undo stay until used.
class ManualMailClock : public MailClock {
public:
    QDateTime now() const override { return now_; }
    void start(QTimer *timer, int ms) override { entries_.insert(timer, Entry{timer, now_.addMSecs(ms), ms, !timer->isSingleShot()}); }
    void stop(QTimer *timer) override { entries_.remove(timer); }
    int snackMs(int) const override { return 0; }

    // Moves the clock by `ms`, firing every timer that falls due on the way.
    void advance(qint64 ms) {
        const QDateTime end = now_.addMSecs(ms);
        for (;;) {
            QTimer *next = nullptr;
            QDateTime due;
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (!it->timer) {
                    it = entries_.erase(it);
                    continue;
                }
                if (it->due <= end && (!next || it->due < due)) {
                    next = it.key();
                    due = it->due;
                }
                ++it;
            }
            if (!next) break;
            now_ = due;
            Entry &e = entries_[next];
            if (e.repeat) e.due = e.due.addMSecs(e.ms);
            else entries_.remove(next);
            QMetaObject::invokeMethod(next, "timeout");
        }
        now_ = end;
    }
    // Timers started and not yet fired or stopped.
    int running() const {
        int n = 0;
        for (const Entry &e : entries_) n += e.timer ? 1 : 0;
        return n;
    }

private:
    struct Entry {
        QPointer<QTimer> timer;
        QDateTime due;
        int ms = 0;
        bool repeat = false;
    };
    QDateTime now_ = QDateTime::currentDateTime();
    QHash<QTimer *, Entry> entries_;
};
