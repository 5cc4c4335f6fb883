// Reading rows of `recces` and `recce_stops` into the recce types, and the shared date helpers.
#include <QJsonArray>
#include <QTimeZone>
#include <functional>

#include <gtest/gtest.h>

#include "json_row.h"
#include "models/day_point.h"
#include "models/recce.h"
#include "models/recce_contact.h"
#include "models/recce_format_error.h"
#include "models/recce_stop.h"
#include "services/recce/recce_service.h"

namespace {

// Each case brings its own check, so it asserts just the columns its JSON is about and needs no
// expected value for the others.
struct StopCase {
    const char *name;
    const char *json;
    std::function<void(const RecceStop &)> check;
};

}  // namespace

TEST(RecceStop, FromMapTable) {
    // The day number has two different fallbacks: null means day 1, but a text that is no number
    // gives day 0. Merging them would move stops to another day.
    const StopCase cases[] = {
        {"nap null is day 1", R"({"id": 1, "nap": null})",
         [](const RecceStop &s) { EXPECT_EQ(s.nap, 1); }},
        {"nap that is no number is day 0", R"({"id": 1, "nap": "x"})",
         [](const RecceStop &s) { EXPECT_EQ(s.nap, 0); }},
        {"nap 2.7 is day 2", R"({"id": 1, "nap": 2.7})",
         [](const RecceStop &s) { EXPECT_EQ(s.nap, 2); }},
        {"nap as a text number", R"({"id": 1, "nap": "3", "sorrend": "4"})",
         [](const RecceStop &s) {
             EXPECT_EQ(s.nap, 3);
             EXPECT_EQ(s.sorrend, 4);
         }},
        {"sorrend missing is 0, defaults of the flags and the state", R"({"id": 1})",
         [](const RecceStop &s) {
             EXPECT_EQ(s.sorrend, 0);
             EXPECT_TRUE(s.szines);
             EXPECT_FALSE(s.travelManual);
             EXPECT_FALSE(s.iroSor);
             EXPECT_EQ(s.szervezes, QStringLiteral("none"));
             EXPECT_EQ(s.megnevezes, QString());
             // These are optionals tested for presence, not for their value, so a stored 0 would
             // also make this line fail.
             EXPECT_FALSE(s.lat || s.locationId || s.visitPerc || s.fixNap || s.ido);
         }},
        {"lat as a text number", R"({"id": 1, "lat": "47.5", "lng": 19, "travel_km": " 12.5 "})",
         [](const RecceStop &s) {
             EXPECT_EQ(s.lat, 47.5);
             EXPECT_EQ(s.lng, 19.0);
             // Blanks around a number in text are tolerated: " 12.5 " reads as 12.5.
             EXPECT_EQ(s.travelKm, 12.5);
         }},
        {"every column", R"({"id": 9, "sorrend": 2, "ido": "9:00-9:45", "location_id": 41,
           "megnevezes": "Malom", "jelenet": "12, 14", "cim": "Fő u. 1", "lat": 47.1,
           "lng": 19.2, "travel_perc": 12.5, "travel_km": 8, "visit_perc": 30,
           "travel_manual": true, "nap": 2, "kep_url": "http://x/k.jpg", "iro_sor": true,
           "szines": false, "szin_hex": "darker", "szervezes": "doing", "fix_nap": 2,
           "fix_ido": "10:00"})",
         [](const RecceStop &s) {
             EXPECT_EQ(s.id, 9);
             EXPECT_EQ(s.ido, QStringLiteral("9:00-9:45"));
             EXPECT_EQ(s.locationId, 41);
             EXPECT_EQ(s.jelenet, QStringLiteral("12, 14"));
             EXPECT_EQ(s.travelPerc, 12.5);
             EXPECT_EQ(s.visitPerc, 30);
             EXPECT_TRUE(s.travelManual);
             EXPECT_TRUE(s.iroSor);
             EXPECT_FALSE(s.szines);
             // The colour column is passed on as it stands; "darker" is no hex value and still
             // reads.
             EXPECT_EQ(s.szinHex, QStringLiteral("darker"));
             EXPECT_EQ(s.szervezes, QStringLiteral("doing"));
             EXPECT_EQ(s.fixNap, 2);
             EXPECT_EQ(s.fixIdo, QStringLiteral("10:00"));
         }},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(RecceStop::fromMap(row(c.json)));
    }

    // Rows that fail: the whole list they belong to cannot be read.
    for (const char *bad : {R"({"id": 1, "lat": "abc"})", R"({"id": 1.5})", R"({"nev": "x"})",
                            R"({"id": "3"})", R"({"id": 1, "location_id": 2.5})",
                            R"({"id": 1, "megnevezes": 5})", R"({"id": 1, "szines": "igen"})",
                            R"({"id": 1, "szervezes": 1})", R"({"id": 1, "lng": true})"}) {
        SCOPED_TRACE(bad);
        // The strictness differs by column. A latitude "47.5" reads but "abc" throws; nap 2.7 is
        // cut to 2 but location_id 2.5 throws; sorrend takes "4" but an id of "3" throws. A
        // missing id fails too.
        EXPECT_THROW(RecceStop::fromMap(row(bad)), RecceFormatError);
    }

    const RecceStop made(5, 3, QStringLiteral("Kávé"));
    EXPECT_EQ(made.id, 5);
    EXPECT_EQ(made.sorrend, 3);
    EXPECT_EQ(made.nap, 1);
    EXPECT_TRUE(made.szines);
    EXPECT_FALSE(made.iroSor || made.travelManual);
    EXPECT_EQ(made.szervezes, QStringLiteral("none"));
    // A stop built in code must equal one read from a row with the same three values, which keeps
    // the constructor's defaults and the reader's defaults in step.
    EXPECT_EQ(made, RecceStop::fromMap(row(R"({"id": 5, "sorrend": 3, "megnevezes": "Kávé"})")));
}

