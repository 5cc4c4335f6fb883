/*
 * Reads, deletes, restores and merges locations and their folders at the backend, with the local
 * cache and the sync queue behind it. A list read fetches rows, has the queue lay its waiting
 * writes over them and then builds Location records, leaving unreadable rows out. Deletions,
 * restores and folder changes try the backend first and go into the queue when an error counts as
 * offline, while other errors reach the caller; a merge call is not queued. A negative location id
 * or a folder id starting with tmp_ marks something that exists only in the queue, so these writes
 * check for it before they send a request.
 */
#include "services/locations/location_service.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QDebug>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/postgrest_encoding.h"
#include "services/session/project_context.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/offline_util.h"
#include "services/offline/sync_queue.h"
#include "services/session/team_context.h"
#include "services/frame/run_reported.h"

using backend::BackendClient;
using backend::Order;
using backend::Query;
using backend::QueryError;

namespace {

// patchFolder and deleteFolder ask this before any request: a folder with such an id can be
// changed only through its queued creation.
bool isTempFolder(const QString &id) {
    return id.startsWith(QLatin1String("tmp_"));
}

const QString kLocations = QLatin1String("locations");
const QString kFolders = QLatin1String("folders");
// createFolder answers with these same four keys when it has to queue a folder, so callers get one
// shape either way.
const QString kFolderColumns = QLatin1String("id, nev, tipus, parent_id");
const QString kDeleteProcedure = QLatin1String("delete_locations");

// None becomes an explicit JSON null, not a missing key. In a patch that difference counts:
// moveFolder without a parent sends parent_id null and so clears the column, while a missing key
// would leave it as stored.
QJsonValue orNull(const std::optional<QString> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// "project_id equals the project, or is null" as one `or` condition.
QString projectOrNone(const QString &projectId) {
    // The comma separates the two alternatives inside PostgREST's or list. The project id goes
    // through term(), as it is the only part that is not fixed text.
    return backend::postgrest::term(QLatin1String("project_id"), QLatin1String("eq"), projectId) +
           QLatin1String(",project_id.is.null");
}

// A QPointer turns null when its object is destroyed, so the client is resolved here at the moment
// of use rather than kept as a reference across a suspension.
BackendClient &live(const QPointer<BackendClient> &client) {
    return backend::requireClient(client);
}

// The records of the rows; a row that cannot be read is logged and left out.
void logSkipped(const QList<Location::SkippedRow> &skipped) {
    for (const Location::SkippedRow &s : skipped) {
        // With 17 significant digits two different doubles always print differently; the default
        // of 6 would turn 1234567 into 1.23457e+06. Text ids are put in quotes so that "12" can be
        // told from the number 12.
        const QString id = s.id.isDouble()   ? QString::number(s.id.toDouble(), 'g', 17)
                           : s.id.isString() ? QLatin1Char('"') + s.id.toString() + QLatin1Char('"')
                                             : QStringLiteral("(none)");
        qWarning().noquote()
            << QStringLiteral("[locations] row with id %1 left out: %2").arg(id, s.reason);
    }
}

// One bad row costs only itself and a log line, so the result can be shorter than the input.
QList<Location> build(const QJsonArray &rows) {
    QList<Location::SkippedRow> skipped;
    QList<Location> out = Location::fromRows(rows, &skipped);
    logSkipped(skipped);
    return out;
}

// What one location-list read asks for.
struct ListQuery {
    // The struct is passed to the coroutines by value. A refresh goes on after the call that
    // started it has returned, so it needs its own copies of the ids and a pointer that notices
    // when the client is gone.
    QPointer<BackendClient> client;
    std::optional<QString> teamId;
    // Filters the rows only together with projectScoped, but is part of the cache key in both
    // cases.
    std::optional<QString> projectId;
    bool projectScoped = false;
    bool withStatus = false;
};

QCoro::Task<QJsonArray> runListQuery(ListQuery q, bool withKodnev) {
    QString columns =
        withKodnev ? LocationService::kColumns : LocationService::kColumnsWithoutKodnev;
    if (q.withStatus) columns += LocationService::kStatusJoin;
    Query query = live(q.client).from(kLocations).select(columns);
    // Without a team no team condition is sent at all, which is the list cached under "all".
    if (q.teamId) query.eq(QLatin1String("team_id"), *q.teamId);
    // A project-scoped read with no open project is not filtered by project; locationCacheKey
    // follows the same rule and leaves out its _p mark.
    if (q.projectScoped && q.projectId) query.orFilter(projectOrNone(*q.projectId));
    // The id breaks ties of the creation time, so the pages of a long list never overlap.
    query.order(QLatin1String("created_at"), Order::Descending)
        .order(QLatin1String("id"), Order::Descending);
    QJsonArray rows = co_await query.fetchAll();
    co_return rows;
}

// The list with the code name, and once more without it when that fails (older backends lack
// the column); the second failure reaches the caller.
QCoro::Task<QJsonArray> networkLoad(ListQuery q) {
    QJsonArray rows;
    // The second try has to stand outside the handler because co_await is not allowed inside a
    // catch block; this flag carries the outcome there. An exception of any kind leads to the
    // second try, not just a missing column.
    bool done = false;
    try {
        rows = co_await runListQuery(q, true);
        done = true;
    } catch (...) {
    }
    if (!done) rows = co_await runListQuery(q, false);
    co_return rows;
}

// The loader that racedRows runs: network rows with the waiting writes laid over them.
QCoro::Task<QJsonArray> loadOverlaid(ListQuery q, SyncQueue *queue) {
    const QJsonArray fetched = co_await networkLoad(q);
    // The overlay comes before process() is started: these rows were read while the writes were
    // still waiting, and a write that process() has meanwhile sent and dropped could be missing
    // from both the rows and the queue.
    QJsonArray rows = queue->applyPendingTo(fetched);
    runReported(queue->process(), QStringLiteral("sync queue"));
    co_return rows;
}

// The refresh behind a list shown from the cache. Every failure ends it silently.
QCoro::Task<> refreshBehind(ListQuery q, SyncQueue *queue, LocalDataCache *cache, QString key,
                            std::function<void(const QList<Location> &)> onFriss) {
    QList<Location> fresh;
    try {
        const QJsonArray fetched = co_await networkLoad(q);
        const QJsonArray rows = queue->applyPendingTo(fetched);
        // The rows are stored with the waiting writes already in them. If storing fails, the
        // refresh ends here and onFriss is not called.
        co_await cache->saveRaw(key, rows);
        runReported(queue->process(), QStringLiteral("sync queue"));
        fresh = build(rows);
    } catch (...) {
        // The caller already holds the cached list, so it simply keeps that one.
        co_return;
    }
    // The callback runs apart from the loading, after the rows are stored. What it throws is
    // dropped, since nobody awaits this coroutine.
    try {
        onFriss(fresh);
    } catch (...) {
    }
}

// A folder whose parent is not among the rows (deleted, or of another project) is shown at the
// top level, so that it stays reachable.
QJsonArray orphansToTop(QJsonArray rows) {
    // All ids are collected before any row is judged, because the rows come in name order and a
    // parent may stand after its child. Example: with A under a missing X, and B under A, only A
    // moves to the top; B stays under A.
    QSet<QString> ids;
    for (const QJsonValue &v : rows) ids.insert(v.toObject().value(QLatin1String("id")).toString());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // This is a copy of the element, so a changed row has to be written back with replace().
        QJsonObject row = rows.at(i).toObject();
        const QJsonValue parent = row.value(QLatin1String("parent_id"));
        if (parent.isString() && !ids.contains(parent.toString())) {
            row.insert(QLatin1String("parent_id"), QJsonValue::Null);
            rows.replace(i, row);
        }
    }
    return rows;
}

// The phases whose fees the rate card gives.
QJsonArray phases() {
    return QJsonArray{QLatin1String("prep"), QLatin1String("shoot"), QLatin1String("hold"),
                      QLatin1String("wrap")};
}

QJsonArray idList(const QList<qint64> &ids) {
    QJsonArray out;
    for (qint64 id : ids) out.append(id);
    return out;
}

// Dates travel as ISO text, such as 2024-01-31.
QJsonValue dateOrNull(const std::optional<QDate> &d) {
    return d ? QJsonValue(d->toString(QLatin1String("yyyy-MM-dd"))) : QJsonValue(QJsonValue::Null);
}

// Only none becomes null. A zero stays 0, so a coordinate on the equator is not taken for a
// missing one.
template <typename T>
QJsonValue numberOrNull(const std::optional<T> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonArray texts(const QStringList &list) {
    return QJsonArray::fromStringList(list);
}

}  // namespace

// kodnev has to stay last, since kColumnsWithoutKodnev is made by cutting the end off this text.
// The names are the same as the keys rowFrom writes, so a new column belongs in both.
const QString LocationService::kColumns = QLatin1String(
    "id, nev, jelleg, hely, leiras, kep_url, kep_url_sm, kepek, folder_id, pontos_cim, "
    "tulajdonos_nev, tulajdonos_kontakt, set_nev, set_nevek, availability, lat, lng, "
    "pool_sorrend, shoot_start, prep_days, shoot_days, wrap_days, hold_napok, jelenetek, w3w, "
    "has_base, base_nev, base_cim, base_lat, base_lng, base_start, base_days, alap_rate, "
    "contract_status, kodnev");
// Cuts the last 8 characters, the length of ", kodnev", without checking what they are. It also
// has to be defined after kColumns: statics of one source file are initialised in the order they
// are written.
const QString LocationService::kColumnsWithoutKodnev =
    LocationService::kColumns.chopped(QLatin1String(", kodnev").size());
// Starts with a comma because it is appended to either column list. PostgREST reads the form
// name(columns) as a request to embed the related rows.
const QString LocationService::kStatusJoin =
    QLatin1String(", location_status(status, custom_label, custom_color)");

LocationService::LocationService()
    : LocationService(BackendClient::instance(), &SyncQueue::instance(),
                      &LocalDataCache::instance()) {}

// A null queue or cache is replaced by the application-wide one, so queue() and cache() can
// dereference their pointers without a check.
LocationService::LocationService(BackendClient &client, SyncQueue *queue, LocalDataCache *cache)
    : client_(&client),
      queue_(queue ? queue : &SyncQueue::instance()),
      cache_(cache ? cache : &LocalDataCache::instance()),
      projectSource_(currentProjectId),
      teamSource_(currentTeamId) {}

BackendClient &LocationService::client() const {
    return live(client_);
}

SyncQueue &LocationService::queue() const {
    return *queue_;
}

LocalDataCache &LocationService::cache() const {
    return *cache_;
}

// The source is asked anew on each call and may answer differently after a suspension. A method
// that needs the id twice reads it once and keeps it, as fetchFolders does. An unset source counts
// as no open project.
std::optional<QString> LocationService::projectId() const {
    return projectSource_ ? projectSource_() : std::nullopt;
}

std::optional<QString> LocationService::teamId() const {
    return teamSource_ ? teamSource_() : std::nullopt;
}

// Everything that changes the content of the list has to show in the key, or two different lists
// would overwrite each other. Team t1 and project p1, scoped and with status, give loc_t1_p1_p_s;
// no team and no project give loc_all_np.
QString LocationService::locationCacheKey(const std::optional<QString> &teamId,
                                          const std::optional<QString> &projectId,
                                          bool projectScoped, bool withStatus) {
    QString key = QLatin1String("loc_") + (teamId ? *teamId : QLatin1String("all")) +
                  QLatin1String("_") + (projectId ? *projectId : QLatin1String("np"));
    if (projectScoped && projectId) key += QLatin1String("_p");
    if (withStatus) key += QLatin1String("_s");
    return key;
}

// There is no mark for scoping here, because fetchFolders filters by project whenever one is open.
// Team t1 without a project gives fld_t1_np.
QString LocationService::folderCacheKey(const QString &teamId,
                                        const std::optional<QString> &projectId) {
    return QLatin1String("fld_") + teamId + QLatin1String("_") +
           (projectId ? *projectId : QLatin1String("np"));
}

// ---- Reads

QCoro::Task<std::optional<QList<Location>>> LocationService::cachedLocations(QString key) {
    // Built on the cache's worker as the rows are parsed; the skipped rows are told here.
    struct Built {
        QList<Location> rows;
        QList<Location::SkippedRow> skipped;
    };
    // Shared between the two callbacks and this coroutine. The callbacks are handed over to the
    // cache, so they own a share instead of pointing into the coroutine's frame.
    auto built = std::make_shared<Built>();
    std::function<void(const QJsonObject &)> each = [built](const QJsonObject &row) {
        try {
            // Only a format error makes a row count as skipped; any other exception leaves the
            // callback.
            built->rows.append(Location::fromMap(row));
        } catch (const LocationFormatError &e) {
            built->skipped.append({row.value(QStringLiteral("id")), QString::fromUtf8(e.what())});
        }
    };
    std::function<void(qsizetype)> count = [built](qsizetype n) { built->rows.reserve(n); };
    const bool whole = co_await cache().eachRaw(key, std::move(each), std::move(count));
    // A read that did not go through to the end may have filled part of the list. That part is
    // thrown away and none is returned, which sends fetchAll on to its other ways of loading.
    if (!whole) co_return std::nullopt;
    logSkipped(built->skipped);
#ifdef __GLIBC__
    // The parse's pieces were freed on the worker, between the locations kept: hand the pages
    // they leave empty back to the system.
    malloc_trim(0);
#endif
    co_return std::move(built->rows);
}

QCoro::Task<QList<Location>> LocationService::fetchAll(std::optional<QString> teamId,
                                                       FetchAllOptions options) {
    // The project is read once, here. The key below is built from this same value, so the rows
    // cannot be stored under another project than the one they were filtered by.
    const ListQuery q{client_, teamId, projectId(), options.projectScoped, options.withStatus};
    const QString key =
        locationCacheKey(teamId, q.projectId, options.projectScoped, options.withStatus);
    // Copied out of the member so that the loader and the refresh do not hold on to this service.
    SyncQueue *queue = queue_;

    // With onFriss the caller gets the cached list at once and the fresh one through the callback.
    // Without it, or with nothing cached, the call waits for racedRows.
    if (options.onFriss) {
        // With nothing of the user's waiting to be laid over them, the cached rows are read one
        // at a time straight into locations, never as one parse tree of the whole list.
        if (!queue->overlaysRows()) {
            std::optional<QList<Location>> records = co_await cachedLocations(key);
            if (records) {
                runReported(refreshBehind(q, queue, cache_, key, options.onFriss),
                            QStringLiteral("location refresh"));
                co_return std::move(*records);
            }
        }
        // Reached when writes are waiting, which need JSON rows to be laid over, or when the
        // row-by-row read gave nothing.
        const std::optional<QJsonArray> cached = co_await cache().loadRaw(key);
        if (cached) {
            runReported(refreshBehind(q, queue, cache_, key, options.onFriss),
                        QStringLiteral("location refresh"));
            QList<Location> records = build(queue->applyPendingTo(*cached));
            co_return records;
        }
    }
    LocalDataCache::FetchFn loader = [q, queue]() { return loadOverlaid(q, queue); };
    const QJsonArray rows = co_await cache().racedRows(key, std::move(loader));
    // Laid over once more, so that writes queued while the rows were being loaded show too. Rows
    // that come from loadOverlaid pass through the overlay twice, so applying it again must not
    // change them further.
    QList<Location> records = build(queue->applyPendingTo(rows));
    co_return records;
}

// Always asks the backend: neither the cache nor the waiting writes take part. The result is
// ordered by id, not in the order of the argument, and ids without a readable row are simply
// absent.
QCoro::Task<QList<Location>> LocationService::fetchByIds(QList<qint64> ids) {
    if (ids.isEmpty()) co_return QList<Location>{};
    const QJsonArray list = idList(ids);
    Query query = client().from(kLocations);
    query.inFilter(QLatin1String("id"), list).order(QLatin1String("id"));
    // Each attempt selects its columns on its own copy, so the retry starts from the same filter
    // and order without the first column list.
    Query full = query;
    full.select(kColumns);
    QJsonArray rows;
    bool done = false;
    try {
        rows = co_await full.fetchAll();
        done = true;
    } catch (...) {
    }
    if (!done) {
        Query reduced = query;
        reduced.select(kColumnsWithoutKodnev);
        rows = co_await reduced.fetchAll();
    }
    QList<Location> records = build(rows);
    co_return records;
}

// The network comes first and the cache steps in after a failure of any kind, not just when
// offline. Without a team the answer is empty and no request is sent.
QCoro::Task<QJsonArray> LocationService::fetchFolders(std::optional<QString> teamId) {
    if (!teamId) co_return QJsonArray{};
    const std::optional<QString> project = projectId();
    const QString key = folderCacheKey(*teamId, project);
    // Keeps the failure until the cache has been read, which cannot be awaited inside the handler.
    // It is rethrown only when nothing is cached.
    std::exception_ptr error;
    try {
        Query query =
            client().from(kFolders).select(kFolderColumns).eq(QLatin1String("team_id"), *teamId);
        if (project) query.orFilter(projectOrNone(*project));
        query.order(QLatin1String("nev")).order(QLatin1String("id"));
        const QJsonArray fetched = co_await query.fetchAll();
        const QJsonArray rows = queue().applyPendingFolders(fetched);
        // Stored before orphansToTop, so the cache keeps the real parent_id of a folder that is
        // merely shown at the top.
        co_await cache().saveRaw(key, rows);
        runReported(queue().process(), QStringLiteral("sync queue"));
        QJsonArray shown = orphansToTop(rows);
        co_return shown;
    } catch (...) {
        error = std::current_exception();
    }
    const std::optional<QJsonArray> cached = co_await cache().loadRaw(key);
    if (!cached) std::rethrow_exception(error);
    // The queued folder changes go in first: a folder created offline may be the very parent that
    // another row would otherwise seem to lack.
    QJsonArray shown = orphansToTop(queue().applyPendingFolders(*cached));
    co_return shown;
}

// Gathers the names from both columns, splitting set_nev at slashes. A row with set_nev "Kitchen /
// Hall" and set_nevek ["Hall", "Attic"] gives Attic, Hall, Kitchen.
QCoro::Task<QStringList> LocationService::fetchSetNames(QString teamId) {
    Query query = client().from(kLocations);
    query.select(QLatin1String("set_nev, set_nevek"))
        .eq(QLatin1String("team_id"), teamId)
        .order(QLatin1String("id"));
    const QJsonArray rows = co_await query.fetchAll();
    QStringList names;
    QSet<QString> seen;
    // Trims before comparing, so "Hall" and " Hall" count as one name; names that differ in case
    // stay separate.
    auto add = [&](const QString &name) {
        const QString t = name.trimmed();
        if (t.isEmpty() || seen.contains(t)) return;
        seen.insert(t);
        names << t;
    };
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const QJsonValue setNev = row.value(QLatin1String("set_nev"));
        if (setNev.isString() && !setNev.toString().trimmed().isEmpty()) {
            for (const QString &part : setNev.toString().split(QLatin1Char('/'))) add(part);
        }
        const QJsonValue setNevek = row.value(QLatin1String("set_nevek"));
        if (setNevek.isArray()) {
            for (const QJsonValue &e : setNevek.toArray()) {
                if (e.isString()) add(e.toString());
            }
        }
    }
    // Sorts by character code, not by the rules of a language, so "Á" comes after "Z".
    std::sort(names.begin(), names.end());
    co_return names;
}

