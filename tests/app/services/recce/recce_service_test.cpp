// The recce service against the local backend: the two list reads through the disk cache's race
// (scope, order, cache keys, the offline answer), the writes and exactly what each one sends, the
// copy of a recce, and the row security between teams.
#include <QFile>
#include <QJsonArray>
#include <functional>

#include <gtest/gtest.h>

#include "models/recce_format_error.h"
#include "platform/backend/backend_error.h"
#include "recce_fixture.h"
#include "services/offline/local_data_cache.h"
#include "services/recce/recce_header_outbox.h"
#include "services/recce/recce_service.h"
#include "support/signin_fixture.h"
#include "support/tcp_relay.h"

using namespace recce_test;

namespace {

// Reduces a list to its ids in list order, so one comparison checks which rows came back and how
// they were sorted.
QList<qint64> ids(const QList<Recce> &list) {
    QList<qint64> out;
    for (const Recce &r : list) out << r.id;
    return out;
}

QList<qint64> ids(const QList<RecceStop> &list) {
    QList<qint64> out;
    for (const RecceStop &s : list) out << s.id;
    return out;
}

// The helpers insert rows with plain SQL, so a test can store values and creation times of its own
// choosing. The service under test then meets rows it did not write itself.
class RecceServiceTest : public RecceTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: the service is built on the client, which is
        // dereferenced on the next line.
        RecceTest::SetUp();
        service = std::make_unique<RecceService>(*client);
    }

    // A recce of the team made outside the program.
    qint64 recce(const QString &nev, const QVariant &datum = {}, const QVariant &projectId = {},
                 const QString &createdAt = QStringLiteral("2026-01-01 10:00")) {
        // A null projectId means the fixture's own project, not "no project", so a recce without a
        // project needs its own insert. A null datum is stored as null. Recces made without a
        // createdAt share one creation time, so a test that depends on the tie-break must pass
        // different ones.
        return sqlId(QStringLiteral("insert into public.recces (team_id, project_id, nev, datum, "
                                    "created_at) values ($1, $2, $3, $4::date, $5::timestamptz) "
                                    "returning id"),
                     {team, projectId.isNull() ? QVariant(project) : projectId, nev, datum,
                      createdAt});
    }
    // The day is a QVariant so that a null day can be stored; an int could not express it.
    qint64 stop(qint64 recceId, const QVariant &nap, int sorrend, const QString &nev = "m") {
        return sqlId(QStringLiteral("insert into public.recce_stops (recce_id, nap, sorrend, "
                                    "megnevezes) values ($1, $2::int, $3, $4) returning id"),
                     {recceId, nap, sorrend, nev});
    }

    std::unique_ptr<RecceService> service;
};

// The expected order is datum descending, then creation time descending, with undated recces last.
// The two recces of 2024-05-03 differ only in creation time, so the one made at 11:00 comes before
// the one made at 09:00.
TEST_F(RecceServiceTest, FetchReccesScopeOrderAndCacheKeys) {
    const qint64 older = recce("régebbi", "2024-05-03", {}, "2026-01-01 09:00");
    const qint64 newer = recce("újabb", "2024-05-03", {}, "2026-01-01 11:00");
    const qint64 june = recce("június", "2024-06-01");
    // This has the latest creation time of all five, yet is expected last: a missing date is not
    // replaced by the creation time.
    const qint64 undated = recce("dátum nélkül", {}, {}, "2026-03-01 10:00");
    const QString otherProject = LocalBackend::shared().createProject(team, "Ősz");
    // Its date is the latest, so it would head the list if the project filter failed. It is absent
    // from the first read and first in the second.
    const qint64 elsewhere = recce("másik projekt", "2024-07-01", otherProject);

    EXPECT_EQ(ids(runTask(service->fetchRecces(team))),
              (QList<qint64>{june, newer, older, undated}));
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor("recces_" + team + "_" + project)));

    // With no project selected the read covers the whole team. That list has its own cache key,
    // ending in "_np", so it does not overwrite the list of a single project.
    currentProject().set(std::nullopt);
    EXPECT_EQ(ids(runTask(service->fetchRecces(team))),
              (QList<qint64>{elsewhere, june, newer, older, undated}));
    EXPECT_EQ(RecceService::reccesCacheKey(team, std::nullopt), "recces_" + team + "_np");
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor("recces_" + team + "_np")));
}

