#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutex>
#include <functional>
#include <map>
#include <memory>

#include "localbase/outside/outside_service.h"
#include "localbase/outside/scripted_replies.h"

namespace localbase {

// Stand-ins for the outside web services the program uses for maps and address search, under
// "/outside/" of the local backend, each on its own prefix so that the program's base-address
// settings can point at them:
//
//   /outside/mapbox     Mapbox: raster tiles ("/styles/v1/mapbox/<style>/tiles/256/<z>/<x>/<y>"
//                       with an optional "@2x"), forward and reverse geocoding
//                       ("/geocoding/v5/mapbox.places/<text or lng,lat>.json")
//   /outside/openmeteo  the Open-Meteo daily forecast (OpenMeteoApi)
//   /outside/script     POST: answers lined up for the next requests (ScriptedReplies)
//   /outside/google     Google Places text search ("/maps/api/place/textsearch/json")
//   /outside/photon     Photon ("/api/")
//   /outside/nominatim  OpenStreetMap Nominatim ("/search")
//   /outside/assistant  the AI model's messages endpoint (POST "/v1/messages", AssistantModel),
//                       called by the backend function "claude" only
//   /outside/googleauth Google's OAuth service for the mail sign-in (GoogleOAuthService): consent,
//                       token, userinfo, the mail server's token check, the account pages
//   /outside/log        GET: the requests these services got, oldest first; DELETE: forget them;
//                       both need the stand-in's service key (header "apikey"); a request
//                       with a body (the model's) is logged with its "method" and "body"
//
// Every geocoder answers from one gazetteer of real Hungarian places, in the JSON shapes of the
// real service (one class per service), with their query parameters honoured where the program
// sends them (limits, language, country, types, bounding box, bias). Like the real services, Mapbox
// needs an access token and Google a key, and Nominatim refuses requests without an identifying
// user agent. Photon reports its points 0.00001° north-east and Nominatim 0.00001° south-west of
// the gazetteer's, as independent map databases differ, so that merging their answers is exercised.
class OutsideRouter {
public:
    OutsideRouter();
    ~OutsideRouter();
    // The key the log asks for; without one the log is not served.
    void setServiceKey(const QByteArray &key) { serviceKey_ = key; }
    // Whom the Google consent page signs in (the demo user); read at each consent.
    void setDemoUser(std::function<QString()> who) { demoUser_ = std::move(who); }

    // `subPath` is the part after "/outside/". Safe on any thread: the backend function of the
    // AI model calls it from a worker.
    HttpReply handle(const HttpRequest &req, const QString &subPath);
    // Whether the request draws an image (a Mapbox tile or static map): the server answers those
    // on its workers, so that drawing never holds up the requests of others. The drawing itself
    // runs outside the router's lock.
    static bool drawsImage(const HttpRequest &req, const QString &subPath);

private:
    HttpReply route(QMutexLocker<QMutex> &lock, const HttpRequest &req, const QString &subPath);
    void record(const HttpRequest &req, const QString &service, const QString &path);

    std::map<QString, std::unique_ptr<OutsideService>> services_;
    QByteArray serviceKey_;
    std::function<QString()> demoUser_;
    QJsonArray log_;
    QElapsedTimer clock_;
    ScriptedReplies scripts_;
    QMutex mutex_;
};

}  // namespace localbase
