/*
 * Fetches one day's forecast for a place and condenses it into a short phrase with optional
 * temperatures. The request names the same day as start and end, so the first element of each
 * daily list is the one that counts. The weather code is required, while the two temperatures are
 * extras that are shown together or not at all. A temperature of the wrong type is signalled by an
 * exception that stays inside the fetch.
 */
#include "services/geo/weather_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QUrl>
#include <cmath>

#include "core/config.h"
#include "platform/net/timed_get.h"
#include "services/geo/route_service.h"

namespace {

// The first element of a list as a whole number of degrees (halves away from zero); none when the
// list is missing or empty or starts with null. A value of another type fails the reply.
struct WrongType {};

std::optional<long long> firstDegrees(const QJsonObject &daily, QStringView key) {
    const QJsonValue list = daily.value(key);
    if (list.isUndefined() || list.isNull()) return std::nullopt;
    // Thrown instead of returned as none, because fetch treats the two differently: none only
    // leaves out the temperatures, the exception discards the whole forecast.
    if (!list.isArray()) throw WrongType{};
    const QJsonArray a = list.toArray();
    if (a.isEmpty() || a[0].isNull()) return std::nullopt;
    if (!a[0].isDouble()) throw WrongType{};
    return std::llround(a[0].toDouble());
}

}  // namespace

WeatherService::WeatherService(int timeoutMs) : timeoutMs_(timeoutMs) {}

WeatherService::~WeatherService() = default;

// Codes in the gaps between the ranges, such as 60, and negative ones fall through to the last
// phrase. The thunderstorm range has no upper end.
QString WeatherService::phrase(int code) {
    if (code == 0) return QStringLiteral("Clear sky");
    if (code == 1) return QStringLiteral("Mainly clear");
    if (code == 2) return QStringLiteral("Partly cloudy");
    if (code == 3) return QStringLiteral("Overcast");
    if (code == 45 || code == 48) return QStringLiteral("Foggy");
    if (code >= 51 && code <= 57) return QStringLiteral("Drizzle");
    if (code >= 61 && code <= 67) return QStringLiteral("Rainy");
    if (code >= 71 && code <= 77) return QStringLiteral("Snowy");
    if (code >= 80 && code <= 82) return QStringLiteral("Rain showers");
    if (code == 85 || code == 86) return QStringLiteral("Snow showers");
    if (code >= 95) return QStringLiteral("Thunderstorm");
    return QStringLiteral("Cloudy");
}

QCoro::Task<std::optional<QString>> WeatherService::fetch(QDate date, double lat, double lng) {
    if (!date.isValid()) co_return std::nullopt;
    const QByteArray day = QStringLiteral("%1-%2-%3")
                               .arg(date.year())
                               .arg(date.month(), 2, 10, QLatin1Char('0'))
                               .arg(date.day(), 2, 10, QLatin1Char('0'))
                               .toUtf8();
    // decimal writes coordinates without an exponent or a local decimal comma, either of which
    // would change the query text.
    const QByteArray url = AppConfig::openMeteoBase().toUtf8() + "/v1/forecast?latitude=" +
                           RouteService::decimal(lat) + "&longitude=" +
                           RouteService::decimal(lng) +
                           "&daily=weather_code,temperature_2m_max,temperature_2m_min"
                           "&timezone=auto&start_date=" +
                           day + "&end_date=" + day;
    const std::optional<TimedGet::Answer> answer = co_await TimedGet::fetch(
        std::make_shared<QNetworkAccessManager>(), QUrl::fromEncoded(url), timeoutMs_);
    if (!answer || answer->status != 200) co_return std::nullopt;
    const std::optional<QJsonObject> reply = TimedGet::jsonObject(answer);
    if (!reply) co_return std::nullopt;
    const QJsonValue dailyValue = reply->value(u"daily");
    if (!dailyValue.isObject()) co_return std::nullopt;
    const QJsonObject daily = dailyValue.toObject();
    try {
        const QJsonValue codes = daily.value(u"weather_code");
        // A null code fails the forecast, since without it there is no phrase to return.
        if (!codes.isArray() || codes.toArray().isEmpty() || codes.toArray()[0].isNull())
            co_return std::nullopt;
        const QJsonValue first = codes.toArray()[0];
        // The value is checked to be a finite number before the conversion to int below, which has
        // no defined result for an infinity or a NaN.
        if (!first.isDouble() || !std::isfinite(first.toDouble())) co_return std::nullopt;
        const int code = int(std::trunc(first.toDouble()));
        const std::optional<long long> max = firstDegrees(daily, u"temperature_2m_max");
        const std::optional<long long> min = firstDegrees(daily, u"temperature_2m_min");
        QString out = phrase(code);
        // Both values are needed for the suffix, so a lone maximum is not shown. With 20.5 and 8.6
        // the text reads 21 and 9.
        if (max && min) out += QStringLiteral(". High: %1°C Low: %2°C").arg(*max).arg(*min);
        co_return out;
    } catch (const WrongType &) {
        co_return std::nullopt;
    }
}
