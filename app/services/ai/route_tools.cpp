// The assistant's route planning tools: the whole recce planned into days with times, and one
// day's order optimised.
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

#include "models/location.h"
#include "platform/backend/backend_client.h"
#include "services/ai/ai_events.h"
#include "services/ai/recce_tool_executor.h"
#include "services/ai/tool_answer.h"
#include "services/geo/route_service.h"
#include "services/locations/location_service.h"
#include "services/offline/offline_util.h"
#include "services/recce/recce_service.h"
#include "services/recce/route_plan.h"

namespace {

// Defaults used when the call gives no hours per day or minutes per location. A stop's own visit
// length takes precedence over the second.
constexpr double kHoursPerDay = 8;
constexpr double kVisitMinutes = 45;
// Lets a day run 5 percent over the even share when a number of days is asked for, because whole
// stops seldom divide exactly.
constexpr double kBalanceAllowance = 1.05;
// Markers for the two ends of the trip. Real stops carry their id in the same index field, so the
// markers are negative to keep them apart from ordinary ids.
constexpr int kPickupIndex = -1;
constexpr int kDropoffIndex = -2;
const QString kTimesNote =
    QStringLiteral("Times are recalculated automatically — call list_stops for fresh times.");

bool hasAddress(const RecceStop &s) {
    return s.cim && !s.cim->trimmed().isEmpty();
}

bool isEndpoint(const RouteStopOut &p) {
    return p.index == kPickupIndex || p.index == kDropoffIndex;
}

// Up to the next multiple of 5 minutes.
qint64 roundUp5(double minutes) {
    // 61 minutes become 65, while 60 stay 60.
    return qint64(std::ceil(minutes / 5.0)) * 5;
}

}  // namespace

// Turns "h:mm" into minutes after midnight, rounded up to 5: "9:02" is 542 and becomes 545. Text
// without a colon, empty text included, gives 480, which is 08:00.
int RecceToolExecutor::startMinutes(const QString &text) {
    int start = 480;
    if (text.contains(QLatin1Char(':'))) {
        const QStringList parts = text.split(QLatin1Char(':'));
        const qint64 hours = asInt(parts.value(0)).value_or(8);
        const qint64 minutes = parts.size() > 1 ? asInt(parts.value(1)).value_or(0) : 0;
        start = int(hours * 60 + minutes);
    }
    return (start + 4) / 5 * 5;
}

