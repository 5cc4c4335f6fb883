// Reading budget rows into the budget types, and the security and crew costs they compute.
#include <QJsonArray>
#include <functional>

#include <gtest/gtest.h>

#include "json_row.h"
#include "models/budget_extra.h"
#include "models/budget_format_error.h"
#include "models/budget_item.h"
#include "models/budget_phase.h"
#include "models/security_line.h"
#include "models/security_params.h"
#include "models/team_member.h"

namespace {

// The cases look at different fields, so each brings its own check function. It is given the item
// already read by fromMap, and a case is just its JSON text and what must hold afterwards.
struct ItemCase {
    const char *name;
    const char *json;
    std::function<void(const BudgetItem &)> check;
};

}  // namespace

TEST(BudgetItem, FromMapTable) {
    const ItemCase cases[] = {
        {"null sheet position reads 9999, null spent reads spent, null currency HUF",
         R"({"id": 1, "lap_sorrend": null, "petty_elkoltve": null, "deviza": null})",
         [](const BudgetItem &b) {
             EXPECT_EQ(b.lapSorrend, 9999);
             // Spent is the default: null reads as true here, and the next case shows that false
             // has to be written out to turn it off.
             EXPECT_TRUE(b.pettyElkoltve);
             EXPECT_EQ(b.deviza, "HUF");
             // petty and megnevezes are missing from the row rather than null, and read as false
             // and as empty text.
             EXPECT_FALSE(b.petty);
             EXPECT_EQ(b.megnevezes, "");
         }},
        {"only an explicit false is not spent", R"({"id": 1, "petty_elkoltve": false})",
         [](const BudgetItem &b) { EXPECT_FALSE(b.pettyElkoltve); }},
        {"amounts as text are read, a text that is no number is none",
         R"({"id": 1, "mennyiseg": "2.5", "egysegar": " 1000 ", "osszeg": "abc", "szorzo": 3})",
         [](const BudgetItem &b) {
             EXPECT_EQ(b.mennyiseg, 2.5);
             EXPECT_EQ(b.egysegar, 1000.0);
             // "No number" is kept apart from zero: the text abc leaves the optional empty, while
             // the spaces around 1000 in egysegar do no harm.
             EXPECT_EQ(b.osszeg, std::nullopt);
             EXPECT_EQ(b.szorzo, 3.0);
         }},
        {"a null embed has no name; positions are cut to integers",
         R"({"id": 1, "location_id": 7, "locations": null, "lap_sorrend": 20.9,
             "petty_sorrend": 3.2})",
         [](const BudgetItem &b) {
             EXPECT_EQ(b.locationId, 7);
             EXPECT_EQ(b.locationNev, std::nullopt);
             EXPECT_EQ(b.lapSorrend, 20);
             EXPECT_EQ(b.pettySorrend, 3);
             // The key needs only the location's id, so it is loc-7 although the null embed left
             // no name.
             EXPECT_EQ(b.sheetKey(), "loc-7");
         }},
        {"the embedded name and the dates",
         R"({"id": 1, "locations": {"nev": "Kert"}, "petty_datum": "2026-03-04T10:00:00",
             "lap_nev": " TRAIN "})",
         [](const BudgetItem &b) {
             EXPECT_EQ(b.locationNev, "Kert");
             EXPECT_EQ(b.pettyDatum, QDate(2026, 3, 4));
             // The row has an embedded location name but no location_id, so the key comes from
             // lap_nev, with its outer spaces kept.
             EXPECT_EQ(b.sheetKey(), "lap- TRAIN ");
         }},
        {"an empty sheet name is the general sheet", R"({"id": 1, "lap_nev": ""})",
         [](const BudgetItem &b) { EXPECT_EQ(b.sheetKey(), "general"); }},
    };
    for (const ItemCase &c : cases) {
        // Puts the case's name on a failure raised inside the lambda. An ASSERT in there would
        // only leave the lambda, and the loop would go on with the next case.
        SCOPED_TRACE(c.name);
        c.check(BudgetItem::fromMap(row(c.json)));
    }
}

TEST(BudgetItem, ANonIntegerIdFailsTheWholeRead) {
    QJsonArray rows{row(R"({"id": 1})"), row(R"({"id": "2"})")};
    // The first row is sound, but the text id in the second throws out of listFromRows, so the
    // caller gets no partial list.
    EXPECT_THROW(BudgetItem::listFromRows(rows), BudgetFormatError);
    EXPECT_THROW(BudgetItem::fromMap(row(R"({"id": 1.5})")), BudgetFormatError);
    // A missing id is refused like one of the wrong type.
    EXPECT_THROW(BudgetExtra::fromMap(row(R"({"megnevezes": "x"})")), BudgetFormatError);
}

