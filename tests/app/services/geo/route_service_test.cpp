// RouteService and MapboxDirections against the routing stand-ins of the local backend.
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include "services/geo/geocode_service.h"
#include "services/geo/mapbox_directions.h"
#include "services/geo/route_service.h"
#include "support/env_guard.h"
#include "support/outside_services.h"
#include "support/task_runner.h"

using testing_support::OutsideRequest;
using testing_support::OutsideServices;
using testing_support::runTask;

namespace {

// Real places of the stand-in's gazetteer.
const LatLng kBudapest{47.4979, 19.0402};
// LatLng takes the latitude first, while the request paths write the longitude first, so this
// point appears there as 20.3772,47.9025.
const LatLng kEger{47.9025, 20.3772};
const LatLng kSzentendre{47.6694, 19.0756};
const LatLng kGodollo{47.5966, 19.3552};

// The index is the caller's own label, not a position: it comes back on the matching stop of the
// result, which is how the tests recognise points after some were dropped or reordered.
RouteStopInput at(int index, LatLng pos) {
    return {index, std::nullopt, pos};
}
RouteStopInput named(int index, const QString &address) {
    return {index, address, std::nullopt};
}

// Lists the caller's labels in driving order, so one comparison checks both which points survived
// and how they were arranged.
QList<int> indicesOf(const RouteResult &r) {
    QList<int> out;
    for (const RouteStopOut &s : r.stops) out.append(s.index);
    return out;
}

// A spread of distinct points around the capital.
LatLng gridPoint(int i) {
    // The integer division picks the row and the remainder the column, six to a row: i = 13 is row
    // 2, column 1, so 47.40, 18.87. Distinct values of i give distinct points.
    return {47.30 + 0.05 * (i / 6), 18.80 + 0.07 * (i % 6)};
}

// The log is emptied before a test body starts, because the tests count requests exactly and an
// entry left from before would spoil the numbers.
struct RouteTest : testing::Test {
    OutsideServices outside;
    void SetUp() override { outside.clearLog(); }

    QList<OutsideRequest> routing(const char *prefix) const {
        QList<OutsideRequest> out;
        for (const OutsideRequest &r : outside.requests(QStringLiteral("mapbox")))
            if (r.path.startsWith(QLatin1String(prefix))) out.append(r);
        return out;
    }
    // The coordinates are the last path segment, with semicolons between points and commas inside
    // them: "19.0402,47.4979;20.0,47.0" counts as 2.
    static int pointsIn(const OutsideRequest &r) {
        return int(r.path.section(QLatin1Char('/'), -1).split(QLatin1Char(';')).size());
    }
    void scriptDirections(const QJsonObject &json, int times = 1) {
        outside.script(QStringLiteral("mapbox"), {{"path_prefix", "/directions/"},
                                                  {"json", json},
                                                  {"times", times}});
    }
};

}  // namespace

TEST(RouteServiceText, CoordinatesAreShortestRoundTripWithWholeNumbersKeepingADecimal) {
    // Longitude comes before latitude in the text. 0.1 + 0.2 needs all its 17 digits to read back
    // as the same double, and 47.0 keeps its ".0" instead of shrinking to 47.
    EXPECT_EQ(RouteService::coordinatePath({kBudapest, {47.0, 19.0}, {-0.5, 0.1 + 0.2}}),
              "19.0402,47.4979;19.0,47.0;0.30000000000000004,-0.5");
    // Small values have to stay in plain decimals; an exponent form such as 1e-04 would be a
    // different text in the path.
    EXPECT_EQ(RouteService::decimal(0.0001), "0.0001");
}

TEST_F(RouteTest, FewerThanTwoLocatedPointsGiveNoneWithoutARequest) {
    RouteService service;
    // One of the four can be located: the second has a blank address, the third has neither
    // address nor position, and the fourth is an address the gazetteer does not know.
    const QList<RouteStopInput> points{at(1, kBudapest), named(2, QStringLiteral("   ")),
                                       {3, std::nullopt, std::nullopt},
                                       named(4, QStringLiteral("Qwxyzzy Nincsilyen 9999"))};
    EXPECT_FALSE(runTask(service.directionsFixed(points, std::nullopt)));
    EXPECT_FALSE(runTask(service.optimize(points)));
    // The count is taken after the addresses are looked up but before routing is asked, so neither
    // kind of routing request may show up.
    EXPECT_TRUE(routing("/directions/").isEmpty());
    EXPECT_TRUE(routing("/optimized-trips/").isEmpty());
}

