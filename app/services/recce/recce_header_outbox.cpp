/*
 * Keeps the newest unsent header save of each recce in memory and pushes it to the backend. send
 * stores a save under a fresh serial and makes the first attempt; a single-shot timer starts later
 * ones for saves that failed offline. attempt does the writing: it waits its turn on the recce,
 * checks by serial that its save is still the newest, and then removes the entry or leaves it for
 * the timer. An iterator into pending_ must not be kept across a co_await, since other saves may
 * change the hash meanwhile.
 */
#include "services/recce/recce_header_outbox.h"

#include <QCoroSignal>
#include <exception>

#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "services/frame/run_reported.h"
#include "services/offline/offline_util.h"

Recce RecceHeaderWrite::over(Recce recce) const {
    recce.nev = nev;
    recce.datum = datum;
    recce.datumVege = datumVege;
    recce.projektNev = projektNev;
    recce.cegNev = cegNev;
    recce.idojaras = idojaras;
    recce.kontaktok = kontaktok;
    recce.pickup = pickup;
    recce.dropoff = dropoff;
    recce.pickupIdo = pickupIdo;
    recce.dropoffIdo = dropoffIdo;
    // An option that is not set keeps what was read, whereas the columns above are taken even when
    // empty and so can clear a value.
    if (options.kontaktLista) recce.kontaktLista = *options.kontaktLista;
    if (options.dayWeather) recce.dayWeather = *options.dayWeather;
    if (options.napok) recce.napok = *options.napok;
    return recce;
}

RecceHeaderOutbox &RecceHeaderOutbox::instance() {
    static RecceHeaderOutbox *self = new RecceHeaderOutbox;
    return *self;
}

RecceHeaderOutbox::RecceHeaderOutbox(QObject *parent) : QObject(parent) {
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(5000);
    connect(&retryTimer_, &QTimer::timeout, this, &RecceHeaderOutbox::retry);
}

void RecceHeaderOutbox::setRetryInterval(int ms) {
    retryTimer_.setInterval(ms);
}

// A write on its way is not stopped; it finds its entry gone when it ends.
void RecceHeaderOutbox::clear() {
    pending_.clear();
    retryTimer_.stop();
    emit pendingChanged();
}

std::optional<RecceHeaderWrite> RecceHeaderOutbox::pending(qint64 recceId) const {
    const auto it = pending_.constFind(recceId);
    if (it == pending_.constEnd()) return std::nullopt;
    return it->write;
}

QCoro::Task<> RecceHeaderOutbox::send(backend::BackendClient &client, RecceHeaderWrite write) {
    const qint64 id = write.recceId;
    Entry entry;
    entry.write = std::move(write);
    entry.client = &client;
    entry.serial = ++serial_;
    pending_.insert(id, entry);
    emit pendingChanged();
    co_await attempt(id, entry.serial, true);
}

QCoro::Task<> RecceHeaderOutbox::attempt(qint64 recceId, quint64 serial, bool rethrow) {
    QPointer<RecceHeaderOutbox> self(this);
    // Two writes of one recce on their way at once could land in either order.
    while (writing_.contains(recceId)) {
        // The signal comes for any recce, and another waiter may have taken the turn first, so the
        // loop checks again.
        co_await awaitSignal(this, &RecceHeaderOutbox::writeEnded);
        if (!self) co_return;
    }
    auto it = pending_.find(recceId);
    // With save 1 on its way, saves 2 and 3 both wait here. Save 3 has replaced the entry, so save
    // 2 sees the other serial and leaves without writing.
    if (it == pending_.end() || it->serial != serial) co_return;
    if (!it->client) {
        pending_.erase(it);
        emit pendingChanged();
        co_return;
    }
    it->sending = true;
    writing_.insert(recceId);
    // A copy, because the entry can be replaced during the write.
    const RecceHeaderWrite w = it->write;
    std::exception_ptr failure;
    bool offline = false;
    try {
        RecceService service(*it->client);
        co_await service.updateRecce(w.recceId, w.nev, w.datum, w.datumVege, w.projektNev,
                                     w.cegNev, w.idojaras, w.kontaktok, w.pickup, w.dropoff,
                                     w.pickupIdo, w.dropoffIdo, w.options);
    } catch (const std::exception &e) {
        failure = std::current_exception();
        offline = isOfflineError(e);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Taken out before the signal, as the waiters it wakes look at this set.
    writing_.remove(recceId);
    emit writeEnded(recceId);
    it = pending_.find(recceId);
    // A newer save of the recce took this one's place meanwhile: it is that one's to send.
    const bool current = it != pending_.end() && it->serial == serial;
    if (current) it->sending = false;
    if (current && (!failure || !offline)) {
        pending_.erase(it);
        emit pendingChanged();
    }
    // A running timer is left alone, so repeated failures cannot keep putting the retry off.
    if (current && failure && offline && !retryTimer_.isActive()) retryTimer_.start();
    if (failure && rethrow) std::rethrow_exception(failure);
}

void RecceHeaderOutbox::retry() {
    // Collected first, because attempt can erase from pending_ before its first wait.
    QList<QPair<qint64, quint64>> due;
    for (auto it = pending_.cbegin(); it != pending_.cend(); ++it)
        if (!it->sending && !writing_.contains(it.key())) due.append({it.key(), it->serial});
    for (const auto &[recceId, serial] : due)
        runReported(attempt(recceId, serial, false), QStringLiteral("recce header retry"));
}
