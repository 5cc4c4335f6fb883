#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

class SyncQueue;

namespace backend {
class BackendClient;
}

// Writes of rows with an integer "id" that keep working without a connection: when the backend
// cannot be reached (isOfflineError), the write is queued in the sync queue and mirrored in the
// disk cache list `cacheKey`, and the call returns as if it had worked. Every other failure (a
// refusal by the backend, an authentication error, ...) reaches the caller unchanged, with
// nothing queued or cached. The queue step comes before the cache step, so a crash between the
// two leaves the write queued and the cached list one step behind until its next fresh read.
// The writes use SyncQueue::instance() unless a queue is given (tests make their own).
class OfflineWrite {
public:
    // Inserts the row.
    static QCoro::Task<> ins(backend::BackendClient &client, QString table, QString cacheKey,
                             QJsonObject row, SyncQueue *queue = nullptr);
    // Inserts the row and returns its id: the backend's, or a temporary (negative) id when the
    // write was queued.
    static QCoro::Task<qint64> insReturning(backend::BackendClient &client, QString table,
                                            QString cacheKey, QJsonObject row,
                                            SyncQueue *queue = nullptr);
    // Sets the patch's columns on the row with that id.
    static QCoro::Task<> upd(backend::BackendClient &client, QString table, QString cacheKey,
                             qint64 id, QJsonObject patch, SyncQueue *queue = nullptr);
    // Inserts the rows in one request and returns the stored rows' `select` columns, in the
    // order of `rows` (no columns asked: an empty list). Offline every row is queued and mirrored
    // on its own, in order, as `ins` does it for one, so the queue replays them as single
    // inserts; then it returns none.
    static QCoro::Task<std::optional<QJsonArray>> insMany(backend::BackendClient &client, QString table,
                                                          QString cacheKey, QJsonArray rows,
                                                          SyncQueue *queue = nullptr,
                                                          QString select = QString());
    // Sets each patch's columns on the row with its id, all in one call of the remote procedure
    // `procedure` (argument "p_rows": the patches, each with its "id"). A backend without the
    // procedure gets one `upd` per row, in order. Offline every patch is queued and mirrored on
    // its own, in order, as `upd` does it for one, so the queue replays them as single updates.
    static QCoro::Task<> updMany(backend::BackendClient &client, QString table, QString cacheKey,
                                 QList<QPair<qint64, QJsonObject>> patches, QString procedure,
                                 SyncQueue *queue = nullptr);
    // Deletes the row with that id.
    static QCoro::Task<> del(backend::BackendClient &client, QString table, QString cacheKey,
                             qint64 id, SyncQueue *queue = nullptr);
};
