// The crew plan and timesheet workbooks: the labour sheet read back by an independent reader,
// its file names, the export against the local backend, and the timesheet and invoice sheets.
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
QJsonObject readSheet(const QList<XlsxSheet> &sheets, int index = 0) {
    const QJsonObject book = testing_support::readWorkbook(XlsxWriter::build(sheets));
    return book.value("sheets").toArray().at(index).toObject();
}
QJsonObject cellAt(const QJsonObject &sheet, const QString &ref) {
    return sheet.value("cells").toObject().value(ref).toObject();
}
QString f(const QJsonObject &sheet, const QString &ref) { return cellAt(sheet, ref).value("f").toString(); }
QJsonValue v(const QJsonObject &sheet, const QString &ref) { return cellAt(sheet, ref).value("v"); }

TEST(LabourExport, TheSheetReadBack) {
    // 2027-04-29 (Thu) to 2027-05-04 (Tue): months april and may, a weekend, 1 May a holiday.
    const QList<DayCol> plain = buildDayCols(QDate(2027, 4, 29), QDate(2027, 5, 4), {}, {{"2027-05-01", "Munka"}});
    TeamMember a = crew(1, "Aladár", 20000, {"2027-04-29", "2027-04-30", "2027-05-03"});
    a.expectedOt = 2;
    const TeamMember b = crew(2, "Béla", 10000, {"2027-05-04"});
    const TeamMember gone = crew(3, "Inaktív", 99999, {"2027-04-29"}, false);
    const TeamMember c = crew(4, "Cili", 5000, {});
    const QList<TeamMember> rows{a, gone, b, c, extra(5, "Kisbusz", 210000), extra(6, "Parkolás", 1000, false)};
    const XlsxSheet sh = LabourExportService::sheet("Film", rows, plain);
    EXPECT_EQ(sh.freeze.value_or(""), "F5");
    EXPECT_EQ(sh.colWidths.mid(0, 6), (QList<double>{30.3, 26.8, 20.3, 10.5, 11.5, 5.66}));
    EXPECT_EQ(sh.colWidths.size(), 5 + 6);
    EXPECT_EQ(sh.rowHeights.value(4), 32);
    EXPECT_EQ(sh.rows[3][5]->numFmt, "m\".\" d\".\"");
    EXPECT_EQ(sh.rows[3][7]->fill, "FFC00000");  // 1 May
    EXPECT_EQ(sh.rows[3][8]->fill, "FFEDEDED");  // Sunday
    const QJsonObject s = readSheet({XlsxWriter::boxed(sh)});
    EXPECT_EQ(v(s, "A1").toString(), "FILM - LOCATION DEPARTMENT TEAMPLAN");
    // No phases: rows 1 and 2 empty from F on; row 3 names the months.
    EXPECT_TRUE(v(s, "F1").isUndefined() || v(s, "F1").toString().isEmpty());
    EXPECT_TRUE(v(s, "F2").isUndefined() || v(s, "F2").toString().isEmpty());
    EXPECT_EQ(v(s, "F3").toString(), "april");
    EXPECT_EQ(v(s, "H3").toString(), "may");
    EXPECT_EQ(v(s, "F4").toInt(), XlsxWriter::dateSerial(QDate(2027, 4, 29)));
    // Aladár: 3 days at 20000 and 2 hours at 20000/12, the extras with two decimals.
    EXPECT_EQ(v(s, "A6").toString(), QString::fromUtf8("Aladár"));
    EXPECT_EQ(f(s, "C6"), "D6*E6+3333.33");
    EXPECT_NEAR(v(s, "C6").toDouble(), 63333.33, 1e-9);
    EXPECT_EQ(f(s, "E6"), "SUM(F6:K6)");
    EXPECT_EQ(v(s, "E6").toInt(), 3);
    EXPECT_EQ(v(s, "F6").toInt(), 1);
    // The inactive member is absent; Béla without extras has the bare formula.
    EXPECT_EQ(v(s, "A8").toString(), QString::fromUtf8("Béla"));
    EXPECT_EQ(f(s, "C8"), "D8*E8");
    EXPECT_EQ(v(s, "A10").toString(), "Cili");
    // Extras without gaps, the inactive one too; the total.
    EXPECT_EQ(v(s, "B12").toString(), "Kisbusz");
    EXPECT_EQ(v(s, "B13").toString(), QString::fromUtf8("Parkolás"));
    EXPECT_EQ(v(s, "A14").toString(), "TOTAL LABOUR");
    EXPECT_EQ(f(s, "C14"), "SUM(C6,C8,C10)+C12+C13");
    EXPECT_NEAR(v(s, "C14").toDouble(), 63333.33 + 10000 + 0 + 210000 + 1000, 1e-6);
    EXPECT_EQ(s.value("merges").toArray().first().toString(), "A1:E2");
    EXPECT_EQ(s.value("merges").toArray().last().toString(), "A14:B14");

    // Bands: a prep phase of three days (one week run), then a shoot day; merges in order.
    const QList<DayCol> banded = buildDayCols(QDate(2027, 4, 29), QDate(2027, 5, 4),
                                              {phase("prep", QDate(2027, 4, 29), 3, "Előkészítés"),
                                               phase("shoot", QDate(2027, 5, 3), 2)});
    const XlsxSheet bs = LabourExportService::sheet("Film", {}, banded);
    EXPECT_EQ(bs.merges, (QStringList{"F1:H1", "J1:K1", "A1:E2", "F2:H2", "J2:K2", "F3:G3", "H3:K3", "A6:B6"}));
    EXPECT_EQ(bs.rows[0][5]->value, XlsxValue(QString::fromUtf8("ELŐKÉSZÍTÉS")));
    EXPECT_EQ(bs.rows[0][5]->fill, "FFFFF9C4");
    EXPECT_EQ(bs.rows[0][9]->fill, "FFF0373A");
    EXPECT_EQ(bs.rows[0][9]->fontColor, "FFFFFFFF");
    EXPECT_EQ(bs.rows[1][5]->value, XlsxValue(QStringLiteral("WEEK 1")));
    // Nothing to list: the total is "0".
    EXPECT_EQ(bs.rows[5][2]->formula.value_or(""), "0");

    // A phase before the start widens the period.
    const auto p = LabourExportService::period(QDate(2027, 5, 1), QDate(2027, 5, 10), {phase("prep", QDate(2027, 4, 20), 2)});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, QDate(2027, 4, 20));
    EXPECT_EQ(p->second, QDate(2027, 5, 10));
    EXPECT_FALSE(LabourExportService::period(QDate(2027, 5, 10), QDate(2027, 5, 1), {}));
}

