/*
 * Answers map-tile, geocoding and place-search requests from one gazetteer, in the reply shapes of
 * four web services. handle() takes the service name off the front of the path, serves the request
 * log itself, and otherwise records the GET request and hands it to that service's method. The
 * search methods check path and parameters, ask the gazetteer for matching places, filter them,
 * stop at a limit and turn each Place into JSON with a builder of their own. Drawn tiles are kept
 * in a cache; that cache and the log are the state that lasts from one request to the next.
 */
#include "localbase/outside/outside_api.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRectF>
#include <QRegularExpression>
#include <QUrl>

#include "localbase/outside/gazetteer.h"
#include "localbase/outside/map_static.h"
#include "localbase/outside/map_tile.h"

namespace localbase {

namespace {

// The points of the two OpenStreetMap-based services lie this far off the gazetteer's.
constexpr double kPhotonShift = 0.00001;
// The signs are opposite, so one place comes out 0.00002 degrees apart on both axes between the
// two services, which is about 2.2 m in latitude.
constexpr double kNominatimShift = -0.00001;

const Gazetteer &places() {
    return Gazetteer::instance();
}

// Takes an array or an object: any value that is not an array goes through toObject(), so a plain
// string or number would be sent as an empty object.
HttpReply jsonReply(int status, const QJsonValue &value) {
    HttpReply r;
    r.status = status;
    r.addHeader("Content-Type", "application/json; charset=utf-8");
    r.body = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return r;
}

// The plain error shape, one "message" field. Google and Nominatim report bad parameters in shapes
// of their own and use this one for an unknown path.
HttpReply message(int status, const QString &text) {
    return jsonReply(status, QJsonObject{{QStringLiteral("message"), text}});
}

// Looks at the start of the language value, so "hu", "hu-HU" and "hu,en" give the Hungarian name,
// while "en,hu" or a missing parameter gives the English one.
QString countryName(const QString &language) {
    return language.startsWith(QLatin1String("hu")) ? QStringLiteral("Magyarország")
                                                    : QStringLiteral("Hungary");
}

// Leaves out empty parts so that a missing field causes no doubled separator: "Eger", "" and
// "3300" joined by ", " give "Eger, 3300".
QString joinPresent(const QStringList &parts, const QString &separator) {
    QStringList kept;
    for (const QString &p : parts)
        if (!p.isEmpty()) kept.append(p);
    return kept.join(separator);
}

// A missing or unreadable number gives the fallback, a readable one is pulled into lo..hi. With
// fallback 15 and range 1 to 50, "abc" gives 15, "0" gives 1 and "500" gives 50. The callers'
// lower bound of 1 matters: their loops test the limit after appending.
int intParam(const HttpRequest &req, const QString &key, int fallback, int lo, int hi) {
    bool ok = false;
    const int v = req.queryValue(key).toInt(&ok);
    return ok ? std::clamp(v, lo, hi) : fallback;
}

// The places are all treated as Hungarian, so the filter is decided from the request alone:
// "AT,HU" lets the search run, "at" leaves the answer empty. A missing or blank parameter means no
// filter.
bool countryAllowed(const HttpRequest &req, const QString &key) {
    if (!req.hasQuery(key) || req.queryValue(key).trimmed().isEmpty()) return true;
    return req.queryValue(key).toLower().split(QLatin1Char(',')).contains(QLatin1String("hu"));
}

// GeoJSON order, longitude first, the reverse of the (lat, lng) order the gazetteer calls take.
// One shift is added to both axes, so the point moves diagonally.
QJsonArray lonLat(const Place &p, double shift = 0) {
    return QJsonArray{p.lon + shift, p.lat + shift};
}

// --- Mapbox --------------------------------------------------------------------------------

QString mapboxType(const Place &p) {
    // Streets and house addresses both end up as "address". kindsOfTypes() is the reverse mapping
    // and has to agree with this one, or a "types" filter would return features of another type.
    if (p.isSettlement()) return QStringLiteral("place");
    if (p.kind == QLatin1String("poi")) return QStringLiteral("poi");
    if (p.kind == QLatin1String("postcode")) return QStringLiteral("postcode");
    return QStringLiteral("address");
}

QJsonObject mapboxFeature(const Place &p, const QString &language) {
    const QString type = mapboxType(p);
    QString text;
    QStringList parts;
    // Keeps what stands before the suffix, so "Heves vármegye" becomes "Heves"; a county without
    // the suffix stays whole.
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
        // The text is the street alone; the house number travels in the separate "address" field
        // added below, while the place name uses the full street line.
        text = p.street;
        parts = {p.streetLine(), p.city, p.postcode};
    }
    // Added after the branches so that each type of feature ends in the country, in the language
    // asked for.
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
    // A street without a number gets no "address" field at all, rather than an empty one.
    if (type == QLatin1String("address") && !p.housenumber.isEmpty())
        f.insert(QStringLiteral("address"), p.housenumber);
    return f;
}

// The gazetteer kinds behind Mapbox's "types" filter (empty: all).
QStringList kindsOfTypes(const QString &types) {
    // An empty list means "no filter" to the callers, which is why a filter that matches no known
    // type must not return one.
    if (types.trimmed().isEmpty()) return {};
    QStringList kinds;
    // Unknown names are skipped as long as a known one is present: "place,locality" gives city,
    // town and village.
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

// --- Google --------------------------------------------------------------------------------

QJsonArray googleTypes(const Place &p) {
    // The order of the tests does not matter except for the last line, which takes whatever kind
    // is left as a street address.
    if (p.isSettlement()) return {QStringLiteral("locality"), QStringLiteral("political")};
    if (p.kind == QLatin1String("poi"))
        return {QStringLiteral("tourist_attraction"), QStringLiteral("point_of_interest"),
                QStringLiteral("establishment")};
    if (p.kind == QLatin1String("postcode")) return {QStringLiteral("postal_code")};
    if (p.kind == QLatin1String("street")) return {QStringLiteral("route")};
    return {QStringLiteral("street_address")};
}

QJsonObject googleResult(const Place &p, const QString &language) {
    const QString country = countryName(language);
    QString name, address;
    if (p.isSettlement()) {
        name = p.name;
        address = p.name + QStringLiteral(", ") + country;
    } else {
        // Places without a name of their own still need one in the result: a postcode shows its
        // number, anything else its street line.
        name = !p.name.isEmpty()                     ? p.name
               : p.kind == QLatin1String("postcode") ? p.postcode
                                                     : p.streetLine();
        // Postcode and country are joined first, by a space, so that they form one part of the
        // address. City "Eger", street line "Fő utca 1" and postcode "3300" give "Eger, Fő utca 1,
        // 3300 Hungary"; without a postcode the last part is the country alone.
        address = joinPresent(
            {p.city, p.streetLine(), joinPresent({p.postcode, country}, QStringLiteral(" "))},
            QStringLiteral(", "));
    }
    const auto latLng = [](double lat, double lng) {
        return QJsonObject{{QStringLiteral("lat"), lat}, {QStringLiteral("lng"), lng}};
    };
    // Turns the radius from metres to degrees at about 111 km to a degree: 1110 m gives 0.01. The
    // same step is used on both axes, so the viewport is square in degrees, not in metres.
    const double d = p.radiusM / 111000.0;
    QJsonObject r{
        {QStringLiteral("formatted_address"), address},
        {QStringLiteral("geometry"),
         QJsonObject{{QStringLiteral("location"), latLng(p.lat, p.lon)},
                     {QStringLiteral("viewport"),
                      QJsonObject{{QStringLiteral("northeast"), latLng(p.lat + d, p.lon + d)},
                                  {QStringLiteral("southwest"), latLng(p.lat - d, p.lon - d)}}}}},
        {QStringLiteral("name"), name},
        {QStringLiteral("place_id"), QStringLiteral("lb-place-%1").arg(p.id)},
        {QStringLiteral("reference"), QStringLiteral("lb-place-%1").arg(p.id)},
        {QStringLiteral("types"), googleTypes(p)},
    };
    // An opening status makes sense for a business or sight, so settlements, streets and postcodes
    // go without it.
    if (p.kind == QLatin1String("poi"))
        r.insert(QStringLiteral("business_status"), QStringLiteral("OPERATIONAL"));
    return r;
}

// --- Photon --------------------------------------------------------------------------------

QJsonObject photonFeature(const Place &p) {
    // The id is offset by 100000 exactly as in nominatimEntry(), so place 7 is OSM node 100007 in
    // both services and their answers can be matched. The country name is fixed here, as this
    // service's builder takes no language.
    QJsonObject props{
        {QStringLiteral("osm_type"), QStringLiteral("N")},
        {QStringLiteral("osm_id"), 100000 + p.id},
        {QStringLiteral("osm_key"), p.osmClass},
        {QStringLiteral("osm_value"), p.osmType},
        {QStringLiteral("countrycode"), QStringLiteral("HU")},
        {QStringLiteral("country"), QStringLiteral("Magyarország")},
    };
    // Empty values are left out, so a client sees a missing property and not an empty string.
    const auto put = [&props](const char *key, const QString &value) {
        if (!value.isEmpty()) props.insert(QLatin1String(key), value);
    };
    QString type;
    if (p.isSettlement()) {
        type = p.kind;
        put("name", p.name);
    } else if (p.kind == QLatin1String("street")) {
        type = QStringLiteral("street");
        put("name", p.street);
        put("postcode", p.postcode);
    } else if (p.kind == QLatin1String("postcode")) {
        type = QStringLiteral("other");
        put("postcode", p.postcode);
    } else {
        // Points of interest and house addresses share this branch; for an address without a name,
        // put() simply drops "name".
        type = QStringLiteral("house");
        put("name", p.name);
        put("street", p.street);
        put("housenumber", p.housenumber);
        put("postcode", p.postcode);
    }
    put("district", p.suburb);
    put("county", p.county);
    // A village is reported under "village", other settlements under "city".
    const Place *settlement = places().settlement(p.city);
    // A city the gazetteer does not find as a settlement gives a null pointer and is reported
    // under "city".
    put(settlement && settlement->kind == QLatin1String("village") ? "village" : "city", p.city);
    props.insert(QStringLiteral("type"), type);
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("Feature")},
        {QStringLiteral("geometry"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("Point")},
                     {QStringLiteral("coordinates"), lonLat(p, kPhotonShift)}}},
        {QStringLiteral("properties"), props},
    };
}

