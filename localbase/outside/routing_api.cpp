/*
 * Computes driving, walking and cycling routes and trips from straight-line distances instead of a
 * road network. A request is parsed and checked into one `Request`, which the later steps only
 * read. Both services then share the same path: a visiting order of point indices is chosen, legs
 * are measured between neighbours in it, and the totals and the drawn line are put together from
 * the legs. Directions keeps the order given, while Optimization searches for a shorter one.
 */
#include "localbase/outside/routing_api.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <numeric>

#include "localbase/outside/gazetteer.h"

namespace localbase {

namespace {

constexpr double kDetour = 1.25;  // road length over the great-circle distance

// Longitude comes first, as in the request and in GeoJSON, so {lng, lat} initialisers depend on
// this field order. Gazetteer::distanceM takes latitude first, so the two must be swapped at each
// call.
struct Point {
    double lng = 0;
    double lat = 0;
};

HttpReply reply(int status, const QJsonObject &o) {
    HttpReply r;
    r.status = status;
    r.addHeader("Content-Type", "application/json; charset=utf-8");
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

HttpReply refusal(int status, const QString &code, const QString &text) {
    return reply(status, {{QStringLiteral("code"), code}, {QStringLiteral("message"), text}});
}

// Metres by road and seconds of driving between two points.
double roadMetres(const Point &a, const Point &b) {
    return Gazetteer::distanceM(a.lat, a.lng, b.lat, b.lng) * kDetour;
}

// Speeds are in km/h, divided by 3.6 to give metres per second. A profile not named here gets the
// driving-traffic speed, so `handle` has to refuse unknown profiles beforehand.
double speedMps(const QString &profile, const std::optional<QDateTime> &departAt) {
    if (profile == QLatin1String("walking")) return 5.0 / 3.6;
    if (profile == QLatin1String("cycling")) return 16.0 / 3.6;
    if (profile == QLatin1String("driving")) return 65.0 / 3.6;
    double kmh = 58.0;  // driving-traffic
    if (departAt) {
        const int h = departAt->time().hour();
        // The upper hours are excluded: 08:59 is rush hour at 42 km/h, 09:00 is back at 58.
        if ((h >= 7 && h < 9) || (h >= 16 && h < 18)) kmh = 42.0;
    }
    return kmh / 3.6;
}

// Reads "lng,lat;lng,lat", with an optional ".json" at the end. One bad pair refuses the whole
// text, as skipping it would shift the indices of the points after it; an empty text or a trailing
// semicolon leaves an empty pair and is refused too.
std::optional<QList<Point>> parseCoordinates(QString text) {
    if (text.endsWith(QLatin1String(".json"))) text.chop(5);
    QList<Point> out;
    for (const QString &pair : text.split(QLatin1Char(';'))) {
        const QStringList parts = pair.split(QLatin1Char(','));
        if (parts.size() != 2) return std::nullopt;
        bool okLng = false, okLat = false;
        const double lng = parts[0].toDouble(&okLng), lat = parts[1].toDouble(&okLat);
        if (!okLng || !okLat || std::abs(lng) > 180 || std::abs(lat) > 90) return std::nullopt;
        out.append({lng, lat});
    }
    return out;
}

QJsonArray lngLat(const Point &p) {
    return QJsonArray{p.lng, p.lat};
}

// The drawn line between two points: a gentle bend through points about every 2 km.
QList<Point> bend(const Point &a, const Point &b) {
    const double metres = Gazetteer::distanceM(a.lat, a.lng, b.lat, b.lng);
    // The count is rounded down: 7.5 km gives 3 pieces and so 4 points. The minimum of 1 keeps the
    // division below from being by zero, and the maximum of 200 is reached at 400 km, beyond which
    // the points lie further apart.
    const int pieces = std::clamp(int(metres / 2000.0), 1, 200);
    QList<Point> out;
    for (int i = 0; i <= pieces; ++i) {
        const double f = double(i) / pieces;
        // The sine vanishes at both ends, so the line still meets `a` and `b`, and peaks halfway
        // at 8% of the span. Below 4 km there is one piece, hence just the two ends and a straight
        // line.
        const double off = 0.08 * std::sin(f * M_PI);  // sideways, as a share of the span
        // The sideways direction is the span turned by a right angle, (-dLat, dLng), measured in
        // degrees.
        out.append({a.lng + (b.lng - a.lng) * f - (b.lat - a.lat) * off,
                    a.lat + (b.lat - a.lat) * f + (b.lng - a.lng) * off});
    }
    return out;
}

// Google's encoded polyline (precision 5), the services' default geometry.
QString polyline(const QList<Point> &points) {
    QString out;
    long long lastLat = 0, lastLng = 0;
    const auto put = [&out](long long v) {
        // The sign moves to the lowest bit so that small negative numbers stay short: 1 becomes 2,
        // -1 becomes 1. Shifting as unsigned avoids shifting a negative value.
        unsigned long long u = v < 0 ? ~(static_cast<unsigned long long>(v) << 1)
                                     : static_cast<unsigned long long>(v) << 1;
        // Five bits go into each character, lowest first, with 0x20 marking that more follow and
        // 63 added to reach printable characters. A difference of 100 becomes 200, which is
        // written as 8 with the mark, then 6: "gE".
        while (u >= 0x20) {
            out.append(QChar(char((0x20 | (u & 0x1f)) + 63)));
            u >>= 5;
        }
        out.append(QChar(char(u + 63)));
    };
    for (const Point &p : points) {
        // Differences are taken between rounded values, so rounding errors do not add up along the
        // line. Latitude is written before longitude, the reverse of `Point`.
        const long long lat = std::llround(p.lat * 1e5), lng = std::llround(p.lng * 1e5);
        put(lat - lastLat);
        put(lng - lastLng);
        lastLat = lat;
        lastLng = lng;
    }
    return out;
}

// What `handle` has read and checked. The route helpers index `points` and use `profile` without
// further checks.
struct Request {
    QString profile;
    QList<Point> points;
    std::optional<QDateTime> departAt;
    bool annotate = false;
    QString overview;  // "simplified" (default), "full", "false"
    bool geojson = false;
};

// Each figure is rounded to a tenth from the unrounded value, and the weight is 1.2 times the
// duration. For 1000 m as the crow flies, "driving" covers 1250 m at 65 km/h: duration 69.2,
// weight 83.1.
QJsonObject leg(const Request &r, const Point &a, const Point &b) {
    const double metres = roadMetres(a, b);
    const double seconds = metres / speedMps(r.profile, r.departAt);
    QJsonObject o{
        {QStringLiteral("duration"), std::round(seconds * 10) / 10},
        {QStringLiteral("distance"), std::round(metres * 10) / 10},
        {QStringLiteral("weight"), std::round(seconds * 12) / 10},
        {QStringLiteral("summary"), QString()},
        {QStringLiteral("steps"), QJsonArray{}},
        {QStringLiteral("via_waypoints"), QJsonArray{}},
    };
    // Asking for either annotation gives both, each with a single value covering the whole leg.
    if (r.annotate)
        o.insert(QStringLiteral("annotation"),
                 QJsonObject{{QStringLiteral("duration"), QJsonArray{o.value(u"duration")}},
                             {QStringLiteral("distance"), QJsonArray{o.value(u"distance")}}});
    return o;
}

// Legs through the points in `order`, with the totals and the geometry the request asks for.
QJsonObject route(const Request &r, const QList<int> &order, bool roundtrip = false) {
    QJsonArray legs;
    double duration = 0, distance = 0;
    QList<Point> line;
    const int n = int(order.size());
    // A round trip has one more leg, from the last point back to the first, which the modulo below
    // supplies. The order 0, 2, 1 gives the legs 0-2, 2-1 and 1-0.
    const int legCount = roundtrip ? n : n - 1;
    for (int i = 0; i < legCount; ++i) {
        const Point &a = r.points[order[i]];
        const Point &b = r.points[order[(i + 1) % n]];
        const QJsonObject l = leg(r, a, b);
        // The totals add up the rounded figures of the legs, so they agree with what the client
        // gets by summing the legs itself.
        duration += l.value(u"duration").toDouble();
        distance += l.value(u"distance").toDouble();
        legs.append(l);
        QList<Point> piece = bend(a, b);
        // A piece starts where the previous one ended; without this the shared point would be in
        // the line twice.
        if (!line.isEmpty()) piece.removeFirst();
        line += piece;
    }
    QJsonObject o{
        {QStringLiteral("legs"), legs},
        {QStringLiteral("duration"), std::round(duration * 10) / 10},
        {QStringLiteral("distance"), std::round(distance * 10) / 10},
        {QStringLiteral("weight"), std::round(duration * 12) / 10},
        {QStringLiteral("weight_name"), QStringLiteral("auto")},
    };
    if (r.overview != QLatin1String("false")) {
        // Any value other than "full" and "false" is treated as simplified. The last point is kept
        // whatever its index, so the line still reaches its end: of 10 points, 0, 4, 8 and 9
        // remain.
        if (r.overview != QLatin1String("full")) {  // simplified: every fourth point
            QList<Point> kept;
            for (qsizetype i = 0; i < line.size(); ++i)
                if (i % 4 == 0 || i + 1 == line.size()) kept.append(line[i]);
            line = kept;
        }
        if (r.geojson) {
            QJsonArray coords;
            for (const Point &p : line) coords.append(lngLat(p));
            o.insert(QStringLiteral("geometry"),
                     QJsonObject{{QStringLiteral("type"), QStringLiteral("LineString")},
                                 {QStringLiteral("coordinates"), coords}});
        } else {
            o.insert(QStringLiteral("geometry"), polyline(line));
        }
    }
    return o;
}

// Measures a candidate order for `bestOrder`, with the same road lengths that the legs use before
// rounding.
double pathMetres(const Request &r, const QList<int> &order) {
    double m = 0;
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        m += roadMetres(r.points[order[i]], r.points[order[i + 1]]);
    return m;
}

// Nearest neighbour from point 0 (the last point kept last when `fixedEnd`), then 2-opt over the
// middle until no exchange shortens the path.
QList<int> bestOrder(const Request &r, bool fixedEnd) {
    // `handle` guarantees at least two points, so index 0 and a separate last point exist.
    const int n = int(r.points.size());
    QList<int> order{0};
    QList<bool> used(n, false);
    used[0] = true;
    // Marking the end as used keeps the search from picking it early; it is appended after the
    // loop. With two points the loop then does not run at all.
    if (fixedEnd) used[n - 1] = true;
    while (order.size() < (fixedEnd ? n - 1 : n)) {
        int best = -1;
        double bestM = 0;
        for (int j = 0; j < n; ++j) {
            if (used[j]) continue;
            const double m = roadMetres(r.points[order.last()], r.points[j]);
            // The first unused point is taken whatever its distance, and on a tie the lower index
            // stays. The loop condition leaves at least one unused point, so `best` is a valid
            // index afterwards.
            if (best < 0 || m < bestM) best = j, bestM = m;
        }
        used[best] = true;
        order.append(best);
    }
    if (fixedEnd) order.append(n - 1);
    // Position 0 stays put, and so does the last one when the end is fixed: with 5 points and a
    // fixed end, positions 1 to 3 can move.
    const int lastMovable = fixedEnd ? n - 2 : n - 1;
    for (bool improved = true; improved;) {
        improved = false;
        for (int i = 1; i < lastMovable; ++i) {
            for (int k = i + 1; k <= lastMovable; ++k) {
                QList<int> trial = order;
                // Reverses positions i to k inclusive: 0,1,2,3,4 with i = 1 and k = 3 becomes
                // 0,3,2,1,4.
                std::reverse(trial.begin() + i, trial.begin() + k + 1);
                // The margin demands a real gain. Without it, rounding noise between equally long
                // orders could keep `improved` true and the loop running.
                if (pathMetres(r, trial) + 1e-6 < pathMetres(r, order)) {
                    order = trial;
                    improved = true;
                }
            }
        }
    }
    return order;
}

// The list follows the order of the request, not of the trip; `waypoint_index` tells where in the
// trip a point comes. With the order 0, 2, 1, point 1 has index 2.
QJsonArray waypoints(const Request &r, const QList<int> &order, bool optimization) {
    QJsonArray out;
    for (int i = 0; i < r.points.size(); ++i) {
        QJsonObject w{{QStringLiteral("name"), QString()},
                      {QStringLiteral("location"), lngLat(r.points[i])},
                      {QStringLiteral("distance"), 0.0}};
        if (optimization) {
            w.insert(QStringLiteral("waypoint_index"), int(order.indexOf(i)));
            w.insert(QStringLiteral("trips_index"), 0);
        }
        out.append(w);
    }
    return out;
}

}  // namespace

// The checks run from path to profile to coordinates to departure time, and the first failure
// decides the answer. The helpers rely on them having passed.
HttpReply RoutingApi::handle(const HttpRequest &req, const QString &path) {
    static const QRegularExpression re(QStringLiteral(
        "^/(directions/v5|optimized-trips/v1)/mapbox/([^/]+)/([^/]+)$"));
    const QRegularExpressionMatch m = re.match(path);
    if (!m.hasMatch()) return refusal(404, QStringLiteral("NotFound"), QStringLiteral("Not Found"));
    const bool optimization = m.captured(1).startsWith(QLatin1String("optimized"));
    Request r;
    r.profile = m.captured(2);
    static const QStringList profiles{QStringLiteral("driving-traffic"), QStringLiteral("driving"),
                                      QStringLiteral("walking"), QStringLiteral("cycling")};
    if (!profiles.contains(r.profile))
        return refusal(404, QStringLiteral("ProfileNotFound"), QStringLiteral("Profile not found"));
    const std::optional<QList<Point>> points = parseCoordinates(m.captured(3));
    if (!points)
        return refusal(422, QStringLiteral("InvalidInput"),
                       QStringLiteral("Coordinates must be pairs of longitude and latitude"));
    r.points = *points;
    const int limit = optimization ? 12 : 25;
    if (r.points.size() < 2)
        return refusal(422, QStringLiteral("InvalidInput"),
                       QStringLiteral("At least two coordinates must be given"));
    if (r.points.size() > limit)
        return refusal(422, QStringLiteral("InvalidInput"),
                       QStringLiteral("Too many coordinates; maximum number of coordinates is %1.")
                           .arg(limit));
    if (req.hasQuery(QStringLiteral("depart_at"))) {
        const QDateTime t = QDateTime::fromString(req.queryValue(QStringLiteral("depart_at")),
                                                  QStringLiteral("yyyy-MM-ddTHH:mm"));
        // The format has to match in full, so a time with seconds or a zone is refused. The hour
        // is later used as written, without conversion.
        if (!t.isValid() || r.profile != QLatin1String("driving-traffic") || optimization)
            return refusal(422, QStringLiteral("InvalidInput"),
                           QStringLiteral("depart_at must be a time in the form YYYY-MM-DDThh:mm "
                                          "and needs the driving-traffic profile"));
        r.departAt = t;
    }
    const QStringList annotations =
        req.queryValue(QStringLiteral("annotations")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    r.annotate = annotations.contains(QStringLiteral("duration")) ||
                 annotations.contains(QStringLiteral("distance"));
    r.overview = req.hasQuery(QStringLiteral("overview"))
                     ? req.queryValue(QStringLiteral("overview"))
                     : QStringLiteral("simplified");
    r.geojson = req.queryValue(QStringLiteral("geometries")) == QLatin1String("geojson");

    // Nothing drives across seas: points far outside the region have no road between them.
    for (const Point &p : r.points)
        if (Gazetteer::distanceM(p.lat, p.lng, 47.1625, 19.5033) > 1500000.0)
            return reply(200, {{QStringLiteral("code"), QStringLiteral("NoRoute")},
                               {QStringLiteral("message"), QStringLiteral("No route found")},
                               {QStringLiteral("routes"), QJsonArray{}}});

    if (!optimization) {
        // `route` and `waypoints` work on an order of indices, so Directions passes 0, 1, 2 and so
        // on to keep the points as given.
        QList<int> order(r.points.size());
        std::iota(order.begin(), order.end(), 0);
        return reply(200, {{QStringLiteral("code"), QStringLiteral("Ok")},
                           {QStringLiteral("routes"), QJsonArray{route(r, order)}},
                           {QStringLiteral("waypoints"), waypoints(r, order, false)},
                           {QStringLiteral("uuid"), QStringLiteral("localbase-route")}});
    }

    const QString source = req.queryValue(QStringLiteral("source"));
    const QString destination = req.queryValue(QStringLiteral("destination"));
    // A trip is round unless the value is exactly "false"; for a round trip, source and
    // destination have no effect on the answer.
    const bool roundtrip = req.queryValue(QStringLiteral("roundtrip")) != QLatin1String("false");
    if (!roundtrip && (source != QLatin1String("first") || destination != QLatin1String("last")))
        return refusal(422, QStringLiteral("NotImplemented"),
                       QStringLiteral("A trip that is not a round trip needs source=first and "
                                      "destination=last"));
    const QList<int> order = bestOrder(r, !roundtrip);
    return reply(200, {{QStringLiteral("code"), QStringLiteral("Ok")},
                       {QStringLiteral("waypoints"), waypoints(r, order, true)},
                       {QStringLiteral("trips"), QJsonArray{route(r, order, roundtrip)}}});
}

}  // namespace localbase
