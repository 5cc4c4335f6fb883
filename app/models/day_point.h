#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// One day's override of a recce's pick-up place, pick-up time and drop-off place (a value of
// `recces.day_points`). A field holding non-blank text replaces the recce's own for that day; a
// blank or absent one leaves the recce's value in force.
struct DayPoint {
    std::optional<QString> pickup;
    std::optional<QString> pickupIdo;  // pick-up time
    std::optional<QString> dropoff;

    // Reads "pickup", "pickup_ido" and "dropoff", each a text or none. Throws RecceFormatError
    // when one holds anything else.
    static DayPoint fromMap(const QJsonObject &map);
    // The stored object: "pickup", "pickup_ido" and "dropoff", each only when its field is not
    // none; an empty text is written as an empty text.
    QJsonObject toMap() const;
    // True when each field is none or the empty text. No trimming: a single blank is something.
    bool isEmpty() const;

    bool operator==(const DayPoint &) const = default;
};
