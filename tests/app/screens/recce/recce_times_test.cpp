// The recce editor's time recalculation against the local backend and the directions stand-in,
// on an editor state with no window: the arithmetic of one day, finished stops whose time moved,
// days whose route failed, the header's drop-off time, one run at a time, and failed writes.
#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "recce_screen_fixture.h"
#include "screens/recce/recce_editor.h"
#include "services/recce/stop_times.h"
#include "support/outside_services.h"
#include "support/tcp_relay.h"
#include "support/kept_lists.h"

using namespace recce_screen_test;
using testing_support::OutsideRequest;
using testing_support::OutsideServices;

namespace {

// Each test builds its rows straight in the database, loads an editor state over them, scripts the
// route answers it needs and then runs recalcTimes(). Results are mostly read back from the
// database, so a value that changed only in memory does not pass for a stored one.
class RecceTimesTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        // Directions are counted from the request log, so each test must start with an empty one.
        outside.clearLog();
        // The app language is one value shared by the whole program. The expected messages are
        // compared word for word in Hungarian, so the language is fixed here and the previous one
        // is put back in TearDown().
        savedLang = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
        setVisitPreference(std::nullopt);
    }
    void TearDown() override {
        kestrova::appLang().set(savedLang);
        // Stored settings outlive the test object; a visit length left behind would change the end
        // times of later tests whose stops have no visit_perc.
        setVisitPreference(std::nullopt);
        RecceScreenTest::TearDown();
    }
    // An empty optional removes the key instead of storing a number, because a missing preference
    // is a case of its own: the visit then lasts 45 minutes.
    static void setVisitPreference(std::optional<double> minutes) {
        auto store = AppPaths::settings();
        if (minutes)
            store->setValue(QStringLiteral("route_visit_min"), *minutes);
        else
            store->remove(QStringLiteral("route_visit_min"));
        store->sync();
    }

    // A recce with its header columns given as SQL values.
    qint64 recceWith(const QJsonObject &columns) {
        QJsonObject row = columns;
        row.insert("team_id", team);
        row.insert("project_id", project);
        if (!row.contains("nev")) row.insert("nev", "Idők");
        return insertRow("recces", row);
    }
    qint64 addStop(qint64 recceId, QJsonObject row) {
        row.insert("recce_id", recceId);
        if (!row.contains("megnevezes")) row.insert("megnevezes", "m");
        return insertRow("recce_stops", row);
    }
    // The JSON keys become the column list, and jsonb_populate_record turns each value into its
    // column's type. Only the named columns are inserted, so a column left out gets the table's
    // default, while one given as JSON null is written as null. Column names go into the SQL text
    // unquoted and must be plain names; the values travel as the $1 parameter.
    static qint64 insertRow(const QString &table, const QJsonObject &row) {
        const QString columns = row.keys().join(", ");
        return sqlId(QStringLiteral("insert into public.%1 (%2) select %2 from "
                                    "jsonb_populate_record(null::public.%1, $1::jsonb) returning id")
                         .arg(table, columns),
                     {QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact))});
    }

    // The snack signal is connected after load() has finished, so the list holds just what later
    // calls show. The state is also the connection's context object, which ends the connection
    // when the state is destroyed.
    std::unique_ptr<RecceEditorState> loaded(qint64 recceId) {
        auto state = std::make_unique<RecceEditorState>(*client, recceId, &autosave);
        runTask(state->load());
        QObject::connect(state.get(), &RecceEditorState::snack, state.get(),
                         [this](const QString &text) { snacks << text; });
        return state;
    }

    // The next directions request is answered with these legs (seconds and metres).
    void scriptLegs(const QList<QPair<double, double>> &legs, int times = 1) {
        // A route has one leg between each two neighbouring points: two stops need one leg, and so
        // does one stop followed by a drop-off. The totals are summed from the legs so that the
        // answer agrees with itself; {{600, 5000}} gives a route of 600 seconds and 5000 metres.
        QJsonArray out;
        double seconds = 0, metres = 0;
        for (const auto &[s, m] : legs) {
            out.append(QJsonObject{{"duration", s}, {"distance", m}});
            seconds += s;
            metres += m;
        }
        // The path prefix keeps this answer for directions, so other mapbox requests made during
        // the same pass do not use it up.
        outside.script("mapbox", {{"path_prefix", "/directions/"},
                                  {"json", QJsonObject{{"code", "Ok"},
                                                       {"routes", QJsonArray{QJsonObject{
                                                                      {"legs", out},
                                                                      {"duration", seconds},
                                                                      {"distance", metres}}}}}},
                                  {"times", times}});
    }
    void scriptNoRoute(int times) {
        // The failure is carried by the code in the body and no status is set, unlike the refused
        // token further down, which fails by its HTTP status.
        outside.script("mapbox", {{"path_prefix", "/directions/"},
                                  {"json", QJsonObject{{"code", "NoRoute"}}},
                                  {"times", times}});
    }
    // Other mapbox requests in the log are skipped by their path. The count runs from the last
    // clearLog(), not from the start of a pass.
    int directionsAsked() const {
        int n = 0;
        for (const OutsideRequest &r : outside.requests("mapbox"))
            if (r.path.startsWith("/directions/")) ++n;
        return n;
    }

    OutsideServices outside;
    // Every state made by loaded() appends to this one list, so a test that runs several passes
    // clears it before comparing the next messages.
    QStringList snacks;
    QString savedLang;
};

