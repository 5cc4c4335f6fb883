/*
 * Works out one day's stop times by carrying a cursor, in minutes after midnight, from each
 * departure to the next arrival. Each stop adds its travel, is rounded up to the grid, is held
 * against its fixed time and then has its visit added. The drop-off starts from the cursor the
 * last stop leaves, so the stops must come in driving order.
 */
#include "services/recce/stop_times.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Up to the next multiple of five minutes.
int onGrid(double minutes) {
    return int(std::ceil(minutes / 5.0)) * 5;
}

int readInt(const QString &part, int fallback) {
    bool ok = false;
    const int v = part.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

}  // namespace

QString StopTimes::fmt(int minutes) {
    // Only the hour wraps: 1510 minutes is hour 25 and 10 minutes, shown as "1:10".
    const int hours = (minutes / 60) % 24;
    const int rest = minutes % 60;
    return QStringLiteral("%1:%2").arg(hours).arg(rest, 2, 10, QLatin1Char('0'));
}

QDateTime StopTimes::departure(const QDate &date, int start) {
    // A negative start counts as midnight; 1500 becomes 1:00 on the following date.
    const int clamped = std::max(start, 0);
    const int inDay = clamped % (24 * 60);
    return QDateTime(date.addDays(clamped / (24 * 60)), QTime(inDay / 60, inDay % 60));
}

int StopTimes::parseTime(const QString &text, int fallback) {
    if (!text.contains(QLatin1Char(':'))) return fallback;
    const QStringList parts = text.split(QLatin1Char(':'));
    const int hours = readInt(parts.value(0), 8);
    const int minutes = parts.size() > 1 ? readInt(parts.value(1), 0) : 0;
    // Adding 4 before the whole-number division rounds up: 481 becomes 485, while 480 stays. The
    // fallback above is returned unrounded, so a caller's -1 survives as a marker.
    return (hours * 60 + minutes + 4) / 5 * 5;
}

StopTimes::Day StopTimes::planDay(int nap, const QList<RecceStop> &stops,
                                  const QMap<int, Leg> &legs, int start, bool hasDropoff,
                                  double visitDefault) {
    Day day;
    const int defaultVisit = int(std::round(visitDefault));
    double cursor = start;
    for (int i = 0; i < stops.size(); ++i) {
        const RecceStop &s = stops[i];
        const auto leg = legs.constFind(i);
        const bool routed = leg != legs.constEnd();
        // Manual travel wins over a routed leg, and counts as 0 minutes when it has no value.
        const double minutes =
            s.travelManual ? s.travelPerc.value_or(0) : (routed ? leg->min : 0);
        int arrival = onGrid(cursor + minutes);
        const int fixed = parseTime(s.fixIdo.value_or(QString()), -1);
        // A non-negative result needs a text with ":", so fixIdo has a value here. An early
        // arrival waits for the fixed time; a late one keeps its computed time, and later stops
        // follow from that.
        if (fixed >= 0) {
            if (arrival > fixed)
                day.unmet << s.megnevezes + QStringLiteral(" (") + *s.fixIdo + QLatin1Char(')');
            else
                arrival = fixed;
        }
        const int leave = arrival + (s.visitPerc ? *s.visitPerc : defaultVisit);

        StopWrite w;
        w.id = s.id;
        w.locationId = s.locationId;
        w.nap = nap;
        w.sorrend = s.sorrend;
        if (s.szervezes == QLatin1String("done")) {
            const QString oldText = s.ido.value_or(QString()).section(QLatin1Char('-'), 0, 0);
            const int old = parseTime(oldText, -1);
            // Both times lie on the five-minute grid, so a shift of 5 is tolerated and 10 is the
            // smallest that counts.
            if (old >= 0 && std::abs(old - arrival) > 9) {
                w.moved = true;
                day.moved << s.megnevezes;
            }
        }
        w.lat = routed ? std::optional<double>(leg->lat) : s.lat;
        w.lng = routed ? std::optional<double>(leg->lng) : s.lng;
        if (s.travelManual) {
            w.travelPerc = s.travelPerc;
            w.travelKm = s.travelKm;
        } else if (routed) {
            w.travelPerc = leg->min;
            w.travelKm = leg->km;
        } else {
            w.travelPerc = s.travelPerc;
            w.travelKm = s.travelKm;
        }
        w.ido = fmt(arrival) + QLatin1Char('-') + fmt(leave);
        day.writes << w;
        cursor = leave;
    }
    if (hasDropoff) {
        const auto leg = legs.constFind(kDropoff);
        const bool routed = leg != legs.constEnd();
        const int arrive = onGrid(cursor + (routed ? leg->min : 0));
        day.dropoff = DropoffArrive{fmt(arrive), routed ? leg->km : 0, routed ? leg->min : 0};
    }
    return day;
}