TEST_F(RouteTest, AnUnlocatablePointIsLeftOutAndTheNextLegRunsFromThePointBefore) {
    RouteService service;
    const auto result = runTask(service.directionsFixed(
        {at(10, kBudapest), named(11, QStringLiteral("Qwxyzzy Nincsilyen 9999")),
         named(12, QStringLiteral("Eger")), at(13, kGodollo)},
        std::nullopt));
    ASSERT_TRUE(result);
    // Labels are kept, not renumbered: 11 is missing and 12 and 13 stay as they were given.
    EXPECT_EQ(indicesOf(*result), (QList<int>{10, 12, 13}));
    // A stop carries the leg that arrives at it, so the first one has zero minutes and kilometres.
    EXPECT_EQ(result->stops[0].min, 0);
    EXPECT_EQ(result->stops[0].km, 0);
    // Eger's leg runs from Budapest: about 110 km by road, far more than the detour via nothing.
    EXPECT_NEAR(result->stops[1].lat, kEger.lat, 0.001);
    EXPECT_GT(result->stops[1].km, 100);
    EXPECT_GT(result->stops[1].min, 60);
    // The totals come with the route while the stops hold its legs, so the sums are compared with
    // a small tolerance for rounding.
    EXPECT_NEAR(result->totalKm, result->stops[1].km + result->stops[2].km, 0.01);
    EXPECT_NEAR(result->totalMin, result->stops[1].min + result->stops[2].min, 0.01);

    const QList<OutsideRequest> asked = routing("/directions/");
    ASSERT_EQ(asked.size(), 1);
    // The point that could not be located is gone before the path is written, so three of the four
    // are sent.
    EXPECT_EQ(pointsIn(asked[0]), 3);
}

TEST_F(RouteTest, OnlyTheFirst25PointsAreDrivenInFixedOrder) {
    QList<RouteStopInput> points;
    // Labels run from 100 to 125, so the last point kept is 124 and the one cut is 125. The
    // surplus is dropped from the end, without an error and without a second request.
    for (int i = 0; i < 26; ++i) points.append(at(100 + i, gridPoint(i)));
    RouteService service;
    const auto result = runTask(service.directionsFixed(points, std::nullopt));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->stops.size(), 25);
    EXPECT_EQ(result->stops.last().index, 124);
    EXPECT_EQ(result->stops[0].min, 0);
    EXPECT_EQ(result->stops[0].km, 0);
    const QList<OutsideRequest> asked = routing("/directions/");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(pointsIn(asked[0]), 25);
}

TEST_F(RouteTest, OptimizeSendsTwelvePointsAndLeavesTheThirteenthOut) {
    // Thirteen points go in: the start -1, the stops 1 to 11 and the end -2. Cutting after twelve
    // removes the end, not a stop in the middle.
    QList<RouteStopInput> points{named(-1, QStringLiteral("Budapest"))};
    // Steps of three spread the eleven points over six grid rows, in columns 0 and 3, with no two
    // alike.
    for (int i = 0; i < 11; ++i) points.append(at(i + 1, gridPoint(i * 3)));
    points.append(named(-2, QStringLiteral("Eger")));
    RouteService service;
    const auto result = runTask(service.optimize(points));
    ASSERT_TRUE(result);

    const QList<OutsideRequest> asked = routing("/optimized-trips/");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(pointsIn(asked[0]), 12);
    // The keys are compared as a list, so their order counts as well as their presence. Source,
    // destination and roundtrip are what tell the optimizer how to treat the two ends of the trip.
    EXPECT_EQ(asked[0].queryKeys(),
              (QStringList{"access_token", "source", "destination", "roundtrip", "annotations",
                           "overview"}));
    EXPECT_EQ(asked[0].value("annotations"), "duration,distance");

    ASSERT_EQ(result->stops.size(), 12);
    EXPECT_EQ(result->stops.first().index, -1);
    EXPECT_EQ(result->stops.first().min, 0);
    EXPECT_EQ(result->stops.first().km, 0);
    // The twelfth point became the end; the drop-off is nowhere.
    EXPECT_EQ(result->stops.last().index, 11);
    // The order between the two ends is for the optimizer to choose, so membership is checked
    // instead of a sequence. Twelve distinct labels on twelve stops mean that no point was lost or
    // doubled.
    QSet<int> seen;
    for (const RouteStopOut &s : result->stops) seen.insert(s.index);
    EXPECT_EQ(seen.size(), 12);
    EXPECT_FALSE(seen.contains(-2));
    double sumKm = 0;
    for (const RouteStopOut &s : result->stops) sumKm += s.km;
    EXPECT_NEAR(result->totalKm, sumKm, 0.01);
}