TEST(LabourExport, FileNames) {
    const QDate today(2027, 4, 5);
    struct Case {
        std::optional<QString> stage, label;
        const char *expected;
    };
    const QList<Case> cases = {
        {QString("FINAL"), std::nullopt, "FINAL_MY_FILM_TEAM_PLAN_2027-04-05.xlsx"},
        {QString("  "), std::nullopt, "DRAFT_MY_FILM_TEAM_PLAN_2027-04-05.xlsx"},
        {std::nullopt, QString("v2 final"), "DRAFT_MY_FILM_TEAM_PLAN_V2_FINAL_2027-04-05.xlsx"},
        {QString("prelim"), QString("a/b:c"), "PRELIM_MY_FILM_TEAM_PLAN_A_B_C_2027-04-05.xlsx"},
        {QString("../x"), std::nullopt, "X_MY_FILM_TEAM_PLAN_2027-04-05.xlsx"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LabourExportService::fileName(c.stage, "My film", c.label, today), c.expected);
}

class LabourExportBackend : public BudgetTest {};

TEST_F(LabourExportBackend, SavesThePlanAndRefusesAPeriodNoSheetHolds) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    foTeamDraft().set(doc);
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, napidij, napszamok) values "
             "($1, $2, 'Nagy', 1000, '{\"2027-04-06\": 1}')",
             {project, doc});
    Project pr = projectValue(project);
    pr.kezdoDatum = QDateTime(QDate(2027, 4, 5), QTime(0, 0));
    pr.vegDatum = QDateTime(QDate(2027, 4, 9), QTime(0, 0));
    currentProject().set(pr);
    exportUploadDocs().set(false);
    LabourExportService service(*client);
    const std::optional<QString> path = runTask(service.exportPlan(QString("FINAL"), std::nullopt));
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFileInfo(*path).fileName().startsWith("FINAL_"));
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject book = testing_support::readWorkbook(file.readAll());
    const QJsonObject s = book.value("sheets").toArray().at(0).toObject();
    EXPECT_EQ(s.value("name").toString(), "labour");
    EXPECT_EQ(v(s, "A6").toString(), "Nagy");
    // A year typed wrong: more days than a sheet has columns.
    pr.vegDatum = QDateTime(QDate(2097, 4, 9), QTime(0, 0));
    currentProject().set(pr);
    EXPECT_ANY_THROW(runTask(service.exportPlan(QString("FINAL"), std::nullopt)));
    // No dates and no phases: nothing.
    pr.kezdoDatum.reset();
    pr.vegDatum.reset();
    currentProject().set(pr);
    EXPECT_FALSE(runTask(service.exportPlan(std::nullopt, std::nullopt)));
    exportUploadDocs().set(true);
}

