// Reading rows of `locations` into Location records, and the display helpers.
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "json_row.h"
#include "models/location.h"

namespace {}  // namespace

TEST(Location, FromMapCoercions) {
    const Location l = Location::fromMap(row(R"({
        "id": 12, "nev": "Malom", "jelleg": null,
        "prep_days": 2.9, "shoot_days": -1.7, "pool_sorrend": 3.99,
        "kepek": ["a.jpg", 5, null, "b.jpg", {"x": 1}],
        "set_nevek": [true, "Konyha"],
        "hold_napok": ["2025-03-07", 20250308, 2.5, true, null],
        "has_base": "true",
        "shoot_start": "2025-03-07", "base_start": "2025-03-09T22:15:00Z",
        "contract_status": [1, 2],
        "availability": [{"from": "2025-01-01", "to": "2025-01-02"}, "x", 3, null],
        "lat": 47, "lng": 19.5, "base_days": 4.2, "alap_rate": 150000
    })"));
    EXPECT_EQ(l.id, 12);
    EXPECT_EQ(l.nev, QStringLiteral("Malom"));
    EXPECT_FALSE(l.jelleg.has_value());
    EXPECT_EQ(l.prep_days, 2);
    // Cut towards zero, so -1.7 gives -1 and not -2, and the negative count is kept.
    EXPECT_EQ(l.shoot_days, -1);
    EXPECT_EQ(l.wrap_days, 0);  // missing
    EXPECT_EQ(l.pool_sorrend, 3);
    // Entries that are not text are dropped: 5, null and the object vanish, and the rest keep
    // their order.
    EXPECT_EQ(l.kepek, (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(l.set_nevek, QStringList{"Konyha"});
    // Here nothing is dropped: numbers, booleans and even null are turned into text, so the list
    // keeps its five entries.
    EXPECT_EQ(l.hold_napok, (QStringList{"2025-03-07", "20250308", "2.5", "true", "null"}));
    // The text "true" is not the boolean true and reads as false.
    EXPECT_FALSE(l.has_base);
    EXPECT_EQ(l.shoot_start, QDate(2025, 3, 7));
    EXPECT_EQ(l.base_start, QDate(2025, 3, 9));
    // A list in place of the status object gives an empty object and does not refuse the row.
    EXPECT_TRUE(l.contractStatus.isEmpty());
    // Only the object is kept; the text, the number and null are gone. ASSERT ends the test before
    // the index below could reach into an empty list.
    ASSERT_EQ(l.availability.size(), 1);
    EXPECT_EQ(l.availability[0]["to"].toString(), QStringLiteral("2025-01-02"));
    EXPECT_EQ(l.lat, 47.0);
    EXPECT_EQ(l.base_days, 4);
    EXPECT_EQ(l.alap_rate, 150000.0);
    EXPECT_FALSE(l.kodnev.has_value());  // column not read
    EXPECT_FALSE(l.status.has_value());

    const Location bare = Location::fromMap(row(R"({"id": 1, "shoot_start": "07.03.2025",
        "has_base": true, "contract_status": {"szerzodes": "kesz"}})"));
    // A date with the day first is not read and leaves the start empty, without failing the row.
    EXPECT_FALSE(bare.shoot_start.has_value());
    // A missing pool_sorrend stays empty, unlike the missing wrap_days above, which reads as 0.
    EXPECT_FALSE(bare.pool_sorrend.has_value());
    EXPECT_TRUE(bare.has_base);
    EXPECT_EQ(bare.contractStatus["szerzodes"].toString(), QStringLiteral("kesz"));
    EXPECT_TRUE(bare.kepek.isEmpty());
}

TEST(Location, JoinedStatusForms) {
    const Location list = Location::fromMap(row(
        R"({"id": 1, "location_status": [{"status": "other", "custom_label": "Kérdéses",
            "custom_color": "#112233"}]})"));
    const Location object = Location::fromMap(row(
        R"({"id": 1, "location_status": {"status": "other", "custom_label": "Kérdéses",
            "custom_color": "#112233"}})"));
    // The joined status may come as a list with one object or as the object itself, and both must
    // give equal records.
    EXPECT_EQ(list, object);
    EXPECT_EQ(list.status, QStringLiteral("other"));
    EXPECT_EQ(list.custom_color, QStringLiteral("#112233"));
    // An empty list and a null both mean that there is no status; neither is a fault.
    EXPECT_FALSE(Location::fromMap(row(R"({"id": 1, "location_status": []})")).status);
    EXPECT_FALSE(Location::fromMap(row(R"({"id": 1, "location_status": null})")).status);
}