const QJsonValue kNull = QJsonValue::Null;

}  // namespace

// These are plain functions, so the test runs without the fixture and its backend.
TEST(RecceStopTimes, TimeTextsAndTheirReading) {
    EXPECT_EQ(StopTimes::fmt(545), "9:05");
    // Minutes past a full day wrap round: 1470 - 1440 = 30, shown as 0:30.
    EXPECT_EQ(StopTimes::fmt(1470), "0:30");
    // Reading lifts a time to the next five-minute mark: 9:02 is 542 minutes and comes back as
    // 545.
    EXPECT_EQ(StopTimes::parseTime("9:02", -1), 545);
    EXPECT_EQ(StopTimes::parseTime(" 8 : 00 ", -1), 480);
    // An unreadable hour counts as 8, so x:30 gives 8 * 60 + 30 = 510. An unreadable or empty
    // minute counts as 0, as the next two lines show, and what follows a second colon is ignored.
    EXPECT_EQ(StopTimes::parseTime("x:30", -1), 510);
    EXPECT_EQ(StopTimes::parseTime("9:", -1), 540);
    EXPECT_EQ(StopTimes::parseTime("10:0x:5", -1), 600);
    // Without a colon the text is no time at all and the caller's fallback is returned.
    EXPECT_EQ(StopTimes::parseTime("930", 77), 77);
}

