/*
 * Maps a folder row to a Folder and back, writing a missing parent as an explicit null.
 */
#include "models/folder.h"

Folder Folder::fromMap(const QJsonObject &row) {
    Folder f;
    f.id = row.value(QStringLiteral("id")).toString();
    f.nev = row.value(QStringLiteral("nev")).toString();
    f.tipus = row.value(QStringLiteral("tipus")).toString();
    const QJsonValue parent = row.value(QStringLiteral("parent_id"));
    // Without the check, toString would turn a null parent into an empty text, and the folder
    // would no longer read as top-level.
    if (parent.isString()) f.parent_id = parent.toString();
    return f;
}

QJsonObject Folder::toMap() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("nev"), nev},
            {QStringLiteral("tipus"), tipus},
            {QStringLiteral("parent_id"),
             parent_id ? QJsonValue(*parent_id) : QJsonValue(QJsonValue::Null)}};
}