TEST(Recce, FromMapListsAndMaps) {
    // The row mixes good entries with unusable ones in each collection, because lists and maps
    // drop what they cannot use while the rest of the recce still reads.
    const Recce r = Recce::fromMap(row(R"({
        "id": 3, "nev": null, "datum": "2024-05-03", "datum_vege": "2024-05-04",
        "projekt_nev": "Tavasz", "pickup": "Iroda", "pickup_ido": "7:30",
        "napok": ["2024-05-04", "2024-05-03", "2024-05-04T00:00:00", "jövő hét", 7, null],
        "day_weather": {"1": "napos", "2": "", "x": "felhős", "3": 4},
        "day_points": {"2": {"pickup": "Hotel"}, "3": "szöveg", "y": {"pickup": "z"},
                       "4": {"pickup": "", "dropoff": " "}},
        "kontakt_lista": [{"role": "sofőr", "name": "Béla", "tel": null}, "szöveg", 5,
                          {"name": "Kati"}]})"));
    EXPECT_EQ(r.id, 3);
    EXPECT_EQ(r.nev, QString());
    EXPECT_EQ(r.datum, QDate(2024, 5, 3));
    EXPECT_EQ(r.datumVege, QDate(2024, 5, 4));
    EXPECT_EQ(r.projektNev, QStringLiteral("Tavasz"));
    EXPECT_EQ(r.pickupIdo, QStringLiteral("7:30"));
    EXPECT_FALSE(r.dropoffIdo || r.pickupSzin || r.cegNev);
    // The dates come back sorted but not made unique: the 4th appears twice, once from the plain
    // date and once from the text with a time. The words, the 7 and the null are dropped.
    EXPECT_EQ(r.napok, (QList<QDate>{QDate(2024, 5, 3), QDate(2024, 5, 4), QDate(2024, 5, 4)}));
    // One of four entries survives: "2" has an empty text, "x" is not a day number and the value
    // of "3" is not a text.
    EXPECT_EQ(r.dayWeather, (QMap<int, QString>{{1, QStringLiteral("napos")}}));
    // Day 3 is dropped because its value is a text instead of an object, and "y" because it is no
    // day number. The keys are asserted first so that the lookups below find real entries.
    ASSERT_EQ(r.dayPoints.keys(), (QList<int>{2, 4}));
    EXPECT_EQ(r.dayPoints[2].pickup, QStringLiteral("Hotel"));
    EXPECT_FALSE(r.dayPoints[2].pickupIdo || r.dayPoints[2].dropoff);
    EXPECT_FALSE(r.dayPoints[4].isEmpty());  // an empty override read from a row stays
    // Entries that are not objects are left out. In those that are, a null tel and a missing role
    // or tel become empty text.
    ASSERT_EQ(r.kontaktLista.size(), 2);
    EXPECT_EQ(r.kontaktLista[0], (RecceContact{"sofőr", "Béla", ""}));
    EXPECT_EQ(r.kontaktLista[1], (RecceContact{"", "Kati", ""}));

    // A row of the short column list: the newer columns read as none and empty.
    const Recce shortRow = Recce::fromMap(row(R"({"id": 4, "nev": "R", "kontakt_lista": {}})"));
    // An object where the contact list should be reads as no contacts, not as an error, so this
    // row equals a recce made from id and name alone.
    EXPECT_EQ(shortRow, Recce(4, QStringLiteral("R")));
    EXPECT_TRUE(shortRow.napok.isEmpty() && shortRow.dayPoints.isEmpty());

    for (const char *bad :
         {R"({"id": 1.5})", R"({"id": 1, "nev": 5})", R"({"id": 1, "pickup_ido": 730})",
          R"({"id": 1, "day_points": {"1": {"pickup": 3}}})",
          R"({"id": 1, "kontakt_lista": [{"tel": 3630}]})"}) {
        SCOPED_TRACE(bad);
        // Wrong types inside a nested object do throw: a pickup of 3 fails the whole recce,
        // although a day point that is itself a text was just dropped above.
        EXPECT_THROW(Recce::fromMap(row(bad)), RecceFormatError);
    }
}

