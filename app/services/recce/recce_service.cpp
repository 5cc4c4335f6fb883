/*
 * Loads and saves recces and their stops: callers' values become JSON rows keyed by column name,
 * go to the backend as queries, and come back as Recce and RecceStop objects. List reads hand the
 * cache a loader that sorts and filters on the backend; the cache decides whether its rows or the
 * stored ones are returned. Updates and deletes ask for the ids they touched and fail when none
 * comes back. Reads and writes that name newer columns have a shorter form, tried only after a
 * missing-column error. Of the writes, only updates of a recce row are also set on the cached
 * list, and only after the backend has accepted them.
 */
#include "services/recce/recce_service.h"

#include <QFileInfo>
#include <stdexcept>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

using backend::BackendClient;
using backend::Nulls;
using backend::Order;
using backend::Query;
using backend::QueryError;

namespace {

const QString kRecces = QStringLiteral("recces");
const QString kStops = QStringLiteral("recce_stops");

// None becomes an explicit JSON null, which clears the column in an update, whereas a key left out
// of the change leaves the column as it is. An empty text is not none and is sent as "".
QJsonValue orNull(const std::optional<QString> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

template <typename T>
QJsonValue numberOrNull(const std::optional<T> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue dateOrNull(const std::optional<QDate> &d) {
    return d ? QJsonValue(RecceService::dateKey(*d)) : QJsonValue(QJsonValue::Null);
}

QJsonArray dateKeys(const QList<QDate> &days) {
    QJsonArray out;
    for (const QDate &d : days) out.append(RecceService::dateKey(d));
    return out;
}

// A QPointer turns null when its object is destroyed, so a task that outlives the client ends in
// an exception here instead of using a dead object. Code that resumes after an await has to come
// through here again rather than keep the reference.
BackendClient &live(const QPointer<BackendClient> &client) {
    if (!client) throw std::runtime_error("the backend client is gone");
    return *client;
}

// Runs `query` with the full column list and, only when the backend says a column is missing,
// once more with the short list. Any other failure (and a failure of the second query) is the
// failure of the read.
QCoro::Task<QJsonArray> withColumnFallback(Query query, QString full, QString shortList) {
    // The caller's query is copied for each attempt, so the second one starts with the same
    // filters and order but without the column list of the first.
    Query first = query;
    first.select(full);
    // C++ forbids co_await inside a catch block. The handler therefore only records why it was
    // entered, and the second query runs after it; the two functions with a fallback below are
    // built the same way.
    bool missingColumn = false;
    try {
        QJsonArray rows = co_await first.fetchAll();
        co_return rows;
    } catch (const QueryError &e) {
        if (!RecceService::isMissingColumn(e)) throw;
        missingColumn = true;
    }
    // This point is reached only through the handler: the try block either returns the rows or
    // throws, and the handler rethrows every other error.
    Q_ASSERT(missingColumn);
    Query second = query;
    second.select(shortList);
    QJsonArray rows = co_await second.fetchAll();
    co_return rows;
}

// Parameters are taken by value because a coroutine may resume after the caller's variables are
// gone; by-value parameters live in its own frame.
QCoro::Task<QJsonArray> loadRecces(QPointer<BackendClient> client, QString teamId,
                                   std::optional<QString> projectId) {
    Query query = live(client).from(kRecces);
    query.eq(QStringLiteral("team_id"), teamId);
    // Without a project the filter is left out, so the list holds the recces of the whole team,
    // with and without a project. That is the list cached under the "np" key.
    if (projectId) query.eq(QStringLiteral("project_id"), *projectId);
    // The id breaks ties, so that the pages of a long list never overlap.
    query.order(QStringLiteral("datum"), Order::Descending, Nulls::Last)
        .order(QStringLiteral("created_at"), Order::Descending, Nulls::Last)
        .order(QStringLiteral("id"), Order::Descending);
    QJsonArray rows = co_await withColumnFallback(query, RecceService::kRecceColumns,
                                                  RecceService::kRecceColumnsShort);
    co_return rows;
}

// Sorts by nap, then sorrend, with rows lacking either value last in their group. Stops sharing
// both, such as two at nap 1 and sorrend 0, fall back to created_at and then id, so their order is
// the same on each load.
QCoro::Task<QJsonArray> loadStops(QPointer<BackendClient> client, qint64 recceId) {
    Query query = live(client).from(kStops);
    query.eq(QStringLiteral("recce_id"), recceId);
    query.order(QStringLiteral("nap"), Order::Ascending, Nulls::Last)
        .order(QStringLiteral("sorrend"), Order::Ascending, Nulls::Last)
        .order(QStringLiteral("created_at"), Order::Ascending, Nulls::Last)
        .order(QStringLiteral("id"), Order::Ascending);
    QJsonArray rows = co_await withColumnFallback(query, RecceService::kStopColumns,
                                                  RecceService::kStopColumnsShort);
    co_return rows;
}

// A write whose row comes back empty changed nothing: the row was deleted elsewhere, or row
// security hides it. Neither reports an error of its own, so the write fails here.
std::runtime_error noRowChanged(const QString &table, qint64 id) {
    return std::runtime_error(
        QStringLiteral("the row %1 of %2 no longer exists").arg(id).arg(table).toStdString());
}

// The backend is asked to return the id of the row it changed, and that answer is the only proof
// that the id matched something.
QCoro::Task<> updateRow(QPointer<BackendClient> client, QString table, qint64 id,
                        QJsonObject change) {
    // Setters with optional flags can build an empty change. It counts as success and no request
    // is made, so a wrong id goes unnoticed in that case.
    if (change.isEmpty()) co_return;
    const Query query = live(client)
                            .from(table)
                            .update(change)
                            .eq(QStringLiteral("id"), id)
                            .select(QStringLiteral("id"));
    const QJsonArray changed = co_await query.rows();
    if (changed.isEmpty()) throw noRowChanged(table, id);
}

// The ids of the deleted rows are requested for the same reason as in updateRow: deleting a row
// that is already gone throws instead of passing as success.
QCoro::Task<> deleteRow(QPointer<BackendClient> client, QString table, qint64 id) {
    const Query query = live(client)
                            .from(table)
                            .deleteRows()
                            .eq(QStringLiteral("id"), id)
                            .select(QStringLiteral("id"));
    const QJsonArray gone = co_await query.rows();
    if (gone.isEmpty()) throw noRowChanged(table, id);
}

// Inserts `first` (the row with the day list) and, only when the backend says a column is
// missing, `row` without it; without a day list `row` alone. Returns the new id. Any other
// failure is the caller's.
QCoro::Task<qint64> insertWithFallback(QPointer<BackendClient> client,
                                       std::optional<QJsonObject> first, QJsonObject row) {
    // Without a day list there is nothing to fall back from, so only the plain insert below runs
    // and its errors go straight to the caller.
    if (first) {
        bool missingColumn = false;
        try {
            const Query insert =
                live(client).from(kRecces).insert(*first).select(QStringLiteral("id"));
            const QJsonObject made = co_await insert.single();
            co_return made.value(QStringLiteral("id")).toInteger();
        } catch (const QueryError &e) {
            // Only a missing column may lead to the second insert. After an error such as a lost
            // connection the first row may already be stored, and a second attempt could create
            // the recce twice.
            if (!RecceService::isMissingColumn(e)) throw;
            missingColumn = true;
        }
        Q_ASSERT(missingColumn);
    }
    const Query insert = live(client).from(kRecces).insert(row).select(QStringLiteral("id"));
    const QJsonObject made = co_await insert.single();
    co_return made.value(QStringLiteral("id")).toInteger();
}

// Sends `first` (the base change with the newer columns) and, only when the backend says a
// column is missing, the base change alone; after any other failure nothing counts as saved.
// Returns the change that was stored.
QCoro::Task<QJsonObject> updateWithFallback(QPointer<BackendClient> client, qint64 id,
                                            QJsonObject first, QJsonObject base) {
    bool missingColumn = false;
    try {
        const Query update = live(client)
                                 .from(kRecces)
                                 .update(first)
                                 .eq(QStringLiteral("id"), id)
                                 .select(QStringLiteral("id"));
        const QJsonArray changed = co_await update.rows();
        // This is a std::runtime_error, not a QueryError, so the handler below does not catch it:
        // a vanished row goes to the caller and never starts the second update.
        if (changed.isEmpty()) throw noRowChanged(kRecces, id);
        // The caller sets the returned object on the cached row, so it has to be the form that was
        // accepted. Returning `first` after a fallback would put columns into the cache that the
        // backend never stored.
        co_return first;
    } catch (const QueryError &e) {
        if (!RecceService::isMissingColumn(e)) throw;
        missingColumn = true;
    }
    Q_ASSERT(missingColumn);
    const Query update = live(client)
                             .from(kRecces)
                             .update(base)
                             .eq(QStringLiteral("id"), id)
                             .select(QStringLiteral("id"));
    const QJsonArray changed = co_await update.rows();
    if (changed.isEmpty()) throw noRowChanged(kRecces, id);
    co_return base;
}

// No row is requested back, so success means only that the backend reported no error. The new id
// is not available to callers.
QCoro::Task<> insertRow(QPointer<BackendClient> client, QString table, QJsonObject row) {
    const Query insert = live(client).from(table).insert(row);
    co_await insert.execute();
}

}  // namespace

// The full list adds pickup_ido, dropoff_ido, napok, day_points, day_weather, pickup_szin and
// dropoff_szin to the short one. A column that some backend may lack belongs here only: in the
// short list it would make the second read fail as well.
const QString RecceService::kRecceColumns = QStringLiteral(
    "id, nev, datum, datum_vege, projekt_nev, ceg_nev, idojaras, kontaktok, kontakt_lista, "
    "pickup, dropoff, pickup_ido, dropoff_ido, napok, day_points, day_weather, pickup_szin, "
    "dropoff_szin");
const QString RecceService::kRecceColumnsShort = QStringLiteral(
    "id, nev, datum, datum_vege, projekt_nev, ceg_nev, idojaras, kontaktok, kontakt_lista, "
    "pickup, dropoff");
// As with the recces, the columns after nap exist only in this full list. After a fallback they
// are absent from the rows given to RecceStop::fromMap.
const QString RecceService::kStopColumns = QStringLiteral(
    "id, sorrend, ido, location_id, megnevezes, jelenet, cim, lat, lng, travel_perc, nap, "
    "kep_url, travel_km, visit_perc, travel_manual, iro_sor, szines, szin_hex, szervezes, "
    "fix_nap, fix_ido");
const QString RecceService::kStopColumnsShort = QStringLiteral(
    "id, sorrend, ido, location_id, megnevezes, jelenet, cim, lat, lng, travel_perc, nap");

RecceService::RecceService() : RecceService(BackendClient::instance()) {}

// Neither object is owned. The client is watched through a QPointer, but the cache is a plain
// pointer and has to outlive the service; null selects the application's cache.
RecceService::RecceService(BackendClient &client, LocalDataCache *cache)
    : client_(&client), cache_(cache ? cache : &LocalDataCache::instance()) {}

BackendClient &RecceService::client() const {
    return live(client_);
}

// The parts are padded by hand: 7 March 2024 gives "2024-03-07" and the year 12024 keeps its five
// digits. The sign is added after the padding, so year -5 becomes "-0005" and not "00-5".
QString RecceService::dateKey(const QDate &date) {
    const int year = date.year();
    QString y = QString::number(std::abs(year)).rightJustified(4, QLatin1Char('0'));
    if (year < 0) y.prepend(QLatin1Char('-'));
    return y + QLatin1Char('-') + QString::number(date.month()).rightJustified(2, QLatin1Char('0')) +
           QLatin1Char('-') + QString::number(date.day()).rightJustified(2, QLatin1Char('0'));
}

QString RecceService::dateKey(const QDateTime &dateTime) {
    return dateKey(dateTime.date());
}

// Reading and patching the list both build their key here, so they meet in the same entry. Team
// "t1" with project "p1" gives "recces_t1_p1", and without a project "recces_t1_np".
QString RecceService::reccesCacheKey(const QString &teamId,
                                     const std::optional<QString> &projectId) {
    return QStringLiteral("recces_") + teamId + QLatin1Char('_') +
           (projectId ? *projectId : QStringLiteral("np"));
}

QString RecceService::stopsCacheKey(qint64 recceId) {
    return QStringLiteral("recce_stops_") + QString::number(recceId);
}

// The cast gives null for any backend error that is not a QueryError, so other kinds of failure
// answer false and never lead to a shorter query.
bool RecceService::isMissingColumn(const backend::BackendError &error) {
    const auto *query = dynamic_cast<const QueryError *>(&error);
    return query && (query->code() == QLatin1String("42703") ||
                     query->code() == QLatin1String("PGRST204"));
}

// ---- Reads

QCoro::Task<QList<Recce>> RecceService::fetchRecces(QString teamId) {
    // The project is read once and used for both the filter and the cache key. Reading it again
    // later could file one project's rows under another project's key if the user switched in
    // between.
    const std::optional<QString> projectId = currentProjectId();
    const QPointer<BackendClient> client = client_;
    // The loader captures values and not `this`, so it can still run after the service that made
    // it is destroyed. It is a plain lambda that copies its captures into loadRecces, so the
    // running load does not depend on the lambda staying alive either.
    LocalDataCache::FetchFn load = [client, teamId, projectId]() {
        return loadRecces(client, teamId, projectId);
    };
    const QJsonArray rows =
        co_await cache_->racedRows(reccesCacheKey(teamId, projectId), std::move(load));
    QList<Recce> out;
    out.reserve(rows.size());
    for (const QJsonValue &row : rows) out.append(Recce::fromMap(row.toObject()));
    co_return out;
}

QCoro::Task<QList<RecceStop>> RecceService::fetchStops(qint64 recceId) {
    const QPointer<BackendClient> client = client_;
    // Captures only values, for the same reason as the loader in fetchRecces.
    LocalDataCache::FetchFn load = [client, recceId]() { return loadStops(client, recceId); };
    const QJsonArray rows = co_await cache_->racedRows(stopsCacheKey(recceId), std::move(load));
    QList<RecceStop> out;
    out.reserve(rows.size());
    for (const QJsonValue &row : rows) out.append(RecceStop::fromMap(row.toObject()));
    co_return out;
}

QCoro::Task<std::optional<Recce>> RecceService::fetchRecce(qint64 recceId) {
    // Selecting "*" names no column, so this read needs no short form: a backend without the newer
    // columns simply returns a row without them.
    const Query read =
        client().from(kRecces).select(QStringLiteral("*")).eq(QStringLiteral("id"), recceId);
    const std::optional<QJsonObject> row = co_await read.maybeSingle();
    if (!row) co_return std::nullopt;
    co_return Recce::fromMap(*row);
}

// ---- Writes of recces

QCoro::Task<qint64> RecceService::createRecce(QString teamId, QString nev,
                                              std::optional<QDate> datum,
                                              std::optional<QString> projektNev,
                                              std::optional<QString> cegNev,
                                              CreateRecceOptions options) {
    // This method is not a coroutine but returns the task of insertWithFallback. An exception
    // raised while the row is being built, for instance by client(), therefore leaves the call
    // itself and not the await.
    QJsonObject row{{QStringLiteral("team_id"), teamId},
                    {QStringLiteral("nev"), nev.trimmed()},
                    {QStringLiteral("datum"), dateOrNull(datum)},
                    {QStringLiteral("datum_vege"), dateOrNull(options.datumVege)},
                    {QStringLiteral("projekt_nev"), orNull(projektNev)},
                    {QStringLiteral("ceg_nev"), orNull(cegNev)}};
    // Without a current project the key is left out altogether, unlike the optional columns above,
    // which are sent as null.
    if (const std::optional<QString> project = currentProjectId())
        row.insert(QStringLiteral("project_id"), *project);
    const backend::User &user = client().auth().currentUser();
    row.insert(QStringLiteral("created_by"),
               user.isValid() ? QJsonValue(user.id) : QJsonValue(QJsonValue::Null));
    // `first` is the same row plus the day list. An empty list is still a given list and is sent
    // as []; only none skips this form. If the backend lacks the column, the recce is stored
    // without its days and the caller still gets its id.
    std::optional<QJsonObject> first;
    if (options.napok) {
        first = row;
        first->insert(QStringLiteral("napok"), dateKeys(*options.napok));
    }
    return insertWithFallback(client_, std::move(first), std::move(row));
}

QCoro::Task<> RecceService::updateRecce(qint64 recceId, QString nev, std::optional<QDate> datum,
                                        std::optional<QDate> datumVege,
                                        std::optional<QString> projektNev,
                                        std::optional<QString> cegNev,
                                        std::optional<QString> idojaras,
                                        std::optional<QString> kontaktok,
                                        std::optional<QString> pickup,
                                        std::optional<QString> dropoff,
                                        std::optional<QString> pickupIdo,
                                        std::optional<QString> dropoffIdo,
                                        UpdateRecceOptions options) {
    // Each of these columns is sent on every call, so a caller has to pass the current value of a
    // field it does not want to change; none erases it. The many text parameters share one type,
    // so swapped arguments would compile and end up in the wrong columns.
    QJsonObject base{{QStringLiteral("nev"), nev.trimmed()},
                     {QStringLiteral("datum"), dateOrNull(datum)},
                     {QStringLiteral("datum_vege"), dateOrNull(datumVege)},
                     {QStringLiteral("projekt_nev"), orNull(projektNev)},
                     {QStringLiteral("ceg_nev"), orNull(cegNev)},
                     {QStringLiteral("idojaras"), orNull(idojaras)},
                     {QStringLiteral("kontaktok"), orNull(kontaktok)},
                     {QStringLiteral("pickup"), orNull(pickup)},
                     {QStringLiteral("dropoff"), orNull(dropoff)}};
    // Here none means "leave the stored list alone", while an empty list is sent as [] and
    // replaces it.
    if (options.kontaktLista) {
        QJsonArray list;
        for (const RecceContact &c : *options.kontaktLista) list.append(c.toMap());
        base.insert(QStringLiteral("kontakt_lista"), list);
    }
    // JSON object keys are texts, so the numbers are converted: an entry with key 2 and text
    // "rain" is sent as {"2": "rain"}. The whole column is replaced, so entries missing from the
    // map are lost.
    if (options.dayWeather) {
        QJsonObject weather;
        for (auto it = options.dayWeather->constBegin(); it != options.dayWeather->constEnd(); ++it)
            weather.insert(QString::number(it.key()), it.value());
        base.insert(QStringLiteral("day_weather"), weather);
    }
    // The copy has to be taken once `base` is complete, since anything added to `base` afterwards
    // would be missing from the first attempt. The two times and the day list go into `first`
    // alone and are what the fallback gives up.
    QJsonObject first = base;
    first.insert(QStringLiteral("pickup_ido"), orNull(pickupIdo));
    first.insert(QStringLiteral("dropoff_ido"), orNull(dropoffIdo));
    if (options.napok) first.insert(QStringLiteral("napok"), dateKeys(*options.napok));
    const QJsonObject stored =
        co_await updateWithFallback(client_, recceId, std::move(first), std::move(base));
    // Runs only after a successful update, because updateWithFallback throws otherwise. It uses
    // the service's members after an await, so the service has to live until the task has
    // finished.
    co_await keepInCachedList(recceId, stored);
}

QCoro::Task<> RecceService::keepInCachedList(qint64 recceId, QJsonObject change) {
    // The list read races the network against this file: a slow line would return the header
    // as it was before this write, and the next save would write that back.
    const std::optional<QString> team = currentTeamId();
    // Without a team no key can be built, so the cache is left as it is and the write still counts
    // as done.
    if (!team || change.isEmpty()) co_return;
    // Only the list of the team and project that are current at this moment is patched. With
    // project "p1" that is "recces_t1_p1", while a list stored under "recces_t1_np" keeps its old
    // row.
    const QString key = reccesCacheKey(*team, currentProjectId());
    if (!QFileInfo::exists(LocalDataCache::fileFor(key))) co_return;
    // The change has the same column names and JSON values that went to the backend, so the
    // patched row can be read by Recce::fromMap like one that was loaded.
    co_await cache_->patchRow(key, recceId, change);
}

QCoro::Task<> RecceService::renameRecce(qint64 recceId, QString nev) {
    return updateRecceRow(recceId, QJsonObject{{QStringLiteral("nev"), nev}});
}

// The recce is inserted before its stops because each copied stop has to carry the new id. The
// steps are separate requests, and the service has to stay alive between them, since client() is
// called again after each await.
QCoro::Task<qint64> RecceService::duplicateRecce(qint64 recceId) {
    // Reading "*" makes the copy carry every column the backend returns, including those in
    // neither column list. Any column that must not be shared with the copy has to be removed or
    // reset below.
    const Query read =
        client().from(kRecces).select(QStringLiteral("*")).eq(QStringLiteral("id"), recceId);
    QJsonObject row = co_await read.single();
    const QJsonValue oldName = row.value(QStringLiteral("nev"));
    // With its old id the insert would collide with the original row. The creation time is left to
    // the backend too, but created_by is kept, so the copy names the original's creator.
    row.remove(QStringLiteral("id"));
    row.remove(QStringLiteral("created_at"));
    row.insert(QStringLiteral("nev"),
               (oldName.isString() ? oldName.toString() : QStringLiteral("recce")) +
                   QStringLiteral(" (másolat)"));
    // The copy is not shared: a link of its own is made when the copy is shared, and revoking
    // the original's link must not leave the copy public under it.
    if (row.contains(QStringLiteral("share_token")))
        row.insert(QStringLiteral("share_token"), QJsonValue::Null);
    // The key is set only if the row that was read has it. Sending it to a backend without that
    // column would fail the insert.
    if (row.contains(QStringLiteral("share_settings")))
        row.insert(QStringLiteral("share_settings"), QJsonValue::Null);
    const Query insert = client().from(kRecces).insert(row).select(QStringLiteral("id"));
    const QJsonObject made = co_await insert.single();
    const qint64 newId = made.value(QStringLiteral("id")).toInteger();

    // The order by id gives the paged read a fixed sequence, so no stop is skipped or copied
    // twice.
    const Query readStops = client()
                                .from(kStops)
                                .select(QStringLiteral("*"))
                                .eq(QStringLiteral("recce_id"), recceId)
                                .order(QStringLiteral("id"));
    const QJsonArray stops = co_await readStops.fetchAll();
    QJsonArray copies;
    // Apart from these three keys a stop is copied unchanged. Its kep_url is copied as text, so
    // the stop and its copy refer to the same image.
    for (const QJsonValue &v : stops) {
        QJsonObject stop = v.toObject();
        stop.remove(QStringLiteral("id"));
        stop.remove(QStringLiteral("created_at"));
        stop.insert(QStringLiteral("recce_id"), newId);
        copies.append(stop);
    }
    // All stops go in one insert; a recce without stops sends no second write.
    if (!copies.isEmpty()) {
        const Query insertStops = client().from(kStops).insert(copies);
        co_await insertStops.execute();
    }
    co_return newId;
}

QCoro::Task<> RecceService::deleteRecce(qint64 recceId) {
    return deleteRow(client_, kRecces, recceId);
}

// The flags separate "leave it" from "clear it": writePickup with no pickupSzin stores null, while
// a false writePickup ignores pickupSzin even if it is given. In both pairs of parameters the
// drop-off comes first.
QCoro::Task<> RecceService::setEndpointColors(qint64 recceId, std::optional<QString> dropoffSzin,
                                              std::optional<QString> pickupSzin,
                                              bool writeDropoff, bool writePickup) {
    QJsonObject change;
    if (writePickup) change.insert(QStringLiteral("pickup_szin"), orNull(pickupSzin));
    if (writeDropoff) change.insert(QStringLiteral("dropoff_szin"), orNull(dropoffSzin));
    return updateRecceRow(recceId, change);
}

// The column is replaced as a whole, so the caller passes the overrides of all days and not just
// the edited one. A map with an empty entry for 1 and a filled one for 3 is sent as {"3": ...}; if
// only the empty entry is there, null is sent.
QCoro::Task<> RecceService::setDayPoints(qint64 recceId, QMap<int, DayPoint> dayPoints) {
    QJsonObject points;
    for (auto it = dayPoints.constBegin(); it != dayPoints.constEnd(); ++it)
        if (!it.value().isEmpty()) points.insert(QString::number(it.key()), it.value().toMap());
    return updateRecceRow(
        recceId, QJsonObject{{QStringLiteral("day_points"),
                              points.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(points)}});
}

// ---- Writes of recce_stops

QCoro::Task<> RecceService::addStop(qint64 recceId, int sorrend, AddStopOptions options) {
    // The given sorrend is stored as it is and no other stop is moved, so the caller picks a free
    // position. Coordinates and travel values are not part of the row; updateStopRoute writes
    // them. A megnevezes that was not set is stored as "" and not as null.
    const QJsonObject row{{QStringLiteral("recce_id"), recceId},
                          {QStringLiteral("sorrend"), sorrend},
                          {QStringLiteral("ido"), orNull(options.ido)},
                          {QStringLiteral("location_id"), numberOrNull(options.locationId)},
                          {QStringLiteral("megnevezes"), options.megnevezes},
                          {QStringLiteral("jelenet"), orNull(options.jelenet)},
                          {QStringLiteral("cim"), orNull(options.cim)},
                          {QStringLiteral("nap"), options.nap}};
    return insertRow(client_, kStops, row);
}

// All four columns are written each time, and none clears its column. The parameters have the same
// type and stand in a different order from the columns below, so check the order at each call.
QCoro::Task<> RecceService::updateStop(qint64 stopId, std::optional<QString> cim,
                                       std::optional<QString> ido,
                                       std::optional<QString> jelenet,
                                       std::optional<QString> megnevezes) {
    return updateStopRow(stopId, QJsonObject{{QStringLiteral("ido"), orNull(ido)},
                                               {QStringLiteral("megnevezes"), orNull(megnevezes)},
                                               {QStringLiteral("jelenet"), orNull(jelenet)},
                                               {QStringLiteral("cim"), orNull(cim)}});
}

QCoro::Task<> RecceService::updateStopRoute(qint64 stopId, std::optional<double> lat,
                                            std::optional<double> lng, std::optional<int> nap,
                                            std::optional<int> sorrend,
                                            std::optional<double> travelKm,
                                            std::optional<double> travelPerc,
                                            StopRouteOptions options) {
    // These three are always written, so none erases the stored value. The columns below are added
    // only when given, and there none keeps the old value: a call without sorrend and nap leaves
    // the stop in its place.
    QJsonObject change{{QStringLiteral("lat"), numberOrNull(lat)},
                       {QStringLiteral("lng"), numberOrNull(lng)},
                       {QStringLiteral("travel_perc"), numberOrNull(travelPerc)}};
    if (sorrend) change.insert(QStringLiteral("sorrend"), *sorrend);
    if (nap) change.insert(QStringLiteral("nap"), *nap);
    if (travelKm) change.insert(QStringLiteral("travel_km"), *travelKm);
    if (options.ido) change.insert(QStringLiteral("ido"), *options.ido);
    if (options.travelManual) change.insert(QStringLiteral("travel_manual"), *options.travelManual);
    return updateStopRow(stopId, change);
}

QCoro::Task<> RecceService::updateOrder(qint64 stopId, int sorrend) {
    return updateStopRow(stopId, QJsonObject{{QStringLiteral("sorrend"), sorrend}});
}

QCoro::Task<bool> RecceService::setStopOrder(qint64 recceId, QList<StopPlace> places) {
    // With nothing to order, true keeps the caller from starting its stop-by-stop fallback.
    if (places.isEmpty()) co_return true;
    QJsonArray ids, days, positions;
    // The three arrays run in parallel, one index per stop. The places {7, 1, 0}, {9, 1, 1} and
    // {4, 2, 0} become ids [7, 9, 4], days [1, 1, 2] and positions [0, 1, 0], so all three have to
    // be filled in the same pass.
    for (const StopPlace &p : places) {
        ids.append(p.id);
        days.append(p.nap);
        positions.append(p.sorrend);
    }
    const QJsonObject params{{QStringLiteral("p_recce_id"), recceId},
                             {QStringLiteral("p_ids"), ids},
                             {QStringLiteral("p_days"), days},
                             {QStringLiteral("p_positions"), positions}};
    try {
        co_await client().rpc(QStringLiteral("set_recce_stop_order"), params).value();
    } catch (const QueryError &e) {
        // Only a missing procedure gives false. A refusal or a failed connection is thrown,
        // because with false the caller would write the same order one stop at a time.
        if (!e.isMissingProcedure()) throw;
        co_return false;
    }
    co_return true;
}

// Without a sorrend the stop keeps the number it had on its old day, which may equal that of a
// stop already on the new day; loadStops then orders the two by creation.
QCoro::Task<> RecceService::setStopDay(qint64 stopId, int nap, std::optional<int> sorrend) {
    QJsonObject change{{QStringLiteral("nap"), nap}};
    if (sorrend) change.insert(QStringLiteral("sorrend"), *sorrend);
    return updateStopRow(stopId, change);
}

QCoro::Task<> RecceService::setStopFix(qint64 stopId, std::optional<QString> fixIdo,
                                       std::optional<int> fixNap) {
    // Both columns are written on each call, so changing one means passing the other again. An
    // empty text counts as no time: "" with day 2 stores fix_nap 2 and fix_ido null.
    const bool noTime = !fixIdo || fixIdo->isEmpty();
    return updateStopRow(
        stopId, QJsonObject{{QStringLiteral("fix_nap"), numberOrNull(fixNap)},
                            {QStringLiteral("fix_ido"),
                             noTime ? QJsonValue(QJsonValue::Null) : QJsonValue(*fixIdo)}});
}

QCoro::Task<> RecceService::setStopSzervezes(qint64 stopId, QString szervezes) {
    return updateStopRow(stopId, QJsonObject{{QStringLiteral("szervezes"), szervezes}});
}

QCoro::Task<> RecceService::setStopImage(qint64 stopId, std::optional<QString> kepUrl) {
    return updateStopRow(stopId, QJsonObject{{QStringLiteral("kep_url"), orNull(kepUrl)}});
}

QCoro::Task<> RecceService::setStopVisit(qint64 stopId, std::optional<int> visitPerc) {
    return updateStopRow(stopId,
                           QJsonObject{{QStringLiteral("visit_perc"), numberOrNull(visitPerc)}});
}

// Writes both columns, so a call without szinHex erases the stored value. To change szines alone,
// use setStopStyle, which leaves szin_hex untouched.
QCoro::Task<> RecceService::setStopColor(qint64 stopId, bool szines,
                                         std::optional<QString> szinHex) {
    return updateStopRow(stopId, QJsonObject{{QStringLiteral("szin_hex"), orNull(szinHex)},
                                               {QStringLiteral("szines"), szines}});
}

QCoro::Task<> RecceService::setStopStyle(qint64 stopId, std::optional<bool> iroSor,
                                         std::optional<bool> szines) {
    // If neither flag is given the change stays empty, and updateRow returns before any request.
    QJsonObject change;
    if (iroSor) change.insert(QStringLiteral("iro_sor"), *iroSor);
    if (szines) change.insert(QStringLiteral("szines"), *szines);
    return updateStopRow(stopId, change);
}

QCoro::Task<> RecceService::setStopTravelManual(qint64 stopId, std::optional<double> travelKm,
                                                double travelPerc) {
    // The mark stays until a caller passes another value to updateStopRoute, which leaves it alone
    // by default. That method does overwrite travel_perc on every call, so it has to be given the
    // manual minutes to keep them.
    QJsonObject change{{QStringLiteral("travel_perc"), travelPerc},
                       {QStringLiteral("travel_manual"), true}};
    // A distance that is not given keeps the stored one, so travel_km may still belong to the
    // earlier travel time.
    if (travelKm) change.insert(QStringLiteral("travel_km"), *travelKm);
    return updateStopRow(stopId, change);
}

QCoro::Task<> RecceService::deleteStop(qint64 stopId) {
    return deleteRow(client_, kStops, stopId);
}

// The row is built column by column and the stop's old id is not sent, so anything that remembers
// the old id will not find the restored stop. A column added to RecceStop has to be added here as
// well, or undoing a delete would lose it.
QCoro::Task<> RecceService::restoreStop(qint64 recceId, RecceStop stop) {
    // A default QJsonValue is null, so an absent number is sent as an explicit null, just as
    // numberOrNull does.
    auto number = [](const std::optional<double> &v) { return v ? QJsonValue(*v) : QJsonValue(); };
    const QJsonObject row{
        {QStringLiteral("recce_id"), recceId},
        {QStringLiteral("sorrend"), stop.sorrend},
        {QStringLiteral("ido"), orNull(stop.ido)},
        {QStringLiteral("location_id"), numberOrNull(stop.locationId)},
        {QStringLiteral("megnevezes"), stop.megnevezes},
        {QStringLiteral("jelenet"), orNull(stop.jelenet)},
        {QStringLiteral("cim"), orNull(stop.cim)},
        {QStringLiteral("lat"), number(stop.lat)},
        {QStringLiteral("lng"), number(stop.lng)},
        {QStringLiteral("travel_perc"), number(stop.travelPerc)},
        {QStringLiteral("travel_km"), number(stop.travelKm)},
        {QStringLiteral("visit_perc"), stop.visitPerc ? QJsonValue(*stop.visitPerc) : QJsonValue()},
        {QStringLiteral("travel_manual"), stop.travelManual},
        {QStringLiteral("nap"), stop.nap},
        {QStringLiteral("kep_url"), orNull(stop.kepUrl)},
        {QStringLiteral("iro_sor"), stop.iroSor},
        {QStringLiteral("szines"), stop.szines},
        {QStringLiteral("szin_hex"), orNull(stop.szinHex)},
        {QStringLiteral("szervezes"), stop.szervezes},
        {QStringLiteral("fix_nap"), stop.fixNap ? QJsonValue(*stop.fixNap) : QJsonValue()},
        {QStringLiteral("fix_ido"), orNull(stop.fixIdo)}};
    co_await insertRow(client_, kStops, row);
}

// An empty change sends nothing.
QCoro::Task<> RecceService::updateRecceRow(qint64 recceId, QJsonObject change) {
    // The backend comes first: updateRow throws if the write fails or matches no row, and the
    // cached list then keeps its old values. The change is passed as a copy because the cache step
    // needs it again.
    co_await updateRow(client_, kRecces, recceId, change);
    co_await keepInCachedList(recceId, change);
}

// Leaves the cached stop list alone, unlike updateRecceRow, so it may still hold the old values
// after the write.
QCoro::Task<> RecceService::updateStopRow(qint64 stopId, QJsonObject change) {
    return updateRow(client_, kStops, stopId, std::move(change));
}