// A stop starts at the previous stop's end plus the travel to it, lifted to the next five-minute
// mark, or later if its fixed time is later. Its end is the start plus the visit and is not lifted
// to the grid.
TEST_F(RecceTimesTest, OneDaysTimesFromThePickUpTimeLegsFixedTimesAndVisits) {
    // The expected times are matched to the stops by position. An unset dayPickupIdo leaves the
    // day's own time as loaded, and an unset visitPreference removes the stored setting.
    struct Case {
        const char *name;
        QString pickupIdo;
        std::optional<QString> dayPickupIdo;
        std::optional<double> visitPreference;
        QList<QJsonObject> stops;
        QList<QPair<double, double>> legs;  // scripted when not empty
        QStringList ido;
        QStringList snacks;
    };
    // Worked examples: 9:00 plus 12.5 minutes is 9:12.5, lifted to 9:15. A leg of 12 seconds is
    // 0.2 minutes, which already pushes the start from 9:00 to 9:05. Korai is fixed at 10:00 but
    // the stop before it ends at 10:40, so it starts at 10:40 and is named in the message; the
    // next stop waits from 10:40 until its fixed 11:00. A visit of 37.5 minutes ends at 9:37.5,
    // shown as 9:38. A day time without a colon gives way to the header's 9:30, and a header time
    // without one to 8:00.
    const QList<Case> cases{
        {"header pick-up 9:02", "9:02", {}, {}, {{{"visit_perc", 45}}}, {}, {"9:05-9:50"}, {}},
        {"manual leg of 12.5 after 9:00",
         "9:00",
         {},
         {},
         {{{"travel_manual", true}, {"travel_perc", 12.5}, {"travel_km", 7}, {"visit_perc", 45}}},
         {},
         {"9:15-10:00"},
         {}},
        {"routed leg of 0.2",
         "9:00",
         {},
         {},
         {{{"lat", 47.5}, {"lng", 19.0}, {"visit_perc", 0}},
          {{"lat", 47.51}, {"lng", 19.01}, {"visit_perc", 45}}},
         {{12, 150}},
         {"9:00-9:00", "9:05-9:50"},
         {}},
        {"fixed times met or named",
         "10:00",
         {},
         {},
         {{{"visit_perc", 40}},
          {{"megnevezes", "Korai"}, {"fix_ido", "10:00"}, {"visit_perc", 0}},
          {{"fix_ido", "11:00"}, {"visit_perc", 20}}},
         {},
         {"10:00-10:40", "10:40-10:40", "11:00-11:20"},
         {"⚠ Nem tartható fix idő: Korai (10:00)"}},
        {"fixed 10:02 on the grid",
         "9:00",
         {},
         {},
         {{{"fix_ido", "10:02"}, {"visit_perc", 45}}},
         {},
         {"10:05-10:50"},
         {}},
        {"past midnight", "23:50", {}, {}, {{{"visit_perc", 45}}}, {}, {"23:50-0:35"}, {}},
        {"visit preference 37.5", "9:00", {}, 37.5, {{}}, {}, {"9:00-9:38"}, {}},
        {"visit preference absent", "9:00", {}, {}, {{}}, {}, {"9:00-9:45"}, {}},
        {"day pick-up time without a colon", "9:30", "9", {}, {{{"visit_perc", 30}}}, {},
         {"9:30-10:00"}, {}},
        {"header pick-up time without a colon", "9", {}, {}, {{{"visit_perc", 30}}}, {},
         {"8:00-8:30"}, {}},
    };
    // Every update that names travel_manual is counted, whatever its value: the recalculation
    // must name it in none.
    auto &lb = LocalBackend::shared();
    // The count is kept in a table because a repeated write of the same value could not be seen in
    // the stop row afterwards. The function is security definer, so the role that updates the
    // stops needs no rights of its own on that table.
    lb.sql("create table if not exists public.recce_manual_writes (stop_id bigint)");
    lb.sql("create or replace function public.recce_count_manual_write() returns trigger "
           "language plpgsql security definer as $$ begin insert into public.recce_manual_writes "
           "values (new.id); return new; end $$");
    // PostgreSQL fires an "update of" trigger when the statement's set list names the column, even
    // if the value stays the same. The inserts that create the stops do not fire it.
    lb.sql("create trigger recce_manual_write before update of travel_manual on "
           "public.recce_stops for each row execute function public.recce_count_manual_write()");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        snacks.clear();
        setVisitPreference(c.visitPreference);
        const qint64 r = recceWith({{"pickup_ido", c.pickupIdo}});
        QList<qint64> ids;
        for (qsizetype i = 0; i < c.stops.size(); ++i) {
            QJsonObject row = c.stops[i];
            // The order number is the position in the case, so the ids, the stops and the expected
            // times line up by index.
            row.insert("sorrend", int(i));
            ids << addStop(r, row);
        }
        if (!c.legs.isEmpty()) scriptLegs(c.legs);
        auto s = loaded(r);
        // Days are numbered from 1. The day's own time is put into the loaded state directly and
        // takes part in this pass without being saved first.
        if (c.dayPickupIdo) s->dayPointsByDay[1].pickupIdo = *c.dayPickupIdo;
        runTask(s->recalcTimes());
        for (qsizetype i = 0; i < ids.size(); ++i)
            EXPECT_EQ(column("recce_stops", ids[i], "ido"), c.ido.value(i)) << "stop " << i;
        EXPECT_EQ(snacks, c.snacks);
        EXPECT_FALSE(s->busy);
        EXPECT_FALSE(s->recalcRunning);
        // The state shows the stops as written.
        ASSERT_EQ(s->stops.size(), ids.size());
        EXPECT_EQ(s->stops.value(0).ido, c.ido.value(0));
    }
    // The manual stop kept its own figures; the routed one took the route's.
    const QJsonObject manual = dbRow("recce_stops", sqlId("select max(id) from public.recce_stops "
                                                          "where travel_manual"));
    EXPECT_EQ(manual.value("travel_perc").toDouble(), 12.5);
    EXPECT_EQ(manual.value("travel_km").toDouble(), 7);
    // The scripted 12 seconds and 150 metres are stored as 0.2 minutes and 0.15 kilometres.
    EXPECT_EQ(sqlValue("select count(*) from public.recce_stops where travel_perc = 0.2 and "
                       "travel_km = 0.15 and lat = 47.51"),
              "1");
    EXPECT_EQ(sqlValue("select count(*) from public.recce_manual_writes"), "0");
    lb.sql("drop trigger recce_manual_write on public.recce_stops");
}

