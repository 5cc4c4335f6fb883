/*
 * Turns a list of stops into driving times and distances, either in the given order or in the best
 * one. Both requests begin by locating the stops one after another, then cut the list to the
 * service's limit, send the coordinates and match the legs of the reply to the located points. The
 * caller's index travels with each position, so results can be tied back to stops even after some
 * were left out or reordered. Each coroutine holds its own reference to the shared state while it
 * waits.
 */
#include "services/geo/route_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QUrl>
#include <charconv>

#include "core/config.h"
#include "platform/net/timed_get.h"
#include "services/geo/geocode_service.h"

// Held by shared pointer so that a running request can keep the geocoder and the network manager
// alive after the RouteService itself is destroyed. The coroutines must therefore use their local
// copy of the pointer after a wait, not the member.
struct RouteService::Impl {
    std::shared_ptr<GeocodeService> geocoder;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    int timeoutMs = kDefaultTimeoutMs;
};

namespace {

using ImplPtr = std::shared_ptr<RouteService::Impl>;

// A position paired with the caller's index, because the place in the list stops matching the
// input once a point is skipped.
struct Located {
    int index;
    LatLng pos;
};

QByteArray component(const QString &text) {
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()"));
}

struct LocatedPoints {
    QList<Located> points;
    QList<int> unlocated;  // indices whose address found no position
};

// The points that have a position or an address that geocodes, in order, one at a time.
QCoro::Task<LocatedPoints> locate(ImplPtr d, QList<RouteStopInput> points) {
    LocatedPoints out;
    for (const RouteStopInput &p : points) {
        // A given position wins over the address, which is then not looked up at all.
        if (p.pos) {
            out.points.append({p.index, *p.pos});
            continue;
        }
        // A point with neither a position nor address text is dropped silently. It does not enter
        // the unlocated list, which holds failed lookups only.
        if (!p.address || p.address->trimmed().isEmpty()) continue;
        const std::optional<LatLng> found = co_await d->geocoder->geocode(*p.address);
        if (found)
            out.points.append({p.index, *found});
        else
            out.unlocated.append(p.index);
    }
    co_return out;
}

QList<LatLng> positions(const QList<Located> &points) {
    QList<LatLng> out;
    for (const Located &p : points) out.append(p.pos);
    return out;
}

bool isOk(const QJsonObject &o) {
    return o.value(u"code").toString() == QLatin1String("Ok");
}

std::optional<double> number(const QJsonObject &o, QStringView key) {
    const QJsonValue v = o.value(key);
    // A missing or non-numeric value gives none, which lets callers tell it apart from a real 0.
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

// Minutes and kilometres of the leg that ends at a point: leg `legIndex` of `legs`, 0 and 0 when
// there is no such leg (or it is the first point); none when a used leg has no duration.
std::optional<std::pair<double, double>> legOf(const QJsonArray &legs, qsizetype legIndex) {
    // Callers pass the point's place minus one, so the first point arrives as -1 and gets zeros.
    if (legIndex < 0 || legIndex >= legs.size()) return std::make_pair(0.0, 0.0);
    const QJsonObject leg = legs[legIndex].toObject();
    const std::optional<double> duration = number(leg, u"duration");
    if (!duration) return std::nullopt;
    // A missing distance counts as 0 kilometres, unlike a missing duration, which fails the
    // result. A leg of 600 seconds and 8400 metres gives 10 and 8.4.
    return std::make_pair(*duration / 60.0, number(leg, u"distance").value_or(0.0) / 1000.0);
}

// Names and values are joined as they stand, so the caller must percent-encode them first; a raw
// "&" in a value would begin a new parameter.
QUrl mapboxUrl(const QByteArray &path, const QList<QPair<QByteArray, QByteArray>> &query) {
    QByteArray text = MapboxConfig::apiBase().toUtf8() + path;
    for (qsizetype i = 0; i < query.size(); ++i)
        text += (i == 0 ? '?' : '&') + query[i].first + '=' + query[i].second;
    return QUrl::fromEncoded(text);
}

QByteArray tokenParam() {
    return component(MapboxConfig::accessToken());
}

}  // namespace

RouteService::RouteService(std::shared_ptr<GeocodeService> geocoder, int timeoutMs)
    : d(std::make_shared<Impl>()) {
    d->geocoder = geocoder ? std::move(geocoder) : std::make_shared<GeocodeService>();
    d->timeoutMs = timeoutMs;
}

RouteService::~RouteService() = default;

QByteArray RouteService::decimal(double v) {
    char buf[64];
    // Fixed format without a precision gives the shortest exact text and ignores the locale, so
    // the separator stays a dot. 19.0402 remains "19.0402", while 47 comes out as "47" and gets
    // its ".0" below.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    QByteArray out(buf, int(res.ptr - buf));
    if (!out.contains('.')) out += ".0";
    return out;
}

QByteArray RouteService::coordinatePath(const QList<LatLng> &points) {
    QByteArray out;
    for (qsizetype i = 0; i < points.size(); ++i) {
        if (i > 0) out += ';';
        // Longitude goes first in the request, the reverse of the order in LatLng: latitude 47.5
        // and longitude 19.04 become "19.04,47.5".
        out += decimal(points[i].lng) + ',' + decimal(points[i].lat);
    }
    return out;
}

QCoro::Task<std::optional<RouteResult>> RouteService::directionsFixed(
    QList<RouteStopInput> points, std::optional<QDateTime> departure) {
    // Taken before the first wait, so nothing later in the coroutine reaches through this.
    ImplPtr d = this->d;
    LocatedPoints found = co_await locate(d, std::move(points));
    QList<Located> &located = found.points;
    if (located.size() < 2) co_return std::nullopt;
    // Located points past the limit are cut from the end and appear neither in the stops nor in
    // the unlocated list. The totals then run to the last point kept.
    if (located.size() > kMaxDirectionsPoints) located.resize(kMaxDirectionsPoints);

    const QByteArray path =
        "/directions/v5/mapbox/driving-traffic/" + coordinatePath(positions(located));
    QList<QPair<QByteArray, QByteArray>> query{
        {"access_token", tokenParam()},
        {"annotations", component(QStringLiteral("duration,distance"))},
        {"overview", "false"},
    };
    // The plain query is kept beside the one with the departure time, because the second attempt
    // needs it without that parameter.
    QList<QPair<QByteArray, QByteArray>> withDeparture = query;
    if (departure) {
        // The text carries local wall-clock time to the minute with no zone offset, ending for
        // example in "T08:05", so the conversion to local time must come first.
        const QDateTime t = departure->toLocalTime();
        const QString text = QStringLiteral("%1-%2-%3T%4:%5")
                                 .arg(t.date().year())
                                 .arg(t.date().month(), 2, 10, QLatin1Char('0'))
                                 .arg(t.date().day(), 2, 10, QLatin1Char('0'))
                                 .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
                                 .arg(t.time().minute(), 2, 10, QLatin1Char('0'));
        withDeparture.append({"depart_at", component(text)});
    }

    std::optional<QJsonObject> root =
        TimedGet::jsonObject(co_await TimedGet::fetch(d->network, mapboxUrl(path, withDeparture),
                                              d->timeoutMs));
    if (!root) co_return std::nullopt;
    // Only a readable reply with another code leads to the second request. When no JSON object
    // came back at all, the method has already given up above.
    if (!isOk(*root)) {
        root = TimedGet::jsonObject(
            co_await TimedGet::fetch(d->network, mapboxUrl(path, query), d->timeoutMs));
        if (!root || !isOk(*root)) co_return std::nullopt;
    }

    const QJsonArray routes = root->value(u"routes").toArray();
    if (routes.isEmpty()) co_return std::nullopt;
    const QJsonObject route = routes[0].toObject();
    const QJsonArray legs = route.value(u"legs").toArray();
    RouteResult result;
    result.unlocated = found.unlocated;
    for (qsizetype j = 0; j < located.size(); ++j) {
        // Leg j - 1 ends at point j. With three points, legs 0 and 1 belong to the second and
        // third, and the first gets 0 and 0.
        const auto leg = legOf(legs, j - 1);
        if (!leg) co_return std::nullopt;
        result.stops.append(
            {located[j].index, located[j].pos.lat, located[j].pos.lng, leg->first, leg->second});
    }
    // The totals are the route's own figures, not a sum of the legs, and both must be present.
    const std::optional<double> duration = number(route, u"duration");
    const std::optional<double> distance = number(route, u"distance");
    if (!duration || !distance) co_return std::nullopt;
    result.totalMin = *duration / 60.0;
    result.totalKm = *distance / 1000.0;
    co_return result;
}

QCoro::Task<std::optional<RouteResult>> RouteService::optimize(QList<RouteStopInput> points) {
    ImplPtr d = this->d;
    LocatedPoints found = co_await locate(d, std::move(points));
    QList<Located> &located = found.points;
    if (located.size() < 2) co_return std::nullopt;
    // The trip ends at the last point kept here, so with more than twelve located points the
    // caller's final stop is not the destination.
    if (located.size() > kMaxOptimizePoints) located.resize(kMaxOptimizePoints);

    const QByteArray path =
        "/optimized-trips/v1/mapbox/driving-traffic/" + coordinatePath(positions(located));
    // Source and destination pin both ends of a one-way trip; only the points between them can
    // change places.
    const QList<QPair<QByteArray, QByteArray>> query{
        {"access_token", tokenParam()},
        {"source", "first"},
        {"destination", "last"},
        {"roundtrip", "false"},
        {"annotations", component(QStringLiteral("duration,distance"))},
        {"overview", "false"},
    };
    const std::optional<QJsonObject> root = TimedGet::jsonObject(
        co_await TimedGet::fetch(d->network, mapboxUrl(path, query), d->timeoutMs));
    if (!root || !isOk(*root)) co_return std::nullopt;

    const QJsonArray trips = root->value(u"trips").toArray();
    if (trips.isEmpty()) co_return std::nullopt;
    const QJsonObject trip = trips[0].toObject();
    const QJsonArray legs = trip.value(u"legs").toArray();
    const QJsonArray waypoints = root->value(u"waypoints").toArray();

    // Each sent point at its place in the trip. A waypoint list that does not give every point
    // one place of its own is a reply of another shape.
    QList<std::optional<qsizetype>> atPosition(located.size());
    // Waypoints are read in the order the points were sent, and each one names its place in the
    // trip. Places 0, 2, 3, 1, 4 for five sent points mean the visiting order 0, 3, 1, 2, 4, which
    // is what the table holds after the loop.
    for (qsizetype i = 0; i < located.size(); ++i) {
        // Reading past the end of the array gives an undefined value, so a list that is too short
        // fails the number test below.
        const QJsonValue w = waypoints.at(i).toObject().value(u"waypoint_index");
        if (!w.isDouble()) co_return std::nullopt;
        const double p = w.toDouble();
        if (p < 0 || p != double(qsizetype(p))) co_return std::nullopt;
        const qsizetype position = qsizetype(p);
        if (position >= atPosition.size()) atPosition.resize(position + 1);
        // Two points claiming one place would make one of them vanish from the result, so the
        // reply is refused.
        if (atPosition[position]) co_return std::nullopt;
        atPosition[position] = i;
    }
    RouteResult result;
    result.unlocated = found.unlocated;
    for (qsizetype p = 0; p < atPosition.size(); ++p) {
        if (!atPosition[p]) continue;
        const Located &point = located[*atPosition[p]];
        // Legs follow the trip order, so the leg is picked by the place in the trip, not by the
        // place in the request.
        const auto leg = legOf(legs, p - 1);
        if (!leg) co_return std::nullopt;
        result.stops.append({point.index, point.pos.lat, point.pos.lng, leg->first, leg->second});
    }
    const std::optional<double> duration = number(trip, u"duration");
    const std::optional<double> distance = number(trip, u"distance");
    if (!duration || !distance) co_return std::nullopt;
    result.totalMin = *duration / 60.0;
    result.totalKm = *distance / 1000.0;
    co_return result;
}