TEST(BudgetPhaseAndExtra, LenientReads) {
    const BudgetPhase p = BudgetPhase::fromMap(
        row(R"({"id": 3, "nev": null, "tipus": null, "start_date": "x", "days": "4"})"));
    EXPECT_EQ(p.nev, "");
    EXPECT_EQ(p.tipus, "prep");
    EXPECT_EQ(p.startDate, std::nullopt);
    EXPECT_EQ(p.days, 4);
    EXPECT_EQ(BudgetPhase::i(QJsonValue(2.9)), 2);
    // A text has to hold a whole number: "4" above gives 4, but "2.5" is not cut to 2 as the
    // number 2.9 is; it falls back to 1, as null does.
    EXPECT_EQ(BudgetPhase::i(QJsonValue("2.5")), 1);
    EXPECT_EQ(BudgetPhase::i(QJsonValue()), 1);

    EXPECT_EQ(BudgetExtra::fromMap(row(R"({"id": 1, "osszeg": "1500"})")).osszeg, 1500);
    // The fallback for an amount is 0, not the 1 that BudgetPhase::i gives.
    EXPECT_EQ(BudgetExtra::fromMap(row(R"({"id": 1, "osszeg": "x"})")).osszeg, 0);
    EXPECT_EQ(BudgetExtra::fromMap(row(R"({"id": 1, "osszeg": null})")).osszeg, 0);
}

TEST(SecurityTypes, RatesAndShifts) {
    const SecurityParams defaults;
    EXPECT_EQ(defaults.rateFor("day"), 45600);
    EXPECT_EQ(defaults.rateFor("night"), 45600);
    // With the defaults the base rate is twice the day rate: 2 × 45600 = 91200.
    EXPECT_EQ(defaults.rateFor("base"), 91200);
    // Base shift hours null keep none; a text that is no number gives 0.
    EXPECT_EQ(SecurityParams::fromMap(row(R"({"base_shift_hours": null})")).baseRate(), 91200);
    EXPECT_EQ(SecurityParams::fromMap(row(R"({"base_shift_hours": "x"})")).baseRate(), 0);
    const SecurityParams p =
        SecurityParams::fromMap(row(R"({"guard_fee": "4000", "shift_hours": 10,
                                        "base_shift_hours": 16, "permission_db": null})"));
    // The fee given as text is read as 4000, and 4000 × 10 shift hours = 40000. The base rate uses
    // its own hours: 4000 × 16 = 64000.
    EXPECT_EQ(p.rateFor("day"), 40000);
    EXPECT_EQ(p.baseRate(), 64000);
    EXPECT_EQ(p.permissionDb, 1);

    const SecurityLine l = SecurityLine::fromMap(
        row(R"({"id": 1, "guard_type": null, "muszakdij": "abc",
                "napszamok": {"2026-05-01": "2", "2026-05-02": null, "2026-05-03": 1.5}})"));
    EXPECT_EQ(l.guardType, "day");
    EXPECT_EQ(l.muszakdij, 0);
    // The values are added up, the days are not counted: 2 + 0 + 1.5 = 3.5, with the text read as
    // a number and null as 0.
    EXPECT_EQ(l.shifts(), 3.5);
    // A napszamok that is text instead of an object counts as no shifts and does not fail the row.
    EXPECT_EQ(SecurityLine::fromMap(row(R"({"id": 1, "napszamok": "{}"})")).shifts(), 0);
    // A null guard type gives the default, but a number in its place refuses the row.
    EXPECT_THROW(SecurityLine::fromMap(row(R"({"id": 1, "guard_type": 3})")), BudgetFormatError);
}

TEST(TeamMember, Costs) {
    // Day rate 60, no overtime rate, 6 h overtime, 100 km at 2, ten planned days.
    QString days;
    for (int d = 1; d <= 10; ++d) days += QStringLiteral("\"2026-05-%1\": 1,").arg(d, 2, 10, QChar('0'));
    // The loop leaves a comma after its last entry, so one more entry must follow to keep the JSON
    // valid. Its 0 must not add an eleventh day.
    days += QStringLiteral("\"2026-06-01\": 0");
    const QByteArray json = QStringLiteral(R"({"id": 1, "napidij": 60, "expected_ot": 6,
        "expected_km": 100, "fuel_per_km": 2, "napszamok": {%1}})").arg(days).toUtf8();
    const TeamMember m = TeamMember::fromMap(row(json.constData()));
    EXPECT_EQ(m.napok(), 10);
    // 10 days × 60 = 600, 100 km × 2 = 200, and 6 overtime hours at 60 / 12 = 5 give 30, together
    // 830.
    EXPECT_EQ(m.osszegTerv(), 830);
    // Without actual figures the expected overtime and distance are used, so the total equals the
    // plan.
    EXPECT_EQ(m.osszeg(), 830);
    EXPECT_TRUE(m.isActive);
    // A present actual of 0 counts as 0.
    EXPECT_EQ(m.withActual(0, 0).osszeg(), 600);
    // Each actual replaces only its own expected value: 2 hours × 5 = 10, while the missing
    // distance still counts as 100 km × 2 = 200.
    EXPECT_EQ(m.withActual(2, std::nullopt).osszeg(), 600 + 10 + 200);

    const TeamMember lump =
        TeamMember::fromMap(row(R"({"id": 2, "atalany": 900, "napidij": 60, "is_active": false})"));
    EXPECT_EQ(lump.osszeg(), 900);
    EXPECT_FALSE(lump.isActive);
    // A lump sum of 0 does not count as one, so the cost is 1 day × 600, and the overtime rate
    // adds nothing without hours. The key "a" is no date, yet its day is counted.
    EXPECT_EQ(TeamMember::fromMap(row(R"({"id": 3, "atalany": 0, "napidij": 600,
                                          "napszamok": {"a": 1}, "ot_rate": 70})"))
                  .osszeg(),
              600);
    EXPECT_THROW(TeamMember::fromMap(row(R"({"id": 4, "nev": 5})")), BudgetFormatError);
}
