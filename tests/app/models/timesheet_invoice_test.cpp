// Crew invoices: reading backend rows and summing them against an entitlement.
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "models/budget_format_error.h"
#include "models/invoice_summary.h"
#include "models/timesheet_invoice.h"

namespace {

TimesheetInvoice inv(double osszeg, const QString &allapot) {
    TimesheetInvoice i;
    i.osszeg = osszeg;
    i.allapot = allapot;
    return i;
}

QJsonObject row(const char *json) { return QJsonDocument::fromJson(json).object(); }

TEST(InvoiceSummaryTest, SumsByStatusAgainstTheEntitlement) {
    struct Case {
        const char *name;
        QList<TimesheetInvoice> invoices;
        double entitlement;
        double hatra, beadva, elutasitva;
        bool tullepes, kesz;
        int darab;
    };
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
    EXPECT_FALSE(a.szamlaszam.has_value());
    EXPECT_EQ(a.allapot, "beadva");
    EXPECT_EQ(a.megjegyzes.value_or("<none>"), " A ");
    const TimesheetInvoice b = TimesheetInvoice::fromRow(
        row(R"({"id": 8, "member_id": null, "datum": null, "osszeg": "x", "allapot": "kifizetve"})"));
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
        EXPECT_THROW(TimesheetInvoice::fromRow(row(json)), BudgetFormatError);
    }
}

}  // namespace
