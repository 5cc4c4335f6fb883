// Reading rows of `location_annex` into LocationAnnex records, and the values derived from them.
#include <QJsonDocument>

#include <limits>

#include <gtest/gtest.h>

#include "json_row.h"
#include "models/location_annex.h"

namespace {

// Builds a record without fromMap, so the checks made while reading do not apply, and values
// refused there, such as a huge day count, can reach the derived methods.
LocationAnnex annex(const QString &tipus, const QString &nev,
                    std::optional<QDate> start = std::nullopt, int days = 0) {
    LocationAnnex a;
    a.tipus = tipus;
    a.nev = nev;
    a.shootStart = start;
    a.days = days;
    return a;
}

}  // namespace

TEST(LocationAnnex, FromMapReadsAndDefaults) {
    const LocationAnnex full = LocationAnnex::fromMap(row(R"({
        "id": 7, "location_id": 41.9, "nev": "Bázis", "tipus": "unit_base", "cim": "Fő u. 1",
        "lat": 47, "lng": 19.25, "kontakt_nev": "Kata", "kontakt_tel": "+36 1",
        "contract_status": {"szerzodes": {"stage": 2}}, "notes": "kapu hátul",
        "shoot_start": "2024-01-31", "days": 2.7, "sort_order": 3})"));
    EXPECT_EQ(full.id, 7);
    // A fraction in location_id is cut, 41.9 to 41, while an id of 1.5 is refused further down.
    EXPECT_EQ(full.locationId, 41);
    EXPECT_EQ(full.nev, QStringLiteral("Bázis"));
    EXPECT_EQ(full.tipus, AnnexTipus::unitBase);
    EXPECT_EQ(full.cim, QStringLiteral("Fő u. 1"));
    // The 47 in the row has no decimal point and is still read as a coordinate like 19.25.
    EXPECT_EQ(full.lat, 47.0);
    EXPECT_EQ(full.lng, 19.25);
    EXPECT_EQ(full.kontaktNev, QStringLiteral("Kata"));
    EXPECT_EQ(full.kontaktTel, QStringLiteral("+36 1"));
    EXPECT_EQ(full.contractStatus, row(R"({"szerzodes": {"stage": 2}})"));
    EXPECT_EQ(full.notes, QStringLiteral("kapu hátul"));
    EXPECT_EQ(full.shootStart, QDate(2024, 1, 31));
    EXPECT_EQ(full.days, 2);

    // Nulls and missing columns.
    const LocationAnnex bare = LocationAnnex::fromMap(row(R"({
        "id": 8, "location_id": 41, "nev": null, "tipus": null, "days": null,
        "contract_status": [1], "shoot_start": "holnap"})"));
    EXPECT_EQ(bare.nev, QString());
    EXPECT_EQ(bare.tipus, AnnexTipus::custom);
    EXPECT_EQ(bare.days, 0);
    // A status that is no object, here a list, reads as an empty one and does not refuse the row.
    // The start date below is treated in the same way: holnap is no date and leaves the field
    // empty.
    EXPECT_TRUE(bare.contractStatus.isEmpty());
    EXPECT_FALSE(bare.shootStart.has_value());
    // Asks whether the optionals hold anything, not what they hold, so a coordinate of 0 would
    // count as present too.
    EXPECT_FALSE(bare.cim || bare.lat || bare.lng || bare.kontaktNev || bare.notes);
    // An unknown type key is kept as it is.
    EXPECT_EQ(LocationAnnex::fromMap(row(R"({"id": 1, "location_id": 2, "tipus": "sator"})")).tipus,
              QStringLiteral("sator"));
}

TEST(LocationAnnex, StartDayForms) {
    struct Case {
        // The column's value as raw JSON with its own quotes, so that null can be tested as well
        // as text.
        const char *value;
        std::optional<QDate> day;
    } cases[] = {
        {R"("2024-02-29")", QDate(2024, 2, 29)},
        {R"("2024-02-29T22:30:00")", QDate(2024, 2, 29)},  // local time: the day as written
        {R"("2024-02-29 23:30:00+02:00")", QDate(2024, 2, 29)},
        {R"("2024-02-29T23:30:00-02:00")", QDate(2024, 3, 1)},  // with a zone: the day in UTC
        {R"("2024-02-30")", std::nullopt},
        {R"("")", std::nullopt},
        {"null", std::nullopt},
    };
    // Worked example for the zones: 23:30 at -02:00 is 01:30 UTC on the next day, so the start is
    // 1 March, while 23:30 at +02:00 is 21:30 UTC and stays on the 29th. 30 February does not
    // exist and gives no day; it is not moved into March.
    for (const Case &c : cases) {
        const QByteArray json =
            QByteArray(R"({"id": 1, "location_id": 2, "shoot_start": )") + c.value + "}";
        EXPECT_EQ(LocationAnnex::fromMap(row(json.constData())).shootStart, c.day) << c.value;
    }
}

