#pragma once

// Small pool rows for tests: a location and a folder row as the backend returns them.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "models/location.h"

namespace pool_rows {

inline Location loc(qint64 id, const char *nev, std::optional<QString> status = std::nullopt,
                    const char *folder = nullptr, const char *kodnev = nullptr) {
    Location l;
    l.id = id;
    l.nev = QString::fromUtf8(nev);
    l.status = std::move(status);
    if (folder) l.folder_id = QString::fromUtf8(folder);
    if (kodnev) l.kodnev = QString::fromUtf8(kodnev);
    return l;
}

inline QJsonObject dir(const char *id, const char *nev, const char *parent = nullptr) {
    return QJsonObject{{"id", id},
                       {"nev", QString::fromUtf8(nev)},
                       {"tipus", "mappa"},
                       {"parent_id", parent ? QJsonValue(parent) : QJsonValue()}};
}

}  // namespace pool_rows
