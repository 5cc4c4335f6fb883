#pragma once

#include <QJsonObject>
#include <QString>

// One entry of a recce's structured contact list (the objects of `recces.kontakt_lista`).
struct RecceContact {
    QString role;
    QString name;
    QString tel;

    // Reads "role", "name" and "tel": each "" when missing or null. Throws RecceFormatError when
    // one holds anything but a text.
    static RecceContact fromMap(const QJsonObject &map);
    // The stored object {"role", "name", "tel"}.
    QJsonObject toMap() const;

    bool operator==(const RecceContact &) const = default;
};