// --- Nominatim -----------------------------------------------------------------------------

QString coordText(double v) {
    // Coordinates go out as text with seven fixed decimals, so 47.5 becomes "47.5000000". That is
    // fine enough to keep the 0.00001 degree shift.
    return QString::number(v, 'f', 7);
}

// A smaller rank stands for a larger area. The city test comes before the settlement test, which
// gives 19 to the settlements that remain.
int placeRank(const Place &p) {
    if (p.kind == QLatin1String("city")) return 16;
    if (p.isSettlement()) return 19;
    if (p.kind == QLatin1String("street")) return 26;
    if (p.kind == QLatin1String("postcode")) return 21;
    return 30;
}

QJsonObject nominatimEntry(const Place &p, const QString &language, bool details) {
    const QString country = countryName(language);
    QString name = p.name;
    QString street = p.street;
    // A street's own name moves to the front of the display name and is cleared from its usual
    // slot, otherwise it would be listed twice.
    if (p.kind == QLatin1String("street")) {
        name = p.street;
        street.clear();
    } else if (p.kind == QLatin1String("postcode")) {
        name = p.postcode;
    }
    // Avoids the same repetition for settlements: when name and city are both "Eger", the display
    // name has it once. The next line does this for postcodes, whose number is already the name.
    const QString city = p.city == name ? QString() : p.city;
    const QString postcode = p.kind == QLatin1String("postcode") ? QString() : p.postcode;
    const QString display =
        joinPresent({name, p.housenumber, street, p.suburb, city, p.county, postcode, country},
                    QStringLiteral(", "));
    // The point is shifted before the bounding box is built, so the box stays centred on the point
    // that is reported.
    const double lat = p.lat + kNominatimShift, lon = p.lon + kNominatimShift;
    const double d = p.radiusM / 111000.0;
    QJsonObject e{
        {QStringLiteral("place_id"), 200000 + p.id},
        {QStringLiteral("licence"), QStringLiteral("Data © OpenStreetMap contributors, ODbL 1.0. "
                                                   "http://osm.org/copyright")},
        {QStringLiteral("osm_type"), QStringLiteral("node")},
        {QStringLiteral("osm_id"), 100000 + p.id},
        {QStringLiteral("lat"), coordText(lat)},
        {QStringLiteral("lon"), coordText(lon)},
        {QStringLiteral("category"), p.osmClass},
        {QStringLiteral("type"), p.osmType},
        {QStringLiteral("place_rank"), placeRank(p)},
        {QStringLiteral("importance"), p.rank / 100.0},
        {QStringLiteral("addresstype"), p.isSettlement() ? p.kind : p.osmClass},
        {QStringLiteral("name"), name},
        {QStringLiteral("display_name"), display},
        {QStringLiteral("boundingbox"), QJsonArray{coordText(lat - d), coordText(lat + d),
                                                   coordText(lon - d), coordText(lon + d)}},
    };
    // The address parts are read from the Place and not from the locals above, so a street still
    // gets its "road" although the local copy was cleared.
    if (details) {
        QJsonObject a;
        const auto put = [&a](const char *key, const QString &value) {
            if (!value.isEmpty()) a.insert(QLatin1String(key), value);
        };
        // The name of a point of interest is filed under its OSM class, so class "tourism" gives a
        // "tourism" entry. The byte array behind the key is a temporary that lives until the end
        // of this statement, long enough because put() uses the pointer at once.
        if (p.kind == QLatin1String("poi")) put(p.osmClass.toUtf8().constData(), p.name);
        put("house_number", p.housenumber);
        put("road", p.street);
        put("suburb", p.suburb);
        const Place *settlement = places().settlement(p.city);
        // The settlement's kind is the key, for example "town" or "village", with "city" when the
        // gazetteer does not know it.
        put(settlement ? settlement->kind.toUtf8().constData() : "city", p.city);
        put("county", p.county);
        put("postcode", p.postcode);
        put("country", country);
        put("country_code", QStringLiteral("hu"));
        e.insert(QStringLiteral("address"), a);
    }
    return e;
}