// A phase without a row has no entry in the map, while one whose price is not a JSON number is
// entered as 0.
QCoro::Task<QMap<QString, double>> LocationService::fetchPhaseFees(qint64 locationId) {
    Query query = client()
                      .from(QLatin1String("location_rate_card"))
                      .select(QLatin1String("nev, ar"))
                      .eq(QLatin1String("location_id"), locationId)
                      .inFilter(QLatin1String("nev"), phases())
                      .order(QLatin1String("id"));
    const QJsonArray rows = co_await query.rows();
    QMap<QString, double> fees;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const QJsonValue ar = row.value(QLatin1String("ar"));
        // insert() replaces an earlier value, and the rows come in id order, so the row with the
        // highest id wins: prep at 100 with id 4 and at 150 with id 9 gives 150.
        fees.insert(row.value(QLatin1String("nev")).toVariant().toString(),
                    ar.isDouble() ? ar.toDouble() : 0.0);
    }
    co_return fees;
}

// Answers yes only when the profile was read and says so. No signed-in user, no profile row or a
// failed request all give false.
QCoro::Task<bool> LocationService::canPublish() {
    try {
        const QString uid = client().auth().currentUser().id;
        if (uid.isEmpty()) co_return false;
        Query query = client()
                          .from(QLatin1String("profiles"))
                          .select(QLatin1String("feltoltes_jog"))
                          .eq(QLatin1String("id"), uid)
                          .limit(1);
        const std::optional<QJsonObject> row = co_await query.maybeSingle();
        // Compared with a JSON true, so null or a text such as "true" does not grant the right.
        co_return row && row->value(QLatin1String("feltoltes_jog")) == QJsonValue(true);
    } catch (...) {
        co_return false;
    }
}

