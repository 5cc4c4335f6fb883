#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// One page of a locmap document (a row of `locmap_pages`): a map, notes or travel sheet with its
// own state in `viewport` (the keys of locmap_json.h). The stored order sorts the query and is
// not kept. A plain value.
struct LocmapPage {
    QString id;
    QString pageType = QStringLiteral("map");  // "map", "notes" or "travel"; null reads as "map"
    std::optional<QString> title;
    QJsonObject viewport;  // anything but an object reads as empty

    // Reads one row; throws LocmapFormatError when the id is no text or a column holds a value
    // of the wrong kind.
    static LocmapPage fromMap(const QJsonObject &row);

    bool operator==(const LocmapPage &) const = default;
};
