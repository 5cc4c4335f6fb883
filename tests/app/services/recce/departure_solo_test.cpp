// The departure sent to the route service for a recce day, in a zone with summer time: on the two
// days the clocks change it is still the clock time of the day's start. A binary of its own, as the
// zone is set for the whole process before Qt reads it.
#include <QDateTime>
#include <QTimeZone>
#include <ctime>

#include <gtest/gtest.h>

#include "services/recce/stop_times.h"

namespace {

const bool zoneSet = [] {
    qputenv("TZ", "Europe/Budapest");
    tzset();
    return true;
}();

TEST(DepartureTest, KeepsTheClockTimeOnClockChangeDays) {
    ASSERT_TRUE(zoneSet);
    const QTimeZone budapest("Europe/Budapest");
    struct Case {
        QDate date;
        int start;
        QString local;
        int offsetHours;  // east of UTC on that morning
    };
    const QList<Case> cases = {
        {QDate(2024, 3, 15), 8 * 60, "2024-03-15 08:00", 1},   // an ordinary winter day
        {QDate(2024, 3, 31), 8 * 60, "2024-03-31 08:00", 2},   // clocks go forward at 2:00
        {QDate(2024, 10, 27), 8 * 60, "2024-10-27 08:00", 1},  // clocks go back at 3:00
        {QDate(2024, 10, 27), 7 * 60 + 35, "2024-10-27 07:35", 1},
        {QDate(2024, 3, 31), 24 * 60 + 30, "2024-04-01 00:30", 2},  // past midnight: next day
    };
    for (const Case &c : cases) {
        const QDateTime d = StopTimes::departure(c.date, c.start);
        EXPECT_EQ(d.toString("yyyy-MM-dd HH:mm").toStdString(), c.local.toStdString()) << c.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(d.offsetFromUtc(), c.offsetHours * 3600) << c.date.toString(Qt::ISODate).toStdString();
        // The same moment as the clock time read in the zone itself.
        EXPECT_EQ(d.toUTC(), QDateTime::fromString(c.local, "yyyy-MM-dd HH:mm").toUTC());
        EXPECT_EQ(d.toTimeZone(budapest).toString("HH:mm").toStdString(), c.local.right(5).toStdString());
    }
}

}  // namespace