// A path segment as sent, percent-decoding whatever the request parser left encoded.
QString decoded(const QString &segment) {
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

}  // namespace

// The cache limit is a total cost, and tile() inserts with the default cost of 1, so 400 means 400
// tiles whatever their size in bytes. The clock started here is the zero point of "t_ms" in the
// log.
OutsideApi::OutsideApi() : tiles_(400) {
    clock_.start();
}

HttpReply OutsideApi::handle(const HttpRequest &req, const QString &subPath) {
    // The path keeps its leading slash: "photon/api/" splits into "photon" and "/api/", and a bare
    // "photon" gets the path "/".
    const qsizetype slash = subPath.indexOf(QLatin1Char('/'));
    const QString service = slash < 0 ? subPath : subPath.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/") : subPath.mid(slash);

    // Handled before the GET check because DELETE is allowed here, and before record() so that
    // reading the log adds nothing to it.
    if (service == QLatin1String("log")) {
        if (req.method == "DELETE") {
            log_ = QJsonArray();
            return HttpReply::empty(204);
        }
        return jsonReply(200, QJsonObject{{QStringLiteral("requests"), log_}});
    }
    if (req.method != "GET") return message(405, QStringLiteral("only GET is served here"));
    // Recorded before the service is chosen, so requests that are then refused, or that name an
    // unknown service, are in the log too.
    record(req, service, path);
    if (service == QLatin1String("mapbox")) return mapbox(req, path);
    if (service == QLatin1String("google")) return google(req, path);
    if (service == QLatin1String("photon")) return photon(req, path);
    if (service == QLatin1String("nominatim")) return nominatim(req, path);
    return message(404, QStringLiteral("no such outside service"));
}