TEST_F(RouteTest, RequestTextsCarryTheCoordinatesTheTokenAndTheDeparture) {
    // A token with characters that mean something in a query must arrive unchanged.
    EnvGuard token("KESTROVA_MAPBOX_TOKEN", QStringLiteral("pk.a+b/c=d&e"));
    RouteService service;
    // The departure is sent as wall-clock time to the minute, zero-padded and without seconds or
    // zone: 2024-05-03T08:05.
    const QDateTime departure(QDate(2024, 5, 3), QTime(8, 5));
    ASSERT_TRUE(runTask(service.directionsFixed({at(1, kBudapest), at(2, {47.0, 20.0})},
                                                departure)));
    const QList<OutsideRequest> asked = routing("/directions/");
    ASSERT_EQ(asked.size(), 1);
    // The whole-number coordinates keep their decimal here too, so {47.0, 20.0} is written
    // 20.0,47.0.
    EXPECT_EQ(asked[0].path,
              "/directions/v5/mapbox/driving-traffic/19.0402,47.4979;20.0,47.0");
    EXPECT_EQ(asked[0].queryKeys(),
              (QStringList{"access_token", "annotations", "overview", "depart_at"}));
    // Sent unescaped, the & would start a new key and the + could turn into a space; the decoded
    // value shows that neither happened.
    EXPECT_EQ(asked[0].value("access_token"), "pk.a+b/c=d&e");
    EXPECT_EQ(asked[0].value("annotations"), "duration,distance");
    EXPECT_EQ(asked[0].value("overview"), "false");
    EXPECT_EQ(asked[0].value("depart_at"), "2024-05-03T08:05");
}

TEST_F(RouteTest, ANotOkCodeIsRetriedOnceWithoutTheDeparture) {
    RouteService service;
    const QList<RouteStopInput> points{at(1, kBudapest), at(2, kSzentendre)};
    const QJsonObject noRoute{{"code", "NoRoute"}, {"routes", QJsonArray{}}};

    scriptDirections(noRoute);
    const auto withDeparture = runTask(
        service.directionsFixed(points, QDateTime(QDate(2024, 5, 3), QTime(17, 30))));
    ASSERT_TRUE(withDeparture);
    EXPECT_EQ(withDeparture->stops.size(), 2);
    QList<OutsideRequest> asked = routing("/directions/");
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].value("depart_at"), "2024-05-03T17:30");
    EXPECT_EQ(asked[1].path, asked[0].path);
    // The retry keeps the path and loses just depart_at, so a departure the router cannot serve
    // does not cost the whole route.
    EXPECT_EQ(asked[1].queryKeys(), (QStringList{"access_token", "annotations", "overview"}));

    outside.clearLog();
    scriptDirections(noRoute);
    // With no departure to drop, the retry is the same request over again, which the equal path
    // and query below confirm.
    ASSERT_TRUE(runTask(service.directionsFixed(points, std::nullopt)));
    asked = routing("/directions/");
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].path, asked[0].path);
    EXPECT_EQ(asked[1].query, asked[0].query);

    // Not "Ok" twice: none, after exactly two requests.
    outside.clearLog();
    // This reply has no code at all, and that counts as not "Ok" too. It is scripted twice so that
    // the retry meets it as well; otherwise the second request would succeed.
    scriptDirections(QJsonObject{{"message", "Not Authorized - Invalid Token"}}, 2);
    EXPECT_FALSE(runTask(service.directionsFixed(points, std::nullopt)));
    EXPECT_EQ(routing("/directions/").size(), 2);
}