// The selected project is still the fixture's, yet the recce of the other project is found: the
// lookup goes by id alone. An id with no row gives nullopt, not an exception.
TEST_F(RecceServiceTest, FetchRecceReadsOneRowPastTheCacheAndScope) {
    const QString otherProject = LocalBackend::shared().createProject(team, "Ősz");
    const qint64 elsewhere = recce("másik projekt", "2024-07-01", otherProject);
    const std::optional<Recce> found = runTask(service->fetchRecce(elsewhere));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->nev, "másik projekt");
    EXPECT_EQ(found->datum, QDate(2024, 7, 1));
    EXPECT_EQ(runTask(service->fetchRecce(elsewhere + 100000)), std::nullopt);
}

// The stops are inserted out of order on purpose, so insertion order cannot pass for the right
// one. Expected is day first, then sorrend within the day: 1/0, 1/1, 2/0, and the stop with a null
// day at the end.
TEST_F(RecceServiceTest, FetchStopsGroupedByDayAndIntegersStayIntegers) {
    const qint64 r = recce("két nap", "2024-05-03");
    const qint64 day2 = stop(r, 2, 0);
    const qint64 day1b = stop(r, 1, 1);
    const qint64 day1a = stop(r, 1, 0);
    const qint64 noDay = stop(r, {}, 0);
    const QList<RecceStop> stops = runTask(service->fetchStops(r));
    EXPECT_EQ(ids(stops), (QList<qint64>{day1a, day1b, day2, noDay}));
    EXPECT_EQ(stops.last().nap, 1);  // a null day reads as the first
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor(RecceService::stopsCacheKey(r))));

    // The backend's defaults, and integers that come back as JSON integers.
    const QJsonObject row = dbRow("recce_stops", day2);
    // The insert helper names none of these three columns, so the values come from the table's own
    // defaults.
    EXPECT_EQ(row.value("szervezes"), QJsonValue("none"));
    EXPECT_EQ(row.value("szines"), QJsonValue(true));
    EXPECT_EQ(row.value("travel_manual"), QJsonValue(false));
    const QJsonArray cached =
        *runTask(LocalDataCache::instance().loadRaw(RecceService::stopsCacheKey(r)));
    // Qt turns a JSON number into a LongLong variant only if it is held as an integer; one held as
    // a double would give Double. This shows that the round trip through the cache file keeps
    // integers whole.
    EXPECT_EQ(cached.at(0).toObject().value("sorrend").toVariant().typeId(), QMetaType::LongLong);
    // A recce with no stops, or an id that does not exist, reads as an empty list and not as an
    // error.
    EXPECT_TRUE(runTask(service->fetchStops(r + 100000)).isEmpty());
}