// The query is stored as a list of pairs, which keeps the order and repeated keys; a JSON object
// would lose both.
void OutsideApi::record(const HttpRequest &req, const QString &service, const QString &path) {
    QJsonArray query;
    for (const auto &[k, v] : req.query) query.append(QJsonArray{k, v});
    log_.append(QJsonObject{
        {QStringLiteral("service"), service},
        {QStringLiteral("path"), decoded(path)},
        {QStringLiteral("query"), query},
        {QStringLiteral("user_agent"), QString::fromUtf8(req.header("user-agent"))},
        {QStringLiteral("t_ms"), double(clock_.elapsed())},
    });
    // Bounds the memory of a long run: once there are more than 2000 entries the oldest are
    // dropped.
    constexpr int kKept = 2000;
    while (log_.size() > kKept) log_.removeFirst();
}

HttpReply OutsideApi::mapbox(const HttpRequest &req, const QString &path) {
    // Checked ahead of the path, so a request without a token gets 401 even for an unknown path.
    // The token's value is not compared with anything.
    if (req.queryValue(QStringLiteral("access_token")).isEmpty())
        return message(401, QStringLiteral("Not Authorized - No Token"));
    // Static maps share the "/styles/v1/" prefix with tiles and must be picked out first, since
    // their paths do not fit the pattern in tile().
    if (path.startsWith(QLatin1String("/styles/v1/")) && path.contains(QLatin1String("/static/")))
        return staticMapReply(path, places());
    if (path.startsWith(QLatin1String("/styles/v1/"))) return tile(req, path);
    static const QString geocoding = QStringLiteral("/geocoding/v5/mapbox.places/");
    if (path.startsWith(geocoding) && path.endsWith(QLatin1String(".json"))) {
        // The request parser has decoded an encoded slash already: all up to ".json" is the text.
        return mapboxGeocoding(req, decoded(path.mid(geocoding.size()).chopped(5)));
    }
    return message(404, QStringLiteral("Not Found"));
}