// With no coordinates and visits of zero minutes, every stop here is timed 9:00-9:00, which makes
// the old start the only thing that differs between the finished ones.
TEST_F(RecceTimesTest, FinishedStopsWhoseTimeMovedGoBackToDoingWithTheirToDos) {
    const qint64 r = recceWith({{"pickup_ido", "9:00"}});
    const qint64 other = recceWith({{"pickup_ido", "9:00"}});
    const qint64 loc = 900001;
    // The start moves from 8:51 to 9:00, less than ten minutes, so the stop stays finished. Its
    // end moves by half an hour, from 9:30 to 9:00, which shows that ends are not compared.
    const qint64 nine = addStop(r, {{"megnevezes", "Kilenc"}, {"szervezes", "done"},
                                    {"ido", "8:51-9:30"}, {"visit_perc", 0}, {"sorrend", 0}});
    // From 8:50 to 9:00 is ten minutes, the smallest move shown here that reopens a stop.
    const qint64 ten = addStop(r, {{"megnevezes", "Tíz"}, {"szervezes", "done"},
                                   {"ido", "8:50-9:40"}, {"visit_perc", 0}, {"sorrend", 1},
                                   {"location_id", loc}});
    // A stop with no earlier time, or with one that has no colon, has nothing to compare with and
    // stays finished, though it is given a time now.
    const qint64 noTime = addStop(r, {{"megnevezes", "Idő nélkül"}, {"szervezes", "done"},
                                      {"visit_perc", 0}, {"sorrend", 2}});
    const qint64 noColon = addStop(r, {{"megnevezes", "Kettőspont nélkül"}, {"szervezes", "done"},
                                       {"ido", "7"}, {"visit_perc", 0}, {"sorrend", 3}});
    addStop(r, {{"megnevezes", "Hajnali"}, {"fix_ido", "8:00"}, {"visit_perc", 0}, {"sorrend", 4}});
    // A to-do belongs to a stop through the recce and the location together. Both to-dos share the
    // location, so the one under the other recce shows that the location alone is not enough.
    const auto todo = [&](qint64 recceId) {
        return insertRow("todos", {{"team_id", team}, {"project_id", project},
                                   {"recce_id", recceId}, {"location_id", loc}});
    };
    const qint64 linked = todo(r);
    const qint64 ofOtherRecce = todo(other);

    auto s = loaded(r);
    runTask(s->recalcTimes());
    EXPECT_EQ(column("recce_stops", nine, "szervezes"), "done");
    EXPECT_EQ(column("recce_stops", ten, "szervezes"), "doing");
    EXPECT_EQ(column("recce_stops", noTime, "szervezes"), "done");
    EXPECT_EQ(column("recce_stops", noColon, "szervezes"), "done");
    EXPECT_EQ(column("recce_stops", ten, "ido"), "9:00-9:00");
    EXPECT_EQ(column("todos", linked, "status"), "doing");
    EXPECT_EQ(column("todos", ofOtherRecce, "status"), "<null>");
    // The moved stops are reported before the fixed times that cannot be met. Hajnali wants 8:00,
    // an hour before the day begins.
    EXPECT_EQ(snacks, (QStringList{"⚠ Időváltozás — újra kell szervezni (sárga): Tíz",
                                   "⚠ Nem tartható fix idő: Hajnali (8:00)"}));

    // In English.
    kestrova::appLang().set(QStringLiteral("en"));
    // Only this stop is set back to finished with a start an hour away from 9:00. Kilenc already
    // holds 9:00 from the first pass, so it does not appear in the second message.
    sqlValue("update public.recce_stops set szervezes = 'done', ido = '10:00-10:10' where id = $1",
             {ten});
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    snacks.clear();
    runTask(s->recalcTimes());
    EXPECT_EQ(snacks, (QStringList{"⚠ Time changed — needs re-arranging (yellow): Tíz",
                                   "⚠ Fixed time cannot be met: Hajnali (8:00)"}));
}

