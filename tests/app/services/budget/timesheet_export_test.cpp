// The timesheet and invoice sheets read back by an independent reader, and the labour workbook
// read back through the budget import.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_import_service.h"
#include "services/budget/crew/labour_export_service.h"
#include "services/budget/crew/timesheet_export_service.h"
#include "support/office_recalc.h"
#include "support/workbook_reader.h"

using namespace budget_test;

namespace {

TeamMember crew(qint64 id, const QString &nev, double napidij, QStringList days, bool active = true) {
    TeamMember m;
    m.id = id;
    m.nev = nev;
    m.pozicio = nev + QStringLiteral(" pos");
    m.napidij = napidij;
    m.isActive = active;
    for (const QString &d : days) m.napszamok.append({d, 1});
    return m;
}
TeamMember extra(qint64 id, const QString &pozicio, double atalany, bool active = true) {
    TeamMember m;
    m.id = id;
    m.pozicio = pozicio;
    m.atalany = atalany;
    m.isActive = active;
    return m;
}
BudgetPhase phase(const QString &tipus, QDate start, int days, const QString &nev = {}) {
    BudgetPhase p;
    p.tipus = tipus;
    p.startDate = start;
    p.days = days;
    p.nev = nev;
    return p;
}
QJsonObject cellAt(const QJsonObject &sheet, const QString &ref) {
    return sheet.value("cells").toObject().value(ref).toObject();
}
QJsonValue v(const QJsonObject &sheet, const QString &ref) { return cellAt(sheet, ref).value("v"); }

// Aladár with a weekend day, overtime, km, an unworked day and a key that is no date; a member
// shown by its position; one without worked days; a paid, a rejected and an over-invoiced invoice.
struct Sheets {
    TeamMember a, b, none;
    Timesheet days;
    InvoiceMap inv;
    TimesheetInvoice paid;
};
Sheets sheetsFixture() {
    TeamMember a = crew(1, "Aladár", 60000, {});
    a.fuelPerKm = 100;
    TeamMember b = crew(2, "", 10000, {});  // shown by its position
    b.pozicio = "Sofőr";
    const TeamMember none = crew(3, "Semmi", 30000, {});
    Timesheet days;
    days[1] = {{"2027-04-10", {true, 2, 10}},      // a Saturday: 2 h at 60000/12, 10 km at 100
               {"2027-04-09", {true, 0, 0}},
               {"2027-04-11", {false, 0, 500}},    // not worked: counts nothing
               {"holnap", {true, 0, 0}}};          // no date: text, no weekday, no weekend look
    days[2] = {{"2027-04-09", {true, 0, 0}}};
    InvoiceMap inv;
    TimesheetInvoice paid;
    paid.osszeg = 190000;
    paid.allapot = "kifizetve";
    paid.datum = "2027-04-12";
    TimesheetInvoice rejected = paid;
    rejected.allapot = "elutasitva";
    inv[1] = {paid};
    inv[2] = {rejected};
    TimesheetInvoice over = paid;
    over.osszeg = 5;
    over.allapot = "beadva";
    inv[3] = {over};
    return {a, b, none, days, inv, paid};
}

TEST(TimesheetExport, SheetsOfDaysAndInvoices) {
    const Sheets fx = sheetsFixture();
    const TeamMember &a = fx.a, &b = fx.b, &none = fx.none;
    const Timesheet &days = fx.days;
    const InvoiceMap &inv = fx.inv;
    const TimesheetInvoice &paid = fx.paid;
    EXPECT_EQ(TimesheetExportService::jarandosag(a, days[1]), 3 * 60000 + 2 * 5000 + 10 * 100);
    const QList<XlsxSheet> sheets =
        TimesheetExportService::sheets({a, none, b}, days, inv, "FILM", "2027-04-15");
    ASSERT_EQ(sheets.size(), 2);
    const QJsonObject book = testing_support::readWorkbook(XlsxWriter::build(sheets));
    const QJsonObject t = book.value("sheets").toArray().at(0).toObject();
    EXPECT_EQ(v(t, "A1").toString(), QString::fromUtf8("FILM — TIMESHEET · 2027-04-15"));
    EXPECT_EQ(v(t, "A3").toString(), QString::fromUtf8("Aladár"));
    EXPECT_EQ(v(t, "A4").toString(), QString::fromUtf8("DÁTUM"));
    // Days in key order: 04-09, 04-10, then the text key.
    EXPECT_EQ(v(t, "A5").toInt(), XlsxWriter::dateSerial(QDate(2027, 4, 9)));
    EXPECT_EQ(v(t, "B5").toString(), "P");
    EXPECT_EQ(v(t, "B6").toString(), "Szo");
    EXPECT_EQ(v(t, "C6").toDouble(), 2);
    EXPECT_EQ(v(t, "A7").toString(), "holnap");
    EXPECT_EQ(v(t, "B7").toString(), "");
    EXPECT_EQ(sheets[0].rows[5][0]->fill, "FFEDEDED");
    EXPECT_EQ(sheets[0].rows[6][0]->fill, "");
    EXPECT_EQ(v(t, "A8").toString(), QString::fromUtf8("Összesen"));
    EXPECT_EQ(v(t, "B8").toInt(), 3);
    EXPECT_EQ(v(t, "D8").toDouble(), 10);
    EXPECT_EQ(v(t, "E8").toDouble(), 191000);
    // A member without worked days keeps its block: 0 days, empty hours and km, 0.
    EXPECT_EQ(v(t, "A10").toString(), "Semmi");
    EXPECT_EQ(v(t, "B12").toInt(), 0);
    EXPECT_EQ(v(t, "C12").toString(), "");
    EXPECT_EQ(v(t, "E12").toDouble(), 0);
    EXPECT_EQ(v(t, "A14").toString(), QString::fromUtf8("Sofőr"));
    EXPECT_EQ(v(t, "A19").toString(), QString::fromUtf8("MINDÖSSZESEN"));
    EXPECT_EQ(v(t, "B19").toInt(), 4);
    const QJsonObject s = book.value("sheets").toArray().at(1).toObject();
    EXPECT_EQ(s.value("name").toString(), QString::fromUtf8("számlák"));
    EXPECT_EQ(v(s, "E4").toString(), "kifizetve");
    EXPECT_EQ(v(s, "E6").toString(), QString::fromUtf8("elutasítva"));
    // Summary: Aladár over by 0? 191000 − 190000 = 1000 left; Semmi invoiced 5 with nothing
    // earned; Sofőr only rejected: invoiced 0.
    EXPECT_EQ(v(s, "C9").toDouble(), 190000);
    EXPECT_EQ(v(s, "E9").toDouble(), 1000);
    EXPECT_EQ(v(s, "F9").toString(), "");
    EXPECT_EQ(v(s, "F10").toString(), QString::fromUtf8("túlszámlázva"));
    EXPECT_EQ(v(s, "C11").toDouble(), 0);
    EXPECT_EQ(v(s, "A12").toString(), QString::fromUtf8("MINDÖSSZESEN"));

    // The state text at 0, 0.6 and 1 remaining; no invoices → one sheet; no days → none.
    for (const auto &[left, state] : QList<QPair<double, QString>>{{0, "kiszámlázva"}, {0.6, "kiszámlázva"}, {1, ""}}) {
        TimesheetInvoice i = paid;
        i.osszeg = 191000 - left;
        const auto sh = TimesheetExportService::szamlakLap("T", {a}, days, {{1, {i}}});
        ASSERT_TRUE(sh);
        EXPECT_EQ(std::get<QString>(sh->rows.last().at(0)->value), QString::fromUtf8("MINDÖSSZESEN"));
        const XlsxRow &row = sh->rows[sh->rows.size() - 2];
        EXPECT_EQ(std::get<QString>(row.at(5)->value), state) << left;
    }
    EXPECT_EQ(TimesheetExportService::sheets({a}, days, {}, "FILM", "2027-04-15").size(), 1);
    EXPECT_TRUE(TimesheetExportService::sheets({none}, days, inv, "FILM", "2027-04-15").isEmpty());
    EXPECT_EQ(TimesheetExportService::fileName("MY FILM", "2027-04-15"), "TIMESHEET_MY_FILM_2027-04-15.xlsx");
}

// LibreOffice opens the timesheet workbook headless and saves it again with both sheets and every
// value as written.
TEST(TimesheetExport, LibreOfficeOpensBothSheets) {
    const Sheets fx = sheetsFixture();
    const QByteArray bytes =
        XlsxWriter::build(TimesheetExportService::sheets({fx.a, fx.none, fx.b}, fx.days, fx.inv, "FILM", "2027-04-15"));
    const testing_support::OfficeRecalculation office = testing_support::recalculateWithOffice(bytes);
    ASSERT_TRUE(office.ran);
    const QJsonArray written = testing_support::readWorkbook(bytes).value("sheets").toArray();
    const QJsonArray saved = office.book.value("sheets").toArray();
    ASSERT_EQ(saved.size(), 2);
    ASSERT_EQ(written.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(saved.at(i).toObject().value("name"), written.at(i).toObject().value("name"));
        const QJsonObject after = saved.at(i).toObject().value("cells").toObject();
        const QJsonObject cells = written.at(i).toObject().value("cells").toObject();
        int compared = 0;
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            const QJsonValue value = it.value().toObject().value("v");
            if (value.isUndefined() || value == QJsonValue("")) continue;  // an empty cell
            ++compared;
            EXPECT_EQ(after.value(it.key()).toObject().value("v"), value) << i << " " << it.key().toStdString();
        }
        EXPECT_GT(compared, 20);
    }
    EXPECT_EQ(saved.at(1).toObject().value("name").toString(), QString::fromUtf8("számlák"));
}

