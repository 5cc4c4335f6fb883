#pragma once

#include <QDate>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QPointer>
#include <QTimer>
#include <QCoroTask>
#include <optional>

#include "models/recce.h"
#include "services/recce/recce_service.h"

namespace backend {
class BackendClient;
}

// One save of a recce's header: the columns RecceService::updateRecce writes.
struct RecceHeaderWrite {
    qint64 recceId = 0;
    QString nev;
    std::optional<QDate> datum, datumVege;
    std::optional<QString> projektNev, cegNev, idojaras, kontaktok, pickup, dropoff, pickupIdo,
        dropoffIdo;
    UpdateRecceOptions options;

    // The recce as read, with this save's columns laid over it.
    Recce over(Recce recce) const;
};

// The header saves of the recce editors that did not reach the backend. The newest save of each
// recce waits here, also once its editor has closed, and is sent again every few seconds while
// the program runs until it lands; a newer save of the same recce takes its place. Nothing is
// kept on the disk: quitting with a save still waiting asks first (the shell). One recce's saves
// reach the backend one at a time: a newer save waits until the one on its way has landed, so an
// older header never overwrites a newer one.
//
//     co_await RecceHeaderOutbox::instance().send(client, write);  // offline: kept and thrown
class RecceHeaderOutbox : public QObject {
    Q_OBJECT
public:
    static RecceHeaderOutbox &instance();
    explicit RecceHeaderOutbox(QObject *parent = nullptr);

    // Writes the save. Offline it waits here for the next try and the offline error is thrown;
    // any other failure is thrown with nothing kept.
    QCoro::Task<> send(backend::BackendClient &client, RecceHeaderWrite write);

    bool hasPending() const { return !pending_.isEmpty(); }
    std::optional<RecceHeaderWrite> pending(qint64 recceId) const;
    // How long the next try waits after a failed one (5 s unless set).
    void setRetryInterval(int ms);
    // Forgets every waiting save (tests).
    void clear();

signals:
    void pendingChanged();
    // A write of this recce's header has ended, landed or not.
    void writeEnded(qint64 recceId);

private:
    struct Entry {
        RecceHeaderWrite write;
        QPointer<backend::BackendClient> client;
        quint64 serial = 0;
        bool sending = false;
    };
    QCoro::Task<> attempt(qint64 recceId, quint64 serial, bool rethrow);
    void retry();

    QHash<qint64, Entry> pending_;
    // The recces with a write on its way (the entry may have been replaced meanwhile).
    QSet<qint64> writing_;
    quint64 serial_ = 0;
    QTimer retryTimer_;
};