TEST(Recce, DateReaderAndDateKey) {
    EXPECT_EQ(RecceService::dateKey(QDate(2025, 1, 1)), QStringLiteral("2025-01-01"));
    // The year is padded to four digits, which keeps keys in date order when they are sorted as
    // text.
    EXPECT_EQ(RecceService::dateKey(QDate(987, 3, 9)), QStringLiteral("0987-03-09"));
    // The date's own calendar day, whatever its time and zone.
    EXPECT_EQ(RecceService::dateKey(QDateTime(QDate(2024, 5, 3), QTime(23, 59))),
              QStringLiteral("2024-05-03"));
    EXPECT_EQ(RecceService::dateKey(QDateTime(QDate(2024, 5, 3), QTime(0, 0), QTimeZone::utc())),
              QStringLiteral("2024-05-03"));

    const QDateTime midnight(QDate(2024, 5, 3), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(Recce::d(QJsonValue("2024-05-03")), midnight);
    // A JSON number is read by its digits as year, month and day, so 20240503 gives the same local
    // midnight as the text forms.
    EXPECT_EQ(Recce::d(QJsonValue(20240503)), midnight);
    EXPECT_EQ(Recce::d(QJsonValue("20240503")), midnight);
    EXPECT_EQ(Recce::d(QJsonValue("2024-05-03 08:30:15.250")),
              QDateTime(QDate(2024, 5, 3), QTime(8, 30, 15, 250), Qt::LocalTime));
    // A text with an offset is converted to UTC: 08:30 at +02:00 becomes 06:30.
    const std::optional<QDateTime> zoned = Recce::d(QJsonValue("2024-05-03T08:30:00+02:00"));
    ASSERT_TRUE(zoned);
    // The time spec needs its own check because comparing two QDateTime values compares instants,
    // and a local time for the same instant would pass.
    EXPECT_EQ(zoned->timeSpec(), Qt::UTC);
    EXPECT_EQ(*zoned, QDateTime(QDate(2024, 5, 3), QTime(6, 30), QTimeZone::utc()));
    EXPECT_EQ(*Recce::d(QJsonValue("2024-05-03T08:30Z")),
              QDateTime(QDate(2024, 5, 3), QTime(8, 30), QTimeZone::utc()));
    // None of these may throw; each gives no date. A list is not unwrapped, even when its one item
    // is a valid date.
    for (const QJsonValue &none : {QJsonValue(""), QJsonValue(QJsonValue::Null), QJsonValue(),
                                   QJsonValue("2024-13-01"), QJsonValue("holnap"),
                                   QJsonValue(true), QJsonValue(QJsonArray{"2024-05-03"})}) {
        // The value is wrapped in an array because a QJsonDocument holds an array or an object,
        // not a bare value.
        EXPECT_FALSE(Recce::d(none)) << QJsonDocument(QJsonArray{none}).toJson().constData();
    }

    // Fractions are cut toward zero, so -2.9 gives -2 and not -3. A text with a fraction is not
    // cut but gives 0, as do null and a boolean.
    EXPECT_EQ(RecceStop::i(QJsonValue(-2.9)), -2);
    EXPECT_EQ(RecceStop::i(QJsonValue()), 0);
    EXPECT_EQ(RecceStop::i(QJsonValue("2.7")), 0);
    EXPECT_EQ(RecceStop::i(QJsonValue(true)), 0);
}

TEST(DayPoint, EmptinessAndObjectForm) {
    // An empty text and a missing one both count as empty, but they are written differently: the
    // empty pickup keeps its key in the object, the missing fields get none.
    const DayPoint emptyPickup{QString(""), std::nullopt, std::nullopt};
    EXPECT_TRUE(emptyPickup.isEmpty());
    EXPECT_EQ(emptyPickup.toMap(), row(R"({"pickup": ""})"));
    const DayPoint blank{QString(" "), std::nullopt, std::nullopt};
    // A single space counts as content, so blank text is enough to make a point not empty.
    EXPECT_FALSE(blank.isEmpty());
    EXPECT_TRUE(DayPoint{}.isEmpty());
    EXPECT_EQ(DayPoint{}.toMap(), QJsonObject());
    // The initialisers are positional: pickup, its time, then dropoff. Reordering the fields of
    // DayPoint would silently swap these texts.
    const DayPoint full{QString("Hotel"), QString("7:00"), QString("Iroda")};
    EXPECT_EQ(full.toMap(), row(R"({"pickup": "Hotel", "pickup_ido": "7:00", "dropoff": "Iroda"})"));
    EXPECT_EQ(DayPoint::fromMap(full.toMap()), full);
}