// ---- Deletion and restore

QCoro::Task<> LocationService::deleteOne(qint64 id) {
    QList<qint64> one;
    one << id;
    co_await deleteMany(one);
}

// Splits the ids by where they live. For -3, 12 and 15, the deletion of -3 goes to the queue at
// once, and 12 and 15 go to the backend in a single call.
QCoro::Task<> LocationService::deleteMany(QList<qint64> ids) {
    if (ids.isEmpty()) co_return;
    // A location created offline exists only in the queue: its deletion drops the creation.
    QList<qint64> stored;
    for (qint64 id : ids) {
        if (id < 0) {
            co_await queue().enqueueDelete(id);
        } else {
            stored << id;
        }
    }
    ids = stored;
    if (ids.isEmpty()) co_return;
    const QJsonArray list = idList(ids);
    // The two flags carry the outcome out of the handlers, where nothing can be awaited. At most
    // one of them is set by the first call; the step-by-step way can set offline later.
    bool offline = false;
    bool noProcedure = false;
    // The QueryError handler stands first, so an error of that type is judged only by whether the
    // procedure is missing and is not tested for being offline.
    try {
        const QJsonObject args{{QLatin1String("p_ids"), list}};
        Query call = client().rpc(kDeleteProcedure, args);
        co_await call.value();
    } catch (const QueryError &e) {
        // A backend without the procedure: the same steps one request at a time.
        if (!e.isMissingProcedure()) throw;
        noProcedure = true;
    } catch (const std::exception &e) {
        if (!isOfflineError(e)) throw;
        offline = true;
    }
    if (noProcedure) {
        // Rows in these tables outlive the location and only lose their reference to it.
        const QStringList referring{QLatin1String("recce_stops"), QLatin1String("todos"),
                                    QLatin1String("budget_items"),
                                    QLatin1String("security_locations")};
        const QJsonObject cleared{{QLatin1String("location_id"), QJsonValue::Null}};
        for (const QString &table : referring) {
            // Each table has its own try, so a failure in one does not keep the others from being
            // cleared. Whether the deletion succeeded is decided by the removal of the locations
            // alone.
            try {
                Query clear = client().from(table).update(cleared).inFilter(
                    QLatin1String("location_id"), list);
                co_await clear.execute();
            } catch (...) {
            }
        }
        // Status rows are deleted rather than cleared, and before the locations they belong to.
        try {
            Query status = client()
                               .from(QLatin1String("location_status"))
                               .deleteRows()
                               .inFilter(QLatin1String("location_id"), list);
            co_await status.execute();
        } catch (...) {
        }
        try {
            Query removal =
                client().from(kLocations).deleteRows().inFilter(QLatin1String("id"), list);
            co_await removal.execute();
        } catch (const std::exception &e) {
            if (!isOfflineError(e)) throw;
            offline = true;
        }
    }
    if (offline) {
        // All backend ids are queued, even if some of the single steps above already went through.
        for (qint64 id : ids) co_await queue().enqueueDelete(id);
    }
}

