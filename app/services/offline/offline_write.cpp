/*
 * Sends each write to the backend first and turns to the sync queue and the cached list only for a
 * failure that isOfflineError accepts. A request that works returns from inside its try block;
 * otherwise the code after the block rethrows the kept exception or takes the offline steps.
 * Inserts and updates, single or bulk, take those steps through queueInsert and queueUpdate. An
 * error from the queue itself also reaches the caller, before that row is mirrored.
 */
#include "services/offline/offline_write.h"

#include <exception>

#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/offline_util.h"
#include "services/offline/sync_queue.h"

namespace {

const QString kId = QStringLiteral("id");

SyncQueue &queueOr(SyncQueue *queue) {
    return queue ? *queue : SyncQueue::instance();
}

// The offline steps of one insert: queued first, then mirrored in the cached list under a
// temporary id, which it returns.
QCoro::Task<qint64> queueInsert(QString table, QString cacheKey, QJsonObject row, SyncQueue &queue) {
    // Taken before the first wait, so two inserts started together get different ids.
    const qint64 tempId = queue.newTempLocId();
    // The queued payload stays as the caller gave it; the temporary id travels beside it, and
    // genUpdate and genDelete later find the waiting insert by that id.
    co_await queue.genInsert(table, tempId, row);
    QJsonObject cached = row;
    cached.insert(kId, tempId);
    co_await LocalDataCache::instance().insertRow(cacheKey, cached);
    co_return tempId;
}

// The offline steps of one update: queued first, then mirrored in the cached list.
QCoro::Task<> queueUpdate(QString table, QString cacheKey, qint64 id, QJsonObject patch,
                          SyncQueue &queue) {
    // A patch for a row whose insert still waits is merged into that insert; while a delete of the
    // row waits, nothing is queued.
    co_await queue.genUpdate(table, id, patch);
    const QJsonValue cachedId(id);
    co_await LocalDataCache::instance().patchRow(cacheKey, cachedId, patch);
}

// The insert of both forms; `returning` asks for the new row's id.
QCoro::Task<qint64> insert(backend::BackendClient &client, QString table, QString cacheKey,
                           QJsonObject row, bool returning, SyncQueue &queue) {
    // C++ allows no co_await inside a handler, so the exception is carried out of the try block
    // before the offline steps run.
    std::exception_ptr failure;
    try {
        backend::Query query = client.from(table);
        query.insert(row);
        if (returning) {
            query.select(kId);
            const QJsonObject inserted = co_await query.single();
            const QJsonValue id = inserted.value(kId);
            // An id of 7 passes; 7.5 fails because toInteger() gives 0 for it, and a text "7" is
            // no number. The error's text holds no offline marker, so it reaches the caller and
            // the row is not queued on top of the insert already made.
            if (!id.isDouble() || id.toDouble() != double(id.toInteger()))
                throw std::runtime_error("the backend returned no integer id for the new row");
            co_return id.toInteger();
        }
        co_await query.execute();
        co_return 0;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isOfflineError(failure)) std::rethrow_exception(failure);
    QCoro::Task<qint64> queued = queueInsert(table, cacheKey, row, queue);
    co_return co_await std::move(queued);
}

}  // namespace

QCoro::Task<> OfflineWrite::ins(backend::BackendClient &client, QString table, QString cacheKey,
                                QJsonObject row, SyncQueue *queue) {
    QCoro::Task<qint64> task = insert(client, table, cacheKey, row, false, queueOr(queue));
    co_await std::move(task);
}

QCoro::Task<qint64> OfflineWrite::insReturning(backend::BackendClient &client, QString table,
                                               QString cacheKey, QJsonObject row,
                                               SyncQueue *queue) {
    QCoro::Task<qint64> task = insert(client, table, cacheKey, row, true, queueOr(queue));
    co_return co_await std::move(task);
}