TEST_F(RecceServiceTest, CreateAndUpdateSendExactlyTheirColumns) {
    // The year 987 checks that dates are written with four-digit years, as 0987-05-03. The empty
    // day list checks that "given but empty" is stored as [], while the second recce below, which
    // gives no list, stores null.
    const qint64 withDays = runTask(service->createRecce(
        team, "  Malmok  ", QDate(987, 5, 3), QStringLiteral("Tavasz"), std::nullopt,
        {.datumVege = QDate(987, 5, 4), .napok = QList<QDate>{}}));
    QJsonObject row = dbRow("recces", withDays);
    EXPECT_EQ(row.value("nev"), QJsonValue("Malmok"));
    EXPECT_EQ(row.value("datum"), QJsonValue("0987-05-03"));
    EXPECT_EQ(row.value("datum_vege"), QJsonValue("0987-05-04"));
    EXPECT_EQ(row.value("napok"), QJsonValue(QJsonArray{}));
    // Neither the project nor the creator is passed in: createRecce takes the project from the
    // current selection and the creator from the signed-in user. The recce made after the
    // selection is cleared therefore has a null project_id.
    EXPECT_EQ(row.value("project_id"), QJsonValue(project));
    EXPECT_EQ(row.value("created_by"), QJsonValue(userId));
    EXPECT_EQ(row.value("ceg_nev"), QJsonValue(QJsonValue::Null));

    currentProject().set(std::nullopt);
    const qint64 plain =
        runTask(service->createRecce(team, "Egy nap", std::nullopt, std::nullopt, std::nullopt));
    row = dbRow("recces", plain);
    EXPECT_TRUE(row.value("napok").isNull());
    EXPECT_TRUE(row.value("project_id").isNull());

    // Day numbers become string keys in day_weather, because JSON object keys are strings. Day 2
    // is not in the map and gets no key. The surrounding spaces of the name are trimmed, as in
    // createRecce.
    runTask(service->updateRecce(
        plain, " Két nap ", QDate(2024, 5, 3), QDate(2024, 5, 5), "P", "C", "napos", "Béla",
        "Iroda", "Hotel", "7:30", std::nullopt,
        {.kontaktLista = QList<RecceContact>{{"sofőr", "Béla", "+36"}},
         .dayWeather = QMap<int, QString>{{1, "eső"}, {3, "szél"}},
         .napok = QList<QDate>{QDate(2024, 5, 3), QDate(2024, 5, 5)}}));
    row = dbRow("recces", plain);
    EXPECT_EQ(row.value("nev"), QJsonValue("Két nap"));
    EXPECT_EQ(row.value("day_weather").toObject(),
              (QJsonObject{{"1", "eső"}, {"3", "szél"}}));
    EXPECT_EQ(row.value("napok"), QJsonValue(QJsonArray{"2024-05-03", "2024-05-05"}));
    EXPECT_EQ(row.value("kontakt_lista"),
              QJsonValue(QJsonArray{QJsonObject{{"role", "sofőr"}, {"name", "Béla"}, {"tel", "+36"}}}));
    EXPECT_EQ(row.value("pickup_ido"), QJsonValue("7:30"));
    EXPECT_TRUE(row.value("dropoff_ido").isNull());

    // Without the named options their columns stay as they are.
    runTask(service->updateRecce(plain, "Két nap", QDate(2024, 5, 3), QDate(2024, 5, 5), "P", "C",
                                 std::nullopt, std::nullopt, "Iroda", "Hotel", "7:30", "18:00"));
    row = dbRow("recces", plain);
    EXPECT_EQ(row.value("napok"), QJsonValue(QJsonArray{"2024-05-03", "2024-05-05"}));
    EXPECT_EQ(row.value("day_weather").toObject().size(), 2);
    // The positional arguments behave differently from the named options: a nullopt here clears
    // the column. The weather was "napos" after the first update and is null after this one.
    EXPECT_TRUE(row.value("idojaras").isNull());
    EXPECT_EQ(row.value("dropoff_ido"), QJsonValue("18:00"));

    // A refusal other than a missing column is not retried without the day list.
    {
        // The log gets its own scope so that it counts just this call. The day list is given so
        // that there would be something to leave out in a second attempt; a single POST shows that
        // none was made.
        RequestLog log(*client);
        EXPECT_THROW(runTask(service->createRecce("not-a-team-id", "x", {}, {}, {},
                                                  {.napok = QList<QDate>{}})),
                     backend::QueryError);
        EXPECT_EQ(log.count("POST /rest/v1/recces"), 1);
    }

    // Unlike createRecce and updateRecce, renameRecce stores the name as it is given, with its
    // outer spaces.
    runTask(service->renameRecce(plain, " szóköz "));
    EXPECT_EQ(dbRow("recces", plain).value("nev"), QJsonValue(" szóköz "));

    // No project is selected here, so both recces are in the list. The one dated 2024-05-03 comes
    // before the one from the year 987, which makes first() the updated recce.
    const Recce read = runTask(service->fetchRecces(team)).first();
    EXPECT_EQ(read.id, plain);
    EXPECT_EQ(read.dayWeather.keys(), (QList<int>{1, 3}));
    EXPECT_EQ(read.napok, (QList<QDate>{QDate(2024, 5, 3), QDate(2024, 5, 5)}));
}

TEST_F(RecceServiceTest, HeaderSettersSendOnlyWhatTheyOwn) {
    const qint64 r = recce("r", "2024-05-03");
    RequestLog log(*client);
    // The first colour and the first flag belong to the dropoff, the second colour and the second
    // flag to the pickup. A flag says whether its column is sent at all; with both false there is
    // no request.
    runTask(service->setEndpointColors(r, "darker", "none", false, false));
    EXPECT_TRUE(log.lines.isEmpty());
    runTask(service->setEndpointColors(r, "darker", "none", false, true));
    QJsonObject row = dbRow("recces", r);
    EXPECT_EQ(row.value("pickup_szin"), QJsonValue("none"));
    EXPECT_TRUE(row.value("dropoff_szin").isNull());
    // With its flag set, a nullopt colour is sent as null, so the pickup loses the "none" stored
    // by the call before.
    runTask(service->setEndpointColors(r, "darker", std::nullopt, true, true));
    row = dbRow("recces", r);
    EXPECT_TRUE(row.value("pickup_szin").isNull());
    EXPECT_EQ(row.value("dropoff_szin"), QJsonValue("darker"));

    // Empty values are not treated alike. An empty pickup counts as no value, so day 3 disappears
    // along with the blank day 2. An empty dropoff is a value of its own and is kept, so day 1 is
    // stored with pickup "Hotel" and dropoff "".
    runTask(service->setDayPoints(
        r, {{1, DayPoint{QString("Hotel"), std::nullopt, QString("")}}, {2, DayPoint{}},
            {3, DayPoint{QString(""), std::nullopt, std::nullopt}}}));
    EXPECT_EQ(dbRow("recces", r).value("day_points").toObject(),
              (QJsonObject{{"1", QJsonObject{{"pickup", "Hotel"}, {"dropoff", ""}}}}));
    // When no day has anything left to store, the column becomes null and not an empty object.
    runTask(service->setDayPoints(r, {{2, DayPoint{}}, {3, DayPoint{QString(""), {}, {}}}}));
    EXPECT_TRUE(dbRow("recces", r).value("day_points").isNull());
}

