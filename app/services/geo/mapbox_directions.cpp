/*
 * Asks the directions service for one drive between two points and turns the first route of the
 * reply into a line with its length and time. The request reuses the coordinate text of
 * RouteService, and each check on the reply ends the coroutine with none before a partly filled
 * result can leave it. The network manager is made anew for each call, so calls share no state.
 */
#include "services/geo/mapbox_directions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QUrl>

#include "core/config.h"
#include "platform/net/timed_get.h"
#include "services/geo/route_service.h"

QCoro::Task<std::optional<DirectionsLine>> MapboxDirections::route(double lat1, double lng1,
                                                                   double lat2, double lng2,
                                                                   int timeoutMs) {
    auto network = std::make_shared<QNetworkAccessManager>();
    const QByteArray url = MapboxConfig::apiBase().toUtf8() + "/directions/v5/mapbox/driving/" +
                           RouteService::coordinatePath({{lat1, lng1}, {lat2, lng2}}) +
                           "?geometries=geojson&overview=full&access_token=" +
                           QUrl::toPercentEncoding(MapboxConfig::accessToken(), "!~*'()");
    const std::optional<TimedGet::Answer> answer =
        co_await TimedGet::fetch(network, QUrl::fromEncoded(url), timeoutMs);
    if (!answer || answer->status != 200) co_return std::nullopt;
    const std::optional<QJsonObject> reply = TimedGet::jsonObject(answer);
    if (!reply) co_return std::nullopt;
    const QJsonArray routes = reply->value(u"routes").toArray();
    if (routes.isEmpty()) co_return std::nullopt;
    const QJsonObject first = routes[0].toObject();

    DirectionsLine line;
    for (const QJsonValue &c :
         first.value(u"geometry").toObject().value(u"coordinates").toArray()) {
        const QJsonArray pair = c.toArray();
        // One malformed pair rejects the whole line, since skipping it would draw a straight cut
        // between its neighbours.
        if (pair.size() < 2 || !pair[0].isDouble() || !pair[1].isDouble()) co_return std::nullopt;
        // GeoJSON puts longitude first, so the two numbers are swapped into latitude and
        // longitude.
        line.pontok.append({pair[1].toDouble(), pair[0].toDouble()});
    }
    // Seconds become minutes and metres become kilometres: 900 and 12500 give 15 and 12.5. A
    // missing figure counts as 0 and the line is still returned.
    line.percek = first.value(u"duration").toDouble(0) / 60.0;
    line.km = first.value(u"distance").toDouble(0) / 1000.0;
    co_return line;
}
