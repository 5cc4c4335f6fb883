/*
 * Turns an already optimised visiting order into a plan by day, working in minutes throughout.
 * Drive plus visit time decides the first split; plan() then overrides the day of pinned points
 * and orders each day along a simulated clock that uses a flat travel allowance instead of the
 * drives. Results refer to points by index, so they only make sense beside the list that was
 * passed in.
 */
#include "services/recce/route_plan.h"

#include <algorithm>
#include <limits>

namespace RoutePlan {

double parseHM(const std::optional<QString> &text) {
    if (!text || !text->contains(QLatin1Char(':'))) return -1;
    const QStringList parts = text->split(QLatin1Char(':'));
    bool ok = false;
    int hours = parts.value(0).toInt(&ok);
    // Low enough to keep the result negative once ordinary minutes are added: "x:30" gives -99 *
    // 60 + 30 = -5910.
    if (!ok) hours = -99;
    double minutes = parts.value(1).toDouble(&ok);
    if (!ok) minutes = 0;
    return hours * 60.0 + minutes;
}

QList<int> splitByLimit(const QList<double> &loads, double limitMin, int maxDays) {
    QList<int> days;
    int day = 1;
    double sum = 0;
    for (qsizetype i = 0; i < loads.size(); ++i) {
        // An exact fit stays in the day. With a limit of 480, loads of 300, 200 and 100 give days
        // 1, 2, 2: 500 is too much, while 200 + 100 fits.
        if (i > 0 && day < maxDays && sum + loads[i] > limitMin) {
            ++day;
            sum = 0;
        }
        days << day;
        sum += loads[i];
    }
    return days;
}

QList<int> splitIntoDays(const QList<Point> &points, double hoursPerDay) {
    QList<double> loads;
    for (const Point &p : points) loads << p.driveMin + p.visit;
    return splitByLimit(loads, hoursPerDay * 60.0, std::numeric_limits<int>::max());
}

Plan plan(const QList<Point> &points, double hoursPerDay,
          const std::function<QString(int)> &pickupIdoOfDay) {
    Plan out;
    QList<int> dayOf = splitIntoDays(points, hoursPerDay);
    // Day numbers never fall along the list, so the last one is the largest.
    out.days = dayOf.isEmpty() ? 1 : dayOf.last();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const std::optional<int> pinned = points[i].pin.nap;
        if (pinned && *pinned >= 1) {
            dayOf[i] = *pinned;
            out.days = std::max(out.days, *pinned);
        }
    }

    for (int day = 1; day <= out.days; ++day) {
        QList<int> timed, untimed;
        for (qsizetype i = 0; i < points.size(); ++i) {
            if (dayOf[i] != day) continue;
            if (parseHM(points[i].pin.ido) >= 0)
                timed << int(i);
            else
                untimed << int(i);
        }
        if (timed.isEmpty() && untimed.isEmpty()) continue;
        auto timeOf = [&](int i) { return parseHM(points[i].pin.ido); };
        // Stable, so points pinned to the same time keep their visiting order.
        std::stable_sort(timed.begin(), timed.end(),
                         [&](int a, int b) { return timeOf(a) < timeOf(b); });

        double clock = parseHM(pickupIdoOfDay ? pickupIdoOfDay(day) : QString());
        if (clock < 0) clock = kDefaultDayStart;
        qsizetype t = 0, u = 0;
        auto placeTimed = [&] {
            const int i = timed[t++];
            const double start = std::max(timeOf(i), clock + kFlatTravelMin);
            clock = start + points[i].visit;
            out.order.append({i, day});
        };
        while (t < timed.size() || u < untimed.size()) {
            if (t < timed.size() && u < untimed.size()) {
                const int next = untimed[u];
                // Only the next untimed point is tried, which keeps the visiting order. From a
                // clock of 480 with a pin at 600, a visit of 45 ends at 540 and goes first; a
                // following visit of 90 would end at 645, so the pinned point is placed before it.
                const double end = clock + kFlatTravelMin + points[next].visit;
                if (end <= timeOf(timed[t])) {
                    ++u;
                    clock = end;
                    out.order.append({next, day});
                } else {
                    placeTimed();
                }
            } else if (t < timed.size()) {
                placeTimed();
            } else {
                const int next = untimed[u++];
                clock += points[next].visit + kFlatTravelMin;
                out.order.append({next, day});
            }
        }
    }
    return out;
}

}  // namespace RoutePlan
