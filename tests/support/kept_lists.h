#pragma once

// The lists that the program's offline cache kept of earlier reads, forgotten at once. A kept
// list answers a read that the backend is slow to answer (a loaded machine); a test that writes
// rows outside the program and reads them again through it forgets the lists first, since they
// do not hold what was written since.
#include <QDir>
#include <QStringList>

#include "core/app_paths.h"
#include "services/offline/local_data_cache.h"

namespace testing_support {

inline void forgetKeptLists() {
    LocalDataCache::instance().waitForIdle();
    QDir home(AppPaths::appSupportDir());
    for (const QString &file : home.entryList({QStringLiteral("cache_*.json")}, QDir::Files))
        home.remove(file);
}

}  // namespace testing_support