TEST_F(RecceTimesTest, ADayWhoseRouteFailsIsLeftAsItIs) {
    for (bool refusedToken : {false, true}) {
        SCOPED_TRACE(refusedToken ? "token refused" : "no route twice");
        outside.clearScripts();
        // Three days put the failing one in the middle, so the test covers both a day timed before
        // the failure and one timed after it.
        const qint64 r = recceWith({{"pickup_ido", "9:00"},
                                    {"dropoff", "Debrecen"},
                                    {"napok", QJsonArray{"2024-05-06", "2024-05-07", "2024-05-08"}}});
        // The values are picked so that any write would show: a finished stop at 14:00 would be
        // retimed to 9:00 and reopened, and a travel time of 99 matches none of the scripted legs.
        const auto dayStop = [&](int nap, const QString &nev, double lat) {
            return addStop(r, {{"nap", nap}, {"megnevezes", nev}, {"lat", lat}, {"lng", 19.05},
                               {"ido", "14:00-14:45"}, {"szervezes", "done"},
                               {"travel_perc", 99}, {"location_id", 910000 + nap}});
        };
        const qint64 d1 = dayStop(1, "Egy", 47.50);
        const qint64 d2 = dayStop(2, "Kettő", 47.52);
        const qint64 d3 = dayStop(3, "Három", 47.54);
        const qint64 todo2 = insertRow("todos", {{"team_id", team}, {"project_id", project},
                                                 {"recce_id", r}, {"location_id", 910002},
                                                 {"status", "done"}});
        auto s = loaded(r);
        // Day 2's drop-off arrival from an earlier pass stays.
        s->dropoffArrive.insert(2, {QStringLiteral("15:00"), 3, 4});
        // The answers are set up in day order, since all of them match the same path. The failing
        // day has two, one for the first request and one for the repeat; day 3 still getting its
        // own route shows that both were used.
        scriptLegs({{600, 5000}});  // day 1: the leg into the drop-off
        if (refusedToken) {
            outside.script("mapbox", {{"path_prefix", "/directions/"},
                                      {"status", 401},
                                      {"json", QJsonObject{{"message", "Not Authorized"}}},
                                      {"times", 2}});
        } else {
            scriptNoRoute(2);
        }
        scriptLegs({{300, 2000}});  // day 3
        runTask(s->recalcTimes());
        EXPECT_EQ(column("recce_stops", d1, "ido"), "9:00-9:45");
        EXPECT_EQ(column("recce_stops", d1, "szervezes"), "doing");
        EXPECT_EQ(column("recce_stops", d2, "ido"), "14:00-14:45");
        EXPECT_EQ(column("recce_stops", d2, "travel_perc"), "99");
        EXPECT_EQ(column("recce_stops", d2, "szervezes"), "done");
        EXPECT_EQ(column("todos", todo2, "status"), "done");
        EXPECT_EQ(column("recce_stops", d3, "ido"), "9:00-9:45");
        EXPECT_EQ(s->dropoffArrive.value(2), (StopTimes::DropoffArrive{"15:00", 3, 4}));
        // The day's only stop ends at 9:45 after the usual 45 minutes; 600 seconds more give 9:55.
        // The other two figures are kilometres and minutes, 5 and 10.
        EXPECT_EQ(s->dropoffArrive.value(1), (StopTimes::DropoffArrive{"9:55", 5, 10}));
        EXPECT_EQ(s->dropoffArrive.value(3).arrive, "9:50");
        // The header takes the arrival of day 3, the last day: 9:45 plus 300 seconds. The failed
        // day before it does not hold this back.
        EXPECT_EQ(column("recces", r, "dropoff_ido"), "9:50");
        // Stops from different days are gathered into one message, without the stop of the failed
        // day.
        EXPECT_EQ(snacks.value(0), "⚠ Időváltozás — újra kell szervezni (sárga): Egy, Három");
        snacks.clear();
    }

    // A one-stop day without pick-up or drop-off has nothing to route and still gets its times.
    const qint64 lone = recceWith({{"pickup_ido", "7:00"}});
    const qint64 only = addStop(lone, {{"megnevezes", "Egyedül"}, {"visit_perc", 20}});
    outside.clearLog();
    auto s = loaded(lone);
    runTask(s->recalcTimes());
    EXPECT_EQ(column("recce_stops", only, "ido"), "7:00-7:20");
    // A route needs two points and this day has one, so the missing route must not be taken for a
    // failed one.
    EXPECT_EQ(directionsAsked(), 0);
}

