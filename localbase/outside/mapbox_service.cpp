/*
 * Answers Mapbox-style requests from the gazetteer and the local renderers. A request without a
 * token is refused first; after that the path alone decides whether it goes to the static map, the
 * tile, the routing or the geocoding code, and a path that fits none gets 404. Tiles are kept in a
 * cache shared between calls and guarded by a mutex, while geocoding answers are built anew from
 * the gazetteer for each request. Geocoding turns the "types" filter into gazetteer kinds, finds
 * matching places and converts each into a GeoJSON feature.
 */
#include "localbase/outside/mapbox_service.h"
#include "localbase/outside/routing_api.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRectF>
#include <QRegularExpression>
#include <QUrl>
#include <optional>

#include "localbase/outside/gazetteer.h"
#include "localbase/outside/map_static.h"
#include "localbase/outside/map_tile.h"

namespace localbase {

namespace {

using namespace outside;

const Gazetteer &places() {
    return Gazetteer::instance();
}

// Streets and house addresses both end up as "address", which is why kindsOfTypes maps that one
// type back to two kinds.
QString mapboxType(const Place &p) {
    if (p.isSettlement()) return QStringLiteral("place");
    if (p.kind == QLatin1String("poi")) return QStringLiteral("poi");
    if (p.kind == QLatin1String("postcode")) return QStringLiteral("postcode");
    return QStringLiteral("address");
}

QJsonObject mapboxFeature(const Place &p, const QString &language) {
    const QString type = mapboxType(p);
    QString text;
    QStringList parts;
    // Cuts the suffix off: "Pest vármegye" becomes "Pest". A county without the suffix stays
    // whole, since section() then finds a single field.
    const QString county = p.county.section(QStringLiteral(" vármegye"), 0, 0);
    if (type == QLatin1String("place")) {
        text = p.name;
        parts = {p.name, county};
    } else if (type == QLatin1String("poi")) {
        text = p.name;
        parts = {p.name, p.streetLine(), p.city, p.postcode};
    } else if (type == QLatin1String("postcode")) {
        text = p.postcode;
        parts = {p.postcode, p.city};
    } else {
        text = p.street;
        parts = {p.streetLine(), p.city, p.postcode};
    }
    parts.append(countryName(language));
    QJsonObject f{
        {QStringLiteral("id"), QStringLiteral("%1.%2").arg(type).arg(p.id)},
        {QStringLiteral("type"), QStringLiteral("Feature")},
        {QStringLiteral("place_type"), QJsonArray{type}},
        {QStringLiteral("relevance"), 1},
        {QStringLiteral("properties"), QJsonObject{}},
        {QStringLiteral("text"), text},
        {QStringLiteral("place_name"), joinPresent(parts, QStringLiteral(", "))},
        {QStringLiteral("center"), lonLat(p)},
        {QStringLiteral("geometry"), QJsonObject{{QStringLiteral("type"), QStringLiteral("Point")},
                                                 {QStringLiteral("coordinates"), lonLat(p)}}},
    };
    // A street has the type "address" too but may carry no house number, and then the key is left
    // out.
    if (type == QLatin1String("address") && !p.housenumber.isEmpty())
        f.insert(QStringLiteral("address"), p.housenumber);
    return f;
}

// The gazetteer kinds behind Mapbox's "types" filter (empty: all).
QStringList kindsOfTypes(const QString &types) {
    // An empty list means no filter; geocoding tests for that before it compares kinds.
    if (types.trimmed().isEmpty()) return {};
    QStringList kinds;
    // Types without a counterpart here are skipped: "place, region" gives city, town and village,
    // with the blank after the comma trimmed.
    for (const QString &t : types.split(QLatin1Char(','))) {
        const QString type = t.trimmed();
        if (type == QLatin1String("place"))
            kinds << QStringLiteral("city") << QStringLiteral("town") << QStringLiteral("village");
        else if (type == QLatin1String("poi"))
            kinds << QStringLiteral("poi");
        else if (type == QLatin1String("address"))
            kinds << QStringLiteral("address") << QStringLiteral("street");
        else if (type == QLatin1String("postcode"))
            kinds << QStringLiteral("postcode");
    }
    // A filter that names only types the gazetteer lacks (localities, districts) keeps nothing.
    if (kinds.isEmpty()) kinds << QStringLiteral("-");
    return kinds;
}

}  // namespace

// Each tile is inserted at QCache's default cost of 1, so the limit is 400 tiles, after which the
// least recently used ones are dropped.
MapboxService::MapboxService() : tiles_(400) {}

HttpReply MapboxService::handle(const HttpRequest &req, const QString &path) {
    if (req.queryValue(QStringLiteral("access_token")).isEmpty())
        return message(401, QStringLiteral("Not Authorized - No Token"));
    // This test must stay ahead of the plain "/styles/v1/" one below, which would otherwise take
    // static image paths and answer them with 404.
    if (path.startsWith(QLatin1String("/styles/v1/")) && path.contains(QLatin1String("/static/"))) {
        // The length of the request target as sent: the path and the query, percent-encoded.
        int target = int(QUrl::toPercentEncoding(path, "/,()+:@!$&'*;=").size());
        // The 2 stands for the "?" or "&" before the pair and its "=". With padding=20 the pair
        // adds 2 + 7 + 2 = 11.
        for (const auto &[key, value] : req.query)
            target += 2 + int(QUrl::toPercentEncoding(key).size() + QUrl::toPercentEncoding(value).size());
        return staticMapReply(path, places(), target,
                              req.queryValue(QStringLiteral("padding")).toInt());
    }
    if (path.startsWith(QLatin1String("/styles/v1/"))) return tile(path);
    if (path.startsWith(QLatin1String("/directions/v5/")) ||
        path.startsWith(QLatin1String("/optimized-trips/v1/")))
        return RoutingApi::handle(req, path);
    // From here to the end of the function this name hides the places() accessor, so code that
    // needs the gazetteer has to stand above this line.
    static const QString places = QStringLiteral("/geocoding/v5/mapbox.places/");
    if (path.startsWith(places) && path.endsWith(QLatin1String(".json"))) {
        // The request parser has decoded an encoded slash already: all up to ".json" is the text.
        return geocoding(req, decoded(path.mid(places.size()).chopped(5)));
    }
    return message(404, QStringLiteral("Not Found"));
}

HttpReply MapboxService::tile(const QString &path) {
    static const QRegularExpression re(QStringLiteral(
        "^/styles/v1/([^/]+)/([^/]+)/tiles/(?:256/|512/)?(\\d+)/(\\d+)/(\\d+)(@2x)?$"));
    // The owner and the optional 256 or 512 segment are matched but not used: only "@2x" changes
    // the size of the picture.
    const QRegularExpressionMatch m = re.match(path);
    if (!m.hasMatch()) return message(404, QStringLiteral("Not Found"));
    const QString style = m.captured(2);
    const int z = m.captured(3).toInt(), x = m.captured(4).toInt(), y = m.captured(5).toInt();
    // The pattern admits digits only, so there is no lower bound to test. Zoom is checked first so
    // that the shifts stay within an int. At zoom 3, x and y may run from 0 to 7.
    if (z > 22 || x >= (1 << z) || y >= (1 << z))
        return message(422, QStringLiteral("Tile coordinates are out of range"));
    const int scale = m.captured(6).isEmpty() ? 1 : 2;
    const QString key = QStringLiteral("%1/%2/%3/%4/%5").arg(style).arg(z).arg(x).arg(y).arg(scale);
    QByteArray body;
    {
        // The bytes are copied while the lock is held, because another worker's insert may evict
        // and delete the cached object as soon as it is released.
        QMutexLocker lock(&tilesMutex_);
        if (const QByteArray *cached = tiles_.object(key)) body = *cached;
    }
    // Drawing happens outside the lock so that workers do not wait for each other. Two of them may
    // draw the same tile at once; the later insert then replaces the earlier one.
    if (body.isEmpty()) {
        body = renderMapTile(style, z, x, y, scale, places());
        QMutexLocker lock(&tilesMutex_);
        // The cache takes ownership of the new object and deletes it on eviction, so the reply
        // uses its own copy in body.
        tiles_.insert(key, new QByteArray(body));
    }
    HttpReply r;
    r.addHeader("Content-Type", "image/png");
    r.addHeader("Cache-Control", "max-age=43200");
    r.body = body;
    return r;
}

HttpReply MapboxService::geocoding(const HttpRequest &req, const QString &target) {
    const QString language = req.queryValue(QStringLiteral("language"));
    const QStringList kinds = kindsOfTypes(req.queryValue(QStringLiteral("types")));
    const int limit = intParam(req, QStringLiteral("limit"), 5, 1, 10);
    QJsonArray features, query;

    static const QRegularExpression reverseRe(
        QStringLiteral("^\\s*(-?\\d+(?:\\.\\d+)?)\\s*,\\s*(-?\\d+(?:\\.\\d+)?)\\s*$"));
    const QRegularExpressionMatch rev = reverseRe.match(target);
    // A target of two numbers is a reverse lookup and yields at most one feature. The text has
    // longitude first, as in "19.04,47.5", while placeAt() takes latitude first. The limit and
    // country parameters play no part in this branch.
    if (rev.hasMatch()) {
        const double lng = rev.captured(1).toDouble(), lat = rev.captured(2).toDouble();
        query = QJsonArray{lng, lat};
        if (const Place *p = places().placeAt(lat, lng, kinds))
            features.append(mapboxFeature(*p, language));
    } else {
        for (const QString &w : Gazetteer::words(target)) query.append(w);
        if (countryAllowed(req, QStringLiteral("country"))) {
            for (const Place *p : places().search(target, Gazetteer::Match::Prefixes)) {
                // Filtering comes before counting, so places of other kinds do not use up the
                // limit.
                if (!kinds.isEmpty() && !kinds.contains(p->kind)) continue;
                features.append(mapboxFeature(*p, language));
                if (features.size() >= limit) break;
            }
        }
    }
    return jsonReply(
        200, QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                         {QStringLiteral("query"), query},
                         {QStringLiteral("features"), features},
                         {QStringLiteral("attribution"),
                          QStringLiteral("Local stand-in; places © OpenStreetMap contributors")}});
}

}  // namespace localbase
