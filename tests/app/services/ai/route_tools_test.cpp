// The assistant's route tools: the split into days and the clock as tables, and plan_route and
// optimize_day through the chat controller against the model's and the routing service's
// stand-ins (the optimised trip scripted, so every leg is known).
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "services/ai/recce_tool_executor.h"
#include "tool_fixture.h"

using namespace ai_test;

namespace {

// The Optimization service's answer for `points` located points: point i visited at place
// order[i] (identity when empty), the legs in visiting order, in minutes, each `kmPerLeg` long.
QJsonObject trip(int points, const QList<double> &legMinutes, const QList<int> &order = {},
                 double kmPerLeg = 12.345) {
    QJsonArray waypoints, legs;
    // The waypoints stay in the order the points were sent; only the index tells the place. With
    // order {0, 2, 1} the second point is visited last and the third before it.
    for (int i = 0; i < points; ++i)
        waypoints.append(QJsonObject{{"waypoint_index", order.isEmpty() ? i : order[i]},
                                     {"trips_index", 0},
                                     {"location", QJsonArray{19.0 + i * 0.01, 47.5}}});
    // The totals are added up from the legs, so they always agree with them. Minutes become
    // seconds and kilometres metres. A one-way trip needs one leg fewer than points, which the
    // caller has to see to.
    double seconds = 0, metres = 0;
    for (double m : legMinutes) {
        legs.append(QJsonObject{{"duration", m * 60}, {"distance", kmPerLeg * 1000}});
        seconds += m * 60;
        metres += kmPerLeg * 1000;
    }
    return QJsonObject{{"code", "Ok"},
                       {"waypoints", waypoints},
                       {"trips", QJsonArray{QJsonObject{{"legs", legs},
                                                        {"duration", seconds},
                                                        {"distance", metres}}}}};
}

struct RouteToolTest : ToolTest {
    void scriptTrip(const QJsonObject &json, int status = 200) {
        outside.script("mapbox", {{"path_prefix", "/optimized-trips/"}, {"json", json}, {"status", status}});
    }
    // A stop of the pool with coordinates, so that only the pick-up and drop-off are geocoded.
    qint64 placed(qint64 recceId, int nap, int sorrend, const QString &nev, const QVariantMap &more = {}) {
        // The latitude follows the place, so the stops of one recce do not fall on one point.
        const qint64 loc = location(nev, {{"lat", 47.4 + sorrend * 0.01}, {"lng", 19.1}});
        QVariantMap c = more;
        c.insert("location_id", loc);
        // A stop without an address is not routed, so one is made up from the name unless the test
        // gives its own.
        if (!c.contains("cim")) c.insert("cim", nev + " utca 1");
        return stop(recceId, nap, sorrend, nev, c);
    }
    QList<testing_support::OutsideRequest> optimizeRequests() const {
        QList<testing_support::OutsideRequest> out;
        // The same log may hold other requests to this service, such as geocoding, so only the
        // trips are taken.
        for (const auto &r : outside.requests("mapbox"))
            if (r.path.startsWith("/optimized-trips/")) out.append(r);
        return out;
    }
    static int pointsIn(const testing_support::OutsideRequest &r) {
        // The points are the last part of the path, separated by semicolons.
        return int(r.path.section('/', -1).split(';').size());
    }
    static QString column(qint64 stopId, const char *col) {
        return sqlValue(QStringLiteral("select %1::text from public.recce_stops where id = $1").arg(col),
                        {stopId});
    }
};

}  // namespace