// Writes the record back under the column names of kColumns, with missing values as null. The team
// and the project are not part of it, which is why restoreRowsInto takes them separately.
QJsonObject LocationService::rowFrom(const Location &l) {
    QJsonArray availability;
    for (const QJsonObject &entry : l.availability) availability.append(entry);
    return {
        {QLatin1String("id"), l.id},
        {QLatin1String("nev"), orNull(l.nev)},
        {QLatin1String("jelleg"), orNull(l.jelleg)},
        {QLatin1String("hely"), orNull(l.hely)},
        {QLatin1String("leiras"), orNull(l.leiras)},
        {QLatin1String("kep_url"), orNull(l.kep_url)},
        {QLatin1String("kep_url_sm"), orNull(l.kep_url_sm)},
        {QLatin1String("kepek"), texts(l.kepek)},
        {QLatin1String("folder_id"), orNull(l.folder_id)},
        {QLatin1String("pontos_cim"), orNull(l.pontos_cim)},
        {QLatin1String("tulajdonos_nev"), orNull(l.tulajdonos_nev)},
        {QLatin1String("tulajdonos_kontakt"), orNull(l.tulajdonos_kontakt)},
        {QLatin1String("set_nev"), orNull(l.set_nev)},
        {QLatin1String("set_nevek"), texts(l.set_nevek)},
        {QLatin1String("availability"), availability},
        {QLatin1String("lat"), numberOrNull(l.lat)},
        {QLatin1String("lng"), numberOrNull(l.lng)},
        {QLatin1String("pool_sorrend"), numberOrNull(l.pool_sorrend)},
        {QLatin1String("shoot_start"), dateOrNull(l.shoot_start)},
        {QLatin1String("prep_days"), l.prep_days},
        {QLatin1String("shoot_days"), l.shoot_days},
        {QLatin1String("wrap_days"), l.wrap_days},
        {QLatin1String("hold_napok"), texts(l.hold_napok)},
        {QLatin1String("jelenetek"), orNull(l.jelenetek)},
        {QLatin1String("w3w"), orNull(l.w3w)},
        {QLatin1String("has_base"), l.has_base},
        {QLatin1String("base_nev"), orNull(l.base_nev)},
        {QLatin1String("base_cim"), orNull(l.base_cim)},
        {QLatin1String("base_lat"), numberOrNull(l.base_lat)},
        {QLatin1String("base_lng"), numberOrNull(l.base_lng)},
        {QLatin1String("base_start"), dateOrNull(l.base_start)},
        {QLatin1String("base_days"), numberOrNull(l.base_days)},
        {QLatin1String("alap_rate"), numberOrNull(l.alap_rate)},
        {QLatin1String("contract_status"), l.contractStatus},
        {QLatin1String("kodnev"), orNull(l.kodnev)},
    };
}