HttpReply OutsideApi::tile(const HttpRequest &, const QString &path) {
    // Group 2 is the style, groups 3 to 5 are zoom, x and y, and group 6 is the optional "@2x".
    // The size segment is accepted but not captured: "/styles/v1/mapbox/light/tiles/256/3/4/2@2x"
    // gives style "light", zoom 3, x 4, y 2 and scale 2.
    static const QRegularExpression re(QStringLiteral(
        "^/styles/v1/([^/]+)/([^/]+)/tiles/(?:256/|512/)?(\\d+)/(\\d+)/(\\d+)(@2x)?$"));
    const QRegularExpressionMatch m = re.match(path);
    if (!m.hasMatch()) return message(404, QStringLiteral("Not Found"));
    const QString style = m.captured(2);
    const int z = m.captured(3).toInt(), x = m.captured(4).toInt(), y = m.captured(5).toInt();
    // Zoom z has 2^z tiles on each axis, so zoom 3 allows 0 to 7. The zoom is tested first because
    // the shift is valid only for small z. Negative values cannot get here, as the pattern takes
    // digits only.
    if (z > 22 || x >= (1 << z) || y >= (1 << z))
        return message(422, QStringLiteral("Tile coordinates are out of range"));
    const int scale = m.captured(6).isEmpty() ? 1 : 2;
    // Holds each value that the drawing depends on, the scale included, since "@2x" yields a
    // different image of the same tile.
    const QString key = QStringLiteral("%1/%2/%3/%4/%5").arg(style).arg(z).arg(x).arg(y).arg(scale);
    QByteArray *png = tiles_.object(key);
    if (!png) {
        png = new QByteArray(renderMapTile(style, z, x, y, scale, places()));
        // The cache owns the image from here on and may delete it when later tiles push it out.
        tiles_.insert(key, png);
    }
    HttpReply r;
    r.addHeader("Content-Type", "image/png");
    r.addHeader("Cache-Control", "max-age=43200");
    // The reply gets its own QByteArray, which shares the data by reference count, so it outlives
    // the cache entry.
    r.body = *png;
    return r;
}