TEST(RouteToolDays, SplitByTheDayOrOverAGivenNumberOfDays) {
    // A 30-minute leg and a 45-minute visit make 75 a stop. Eight hours are 480: six stops take
    // 450, a seventh would make 525 and opens the next day.
    const QList<double> thirteen(13, 30 + 45);
    // The automatic split opens a day when the next stop would pass the limit; exactly 480 still
    // fits, and a stop of 600 gets a day without an empty one before it. With days given, the
    // limit comes from the average: 240 over two days is 120, and the limit of 126 lies a
    // twentieth above it. The last day takes what is left, however long.
    const struct {
        const char *what;
        QList<double> costs;
        double hours;
        std::optional<qint64> days;
        QList<int> expected;
    } cases[] = {
        {"30-minute legs, 45-minute visits: six a day", thirteen, 8, std::nullopt,
         {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3}},
        {"80 minutes: the sixth fills the day exactly", QList<double>(7, 80), 8, std::nullopt,
         {1, 1, 1, 1, 1, 1, 2}},
        {"an oversized stop alone", {30, 600, 30}, 8, std::nullopt, {1, 2, 3}},
        {"an oversized first stop stays first", {600, 30}, 8, std::nullopt, {1, 2}},
        {"two days, four of 60: limit 126", QList<double>(4, 60), 8, 2, {1, 1, 2, 2}},
        {"three days, two stops", {60, 60}, 8, 3, {1, 2}},
        {"the last day takes the rest", QList<double>(3, 300), 8, 2, {1, 2, 2}},
        {"days 0 is the automatic split", QList<double>(7, 80), 8, 0, {1, 1, 1, 1, 1, 1, 2}},
        {"negative days too", QList<double>(3, 200), 8, -2, {1, 1, 2}},
        {"hours per day count", QList<double>(3, 200), 4, std::nullopt, {1, 2, 3}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RecceToolExecutor::daysOf(c.costs, c.hours, c.days), c.expected) << c.what;
}

TEST(RouteToolDays, StartTimesAndClockTexts) {
    // The start is rounded up to five minutes: 7:58 is 478 and becomes 480. Without a colon the
    // text counts as 8:00. An unreadable hour is 8, so "x:30" is 510; a missing minute is 0, and
    // seconds are ignored.
    const QList<QPair<QString, int>> starts{{"7:58", 480}, {"9:07", 550}, {"9", 480}, {"x:30", 510},
                                            {"", 480},     {"07:30", 450}, {"9:", 540}, {"10:01:59", 605}};
    for (const auto &[text, minutes] : starts)
        EXPECT_EQ(RecceToolExecutor::startMinutes(text), minutes) << text.toStdString();
    // Past midnight the clock starts again: 1450 - 1440 = 10 minutes. Nothing is rounded here.
    const QList<QPair<qint64, QString>> clocks{{545, "09:05"}, {1450, "00:10"}, {0, "00:00"}, {1439, "23:59"}};
    for (const auto &[minutes, text] : clocks) EXPECT_EQ(RecceToolExecutor::clockText(minutes), text);
}

TEST_F(RouteToolTest, PlansTimesLegsAndTheHeaderOfOneDay) {
    // The end date is set so that a plan of one day can be seen to clear it.
    const qint64 r = recce("Útvonal", {{"datum", "2026-05-04"}, {"datum_vege", "2026-05-06"},
                                       {"pickup", "Budapest"}, {"dropoff", "Eger"},
                                       {"pickup_ido", "07:30"}});
    const qint64 a = placed(r, 1, 0, "A");
    const qint64 b = placed(r, 1, 1, "B", {{"visit_perc", 0}});
    const qint64 c = placed(r, 2, 2, "C");
    stop(r, 1, 3, "Cím nélkül");
    // Pick-up, A, B, C, drop-off in this order.
    scriptTrip(trip(5, {20.5, 30, 10, 40}));
    const int before = bumps();
    // The four legs make 100.5 minutes, rounded to 101, and 4 x 12.345 = 49.38 km, rounded to 49.
    // Visits are not in the total.
    EXPECT_EQ(call("plan_route", {{"recce_id", r}, {"minutes_per_location", 22.5}}),
              QStringLiteral(R"({"recce_id":%1,"total_minutes":101,"total_km":49,"days":1})").arg(r));
    EXPECT_EQ(bumps(), before + 1);
    const QList<testing_support::OutsideRequest> asked = optimizeRequests();
    ASSERT_EQ(asked.size(), 1);
    // Pick-up, three stops and drop-off; the stop without an address is not sent.
    EXPECT_EQ(pointsIn(asked.at(0)), 5);

    // 07:30 + 20.5 rounds up to 07:55; 22.5 visiting minutes are 23; a visit of 0 leaves at once.
    EXPECT_EQ(column(a, "ido"), "07:55-08:18");
    // A ends at 08:18; 30 minutes more give 08:48, rounded up to 08:50.
    EXPECT_EQ(column(b, "ido"), "08:50-08:50");
    EXPECT_EQ(column(c, "ido"), "09:00-09:23");
    EXPECT_EQ(column(a, "travel_perc"), "20.5");
    EXPECT_EQ(column(a, "travel_km"), "12.345");
    // C was on day 2 and is brought forward, since everything fits into one day.
    EXPECT_EQ(column(c, "nap"), "1");
    // Places count from 1 in a plan, while reorder_stops and optimize_day count from 0.
    EXPECT_EQ(column(c, "sorrend"), "3");
    const QJsonObject header = row("recces", r);
    EXPECT_TRUE(header.value("datum_vege").isNull());
    // C ends at 09:23; the last leg of 40 minutes gives 10:03, rounded up to 10:05.
    EXPECT_EQ(header.value("dropoff_ido"), "10:05");
    EXPECT_EQ(header.value("pickup"), "Budapest");
}

TEST_F(RouteToolTest, GivenDaysWithoutPickupAndARecceWithoutDate) {
    const qint64 r = recce("Három nap", {{"datum", "2026-05-04"}});
    const qint64 a = placed(r, 1, 0, "A");
    const qint64 b = placed(r, 1, 1, "B");
    const qint64 undated = recce("Dátum nélkül", {{"dropoff", "Eger"}});
    const qint64 c = placed(undated, 1, 0, "C");
    placed(undated, 1, 1, "D");

    scriptTrip(trip(2, {25}));
    // The answer has the three days asked for, although two stops can fill only two.
    EXPECT_EQ(parsed(call("plan_route", {{"recce_id", r}, {"days", 3}, {"start_time", "7:58"}}))
                  .toObject().value("days"),
              3);
    // No pick-up: the first stop arrives at the start; the next day starts again, after its leg.
    EXPECT_EQ(column(a, "ido"), "08:00-08:45");
    // Day 2 starts at 08:00 again, plus the leg of 25 minutes; the visit takes 45 when no length
    // is given.
    EXPECT_EQ(column(b, "ido"), "08:25-09:10");
    EXPECT_EQ(column(b, "nap"), "2");
    // The start date plus two: the end follows the days asked for, not the last day with a stop.
    EXPECT_EQ(row("recces", r).value("datum_vege"), "2026-05-06");

    scriptTrip(trip(3, {10, 15}));
    call("plan_route", {{"recce_id", undated}});
    EXPECT_EQ(column(c, "ido"), "08:00-08:45");
    const QJsonObject header = row("recces", undated);
    // Without a start date both fields stay null, even though the trip goes on to the drop-off.
    EXPECT_TRUE(header.value("datum_vege").isNull());
    EXPECT_TRUE(header.value("dropoff_ido").isNull());
}

TEST_F(RouteToolTest, TwelvePointsAtMostTheRestLeftAsTheyWere) {
    const qint64 r = recce("Hosszú", {{"datum", "2026-05-04"}, {"pickup", "Budapest"}, {"dropoff", "Eger"}});
    QList<qint64> stops;
    // The time is a word no plan would write, so it shows which stop was left alone. The visit of
    // 5 minutes replaces the usual 45.
    for (int i = 0; i < 12; ++i)
        stops << placed(r, 1, i, QStringLiteral("S%1").arg(i), {{"ido", "kézi"}, {"visit_perc", 5}});
    // The pick-up and the first eleven stops; no drop-off point comes back.
    scriptTrip(trip(12, QList<double>(11, 5)));
    call("plan_route", {{"recce_id", r}, {"start_time", "08:00"}});
    ASSERT_EQ(optimizeRequests().size(), 1);
    EXPECT_EQ(pointsIn(optimizeRequests().at(0)), 12);
    // Ten minutes a stop from 08:05 on.
    EXPECT_EQ(column(stops.at(10), "ido"), "09:45-09:50");
    EXPECT_EQ(column(stops.at(11), "ido"), "kézi");
    EXPECT_EQ(column(stops.at(11), "sorrend"), "11");
    // The end of the last planned visit, as no leg leads on to the drop-off.
    EXPECT_EQ(row("recces", r).value("dropoff_ido"), "09:50");
}

TEST_F(RouteToolTest, NothingIsWrittenWithoutAPlan) {
    const qint64 r = recce("Hibás", {{"datum", "2026-05-04"}});
    // An old time that has to survive the failed plan.
    const qint64 a = placed(r, 1, 0, "A", {{"ido", "régi"}});
    placed(r, 1, 1, "B");
    const qint64 single = recce("Egy cím");
    placed(single, 1, 0, "C");
    stop(single, 1, 1, "Cím nélkül");
    const int before = bumps();

    // An unreadable number fails before any read.
    recce_test::RequestLog log(*client);
    EXPECT_TRUE(call("plan_route", {{"recce_id", r}, {"hours_per_day", "8h"}}).startsWith("Error: "));
    // The filter covers both recces and recce_stops, as the two paths begin alike.
    EXPECT_FALSE(log.lines.filter("/rest/v1/recce").size()) << log.lines.join(", ").toStdString();
    EXPECT_TRUE(optimizeRequests().isEmpty());

    // The service replies with status 200; it is the code in the body that makes the plan fail.
    scriptTrip(QJsonObject{{"code", "NoRoute"}});
    EXPECT_EQ(call("plan_route", {{"recce_id", r}}),
              "Error: route planning failed (could not geocode the addresses).");
    EXPECT_EQ(column(a, "ido"), "régi");
    // This recce has two stops, but only the one with an address counts.
    EXPECT_EQ(call("plan_route", {{"recce_id", single}}),
              "Error: need at least 2 stops with an address to plan a route.");
    EXPECT_EQ(call("plan_route", {}), "Error: recce_id is required.");
    EXPECT_EQ(bumps(), before);
}

TEST_F(RouteToolTest, OptimizeDayReordersOneDayAndRenumbersEveryDay) {
    const qint64 r = recce("Nap", {{"datum", "2026-05-04"}});
    const qint64 a = placed(r, 1, 0, "A");
    stop(r, 1, 1, "B");  // no address: after the optimised ones
    const qint64 c = placed(r, 1, 2, "C");
    const qint64 d = placed(r, 1, 3, "D");
    // The places of day 2 begin at 0 again and overlap with day 1 until the call renumbers them.
    stop(r, 2, 0, "E");
    stop(r, 2, 1, "F");
    // A, C, D sent in that order; visited A, D, C.
    scriptTrip(trip(3, {12, 7}, {0, 2, 1}, 3.14159));
    const int before = bumps();
    // Two legs of 3.14159 km make 6.28, given with one decimal, where plan_route answers in whole
    // kilometres.
    EXPECT_EQ(call("optimize_day", {{"recce_id", r}, {"day", 1}}),
              R"({"day":1,"optimized_order":["A","D","C"],"total_min":19,"total_km":6.3,"note":"Times are recalculated automatically — call list_stops for fresh times."})");
    // B, without an address, closes its day, and day 2 goes on from there with 4 and 5, so that a
    // place is unique in the recce.
    EXPECT_EQ(stopsOf(r), (QStringList{"A:1:0", "D:1:1", "C:1:2", "B:1:3", "E:2:4", "F:2:5"}));
    EXPECT_EQ(column(c, "ido"), "");  // only the order is written
    EXPECT_EQ(column(d, "travel_perc"), "");
    EXPECT_EQ(bumps(), before + 1);
    (void)a;

    // E and F exist but have no address; a day with no stops at all gets the same answer.
    EXPECT_EQ(call("optimize_day", {{"recce_id", r}, {"day", 2}}),
              "Error: day 2 has fewer than 2 stops with an address.");
    EXPECT_EQ(call("optimize_day", {{"recce_id", r}, {"day", 7}}),
              "Error: day 7 has fewer than 2 stops with an address.");
    EXPECT_EQ(call("optimize_day", {{"recce_id", r}}), "Error: recce_id and day are required.");
    EXPECT_EQ(bumps(), before + 1);
}

// A stop whose address does not geocode is left out of the trip: it keeps its day and time, and
// the answer names it instead of reporting the plan as whole.
TEST_F(RouteToolTest, AStopTheRouteLeftOutIsNamed) {
    const qint64 r = recce("Részben", {{"datum", "2026-05-04"}, {"pickup", "Budapest"}});
    placed(r, 1, 0, "A");
    placed(r, 1, 1, "B");
    // Has an address, unlike the stop without one in the one-day plan above, whose answer has no
    // "not_routed".
    const qint64 lost = stop(r, 2, 2, "Sehol", {{"cim", "Qwxyz köz 99, Zzyzx"}, {"ido", "régi"}});
    // Pick-up, A and B: the unknown address is not sent.
    scriptTrip(trip(3, {10, 10}));
    // Two legs of 12.345 km are 24.69, rounded to 25. The one day counts the routed stops only:
    // the stop left out remains on day 2.
    EXPECT_EQ(call("plan_route", {{"recce_id", r}}),
              QStringLiteral(R"({"recce_id":%1,"total_minutes":20,"total_km":25,"days":1,)"
                             R"("not_routed":["Sehol"]})")
                  .arg(r));
    ASSERT_EQ(optimizeRequests().size(), 1);
    EXPECT_EQ(pointsIn(optimizeRequests().at(0)), 3);
    EXPECT_EQ(column(lost, "ido"), "régi");
    EXPECT_EQ(column(lost, "nap"), "2");
}