TEST_F(RecceServiceTest, StopWritesSendExactlyTheirColumns) {
    const qint64 r = recce("r", "2024-05-03");
    const qint64 loc = makeLocation();
    runTask(service->addStop(r, 4, {.cim = "Fő u. 1", .locationId = loc, .megnevezes = "Malom",
                                    .nap = 2}));
    // Added second, but read back first: it has day 1 and the other stop day 2. The day is really
    // stored, as a null day would sort behind day 2.
    runTask(service->addStop(r, 0));
    QList<RecceStop> stops = runTask(service->fetchStops(r));
    ASSERT_EQ(stops.size(), 2);
    EXPECT_EQ(stops[0].nap, 1);
    EXPECT_EQ(stops[0].megnevezes, QString());
    const RecceStop &added = stops[1];
    EXPECT_EQ(added.nap, 2);
    EXPECT_EQ(added.sorrend, 4);
    EXPECT_EQ(added.locationId, loc);
    EXPECT_EQ(added.cim, QStringLiteral("Fő u. 1"));
    // The id is copied because "added" refers into the list, which is reassigned further down; the
    // reference must not be used after that.
    const qint64 s = added.id;
    // Each call reads the row from the database again, so every check sees the state after the
    // latest write.
    auto col = [&](const char *name) { return dbRow("recce_stops", s).value(name); };

    runTask(service->updateStopRoute(s, 47.5, 19.1, 3, 7, 12.5, 20.0));
    // The second call changes the minutes from 20 to 25 and sorrend from 7 to 8, while the
    // distance from the first call has to survive. It also sends travel_manual as false, which
    // gives the next write something to change.
    runTask(service->updateStopRoute(s, 47.6, 19.2, 3, 8, std::nullopt, 25.0,
                                     {.ido = "9:00-9:45", .travelManual = false}));
    EXPECT_EQ(col("travel_km"), QJsonValue(12.5));  // no kilometres given: kept
    EXPECT_EQ(col("travel_perc"), QJsonValue(25.0));
    EXPECT_EQ(col("lat"), QJsonValue(47.6));
    EXPECT_EQ(col("sorrend"), QJsonValue(8));
    EXPECT_EQ(col("ido"), QJsonValue("9:00-9:45"));

    // Switches the stop to manual travel without a distance: the 12.5 from the first route write
    // is still kept, and just the minutes change to 30.5.
    runTask(service->setStopTravelManual(s, std::nullopt, 30.5));
    EXPECT_EQ(col("travel_manual"), QJsonValue(true));
    EXPECT_EQ(col("travel_km"), QJsonValue(12.5));
    EXPECT_EQ(col("travel_perc"), QJsonValue(30.5));

    // Here a missing address clears the column. This differs from the distance above, where
    // nullopt means "leave as it is".
    runTask(service->updateStop(s, std::nullopt, "10:00-10:30", "12", "Malom 2"));
    EXPECT_TRUE(col("cim").isNull());
    EXPECT_EQ(col("megnevezes"), QJsonValue("Malom 2"));

    runTask(service->setStopColor(s, false, "darker"));
    // Each argument of setStopStyle is optional and a nullopt one is not sent. The colour switch
    // set to false by the call before must survive this call and changes only with the next one.
    runTask(service->setStopStyle(s, true, std::nullopt));
    EXPECT_EQ(col("iro_sor"), QJsonValue(true));
    EXPECT_EQ(col("szines"), QJsonValue(false));  // untouched by the style with only iroSor
    EXPECT_EQ(col("szin_hex"), QJsonValue("darker"));
    runTask(service->setStopStyle(s, std::nullopt, true));
    EXPECT_EQ(col("szines"), QJsonValue(true));

    runTask(service->setStopFix(s, "10:00", 2));
    EXPECT_EQ(col("fix_ido"), QJsonValue("10:00"));
    // An empty time removes the fixed time and stores null, but the day passed with it is still
    // written.
    runTask(service->setStopFix(s, "", 2));
    EXPECT_TRUE(col("fix_ido").isNull());
    EXPECT_EQ(col("fix_nap"), QJsonValue(2));

    runTask(service->setStopSzervezes(s, "done"));
    runTask(service->setStopImage(s, "http://kep/1.jpg"));
    runTask(service->setStopVisit(s, 40));
    EXPECT_EQ(col("visit_perc"), QJsonValue(40));
    runTask(service->setStopVisit(s, std::nullopt));
    EXPECT_TRUE(col("visit_perc").isNull());
    // Without an order argument setStopDay leaves sorrend alone, here at 8. The next call gives
    // both, and updateOrder then replaces the 0 with 5, so the stop should end on day 2 with
    // sorrend 5.
    runTask(service->setStopDay(s, 1));
    EXPECT_EQ(col("sorrend"), QJsonValue(8));
    runTask(service->setStopDay(s, 2, 0));
    runTask(service->updateOrder(s, 5));

    // A read right after writes may answer from the cache when the network is slow; these
    // reads must see the writes.
    auto freshStops = [&] {
        QFile::remove(LocalDataCache::fileFor(RecceService::stopsCacheKey(r)));
        return runTask(service->fetchStops(r));
    };
    stops = freshStops();
    // The stop is on day 2 again, behind the bare stop of day 1, which is why last() finds it and
    // first() below is the one to delete.
    const RecceStop after = stops.last();
    EXPECT_EQ(after.id, s);
    EXPECT_EQ(after.nap, 2);
    EXPECT_EQ(after.sorrend, 5);
    EXPECT_EQ(after.szervezes, QStringLiteral("done"));
    EXPECT_EQ(after.kepUrl, QStringLiteral("http://kep/1.jpg"));
    EXPECT_FALSE(after.visitPerc);

    // The organising state's three values are all the backend takes.
    EXPECT_THROW(runTask(service->setStopSzervezes(s, "maybe")), backend::QueryError);

    runTask(service->deleteStop(stops.first().id));
    EXPECT_EQ(freshStops().size(), 1);
    // One stop is still stored at this point, so the count of 0 shows that deleting the recce
    // takes its stops along.
    runTask(service->deleteRecce(r));
    EXPECT_EQ(sqlValue("select count(*) from public.recce_stops where recce_id = $1", {r}), "0");
}

