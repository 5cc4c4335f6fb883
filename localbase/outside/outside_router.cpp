/*
 * Sends each request to the service named by the first path segment, with one mutex guarding the
 * log, the scripted answers and the services. A request passes the method check, is logged, and is
 * then answered by a waiting scripted reply or else by the service itself. The log and script
 * endpoints branch off before that and need the service key. Image drawing gives up the mutex
 * before it starts, so it does not block other requests.
 */
#include "localbase/outside/outside_router.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include "localbase/outside/assistant_model.h"

#include "localbase/outside/exchange_rates.h"
#include "localbase/outside/google_oauth_service.h"
#include "localbase/outside/google_places_service.h"
#include "localbase/outside/mapbox_service.h"
#include "localbase/outside/nominatim_service.h"
#include "localbase/outside/open_meteo_api.h"
#include "localbase/outside/photon_service.h"

namespace localbase {

using outside::decoded;
using outside::jsonReply;
using outside::message;

// The map keys are the path segments that route() looks up. "log", "script" and "openmeteo" are
// missing because route() handles them by name.
OutsideRouter::OutsideRouter() {
    services_.emplace(QStringLiteral("mapbox"), std::make_unique<MapboxService>());
    services_.emplace(QStringLiteral("google"), std::make_unique<GooglePlacesService>());
    services_.emplace(QStringLiteral("photon"), std::make_unique<PhotonService>());
    services_.emplace(QStringLiteral("nominatim"), std::make_unique<NominatimService>());
    services_.emplace(QStringLiteral("frankfurter"), std::make_unique<ExchangeRates>());
    services_.emplace(QStringLiteral("assistant"), std::make_unique<AssistantModel>());
    // The lambda reads demoUser_ when it is called, so setDemoUser() may come after construction;
    // until then the user is an empty string.
    services_.emplace(QStringLiteral("googleauth"), std::make_unique<GoogleOAuthService>([this] {
                          return demoUser_ ? demoUser_() : QString();
                      }));
    clock_.start();
}

OutsideRouter::~OutsideRouter() = default;

HttpReply OutsideRouter::handle(const HttpRequest &req, const QString &subPath) {
    // The lock is passed on by reference so that route() can release it early; the locker's
    // destructor then has nothing left to unlock.
    QMutexLocker lock(&mutex_);
    return route(lock, req, subPath);
}

bool OutsideRouter::drawsImage(const HttpRequest &req, const QString &subPath) {
    // The sub-path has no leading slash here. Mapbox geocoding lacks the "styles/v1/" part and so
    // stays under the lock.
    return req.method == "GET" && subPath.startsWith(QLatin1String("mapbox/styles/v1/"));
}

HttpReply OutsideRouter::route(QMutexLocker<QMutex> &lock, const HttpRequest &req, const QString &subPath) {
    const qsizetype slash = subPath.indexOf(QLatin1Char('/'));
    const QString service = slash < 0 ? subPath : subPath.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/") : subPath.mid(slash);

    if (service == QLatin1String("log")) {
        // The log holds the keys and tokens the services were sent.
        if (serviceKey_.isEmpty() || req.header("apikey") != serviceKey_)
            return message(401, QStringLiteral("the service key is needed"));
        if (req.method == "DELETE") {
            log_ = QJsonArray();
            return HttpReply::empty(204);
        }
        return jsonReply(200, QJsonObject{{QStringLiteral("requests"), log_}});
    }
    if (service == QLatin1String("script")) {
        // Lining up answers changes what every caller gets: the service key only.
        if (serviceKey_.isEmpty() || req.header("apikey") != serviceKey_)
            return message(401, QStringLiteral("the service key is needed"));
        return scripts_.handle(req);
    }
    // The model service and the Google sign-in's token end take their requests by POST; the
    // other stand-ins serve reads only.
    const bool posts = service == QLatin1String("assistant") || service == QLatin1String("googleauth");
    // Refused methods return before record(), so they do not show up in the log.
    if (req.method != "GET" && !(posts && req.method == "POST"))
        return message(405, QStringLiteral("only GET is served here"));
    record(req, service, path);
    const auto it = services_.find(service);
    // A scripted reply goes through the service's scripted() when there is a service object.
    // Otherwise, as for "openmeteo" or even an unknown name, it is sent as it stands.
    if (std::optional<HttpReply> scripted = scripts_.take(service, path))
        return it != services_.end() ? it->second->scripted(req, path, *scripted) : *scripted;
    if (service == QLatin1String("openmeteo")) return OpenMeteoApi::handle(req, path);
    if (it != services_.end()) {
        // A drawing takes long: logged and scripted above, it runs without the lock (the Mapbox
        // stand-in guards its own tile cache).
        if (drawsImage(req, subPath)) lock.unlock();
        // The iterator stays valid without the lock because services_ is filled in the constructor
        // and not changed afterwards.
        return it->second->handle(req, path);
    }
    return message(404, QStringLiteral("no such outside service"));
}

void OutsideRouter::record(const HttpRequest &req, const QString &service, const QString &path) {
    QJsonArray query;
    for (const auto &[k, v] : req.query) query.append(QJsonArray{k, v});
    QJsonObject entry{
        {QStringLiteral("service"), service},
        {QStringLiteral("path"), decoded(path)},
        {QStringLiteral("query"), query},
        {QStringLiteral("user_agent"), QString::fromUtf8(req.header("user-agent"))},
        {QStringLiteral("t_ms"), double(clock_.elapsed())},
    };
    // Method and body are logged for requests with a body. A JSON object or array is stored as
    // structure, so readers of the log can look into it; anything else is kept as text.
    if (!req.body.isEmpty()) {
        entry.insert(QStringLiteral("method"), QString::fromLatin1(req.method));
        const QJsonDocument doc = QJsonDocument::fromJson(req.body);
        entry.insert(QStringLiteral("body"),
                     doc.isObject() ? QJsonValue(doc.object())
                     : doc.isArray() ? QJsonValue(doc.array())
                                     : QJsonValue(QString::fromUtf8(req.body)));
    }
    log_.append(entry);
    constexpr int kKept = 2000;
    while (log_.size() > kKept) log_.removeFirst();
}

}  // namespace localbase