HttpReply OutsideApi::mapboxGeocoding(const HttpRequest &req, const QString &target) {
    const QString language = req.queryValue(QStringLiteral("language"));
    const QStringList kinds = kindsOfTypes(req.queryValue(QStringLiteral("types")));
    const int limit = intParam(req, QStringLiteral("limit"), 5, 1, 10);
    QJsonArray features, query;

    // Decides between the two directions: a target that is just two numbers with a comma, such as
    // "19.04,47.5", is a reverse lookup, and any other text is a search.
    static const QRegularExpression reverseRe(
        QStringLiteral("^\\s*(-?\\d+(?:\\.\\d+)?)\\s*,\\s*(-?\\d+(?:\\.\\d+)?)\\s*$"));
    const QRegularExpressionMatch rev = reverseRe.match(target);
    if (rev.hasMatch()) {
        // The target has longitude first, while placeAt() takes latitude first, so the two change
        // places here.
        const double lng = rev.captured(1).toDouble(), lat = rev.captured(2).toDouble();
        query = QJsonArray{lng, lat};
        // A reverse lookup gives one feature or none; the kinds filter is passed along, and limit
        // and country play no part.
        if (const Place *p = places().placeAt(lat, lng, kinds))
            features.append(mapboxFeature(*p, language));
    } else {
        for (const QString &w : Gazetteer::words(target)) query.append(w);
        if (countryAllowed(req, QStringLiteral("country"))) {
            for (const Place *p : places().search(target, Gazetteer::Match::Prefixes)) {
                // Filtered before counting, so the limit applies to features that are kept and not
                // to places looked at.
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

HttpReply OutsideApi::google(const HttpRequest &req, const QString &path) {
    if (path != QLatin1String("/maps/api/place/textsearch/json"))
        return message(404, QStringLiteral("Not Found"));
    // Failures are reported in the "status" field with HTTP status 200, so a client has to read
    // the body to notice them.
    const auto answer = [](const QString &status, const QJsonArray &results,
                           const QString &error = {}) {
        QJsonObject o{{QStringLiteral("html_attributions"), QJsonArray{}},
                      {QStringLiteral("results"), results},
                      {QStringLiteral("status"), status}};
        if (!error.isEmpty()) o.insert(QStringLiteral("error_message"), error);
        return jsonReply(200, o);
    };
    if (req.queryValue(QStringLiteral("key")).trimmed().isEmpty())
        return answer(QStringLiteral("REQUEST_DENIED"), {},
                      QStringLiteral("You must use an API key to authenticate each request to "
                                     "Google Maps Platform APIs."));
    const QString text = req.queryValue(QStringLiteral("query"));
    if (text.trimmed().isEmpty()) return answer(QStringLiteral("INVALID_REQUEST"), {});

    // The location is a mere hint for the search: "47.5,19.04" sets it, and a value that does not
    // split into two numbers is ignored without an error, unlike in photon().
    std::optional<std::pair<double, double>> near;
    const QStringList location = req.queryValue(QStringLiteral("location")).split(QLatin1Char(','));
    if (location.size() == 2) {
        bool okLat = false, okLng = false;
        const double lat = location[0].toDouble(&okLat), lng = location[1].toDouble(&okLng);
        if (okLat && okLng) near = std::make_pair(lat, lng);
    }
    const QString language = req.queryValue(QStringLiteral("language"));
    QJsonArray results;
    for (const Place *p : places().search(text, Gazetteer::Match::WholeWords, near)) {
        results.append(googleResult(*p, language));
        if (results.size() >= 20) break;
    }
    // An empty result has a status of its own, so "OK" implies at least one place.
    return answer(results.isEmpty() ? QStringLiteral("ZERO_RESULTS") : QStringLiteral("OK"),
                  results);
}

HttpReply OutsideApi::photon(const HttpRequest &req, const QString &path) {
    if (path != QLatin1String("/api/") && path != QLatin1String("/api"))
        return message(404, QStringLiteral("Not Found"));
    const QString q = req.queryValue(QStringLiteral("q"));
    if (q.trimmed().isEmpty())
        return message(400, QStringLiteral("missing search term 'q': /?q=berlin"));
    const int limit = intParam(req, QStringLiteral("limit"), 15, 1, 50);

    std::optional<QRectF> box;  // x: longitude, y: latitude
    if (req.hasQuery(QStringLiteral("bbox"))) {
        const QStringList parts = req.queryValue(QStringLiteral("bbox")).split(QLatin1Char(','));
        bool ok = parts.size() == 4;
        double v[4] = {0, 0, 0, 0};
        // The flag is part of the loop condition: with a wrong number of parts no element is
        // touched, and the first unreadable number ends the loop with the flag still false.
        for (int i = 0; ok && i < 4; ++i) v[i] = parts[i].toDouble(&ok);
        if (!ok)
            return message(400,
                           QStringLiteral("invalid bbox: expected minLon,minLat,maxLon,maxLat"));
        // normalized() swaps the corners where needed, so "20,48,19,47" describes the same box as
        // "19,47,20,48".
        box = QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3])).normalized();
    }
    std::optional<std::pair<double, double>> near;
    // The hint needs both coordinates; one alone is ignored, but a pair with an unreadable number
    // is refused.
    if (req.hasQuery(QStringLiteral("lat")) && req.hasQuery(QStringLiteral("lon"))) {
        bool okLat = false, okLon = false;
        const double lat = req.queryValue(QStringLiteral("lat")).toDouble(&okLat);
        const double lon = req.queryValue(QStringLiteral("lon")).toDouble(&okLon);
        if (!okLat || !okLon) return message(400, QStringLiteral("invalid lat or lon"));
        near = std::make_pair(lat, lon);
    }
    QJsonArray features;
    for (const Place *p : places().search(q, Gazetteer::Match::Prefixes, near)) {
        // The box is tested against the gazetteer's own point, before photonFeature() shifts it,
        // and places outside do not count towards the limit.
        if (box && !box->contains(QPointF(p->lon, p->lat))) continue;
        features.append(photonFeature(*p));
        if (features.size() >= limit) break;
    }
    return jsonReply(200, QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                      {QStringLiteral("features"), features}});
}

