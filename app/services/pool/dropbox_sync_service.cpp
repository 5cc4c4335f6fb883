/*
 * Reads and writes a team's shared folder link and its records of files already turned into
 * photos, in two backend tables. Rows are found by team id, and a single record by the file's id
 * as well. Requests get the client anew through client(), and a failed one throws out of the
 * awaited task. Only unlink() handles an error itself, to fall back on plain deletes.
 */
#include "services/pool/dropbox_sync_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <stdexcept>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/query_builder.h"
#include "services/pool/dropbox_import_service.h"

namespace {

// Rows and parameters, built outside the coroutines (g++ 12 fails on some initializer lists
// inside a coroutine body).
QJsonObject syncRow(const QString &teamId, const QString &link) {
    return {{QStringLiteral("team_id"), teamId},
            {QStringLiteral("url"), link.trimmed()},
            {QStringLiteral("last_sync"),
             QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}

QJsonObject recordRow(const QString &teamId, const QString &dropboxId, qint64 locationId,
                      const QString &photoUrl) {
    return {{QStringLiteral("team_id"), teamId},
            {QStringLiteral("dropbox_id"), dropboxId},
            {QStringLiteral("location_id"), locationId},
            {QStringLiteral("kep_url"), photoUrl}};
}

QJsonObject teamParam(const QString &teamId) {
    // The member name has to be the procedure's own parameter name; the catalogue procedures are
    // called with "p_team" instead.
    return {{QStringLiteral("p_team_id"), teamId}};
}

}  // namespace

DropboxSyncService::DropboxSyncService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &DropboxSyncService::client() const {
    // Called inside the coroutines, so the exception surfaces where the task is awaited.
    if (!client_) throw std::runtime_error("no backend client");
    return *client_;
}

// No row and a row whose url is not text both give no value, so the caller has one case to handle
// for a team without a link.
QCoro::Task<std::optional<QString>> DropboxSyncService::savedUrl(QString teamId) {
    const std::optional<QJsonObject> row = co_await client()
                                               .from(QStringLiteral("dropbox_syncs"))
                                               .select(QStringLiteral("url"))
                                               .eq(QStringLiteral("team_id"), teamId)
                                               .maybeSingle();
    if (!row) co_return std::nullopt;
    const QJsonValue url = row->value(u"url");
    if (!url.isString()) co_return std::nullopt;
    co_return url.toString();
}

// The conflict column team_id makes this one row per team: a second link replaces the first
// instead of standing beside it.
QCoro::Task<> DropboxSyncService::saveUrl(QString teamId, QString link) {
    co_await client()
        .from(QStringLiteral("dropbox_syncs"))
        .upsert(syncRow(teamId, link), QStringLiteral("team_id"))
        .execute();
}

QCoro::Task<> DropboxSyncService::unlink(QString teamId) {
    // C++ allows no co_await inside a catch block, so the handler just sets this flag and the
    // deletes follow after it.
    bool fallback = false;
    try {
        co_await client()
            .rpc(QStringLiteral("unlink_dropbox_sync"), teamParam(teamId))
            .execute();
    } catch (const backend::QueryError &e) {
        // Other errors go on to the caller: deleting table by table is meant for a backend that
        // lacks the procedure, not for one that refused or failed it.
        if (!e.isMissingProcedure()) throw;
        fallback = true;
    }
    if (!fallback) co_return;
    // The file records go first and the link last: a stop between the two leaves the link
    // with fewer records (the next unlink finishes it), never records without their link.
    co_await client()
        .from(QStringLiteral("dropbox_synced_files"))
        .deleteRows()
        .eq(QStringLiteral("team_id"), teamId)
        .execute();
    co_await client()
        .from(QStringLiteral("dropbox_syncs"))
        .deleteRows()
        .eq(QStringLiteral("team_id"), teamId)
        .execute();
}

QCoro::Task<QHash<QString, DropboxSyncRecord>> DropboxSyncService::records(QString teamId) {
    const QJsonArray rows = co_await client()
                                .from(QStringLiteral("dropbox_synced_files"))
                                .select(QStringLiteral("dropbox_id,location_id,kep_url"))
                                .eq(QStringLiteral("team_id"), teamId)
                                .order(QStringLiteral("dropbox_id"))
                                .fetchAll();
    QHash<QString, DropboxSyncRecord> out;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        // The same conversion as for the ids of a listing, so this map can be searched with
        // idText() of a listed item.
        const QString id = DropboxImportService::idText(row.value(u"dropbox_id"));
        // The id is read as a double, exact for whole numbers up to 2^53; a missing member gives 0
        // or an empty text.
        out.insert(id, {qint64(row.value(u"location_id").toDouble()),
                        row.value(u"kep_url").toString()});
    }
    co_return out;
}

QCoro::Task<> DropboxSyncService::upsertRecord(QString teamId, QString dropboxId,
                                               qint64 locationId, QString photoUrl) {
    co_await client()
        .from(QStringLiteral("dropbox_synced_files"))
        .upsert(recordRow(teamId, dropboxId, locationId, photoUrl),
                QStringLiteral("team_id,dropbox_id"))
        .execute();
}

QCoro::Task<> DropboxSyncService::deleteRecord(QString teamId, QString dropboxId) {
    // Both filters are needed: with the file id alone the delete would also ask for other teams'
    // records of the same file.
    co_await client()
        .from(QStringLiteral("dropbox_synced_files"))
        .deleteRows()
        .eq(QStringLiteral("team_id"), teamId)
        .eq(QStringLiteral("dropbox_id"), dropboxId)
        .execute();
}