// The retry belongs to replies that were decoded and carry a code other than "Ok". When no reply
// arrives, or it is not JSON, the result is none after a single request.
TEST_F(RouteTest, AFailedConnectionOrDecodingIsNotRetried) {
    const QList<RouteStopInput> points{at(1, kBudapest), at(2, kSzentendre)};
    {
        // The 400 limits the wait on the stalled reply, so the test need not sit through the
        // default one. Both points carry positions, so no address lookup is involved.
        RouteService service(nullptr, 400);
        outside.script(QStringLiteral("mapbox"), {{"path_prefix", "/directions/"}, {"stall", true}});
        EXPECT_FALSE(runTask(service.directionsFixed(points, std::nullopt)));
        EXPECT_EQ(routing("/directions/").size(), 1);
    }
    {
        outside.clearLog();
        RouteService service;
        outside.script(QStringLiteral("mapbox"),
                       {{"path_prefix", "/directions/"}, {"body", "<html>gateway</html>"}});
        EXPECT_FALSE(runTask(service.directionsFixed(points, std::nullopt)));
        EXPECT_EQ(routing("/directions/").size(), 1);
    }
    {
        outside.setBase(QStringLiteral("mapbox"), OutsideServices::refusingAddress());
        RouteService service;
        EXPECT_FALSE(runTask(service.directionsFixed(points, std::nullopt)));
        EXPECT_FALSE(runTask(service.optimize(points)));
        EXPECT_FALSE(runTask(MapboxDirections::route(kBudapest.lat, kBudapest.lng, kEger.lat,
                                                     kEger.lng)));
        outside.setBase(QStringLiteral("mapbox"), std::nullopt);
    }
    {
        outside.clearLog();
        outside.script(QStringLiteral("mapbox"), {{"path_prefix", "/directions/"}, {"stall", true}});
        EXPECT_FALSE(runTask(MapboxDirections::route(kBudapest.lat, kBudapest.lng, kEger.lat,
                                                     kEger.lng, 400)));
        EXPECT_EQ(routing("/directions/").size(), 1);
    }
}