QCoro::Task<int> LocationService::restoreRows(QJsonArray rows) {
    // The ids are read before the first suspension, so a switch of team or project during the
    // restore does not change where the rows go.
    QCoro::Task<int> restore = restoreRowsInto(std::move(rows), teamId(), projectId());
    const int restored = co_await restore;
    co_return restored;
}

// Sorts the rows by how far their deletion has come. Say -2 was created offline, 5 is still queued
// for deletion, 7 is being deleted and 9 is already gone: -2 and 5 are settled in the queue, 7
// goes to behind and 9 to send. The result counts the settled and queued rows plus the number the
// procedure reports.
QCoro::Task<int> LocationService::restoreRowsInto(QJsonArray rows, std::optional<QString> team,
                                                  std::optional<QString> project) {
    if (rows.isEmpty()) co_return 0;
    // First what never reached the backend: a deletion still queued is taken out of the queue
    // (nothing is sent), and a location created offline gets its queued creation back. A
    // deletion being sent right now gets the restore queued behind it.
    int restored = 0;
    QJsonArray send, behind;
    for (const QJsonValue &v : std::as_const(rows)) {
        const QJsonObject row = v.toObject();
        const qint64 id = row.value(QLatin1String("id")).toInteger();
        if (id < 0) {
            QJsonObject payload = row;
            // The temporary id is handed over beside the payload and must not be written as a
            // column.
            payload.remove(QLatin1String("id"));
            payload.insert(QLatin1String("team_id"), orNull(team));
            if (project) payload.insert(QLatin1String("project_id"), *project);
            co_await queue().enqueueCreateLocation(id, payload);
            ++restored;
            continue;
        }
        const SyncQueue::DeleteState state = co_await queue().cancelDelete(id);
        if (state == SyncQueue::DeleteState::Cancelled) {
            ++restored;
        } else if (state == SyncQueue::DeleteState::InFlight) {
            behind.append(row);
        } else {
            send.append(row);
        }
    }
    if (!send.isEmpty()) {
        try {
            const QJsonObject args{{QLatin1String("p_rows"), send},
                                   {QLatin1String("p_team"), orNull(team)},
                                   {QLatin1String("p_project"), orNull(project)}};
            Query call = client().rpc(QLatin1String("restore_locations"), args);
            const QJsonValue result = co_await call.value();
            // An answer that is not a number adds nothing to the count.
            restored += result.isDouble() ? int(std::trunc(result.toDouble())) : 0;
        } catch (const std::exception &e) {
            // Offline: the restores wait in the queue, behind the deletions already sent.
            if (!isOfflineError(e)) throw;
            // Not counted yet, as the call threw before the addition above; each row is counted
            // when it is queued below.
            for (const QJsonValue &v : std::as_const(send)) behind.append(v);
        }
    }
    for (const QJsonValue &v : std::as_const(behind)) {
        // Team and project travel with the entry, since others may be selected by the time the
        // queue is replayed.
        co_await queue().enqueueRestore(v.toObject(), team, project);
        ++restored;
    }
    co_return restored;
}

