#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/recce_stop.h"

// The arithmetic of a recce's stop times, one day at a time: arrivals on the five-minute grid,
// fixed times met or named, visits, and the drop-off arrival. It reads nothing and writes nothing:
// the recce editor gives it the day's stops and the route's legs and writes what it returns.
class StopTimes {
public:
    // The leg of a route that ends at one point, with the coordinates used for the point.
    struct Leg {
        double km = 0;
        double lat = 0;
        double lng = 0;
        double min = 0;
    };
    // The key of the drop-off's leg in a day's legs (the stops' legs are keyed by their position
    // in the day, from 0).
    static constexpr int kDropoff = -2;

    // One stop as it is to be written.
    struct StopWrite {
        qint64 id = 0;
        std::optional<qint64> locationId;
        std::optional<double> lat;
        std::optional<double> lng;
        int nap = 1;
        int sorrend = 0;
        std::optional<double> travelKm;
        std::optional<double> travelPerc;
        QString ido;
        // A "done" stop whose arrival moved by ten minutes or more: it goes back to "doing".
        bool moved = false;
    };

    struct DropoffArrive {
        QString arrive;
        double km = 0;
        double min = 0;
        bool operator==(const DropoffArrive &) const = default;
    };

    struct Day {
        QList<StopWrite> writes;
        QStringList moved;  // the moved stops' names
        QStringList unmet;  // "<name> (<fixed time>)" of fixed times that cannot be met
        std::optional<DropoffArrive> dropoff;
    };

    // Minutes after midnight as "H:MM": hours modulo 24 without a leading zero.
    static QString fmt(int minutes);
    // A time text read as minutes, moved up to the next multiple of five: the fallback for a text
    // without ":", 8 hours for unreadable hours, 0 minutes for unreadable or missing minutes.
    static int parseTime(const QString &text, int fallback);
    // The local moment a day starts at `start` minutes on the clock: the wall-clock time on that
    // date, so a day the clocks change still leaves at the time the sheet shows (the day's
    // midnight plus the minutes would be an hour off). Minutes past midnight run into the next day.
    static QDateTime departure(const QDate &date, int start);

    // One day from `start` (minutes): `stops` in driving order, the legs keyed as above (a stop
    // without a leg has a leg of 0 minutes unless its travel is manual, and keeps its own
    // coordinates and travel figures), `visitDefault` the minutes of a stop without its own.
    static Day planDay(int nap, const QList<RecceStop> &stops, const QMap<int, Leg> &legs,
                       int start, bool hasDropoff, double visitDefault);
};
