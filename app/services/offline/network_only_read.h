#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QString>

#include "services/offline/local_data_cache.h"

// The reads of the services that can also answer for figures kept for good (an export, a closed
// version): those ask the network alone, and the program's own cache answers every other read.
class NetworkOnlyRead {
public:
    // With `networkOnly`, the query's rows: no cached rows answer, a failure of the query is
    // raised, and the rows are written to the key's file as the race writes them. Else the
    // cache's race (LocalDataCache::racedRows). `stored` as for the race.
    static QCoro::Task<QJsonArray> rows(QString key, LocalDataCache::FetchFn fetch, bool networkOnly,
                                        LocalDataCache::StoreFn stored = {});
};
