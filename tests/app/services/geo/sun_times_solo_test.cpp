// SunTimes under a fixed time zone; a binary of its own, since it sets the process's zone.
#include <ctime>

#include <gtest/gtest.h>

#include "services/geo/sun_times.h"
#include "support/env_guard.h"

namespace {

struct SunTimesTest : testing::Test {
    EnvGuard tz{"TZ", QStringLiteral("Europe/Budapest")};
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }
};

}  // namespace

// Expected texts worked out separately from the same almanac steps, formatted in Europe/Budapest.
TEST_F(SunTimesTest, DatesAcrossTheYearIncludingBothClockChanges) {
    const struct {
        QDate date;
        const char *sunrise, *sunset;
    } cases[] = {
        {QDate(2024, 1, 15), "07:27", "16:20"},
        {QDate(2024, 3, 30), "05:26", "18:12"},
        {QDate(2024, 3, 31), "06:24", "19:13"},  // summer time starts
        {QDate(2024, 6, 21), "04:47", "20:45"},
        {QDate(2024, 10, 26), "07:19", "17:35"},
        {QDate(2024, 10, 27), "06:21", "16:34"},  // summer time ends
        {QDate(2024, 12, 21), "07:29", "15:56"},
    };
    for (const auto &c : cases) {
        const SunTimes t = SunTimes::forDate(c.date);
        EXPECT_EQ(t.sunrise, c.sunrise) << c.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(t.sunset, c.sunset) << c.date.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(SunTimesTest, UniversalHoursAndFormatting) {
    const std::optional<double> rise = SunTimes::utHours(173, true);  // 21 June 2024
    ASSERT_TRUE(rise);
    EXPECT_NEAR(*rise, 2.77604815, 1e-6);
    EXPECT_NEAR(*SunTimes::utHours(173, false), 18.74765334, 1e-6);

    EXPECT_EQ(SunTimes::fmtLocal(QDate(2024, 1, 15), 5.999), "07:00");  // 60 minutes carry
    EXPECT_EQ(SunTimes::fmtLocal(QDate(2024, 7, 15), 5.999), "08:00");
    EXPECT_EQ(SunTimes::fmtLocal(QDate(2024, 7, 15), 23.5), "01:30");  // the next local day
    EXPECT_EQ(SunTimes::fmtLocal(QDate(2024, 7, 15), std::nullopt), "—");
}

TEST(SunTimesZone, OnlyTheComputersZoneMovesTheClockTexts) {
    EnvGuard tz("TZ", QStringLiteral("UTC"));
    tzset();
    const SunTimes t = SunTimes::forDate(QDate(2024, 6, 21));
    EXPECT_EQ(t.sunrise, "02:47");
    EXPECT_EQ(t.sunset, "18:45");
    EXPECT_EQ(SunTimes::fmtLocal(QDate(2024, 1, 15), 5.999), "06:00");
}
