// The writing side of LocationService: new locations, copies, stock submissions, the column
// setters, the schedule with its copies into the security schedule and the budget, photos, the
// rate card and the contract folder.
#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <coroutine>
#include <deque>
#include <exception>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "services/offline/offline_util.h"
#include "services/files/storage_service.h"
#include "services/offline/sync_queue.h"
#include "services/frame/error_reporter.h"
#include "core/ui_prefs.h"

using backend::Query;
using backend::QueryError;

namespace {

const QString kLocations = QStringLiteral("locations");
const QString kRateCard = QStringLiteral("location_rate_card");
// The order matters: setPhaseFee stores a phase's index in this list as "sorrend", so "prep" gets
// 0, "shoot" 1, "hold" 2 and "wrap" 3. Reordering the list would number new rate card rows
// differently from the stored ones.
const QStringList kPhases{QStringLiteral("prep"), QStringLiteral("shoot"), QStringLiteral("hold"),
                          QStringLiteral("wrap")};

// None becomes an explicit JSON null rather than a missing key, so an update built with it clears
// the column instead of leaving the old value. The text is passed on as it is; trimmedOrNull is
// the variant that also turns blank text into null.
QJsonValue orNull(const std::optional<QString> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(const std::optional<double> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// The trimmed text, or null when nothing is left.
QJsonValue trimmedOrNull(const QString &text) {
    // "  Budapest " gives "Budapest", while "   " gives null, so a field the user emptied is
    // cleared rather than stored as an empty string.
    const QString t = text.trimmed();
    return t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t);
}

QJsonValue trimmedOrNull(const std::optional<QString> &text) {
    return text ? trimmedOrNull(*text) : QJsonValue(QJsonValue::Null);
}

// An empty list is written as null, not as []. setSets does not use this for "set_nevek", where an
// empty list stays an empty array.
QJsonValue listOrNull(const QStringList &list) {
    return list.isEmpty() ? QJsonValue(QJsonValue::Null)
                          : QJsonValue(QJsonArray::fromStringList(list));
}

// yyyy-mm-dd with the year padded to four digits.
QJsonValue dayKey(const std::optional<QDate> &date) {
    // The validity check comes first because an invalid QDate reports 0 for year, month and day,
    // which would otherwise be written as "0000-00-00".
    if (!date || !date->isValid()) return QJsonValue(QJsonValue::Null);
    // The numbers are padded by hand, so 7 March 2025 gives "2025-03-07" and the year 987 gives
    // "0987". Text in this form also sorts in date order.
    return QStringLiteral("%1-%2-%3")
        .arg(date->year(), 4, 10, QLatin1Char('0'))
        .arg(date->month(), 2, 10, QLatin1Char('0'))
        .arg(date->day(), 2, 10, QLatin1Char('0'));
}

// The text elements of a list column (empty when it is not a list).
QStringList textElements(const QJsonValue &value) {
    QStringList out;
    // toArray() yields an empty array for null or any other non-list value, so a row without
    // photos needs no case of its own. Elements that are not strings are skipped.
    for (const QJsonValue &v : value.toArray()) {
        if (v.isString()) out << v.toString();
    }
    return out;
}

// Read-modify-write operations on one location run one after another inside the program, in the
// order they were started; operations on other locations are not held up. Lives for the whole
// process, since every screen makes its own LocationService.
class KeyedSerializer {
public:
    // Holding a Guard is holding the turn for its key. Its destructor passes the turn on, so the
    // turn ends on every way out of the operation, a thrown error included. The guard has to be
    // kept in a named local: as a discarded temporary it would give the turn back before the work
    // began.
    class Guard {
    public:
        Guard(KeyedSerializer *owner, qint64 key) : owner_(owner), key_(key) {}
        // The moved-from guard loses its owner, so one turn is released once. Copying and
        // assignment are deleted for the same reason.
        Guard(Guard &&other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), key_(other.key_) {}
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        Guard &operator=(Guard &&) = delete;
        ~Guard() {
            if (owner_) owner_->release(key_);
        }

    private:
        KeyedSerializer *owner_;
        qint64 key_;
    };

    // The awaiting side of lock(). A free key is taken in await_ready without suspending; for a
    // held one await_suspend queues the coroutine, and release() later wakes it. Both ways end in
    // await_resume, which hands out the Guard.
    struct Awaiter {
        KeyedSerializer *owner;
        qint64 key;
        bool await_ready() {
            // False makes the coroutine suspend and join the queue. Checking and taking the key
            // happen in one step with no suspension between them, so two operations cannot both
            // find it free. The containers have no mutex, so locks have to be taken and released
            // on one thread.
            if (owner->held_.contains(key)) return false;
            owner->held_.insert(key);
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) {
            // Added at the back and taken from the front by release(), which keeps the operations
            // in the order they were started.
            owner->waiting_[key].push_back(handle);
        }
        // The turn was handed over by release(), which keeps the key held.
        Guard await_resume() { return Guard(owner, key); }
    };

    // co_await lock(id) gives a guard; the next waiter of the key runs once it is destroyed.
    Awaiter lock(qint64 key) { return Awaiter{this, key}; }

private:
    // Ends the current turn. With nobody waiting the key becomes free; otherwise it stays in held_
    // and passes straight to the first waiter. Example: A holds 7 while B and C wait. When A ends,
    // B is taken off the queue and 7 stays held, so a D that arrives before B has resumed queues
    // behind C instead of slipping in front of B.
    void release(qint64 key) {
        auto it = waiting_.find(key);
        if (it == waiting_.end() || it->empty()) {
            // The queue stays behind empty once its last waiter has been taken out, so it is
            // dropped here; otherwise the map would keep an entry for each location that ever had
            // a waiter.
            if (it != waiting_.end()) waiting_.erase(it);
            held_.remove(key);
            return;
        }
        // Taken out of the queue before the resumption is posted, so the same handle cannot be
        // resumed a second time by a later release.
        const std::coroutine_handle<> next = it->front();
        it->pop_front();
        // Resumed from the event loop, not from inside the finishing operation.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

    // Keys whose turn is taken, including one that was handed over but whose new holder has not
    // resumed yet.
    QSet<qint64> held_;
    // The suspended coroutines of each held key, the longest waiting first. A key without waiters
    // may have no entry or an empty queue; release() treats both alike.
    QHash<qint64, std::deque<std::coroutine_handle<>>> waiting_;
};

// One serializer shared by all LocationService instances: with one per instance, two screens could
// edit the same photo list at the same time. It is separate from rateCardEdits(), so a fee edit
// does not hold up a photo edit of the same location.
KeyedSerializer &photoEdits() {
    static KeyedSerializer serializer;
    return serializer;
}

KeyedSerializer &rateCardEdits() {
    static KeyedSerializer serializer;
    return serializer;
}

// The photo list after adding `urls`: the stored list followed by every URL not stored before,
// in the given order.
QStringList withPhotos(const QStringList &stored, const QStringList &urls) {
    // Stored photos keep their places and new ones go to the end: stored [a, b] with urls [b, c]
    // gives [a, b, c].
    QStringList out = stored;
    for (const QString &url : urls) {
        if (!stored.contains(url)) out << url;
    }
    return out;
}

// One update of the location's row, sent as it is (not queued when offline).
QCoro::Task<> updateRow(backend::BackendClient &client, qint64 id, QJsonObject columns) {
    // Errors pass through to the caller, a lost connection included. Setters that should survive
    // being offline go through patchLocation instead.
    co_await client.from(kLocations).update(columns).eq(QStringLiteral("id"), id).execute();
}

}  // namespace

// ---- New locations

QCoro::Task<> LocationService::create(QString hely, QString jelleg, QString kepUrl, QString leiras,
                                      QString nev, std::optional<QString> teamId) {
    // The name is trimmed but stays a string, while the optional texts become null when blank.
    // This same row object is used for the direct send and for the queued creation, so both store
    // the same values.
    QJsonObject row{{QStringLiteral("nev"), nev.trimmed()},
                    {QStringLiteral("jelleg"), trimmedOrNull(jelleg)},
                    {QStringLiteral("hely"), trimmedOrNull(hely)},
                    {QStringLiteral("leiras"), trimmedOrNull(leiras)},
                    {QStringLiteral("kep_url"), trimmedOrNull(kepUrl)},
                    {QStringLiteral("team_id"), orNull(teamId)}};
    // Without an open project the key is left out of the row altogether, not sent as null.
    if (const auto project = projectId()) row.insert(QStringLiteral("project_id"), *project);
    // An empty user id, as when nobody is signed in, is sent as null rather than as an empty
    // string.
    row.insert(QStringLiteral("created_by"), trimmedOrNull(client().auth().currentUser().id));
    // The creation's key goes with the first send and with the queued one: when the line drops
    // after the backend stored the row, the replay is answered with that row, not a second one.
    const QString key = SyncQueue::newOperationKey();
    // The failure is only noted in the handler and dealt with after it, because C++ does not allow
    // co_await inside a catch block. createReturning and patchLocation use the same pattern.
    bool offline = false;
    try {
        co_await SyncQueue::insertOnce(client(), kLocations, key, row);
    } catch (const std::exception &e) {
        // A refusal by the backend is passed on instead of queued: sending the same row again
        // later would not make it acceptable, and the user would believe it saved.
        if (!isOfflineError(e)) throw;
        offline = true;
    }
    if (offline) {
        // Without a connection the new location waits in the queue under a temporary id: the
        // lists show it at once and the replay sends it once. No contract folder then (the
        // storage cannot be reached either).
        const qint64 tempId = queue().newTempLocId();
        // The key of the failed attempt is handed on, not a new one, since that attempt may have
        // reached the backend before the line dropped.
        co_await queue().enqueueCreateLocation(tempId, row, key);
        co_return;
    }
    // Runs after the row is stored and swallows its own errors, so a storage problem cannot make a
    // saved location look failed and tempt the user to create it again.
    co_await ensureContractFolder(nev);
}

// Works like create(), but hands the id back so that an import can go on to attach its photos. The
// caller has to expect a temporary id after an offline creation; patchLocation accepts such an id
// and routes the change to the queue.
QCoro::Task<qint64> LocationService::createReturning(std::optional<QString> folderId,
                                                     QString kodnev, QString nev,
                                                     std::optional<QString> teamId) {
    QJsonObject row{{QStringLiteral("nev"), nev.trimmed()},
                    {QStringLiteral("kodnev"), trimmedOrNull(kodnev)},
                    {QStringLiteral("kep_url"), QJsonValue(QJsonValue::Null)},
                    {QStringLiteral("team_id"), orNull(teamId)},
                    {QStringLiteral("folder_id"), orNull(folderId)}};
    if (const auto project = projectId()) row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("created_by"), trimmedOrNull(client().auth().currentUser().id));
    const QString key = SyncQueue::newOperationKey();  // as in create()
    qint64 id = 0;
    bool offline = false;
    try {
        // insertOnce answers with the id of the stored row, also when the key shows that an
        // earlier attempt had already stored it.
        id = (co_await SyncQueue::insertOnce(client(), kLocations, key, row)).toInteger();
    } catch (const std::exception &e) {
        if (!isOfflineError(e)) throw;
        offline = true;
    }
    if (offline) {
        const qint64 tempId = queue().newTempLocId();
        co_await queue().enqueueCreateLocation(tempId, row, key);
        // Returning here skips the contract folder, as create() does when offline.
        co_return tempId;
    }
    // Named first: GCC destroys a temporary of a conditional inside a co_await twice.
    const QString folderName = kodnev.trimmed().isEmpty() ? nev : kodnev.trimmed();
    co_await ensureContractFolder(folderName);
    co_return id;
}

// Sent directly, with no queueing: offline the error reaches the caller and no copy is made. The
// values come from the Location passed in, not from a fresh read, so the copy shows what the
// caller had loaded.
QCoro::Task<> LocationService::duplicate(Location location, std::optional<QString> teamId) {
    QJsonObject row{{QStringLiteral("nev"), location.nev.value_or(QStringLiteral("Helyszín")) +
                                                QStringLiteral(" (másolat)")},
                    {QStringLiteral("jelleg"), orNull(location.jelleg)},
                    {QStringLiteral("hely"), orNull(location.hely)},
                    {QStringLiteral("leiras"), orNull(location.leiras)},
                    {QStringLiteral("kep_url"), orNull(location.kep_url)},
                    {QStringLiteral("kepek"), QJsonArray::fromStringList(location.kepek)},
                    {QStringLiteral("pontos_cim"), orNull(location.pontos_cim)},
                    {QStringLiteral("tulajdonos_nev"), orNull(location.tulajdonos_nev)},
                    {QStringLiteral("tulajdonos_kontakt"), orNull(location.tulajdonos_kontakt)},
                    {QStringLiteral("set_nev"), orNull(location.set_nev)},
                    {QStringLiteral("folder_id"), orNull(location.folder_id)},
                    {QStringLiteral("lat"), orNull(location.lat)},
                    {QStringLiteral("lng"), orNull(location.lng)},
                    {QStringLiteral("team_id"), orNull(teamId)}};
    if (const auto project = projectId()) row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("created_by"), trimmedOrNull(client().auth().currentUser().id));
    co_await client().from(kLocations).insert(row).execute();
}