TEST_F(RecceTimesTest, TheHeadersDropOffTimeFollowsTheLastDayOnly) {
    const qint64 r = recceWith({{"pickup_ido", "9:00"},
                                {"dropoff", "Debrecen"},
                                {"dropoff_ido", "18:00"},
                                {"napok", QJsonArray{"2024-05-06", "2024-05-07"}}});
    const qint64 first = addStop(r, {{"nap", 1}, {"lat", 47.5}, {"lng", 19.0}, {"visit_perc", 30}});
    auto s = loaded(r);
    scriptLegs({{600, 8000}});
    runTask(s->recalcTimes());
    EXPECT_EQ(column("recces", r, "dropoff_ido"), "18:00");  // the last day has no stops
    EXPECT_EQ(s->dropoffArrive.keys(), QList<int>{1});
    // The visit ends at 9:30 and the leg takes ten minutes, so the arrival is 9:40 over 8
    // kilometres. It is kept for day 1 but not copied to the header, because day 2 is the last
    // day.
    EXPECT_EQ(s->dropoffArrive.value(1), (StopTimes::DropoffArrive{"9:40", 8, 10}));
    EXPECT_EQ(column("recce_stops", first, "ido"), "9:00-9:30");

    // This stop has an address and no coordinates, so the pass must look its place up before it
    // can ask for the route.
    addStop(r, {{"nap", 2}, {"megnevezes", "Szeged"}, {"cim", "Szeged"}, {"visit_perc", 30}});
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    // The pass times both days again, so day 1 needs its answer a second time, ahead of the one
    // for day 2.
    scriptLegs({{600, 8000}});
    scriptLegs({{1800, 30000}});
    runTask(s->recalcTimes());
    EXPECT_EQ(s->dropoffArrive.keys(), (QList<int>{1, 2}));
    // Day 2 also starts at 9:00; 30 minutes of visit and 1800 seconds of travel give 10:00. The
    // text field has to follow the stored value, which the next line checks.
    EXPECT_EQ(column("recces", r, "dropoff_ido"), "10:00");
    EXPECT_EQ(s->dropoffIdoCtrl.text(), "10:00");
    // The geocoded stop keeps the coordinates the route used.
    EXPECT_NEAR(sqlValue("select lat from public.recce_stops where recce_id = $1 and nap = 2", {r})
                    .toDouble(),
                46.25, 0.1);
}

