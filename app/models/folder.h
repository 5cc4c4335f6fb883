#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// One folder of a team's pool (table `folders`), as the folder list and createFolder give it:
// {"id", "nev", "tipus", "parent_id"}. A folder created offline carries "tmp_<n>" as its id until
// the sync queue has created it on the backend.
struct Folder {
    QString id;
    QString nev;
    QString tipus;
    std::optional<QString> parent_id;  // none for a top-level folder

    // Missing or non-text members read as empty texts (parent_id as none).
    static Folder fromMap(const QJsonObject &row);
    QJsonObject toMap() const;
    bool isTemporary() const { return id.startsWith(QLatin1String("tmp_")); }

    bool operator==(const Folder &) const = default;
};