// The copy is compared with the original on the stored rows, so that a column lost in copying
// shows up even if the types would read it as a default.
TEST_F(RecceServiceTest, DuplicateCopiesEverythingButTheShareLink) {
    const qint64 r = runTask(service->createRecce(
        team, "Malmok", QDate(2024, 5, 3), "P", "C",
        {.datumVege = QDate(2024, 5, 4), .napok = QList<QDate>{QDate(2024, 5, 3), QDate(2024, 5, 4)}}));
    runTask(service->updateRecce(r, "Malmok", QDate(2024, 5, 3), QDate(2024, 5, 4), "P", "C",
                                 "napos", std::nullopt, "Iroda", "Hotel", "7:30", "18:00"));
    // Sharing is switched on directly in the table, so the original has a link that the copy could
    // wrongly inherit.
    sqlValue("update public.recces set share_token = 'tok-" + QString::number(r) +
                 "', share_settings = '{\"stops\": true}' where id = $1",
             {r});
    stop(r, 2, 0, "második nap");
    stop(r, 1, 1, "első nap, második");
    stop(r, 1, 0, "első nap, első");

    const qint64 copy = runTask(service->duplicateRecce(r));
    QJsonObject original = dbRow("recces", r), copied = dbRow("recces", copy);
    EXPECT_EQ(copied.value("nev"), QJsonValue("Malmok (másolat)"));
    EXPECT_TRUE(copied.value("share_token").isNull());
    EXPECT_TRUE(copied.value("share_settings").isNull());
    EXPECT_FALSE(original.value("share_token").isNull());  // the original stays shared
    // created_by can be compared too, because the same signed-in user made both the original and
    // the copy.
    for (const char *column : {"team_id", "project_id", "created_by", "datum", "datum_vege",
                               "napok", "pickup_ido", "dropoff_ido", "idojaras", "pickup"})
        EXPECT_EQ(copied.value(column), original.value(column)) << column;

    // The stops of the copy have ids of their own, so they are compared by content. The three
    // stops read as "1/0 első nap, első", "1/1 első nap, második" and "2/0 második nap".
    auto described = [&](qint64 id) {
        QStringList out;
        for (const RecceStop &s : runTask(service->fetchStops(id)))
            out << QStringLiteral("%1/%2 %3").arg(s.nap).arg(s.sorrend).arg(s.megnevezes);
        return out;
    };
    EXPECT_EQ(described(copy), described(r));
    EXPECT_EQ(described(copy).size(), 3);

    // Names of recces without one, and no stop insert for a recce without stops.
    const qint64 empty = recce("");
    // An empty name and a null name lead to different copies: the empty one just gets the suffix,
    // giving " (másolat)", while the null one is replaced by "recce" first.
    const qint64 nameless = sqlId("insert into public.recces (team_id, nev) values ($1, null) "
                                  "returning id", {team});
    RequestLog log(*client);
    const qint64 emptyCopy = runTask(service->duplicateRecce(empty));
    EXPECT_EQ(dbRow("recces", emptyCopy).value("nev"), QJsonValue(" (másolat)"));
    EXPECT_EQ(dbRow("recces", runTask(service->duplicateRecce(nameless))).value("nev"),
              QJsonValue("recce (másolat)"));
    // The log started after the rows were made, so it counts the two copies alone: one insert each
    // for the recce and none for stops.
    EXPECT_EQ(log.count("POST /rest/v1/recce_stops"), 0);
    EXPECT_EQ(log.count("POST /rest/v1/recces"), 2);
}