TEST_F(RecceTimesTest, RequestsDuringAPassGiveOneMorePassAndFailuresEndIt) {
    const qint64 r = recceWith({{"pickup_ido", "9:00"}});
    const qint64 a = addStop(r, {{"lat", 47.5}, {"lng", 19.0}, {"visit_perc", 10}, {"sorrend", 0}});
    const qint64 b = addStop(r, {{"lat", 47.6}, {"lng", 19.1}, {"visit_perc", 10}, {"sorrend", 1},
                                 {"ido", "1:00-1:10"}});
    const qint64 c = addStop(r, {{"lat", 47.7}, {"lng", 19.2}, {"visit_perc", 10}, {"sorrend", 2},
                                 {"ido", "2:00-2:10"}});
    auto s = loaded(r);
    QSignalSpy busy(s.get(), &RecceEditorState::busyChanged);
    // The task runs at once up to its first wait, so the flags are already set when the call
    // returns, and the calls below arrive in the middle of the pass.
    QCoro::Task<> running = s->recalcTimes();
    EXPECT_TRUE(s->recalcRunning);
    EXPECT_TRUE(s->busy);
    for (int i = 0; i < 3; ++i) runTask(s->recalcTimes());
    runTask(std::move(running));
    // One request belongs to the first pass and one to the repeat; the three calls together ask
    // for a single further pass.
    EXPECT_EQ(directionsAsked(), 2);
    EXPECT_FALSE(s->recalcRunning);
    EXPECT_FALSE(s->recalcAgain);
    // The busy state spans both passes without dropping in between.
    EXPECT_EQ(busy.count(), 2);  // on, then off once

    // A refused write of the second stop ends the pass: the third keeps its time, the error
    // reaches the caller and the stops are read again.
    sqlValue("update public.recce_stops set ido = '2:00-2:10' where id = $1", {c});
    // 42501 is PostgreSQL's code for insufficient privilege, so the write fails as a refusal of
    // rights would.
    sqlValue(QStringLiteral("create or replace function private.refuse_stop_write() returns "
                            "trigger language plpgsql as $$ begin raise exception 'refused' "
                            "using errcode = '42501'; end $$"));
    // The id is placed in the text because a create trigger statement takes no bound parameters.
    // The condition limits the refusal to the second stop, so the first can still be written.
    sqlValue(QStringLiteral("create trigger refuse_stop_write before update on "
                            "public.recce_stops for each row when (old.id = %1) execute "
                            "function private.refuse_stop_write()")
                 .arg(b));
    // With a time that the pass must change, the first stop shows that writes made before the
    // failure stay.
    sqlValue("update public.recce_stops set ido = '5:00-5:10' where id = $1", {a});
    RequestLog log(*client);
    EXPECT_ANY_THROW(runTask(s->recalcTimes()));
    // Dropped before the checks, so that later updates of this stop are not refused.
    sqlValue("drop trigger refuse_stop_write on public.recce_stops");
    EXPECT_EQ(column("recce_stops", a, "ido"), "9:00-9:10");
    EXPECT_EQ(column("recce_stops", c, "ido"), "2:00-2:10");
    // One read starts the pass and one follows the failure. Through the second, the state shows
    // the first stop's new time and the third one's old time, just as they are stored.
    EXPECT_EQ(log.count("GET /rest/v1/recce_stops"), 2);
    EXPECT_EQ(s->stops.value(0).ido, "9:00-9:10");
    EXPECT_EQ(s->stops.value(2).ido, "2:00-2:10");
    EXPECT_FALSE(s->recalcRunning);
    EXPECT_FALSE(s->busy);
    EXPECT_TRUE(snacks.isEmpty());

    // An empty stop list writes nothing and shows nothing.
    const qint64 empty = recceWith({{"pickup_ido", "9:00"}, {"dropoff", "Debrecen"}});
    auto e = loaded(empty);
    RequestLog emptyLog(*client);
    outside.clearLog();
    runTask(e->recalcTimes());
    EXPECT_EQ(emptyLog.count("PATCH /rest/v1/recce_stops"), 0);
    EXPECT_EQ(emptyLog.count("PATCH /rest/v1/recces"), 0);
    EXPECT_EQ(directionsAsked(), 0);
    EXPECT_TRUE(snacks.isEmpty());
}

