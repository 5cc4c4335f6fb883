// WeatherService against the Open-Meteo stand-in of the local backend.
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "services/geo/weather_service.h"
#include "support/outside_services.h"
#include "support/task_runner.h"

using testing_support::OutsideRequest;
using testing_support::OutsideServices;
using testing_support::runTask;

namespace {

// A clean log at the start lets the tests count requests and address them by position.
struct WeatherTest : testing::Test {
    OutsideServices outside;
    void SetUp() override { outside.clearLog(); }
};

}  // namespace

TEST(WeatherPhrase, EveryRangeOfTheTable) {
    // Codes that match no entry fall back to "Cloudy", negative ones included. 46 shows that the
    // fog codes 45 and 48 are matched singly and not as a range, while 52 and 57 share one phrase,
    // as do 61 and 67.
    const std::pair<int, const char *> cases[] = {
        {0, "Clear sky"},       {1, "Mainly clear"}, {2, "Partly cloudy"},
        {3, "Overcast"},        {4, "Cloudy"},       {45, "Foggy"},
        {48, "Foggy"},          {46, "Cloudy"},      {52, "Drizzle"},
        {57, "Drizzle"},        {61, "Rainy"},       {67, "Rainy"},
        {71, "Snowy"},          {80, "Rain showers"}, {85, "Snow showers"},
        {86, "Snow showers"},   {90, "Cloudy"},      {95, "Thunderstorm"},
        {96, "Thunderstorm"},   {-1, "Cloudy"},
    };
    for (const auto &[code, phrase] : cases) EXPECT_EQ(WeatherService::phrase(code), phrase) << code;
}

TEST_F(WeatherTest, TheRequestAsksForOneDayAtOnePlace) {
    const QDate day = QDate::currentDate().addDays(2);
    const auto text = runTask(WeatherService().fetch(day, 47.0, 19.0402));
    ASSERT_TRUE(text);
    // The temperatures come as a pair or not at all, so the pattern makes the whole High and Low
    // part optional.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z][a-z ]+(\\. High: -?\\d+°C Low: -?\\d+°C)?$"))
                    .match(*text)
                    .hasMatch())
        << text->toStdString();
    // The same question gets the same answer.
    EXPECT_EQ(runTask(WeatherService().fetch(day, 47.0, 19.0402)), text);

    const QList<OutsideRequest> asked = outside.requests(QStringLiteral("openmeteo"));
    // The equal answers came from two requests, so nothing was remembered between the two calls.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].path, "/v1/forecast");
    EXPECT_EQ(asked[0].queryKeys(), (QStringList{"latitude", "longitude", "daily", "timezone",
                                                 "start_date", "end_date"}));
    // As in the routing paths, a whole number keeps its decimal.
    EXPECT_EQ(asked[0].value("latitude"), "47.0");
    EXPECT_EQ(asked[0].value("longitude"), "19.0402");
    EXPECT_EQ(asked[0].value("daily"), "weather_code,temperature_2m_max,temperature_2m_min");
    EXPECT_EQ(asked[0].value("timezone"), "auto");
    // Start and end are the same day, so the daily lists of the reply have a single entry to read.
    EXPECT_EQ(asked[0].value("start_date"), day.toString(Qt::ISODate));
    EXPECT_EQ(asked[0].value("end_date"), day.toString(Qt::ISODate));

    // The year is written unpadded; the stand-in refuses a date outside the forecast range.
    outside.clearLog();
    EXPECT_FALSE(runTask(WeatherService().fetch(QDate(999, 1, 2), 47.4979, 19.0402)));
    EXPECT_FALSE(runTask(WeatherService().fetch(QDate::currentDate().addDays(40), 47.4979,
                                                19.0402)));
    const QList<OutsideRequest> refused = outside.requests(QStringLiteral("openmeteo"));
    // Both dates were sent and refused by the other side; they are not rejected before the
    // request.
    ASSERT_EQ(refused.size(), 2);
    // Qt's ISO format would pad this year to 0999, so the service's date text is not the same as
    // toString(Qt::ISODate) for years below 1000.
    EXPECT_EQ(refused[0].value("start_date"), "999-01-02");
}

