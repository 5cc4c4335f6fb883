/*
 * Reads and writes the project map's layers, drawings, annex states and public share through the
 * backend client. Layers and drawings are read through the local cache under a key per project,
 * while annex states, the share and the writes go straight to the backend. The methods that need a
 * project take it from the current project context when they start; annex states and the share do
 * nothing or return empty without one. Two writes have a second path for a backend that lacks the
 * needed key or procedure: they read the stored row, merge the change and write it back.
 */
#include "services/projectmap/map_features_service.h"

#include <QDebug>
#include <QLocale>
#include <QRandomGenerator>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "core/config.h"
#include "models/row_fields.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"

using backend::BackendClient;
using backend::Nulls;
using backend::Order;
using backend::Query;
using backend::QueryError;

namespace {

const QString kLayers = QStringLiteral("map_layers");
const QString kFeatures = QStringLiteral("map_features");
const QString kAnnexState = QStringLiteral("map_annex_state");
const QString kProjectId = QStringLiteral("project_id");
const QString kAnnexId = QStringLiteral("annex_id");

// The client is held through a QPointer, which turns null when the object is destroyed, so it is
// resolved anew for each request and not kept as a reference across an await.
BackendClient &live(const QPointer<BackendClient> &client) {
    return backend::requireClient(client);
}

// Project "42" gives "map_layers_42" for layers; without a project the key ends in "np", which
// keeps those rows apart in the cache.
QString cacheKey(const QString &prefix, const std::optional<QString> &projectId) {
    return prefix + (projectId ? *projectId : QStringLiteral("np"));
}

// The project's rows, or without a project those that belong to none: a user's map without a
// project never shows another project's drawings.
Query &scoped(Query &query, const std::optional<QString> &projectId) {
    if (projectId) return query.eq(kProjectId, *projectId);
    return query.isFilter(kProjectId, QJsonValue::Null);
}

// Takes its arguments by value because they must live in the coroutine's own frame: the caller's
// copies may be gone when it resumes after the await.
QCoro::Task<QJsonArray> loadRows(QPointer<BackendClient> client, QString table, QString columns,
                                 std::optional<QString> projectId) {
    Query query = live(client).from(table).select(columns);
    // The filter and order calls act on `query` itself, so their result is not assigned. The id as
    // second order settles rows with the same or no `sorrend`, which keeps the order the same from
    // one load to the next.
    scoped(query, projectId)
        .order(QStringLiteral("sorrend"), Order::Descending, Nulls::Last)
        .order(QStringLiteral("id"), Order::Descending);
    QJsonArray rows = co_await query.fetchAll();
    co_return rows;
}

void logSkipped(const QString &table, const QList<MapSkippedRow> &skipped) {
    for (const MapSkippedRow &s : skipped) {
        // A text id is logged in quotes and a number without, so the id "7" and the id 7 can be
        // told apart in the log.
        const QString id =
            s.id.isDouble()   ? QString::number(s.id.toDouble(), 'g', QLocale::FloatingPointShortest)
            : s.id.isString() ? QLatin1Char('"') + s.id.toString() + QLatin1Char('"')
                              : QStringLiteral("(none)");
        qWarning().noquote()
            << QStringLiteral("[projectmap] %1 row with id %2 left out: %3").arg(table, id, s.reason);
    }
}

// Without a project the key is left out of the row and not sent as null.
QJsonObject withProject(QJsonObject row, const std::optional<QString> &projectId) {
    if (projectId) row.insert(kProjectId, *projectId);
    return row;
}

// The backend cannot upsert on the pair (no unique key on it): PostgreSQL's 42P10.
bool refusesPairUpsert(const QueryError &e) {
    // The one error code that setAnnexState answers with its second path.
    return e.code() == QLatin1String("42P10");
}

}  // namespace

// Used for loading and also for the row returned by an insert, so a new layer or drawing is built
// from the same columns as a loaded one. A column added to a model has to be added here too.
const QString MapFeaturesService::kLayerColumns = QStringLiteral("id, nev, szin, lathato, sorrend");
const QString MapFeaturesService::kFeatureColumns =
    QStringLiteral("id, layer_id, tipus, nev, leiras, szin, ikon, coords");
const QString MapFeaturesService::kNewLayerName = QStringLiteral("Új réteg");

MapFeaturesService::MapFeaturesService() : MapFeaturesService(BackendClient::instance()) {}

