// Crew invoices: reading backend rows and summing them against an entitlement.
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "models/budget_format_error.h"
#include "models/invoice_summary.h"
#include "models/timesheet_figures.h"
#include "models/timesheet_invoice.h"

namespace {

// Sets just the amount and the status, which are what the summing cases vary; the other fields
// keep their defaults.
TimesheetInvoice inv(double osszeg, const QString &allapot) {
    TimesheetInvoice i;
    i.osszeg = osszeg;
    i.allapot = allapot;
    return i;
}

// JSON that does not parse gives an empty object, so a typo in a test row looks like a row without
// columns.
QJsonObject row(const char *json) { return QJsonDocument::fromJson(json).object(); }

TEST(InvoiceSummaryTest, SumsByStatusAgainstTheEntitlement) {
    struct Case {
        const char *name;
        QList<TimesheetInvoice> invoices;
        double entitlement;
        // The numbers in a case follow this order: what is left, what is submitted, what is
        // rejected.
        double hatra, beadva, elutasitva;
        bool tullepes, kesz;
        int darab;
    };
    // In the first case 300 + 200 + 100 = 600 count against 1000 and leave 400. The rejected 400
    // does not reduce what is left, but its invoice is still among the 4 counted. In the second,
    // 1000.4 against 1000 leaves -0.4, which is both over and done.
    const QList<Case> cases = {
        {"every status",
         {inv(300, "beadva"), inv(200, "jovahagyva"), inv(100, "kifizetve"), inv(400, "elutasitva")},
         1000, 400, 300, 400, false, false, 4},
        {"over by less than 1 is over and done", {inv(1000.4, "kifizetve")}, 1000, -0.4, 0, 0, true,
         true, 1},
        {"an unknown status is submitted", {inv(50, "valami")}, 100, 50, 50, 0, false, false, 1},
        {"nothing", {}, 0, 0, 0, 0, false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const InvoiceSummary s = osszesitSzamlak(c.invoices, c.entitlement);
        // A tolerance is needed because 1000 - 1000.4 is not exactly -0.4 in binary floating
        // point.
        EXPECT_NEAR(s.hatra(), c.hatra, 1e-9);
        EXPECT_NEAR(s.beadva, c.beadva, 1e-9);
        EXPECT_NEAR(s.elutasitva, c.elutasitva, 1e-9);
        EXPECT_EQ(s.tullepes(), c.tullepes);
        EXPECT_EQ(s.kesz(), c.kesz);
        EXPECT_EQ(s.darab, c.darab);
    }
    const InvoiceSummary empty = osszesitSzamlak({}, 0);
    EXPECT_EQ(empty.jovahagyva + empty.kifizetve + empty.jarandosag, 0);
}

TEST(TimesheetInvoiceTest, ReadsRowsLeniently) {
    const TimesheetInvoice a = TimesheetInvoice::fromRow(
        row(R"({"id": 7, "member_id": 3, "datum": "2027-04-12", "osszeg": "12.5",
                "szamlaszam": "   ", "allapot": null, "megjegyzes": " A "})"));
    EXPECT_EQ(a.id, 7);
    EXPECT_EQ(a.member_id, 3);
    EXPECT_EQ(a.datum, "2027-04-12");
    EXPECT_EQ(a.osszeg, 12.5);
    // An invoice number of blanks alone counts as none, while the remark below keeps its
    // surrounding blanks.
    EXPECT_FALSE(a.szamlaszam.has_value());
    EXPECT_EQ(a.allapot, "beadva");
    // The fallback text makes a missing remark fail as a readable mismatch instead of
    // dereferencing an empty optional.
    EXPECT_EQ(a.megjegyzes.value_or("<none>"), " A ");
    const TimesheetInvoice b = TimesheetInvoice::fromRow(
        row(R"({"id": 8, "member_id": null, "datum": null, "osszeg": "x", "allapot": "kifizetve"})"));
    // A null member becomes 0, but a text in the same column throws, as the next test shows.
    EXPECT_EQ(b.member_id, 0);
    EXPECT_EQ(b.datum, "");
    EXPECT_EQ(b.osszeg, 0);
    // A status that is none of the four shows and counts as submitted.
    EXPECT_EQ(invoice_status::normal("valami"), "beadva");
    EXPECT_EQ(invoice_status::label("elutasitva"), QString::fromUtf8("elutasítva"));
    EXPECT_EQ(invoice_status::color("jovahagyva", true), QColor(0x8AB4F8));
    EXPECT_EQ(invoice_status::color("jovahagyva", false), QColor(0x2E7BD6));
}

TEST(TimesheetInvoiceTest, WrongTypesFailTheRead) {
    for (const char *json : {R"({"id": "x", "member_id": 1})", R"({"id": 1, "member_id": "x"})",
                             R"({"id": 1, "allapot": 3})", R"({"id": 1, "szamlaszam": 12})",
                             R"({"id": 1, "megjegyzes": true})"}) {
        SCOPED_TRACE(json);
        // Amounts are read leniently, with "x" giving 0 above, but ids, status and texts are not
        // converted: an invoice number of 12 fails instead of becoming "12".
        EXPECT_THROW(TimesheetInvoice::fromRow(row(json)), BudgetFormatError);
    }
}

TEST(TimesheetFiguresTest, EntitlementFromWorkedDays) {
    const auto member = [](std::optional<double> napidij, std::optional<double> otRate,
                           std::optional<double> fuel, double expectedOt = 0) {
        TeamMember m;
        m.napidij = napidij;
        m.otRate = otRate;
        m.fuelPerKm = fuel;
        m.expectedOt = expectedOt;
        // Three dates are planned, but the one with 0 does not count, so each case expects 2 plan
        // days.
        m.napszamok = {{"2027-04-05", 1}, {"2027-04-06", 1}, {"2027-04-07", 0}};
        return m;
    };
    // An entry holds whether the day was worked, the overtime hours and the distance. The worked
    // ones add up to 3 days, 2 hours and 150. The 9th is not in the plan and still counts as an
    // actual day.
    const QMap<QString, TimesheetEntry> three{{"2027-04-05", {true, 2, 100}},
                                              {"2027-04-06", {true, 0, 50}},
                                              {"2027-04-09", {true, 0, 0}},
                                              // not worked: its numbers count for nothing
                                              {"2027-04-10", {false, 5, 500}}};
    struct Case {
        const char *name;
        TeamMember m;
        QMap<QString, TimesheetEntry> days;
        double actual, plan;
        QString info;  // plan days / actual days / overtime hours
    };
    // In the first case 3 days at 30000 make 90000, an overtime hour is 30000 / 12 = 2500 and two
    // make 5000, and 150 at 100 makes 15000. The plan is 2 x 30000. With planned overtime it is 2
    // x 10000 + 3 x 5000 = 35000. Without rates the money is 0, yet days and hours are still
    // counted.
    const QList<Case> cases = {
        {"day rate, overtime at a twelfth, fuel", member(30000, std::nullopt, 100), three,
         90000 + 5000 + 15000, 60000, "2/3/2"},
        {"an overtime rate of 0 is a twelfth", member(30000, 0, std::nullopt), three, 95000, 60000,
         "2/3/2"},
        {"neither rate", member(std::nullopt, std::nullopt, std::nullopt), three, 0, 0,
         "2/3/2"},
        {"planned extras", member(10000, 5000, std::nullopt, 3), {}, 0, 20000 + 15000,
         "2/0/0"},
        {"half hours", member(0, 1000, 0), {{"2027-04-05", {true, 1.5, 0}}}, 1500, 0,
         "2/1/1.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TimesheetFigures f = TimesheetFigures::of(c.m, c.days);
        EXPECT_NEAR(f.actualCost, c.actual, 1e-9);
        EXPECT_NEAR(f.planCost, c.plan, 1e-9);
        // The default number format drops trailing zeros, so 2 hours print as "2" and one and a
        // half as "1.5", matching the expected texts.
        EXPECT_EQ(QStringLiteral("%1/%2/%3").arg(f.planDays).arg(f.actualDays).arg(f.otHours), c.info);
    }
}

}  // namespace