namespace {

// Returns the exception instead of throwing it, so the throw stays visible in the handlers that
// use it.
std::runtime_error mergeNeedsServer() {
    // A queued step would leave the merge half done (or clear what refers to the loser): the
    // merge waits for the backend instead, and says so.
    return std::runtime_error(
        kestrova::tr(QStringLiteral("Helyszínek összeolvasztásához a szerver elérése "
                                    "kell; próbáld újra, ha újra van kapcsolat."))
            .toStdString());
}

}  // namespace

// A loser created offline is unknown to the backend, so it is only deleted, which drops its queued
// creation. The same plain deletion follows when the procedure is missing. In both cases nothing
// is written to keepId.
QCoro::Task<> LocationService::mergeInto(qint64 loseId, qint64 keepId) {
    bool plainDelete = loseId < 0;
    if (!plainDelete) {
        QJsonObject args;
        args.insert(QLatin1String("p_lose"), loseId);
        args.insert(QLatin1String("p_keep"), keepId);
        try {
            Query call = client().rpc(QLatin1String("merge_locations"), args);
            co_await call.value();
        } catch (const QueryError &e) {
            if (!e.isMissingProcedure()) throw;
            plainDelete = true;
        } catch (const std::exception &e) {
            if (!isOfflineError(e)) throw;
            throw mergeNeedsServer();
        }
    }
    if (!plainDelete) co_return;
    QList<qint64> one;
    one << loseId;
    co_await deleteMany(one);
}