// Hours wrap at midnight, so a plan that runs late still shows a clock time: 1445 minutes give
// "00:05".
QString RecceToolExecutor::clockText(qint64 minutes) {
    return QStringLiteral("%1:%2")
        .arg(minutes / 60 % 24, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Chooses the limit that splitByLimit works with. Without a usable day count the limit is the
// working day, 480 minutes for 8 hours, and the number of days is left open.
QList<int> RecceToolExecutor::daysOf(const QList<double> &costs, double hoursPerDay,
                                     std::optional<qint64> days) {
    if (!days || *days < 1)
        return RoutePlan::splitByLimit(costs, hoursPerDay * 60.0, std::numeric_limits<int>::max());
    double total = 0;
    for (double c : costs) total += c;
    const int count = int(std::min<qint64>(*days, std::numeric_limits<int>::max()));
    // With a day count, hours per day play no part and the limit is the average load plus the
    // allowance. Costs of 100, 200 and 300 over 2 days give 600 / 2 * 1.05 = 315 minutes.
    return RoutePlan::splitByLimit(costs, total / double(count) * kBalanceAllowance, count);
}

// Shared by both planning tools. Each point carries its stop's id as index, which is how the
// callers find their stops again in the result, whatever order it comes in.
QCoro::Task<std::optional<RouteResult>> RecceToolExecutor::routeThrough(
    QList<RecceStop> candidates, Recce recce) {
    // A stop of the pool is placed by the location's coordinates and exact address; a read that
    // fails leaves every stop to its own address.
    QHash<qint64, Location> pool;
    try {
        LocationService locations(backend::requireClient(client_));
        const QList<Location> all = co_await locations.fetchAll(teamId().value_or(QString()));
        for (const Location &l : all) pool.insert(l.id, l);
    } catch (const std::exception &) {
        pool.clear();
    }
    QList<RouteStopInput> points;
    const QString pickup = recce.pickup.value_or(QString()).trimmed();
    const QString dropoff = recce.dropoff.value_or(QString()).trimmed();
    // The pickup is put in first and the dropoff last, each only when it has text; the stops go
    // between them in the order given.
    if (!pickup.isEmpty()) points.append(RouteStopInput{kPickupIndex, pickup, std::nullopt});
    for (const RecceStop &s : candidates) {
        // Starts from the stop's own address, which the pool data below may replace. Coordinates
        // are used only when both are present, and the exact address only when it is not blank, so
        // either can apply without the other.
        RouteStopInput point{int(s.id), s.cim, std::nullopt};
        if (s.locationId && pool.contains(*s.locationId)) {
            const Location &l = pool[*s.locationId];
            if (l.lat && l.lng) point.pos = LatLng{*l.lat, *l.lng};
            if (l.pontos_cim && !l.pontos_cim->trimmed().isEmpty())
                point.address = l.pontos_cim->trimmed();
        }
        points.append(point);
    }
    if (!dropoff.isEmpty()) points.append(RouteStopInput{kDropoffIndex, dropoff, std::nullopt});
    RouteService route;
    co_return co_await route.optimize(points);
}

// Routes all stops that have an address as one trip, cuts the result into days, and then writes
// day, position and times stop by stop. The routing comes before any write because it may fail as
// a whole.
QCoro::Task<QString> RecceToolExecutor::planRoute(QJsonObject input) {
    const std::optional<qint64> recceId = asInt(input.value(u"recce_id"));
    if (!recceId) co_return QStringLiteral("Error: recce_id is required.");
    // Unreadable numbers fail the tool before anything is read.
    const double hoursPerDay = asDouble(input.value(u"hours_per_day")).value_or(kHoursPerDay);
    const double perLocation =
        asDouble(input.value(u"minutes_per_location")).value_or(kVisitMinutes);
    const std::optional<qint64> requestedDays = asInt(input.value(u"days"));
    const std::optional<Recce> found = co_await findRecce(*recceId);
    if (!found) co_return notFound(*recceId);
    const Recce recce = *found;

    backend::BackendClient &client = backend::requireClient(client_);
    RecceService recces(client);
    const QList<RecceStop> stops = co_await recces.fetchStops(*recceId);
    QList<RecceStop> candidates;
    QHash<qint64, RecceStop> byId;
    // Stops without an address cannot be placed, so they take no part in the plan and keep their
    // day and time.
    for (const RecceStop &s : stops) {
        if (!hasAddress(s)) continue;
        candidates.append(s);
        byId.insert(s.id, s);
    }
    if (candidates.size() < 2)
        co_return QStringLiteral("Error: need at least 2 stops with an address to plan a route.");
    const std::optional<RouteResult> route = co_await routeThrough(candidates, recce);
    // No result, nothing written: the days stay as they were.
    if (!route)
        co_return QStringLiteral("Error: route planning failed (could not geocode the addresses).");

    QList<RouteStopOut> ordered;
    std::optional<RouteStopOut> dropoffPoint;
    for (const RouteStopOut &p : route->stops) {
        // The dropoff is set aside for the driving time of the last leg. Pickup and dropoff are no
        // stops of the recce and must not reach the update calls.
        if (p.index == kDropoffIndex) dropoffPoint = p;
        if (!isEndpoint(p) && byId.contains(p.index)) ordered.append(p);
    }
    auto visitOf = [&](qint64 id) {
        const std::optional<int> own = byId.value(id).visitPerc;
        return own ? double(*own) : perLocation;
    };
    QList<double> costs;
    // A stop costs the drive to it plus the visit: 20 minutes of driving and a 45 minute visit
    // make 65. The costs follow the order of the stops, so dayOf[i] is the day of ordered[i].
    for (const RouteStopOut &p : ordered) costs.append(p.min + visitOf(p.index));
    const QList<int> dayOf = daysOf(costs, hoursPerDay, requestedDays);
    // A requested day count is taken as given; otherwise the day of the last stop is the count.
    const int dayCount = requestedDays && *requestedDays >= 1
                             ? int(std::min<qint64>(*requestedDays, std::numeric_limits<int>::max()))
                             : (dayOf.isEmpty() ? 1 : dayOf.last());

    QString startText = trimmedText(input, QStringLiteral("start_time")).value_or(QString());
    // The start time comes from the call, then from the recce's pickup time if that looks like a
    // clock time, and failing both from the default in startMinutes.
    if (startText.isEmpty() && recce.pickupIdo && recce.pickupIdo->contains(QLatin1Char(':')))
        startText = *recce.pickupIdo;
    const int start = startMinutes(startText);

    int written = 0;
    double clock = start;
    try {
        for (qsizetype i = 0; i < ordered.size(); ++i) {
            const RouteStopOut &p = ordered[i];
            // Each day begins again at the start time. Within a day the clock carries on from the
            // last departure.
            if (i == 0 || dayOf[i] != dayOf[i - 1]) clock = start;
            // Arrivals are rounded up, never down, so the drive always fits. From 480 with a 22
            // minute drive the arrival is 502, rounded to 505; after a 45 minute visit the stop
            // reads "08:25-09:10" and the next leg starts from 550.
            const qint64 arrival = roundUp5(clock + p.min);
            const qint64 departure = arrival + qint64(std::round(visitOf(p.index)));
            StopRouteOptions options;
            options.ido = clockText(arrival) + QLatin1Char('-') + clockText(departure);
            // Minutes and kilometres as the service gives them: the recce editor reads them so.
            co_await recces.updateStopRoute(p.index, p.lat, p.lng, dayOf[i], int(i + 1), p.km,
                                            p.min, options);
            ++written;
            clock = double(departure);
        }
    } catch (...) {
        // Stops already written keep their new times, so they are announced before the exception
        // goes on.
        if (written > 0) notifyRecceChanged();
        throw;
    }

    std::optional<QString> dropoffArrival;
    // After the loop the clock holds the last stop's departure, so adding the final leg gives the
    // arrival at the dropoff. If the route returned no dropoff point, the leg counts as 0 minutes.
    if (!recce.dropoff.value_or(QString()).trimmed().isEmpty())
        dropoffArrival = clockText(roundUp5(clock + (dropoffPoint ? dropoffPoint->min : 0.0)));
    if (recce.datum) {
        // The end date counts the first day: 3 days from the 10th end on the 12th. A one-day plan
        // has no end date.
        const std::optional<QDate> end =
            dayCount >= 2 ? std::optional<QDate>(recce.datum->addDays(dayCount - 1)) : std::nullopt;
        try {
            co_await recces.updateRecce(recce.id, recce.nev, recce.datum, end, recce.projektNev,
                                        recce.cegNev, recce.idojaras, recce.kontaktok,
                                        recce.pickup, recce.dropoff, recce.pickupIdo,
                                        dropoffArrival ? dropoffArrival : recce.dropoffIdo);
        } catch (const std::exception &) {
            // The stops are planned; the header keeps its dates.
        }
    }
    if (written > 0) notifyRecceChanged();
    // Stops the route left out (an address that does not geocode, or past the points one trip
    // takes) keep their day and time: the answer names them, so the plan is not taken for whole.
    QSet<qint64> routed;
    for (const RouteStopOut &p : ordered) routed.insert(p.index);
    QJsonArray notRouted;
    for (const RecceStop &s : candidates)
        if (!routed.contains(s.id)) notRouted.append(s.megnevezes);
    ToolAnswer answer;
    answer.add(QStringLiteral("recce_id"), *recceId)
        .add(QStringLiteral("total_minutes"), qint64(std::llround(route->totalMin)))
        .add(QStringLiteral("total_km"), qint64(std::llround(route->totalKm)))
        .add(QStringLiteral("days"), dayCount);
    if (!notRouted.isEmpty()) answer.add(QStringLiteral("not_routed"), notRouted);
    co_return answer.text();
}

// Reorders the stops of one day by the route and renumbers the recce to match. Only positions are
// written here; days and times are not touched.
QCoro::Task<QString> RecceToolExecutor::optimizeDay(QJsonObject input) {
    const std::optional<qint64> recceId = asInt(input.value(u"recce_id"));
    const std::optional<qint64> day = asInt(input.value(u"day"));
    if (!recceId || !day) co_return QStringLiteral("Error: recce_id and day are required.");
    const std::optional<Recce> found = co_await findRecce(*recceId);
    if (!found) co_return notFound(*recceId);

    RecceService recces(backend::requireClient(client_));
    const QList<RecceStop> stops = co_await recces.fetchStops(*recceId);
    QList<RecceStop> candidates;
    QHash<qint64, QString> names;
    int lastDay = 1;
    for (const RecceStop &s : stops) {
        // Names and the last day are gathered from all stops, since the renumbering below covers
        // every day, while only the chosen day's stops with an address are routed.
        names.insert(s.id, s.megnevezes);
        lastDay = std::max(lastDay, s.nap);
        if (s.nap == *day && hasAddress(s)) candidates.append(s);
    }
    if (candidates.size() < 2)
        co_return QStringLiteral("Error: day %1 has fewer than 2 stops with an address.").arg(*day);
    const std::optional<RouteResult> route = co_await routeThrough(candidates, *found);
    if (!route) co_return QStringLiteral("Error: route optimisation failed.");

    QList<qint64> optimised;
    QJsonArray optimisedNames;
    for (const RouteStopOut &p : route->stops) {
        if (isEndpoint(p) || !names.contains(p.index)) continue;
        optimised.append(p.index);
        optimisedNames.append(names.value(p.index));
    }
    // Marks the stops the route has placed, so that the loop below does not list them a second
    // time.
    const QSet<qint64> inRoute(optimised.begin(), optimised.end());

    // One running position through all days; the optimised day takes its new order, the stops
    // the route left out after it.
    QList<QPair<qint64, int>> places;  // stop id, its position
    int position = 0;
    // With A and B on day 1, C, D and E on day 2, and a route for day 2 of E, C that left D out,
    // the positions become A 0, B 1, E 2, C 3, D 4. Stops of other days keep their order among
    // themselves.
    for (int d = 1; d <= lastDay; ++d) {
        QList<qint64> list = d == *day ? optimised : QList<qint64>();
        for (const RecceStop &s : stops)
            if (s.nap == d && !(d == *day && inRoute.contains(s.id))) list.append(s.id);
        for (qint64 id : list) places.append({id, position++});
    }
    QHash<qint64, int> sorrendOf;
    for (const RecceStop &s : stops) sorrendOf.insert(s.id, s.sorrend);

    WriteTally tally;
    for (const auto &[id, at] : places) {
        // Stops already at their position are skipped, so usually just the part that really moved
        // is written.
        if (sorrendOf.value(id) == at) continue;
        try {
            co_await recces.updateOrder(id, at);
            ++tally.written;
        } catch (const std::exception &e) {
            // One failed write does not stop the rest; the answer carries the failures through the
            // tally.
            tally.fail(id, e);
        }
    }
    tally.notify();
    ToolAnswer answer;
    answer.add(QStringLiteral("day"), *day)
        .add(QStringLiteral("optimized_order"), optimisedNames)
        .add(QStringLiteral("total_min"), qint64(std::llround(route->totalMin)))
        .add(QStringLiteral("total_km"), std::round(route->totalKm * 10) / 10)
        .add(QStringLiteral("note"), kTimesNote);
    tally.addTo(answer);
    co_return answer.text();
}
