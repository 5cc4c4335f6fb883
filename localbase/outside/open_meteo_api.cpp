/*
 * Answers a daily weather forecast request with made-up but repeatable values. The handler
 * validates coordinates, variable names and dates, then computes one day at a time and collects
 * the values in series that run parallel to the list of dates. A day's values come from a small
 * table of fixed days when settlement and date match, and otherwise from a season curve and a hash
 * of date and position. The same day and place therefore give the same weather on each request,
 * though the dates accepted move with the current day.
 */
#include "localbase/outside/open_meteo_api.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <cmath>

#include "localbase/outside/gazetteer.h"

namespace localbase {

namespace {

// With the constant below this sets the dates a request may name: 92 days back, today and 15 days
// ahead, 108 in all.
constexpr int kPastDays = 92;
constexpr int kForecastDays = 16;  // today and 15 days ahead

struct Day {
    int code;
    double max;
    double min;
};

// Fixed days: a settlement, a month and day, and the day's values.
struct FixedDay {
    const char *settlement;
    int month, day;
    Day values;
};
// The entries name no year, so each of them applies to its month and day in whichever year is
// asked for.
constexpr FixedDay kFixture[] = {
    {"Budapest", 5, 3, {61, 20.6, 9.4}},
    {"Budapest", 12, 24, {71, -0.5, -6.5}},
    {"Eger", 7, 15, {95, 31.5, 18.5}},
    {"Szeged", 8, 1, {0, 34.2, 19.8}},
    {"Debrecen", 11, 11, {45, 8.0, 2.5}},
};

// Sets status 400; the handler overwrites it with 404 for an unknown path.
HttpReply error(const QString &reason) {
    HttpReply r;
    r.status = 400;
    r.addHeader("Content-Type", "application/json; charset=utf-8");
    r.body = QJsonDocument(QJsonObject{{QStringLiteral("error"), true},
                                       {QStringLiteral("reason"), reason}})
                 .toJson(QJsonDocument::Compact);
    return r;
}

double oneDecimal(double v) {
    return std::round(v * 10) / 10;
}

Day computed(const QDate &date, double lat, double lon) {
    const QStringList settlements{QStringLiteral("city"), QStringLiteral("town"),
                                  QStringLiteral("village")};
    // The fixed days come first. Any point the gazetteer assigns to the settlement gets them, not
    // only its centre.
    if (const Place *p = Gazetteer::instance().placeAt(lat, lon, settlements)) {
        for (const FixedDay &f : kFixture)
            if (p->name == QString::fromUtf8(f.settlement) && date.month() == f.month &&
                date.day() == f.day)
                return f.values;
    }
    // A season curve with its low in mid-January, a little cooler to the north, and a hashed
    // spread of weather codes.
    const double season = -std::cos(2 * M_PI * (date.dayOfYear() - 15) / 365.25);
    // At latitude 47 the mean runs from -1 on 15 January (season -1) to about 23 half a year
    // later; each degree further north takes off 0.8.
    const double mean = 11.0 + 12.0 * season - (lat - 47.0) * 0.8;
    // Unsigned arithmetic wraps on overflow, which the mixing relies on. Coordinates enter in
    // tenths of a degree, so 47.51 and 47.53 hash alike.
    quint32 h = quint32(date.toJulianDay()) * 2654435761u;
    h ^= quint32(std::llround(lat * 10)) * 40503u;
    h ^= quint32(std::llround(lon * 10)) * 97u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    static constexpr int warmCodes[] = {0, 1, 2, 3, 3, 45, 51, 61, 63, 80, 95};
    static constexpr int coldCodes[] = {0, 1, 2, 3, 3, 45, 48, 71, 73, 85, 61};
    // Both code tables have 11 entries, so the remainder is a valid index into either. Changing
    // the length of a table means changing this divisor and the other table too.
    const int pick = int(h % 11);
    const int code = mean < 3.0 ? coldCodes[pick] : warmCodes[pick];
    // Lies between 4.0 and 8.9 degrees and is split evenly about the mean: mean 20 and spread 5
    // give 22.5 and 17.5. Being positive, it keeps the maximum above the minimum.
    const double spread = 4.0 + double((h >> 8) % 50) / 10.0;
    return {code, oneDecimal(mean + spread / 2), oneDecimal(mean - spread / 2)};
}

std::optional<double> coordinate(const HttpRequest &req, const QString &key, double limit) {
    bool ok = false;
    const double v = req.queryValue(key).toDouble(&ok);
    // A missing or non-numeric value fails the conversion and gives none. The limit itself is
    // allowed: latitude 90 passes, 90.5 does not.
    if (!ok || std::abs(v) > limit) return std::nullopt;
    return v;
}

}  // namespace

HttpReply OpenMeteoApi::handle(const HttpRequest &req, const QString &path) {
    if (path != QLatin1String("/v1/forecast")) {
        HttpReply r = error(QStringLiteral("Not Found"));
        r.status = 404;
        return r;
    }
    const std::optional<double> lat = coordinate(req, QStringLiteral("latitude"), 90);
    const std::optional<double> lon = coordinate(req, QStringLiteral("longitude"), 180);
    if (!lat || !lon)
        return error(QStringLiteral("Parameter 'latitude' and 'longitude' must be numbers in "
                                    "range"));

    const QStringList known{QStringLiteral("weather_code"), QStringLiteral("temperature_2m_max"),
                            QStringLiteral("temperature_2m_min")};
    const QStringList daily =
        req.queryValue(QStringLiteral("daily")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // One unknown name rejects the whole request. An empty list passes, and the reply then has no
    // daily part.
    for (const QString &v : daily)
        if (!known.contains(v))
            return error(QStringLiteral("Cannot initialize WeatherVariable from invalid String "
                                        "value %1 for key daily")
                             .arg(v));

    const QDate today = QDate::currentDate();
    const QDate first = today.addDays(-kPastDays), last = today.addDays(kForecastDays - 1);
    // Without dates the answer covers seven days, today included.
    QDate start = today, end = today.addDays(6);
    const bool hasStart = req.hasQuery(QStringLiteral("start_date"));
    // True when exactly one of the two dates is given.
    if (hasStart != req.hasQuery(QStringLiteral("end_date")))
        return error(QStringLiteral("Parameter 'start_date' and 'end_date' must be given "
                                    "together"));
    if (hasStart) {
        start = QDate::fromString(req.queryValue(QStringLiteral("start_date")), Qt::ISODate);
        end = QDate::fromString(req.queryValue(QStringLiteral("end_date")), Qt::ISODate);
        if (!start.isValid() || !end.isValid())
            return error(QStringLiteral("Invalid date format. Use yyyy-MM-dd"));
        if (end < start)
            return error(QStringLiteral("Parameter 'end_date' must not be before 'start_date'"));
        // Start is tested before end, so the message names start_date when both are out of range.
        // Validity was checked above, as comparing invalid dates would mean nothing here.
        for (const auto &[key, d] : {std::pair{QStringLiteral("start_date"), start},
                                     std::pair{QStringLiteral("end_date"), end}})
            if (d < first || d > last)
                return error(QStringLiteral("Parameter '%1' is out of allowed range from %2 to %3")
                                 .arg(key, first.toString(Qt::ISODate),
                                      last.toString(Qt::ISODate)));
    }

    // Only "auto" selects the Budapest zone, wherever the coordinates lie; another zone name or
    // none gives GMT.
    const QString zoneName = req.queryValue(QStringLiteral("timezone")) == QLatin1String("auto")
                                 ? QStringLiteral("Europe/Budapest")
                                 : QStringLiteral("GMT");
    const QTimeZone zone(zoneName.toUtf8());
    // One offset is reported for the whole range, taken at noon of its first day, clear of the
    // night hours in which clocks change. For Budapest that is 3600 in winter and 7200 in summer.
    const QDateTime noon(start, QTime(12, 0), zone);
    QJsonArray time;
    QHash<QString, QJsonArray> series;
    // The end date is included. Each pass appends once to the dates and to all three series, which
    // keeps equal positions on the same day.
    for (QDate d = start; d <= end; d = d.addDays(1)) {
        time.append(d.toString(Qt::ISODate));
        const Day v = computed(d, *lat, *lon);
        series[QStringLiteral("weather_code")].append(v.code);
        series[QStringLiteral("temperature_2m_max")].append(v.max);
        series[QStringLiteral("temperature_2m_min")].append(v.min);
    }
    QJsonObject dailyOut{{QStringLiteral("time"), time}};
    QJsonObject units{{QStringLiteral("time"), QStringLiteral("iso8601")}};
    // All three series were computed, but only the requested ones are copied out. A name given
    // twice overwrites its own key with the same data.
    for (const QString &v : daily) {
        dailyOut.insert(v, series.value(v));
        units.insert(v, v == QLatin1String("weather_code") ? QStringLiteral("wmo code")
                                                            : QStringLiteral("°C"));
    }
    // Coordinates are reported on a grid of 0.02 degrees: 47.4979 × 50 rounds to 2375 and comes
    // back as 47.5. The weather itself was computed from the unrounded values.
    QJsonObject o{
        {QStringLiteral("latitude"), std::round(*lat * 50) / 50},
        {QStringLiteral("longitude"), std::round(*lon * 50) / 50},
        {QStringLiteral("generationtime_ms"), 0.05},
        {QStringLiteral("utc_offset_seconds"), zone.offsetFromUtc(noon)},
        {QStringLiteral("timezone"), zoneName},
        {QStringLiteral("timezone_abbreviation"), zone.abbreviation(noon)},
        {QStringLiteral("elevation"), 110.0},
    };
    if (!daily.isEmpty()) {
        o.insert(QStringLiteral("daily_units"), units);
        o.insert(QStringLiteral("daily"), dailyOut);
    }
    HttpReply r;
    r.addHeader("Content-Type", "application/json; charset=utf-8");
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

}  // namespace localbase