// A null `cache` selects the shared instance.
MapFeaturesService::MapFeaturesService(BackendClient &client, LocalDataCache *cache)
    : client_(&client), cache_(cache ? cache : &LocalDataCache::instance()) {}

BackendClient &MapFeaturesService::client() const {
    return live(client_);
}

QString MapFeaturesService::layersCacheKey(const std::optional<QString> &projectId) {
    return cacheKey(QStringLiteral("map_layers_"), projectId);
}

QString MapFeaturesService::featuresCacheKey(const std::optional<QString> &projectId) {
    return cacheKey(QStringLiteral("map_features_"), projectId);
}

QCoro::Task<QList<MapLayerRow>> MapFeaturesService::fetchLayers() {
    // Read once, before the await, so that the cache key and the query name the same project even
    // if the current project changes while the load is running.
    const std::optional<QString> projectId = currentProjectId();
    const QPointer<BackendClient> client = client_;
    // The query is made outside the awaited expression: a temporary there is destroyed twice
    // by the compiler's coroutine code.
    LocalDataCache::FetchFn load = [client, projectId]() {
        // The captures are copies and `this` is not among them, so the load does not depend on the
        // service staying alive. The lambda is no coroutine itself: it hands its captures by value
        // to loadRows, which keeps them in its own frame.
        return loadRows(client, kLayers, kLayerColumns, projectId);
    };
    const QJsonArray rows = co_await cache_->racedRows(layersCacheKey(projectId), std::move(load));
    QList<MapSkippedRow> skipped;
    QList<MapLayerRow> out = MapLayerRow::fromRows(rows, &skipped);
    // Rows reported as skipped are only logged; the call still returns the list, so a bad row does
    // not stop the map from loading.
    logSkipped(kLayers, skipped);
    co_return out;
}

QCoro::Task<QList<MapFeature>> MapFeaturesService::fetchFeatures() {
    const std::optional<QString> projectId = currentProjectId();
    const QPointer<BackendClient> client = client_;
    // The query is made outside the awaited expression: a temporary there is destroyed twice
    // by the compiler's coroutine code.
    LocalDataCache::FetchFn load = [client, projectId]() {
        // Built like the load in fetchLayers, with copies only, for the same reasons.
        return loadRows(client, kFeatures, kFeatureColumns, projectId);
    };
    const QJsonArray rows = co_await cache_->racedRows(featuresCacheKey(projectId), std::move(load));
    QList<MapSkippedRow> skipped;
    QList<MapFeature> out = MapFeature::fromRows(rows, &skipped);
    logSkipped(kFeatures, skipped);
    co_return out;
}

QCoro::Task<MapLayerRow> MapFeaturesService::addLayer() {
    const QJsonObject row =
        withProject(QJsonObject{{QStringLiteral("nev"), kNewLayerName}}, currentProjectId());
    // Asks for the new row back, since the id and the columns not sent are filled in by the
    // backend.
    const Query insert = client().from(kLayers).insert(row).select(kLayerColumns);
    const QJsonObject made = co_await insert.single();
    co_return MapLayerRow::fromMap(made);
}

// Sends only the fields that are set, so the other columns keep their stored values. With just
// `lathato` set to false the change is {"lathato": false}.
QCoro::Task<> MapFeaturesService::updateLayer(qint64 layerId, MapLayerUpdate values) {
    QJsonObject change;
    if (values.nev) change.insert(QStringLiteral("nev"), values.nev->trimmed());
    if (values.szin) change.insert(QStringLiteral("szin"), *values.szin);
    if (values.lathato) change.insert(QStringLiteral("lathato"), *values.lathato);
    // With nothing to change no request is made.
    if (change.isEmpty()) co_return;
    const Query update = client().from(kLayers).update(change).eq(QStringLiteral("id"), layerId);
    co_await update.execute();
}

// The request names the layer's row alone; this method sends nothing about the drawings that lie
// on it.
QCoro::Task<> MapFeaturesService::deleteLayer(qint64 layerId) {
    const Query del = client().from(kLayers).deleteRows().eq(QStringLiteral("id"), layerId);
    co_await del.execute();
}