// A stop moved (dropped before another, or by its arrow) while a pass waits for its route: the
// pass writes no order or day of its own, stops, and the next pass times the new order.
TEST_F(RecceTimesTest, AMoveDuringAPassIsKeptAndTheNextPassTimesTheNewOrder) {
    // Created ahead of the loop, so it outlives the state of each round, whose requests pass
    // through it.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    outside.setBase("mapbox", relay.url() + "/outside/mapbox");
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "dropped before the other" : "moved up by its arrow");
        const qint64 r = recceWith({{"pickup_ido", "9:00"}});
        const qint64 a = addStop(r, {{"megnevezes", "A"}, {"lat", 47.5}, {"lng", 19.0},
                                     {"visit_perc", 30}, {"sorrend", 0}});
        const qint64 b = addStop(r, {{"megnevezes", "B"}, {"lat", 47.6}, {"lng", 19.1},
                                     {"visit_perc", 30}, {"sorrend", 1}});
        auto s = loaded(r);
        // The reply is held, not the request, so the pass has already sent the old order to the
        // route service when the move begins.
        relay.holdNext(testing_support::TcpRelay::startsWith("GET /outside/mapbox/directions"),
                       testing_support::TcpRelay::Hold::Reply);
        QCoro::Task<> pass = s->recalcTimes();
        ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
        QCoro::Task<> moving = dropped ? s->moveStopTo(b, 1, 0) : s->move(1, -1);
        // The move must be in the database before the reply is let through. Otherwise a pass that
        // wrote its old order back could be overwritten by the move and go unnoticed.
        ASSERT_TRUE(spinUntil([&] { return column("recce_stops", b, "sorrend") == "0"; }));
        relay.release();
        runTask(std::move(moving));
        // The pass task ends only after the repeat with the new order, so the times can be checked
        // right after it.
        runTask(std::move(pass));

        EXPECT_EQ(column("recce_stops", b, "sorrend"), "0");
        EXPECT_EQ(column("recce_stops", a, "sorrend"), "1");
        ASSERT_EQ(s->stops.size(), 2);
        EXPECT_EQ(s->stops[0].id, b);
        // B first: it starts at the pick-up time.
        EXPECT_EQ(column("recce_stops", b, "ido"), "9:00-9:30");
        EXPECT_EQ(s->stops[0].ido, "9:00-9:30");
    }
}

// A pick-up time field that holds no time (the save refuses it) does not drive the
// recalculation: the days start from the stored time, and a finished stop stays finished.
TEST_F(RecceTimesTest, AnInvalidPickUpTimeLeavesTheTimesToTheStoredOne) {
    const qint64 r = recceWith({{"pickup_ido", "9:00"}});
    const qint64 done = addStop(r, {{"megnevezes", "Kész"}, {"szervezes", "done"},
                                    {"ido", "9:00-9:45"}, {"visit_perc", 45}, {"sorrend", 0}});
    auto s = loaded(r);
    // The text has a colon but its hour and minute are out of range, so this differs from the
    // texts without a colon above.
    s->pickupIdoCtrl.setText("25:70");
    runTask(s->recalcTimes());
    // The stored 9:00 and a 45-minute visit give the time the stop already had. A start taken from
    // the field would move it and bring up the message about changed times.
    EXPECT_EQ(column("recce_stops", done, "ido"), "9:00-9:45");
    EXPECT_EQ(column("recce_stops", done, "szervezes"), "done");
    EXPECT_TRUE(snacks.isEmpty()) << snacks.join(" | ").toStdString();
}

// Two stops with the same order number swap by the arrows: the list is numbered afresh.
TEST_F(RecceTimesTest, ArrowsSwapStopsThatShareAnOrderNumber) {
    // With equal numbers the list falls back on the id, so it loads as A, B, C. Exchanging two
    // equal numbers would change nothing, which is why the move has to give out new ones.
    const qint64 r = recceWith({{"pickup_ido", "9:00"}});
    const qint64 a = addStop(r, {{"megnevezes", "A"}, {"sorrend", 0}});
    const qint64 b = addStop(r, {{"megnevezes", "B"}, {"sorrend", 0}});
    const qint64 c = addStop(r, {{"megnevezes", "C"}, {"sorrend", 0}});
    auto s = loaded(r);
    ASSERT_EQ(s->stops.value(0).id, a);
    runTask(s->move(0, 1));
    // The id comes last in the sort, so if A and B still shared a number the result would be ABC.
    const QString order = sqlValue("select string_agg(megnevezes, '' order by nap, sorrend, id) "
                                   "from public.recce_stops where recce_id = $1",
                                   {r});
    EXPECT_EQ(order, "BAC");
    ASSERT_EQ(s->stops.size(), 3);
    EXPECT_EQ(s->stops[0].id, b);
    EXPECT_EQ(s->stops[2].id, c);
}