// None means that the procedure is missing and nothing was merged, so the caller has to take
// another way. An empty list means that the call succeeded but returned no texts.
QCoro::Task<std::optional<QStringList>> LocationService::mergeWhole(qint64 loseId, qint64 keepId,
                                                                    QStringList photos,
                                                                    QJsonObject patch) {
    // PostgREST picks a function by its argument names, so this four-argument form can be missing
    // where the two-argument call of mergeInto exists.
    const QJsonObject args{{QLatin1String("p_lose"), loseId},
                           {QLatin1String("p_keep"), keepId},
                           {QLatin1String("p_photos"), QJsonArray::fromStringList(photos)},
                           {QLatin1String("p_patch"), patch}};
    QJsonValue list;
    try {
        Query call = client().rpc(QLatin1String("merge_locations"), args);
        list = co_await call.value();
    } catch (const QueryError &e) {
        if (!e.isMissingProcedure()) throw;
        co_return std::nullopt;
    } catch (const std::exception &e) {
        if (!isOfflineError(e)) throw;
        throw mergeNeedsServer();
    }
    QStringList stored;
    for (const QJsonValue &v : list.toArray())
        if (v.isString()) stored << v.toString();
    co_return stored;
}

// Has no offline handling: a failure reaches the caller and nothing is queued.
QCoro::Task<> LocationService::patchLocationNow(qint64 id, QJsonObject columns) {
    co_await client().from(kLocations).update(columns).eq(QStringLiteral("id"), id).execute();
}

