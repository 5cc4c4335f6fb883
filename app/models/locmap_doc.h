#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// One locmap document version (a row of `locmap_documents`): an annotated location map of one
// shooting day of a project. Versions are separate documents, each pointing back at the one it
// was copied from. A plain value.
struct LocmapDoc {
    QString id;
    QString title;                     // null reads as the empty text
    std::optional<int> dayNumber;      // shooting day, none when not set
    std::optional<QString> shootDate;  // as stored
    int version = 1;                   // null reads as 1
    QString status = QStringLiteral("draft");  // null reads as "draft"
    QJsonObject exportMeta;            // anything but an object reads as empty (locmap_json.h)

    // Reads one row; throws LocmapFormatError when the id is no text or a column holds a value
    // of the wrong kind.
    static LocmapDoc fromMap(const QJsonObject &row);

    // "Castle — D3 (v2)": the title ("LocMap" when empty), " — D" and the day when set, then
    // " (v<version>)".
    QString label() const;

    bool operator==(const LocmapDoc &) const = default;
};
