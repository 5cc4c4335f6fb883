/*
 * Answers place searches with a GeoJSON feature collection drawn from the shared gazetteer. A
 * request is checked first (path, search term, box, position), and the first bad part ends it with
 * an error. The gazetteer then supplies the matches in its own order, the box filters them, and
 * the remaining ones are turned into features until the limit is reached.
 */
#include "localbase/outside/photon_service.h"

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
constexpr double kPhotonShift = 0.00001;

// The kind of place decides which properties appear: a settlement is named by `name`, a street by
// `street`, a postcode gets no name at all, and anything else is a "house" with its full address.
QJsonObject photonFeature(const Place &p) {
    QJsonObject props{
        {QStringLiteral("osm_type"), QStringLiteral("N")},
        {QStringLiteral("osm_id"), 100000 + p.id},
        {QStringLiteral("osm_key"), p.osmClass},
        {QStringLiteral("osm_value"), p.osmType},
        {QStringLiteral("countrycode"), QStringLiteral("HU")},
        {QStringLiteral("country"), QStringLiteral("Magyarország")},
    };
    // Empty values are left out, so a client sees a missing property instead of an empty string.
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
    // An unknown city gives a null settlement, which falls back to the "city" key; if `p.city` is
    // empty, `put` drops the property under either key.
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

}  // namespace

HttpReply PhotonService::handle(const HttpRequest &req, const QString &path) {
    if (path != QLatin1String("/api/") && path != QLatin1String("/api"))
        return message(404, QStringLiteral("Not Found"));
    const QString q = req.queryValue(QStringLiteral("q"));
    if (q.trimmed().isEmpty())
        return message(400, QStringLiteral("missing search term 'q': /?q=berlin"));
    // No limit or an unreadable one means 15; 0 becomes 1 and 500 becomes 50. The loop below tests
    // the limit after appending, so it relies on this minimum of 1.
    const int limit = intParam(req, QStringLiteral("limit"), 15, 1, 50);

    std::optional<QRectF> box;  // x: longitude, y: latitude
    if (req.hasQuery(QStringLiteral("bbox"))) {
        const QStringList parts = req.queryValue(QStringLiteral("bbox")).split(QLatin1Char(','));
        bool ok = parts.size() == 4;
        double v[4] = {0, 0, 0, 0};
        // The loop stops at the first part that is not a number, leaving `ok` false for the check
        // below.
        for (int i = 0; ok && i < 4; ++i) v[i] = parts[i].toDouble(&ok);
        if (!ok)
            return message(400,
                           QStringLiteral("invalid bbox: expected minLon,minLat,maxLon,maxLat"));
        // normalized() swaps reversed corners, so a box given as maxima before minima still covers
        // the same area.
        box = QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3])).normalized();
    }
    // Latitude comes first in this pair, unlike the box, where x is the longitude. A request with
    // just one of lat and lon is searched without a position.
    std::optional<std::pair<double, double>> near;
    if (req.hasQuery(QStringLiteral("lat")) && req.hasQuery(QStringLiteral("lon"))) {
        bool okLat = false, okLon = false;
        const double lat = req.queryValue(QStringLiteral("lat")).toDouble(&okLat);
        const double lon = req.queryValue(QStringLiteral("lon")).toDouble(&okLon);
        if (!okLat || !okLon) return message(400, QStringLiteral("invalid lat or lon"));
        near = std::make_pair(lat, lon);
    }
    QJsonArray features;
    for (const Place *p : places().search(q, Gazetteer::Match::Prefixes, near)) {
        // The box is tested against the gazetteer's own point, before the shift is added. Places
        // outside it are skipped before the count, so they take up none of the limit.
        if (box && !box->contains(QPointF(p->lon, p->lat))) continue;
        features.append(photonFeature(*p));
        if (features.size() >= limit) break;
    }
    return jsonReply(200, QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                      {QStringLiteral("features"), features}});
}

}  // namespace localbase