TEST(LabourImportRoundTrip, TheImportReadsThePlanBack) {
    // A 3-day prep, a 1-day soft prep (one unmerged band cell) and a 4-day shoot, each followed
    // by days outside any phase: every phase comes back with its own length, not run on to the
    // next band or to the end of the sheet.
    const QList<DayCol> days = buildDayCols(QDate(2027, 4, 5), QDate(2027, 4, 18),
                                            {phase("prep", QDate(2027, 4, 5), 3, "Előkészítés"),
                                             phase("soft_prep", QDate(2027, 4, 9), 1),
                                             phase("shoot", QDate(2027, 4, 12), 4)});
    TeamMember a = crew(1, "Aladár", 20000, {"2027-04-05", "2027-04-12", "2027-04-13"});
    const QList<TeamMember> rows{a, crew(2, "Béla", 10000, {"2027-04-06"}), extra(3, "Kisbusz", 210000),
                                 extra(4, "Áramfejlesztő", 45000)};
    const QByteArray bytes = XlsxWriter::build({XlsxWriter::boxed(LabourExportService::sheet("Film", days, rows))});
    const ImportParseResult r =
        BudgetImportService::parse(LabourExportService::fileName("FINAL", "Film", QString(), QDate(2027, 4, 1)), bytes);
    EXPECT_EQ(r.kind, "team_plan");
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(" / ").toStdString();
    ASSERT_EQ(r.crew.size(), 2);
    EXPECT_EQ(r.crew[0].nev, QString::fromUtf8("Aladár"));
    EXPECT_EQ(r.crew[0].napidij, 20000);
    EXPECT_EQ(r.crew[0].napszamok.keys(), (QList<QString>{"2027-04-05", "2027-04-12", "2027-04-13"}));
    EXPECT_EQ(r.crew[1].napszamok.keys(), QList<QString>{"2027-04-06"});
    // The extras and nothing else: the TOTAL LABOUR line is no extra item.
    ASSERT_EQ(r.extras.size(), 2);
    EXPECT_EQ(r.extras[0].nev, "Kisbusz");
    EXPECT_EQ(r.extras[0].osszeg, 210000);
    EXPECT_EQ(r.extras[1].nev, QString::fromUtf8("Áramfejlesztő"));
    EXPECT_EQ(r.extras[1].osszeg, 45000);
    struct Expected {
        QString start, tipus, nev;
        int days;
    };
    const QList<Expected> want{{"2027-04-05", "prep", QString::fromUtf8("ELŐKÉSZÍTÉS"), 3},
                               {"2027-04-09", "soft_prep", "SOFT_PREP", 1},
                               {"2027-04-12", "shoot", "SHOOT", 4}};
    ASSERT_EQ(r.phases.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.phases[i].start, want[i].start) << i;
        EXPECT_EQ(r.phases[i].tipus, want[i].tipus) << i;
        EXPECT_EQ(r.phases[i].nev, want[i].nev) << i;
        EXPECT_EQ(r.phases[i].days, want[i].days) << i;
    }
}

}  // namespace
