#include "outside_services.h"

#include <QCoroNetworkReply>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "local_backend.h"
#include "task_runner.h"

namespace testing_support {

namespace {

// Pairs a service name with the variable that holds its base address. The constructor walks the
// whole table and setBase() looks names up in it, so a new service needs a row here.
const char *const kBaseVariables[][2] = {
    {"mapbox", "KESTROVA_MAPBOX_API_BASE"},
    {"google", "KESTROVA_GOOGLE_PLACES_BASE"},
    {"photon", "KESTROVA_PHOTON_BASE"},
    {"nominatim", "KESTROVA_NOMINATIM_BASE"},
    {"openmeteo", "KESTROVA_OPENMETEO_BASE"},
    {"frankfurter", "KESTROVA_FRANKFURTER_BASE"},
};

// An unknown name marks the test failed but still yields a usable variable name, so the caller can
// go on.
const char *variableOf(const QString &service) {
    for (const auto &pair : kBaseVariables)
        if (service == QLatin1String(pair[0])) return pair[1];
    ADD_FAILURE() << "unknown outside service " << service.toStdString();
    return "KESTROVA_UNKNOWN";
}

// The log of the stand-ins is read with the service key.
QCoro::Task<QByteArray> send(QString url, QByteArray method, QByteArray payload = {}) {
    // The manager lives in the coroutine's frame, so it outlasts the wait below; the parameters
    // are taken by value for the same reason.
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("apikey", LocalBackend::shared().serviceKey().toUtf8());
    if (!payload.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = nam.sendCustomRequest(request, method, payload);
    // The reply's status is not looked at: the caller gets whatever body came, possibly an empty
    // one.
    co_await qCoro(reply).waitForFinished();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    co_return body;
}

}  // namespace

QStringList OutsideRequest::queryKeys() const {
    QStringList keys;
    for (const auto &kv : query) keys.append(kv.first);
    return keys;
}

// The first match wins: for a=1&a=2, value("a") is "1". A missing key gives a null string, which
// also compares equal to an empty one.
QString OutsideRequest::value(const QString &key) const {
    for (const auto &kv : query)
        if (kv.first == key) return kv.second;
    return {};
}

// Remembers the variables it changes and puts them back.
struct OutsideServices::Env {
    QHash<QByteArray, std::optional<QByteArray>> saved;

    void set(const char *name, const std::optional<QString> &value) {
        // Only the first change of a name is saved. Unset, then set to "x", then to "y" keeps
        // nullopt, so the destructor unsets it again rather than restoring "x".
        if (!saved.contains(name))
            saved.insert(name, qEnvironmentVariableIsSet(name)
                                   ? std::optional<QByteArray>(qgetenv(name))
                                   : std::nullopt);
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }
    ~Env() {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
};

OutsideServices::OutsideServices() : env_(std::make_unique<Env>()) {
    // baseOf() and the requests build on backend_, so it has to be filled before the loop and
    // clearScripts().
    backend_ = LocalBackend::shared().url();
    for (const auto &pair : kBaseVariables) env_->set(pair[1], baseOf(QLatin1String(pair[0])));
    env_->set("KESTROVA_MAPBOX_TOKEN", QStringLiteral("pk.localbase-test-token"));
    // A key from the developer's own environment must not reach the tests.
    env_->set("KESTROVA_GOOGLE_API_KEY", std::nullopt);
    clearScripts();
}

// The body runs before env_ is destroyed. It is defined here because unique_ptr needs Env to be
// complete.
OutsideServices::~OutsideServices() {
    clearScripts();
}

QString OutsideServices::baseOf(const QString &service) const {
    return backend_ + QStringLiteral("/outside/") + service;
}

void OutsideServices::setGoogleKey(const std::optional<QString> &key) {
    env_->set("KESTROVA_GOOGLE_API_KEY", key);
}

void OutsideServices::setBase(const QString &service, const std::optional<QString> &base) {
    env_->set(variableOf(service), base ? *base : baseOf(service));
}

QString OutsideServices::refusingAddress() {
    QTcpServer probe;
    // Port 0 lets the system pick a free port; once the probe is closed, its number is left
    // without a listener.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

void OutsideServices::clearLog() {
    runTask(send(backend_ + QStringLiteral("/outside/log"), "DELETE"));
}

void OutsideServices::script(const QString &service, QJsonObject reply) {
    // Replaces any "service" already in the caller's reply; the object is a copy, so the caller's
    // stays as it was.
    reply.insert(QStringLiteral("service"), service);
    runTask(send(backend_ + QStringLiteral("/outside/script"), "POST",
                 QJsonDocument(reply).toJson(QJsonDocument::Compact)));
}

void OutsideServices::clearScripts() {
    runTask(send(backend_ + QStringLiteral("/outside/script"), "DELETE"));
}

QList<OutsideRequest> OutsideServices::requests(const QString &service) const {
    const QByteArray body = runTask(send(backend_ + QStringLiteral("/outside/log"), "GET"));
    QList<OutsideRequest> out;
    // A body that is not JSON, or has no "requests", falls through as an empty array and gives an
    // empty list.
    for (const QJsonValue &v :
         QJsonDocument::fromJson(body).object().value(u"requests").toArray()) {
        const QJsonObject o = v.toObject();
        OutsideRequest r;
        r.service = o.value(u"service").toString();
        if (!service.isEmpty() && r.service != service) continue;
        r.path = o.value(u"path").toString();
        // The query comes as pairs, [["q","x"],["limit","1"]], which keeps the order and repeated
        // keys that an object would lose.
        for (const QJsonValue &kv : o.value(u"query").toArray())
            r.query.append({kv.toArray().at(0).toString(), kv.toArray().at(1).toString()});
        r.userAgent = o.value(u"user_agent").toString();
        r.atMs = o.value(u"t_ms").toDouble();
        out.append(r);
    }
    return out;
}

}  // namespace testing_support