TEST(TimesheetExport, SheetsOfDaysAndInvoices) {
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

TEST(LabourExport, TheImportReadsThePlanBack) {
    const QList<DayCol> days = buildDayCols(QDate(2027, 4, 5), QDate(2027, 4, 18),
                                            {phase("prep", QDate(2027, 4, 5), 3, "Előkészítés"),
                                             phase("shoot", QDate(2027, 4, 12), 4)});
    TeamMember a = crew(1, "Aladár", 20000, {"2027-04-05", "2027-04-12", "2027-04-13"});
    const QList<TeamMember> rows{a, crew(2, "Béla", 10000, {"2027-04-06"}), extra(3, "Kisbusz", 210000)};
    const QByteArray bytes = XlsxWriter::build({XlsxWriter::boxed(LabourExportService::sheet("Film", rows, days))});
    const ImportParseResult r =
        BudgetImportService::parse(LabourExportService::fileName(QString("FINAL"), "Film", std::nullopt, QDate(2027, 4, 1)), bytes);
    EXPECT_EQ(r.kind, "team_plan");
    ASSERT_EQ(r.crew.size(), 2);
    EXPECT_EQ(r.crew[0].nev, QString::fromUtf8("Aladár"));
    EXPECT_EQ(r.crew[0].napidij, 20000);
    EXPECT_EQ(r.crew[0].napszamok.keys(), (QList<QString>{"2027-04-05", "2027-04-12", "2027-04-13"}));
    EXPECT_EQ(r.crew[1].napszamok.keys(), QList<QString>{"2027-04-06"});
    // (The reader also takes the TOTAL LABOUR line for an extra item; that is the import's.)
    ASSERT_GE(r.extras.size(), 1);
    EXPECT_EQ(r.extras[0].nev, "Kisbusz");
    EXPECT_EQ(r.extras[0].osszeg, 210000);
    ASSERT_EQ(r.phases.size(), 2);
    // The phases' starts and types come back; their lengths are the import's reading (it runs
    // each band to the next one).
    EXPECT_EQ(r.phases[0].start, "2027-04-05");
    EXPECT_EQ(r.phases[1].start, "2027-04-12");
    EXPECT_EQ(r.phases[1].tipus, "shoot");
}

}  // namespace
