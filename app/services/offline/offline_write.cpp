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

// The insert of both forms; `returning` asks for the new row's id.
QCoro::Task<qint64> insert(backend::BackendClient &client, QString table, QString cacheKey,
                           QJsonObject row, bool returning, SyncQueue &queue) {
    std::exception_ptr failure;
    try {
        backend::Query query = client.from(table);
        query.insert(row);
        if (returning) {
            query.select(kId);
            const QJsonObject inserted = co_await query.single();
            const QJsonValue id = inserted.value(kId);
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

    // Taken before the first wait, so two inserts started together get different ids.
    const qint64 tempId = queue.newTempLocId();
    co_await queue.genInsert(table, tempId, row);
    QJsonObject cached = row;
    cached.insert(kId, tempId);
    co_await LocalDataCache::instance().insertRow(cacheKey, cached);
    co_return tempId;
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
    co_await queueOr(queue).genUpdate(table, id, patch);
    const QJsonValue cachedId(id);
    co_await LocalDataCache::instance().patchRow(cacheKey, cachedId, patch);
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
    co_await queueOr(queue).genDelete(table, id);
    const QJsonValue cachedId(id);
    co_await LocalDataCache::instance().deleteRow(cacheKey, cachedId);
}
