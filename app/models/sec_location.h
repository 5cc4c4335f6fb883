#pragma once

#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One calendar day of a security schedule place and what happens on it.
struct SecDay {
    QDate date;
    QString kind;  // "prep", "shoot", "hold" or "wrap"

    // The day key of the date (models/day_key.h).
    QString key() const;

    bool operator==(const SecDay &) const = default;
};

// A place on the security schedule (a row of `security_locations`): a pool location or a freely
// named place, with its shoot start, prep, shoot and wrap day counts, hold days and base.
struct SecLocation {
    qint64 id = 0;  // negative while the row waits in the offline queue
    std::optional<qint64> locationId;
    std::optional<QString> locationNev;  // the pool location's name (embedded "locations")
    std::optional<QString> nev;          // the free name
    std::optional<QString> setNev;       // the pool location's set name
    std::optional<QDate> shootStart;
    int prepDays = 0;
    int shootDays = 1;  // hold days included
    int wrapDays = 0;
    bool hasBase = false;
    std::optional<QString> baseNev;
    QStringList holdNapok;  // day keys, each once, in the row's order

    SecLocation() = default;
    SecLocation(qint64 id, int prepDays, int shootDays, std::optional<QDate> shootStart,
                int wrapDays, std::optional<qint64> locationId = std::nullopt,
                std::optional<QString> locationNev = std::nullopt,
                std::optional<QString> nev = std::nullopt,
                std::optional<QString> setNev = std::nullopt, bool hasBase = false,
                std::optional<QString> baseNev = std::nullopt, QStringList holdNapok = {});

    // Reads a schedule row with its embedded pool location. Throws BudgetFormatError when "id" is
    // no integer, or "location_id", "nev", "base_nev" or the embedded "nev" has the wrong type;
    // every other odd value takes its default.
    static SecLocation fromMap(const QJsonObject &row);
    // The lenient whole number: none gives `fallback`, a number its whole part (toward zero),
    // anything else its text read as an integer ("2.0" and "x" give `fallback`).
    static int intOf(const QJsonValue &value, int fallback);

    // The place's days in date order: the prep days before the shoot start, the shoot days from
    // it (a hold day where its key is in holdNapok), then the wrap days. None without a start.
    QList<SecDay> days() const;
    // The pool name when there is one (even empty), else the free name when not empty, else "—";
    // followed by " · " and the trimmed set name when that is not empty.
    QString displayName() const;

    bool operator==(const SecLocation &) const = default;
};