// With the server gone, neither retry form is tried: the writes fail at once and a read answers
// from the cache with the full rows it last stored.
TEST_F(RecceServiceTest, OfflineWritesFailAndReadsServeTheCache) {
    const qint64 r = runTask(service->createRecce(team, "R", QDate(2024, 5, 3), {}, {}));
    runTask(service->updateRecce(r, "R", QDate(2024, 5, 3), std::nullopt, {}, {}, {}, {}, "A",
                                 "B", "7:30", "18:00",
                                 {.napok = QList<QDate>{QDate(2024, 5, 3)}}));
    stop(r, 1, 0);
    // Both reads must happen while the server is up, since they fill the cache that the offline
    // reads below depend on. They come after the writes, so the cached rows carry the pickup time
    // and the day list.
    ASSERT_EQ(runTask(service->fetchRecces(team)).size(), 1);
    ASSERT_EQ(runTask(service->fetchStops(r)).size(), 1);

    RequestLog log(*client);
    LocalBackend::shared().stop();
    const QList<Recce> cached = runTask(service->fetchRecces(team));
    ASSERT_EQ(cached.size(), 1);
    EXPECT_EQ(cached[0].pickupIdo, QStringLiteral("7:30"));
    EXPECT_EQ(cached[0].napok, (QList<QDate>{QDate(2024, 5, 3)}));
    EXPECT_EQ(runTask(service->fetchStops(r)).size(), 1);

    // The day list here and the pickup time in the update below are columns that the service can
    // leave out in a second, shorter attempt. They are given so that a wrongly taken retry would
    // show up in the counts.
    EXPECT_THROW(runTask(service->createRecce(team, "X", {}, {}, {},
                                              {.napok = QList<QDate>{QDate(2024, 5, 3)}})),
                 backend::NetworkError);
    EXPECT_THROW(runTask(service->updateRecce(r, "R", {}, {}, {}, {}, {}, {}, {}, {}, "8:00", {})),
                 backend::NetworkError);
    // One request per call, and one for the list read: losing the connection does not start the
    // attempt with fewer columns.
    EXPECT_EQ(log.count("POST /rest/v1/recces"), 1);
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), 1);
    EXPECT_EQ(log.count("GET /rest/v1/recces"), 1);

    // Nothing cached for a key: the read fails with the cache's own error.
    EXPECT_THROW(runTask(service->fetchStops(r + 1)), NoCachedDataError);
    // A cached row the types cannot read fails the whole list.
    runTask(LocalDataCache::instance().saveRaw(
        RecceService::stopsCacheKey(r),
        QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}, {"lat", "abc"}}}));
    // The first row, with just an id, is readable; the text in "lat" of the second is not. The
    // read throws instead of returning the one good row. The server is still down, so the answer
    // has to come from the cache.
    EXPECT_THROW(runTask(service->fetchStops(r)), RecceFormatError);
    // The backend is shared with other tests, so it has to be started again. The stored time is
    // still 7:30: the failed update to 8:00 was not carried out later.
    LocalBackend::shared().start();
    EXPECT_EQ(sqlValue("select pickup_ido from public.recces where id = $1", {r}), "7:30");
}