TEST(Location, FaultyRowsFailAloneInAList) {
    // The id is missing or no whole number, or another column has the wrong type. Unlike in the
    // budget rows, a number written as text is refused here.
    const char *bad[] = {
        R"({"id": "7"})",
        R"({"id": 7.5})",
        R"({"nev": "no id"})",
        R"({"id": 7, "nev": 5})",
        R"({"id": 7, "lat": "47.1"})",
        R"({"id": 7, "prep_days": "2"})",
        R"({"id": 7, "location_status": ["yes"]})",
    };
    for (const char *json : bad) {
        EXPECT_THROW(Location::fromMap(row(json)), LocationFormatError) << json;
    }

    // Two of the four entries are faulty: the row with id 2 has a number as its name, and 42 is no
    // row at all.
    QJsonArray rows{row(R"({"id": 1, "nev": "A"})"), row(R"({"id": 2, "nev": 5})"), 42,
                    row(R"({"id": 3, "nev": "C"})")};
    QList<Location::SkippedRow> skipped;
    // fromMap throws on a faulty row, while fromRows puts it into skipped and goes on, so the rows
    // after it are still read.
    const QList<Location> read = Location::fromRows(rows, &skipped);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].id, 1);
    EXPECT_EQ(read[1].id, 3);
    ASSERT_EQ(skipped.size(), 2);
    // The id is taken from the raw row although the row was refused, and the reason names the
    // column, so the faulty row can be found.
    EXPECT_EQ(skipped[0].id.toInteger(), 2);
    EXPECT_TRUE(skipped[0].reason.contains(QStringLiteral("nev")));
}

TEST(Location, DisplayHelpers) {
    struct Case {
        const char *json;
        // kodnev goes before nev, but one made only of spaces does not count, so the first case
        // shows Malom.
        const char *displayNev;
        // The coordinates are rounded to five decimals, -1.234567 to -1.23457, and shown only when
        // both are present. hely is used when there is no pontos_cim.
        const char *cimKijelzo;
        // A house number ("Fő utca 5") or a comma ("Budapest, Fő utca") makes the address exact,
        // and the case with the number shows that the coordinates are then left out of cimKijelzo.
        bool cimPontos;
        // The first entry of set_nevek, trimmed. Without one, the first non-empty part of set_nev
        // split at a slash with spaces around it, so " / Pince / Padlás" gives Pince, while
        // "Pince/Padlás" stays whole.
        const char *elsoSet;
    } cases[] = {
        {R"({"id":1,"nev":" Malom ","kodnev":"   "})", "Malom", "", false, ""},
        {R"({"id":1,"nev":"Malom","kodnev":" Fekete Ló "})", "Fekete Ló", "", false, ""},
        {R"({"id":1,"pontos_cim":"Fő utca","lat":47.5,"lng":19.04})", "",
         "Fő utca · 47.50000, 19.04000", false, ""},
        {R"({"id":1,"pontos_cim":"Fő utca 5","lat":47.5,"lng":19.04})", "", "Fő utca 5", true, ""},
        {R"({"id":1,"pontos_cim":"Budapest, Fő utca"})", "", "Budapest, Fő utca", true, ""},
        {R"({"id":1,"hely":" Eger ","lat":47.9,"lng":20.37})", "", "Eger · 47.90000, 20.37000",
         false, ""},
        {R"({"id":1,"lat":-1.234567,"lng":2})", "", "-1.23457, 2.00000", false, ""},
        {R"({"id":1,"lat":47})", "", "", false, ""},
        {R"({"id":1,"set_nevek":["  Konyha ","Nappali"],"set_nev":"X / Y"})", "", "", false,
         "Konyha"},
        {R"({"id":1,"set_nevek":[],"set_nev":" / Pince / Padlás"})", "", "", false, "Pince"},
        {R"({"id":1,"set_nev":"Pince/Padlás"})", "", "", false, "Pince/Padlás"},
    };
    for (const Case &c : cases) {
        const Location l = Location::fromMap(row(c.json));
        EXPECT_EQ(l.displayNev(), QString::fromUtf8(c.displayNev)) << c.json;
        EXPECT_EQ(l.cimKijelzo(), QString::fromUtf8(c.cimKijelzo)) << c.json;
        EXPECT_EQ(l.cimPontos(), c.cimPontos) << c.json;
        EXPECT_EQ(l.elsoSet(), QString::fromUtf8(c.elsoSet)) << c.json;
    }
    // One coordinate alone gives no value at all, not a text with a gap.
    EXPECT_FALSE(Location::fromMap(row(R"({"id":1,"lng":3})")).gpsKijelzo());
}
