/*
 * Serves a read through the cache's race, or straight from the network with the rows saved before
 * they are returned.
 */
#include "services/offline/network_only_read.h"

QCoro::Task<QJsonArray> NetworkOnlyRead::rows(QString key, LocalDataCache::FetchFn fetch,
                                              bool networkOnly, LocalDataCache::StoreFn stored) {
    LocalDataCache &cache = LocalDataCache::instance();
    if (!networkOnly) {
        QCoro::Task<QJsonArray> race = cache.racedRows(key, std::move(fetch), nullptr, std::move(stored));
        co_return co_await std::move(race);
    }
    QCoro::Task<QJsonArray> read = fetch();
    const QJsonArray rows = co_await std::move(read);
    // A failed fetch has thrown by now, so nothing is saved for it.
    co_await cache.saveRaw(key, rows, std::move(stored));
    co_return rows;
}
