#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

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
    // Deletes the row with that id.
    static QCoro::Task<> del(backend::BackendClient &client, QString table, QString cacheKey,
                             qint64 id, SyncQueue *queue = nullptr);
};