// Inserts a separate row and leaves the team's own location untouched; later edits of either one
// do not reach the other. The explicit null team is what marks the row as belonging to no team,
// and no project is set either. Sent directly, so an offline failure reaches the caller.
QCoro::Task<> LocationService::publishToStock(Location location) {
    const QJsonObject row{
        {QStringLiteral("nev"), orNull(location.nev)},
        {QStringLiteral("jelleg"), orNull(location.jelleg)},
        {QStringLiteral("hely"), orNull(location.hely)},
        {QStringLiteral("leiras"), orNull(location.leiras)},
        {QStringLiteral("kep_url"), orNull(location.kep_url)},
        {QStringLiteral("team_id"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("publikalas_statusz"), QStringLiteral("fuggoben")},
        {QStringLiteral("created_by"), trimmedOrNull(client().auth().currentUser().id)}};
    co_await client().from(kLocations).insert(row).execute();
}

// ---- Queued setters

QCoro::Task<> LocationService::patchLocation(qint64 id, QJsonObject columns) {
    // A location created offline exists only in the queue until the replay sends it: the change
    // goes into its queued creation (sent to the backend it would change no row and be lost).
    if (id < 0) {
        // Negative ids are the temporary ones of queued creations. No request is attempted for
        // them, even with a connection, until the replay has given the location its real id.
        co_await queue().enqueueUpdate(id, columns);
        co_return;
    }
    bool offline = false;
    try {
        co_await client().from(kLocations).update(columns).eq(QStringLiteral("id"), id).execute();
    } catch (const std::exception &e) {
        // Only a lost connection leads to the queue. Any other error reaches the caller, who can
        // still undo what the screen shows.
        if (!isOfflineError(e)) throw;
        offline = true;
    }
    // The same columns are queued as absolute values, so applying them again is harmless if the
    // first attempt had reached the backend after all.
    if (offline) co_await queue().enqueueUpdate(id, columns);
}

QCoro::Task<> LocationService::setLocationFolder(qint64 id, std::optional<QString> folderId) {
    const QJsonObject columns{{QStringLiteral("folder_id"), orNull(folderId)}};
    co_await patchLocation(id, columns);
}

// The object replaces the whole stored column; it is not merged into it. The caller has to pass
// every entry that should remain.
QCoro::Task<> LocationService::setContractStatus(qint64 id, QJsonObject contractStatus) {
    const QJsonObject columns{{QStringLiteral("contract_status"), contractStatus}};
    co_await patchLocation(id, columns);
}

QCoro::Task<> LocationService::setJelleg(qint64 id, QString jelleg) {
    const QJsonObject columns{{QStringLiteral("jelleg"), trimmedOrNull(jelleg)}};
    co_await patchLocation(id, columns);
}

// Replaces the whole list. An empty one is stored as [], not as null.
QCoro::Task<> LocationService::setAvailability(qint64 id, QList<QJsonObject> availability) {
    QJsonArray entries;
    for (const QJsonObject &entry : availability) entries.append(entry);
    const QJsonObject columns{{QStringLiteral("availability"), entries}};
    co_await patchLocation(id, columns);
}

// Writes the list and its joined form in one update so the two columns agree: [" Bár ", "",
// "Konyha"] is stored as ["Bár", "Konyha"] and "Bár / Konyha". With no names left the list becomes
// [] and the text null.
QCoro::Task<> LocationService::setSets(qint64 id, QStringList names) {
    QStringList kept;
    for (const QString &name : names) {
        const QString t = name.trimmed();
        if (!t.isEmpty()) kept << t;
    }
    const QJsonObject columns{
        {QStringLiteral("set_nevek"), QJsonArray::fromStringList(kept)},
        {QStringLiteral("set_nev"),
         kept.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(kept.join(" / "))}};
    co_await patchLocation(id, columns);
}

QCoro::Task<> LocationService::rename(Location location, QString name) {
    const QString t = name.trimmed();
    if (t.isEmpty()) co_return;
    // A code name of spaces counts as none, so the new name then goes into "nev". The check uses
    // the Location passed in, so a stale copy can choose the other column.
    const bool hasKodnev = location.kodnev && !location.kodnev->trimmed().isEmpty();
    const QJsonObject columns{{hasKodnev ? QStringLiteral("kodnev") : QStringLiteral("nev"), t}};
    co_await patchLocation(location.id, columns);
}

// ---- Direct setters

QCoro::Task<> LocationService::setSetNev(qint64 id, QString setNev) {
    // Blank text clears the set name, unlike setKodnev, where it changes nothing.
    const QJsonObject columns{{QStringLiteral("set_nev"), trimmedOrNull(setNev)}};
    co_await updateRow(client(), id, columns);
}

QCoro::Task<> LocationService::setKodnev(qint64 id, QString kodnev) {
    const QString t = kodnev.trimmed();
    // A blank code name is ignored without an error; this setter cannot be used to clear it.
    if (t.isEmpty()) co_return;
    const QJsonObject columns{{QStringLiteral("kodnev"), t}};
    co_await updateRow(client(), id, columns);
}

QCoro::Task<> LocationService::setLatLng(qint64 id, double lat, double lng) {
    const QJsonObject columns{{QStringLiteral("lat"), lat}, {QStringLiteral("lng"), lng}};
    co_await updateRow(client(), id, columns);
}

QCoro::Task<bool> LocationService::setLatLngIfUnset(qint64 id, double lat, double lng) {
    const QJsonObject columns{{QStringLiteral("lat"), lat}, {QStringLiteral("lng"), lng}};
    // The "latitude is still null" condition travels with the update itself, so there is no gap
    // between a check and the write in which another user could set a position. Selecting the id
    // makes the backend return the rows it changed.
    const Query update = client()
                             .from(kLocations)
                             .update(columns)
                             .eq(QStringLiteral("id"), id)
                             .isFilter(QStringLiteral("lat"), QJsonValue::Null)
                             .select(QStringLiteral("id"));
    const QJsonArray changed = co_await update.rows();
    // An empty answer means no row matched: the location has a latitude by now, or no longer
    // exists. That is reported as false, not as an error.
    co_return !changed.isEmpty();
}

QCoro::Task<> LocationService::setAddress(qint64 id, QString pontosCim, std::optional<double> lat,
                                          std::optional<double> lng) {
    // All three columns are written together, so an address given without coordinates clears the
    // old position instead of leaving a point that belongs to the previous address.
    const QJsonObject columns{{QStringLiteral("pontos_cim"), trimmedOrNull(pontosCim)},
                              {QStringLiteral("lat"), orNull(lat)},
                              {QStringLiteral("lng"), orNull(lng)}};
    co_await updateRow(client(), id, columns);
}

QCoro::Task<> LocationService::updateDetails(qint64 id, LocationDetails details) {
    QJsonObject columns{
        {QStringLiteral("pontos_cim"), trimmedOrNull(details.pontosCim)},
        {QStringLiteral("tulajdonos_nev"), trimmedOrNull(details.tulajdonosNev)},
        {QStringLiteral("tulajdonos_kontakt"), trimmedOrNull(details.tulajdonosKontakt)},
        {QStringLiteral("jelenetek"), trimmedOrNull(details.jelenetek)},
        {QStringLiteral("leiras"), trimmedOrNull(details.leiras)},
        {QStringLiteral("lat"), orNull(details.lat)},
        {QStringLiteral("lng"), orNull(details.lng)}};
    // Reads back the trimmed value: it is a string when an address was given and null otherwise.
    // With a blank address "hely" is left out of the update and keeps its stored value.
    const QJsonValue address = columns.value(QStringLiteral("pontos_cim"));
    if (address.isString()) columns.insert(QStringLiteral("hely"), address);
    // Queued like the other edits of a location when the backend cannot be reached.
    co_await patchLocation(id, columns);
}

QCoro::Task<> LocationService::setPoolOrder(QList<QPair<qint64, int>> positions) {
    if (positions.isEmpty()) co_return;
    // The whole renumbering in one statement, so a refusal part-way leaves the stored order as
    // it was.
    QJsonArray ids, numbers;
    // Two parallel lists, where the entries at the same index belong together: (12, 0) and (9, 1)
    // become p_ids [12, 9] and p_positions [0, 1].
    for (const auto &[id, position] : positions) {
        ids.append(id);
        numbers.append(position);
    }
    const QJsonObject params{{QStringLiteral("p_ids"), ids},
                             {QStringLiteral("p_positions"), numbers}};
    try {
        co_await client().rpc(QStringLiteral("set_pool_order"), params).value();
        co_return;
    } catch (const QueryError &e) {
        // Only an answer saying that the procedure does not exist leads to the loop below. After
        // any other error, such as a refusal, the loop could apply part of an order that the
        // backend had just rejected as a whole.
        if (!e.isMissingProcedure()) throw;
    }
    // A backend without the procedure: one update per row, in order.
    for (const auto &[id, position] : positions) {
        // These updates are separate, so when one fails, the rows before it keep their new numbers
        // and the rest their old ones.
        const QJsonObject columns{{QStringLiteral("pool_sorrend"), position}};
        co_await updateRow(client(), id, columns);
    }
}

// ---- Schedule

QCoro::Task<std::optional<ScheduleCopyFailure>> LocationService::updateSchedule(qint64 id, std::optional<double> alapRate,
                                              QStringList holdNapok, int prepDays, int shootDays,
                                              std::optional<QDate> shootStart, int wrapDays) {
    const QJsonValue start = dayKey(shootStart);
    const QJsonValue hold = listOrNull(holdNapok);
    const QJsonObject schedule{
        {QStringLiteral("shoot_start"), start},    {QStringLiteral("prep_days"), prepDays},
        {QStringLiteral("shoot_days"), shootDays}, {QStringLiteral("wrap_days"), wrapDays},
        {QStringLiteral("hold_napok"), hold},      {QStringLiteral("alap_rate"), orNull(alapRate)}};
    // The location's row goes first and its failure ends the call, so the copies below are not
    // changed to a schedule that was not saved.
    co_await updateRow(client(), id, schedule);

    const std::optional<QString> project = projectId();
    // Both copies are limited to a project, so without an open one saving the location's own row
    // is the whole job.
    if (!project) co_return std::nullopt;
    // Each hold date counts as one day in both copies.
    const int holdCount = int(holdNapok.size());

    // The copies. Rows that do not exist are not made; a copy that fails leaves its rows as they
    // were and is reported once both were tried.
    QStringList failures;
    bool securityFailed = false;
    // Hold days are counted among the shooting days here, unlike in the location's own row. With 3
    // shooting days and 1 hold date the location stores 3 and the security rows 4.
    const QJsonObject security{{QStringLiteral("shoot_start"), start},
                               {QStringLiteral("prep_days"), prepDays},
                               {QStringLiteral("shoot_days"), shootDays + holdCount},
                               {QStringLiteral("wrap_days"), wrapDays},
                               {QStringLiteral("hold_napok"), hold}};
    try {
        co_await client()
            .from(QStringLiteral("security_locations"))
            .update(security)
            .eq(QStringLiteral("project_id"), *project)
            .eq(QStringLiteral("location_id"), id)
            .execute();
    } catch (const std::exception &e) {
        // Noted rather than thrown, so that the budget copy below is still tried.
        securityFailed = true;
        failures << kestrova::tr(QStringLiteral("a biztonsági beosztásba")) + QStringLiteral(" (") +
                        errorText(e) + QLatin1Char(')');
    }
    bool budgetFailed = false;
    // The rental quantity is the sum of all days: 2 prep + 3 shoot + 1 hold + 1 wrap gives 7. Only
    // lines of the category "rental" are changed; other budget lines of the location keep their
    // quantities.
    const QJsonObject rental{
        {QStringLiteral("mennyiseg"), prepDays + shootDays + holdCount + wrapDays}};
    try {
        co_await client()
            .from(QStringLiteral("budget_items"))
            .update(rental)
            .eq(QStringLiteral("project_id"), *project)
            .eq(QStringLiteral("location_id"), id)
            .eq(QStringLiteral("kategoria"), QStringLiteral("rental"))
            .execute();
    } catch (const std::exception &e) {
        budgetFailed = true;
        failures << kestrova::tr(QStringLiteral("a budget bérleti soraiba")) +
                        QStringLiteral(" (") + errorText(e) + QLatin1Char(')');
    }
    if (!securityFailed && !budgetFailed) co_return std::nullopt;
    ScheduleCopyFailure failure;
    // One sentence for the user: the schedule is saved, followed by each copy that failed with its
    // error in brackets, separated by "; ".
    failure.message = kestrova::tr(QStringLiteral("Az ütemezés elmentve, de nem sikerült átvezetni")) +
                      QLatin1Char(' ') + failures.join(QStringLiteral("; "));
    failure.securityFailed = securityFailed;
    failure.budgetFailed = budgetFailed;
    // The report is handed to runReported without being awaited, so the caller gets the result
    // without waiting for it.
    runReported(ErrorReporter::instance().jelent(failure.message,
                                                 JelentOptions::at(QStringLiteral("updateSchedule"))),
                QStringLiteral("reporting a schedule copy"));
    co_return failure;
}

// ---- Photos

QCoro::Task<QStringList> LocationService::appendImages(qint64 id, QStringList urls) {
    // No request is made, and the empty result does not describe the stored list: the location may
    // well have photos.
    if (urls.isEmpty()) co_return QStringList{};
    // Held until the function returns or throws, so the read and the write of the fallback below
    // belong to one turn.
    const auto turn = co_await photoEdits().lock(id);
    // One statement on the backend, so edits from elsewhere are not overwritten either.
    const QJsonObject params{{QStringLiteral("p_location_id"), id},
                             {QStringLiteral("p_urls"), QJsonArray::fromStringList(urls)}};
    try {
        const QJsonValue list =
            co_await client().rpc(QStringLiteral("append_location_images"), params).value();
        co_return textElements(list);
    } catch (const QueryError &e) {
        // A missing procedure leaves the handler and goes on to the fallback. Other errors end the
        // call, since running the fallback after them could repeat an edit.
        if (!e.isMissingProcedure()) throw;
    }
    // A backend without the procedure: read, then write (still one edit at a time here).
    const QJsonObject row = co_await client()
                                .from(kLocations)
                                .select(QStringLiteral("kep_url, kepek"))
                                .eq(QStringLiteral("id"), id)
                                .single();
    // The stored list is read afresh inside the turn, so it includes what an earlier edit from
    // this program has just written.
    const QStringList next = withPhotos(textElements(row.value(QStringLiteral("kepek"))), urls);
    QJsonObject columns{{QStringLiteral("kepek"), QJsonArray::fromStringList(next)}};
    // Null and empty text both count as having no main photo. An existing main photo is left out
    // of the update and so stays as it is.
    if (row.value(QStringLiteral("kep_url")).toString().isEmpty())
        columns.insert(QStringLiteral("kep_url"), urls.first());
    co_await updateRow(client(), id, columns);
    co_return next;
}

QCoro::Task<> LocationService::removeImages(qint64 id, QStringList urls) {
    if (urls.isEmpty()) co_return;
    const auto turn = co_await photoEdits().lock(id);
    const QJsonObject params{{QStringLiteral("p_location_id"), id},
                             {QStringLiteral("p_urls"), QJsonArray::fromStringList(urls)}};
    bool missingProcedure = false;
    try {
        co_await client().rpc(QStringLiteral("remove_location_images"), params).value();
    } catch (const QueryError &e) {
        if (!e.isMissingProcedure()) throw;
        missingProcedure = true;
    }
    // With the procedure present the backend has already done the work; the rest is the
    // read-and-write fallback, still under the same turn.
    if (!missingProcedure) co_return;
    const std::optional<QJsonObject> row = co_await client()
                                               .from(kLocations)
                                               .select(QStringLiteral("kepek, kep_url"))
                                               .eq(QStringLiteral("id"), id)
                                               .limit(1)
                                               .maybeSingle();
    // A location that is gone has no photos left to remove, so this counts as done, not as an
    // error. appendImages asks for exactly one row instead.
    if (!row) co_return;
    QStringList rest = textElements(row->value(QStringLiteral("kepek")));
    rest.removeIf([&](const QString &url) { return urls.contains(url); });
    const QJsonValue main = row->value(QStringLiteral("kep_url"));
    QJsonValue nextMain = main;
    // The main photo changes only when it is among the removed ones. With photos [a, b, c] and
    // main photo a, removing a leaves [b, c] and makes b the main photo; removing all three sets
    // it to null.
    if (main.isString() && urls.contains(main.toString()))
        nextMain = rest.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(rest.first());
    const QJsonObject columns{{QStringLiteral("kepek"), QJsonArray::fromStringList(rest)},
                              {QStringLiteral("kep_url"), nextMain}};
    co_await updateRow(client(), id, columns);
}

// ---- Rate card

QCoro::Task<> LocationService::setPhaseFee(qint64 id, QString phase, double fee) {
    // Two quick edits of one location must not both find no row and insert two.
    const auto turn = co_await rateCardEdits().lock(id);
    // The row is looked up by location and phase because the caller does not know its id. The turn
    // taken above covers this lookup and the write after it.
    const QJsonArray found = co_await client()
                                 .from(kRateCard)
                                 .select(QStringLiteral("id"))
                                 .eq(QStringLiteral("location_id"), id)
                                 .eq(QStringLiteral("nev"), phase)
                                 .limit(1)
                                 .rows();
    if (found.isEmpty()) {
        // A first fee creates the row, priced per day and placed by the phase's index in kPhases.
        // A phase not in that list would get -1, which is what indexOf returns for no match.
        const QJsonObject row{{QStringLiteral("location_id"), id},
                              {QStringLiteral("nev"), phase},
                              {QStringLiteral("egyseg"), QStringLiteral("day")},
                              {QStringLiteral("ar"), fee},
                              {QStringLiteral("sorrend"), int(kPhases.indexOf(phase))}};
        co_await client().from(kRateCard).insert(row).execute();
        co_return;
    }
    // Only the price changes on an existing row; its unit and position stay as stored.
    const QJsonObject columns{{QStringLiteral("ar"), fee}};
    const QJsonValue rowId = found.first().toObject().value(QStringLiteral("id"));
    co_await client().from(kRateCard).update(columns).eq(QStringLiteral("id"), rowId).execute();
}

// ---- Contract folder

QString LocationService::contractFolderRel(const QString &name) {
    QString folder = name;
    // A slash would otherwise start another folder level: "Bár / Konyha" becomes "Bár - Konyha",
    // one folder directly under "01_Contracts & Legal". It has to be replaced before the prefix is
    // added, whose own slash must remain.
    folder.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QStringLiteral("01_Contracts & Legal/") + StorageService::cleanSegment(folder.trimmed());
}

QCoro::Task<> LocationService::ensureContractFolder(QString name, bool kezi) {
    // `kezi` overrides the preference: with it set the folder is made even when automatic creation
    // is turned off.
    if (!kezi && !autoContractFolder().value()) co_return;
    // Without a name the path would point at the shared parent folder rather than at a folder of
    // this location.
    if (name.trimmed().isEmpty()) co_return;
    try {
        StorageService storage(client());
        // The same team and project as this service's other writes (by default the current ones).
        storage.setScope(teamSource_, projectSource_);
        // The task works on the local storage object, so it is awaited inside the same block,
        // while that object is still alive.
        QCoro::Task<> creating = storage.createFolderPath(contractFolderRel(name));
        co_await creating;
    } catch (const std::exception &e) {
        // The folder is a convenience: the location stands without it.
        qWarning().noquote() << QStringLiteral("[locations] no contract folder: ") + errorText(e);
    }
}
