// A backend without the newer recce columns (dropped in this binary's own database): the reads
// fall back to the short column lists, and createRecce and updateRecce to their forms without the
// missing columns. The fallbacks are taken only on the backend's "no such column" answers.
#include <QJsonArray>

#include <gtest/gtest.h>

#include "platform/backend/backend_error.h"
#include "recce_fixture.h"
#include "services/recce/recce_service.h"

using namespace recce_test;

namespace {

class RecceShortColumnsTest : public RecceTest {
protected:
    static void SetUpTestSuite() {
        auto &lb = LocalBackend::shared();
        lb.sql("alter table public.recces drop column pickup_ido, drop column napok");
        lb.sql("alter table public.recce_stops drop column szervezes");
    }
};

TEST_F(RecceShortColumnsTest, ReadsAndWritesWithoutTheNewerColumns) {
    // A request for a table the server does not know makes it read the schema again, as the
    // hosted service does after a schema change.
    EXPECT_THROW(runTask(client->from("no_such_table").select().rows()), backend::QueryError);
    RecceService service(*client);
    RequestLog log(*client);
    const qint64 r = runTask(service.createRecce(
        team, "Régi adatbázis", QDate(2024, 5, 3), "P", "C",
        {.datumVege = QDate(2024, 5, 4), .napok = QList<QDate>{QDate(2024, 5, 3)}}));
    EXPECT_EQ(log.count("POST /rest/v1/recces"), 2);  // the second one without the day list
    EXPECT_EQ(dbRow("recces", r).value("datum_vege"), QJsonValue("2024-05-04"));

    runTask(service.updateRecce(r, "Régi", QDate(2024, 5, 3), QDate(2024, 5, 4), "P", "C",
                                "napos", std::nullopt, "Iroda", "Hotel", "7:30", "18:00",
                                {.dayWeather = QMap<int, QString>{{2, "szél"}}}));
    QJsonObject row = dbRow("recces", r);
    EXPECT_EQ(row.value("nev"), QJsonValue("Régi"));
    EXPECT_EQ(row.value("idojaras"), QJsonValue("napos"));
    EXPECT_EQ(row.value("day_weather").toObject(), (QJsonObject{{"2", "szél"}}));
    EXPECT_TRUE(row.value("dropoff_ido").isNull());  // went with the first attempt only
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), 2);

    runTask(service.addStop(r, 0, {.megnevezes = "Malom", .nap = 2}));
    const QList<Recce> recces = runTask(service.fetchRecces(team));
    ASSERT_EQ(recces.size(), 1);
    EXPECT_EQ(recces[0].nev, QStringLiteral("Régi"));
    EXPECT_EQ(recces[0].pickup, QStringLiteral("Iroda"));
    EXPECT_FALSE(recces[0].pickupIdo);
    EXPECT_TRUE(recces[0].dayWeather.isEmpty());  // not in the short list
    EXPECT_EQ(log.count("GET /rest/v1/recces"), 2);

    const QList<RecceStop> stops = runTask(service.fetchStops(r));
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops[0].nap, 2);
    EXPECT_EQ(stops[0].szervezes, QStringLiteral("none"));
    EXPECT_EQ(log.count("GET /rest/v1/recce_stops"), 2);

    // A write of a missing column with no shorter form reaches the caller.
    EXPECT_THROW(runTask(service.setStopSzervezes(stops[0].id, "done")), backend::QueryError);
}

}  // namespace