QCoro::Task<> OfflineWrite::upd(backend::BackendClient &client, QString table, QString cacheKey,
                                qint64 id, QJsonObject patch, SyncQueue *queue) {
    std::exception_ptr failure;
    try {
        backend::Query query = client.from(table);
        query.update(patch).eq(kId, id);
        co_await query.execute();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isOfflineError(failure)) std::rethrow_exception(failure);
    QCoro::Task<> queued = queueUpdate(table, cacheKey, id, patch, queueOr(queue));
    co_await std::move(queued);
}

QCoro::Task<std::optional<QJsonArray>> OfflineWrite::insMany(backend::BackendClient &client,
                                                             QString table, QString cacheKey,
                                                             QJsonArray rows, SyncQueue *queue,
                                                             QString select) {
    // An empty list makes no request and gives an empty array, not nullopt, which tells the caller
    // that rows were queued.
    if (rows.isEmpty()) co_return QJsonArray();
    std::exception_ptr failure;
    try {
        backend::Query query = client.from(table);
        query.insert(rows);
        if (select.isEmpty()) {
            co_await query.execute();
            co_return QJsonArray();
        }
        query.select(select);
        co_return co_await query.rows();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isOfflineError(failure)) std::rethrow_exception(failure);
    SyncQueue &q = queueOr(queue);
    // Each row waits for its own queue write, so an error there leaves the earlier rows queued and
    // mirrored. With the counter at -5, three rows get -5, -6 and -7 if nothing else takes an id
    // in between.
    for (const QJsonValue &row : std::as_const(rows)) {
        QCoro::Task<qint64> queued = queueInsert(table, cacheKey, row.toObject(), q);
        co_await std::move(queued);
    }
    co_return std::nullopt;
}

QCoro::Task<> OfflineWrite::updMany(backend::BackendClient &client, QString table,
                                    QString cacheKey, QList<QPair<qint64, QJsonObject>> patches,
                                    QString procedure, SyncQueue *queue) {
    if (patches.isEmpty()) co_return;
    std::exception_ptr failure;
    bool noProcedure = false;
    try {
        QJsonArray rows;
        for (const QPair<qint64, QJsonObject> &p : std::as_const(patches)) {
            QJsonObject row = p.second;
            // Inserted last, the id overrides an "id" in the patch: 7 with {"name":"x"} is sent as
            // {"id":7,"name":"x"}.
            row.insert(kId, p.first);
            rows.append(row);
        }
        QJsonObject args;
        args.insert(QStringLiteral("p_rows"), rows);
        backend::Query call = client.rpc(procedure, args);
        co_await call.execute();
        co_return;
    } catch (const backend::QueryError &e) {
        // Picked out here because a QueryError is never offline and would be rethrown below; the
        // flag lets the single updates run outside the handler.
        if (e.isMissingProcedure())
            noProcedure = true;
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (noProcedure) {
        // A backend without the procedure: the single updates, one after another.
        for (const QPair<qint64, QJsonObject> &p : std::as_const(patches)) {
            // `upd` decides for each row anew whether to queue it; a refusal ends the loop, and
            // the patches before it stay applied or queued.
            QCoro::Task<> one = upd(client, table, cacheKey, p.first, p.second, queue);
            co_await std::move(one);
        }
        co_return;
    }
    if (!isOfflineError(failure)) std::rethrow_exception(failure);
    SyncQueue &q = queueOr(queue);
    for (const QPair<qint64, QJsonObject> &p : std::as_const(patches)) {
        QCoro::Task<> queued = queueUpdate(table, cacheKey, p.first, p.second, q);
        co_await std::move(queued);
    }
}

QCoro::Task<> OfflineWrite::del(backend::BackendClient &client, QString table, QString cacheKey,
                                qint64 id, SyncQueue *queue) {
    std::exception_ptr failure;
    try {
        backend::Query query = client.from(table);
        query.deleteRows().eq(kId, id);
        co_await query.execute();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isOfflineError(failure)) std::rethrow_exception(failure);
    // For a row whose insert still waits, genDelete cancels that insert and queues no delete, so
    // neither is sent.
    co_await queueOr(queue).genDelete(table, id);
    const QJsonValue cachedId(id);
    co_await LocalDataCache::instance().deleteRow(cacheKey, cachedId);
}