// A write to a recce or stop deleted elsewhere (or hidden by row security) changed nothing, and
// fails instead of reporting success.
TEST_F(RecceServiceTest, WritesThatChangeNoRowFail) {
    const qint64 r = recce("Törölt");
    const qint64 st = stop(r, 1, 0);
    const qint64 gone = recce("Máshol törölt");
    const qint64 goneStop = stop(gone, 1, 0);
    sqlValue("delete from public.recces where id = $1", {gone});
    // Both ids are passed to each case so that recce writes and stop writes fit one table; a case
    // ignores the id it does not need.
    struct Case {
        const char *name;
        std::function<QCoro::Task<>(qint64 recceId, qint64 stopId)> write;
    };
    // The order matters for the second loop, which runs the same writes on rows that exist. The
    // deletions come last, and the stop goes before the recce, because deleting the recce would
    // remove the stop as well.
    const QList<Case> cases{
        {"header", [this](qint64 id, qint64) {
             return service->updateRecce(id, "N", {}, {}, {}, {}, {}, {}, {}, {}, {}, {});
         }},
        {"rename", [this](qint64 id, qint64) { return service->renameRecce(id, "N"); }},
        {"stop", [this](qint64, qint64 id) { return service->updateStop(id, "Cím", {}, {}, "N"); }},
        {"stop state",
         [this](qint64, qint64 id) { return service->setStopSzervezes(id, "done"); }},
        {"stop deletion", [this](qint64, qint64 id) { return service->deleteStop(id); }},
        {"recce deletion", [this](qint64 id, qint64) { return service->deleteRecce(id); }},
    };
    // The deleted rows go first, while the live pair is still untouched. The same writes then
    // succeed on the live rows, so the failures come from the missing row and not from the
    // arguments.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(runTask(c.write(gone, goneStop)), std::runtime_error);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(runTask(c.write(r, st)));
        // Checked straight after this case, since the recce deletion that follows would make the
        // count 0 in any event.
        if (QString(c.name) == "stop deletion") {
            EXPECT_EQ(sqlValue("select count(*) from public.recce_stops where id = $1", {st}), "0");
        }
    }
}

// A list read on a slow line (its reply held past the race window) answers from the cache: the
// header there is the one last written, not the one before it.
TEST_F(RecceServiceTest, ASlowListReadShowsTheHeaderLastWritten) {
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    // The held list read ends in the client's time-out, and the list comes from the cache.
    auto slow = signedInClient(relay.url(), testing_support::kStallTimeoutMs);
    RecceService writes(*slow);
    const qint64 r = recce("Régi név");
    // This read puts the old name into the cache. No list is read between the two writes and the
    // slow read, so the cached header can only be current if the writes themselves update it.
    ASSERT_EQ(runTask(writes.fetchRecces(team)).value(0).nev, "Régi név");
    runTask(writes.updateRecce(r, "Új név", {}, {}, {}, {}, {}, "Kiss Anna +36 1", "Malom", {},
                               "7:30", {}));
    runTask(writes.renameRecce(r, "Újabb név"));

    relay.holdNext(testing_support::TcpRelay::startsWith("GET /rest/v1/recces"),
                   testing_support::TcpRelay::Hold::Reply);
    const QList<Recce> read = runTask(writes.fetchRecces(team));
    // The reply is still held after the read has returned, which proves that the list did not come
    // from the server.
    EXPECT_TRUE(relay.holding());
    relay.release();
    ASSERT_EQ(read.size(), 1);
    // The name comes from the rename and the other three values from the update before it:
    // renaming changes the cached name without losing the rest of the header.
    EXPECT_EQ(read[0].nev, "Újabb név");
    EXPECT_EQ(read[0].kontaktok, "Kiss Anna +36 1");
    EXPECT_EQ(read[0].pickup, "Malom");
    EXPECT_EQ(read[0].pickupIdo, "7:30");
}