HttpReply OutsideApi::nominatim(const HttpRequest &req, const QString &path) {
    if (path != QLatin1String("/search")) return message(404, QStringLiteral("Not Found"));
    // The public service blocks clients that do not say who they are.
    const QByteArray agent = req.header("user-agent").trimmed();
    // The comparison is exact: the bare "Mozilla/5.0", which Qt's network classes send when a
    // program sets no agent, is refused, while a longer browser string passes.
    if (agent.isEmpty() || agent == "Mozilla/5.0") {
        HttpReply r;
        r.status = 403;
        r.addHeader("Content-Type", "text/plain; charset=utf-8");
        r.body = "Access blocked: send a User-Agent that identifies the application.\n";
        return r;
    }
    // Parameter errors are nested in an "error" object with the code repeated inside, unlike the
    // flat shape of message().
    const auto error = [](const QString &text) {
        return jsonReply(400, QJsonObject{{QStringLiteral("error"),
                                           QJsonObject{{QStringLiteral("code"), 400},
                                                       {QStringLiteral("message"), text}}}});
    };
    const QString format = req.queryValue(QStringLiteral("format"));
    if (!format.isEmpty() && format != QLatin1String("json") && format != QLatin1String("jsonv2"))
        return error(QStringLiteral("Parameter 'format' must be one of: json, jsonv2."));
    const QString q = req.queryValue(QStringLiteral("q"));
    if (q.trimmed().isEmpty()) return error(QStringLiteral("Nothing to search for."));
    const int limit = intParam(req, QStringLiteral("limit"), 10, 1, 40);
    const QString language = req.queryValue(QStringLiteral("accept-language"));
    const bool details = req.queryValue(QStringLiteral("addressdetails")) == QLatin1String("1");

    QJsonArray entries;
    // A filter without Hungary is not an error: the search is skipped and the answer is an empty
    // array with status 200.
    if (countryAllowed(req, QStringLiteral("countrycodes"))) {
        for (const Place *p : places().search(q, Gazetteer::Match::WholeWords)) {
            entries.append(nominatimEntry(*p, language, details));
            if (entries.size() >= limit) break;
        }
    }
    // The entries are sent as a bare array, without the feature collection the other geocoders
    // wrap around theirs.
    return jsonReply(200, entries);
}

}  // namespace localbase
