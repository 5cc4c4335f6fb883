/*
 * Requests one currency pair and folds a failed fetch, another status and an unexpected body into
 * a single empty optional, so a caller handles just two outcomes.
 */
#include "services/budget/fx_rate_service.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

#include "core/config.h"
#include "platform/net/timed_get.h"

QCoro::Task<std::optional<double>> fetchDailyRate(QString code, int timeoutMs) {
    QUrl url(AppConfig::frankfurterBase() + QStringLiteral("/latest"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("from"), code);
    query.addQueryItem(QStringLiteral("to"), QStringLiteral("HUF"));
    url.setQuery(query);
    const std::optional<TimedGet::Answer> answer =
        co_await TimedGet::fetch(std::make_shared<QNetworkAccessManager>(), url, timeoutMs);
    if (!answer || answer->status != 200) co_return std::nullopt;
    const std::optional<QJsonObject> body = TimedGet::jsonObject(answer);
    if (!body) co_return std::nullopt;
    // A missing "rates" becomes an empty object and a missing "HUF" an undefined value, so the one
    // type check below covers both, and a number sent as text too.
    const QJsonValue huf = body->value(QStringLiteral("rates")).toObject().value(QStringLiteral("HUF"));
    if (!huf.isDouble()) co_return std::nullopt;
    co_return huf.toDouble();
}