// ---- Folders

QCoro::Task<QJsonObject> LocationService::createFolder(QString name, QString teamId,
                                                       std::optional<QString> parentId) {
    // Trimmed once, so that the stored row and the answer for a queued folder carry the same name.
    const QString nev = name.trimmed();
    // Used for the direct insert and, if that fails offline, unchanged as the queued payload.
    QJsonObject row{{QLatin1String("team_id"), teamId}};
    if (const std::optional<QString> project = projectId()) {
        row.insert(QLatin1String("project_id"), *project);
    }
    row.insert(QLatin1String("nev"), nev);
    row.insert(QLatin1String("tipus"), QLatin1String("sajat"));
    if (parentId) row.insert(QLatin1String("parent_id"), *parentId);
    // One key for the first send and the queued one, so that a folder whose answer was lost is
    // not made twice by the replay.
    const QString key = SyncQueue::newOperationKey();
    try {
        const QJsonValue id = co_await SyncQueue::insertOnce(client(), kFolders, key, row);
        Query read = client().from(kFolders);
        read.select(kFolderColumns).eq(QStringLiteral("id"), id.toString());
        // Still inside the try: losing the connection here, after the insert, also leads to the
        // queue.
        const QJsonObject created = co_await read.single();
        co_return created;
    } catch (const std::exception &e) {
        if (!isOfflineError(e)) throw;
    }
    const QString tempId = queue().newTempFolderId();
    co_await queue().enqueueCreateFolder(tempId, row, key);
    // Stands in for the row the backend would have returned; the temporary id lets later changes
    // find the queued creation.
    const QJsonObject queued{{QLatin1String("id"), tempId},
                             {QLatin1String("nev"), nev},
                             {QLatin1String("tipus"), QLatin1String("sajat")},
                             {QLatin1String("parent_id"), orNull(parentId)}};
    co_return queued;
}

// Without a parent the folder moves to the top level.
QCoro::Task<> LocationService::moveFolder(QString folderId, std::optional<QString> parentId) {
    const QJsonObject patch{{QLatin1String("parent_id"), orNull(parentId)}};
    co_await patchFolder(folderId, patch);
}

QCoro::Task<> LocationService::renameFolder(QString folderId, QString name) {
    const QJsonObject patch{{QLatin1String("nev"), name.trimmed()}};
    co_await patchFolder(folderId, patch);
}

// Only an offline error leads on to the queue at the end; a refused request is thrown to the
// caller.
QCoro::Task<> LocationService::patchFolder(QString folderId, QJsonObject patch) {
    // A folder created offline exists only in the queue: the change goes into its creation.
    if (isTempFolder(folderId)) {
        co_await queue().enqueueUpdateFolder(folderId, patch);
        co_return;
    }
    try {
        Query query = client().from(kFolders).update(patch).eq(QLatin1String("id"), folderId);
        co_await query.execute();
        co_return;
    } catch (const std::exception &e) {
        if (!isOfflineError(e)) throw;
    }
    co_await queue().enqueueUpdateFolder(folderId, patch);
}

// The locations in the folder stay and only lose their folder_id. Subfolders are not touched here;
// one whose parent_id still names the deleted folder is shown at the top by orphansToTop.
QCoro::Task<> LocationService::deleteFolder(QString folderId) {
    const QJsonObject unfiled{{QLatin1String("folder_id"), QJsonValue::Null}};
    if (isTempFolder(folderId)) {
        co_await queue().enqueueDeleteFolder(folderId);
        co_return;
    }
    try {
        // Goes before the removal, so that no location is left pointing at a folder that is gone.
        Query unfile =
            client().from(kLocations).update(unfiled).eq(QLatin1String("folder_id"), folderId);
        co_await unfile.execute();
        Query removal = client().from(kFolders).deleteRows().eq(QLatin1String("id"), folderId);
        co_await removal.execute();
        co_return;
    } catch (const std::exception &e) {
        if (!isOfflineError(e)) throw;
    }
    // Queues the whole deletion, even if the connection was lost between the two requests.
    // Clearing folder_id a second time does no harm, because no location refers to the folder by
    // then unless it was filed there since.
    co_await queue().enqueueDeleteFolder(folderId);
}