TEST_F(RecceServiceTest, AnotherTeamSeesAndChangesNothing) {
    const qint64 r = recce("titkos", "2024-05-03");
    const qint64 s = stop(r, 1, 0, "titkos megálló");
    auto &lb = LocalBackend::shared();
    const QString otherEmail = lb.uniqueEmail("recce-other");
    const QString other = lb.createUser(otherEmail, password);
    lb.createTeam("Más stáb " + otherEmail, other);
    backend::ClientOptions options;
    // The second user's session gets its own folder, apart from the first client's stored session.
    options.storageFolder = AppPaths::appSupportDir() + "/other";
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient otherClient(lb.url(), lb.anonKey(), options);
    runTask(otherClient.initialize());
    runTask(otherClient.auth().signInWithPassword(otherEmail, password));
    RecceService theirs(otherClient);

    // Without a selected project the read asks for the whole team, so the empty list cannot be the
    // work of the project filter.
    currentProject().set(std::nullopt);
    EXPECT_TRUE(runTask(theirs.fetchRecces(team)).isEmpty());
    EXPECT_TRUE(runTask(theirs.fetchStops(r)).isEmpty());

    const QJsonObject before = dbRow("recces", r), stopBefore = dbRow("recce_stops", s);
    // Row security hides the rows: each write changes nothing, and says so.
    EXPECT_THROW(runTask(theirs.renameRecce(r, "elvitt")), std::runtime_error);
    EXPECT_THROW(runTask(theirs.updateRecce(r, "elvitt", {}, {}, {}, {}, {}, {}, {}, {}, {}, {})),
                 std::runtime_error);
    EXPECT_THROW(runTask(theirs.setStopSzervezes(s, "done")), std::runtime_error);
    EXPECT_THROW(runTask(theirs.updateOrder(s, 9)), std::runtime_error);
    EXPECT_THROW(runTask(theirs.deleteStop(s)), std::runtime_error);
    EXPECT_THROW(runTask(theirs.deleteRecce(r)), std::runtime_error);
    // Inserts fail differently from the writes above: there is no hidden row to miss, the backend
    // itself refuses the new one. Copying a recce the user cannot see ends in the same error type.
    EXPECT_THROW(runTask(theirs.addStop(r, 0, {.megnevezes = "betolakodó"})), backend::QueryError);
    EXPECT_THROW(runTask(theirs.createRecce(team, "idegen", {}, {}, {})), backend::QueryError);
    EXPECT_THROW(runTask(theirs.duplicateRecce(r)), backend::QueryError);
    EXPECT_EQ(dbRow("recces", r), before);
    EXPECT_EQ(dbRow("recce_stops", s), stopBefore);
    // Still one recce: neither the refused creation nor the refused copy left a row in the team.
    EXPECT_EQ(sqlValue("select count(*) from public.recces where team_id = $1", {team}), "1");
}

}  // namespace

// Two header saves of one recce in quick succession: the newer waits until the older has landed,
// so the stored header is the newer whichever request the server would have seen last.
TEST_F(RecceServiceTest, AHeaderSaveWaitsForTheOneOnItsWaySoTheNewerLandsLast) {
    const qint64 r = recce("Első");
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto through = signin_test::newClient(relay.url(), client.get());
    RecceHeaderOutbox outbox;
    // Builds a header write with just the id and the name, which is enough to tell the two saves
    // apart in the stored row.
    const auto write = [&](const QString &nev) {
        RecceHeaderWrite w;
        w.recceId = r;
        w.nev = nev;
        return w;
    };
    const QByteArray patch = "PATCH /rest/v1/recces";
    relay.holdNext(testing_support::TcpRelay::startsWith(patch));
    // A QCoro task starts running when it is created, so the request is already on its way
    // although nothing waits for it yet.
    QCoro::Task<> older = outbox.send(*through, write(QStringLiteral("Régi")));
    // The second save may start only once the first is known to be held; otherwise the test would
    // not fix which one is on its way.
    ASSERT_TRUE(testing_support::spinUntil([&] { return relay.holding(); }));
    // The relay holds one request only. If this save were sent too early, it would pass straight
    // through and be counted as answered.
    QCoro::Task<> newer = outbox.send(*through, write(QStringLiteral("Új")));
    // While the older is held, the newer one is not sent.
    EXPECT_FALSE(testing_support::spinUntil([&] { return relay.answeredCount(patch) > 0; },
                           std::chrono::milliseconds(1500)));
    relay.release();
    // Tasks cannot be copied, so they are moved into runTask.
    runTask(std::move(older));
    runTask(std::move(newer));
    // Two answers mean that both saves were sent, one after the other; the older one was not
    // dropped in favour of the newer.
    EXPECT_EQ(relay.answeredCount(patch), 2);
    EXPECT_EQ(dbRow("recces", r).value("nev").toString(), "Új");
    EXPECT_FALSE(outbox.hasPending());
}