TEST_F(RouteTest, ReplyShapes) {
    const QList<RouteStopInput> three{at(1, kBudapest), at(2, kSzentendre), at(3, kGodollo)};
    // An empty optional leaves the key out of the object altogether; it does not write a null.
    const auto leg = [](std::optional<double> duration, std::optional<double> distance) {
        QJsonObject o;
        if (duration) o.insert("duration", *duration);
        if (distance) o.insert("distance", *distance);
        return o;
    };
    // The route's totals are given apart from its legs, so a case can lack a total while its legs
    // are complete.
    const auto routeReply = [](const QJsonArray &legs, std::optional<double> duration,
                               std::optional<double> distance) {
        QJsonObject route{{"legs", legs}};
        if (duration) route.insert("duration", *duration);
        if (distance) route.insert("distance", *distance);
        return QJsonObject{{"code", "Ok"}, {"routes", QJsonArray{route}}};
    };
    // The array follows the order of the input, and the number says where in the trip that point
    // is visited. {0, 2, 1} puts the second input third, which gives the order 1, 3, 2. {0, 1, 1}
    // leaves position 2 unfilled, so there is no order to return.
    const auto waypoints = [](QList<int> positions) {
        QJsonArray out;
        for (int p : positions) out.append(QJsonObject{{"waypoint_index", p}});
        return out;
    };

    // With an order, mins and kms hold one value per stop in trip order, starting with the 0 of
    // the first stop; without one they stay empty and are not read.
    struct Case {
        const char *name;
        bool optimize;
        QJsonObject reply;
        std::optional<QList<int>> order;  // none: the result is none
        QList<double> mins, kms;
    };
    // Seconds become minutes and metres kilometres: a leg of 120 and 1500 gives 2 and 1.5. A
    // missing distance on a leg counts as 0, and so does a leg the list lacks. A missing duration
    // on a used leg, or a missing total, makes the result none. In a shuffled trip the legs follow
    // the visiting order, so the 60 second leg belongs to point 3, the second one visited.
    const Case cases[] = {
        {"leg without distance",
         false,
         routeReply({leg(120, 1500), leg(300, std::nullopt)}, 420, 1500),
         QList<int>{1, 2, 3},
         {0, 2, 5},
         {0, 1.5, 0}},
        {"fewer legs than points", false, routeReply({leg(60, 1000)}, 60, 1000),
         QList<int>{1, 2, 3}, {0, 1, 0}, {0, 1, 0}},
        {"route without distance", false, routeReply({leg(120, 1500), leg(300, 2000)}, 420, {}),
         std::nullopt},
        {"route without duration", false, routeReply({leg(120, 1500), leg(300, 2000)}, {}, 3500),
         std::nullopt},
        {"used leg without duration", false,
         routeReply({leg(120, 1500), leg(std::nullopt, 2000)}, 420, 3500), std::nullopt},
        {"empty routes", false, QJsonObject{{"code", "Ok"}, {"routes", QJsonArray{}}},
         std::nullopt},
        {"empty trips", true,
         QJsonObject{{"code", "Ok"}, {"waypoints", waypoints({0, 1, 2})}, {"trips", QJsonArray{}}},
         std::nullopt},
        {"trip not Ok", true, QJsonObject{{"code", "NoTrips"}}, std::nullopt},
        {"shuffled waypoint_index",
         true,
         QJsonObject{{"code", "Ok"},
                     {"waypoints", waypoints({0, 2, 1})},
                     {"trips", QJsonArray{QJsonObject{{"legs", QJsonArray{leg(60, 1000),
                                                                         leg(120, 2000)}},
                                                      {"duration", 180},
                                                      {"distance", 3000}}}}},
         QList<int>{1, 3, 2},
         {0, 1, 2},
         {0, 1, 2}},
        {"two points at one position", true,
         QJsonObject{{"code", "Ok"},
                     {"waypoints", waypoints({0, 1, 1})},
                     {"trips", QJsonArray{QJsonObject{{"legs", QJsonArray{leg(60, 1000),
                                                                         leg(120, 2000)}},
                                                      {"duration", 180},
                                                      {"distance", 3000}}}}},
         std::nullopt},
    };
    RouteService service;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outside.script(QStringLiteral("mapbox"),
                       {{"path_prefix", c.optimize ? "/optimized-trips/" : "/directions/"},
                        {"json", c.reply},
                        {"times", 2}});
        const auto result = runTask(c.optimize ? service.optimize(three)
                                               : service.directionsFixed(three, std::nullopt));
        // Most cases use one copy, and the spare must go before the next case scripts its own, or
        // it could answer in its place.
        outside.clearScripts();
        if (!c.order) {
            EXPECT_FALSE(result);
            continue;
        }
        // A failure here leaves the whole test function, so the later cases are not run, while the
        // EXPECT checks let the loop go on.
        ASSERT_TRUE(result);
        EXPECT_EQ(indicesOf(*result), *c.order);
        for (qsizetype i = 0; i < result->stops.size(); ++i) {
            EXPECT_DOUBLE_EQ(result->stops[i].min, c.mins[i]) << i;
            EXPECT_DOUBLE_EQ(result->stops[i].km, c.kms[i]) << i;
        }
    }
}

