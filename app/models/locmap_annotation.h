#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// One annotation of a locmap map page (a row of `locmap_annotations`): an area, marker, label,
// route line or off-map arrow, its place in `geometry` and a label's text in `labelContent`
// (the keys of locmap_json.h), a label's links naming the annotations it points at. The stored
// `location_id` is not read. A plain value; the editor keeps changeable copies of its own.
struct LocmapAnnotation {
    QString id;
    QString kind = QStringLiteral("marker");  // null reads as "marker"; unknown kinds are kept
    std::optional<QString> category;
    QJsonObject geometry;                     // anything but an object reads as empty
    std::optional<QJsonObject> labelContent;  // none unless the column holds an object
    QStringList linkIds;  // texts kept, numbers and yes/no turned into their text, others dropped

    // Reads one row; throws LocmapFormatError when the id is no text or a column holds a value
    // of the wrong kind.
    static LocmapAnnotation fromMap(const QJsonObject &row);

    bool operator==(const LocmapAnnotation &) const = default;
};
