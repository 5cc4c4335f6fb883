#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "models/day_point.h"
#include "models/recce_contact.h"

// A scouting plan of one or more days (a row of `recces`): its header (name, dates, the names on
// the plan, weather, contacts, the default pick-up and drop-off with their times and fills) and
// its per-day overrides. Day n is the n-th date of `napok` when that list is not empty, else
// `datum` plus n - 1 days. An immutable value: an edit is a backend write followed by a fresh
// read, or a new value built from the old one.
struct Recce {
    qint64 id = 0;
    QString nev;
    std::optional<QDate> datum;      // first day
    std::optional<QDate> datumVege;  // last day; none for a recce of one day
    std::optional<QString> projektNev;
    std::optional<QString> cegNev;
    std::optional<QString> idojaras;   // weather text of the header
    std::optional<QString> kontaktok;  // contacts as free text
    QList<RecceContact> kontaktLista;
    std::optional<QString> pickup;
    std::optional<QString> dropoff;
    std::optional<QString> pickupIdo;   // default pick-up time
    std::optional<QString> dropoffIdo;  // default drop-off (arrival) time
    QList<QDate> napok;                 // the days, ascending (duplicates kept)
    QMap<int, DayPoint> dayPoints;      // day number -> pick-up and drop-off override
    QMap<int, QString> dayWeather;      // day number -> weather text
    std::optional<QString> pickupSzin;   // fill of the pick-up rows: none, "darker" or "none"
    std::optional<QString> dropoffSzin;  // fill of the drop-off rows

    Recce() = default;
    // A recce made without a row: empty lists and maps, every other field none.
    Recce(qint64 id, QString nev);

    // Reads one row; a missing column reads as null. Throws RecceFormatError when the id is no
    // integer or a text column holds another kind of value, or a day override holds a value
    // that is no text. Lists and maps of the wrong kind, their elements that are not objects,
    // day keys that are no numbers, dates that do not parse and empty weather texts are dropped.
    static Recce fromMap(const QJsonObject &row);

    // The date reader of backend rows: none stays none; a text (or a number in decimal) is read
    // as an ISO 8601 calendar date, with or without separators, optionally followed by a time
    // with a fraction and a zone. Without a zone the result is local time, with one the UTC
    // instant. Anything that does not parse gives none.
    static std::optional<QDateTime> d(const QJsonValue &value);

    bool operator==(const Recce &) const = default;
};