QCoro::Task<MapFeature> MapFeaturesService::addFeature(QList<MapPoint> coords, qint64 layerId,
                                                       QString tipus) {
    // The name goes out as an empty text, to be set later through updateFeature. Both methods
    // convert points with coordsTo, so coordinates are stored in one form.
    const QJsonObject row = withProject(QJsonObject{{QStringLiteral("layer_id"), layerId},
                                                    {QStringLiteral("tipus"), tipus},
                                                    {QStringLiteral("nev"), QString()},
                                                    {QStringLiteral("coords"),
                                                     MapFeature::coordsTo(coords)}},
                                        currentProjectId());
    const Query insert = client().from(kFeatures).insert(row).select(kFeatureColumns);
    QJsonObject made = co_await insert.single();
    // The values sent stand in for what the backend did not return.
    if (row_fields::absent(made.value(QStringLiteral("layer_id"))))
        made.insert(QStringLiteral("layer_id"), layerId);
    if (row_fields::absent(made.value(QStringLiteral("tipus"))))
        made.insert(QStringLiteral("tipus"), tipus);
    co_return MapFeature::fromMap(made);
}

// Works like updateLayer: fields left unset are not sent, and an update without any makes no
// request. Name and description are trimmed first, so a text of blanks is stored as an empty one.
QCoro::Task<> MapFeaturesService::updateFeature(qint64 featureId, MapFeatureUpdate values) {
    QJsonObject change;
    if (values.nev) change.insert(QStringLiteral("nev"), values.nev->trimmed());
    if (values.leiras) change.insert(QStringLiteral("leiras"), values.leiras->trimmed());
    if (values.szin) change.insert(QStringLiteral("szin"), *values.szin);
    if (values.ikon) change.insert(QStringLiteral("ikon"), *values.ikon);
    if (values.layerId) change.insert(QStringLiteral("layer_id"), *values.layerId);
    if (values.coords) change.insert(QStringLiteral("coords"), MapFeature::coordsTo(*values.coords));
    if (change.isEmpty()) co_return;
    const Query update =
        client().from(kFeatures).update(change).eq(QStringLiteral("id"), featureId);
    co_await update.execute();
}

QCoro::Task<> MapFeaturesService::deleteFeature(qint64 featureId) {
    const Query del = client().from(kFeatures).deleteRows().eq(QStringLiteral("id"), featureId);
    co_await del.execute();
}

// Returns the stored annex states by annex id, read from the backend without the cache. An annex
// without a row is simply not in the result, and without a project the result is empty.
QCoro::Task<MapAnnexStates> MapFeaturesService::fetchAnnexState() {
    MapAnnexStates out;
    const std::optional<QString> projectId = currentProjectId();
    if (!projectId) co_return out;
    Query query = client().from(kAnnexState).select(QStringLiteral("annex_id, lathato, layer_id"));
    query.eq(kProjectId, *projectId).order(kAnnexId);
    const QJsonArray rows = co_await query.fetchAll();
    QList<MapSkippedRow> skipped;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        // The try is inside the loop so that a row with a bad value is noted and left out while
        // the remaining rows are still read.
        try {
            const auto fail = [](const QString &column, const QString &what) {
                throw MapFormatError(QStringLiteral("map_annex_state column %1: %2")
                                         .arg(column, what)
                                         .toUtf8()
                                         .toStdString());
            };
            const std::optional<qint64> annexId = row_fields::whole<qint64>(row, kAnnexId, fail);
            // `fail` always throws, so the id is known to be set where it is dereferenced below.
            if (!annexId) fail(kAnnexId, QStringLiteral("missing"));
            MapAnnexState state;
            // Only a JSON false hides the annex; a null or absent value counts as shown.
            state.lathato = row.value(QStringLiteral("lathato")) != QJsonValue(false);
            state.layerId = row_fields::whole<qint64>(row, QStringLiteral("layer_id"), fail);
            out.insert(*annexId, state);
        } catch (const MapFormatError &e) {
            skipped.append({row.value(kAnnexId), QString::fromUtf8(e.what())});
        }
    }
    logSkipped(kAnnexState, skipped);
    co_return out;
}

