/*
 * Answers a Nominatim-style search from the gazetteer as a JSON array. The handler checks path,
 * user agent, format and search text in that order and returns at the first that fails, so the
 * gazetteer is searched only for an acceptable request. Each place found is turned into one entry,
 * with a structured address added on request. No state is kept between requests.
 */
#include "localbase/outside/nominatim_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRectF>
#include <QRegularExpression>
#include <optional>

#include "localbase/outside/gazetteer.h"
#include "localbase/outside/map_tile.h"

namespace localbase {

namespace {

using namespace outside;

const Gazetteer &places() {
    return Gazetteer::instance();
}

// The points of this OpenStreetMap-based service lie this far off the gazetteer's.
constexpr double kNominatimShift = -0.00001;

// Coordinates go out as strings with seven decimals, so a latitude of 47.5, shifted to 47.49999,
// reads "47.4999900".
QString coordText(double v) {
    return QString::number(v, 'f', 7);
}

int placeRank(const Place &p) {
    // The city test has to come before the settlement test, or a city could be ranked 19 like the
    // smaller settlements.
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
    // A street's own name moves into the name field and the street part is emptied, so that it
    // does not appear twice in the display name.
    if (p.kind == QLatin1String("street")) {
        name = p.street;
        street.clear();
    } else if (p.kind == QLatin1String("postcode")) {
        name = p.postcode;
    }
    // The city is left out when it equals the name, as for a settlement itself: "Eger" is then not
    // listed as "Eger, Eger". The postcode is dropped for a postcode entry for the same reason.
    const QString city = p.city == name ? QString() : p.city;
    const QString postcode = p.kind == QLatin1String("postcode") ? QString() : p.postcode;
    const QString display =
        joinPresent({name, p.housenumber, street, p.suburb, city, p.county, postcode, country},
                    QStringLiteral(", "));
    const double lat = p.lat + kNominatimShift, lon = p.lon + kNominatimShift;
    // Converts the radius from metres to degrees at about 111 km a degree: 555 m gives 0.005. The
    // bounding box reaches this far from the shifted point on both axes.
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
    if (details) {
        QJsonObject a;
        // Empty values are skipped, so the address holds only the parts the place has.
        const auto put = [&a](const char *key, const QString &value) {
            if (!value.isEmpty()) a.insert(QLatin1String(key), value);
        };
        // The key is the place's class. The temporary byte array behind the pointer lives until
        // the end of the statement, and put() has built its own key by then; storing the pointer
        // for later use would leave it dangling.
        if (p.kind == QLatin1String("poi")) put(p.osmClass.toUtf8().constData(), p.name);
        put("house_number", p.housenumber);
        put("road", p.street);
        put("suburb", p.suburb);
        const Place *settlement = places().settlement(p.city);
        // The key is the settlement's own kind, such as "town" or "village", and "city" when the
        // gazetteer finds no settlement of that name.
        put(settlement ? settlement->kind.toUtf8().constData() : "city", p.city);
        put("county", p.county);
        put("postcode", p.postcode);
        put("country", country);
        put("country_code", QStringLiteral("hu"));
        e.insert(QStringLiteral("address"), a);
    }
    return e;
}

}  // namespace

HttpReply NominatimService::handle(const HttpRequest &req, const QString &path) {
    if (path != QLatin1String("/search")) return message(404, QStringLiteral("Not Found"));
    // The public service blocks clients that do not say who they are.
    const QByteArray agent = req.header("user-agent").trimmed();
    // Only the bare "Mozilla/5.0" is refused along with an empty agent; a longer value that starts
    // with it passes.
    if (agent.isEmpty() || agent == "Mozilla/5.0") {
        HttpReply r;
        r.status = 403;
        r.addHeader("Content-Type", "text/plain; charset=utf-8");
        r.body = "Access blocked: send a User-Agent that identifies the application.\n";
        return r;
    }
    const auto error = [](const QString &text) {
        return jsonReply(400, QJsonObject{{QStringLiteral("error"),
                                           QJsonObject{{QStringLiteral("code"), 400},
                                                       {QStringLiteral("message"), text}}}});
    };
    const QString format = req.queryValue(QStringLiteral("format"));
    // A missing format is accepted, and both named formats get the same reply.
    if (!format.isEmpty() && format != QLatin1String("json") && format != QLatin1String("jsonv2"))
        return error(QStringLiteral("Parameter 'format' must be one of: json, jsonv2."));
    const QString q = req.queryValue(QStringLiteral("q"));
    if (q.trimmed().isEmpty()) return error(QStringLiteral("Nothing to search for."));
    const int limit = intParam(req, QStringLiteral("limit"), 10, 1, 40);
    const QString language = req.queryValue(QStringLiteral("accept-language"));
    const bool details = req.queryValue(QStringLiteral("addressdetails")) == QLatin1String("1");

    QJsonArray entries;
    // A country filter that rules the gazetteer's country out gives status 200 with an empty
    // array, not an error.
    if (countryAllowed(req, QStringLiteral("countrycodes"))) {
        // Matches whole words, where the Mapbox geocoding asks the same search for prefixes, so a
        // half-typed word may be found there and not here.
        for (const Place *p : places().search(q, Gazetteer::Match::WholeWords)) {
            entries.append(nominatimEntry(*p, language, details));
            if (entries.size() >= limit) break;
        }
    }
    return jsonReply(200, entries);
}

}  // namespace localbase