TEST(LocationAnnex, RowsThatDoNotFitAreRefused) {
    // id and location_id must be present and be numbers. In the other columns a value of the wrong
    // type is refused, not converted, although a null there would be accepted.
    const char *bad[] = {
        R"({"id": 1.5, "location_id": 2})",
        R"({"id": "1", "location_id": 2})",
        R"({"location_id": 2})",
        R"({"id": 1})",
        R"({"id": 1, "location_id": null})",
        R"({"id": 1, "location_id": "2"})",
        R"({"id": 1, "location_id": 2, "nev": 5})",
        R"({"id": 1, "location_id": 2, "days": "3"})",
        R"({"id": 1, "location_id": 2, "lat": "47.1"})",
        // A corrupt day count: more days than any schedule holds.
        R"({"id": 1, "location_id": 2, "days": 2000000000})",
        R"({"id": 1, "location_id": 2, "days": 1001})",
    };
    for (const char *json : bad) {
        EXPECT_THROW(LocationAnnex::fromMap(row(json)), LocationAnnexFormatError) << json;
    }
    // A list is read as a whole: the 3 is no row object, so the sound row before it is not
    // returned either.
    EXPECT_THROW(LocationAnnex::fromRows(QJsonArray{row(R"({"id": 1, "location_id": 2})"), 3}),
                 LocationAnnexFormatError);
}

TEST(LocationAnnex, DerivedValues) {
    // Days of use: consecutive calendar days from the start, at least one.
    EXPECT_EQ(annex("parking", "", QDate(2024, 1, 31), 2).napDatumok(),
              (QList<QDate>{QDate(2024, 1, 31), QDate(2024, 2, 1)}));
    // A count of 0, like the -3 below, still gives the start day.
    EXPECT_EQ(annex("parking", "", QDate(2024, 1, 31), 0).napDatumok(),
              QList<QDate>{QDate(2024, 1, 31)});
    EXPECT_EQ(annex("parking", "", QDate(2024, 12, 31), -3).napDatumok(),
              QList<QDate>{QDate(2024, 12, 31)});
    // 30 December, 31 December, 1 January: the days run on over the end of the year.
    EXPECT_EQ(annex("parking", "", QDate(2024, 12, 30), 3).napDatumok().last(), QDate(2025, 1, 1));
    // Across the spring clock change in Hungary: three distinct days.
    EXPECT_EQ(annex("parking", "", QDate(2025, 3, 29), 3).napDatumok(),
              (QList<QDate>{QDate(2025, 3, 29), QDate(2025, 3, 30), QDate(2025, 3, 31)}));
    // Without a start there is nothing to count from, so the five days give no dates.
    EXPECT_TRUE(annex("parking", "", std::nullopt, 5).napDatumok().isEmpty());
    // A day count at the limit is read; a value built past it gives at most the limit's days.
    EXPECT_EQ(LocationAnnex::fromMap(row(R"({"id": 1, "location_id": 2, "days": 1000})")).days, 1000);
    // The limit has to hold here as well as in fromMap, because the field can be set directly.
    // Without it this call would build a list of about two billion dates.
    EXPECT_EQ(annex("parking", "", QDate(2024, 1, 1), std::numeric_limits<int>::max())
                  .napDatumok()
                  .size(),
              LocationAnnex::kMaxDays);

    // Bases: by type, or "base" anywhere in the name, in any case.
    struct Base {
        // The name is searched for "base", so the Hungarian Bázis does not match, and a makeup
        // annex of that name is no base.
        const char *tipus, *nev;
        bool base;
    } bases[] = {
        {"catering", "Unit BASE tents", true},
        {"unit_base", "", true},
        {"tech_base", "Udvar", true},
        {"parking", "Basecamp", true},
        {"makeup", "Bázis", false},
        {"custom", "", false},
    };
    for (const Base &b : bases) {
        EXPECT_EQ(annex(QString::fromUtf8(b.tipus), QString::fromUtf8(b.nev)).bazisJellegu(),
                  b.base)
            << b.tipus << " " << b.nev;
    }

    // Label: the trimmed name, else the type key.
    EXPECT_EQ(annex("parking", "   ").cimke(), QStringLiteral("parking"));
    // Only the outer spaces go; the one between the words stays.
    EXPECT_EQ(annex("parking", "  Hátsó parkoló ").cimke(), QStringLiteral("Hátsó parkoló"));
    EXPECT_EQ(annex("custom", "").cimke(), QStringLiteral("custom"));
}

TEST(LocationAnnex, GroupingKeepsFirstOccurrenceOrder) {
    QList<LocationAnnex> list;
    // The first element names its type because the bare pairs after it give nothing to deduce one
    // from. Locations 30 and 10 return later in the list, so their groups have to be gathered from
    // separate places.
    for (auto [id, location] : {std::pair{1, 30}, {2, 10}, {3, 30}, {4, 20}, {5, 10}}) {
        LocationAnnex a;
        a.id = id;
        a.locationId = location;
        list << a;
    }
    const AnnexesByLocation grouped(list);
    // The order is not by number: 30 leads because the first annex belongs to it.
    EXPECT_EQ(grouped.locationIds(), (QList<qint64>{30, 10, 20}));
    QList<qint64> ids;
    for (const LocationAnnex &a : grouped.value(30)) ids << a.id;
    // Within a group the annexes keep their order from the list.
    EXPECT_EQ(ids, (QList<qint64>{1, 3}));
    EXPECT_TRUE(grouped.value(99).isEmpty());
    // Asking for an unknown location gave an empty list above and must not have added it as a
    // group.
    EXPECT_FALSE(grouped.contains(99));
    // Grouping loses nothing: five records in, five out.
    EXPECT_EQ(grouped.all().size(), 5);
}