// Changes the annex's visibility, its layer or both in the current project; without a project it
// does nothing. It tries one upsert first and turns to mergeAnnexState only when the backend
// refuses the pair as conflict target.
QCoro::Task<> MapFeaturesService::setAnnexState(qint64 annexId, MapAnnexChange change) {
    const std::optional<QString> projectId = currentProjectId();
    if (!projectId) co_return;
    // Only the values given are sent: the upsert creates a missing row with the table's defaults
    // (shown, no layer) and otherwise changes only these columns, so a change made meanwhile to
    // the other column stays.
    QJsonObject row{{kProjectId, *projectId}, {kAnnexId, annexId}};
    if (change.lathato) row.insert(QStringLiteral("lathato"), *change.lathato);
    // Clearing the layer takes precedence: when a change carries both the flag and a layer id, the
    // id is ignored. mergeAnnexState keeps the same precedence, and the two must agree.
    if (change.layerTorles) {
        row.insert(QStringLiteral("layer_id"), QJsonValue::Null);
    } else if (change.layerId) {
        row.insert(QStringLiteral("layer_id"), *change.layerId);
    }
    // C++ does not allow co_await inside a catch handler, so the handler only notes the refusal
    // and the second path runs after it.
    bool refused = false;
    try {
        const Query upsert = client().from(kAnnexState).upsert(
            row, QStringLiteral("project_id,annex_id"), false, false);
        co_await upsert.execute();
        co_return;
    } catch (const QueryError &e) {
        // Any other query error goes on to the caller; merging would not cure it.
        if (!refusesPairUpsert(e)) throw;
        refused = true;
    }
    Q_ASSERT(refused);
    co_await mergeAnnexState(*projectId, annexId, change);
}

// Without an upsert on the pair: read the stored row, merge the change into it and write the
// whole row back.
QCoro::Task<> MapFeaturesService::mergeAnnexState(QString projectId, qint64 annexId,
                                                  MapAnnexChange change) {
    const Query read = client()
                           .from(kAnnexState)
                           .select(QStringLiteral("lathato, layer_id"))
                           .eq(kProjectId, projectId)
                           .eq(kAnnexId, annexId)
                           .limit(1);
    const std::optional<QJsonObject> stored = co_await read.maybeSingle();
    // A given value wins, then the stored one; with no row, or a stored value other than false,
    // the annex is shown. This matches how fetchAnnexState reads the column.
    const bool lathato =
        change.lathato ? *change.lathato
                       : !(stored && stored->value(QStringLiteral("lathato")) == QJsonValue(false));
    QJsonValue layerId = QJsonValue::Null;
    if (change.layerTorles) {
        layerId = QJsonValue::Null;
    } else if (change.layerId) {
        layerId = *change.layerId;
    } else if (stored) {
        // The change says nothing about the layer, so the stored one is kept, because the update
        // below writes both columns. With false and layer 5 stored, a change to layer 8 writes
        // false and 8, while a change to shown writes true and 5.
        layerId = stored->value(QStringLiteral("layer_id"));
        // Inserting an undefined value into a QJsonObject drops the key, so it is made an explicit
        // null to keep the column in the request.
        if (layerId.isUndefined()) layerId = QJsonValue::Null;
    }
    const QJsonObject values{{QStringLiteral("lathato"), lathato},
                             {QStringLiteral("layer_id"), layerId}};
    // A row that was found is updated by its pair of ids; otherwise a new one is inserted, which
    // also has to carry those two ids.
    if (stored) {
        const Query update = client()
                                 .from(kAnnexState)
                                 .update(values)
                                 .eq(kProjectId, projectId)
                                 .eq(kAnnexId, annexId);
        co_await update.execute();
    } else {
        QJsonObject row = values;
        row.insert(kProjectId, projectId);
        row.insert(kAnnexId, annexId);
        const Query insert = client().from(kAnnexState).insert(row);
        co_await insert.execute();
    }
}

// ---- The public share ----------------------------------------------------------------------

namespace {

const QString kShare = QStringLiteral("map_share");

// Builds the share from its row. `enabled` is off only for a JSON false, and a `perms` that is not
// an object becomes an empty one, for which sharePermOn gives the default of each key.
MapShareInfo shareFrom(const QJsonObject &row) {
    MapShareInfo info;
    info.token = row.value(QStringLiteral("token")).toString();
    info.enabled = row.value(QStringLiteral("enabled")) != QJsonValue(false);
    info.perms = row.value(QStringLiteral("perms")).toObject();
    info.url = MapFeaturesService::shareUrl(info.token);
    return info;
}

}  // namespace

const QStringList &MapFeaturesService::sharePermKeys() {
    static const QStringList keys{QStringLiteral("fotok"), QStringLiteral("cimek"),
                                  QStringLiteral("rajzok"), QStringLiteral("utvonal"),
                                  QStringLiteral("rejtettek")};
    return keys;
}

// A key that is not stored has a default: "rejtettek" is on only when stored as true, the others
// are on unless stored as false. With empty permissions "fotok" is therefore on and "rejtettek"
// off.
bool MapFeaturesService::sharePermOn(const QJsonObject &perms, const QString &key) {
    const QJsonValue v = perms.value(key);
    if (key == QLatin1String("rejtettek")) return v == QJsonValue(true);
    return v != QJsonValue(false);
}

