#include "services/recce/map_share_service.h"

#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <memory>
#include <stdexcept>

#include "core/config.h"
#include "platform/backend/backend_client.h"
#include "platform/net/timed_get.h"
#include "services/geo/route_service.h"

namespace {

constexpr int kStaticMapTimeoutMs = 30'000;

}  // namespace

MapShareService::MapShareService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &MapShareService::client() const {
    if (!client_) throw std::runtime_error("the backend client is gone");
    return *client_;
}

QString MapShareService::newToken() {
    static const char digits[] = "0123456789abcdef";
    QString token;
    token.reserve(24);
    for (int i = 0; i < 24; ++i)
        token += QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]);
    return token;
}

QString MapShareService::linkFor(const QString &token) {
    QString base = AppConfig::webPublicAddress();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + QStringLiteral("/megoszt/recce/") + token;
}

QCoro::Task<QString> MapShareService::share(qint64 recceId, QJsonObject settings) {
    backend::BackendClient &c = client();
    QPointer<backend::BackendClient> alive(&c);
    const backend::Query read = c.from(QStringLiteral("recces"))
                                    .select(QStringLiteral("share_token"))
                                    .eq(QStringLiteral("id"), recceId);
    const QJsonArray rows = co_await read.rows();
    if (!alive) throw std::runtime_error("the backend client is gone");
    if (rows.size() != 1)
        throw std::runtime_error(
            QStringLiteral("the recce %1 cannot be read for sharing").arg(recceId).toStdString());
    QString token = rows.first().toObject().value(QStringLiteral("share_token")).toString();
    if (token.isEmpty()) token = newToken();
    // The changed row comes back: an update that row security refuses changes nothing and
    // reports no error.
    const backend::Query update = alive->from(QStringLiteral("recces"))
                                      .update(QJsonObject{{QStringLiteral("share_token"), token},
                                                          {QStringLiteral("share_settings"), settings}})
                                      .eq(QStringLiteral("id"), recceId)
                                      .select(QStringLiteral("id"));
    const QJsonArray changed = co_await update.rows();
    if (changed.isEmpty())
        throw std::runtime_error(
            QStringLiteral("the recce %1 could not be shared").arg(recceId).toStdString());
    co_return linkFor(token);
}

QCoro::Task<> MapShareService::unshare(qint64 recceId) {
    const backend::Query update = client()
                                      .from(QStringLiteral("recces"))
                                      .update(QJsonObject{{QStringLiteral("share_token"), QJsonValue()}})
                                      .eq(QStringLiteral("id"), recceId)
                                      .select(QStringLiteral("id"));
    const QJsonArray changed = co_await update.rows();
    if (changed.isEmpty())
        throw std::runtime_error(
            QStringLiteral("the link of the recce %1 could not be revoked").arg(recceId).toStdString());
}

std::optional<QUrl> MapShareService::staticMapUrl(const QList<RecceStop> &places,
                                                  const QString &style) {
    QByteArray overlays;
    int n = 0;
    for (const RecceStop &p : places) {
        if (!p.lat || !p.lng) continue;
        ++n;
        if (!overlays.isEmpty()) overlays += ',';
        overlays += "pin-l-" + (n < 100 ? QByteArray::number(n) : QByteArray("x")) + "+0E7C7B(" +
                    RouteService::decimal(*p.lng) + ',' + RouteService::decimal(*p.lat) + ')';
    }
    if (overlays.isEmpty()) return std::nullopt;
    const QByteArray url = MapboxConfig::apiBase().toUtf8() + "/styles/v1/mapbox/" +
                           QUrl::toPercentEncoding(style) + "/static/" + overlays +
                           "/auto/1200x800@2x?padding=60&access_token=" +
                           QUrl::toPercentEncoding(MapboxConfig::accessToken(), "!~*'()");
    return QUrl::fromEncoded(url);
}

QCoro::Task<std::optional<QByteArray>> MapShareService::staticMap(QList<RecceStop> places,
                                                                 QString style) {
    const std::optional<QUrl> url = staticMapUrl(places, style);
    if (!url) co_return std::nullopt;
    try {
        auto network = std::make_shared<QNetworkAccessManager>();
        QCoro::Task<std::optional<TimedGet::Answer>> get =
            TimedGet::fetch(network, *url, kStaticMapTimeoutMs);
        const std::optional<TimedGet::Answer> answer = co_await get;
        if (!answer || answer->status != 200) co_return std::nullopt;
        co_return answer->body;
    } catch (...) {
        co_return std::nullopt;
    }
}