TEST_F(WeatherTest, ReplyShapes) {
    // An undefined argument leaves its key out, which is a different case from a null entry or an
    // empty list.
    const auto daily = [](QJsonValue codes, QJsonValue max, QJsonValue min) {
        QJsonObject d;
        if (!codes.isUndefined()) d.insert("weather_code", codes);
        if (!max.isUndefined()) d.insert("temperature_2m_max", max);
        if (!min.isUndefined()) d.insert("temperature_2m_min", min);
        return QJsonObject{{"daily", d}};
    };
    // A default QJsonValue is null, so undefined has to be named for the key to be left out.
    const QJsonValue none = QJsonValue(QJsonValue::Undefined);
    struct Case {
        const char *name;
        int status;
        QJsonObject json;
        std::optional<QString> text;
    };
    // The code decides whether there is a text: if it is absent, null or not a number, the result
    // is none. It is truncated, so 3.7 reads as 3, "Overcast", where rounding would give 4,
    // "Cloudy". Temperatures round with halves away from zero: 2.5 to 3 and -0.5 to -1. If one is
    // missing, null or an empty list, both are left off and the phrase stands alone, but one of
    // the wrong type makes the whole result none.
    const Case cases[] = {
        {"rain", 200, daily(QJsonArray{61}, QJsonArray{20.6}, QJsonArray{9.4}),
         QStringLiteral("Rainy. High: 21°C Low: 9°C")},
        {"halves away from zero", 200, daily(QJsonArray{3.7}, QJsonArray{2.5}, QJsonArray{-0.5}),
         QStringLiteral("Overcast. High: 3°C Low: -1°C")},
        {"empty minimum", 200, daily(QJsonArray{3}, QJsonArray{12.0}, QJsonArray{}),
         QStringLiteral("Overcast")},
        {"no temperatures", 200, daily(QJsonArray{96}, none, none), QStringLiteral("Thunderstorm")},
        {"null maximum", 200, daily(QJsonArray{48}, QJsonArray{QJsonValue()}, QJsonArray{1}),
         QStringLiteral("Foggy")},
        {"status 500", 500, daily(QJsonArray{61}, QJsonArray{20.6}, QJsonArray{9.4}), std::nullopt},
        {"no daily", 200, QJsonObject{{"latitude", 47.5}}, std::nullopt},
        {"null first code", 200, daily(QJsonArray{QJsonValue(), 3}, QJsonArray{1}, QJsonArray{0}),
         std::nullopt},
        {"empty codes", 200, daily(QJsonArray{}, QJsonArray{1}, QJsonArray{0}), std::nullopt},
        {"code of another type", 200, daily(QJsonArray{"61"}, QJsonArray{1}, QJsonArray{0}),
         std::nullopt},
        {"temperature of another type", 200, daily(QJsonArray{61}, QJsonArray{"hot"}, QJsonArray{0}),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outside.script(QStringLiteral("openmeteo"), {{"status", c.status}, {"json", c.json}});
        // Two optionals are compared, so an expected none matches just a none and not an empty
        // text.
        EXPECT_EQ(runTask(WeatherService().fetch(QDate::currentDate(), 47.4979, 19.0402)), c.text);
    }
    // The JSON breaks off in the middle, so decoding fails and the result is none.
    outside.script(QStringLiteral("openmeteo"), {{"body", "{\"daily\": "}});
    EXPECT_FALSE(runTask(WeatherService().fetch(QDate::currentDate(), 47.4979, 19.0402)));
}

TEST_F(WeatherTest, AStallOrARefusedConnectionGivesNone) {
    outside.script(QStringLiteral("openmeteo"), {{"stall", true}});
    // The short limit of 400 ends the wait on a reply that does not come.
    EXPECT_FALSE(runTask(WeatherService(400).fetch(QDate::currentDate(), 47.4979, 19.0402)));
    // One request in the log means that a stalled forecast is not asked for again.
    EXPECT_EQ(outside.requests(QStringLiteral("openmeteo")).size(), 1);
    outside.setBase(QStringLiteral("openmeteo"), OutsideServices::refusingAddress());
    EXPECT_FALSE(runTask(WeatherService().fetch(QDate::currentDate(), 47.4979, 19.0402)));
}
