/*
 * Answers Places text searches from the gazetteer: handle() checks the path, key and query,
 * searches by whole words, and googleResult() puts each hit into the service's JSON shape. Once
 * the path matches, refusals and empty finds also come back through jsonReply() with code 200, so
 * a client has to read `status` to learn the outcome. No state is kept between requests.
 */
#include "localbase/outside/google_places_service.h"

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

QJsonArray googleTypes(const Place &p) {
    if (p.isSettlement()) return {QStringLiteral("locality"), QStringLiteral("political")};
    if (p.kind == QLatin1String("poi"))
        return {QStringLiteral("tourist_attraction"), QStringLiteral("point_of_interest"),
                QStringLiteral("establishment")};
    if (p.kind == QLatin1String("postcode")) return {QStringLiteral("postal_code")};
    if (p.kind == QLatin1String("street")) return {QStringLiteral("route")};
    // What remains is a house; a kind not named above would be reported as one too.
    return {QStringLiteral("street_address")};
}

QJsonObject googleResult(const Place &p, const QString &language) {
    const QString country = countryName(language);
    QString name, address;
    if (p.isSettlement()) {
        name = p.name;
        address = p.name + QStringLiteral(", ") + country;
    } else {
        // Streets, houses and postcode areas have no name of their own, so the postcode or the
        // street line stands in for it.
        name = !p.name.isEmpty()                     ? p.name
               : p.kind == QLatin1String("postcode") ? p.postcode
                                                     : p.streetLine();
        // Runs from large to small: settlement, street and number, then postcode and country as
        // one part joined by a blank.
        address = joinPresent(
            {p.city, p.streetLine(), joinPresent({p.postcode, country}, QStringLiteral(" "))},
            QStringLiteral(", "));
    }
    const auto latLng = [](double lat, double lng) {
        return QJsonObject{{QStringLiteral("lat"), lat}, {QStringLiteral("lng"), lng}};
    };
    // Half the viewport's side in degrees, counting 111 km to a degree on both axes: a radius of
    // 555 m gives 0.005.
    const double d = p.radiusM / 111000.0;
    // The place id carries the position in the gazetteer's list, so it stays the same between runs
    // only as long as that list keeps its order.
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
    if (p.kind == QLatin1String("poi"))
        r.insert(QStringLiteral("business_status"), QStringLiteral("OPERATIONAL"));
    return r;
}

}  // namespace

HttpReply GooglePlacesService::handle(const HttpRequest &req, const QString &path) {
    if (path != QLatin1String("/maps/api/place/textsearch/json"))
        return message(404, QStringLiteral("Not Found"));
    // Shapes every answer on this path; `error_message` appears only when a text is given.
    const auto answer = [](const QString &status, const QJsonArray &results,
                           const QString &error = {}) {
        QJsonObject o{{QStringLiteral("html_attributions"), QJsonArray{}},
                      {QStringLiteral("results"), results},
                      {QStringLiteral("status"), status}};
        if (!error.isEmpty()) o.insert(QStringLiteral("error_message"), error);
        return jsonReply(200, o);
    };
    // Any key that is not blank is accepted. This comes before the query check, so a request
    // lacking both is answered REQUEST_DENIED.
    if (req.queryValue(QStringLiteral("key")).trimmed().isEmpty())
        return answer(QStringLiteral("REQUEST_DENIED"), {},
                      QStringLiteral("You must use an API key to authenticate each request to "
                                     "Google Maps Platform APIs."));
    const QString text = req.queryValue(QStringLiteral("query"));
    if (text.trimmed().isEmpty()) return answer(QStringLiteral("INVALID_REQUEST"), {});

    std::optional<std::pair<double, double>> near;
    const QStringList location = req.queryValue(QStringLiteral("location")).split(QLatin1Char(','));
    // A missing or malformed location is ignored, not refused: "47.5,19.04" sets `near`, while
    // "47.5" or "a,b" leaves it empty and the hits are ranked without distance.
    if (location.size() == 2) {
        bool okLat = false, okLng = false;
        const double lat = location[0].toDouble(&okLat), lng = location[1].toDouble(&okLng);
        if (okLat && okLng) near = std::make_pair(lat, lng);
    }
    const QString language = req.queryValue(QStringLiteral("language"));
    QJsonArray results;
    for (const Place *p : places().search(text, Gazetteer::Match::WholeWords, near)) {
        results.append(googleResult(*p, language));
        // Checked after appending, so at most 20 results go out. They are the best ones, because
        // search() returns its hits in order of rank.
        if (results.size() >= 20) break;
    }
    return answer(results.isEmpty() ? QStringLiteral("ZERO_RESULTS") : QStringLiteral("OK"),
                  results);
}

}  // namespace localbase
