// The labour workbook: the layout read back by an independent reader, the formulas with their
// cached values, the extras and the total, the file names, and the export against the local
// backend.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/crew/labour_export_service.h"
#include "support/office_recalc.h"
#include "support/workbook_reader.h"

using namespace budget_test;

namespace {

TeamMember crewRow(qint64 id, const QString &nev, double rate, QList<QPair<QString, double>> days,
                   bool active = true) {
    TeamMember m;
    m.id = id;
    m.nev = nev;
    m.pozicio = "Poz " + nev;
    m.napidij = rate;
    m.napszamok = std::move(days);
    m.isActive = active;
    return m;
}

TeamMember extraRow(qint64 id, const QString &label, double amount, bool active = true) {
    TeamMember m;
    m.id = id;
    m.pozicio = label;
    m.atalany = amount;
    m.isActive = active;
    return m;
}

QJsonObject cells(const XlsxSheet &sheet) {
    const QJsonObject book = testing_support::readWorkbook(XlsxWriter::build({XlsxWriter::boxed(sheet)}));
    return book.value("sheets").toArray().first().toObject().value("cells").toObject();
}
QString v(const QJsonObject &c, const QString &ref) {
    return c.value(ref).toObject().value("v").toVariant().toString();
}
QString f(const QJsonObject &c, const QString &ref) { return c.value(ref).toObject().value("f").toString(); }

// 2027-04-30 (Friday) to 2027-05-03: months april and may, no bands, no weeks, 05-01 a holiday.
// Nagy with extras of 2 expected hours, Tóth without days, an inactive crew row, and two extras
// (the second inactive).
struct Plan {
    QList<DayCol> cols;
    QList<TeamMember> rows;
};
Plan smallPlan() {
    Plan plan;
    plan.cols = buildDayCols(QDate(2027, 4, 30), QDate(2027, 5, 3), {}, {{"2027-05-01", "Munka"}});
    TeamMember a = crewRow(1, "Nagy", 20000, {{"2027-04-30", 1}, {"2027-05-02", 1}, {"2027-05-03", 1}});
    a.expectedOt = 2;  // no ot_rate: 20000 / 12 an hour
    const TeamMember b = crewRow(2, "Tóth", 10000, {});
    const TeamMember hidden = crewRow(3, "Rejtett", 99999, {{"2027-04-30", 1}}, false);
    const TeamMember bus = extraRow(4, "Kisbusz", 5000);
    const TeamMember archive = extraRow(5, "Archívum", 700, false);  // an inactive extra still counts
    plan.rows = {a, b, hidden, bus, archive};
    return plan;
}

// 50 crew rows over 400 days with twelve prep, shoot and wrap phases and two holidays: the
// project's 350 days, widened to 391 by the phases and to 400 by the crew's last planned days.
// Each row is planned on every second day (some a half day) with its own rate and expected
// overtime, a separate overtime rate on some; four extras.
Plan largePlan() {
    Plan plan;
    QList<BudgetPhase> phases;
    const char *types[] = {"prep", "shoot", "wrap"};
    for (int i = 0; i < 12; ++i) {
        BudgetPhase p;
        p.tipus = QString::fromLatin1(types[i % 3]);
        p.nev = QStringLiteral("Fázis %1").arg(i);
        p.startDate = QDate(2027, 1, 1).addDays(i * 33);
        p.days = 28;
        phases.append(p);
    }
    for (int i = 0; i < 50; ++i) {
        QList<QPair<QString, double>> days;
        for (int d = i % 2; d < 400; d += 2)
            days.append({QDate(2027, 1, 1).addDays(d).toString(Qt::ISODate), d % 7 == 3 ? 0.5 : 1});
        TeamMember m = crewRow(i + 1, QStringLiteral("Stábtag %1").arg(i), 30000 + 333.33 * i, days);
        m.expectedOt = i % 4;
        if (i % 5 == 0) m.otRate = 4100.5;
        plan.rows.append(m);
    }
    for (int i = 0; i < 4; ++i) plan.rows.append(extraRow(100 + i, QStringLiteral("Tétel %1").arg(i), 12345.67 * (i + 1)));
    const auto period = LabourExportService::period(QDate(2027, 1, 1), QDate(2027, 1, 1).addDays(349), phases, plan.rows);
    if (period)
        plan.cols = buildDayCols(period->first, period->second, phases,
                                 {{"2027-03-15", "Nemzeti ünnep"}, {"2027-08-20", "Államalapítás"}});
    return plan;
}

TEST(LabourExportTest, DatesWithoutPhasesAndTheCrewRows) {
    const Plan plan = smallPlan();
    const XlsxSheet sheet = LabourExportService::sheet("Tavasz", plan.cols, plan.rows);
    const QJsonObject c = cells(sheet);
    EXPECT_EQ(v(c, "A1"), "TAVASZ - LOCATION DEPARTMENT TEAMPLAN");
    EXPECT_EQ(v(c, "F1"), "");
    EXPECT_EQ(v(c, "F2"), "");
    EXPECT_EQ(v(c, "F3"), "april");
    EXPECT_EQ(v(c, "G3"), "may");
    EXPECT_EQ(v(c, "A4"), "NAME");
    EXPECT_EQ(v(c, "E4"), "ESTIMATED DAYS");
    EXPECT_EQ(v(c, "F4"), QString::number(XlsxWriter::dateSerial(QDate(2027, 4, 30))));
    // Row 6: the first crew row with its extras to two decimals; row 8 the second.
    EXPECT_EQ(v(c, "A6"), "Nagy");
    EXPECT_EQ(f(c, "C6"), "D6*E6+3333.33");
    EXPECT_DOUBLE_EQ(c.value("C6").toObject().value("v").toDouble(), 63333.33);
    EXPECT_EQ(f(c, "E6"), "SUM(F6:I6)");
    EXPECT_EQ(v(c, "E6"), "3");
    EXPECT_EQ(v(c, "F6"), "1");
    EXPECT_FALSE(c.contains("G6") && c.value("G6").toObject().contains("v"));  // the holiday, unplanned
    EXPECT_EQ(f(c, "C8"), "D8*E8");
    EXPECT_EQ(v(c, "A8"), "Tóth");
    // The inactive crew row is absent; the extras follow without gaps, the inactive one too.
    EXPECT_EQ(v(c, "B10"), "Kisbusz");
    EXPECT_EQ(v(c, "B11"), "Archívum");
    EXPECT_EQ(v(c, "A12"), "TOTAL LABOUR");
    EXPECT_EQ(f(c, "C12"), "SUM(C6,C8)+C10+C11");
    EXPECT_DOUBLE_EQ(c.value("C12").toObject().value("v").toDouble(), 63333.33 + 0 + 5000 + 700);
    // Settings.
    EXPECT_EQ(sheet.name, "labour");
    EXPECT_EQ(sheet.freeze.value_or(""), "F5");
    EXPECT_EQ(sheet.colWidths.mid(0, 6), (QList<double>{30.3, 26.8, 20.3, 10.5, 11.5, 5.66}));
    EXPECT_EQ(sheet.rowHeights.value(4), 32);
    EXPECT_EQ(sheet.merges, (QStringList{"A1:E2", "G3:I3", "A12:B12"}));
    // Holiday and weekend heads.
    const XlsxCell &holiday = *sheet.rows[3][6];
    EXPECT_EQ(holiday.fill, "FFC00000");
    EXPECT_EQ(holiday.fontColor, "FFFFFFFF");
    EXPECT_EQ(sheet.rows[3][7]->fill, "FFEDEDED");  // Sunday
    EXPECT_EQ(sheet.rows[7][7]->fill, "FFEDEDED");  // the second row's unplanned Sunday
}

TEST(LabourExportTest, BandsWeeksMergesAndTheTotalFormulas) {
    BudgetPhase prep, shoot;
    prep.nev = "Előkészítés";
    prep.tipus = "prep";
    prep.startDate = QDate(2027, 4, 1);  // Thursday
    prep.days = 3;
    shoot.nev = "";
    shoot.tipus = "shoot";
    shoot.startDate = QDate(2027, 4, 5);
    shoot.days = 8;
    const QList<DayCol> cols = buildDayCols(QDate(2027, 4, 1), QDate(2027, 4, 12), {prep, shoot});
    const QList<TeamMember> rows = {crewRow(1, "A", 1, {}), crewRow(2, "B", 1, {}), crewRow(3, "C", 1, {}),
                                    extraRow(4, "X", 1), extraRow(5, "Y", 2)};
    const XlsxSheet sheet = LabourExportService::sheet("P", cols, rows);
    EXPECT_EQ(sheet.merges, (QStringList{"F1:H1", "J1:Q1", "A1:E2", "F2:H2", "J2:P2", "F3:Q3", "A14:B14"}));
    const QJsonObject c = cells(sheet);
    EXPECT_EQ(v(c, "F1"), "ELŐKÉSZÍTÉS");
    EXPECT_EQ(v(c, "J1"), "SHOOT");
    EXPECT_EQ(sheet.rows[0][9]->fill, "FFF0373A");
    EXPECT_EQ(sheet.rows[0][5]->fill, "FFFFF9C4");
    EXPECT_EQ(v(c, "J2"), "WEEK 1");
    EXPECT_EQ(v(c, "Q2"), "WEEK 2");
    EXPECT_EQ(v(c, "I2"), "");  // the off day
    EXPECT_EQ(f(c, "C14"), "SUM(C6,C8,C10)+C12+C13");
    // Neither crew nor extras: "0"; extras only: joined by "+".
    EXPECT_EQ(f(cells(LabourExportService::sheet("P", cols, {})), "C6"), "0");
    EXPECT_EQ(f(cells(LabourExportService::sheet("P", cols, {extraRow(1, "X", 1), extraRow(2, "Y", 1)})), "C8"),
              "C6+C7");
    // A period past a sheet's columns ends with an error.
    const QList<DayCol> tooMany = buildDayCols(QDate(2027, 1, 1), QDate(2027, 1, 1).addDays(16400), {});
    EXPECT_THROW(LabourExportService::sheet("P", tooMany, {}), std::runtime_error);
}

TEST(LabourExportTest, ThePeriodAndTheFileNames) {
    BudgetPhase early;
    early.startDate = QDate(2027, 3, 25);
    early.days = 3;
    EXPECT_EQ(LabourExportService::period(QDate(2027, 4, 1), QDate(2027, 4, 30), {early}),
              (std::pair{QDate(2027, 3, 25), QDate(2027, 4, 30)}));
    EXPECT_FALSE(LabourExportService::period(QDate(2027, 4, 1), std::nullopt, {}));
    EXPECT_FALSE(LabourExportService::period(QDate(2027, 4, 30), QDate(2027, 4, 1), {}));
    // Widened by the planned days of the rows the sheet lists, not by an inactive row's, a lump
    // sum's or an unplanned day; a plan gives no period without the project's.
    TeamMember lump = extraRow(3, "X", 1);
    lump.napszamok = {{"2027-06-01", 1}};
    const QList<TeamMember> rows = {crewRow(1, "A", 1, {{"2027-03-20", 1}, {"2027-05-05", 0}}),
                                    crewRow(2, "B", 1, {{"2027-05-10", 1}}, false), lump};
    EXPECT_EQ(LabourExportService::period(QDate(2027, 4, 1), QDate(2027, 4, 30), {}, rows),
              (std::pair{QDate(2027, 3, 20), QDate(2027, 4, 30)}));
    EXPECT_FALSE(LabourExportService::period(std::nullopt, std::nullopt, {}, rows));
    struct Case {
        QString stage, label, expected;
    };
    const QDate day(2027, 4, 5);
    const QList<Case> cases = {
        {"FINAL", "", "FINAL_TAVASZ_1_TEAM_PLAN_2027-04-05.xlsx"},
        {"  ", "", "DRAFT_TAVASZ_1_TEAM_PLAN_2027-04-05.xlsx"},
        {"", "v2 final", "DRAFT_TAVASZ_1_TEAM_PLAN_V2_FINAL_2027-04-05.xlsx"},
        {"prelim", "a/b:c", "PRELIM_TAVASZ_1_TEAM_PLAN_A_B_C_2027-04-05.xlsx"},
        {"../x", "", "X_TAVASZ_1_TEAM_PLAN_2027-04-05.xlsx"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LabourExportService::fileName(c.stage, "Tavasz 1", c.label, day), c.expected)
            << c.stage.toStdString();
    EXPECT_EQ(LabourExportService::fileName("", "", "", day), "DRAFT_PROJEKT_TEAM_PLAN_2027-04-05.xlsx");
}

// 300 crew rows, more than a function takes arguments, over the small plan's four days: each
// planned on one to three of the days at its own rate; three extras.
Plan manyRowsPlan() {
    Plan plan;
    plan.cols = smallPlan().cols;
    const char *keys[] = {"2027-04-30", "2027-05-01", "2027-05-02", "2027-05-03"};
    for (int i = 0; i < 300; ++i) {
        QList<QPair<QString, double>> days;
        for (int d = 0; d <= i % 3; ++d) days.append({QString::fromLatin1(keys[(i + d) % 4]), 1});
        plan.rows.append(crewRow(i + 1, QStringLiteral("Stábtag %1").arg(i), 20000 + 101.5 * i, days));
    }
    for (int i = 0; i < 3; ++i) plan.rows.append(extraRow(1000 + i, QStringLiteral("Tétel %1").arg(i), 1000.25 * (i + 1)));
    return plan;
}

// LibreOffice opens the workbook headless, recalculates every formula and saves it: each cost,
// plan-day and total formula gives its cached value, for the small plan, for 50 rows × 400 days
// and for 300 crew rows (the total past 255 of them).
TEST(LabourExportTest, LibreOfficeRecalculatesItToItsCachedValues) {
    const struct {
        const char *what;
        Plan plan;
        int crew;
        int days;
    } plans[] = {{"small plan", smallPlan(), 2, 4},
                 {"50 rows x 400 days", largePlan(), 50, 400},
                 {"300 crew rows", manyRowsPlan(), 300, 4}};
    for (const auto &p : plans) {
        SCOPED_TRACE(p.what);
        ASSERT_EQ(p.plan.cols.size(), p.days);
        const QByteArray bytes = XlsxWriter::build({XlsxWriter::boxed(LabourExportService::sheet("Tavasz", p.plan.cols, p.plan.rows))});
        const testing_support::OfficeRecalculation office = testing_support::recalculateWithOffice(bytes);
        ASSERT_TRUE(office.ran);
        EXPECT_EQ(office.formulas, 2 * p.crew + 1);  // C and E of each crew row, and the total
        EXPECT_TRUE(office.uncached.isEmpty()) << office.uncached.join(' ').toStdString();
        EXPECT_TRUE(office.differences.isEmpty())
            << office.differences.size() << " differ, first: "
            << QJsonDocument(office.differences.first().toObject()).toJson(QJsonDocument::Compact).toStdString();
    }
}

// Planned keys another client or a hand edit can store but no column has: "holnap", "2027-5-3"
// and "2027/05/09" (which ISO date parsing reads as 05-09). They widen no period and count in no
// row's cached days, cost or the total, so LibreOffice recalculates the sheet to its cached values.
TEST(LabourExportTest, PlannedKeysThatAreNoDateCountInNoFigure) {
    TeamMember nagy = crewRow(1, "Nagy", 20000,
                              {{"2027-04-30", 1}, {"2027-05-02", 1}, {"holnap", 1}, {"2027-5-3", 1}, {"2027/05/09", 1}});
    nagy.expectedOt = 2;  // 20000 / 12 an hour: + 3333.33
    const QList<TeamMember> rows = {nagy, crewRow(2, "Kiss", 10000, {{"2027-05-03", 1}, {"x", 1}}), extraRow(3, "Kisbusz", 5000)};
    const auto range = LabourExportService::period(QDate(2027, 4, 30), QDate(2027, 5, 3), {}, rows);
    ASSERT_TRUE(range);
    EXPECT_EQ(*range, (std::pair{QDate(2027, 4, 30), QDate(2027, 5, 3)}));
    const QList<DayCol> cols = buildDayCols(range->first, range->second, {});
    const XlsxSheet sheet = LabourExportService::sheet("Tavasz", cols, rows);
    const QJsonObject c = cells(sheet);
    EXPECT_EQ(f(c, "E6"), "SUM(F6:I6)");
    EXPECT_EQ(v(c, "E6"), "2");
    EXPECT_DOUBLE_EQ(c.value("C6").toObject().value("v").toDouble(), 2 * 20000 + 3333.33);
    EXPECT_EQ(v(c, "E8"), "1");
    EXPECT_DOUBLE_EQ(c.value("C8").toObject().value("v").toDouble(), 10000);
    EXPECT_EQ(f(c, "C11"), "SUM(C6,C8)+C10");
    EXPECT_DOUBLE_EQ(c.value("C11").toObject().value("v").toDouble(), 43333.33 + 10000 + 5000);

    const testing_support::OfficeRecalculation office =
        testing_support::recalculateWithOffice(XlsxWriter::build({XlsxWriter::boxed(sheet)}));
    ASSERT_TRUE(office.ran);
    EXPECT_EQ(office.formulas, 2 * 2 + 1);
    EXPECT_TRUE(office.differences.isEmpty())
        << office.differences.size() << " differ, first: "
        << QJsonDocument(office.differences.first().toObject()).toJson(QJsonDocument::Compact).toStdString();
}

class LabourExportBackendTest : public BudgetTest {};

TEST_F(LabourExportBackendTest, TheExportWritesThePlan) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    foTeamDraft().set(doc);
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, napidij, napszamok, is_active) values "
             "($1, $2, 'Aktív', 1000, '{\"2027-04-06\": 1, \"2027-04-12\": 1}', true), ($1, $2, 'Inaktív', 1000, '{}', false)",
             {project, doc});
    LabourExportService service(*client);
    // No dates and no phases: nothing.
    EXPECT_FALSE(runTask(service.exportPlan("FINAL", "")));
    Project p = projectValue(project);
    p.kezdoDatum = QDateTime(QDate(2027, 4, 5), QTime(0, 0));
    p.vegDatum = QDateTime(QDate(2027, 4, 9), QTime(0, 0));
    currentProject().set(p);
    const std::optional<QString> path = runTask(service.exportPlan("FINAL", "v1"));
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).fileName(),
              LabourExportService::fileName("FINAL", p.nev, "v1", QDate::currentDate()));
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject book = testing_support::readWorkbook(file.readAll());
    const QJsonObject c = book.value("sheets").toArray().first().toObject().value("cells").toObject();
    EXPECT_EQ(v(c, "A6"), "Aktív");
    EXPECT_EQ(v(c, "G6"), "1");
    // The day planned after the project's end widens the period to 04-12 (column M).
    EXPECT_EQ(f(c, "E6"), "SUM(F6:M6)");
    EXPECT_EQ(v(c, "E6"), "2");
    EXPECT_EQ(v(c, "A8"), "TOTAL LABOUR");
    EXPECT_EQ(f(c, "C8"), "SUM(C6)");
}

}  // namespace
