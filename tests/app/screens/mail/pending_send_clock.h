#pragma once

#include <QDateTime>

#include "services/mail/pending_send.h"

// The clock of the waiting sends, held by the test: a message waiting out its undo period goes
// when the test moves the clock past its time, never by the wall clock.
struct PendingSendClock {
    QDateTime now = QDateTime::currentDateTimeUtc();
    PendingSendClock() {
        PendingSend::instance().setClock([this] { return now; });
    }
    ~PendingSendClock() {
        PendingSend::instance().setClock([] { return QDateTime::currentDateTimeUtc(); });
    }
    void advance(int seconds) {
        now = now.addSecs(seconds);
        PendingSend::instance().poll();
    }
};
