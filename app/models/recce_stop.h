#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// One stop of a recce (a row of `recce_stops`): a pool location (with `locationId`) or a free
// entry, on day `nap` at position `sorrend`, with its visiting time, the drive leg that ends at
// it, its picture, its print style and its organising state. An immutable value: an edit is a
// backend write followed by a fresh read, or a new value built from the old one.
struct RecceStop {
    qint64 id = 0;
    int sorrend = 0;                   // position within its day
    std::optional<QString> ido;        // visiting time span ("9:00-9:45")
    std::optional<qint64> locationId;  // none for a free entry
    QString megnevezes;                // name of the stop
    std::optional<QString> jelenet;    // scenes; the set name of a pool stop
    std::optional<QString> cim;        // address
    std::optional<double> lat;
    std::optional<double> lng;
    std::optional<double> travelPerc;  // drive minutes of the leg ending here
    std::optional<double> travelKm;    // drive kilometres of that leg
    std::optional<int> visitPerc;      // visiting minutes; none: the default visiting time
    bool travelManual = false;         // the leg was entered by hand
    int nap = 1;                       // day number, 1 being the first day
    std::optional<QString> kepUrl;     // picture URL
    bool iroSor = false;               // printed as a blank notes row
    bool szines = true;                // printed as a coloured row
    std::optional<QString> szinHex;    // fill of a coloured row: none (base) or "darker"
    QString szervezes = QStringLiteral("none");  // "none", "doing" or "done"
    std::optional<int> fixNap;         // day route planning must keep the stop on
    std::optional<QString> fixIdo;     // fixed arrival time

    RecceStop() = default;
    // A stop made in code: every other field at its default (not manual, day 1, no notes row,
    // coloured, "none", the rest none).
    RecceStop(qint64 id, int sorrend, QString megnevezes);

    // Reads one row; a missing column reads as null. Throws RecceFormatError when the id is no
    // integer, a text or integer column holds another kind of value, or a coordinate or drive
    // figure is a text that is no number.
    static RecceStop fromMap(const QJsonObject &row);

    // The integer reader of `sorrend` and `nap`: none gives 0, a number its whole part (cut
    // toward zero), anything else its text parsed as an integer, 0 when that fails.
    static int i(const QJsonValue &value);

    bool operator==(const RecceStop &) const = default;
};