TEST_F(RouteTest, TheDrawnLineFollowsTheDriveAndAnErrorStatusGivesNone) {
    const auto line =
        runTask(MapboxDirections::route(kBudapest.lat, kBudapest.lng, kEger.lat, kEger.lng));
    ASSERT_TRUE(line);
    // More than ten points show that the geometry was decoded into a line, not just joined from
    // the two ends.
    ASSERT_GT(line->pontok.size(), 10);
    EXPECT_NEAR(line->pontok.first().lat, kBudapest.lat, 1e-6);
    EXPECT_NEAR(line->pontok.first().lng, kBudapest.lng, 1e-6);
    EXPECT_NEAR(line->pontok.last().lat, kEger.lat, 1e-6);
    EXPECT_GT(line->km, 100);
    EXPECT_GT(line->percek, 60);
    const QList<OutsideRequest> asked = routing("/directions/");
    ASSERT_EQ(asked.size(), 1);
    // The drawn line asks for the plain driving profile, whereas RouteService asks for
    // driving-traffic.
    EXPECT_EQ(asked[0].path, "/directions/v5/mapbox/driving/19.0402,47.4979;20.3772,47.9025");
    EXPECT_EQ(asked[0].queryKeys(), (QStringList{"geometries", "overview", "access_token"}));

    // A refusal with a body of the right shape is still a refusal.
    const QJsonObject body{{"code", "Ok"},
                           {"routes", QJsonArray{QJsonObject{{"distance", 1000},
                                                             {"duration", 60}}}}};
    outside.script(QStringLiteral("mapbox"),
                   {{"path_prefix", "/directions/"}, {"status", 401}, {"json", body}});
    EXPECT_FALSE(runTask(MapboxDirections::route(kBudapest.lat, kBudapest.lng, kEger.lat,
                                                 kEger.lng)));
    // Missing duration and distance count as 0; the geometry may be missing too.
    outside.script(QStringLiteral("mapbox"),
                   {{"path_prefix", "/directions/"},
                    {"json", QJsonObject{{"routes", QJsonArray{QJsonObject{}}}}}});
    // The scripted reply has no "code" either: the drawn line goes by the HTTP status and the
    // presence of a route, unlike RouteService, which insists on "Ok".
    const auto bare =
        runTask(MapboxDirections::route(kBudapest.lat, kBudapest.lng, kEger.lat, kEger.lng));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->km, 0);
    EXPECT_EQ(bare->percek, 0);
    EXPECT_TRUE(bare->pontok.isEmpty());
    outside.script(QStringLiteral("mapbox"),
                   {{"path_prefix", "/directions/"}, {"json", QJsonObject{{"routes", QJsonArray{}}}}});
    // An empty route object gives a line of zeros, but an empty list of routes gives none.
    EXPECT_FALSE(runTask(MapboxDirections::route(kBudapest.lat, kBudapest.lng, kEger.lat,
                                                 kEger.lng)));
}

TEST_F(RouteTest, WithoutATokenEveryRequestIsRefused) {
    // The service is built before the token is emptied, so the refusals also show that the token
    // is read when a request is made, not when the service is constructed.
    RouteService service;
    EnvGuard noToken("KESTROVA_MAPBOX_TOKEN", QString());
    EXPECT_FALSE(runTask(service.directionsFixed({at(1, kBudapest), at(2, kEger)}, std::nullopt)));
    EXPECT_FALSE(runTask(MapboxDirections::route(kBudapest.lat, kBudapest.lng, kEger.lat,
                                                 kEger.lng)));
    // Without a token both fixed-order requests were made and refused.
    EXPECT_EQ(routing("/directions/").size(), 3);
}

TEST_F(RouteTest, AGeocoderCanBeHandedIn) {
    // Shared ownership lets both services below hold the same geocoder, and with it the places
    // already looked up.
    auto geocoder = std::make_shared<GeocodeService>();
    RouteService service(geocoder);
    const auto result = runTask(service.directionsFixed(
        {named(1, QStringLiteral("Szentendre")), named(2, QStringLiteral("Eger"))}, std::nullopt));
    ASSERT_TRUE(result);
    EXPECT_EQ(indicesOf(*result), (QList<int>{1, 2}));
    // The shared cache answers a second service at once, without asking the geocoder again.
    outside.clearLog();
    // The log is cleared first, so the lookups made for the first service do not count against
    // this one.
    RouteService second(geocoder);
    ASSERT_TRUE(runTask(second.optimize(
        {named(1, QStringLiteral("Szentendre")), named(2, QStringLiteral("Eger"))})));
    // The optimizer's own request is expected in this log, so just the geocoding paths are ruled
    // out.
    for (const OutsideRequest &r : outside.requests(QStringLiteral("mapbox")))
        EXPECT_FALSE(r.path.startsWith(QLatin1String("/geocoding/"))) << r.path.toStdString();
}