// The token is appended without escaping, which suits the hexadecimal digits newShareToken makes.
QString MapFeaturesService::shareUrl(const QString &token) {
    return AppConfig::webPublicAddress() + QStringLiteral("/share/map.html?t=") + token;
}

// Makes 32 hexadecimal digits of four random bits each, 128 bits in all, drawn from the operating
// system's generator. The upper limit of bounded is exclusive, so the index runs from 0 to 15.
QString MapFeaturesService::newShareToken() {
    QString token;
    token.reserve(32);
    for (int i = 0; i < 32; ++i)
        token.append(QChar::fromLatin1("0123456789abcdef"[QRandomGenerator::system()->bounded(16)]));
    return token;
}

// Returns no value both without a project and when the project has no share row yet; it never
// creates one.
QCoro::Task<std::optional<MapShareInfo>> MapFeaturesService::shareInfo() {
    const std::optional<QString> projectId = currentProjectId();
    if (!projectId) co_return std::nullopt;
    const Query read = client()
                           .from(kShare)
                           .select(QStringLiteral("token, enabled, perms"))
                           .eq(kProjectId, *projectId)
                           .limit(1);
    const std::optional<QJsonObject> row = co_await read.maybeSingle();
    if (!row) co_return std::nullopt;
    co_return shareFrom(*row);
}

QCoro::Task<std::optional<MapShareInfo>> MapFeaturesService::ensureShare() {
    const std::optional<QString> projectId = currentProjectId();
    // Without a project there is nothing to share, and no row is made.
    if (!projectId) co_return std::nullopt;
    // An existing share is returned as it is, so opening it again keeps its token and the links
    // already given out.
    std::optional<MapShareInfo> found = co_await shareInfo();
    if (found) co_return found;
    // A share made meanwhile (another open of the dialog) is kept: the insert then does nothing
    // and the one row is read back.
    const QJsonObject row{{QStringLiteral("token"), newShareToken()}, {kProjectId, *projectId}};
    const Query insert = client().from(kShare).upsert(row, QStringLiteral("project_id"), true);
    co_await insert.execute();
    // The row is read back and not built from the token made above, because the stored one may
    // come from another call and then holds a different token.
    found = co_await shareInfo();
    co_return found;
}

// Switches one permission of the project's share. The procedure gets only the key and its value;
// the path below it, for a backend without that procedure, has to write the whole map.
QCoro::Task<> MapFeaturesService::setSharePerm(QString key, bool value) {
    const std::optional<QString> projectId = currentProjectId();
    if (!projectId) co_return;
    bool missing = false;
    try {
        const Query set = client().rpc(QStringLiteral("map_share_set_perm"),
                                       {{QStringLiteral("p_project"), *projectId},
                                        {QStringLiteral("p_key"), key},
                                        {QStringLiteral("p_value"), value}});
        co_await set.execute();
        co_return;
    } catch (const QueryError &e) {
        // Only the absence of the procedure leads to the second path; other errors reach the
        // caller. As in setAnnexState, the flag carries this out of the handler, where awaiting is
        // not allowed.
        if (!e.isMissingProcedure()) throw;
        missing = true;
    }
    Q_ASSERT(missing);
    // A backend without the procedure: read the map, set the key, write the map back.
    const Query read = client()
                           .from(kShare)
                           .select(QStringLiteral("perms"))
                           .eq(kProjectId, *projectId)
                           .limit(1);
    const std::optional<QJsonObject> row = co_await read.maybeSingle();
    // Without a share row there is nothing to set a permission on, and none is created here; that
    // is left to ensureShare.
    if (!row) co_return;
    QJsonObject perms = row->value(QStringLiteral("perms")).toObject();
    // Set in the map just read, so the other keys are written back with their stored values.
    perms.insert(key, value);
    const Query update = client()
                             .from(kShare)
                             .update({{QStringLiteral("perms"), perms}})
                             .eq(kProjectId, *projectId);
    co_await update.execute();
}

// Changes only `enabled`: token and permissions stay, so a share switched off and on again keeps
// its link. If the project has no share row, the update matches nothing.
QCoro::Task<> MapFeaturesService::setShareEnabled(bool value) {
    const std::optional<QString> projectId = currentProjectId();
    if (!projectId) co_return;
    const Query update = client()
                             .from(kShare)
                             .update({{QStringLiteral("enabled"), value}})
                             .eq(kProjectId, *projectId);
    co_await update.execute();
}
