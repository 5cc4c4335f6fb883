// The security budget workbook: the layout of its three sheets with formulas and cached values,
// the day range, the hours and FX texts, file names, and the export's end cases.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/security/secu_budget_export_service.h"

using namespace budget_test;

namespace {

using Sheets = QList<XlsxSheet>;

const XlsxCell *at(const XlsxSheet &s, const QString &ref) {
    int col = 0, i = 0;
    while (i < ref.size() && ref.at(i).isLetter()) col = col * 26 + (ref.at(i++).unicode() - 'A' + 1);
    const int row = ref.mid(i).toInt();
    if (row < 1 || row > s.rows.size()) return nullptr;
    const XlsxRow &r = s.rows.at(row - 1);
    if (col < 1 || col > r.size() || !r.at(col - 1)) return nullptr;
    return &*r.at(col - 1);
}
QString f(const XlsxSheet &s, const QString &ref) {
    const XlsxCell *c = at(s, ref);
    return c && c->formula ? *c->formula : QStringLiteral("<none>");
}
double v(const XlsxSheet &s, const QString &ref) {
    const XlsxCell *c = at(s, ref);
    if (!c) return -1;
    if (std::holds_alternative<double>(c->value)) return std::get<double>(c->value);
    if (std::holds_alternative<qint64>(c->value)) return double(std::get<qint64>(c->value));
    return -2;
}
QString t(const XlsxSheet &s, const QString &ref) {
    const XlsxCell *c = at(s, ref);
    return c && std::holds_alternative<QString>(c->value) ? std::get<QString>(c->value) : QStringLiteral("<none>");
}

// Three places: A shooting 2026-05-04..05 with a prep day, base B1 and base, day and night lines
// (a count outside its days); B without a start but with a line; C with a start and no lines.
SecuBudgetExportService::Input fixture() {
    SecuBudgetExportService::Input in;
    SecLocation a(1, 1, 2, QDate(2026, 5, 4), 0);
    a.nev = QStringLiteral("A");
    a.hasBase = true;
    a.baseNev = QStringLiteral("B1");
    SecLocation b(2, 0, 1, std::nullopt, 0);
    b.nev = QStringLiteral("B");
    SecLocation c(3, 0, 1, QDate(2026, 5, 10), 0);
    c.nev = QStringLiteral("C");
    in.locs = {a, b, c};
    const auto line = [](qint64 id, qint64 loc, const QString &type, QList<QPair<QString, double>> counts) {
        SecurityLine l;
        l.id = id;
        l.secLocationId = loc;
        l.guardType = type;
        l.napszamok = counts;
        return l;
    };
    in.lines = {line(10, 1, "night", {{"2026-05-04", 1}}), line(11, 1, "day", {{"2026-05-04", 2}, {"2026-06-20", 1}}),
                line(12, 1, "base", {{"2026-05-03", 1}}), line(13, 2, "day", {{"2026-05-05", 3}}),
                line(14, 99, "day", {{"2026-05-05", 5}})};  // of no scheduled place: left out
    SecurityFee fee;
    fee.nev = QStringLiteral("Admin");
    fee.unit = QStringLiteral("weeks");
    fee.qty = 2;
    fee.rate = 50000;
    SecurityFee other;
    other.nev = QStringLiteral("Other");
    other.qty = 1;
    other.rate = 1000;
    in.fees = {fee, other};
    in.fxRate = 402.5;
    in.currency = QStringLiteral("EUR");
    in.projectName = QStringLiteral("Tavasz");
    return in;
}

}  // namespace

TEST(SecuBudgetWorkbook, TheLayoutOfTheThreeSheets) {
    const auto built = SecuBudgetExportService::sheets(fixture(), "FINAL", "rev 2.1", QDate(2026, 4, 1));
    ASSERT_TRUE(built);
    const XlsxSheet &top = built->at(0), &budget = built->at(1), &places = built->at(2);
    EXPECT_EQ(top.name, "TOPSHEET");
    EXPECT_EQ(budget.name, "BUDGET");
    EXPECT_EQ(places.name, "LOCATIONS");
    // Days: 7 before 05-03 to 7 after 06-20 (a counted day outside the place's days): 04-26 .. 06-27.
    const int n = int(QDate(2026, 4, 26).daysTo(QDate(2026, 6, 27))) + 1;
    EXPECT_EQ(budget.rows.at(5).size(), 7 + n);
    EXPECT_EQ(t(budget, "A1"), "SECURITY BUDGET rev 2.1");
    EXPECT_EQ(v(budget, "E3"), 403);  // the rounded rate...
    // Rows 7..10: A's base, day, night; B's day. C has no row; the line of no place is left out.
    EXPECT_EQ(t(budget, "A7"), "A");
    EXPECT_EQ(t(budget, "B7"), "B1");
    EXPECT_EQ(t(budget, "E7"), "base guard (B1)");
    EXPECT_EQ(t(budget, "E8"), "day guard");
    EXPECT_EQ(t(budget, "E9"), "night guard");
    EXPECT_EQ(t(budget, "A10"), "B");
    EXPECT_EQ(f(budget, "C8"), "F8*G8");
    EXPECT_EQ(v(budget, "C8"), 3 * 45600);
    EXPECT_EQ(f(budget, "D8"), "C8/$E$3");
    EXPECT_DOUBLE_EQ(v(budget, "D8"), 3 * 45600 / 403.0);  // ...and the quotients divide by it
    const QString z = XlsxWriter::colName(7 + n - 1);
    EXPECT_EQ(f(budget, "G8"), "SUM(H8:" + z + "8)");
    EXPECT_EQ(v(budget, "G8"), 3);
    EXPECT_EQ(at(budget, "A7")->fill, "FFBBDEFB");
    // 05-03 is column H + 7 = O: a base line blue everywhere, the day line's prep day yellow.
    EXPECT_EQ(at(budget, "O7")->fill, "FFBBDEFB");
    EXPECT_EQ(at(budget, "H7")->fill, "FFBBDEFB");
    EXPECT_EQ(at(budget, "O8")->fill, "FFFFF9C4");
    EXPECT_EQ(at(budget, "P8")->fill, "FFFFCDD2");
    EXPECT_EQ(v(budget, "P8"), 2);
    EXPECT_EQ(at(budget, "H8"), nullptr);  // no count, no phase: no cell
    // Totals: row 12 guards, 14 the fee heads, 15-16 fees, 17 fees total, 19 grand total.
    EXPECT_EQ(t(budget, "B12"), "TOTAL GUARDS");
    EXPECT_EQ(f(budget, "C12"), "SUM(C7,C8,C9,C10)");
    const double guards = 91200 + 3 * 45600 + 45600 + 3 * 45600;
    EXPECT_EQ(v(budget, "C12"), guards);
    EXPECT_EQ(t(budget, "B14"), "ADDITIONAL FEES");
    EXPECT_EQ(f(budget, "C15"), "F15*G15");
    EXPECT_EQ(t(budget, "E16"), "");
    EXPECT_EQ(t(budget, "B17"), "TOTAL FEES");
    EXPECT_EQ(f(budget, "C17"), "SUM(C15,C16)");
    EXPECT_EQ(t(budget, "B19"), "GRAND TOTAL");
    EXPECT_EQ(f(budget, "C19"), "C12+C17");
    EXPECT_EQ(v(budget, "C19"), guards + 101000);
    EXPECT_EQ(budget.freeze, QString("H7"));
    EXPECT_EQ(budget.colWidths.mid(0, 8), (QList<double>{24, 14, 13, 11, 20, 11, 8, 5}));

    EXPECT_EQ(t(top, "A2"), "FILM SECURITY BUDGET rev 2.1");
    EXPECT_EQ(f(top, "C5"), "BUDGET!C19");
    EXPECT_EQ(t(top, "A9"), "TAVASZ");
    EXPECT_EQ(t(top, "C9"), "FINAL rev 2.1");
    EXPECT_EQ(f(top, "B13"), "B12*E12");
    EXPECT_EQ(f(top, "E13"), "B12*24.0");
    EXPECT_EQ(t(top, "A13"), "Shift Rate (12h)");
    EXPECT_EQ(t(top, "D13"), "Base Rate (24h)");
    EXPECT_EQ(v(top, "E14"), 403);
    EXPECT_EQ(t(top, "B14"), "EUR");
    EXPECT_EQ(f(top, "B18"), "SUMPRODUCT((BUDGET!E$7:E$10=\"day guard\")*(BUDGET!G$7:G$10))");
    EXPECT_EQ(f(top, "B20"), "SUMPRODUCT((LEFT(BUDGET!E$7:E$10,10)=\"base guard\")*(BUDGET!G$7:G$10))");
    EXPECT_EQ(t(top, "A21"), "Admin (weeks)");
    EXPECT_EQ(t(top, "A22"), "Other");
    EXPECT_EQ(f(top, "D23"), "SUM(D18:D22)");
    EXPECT_EQ(top.colWidths, (QList<double>{20, 14, 12, 14, 12, 14}));

    EXPECT_EQ(t(places, "A1"), "HELYSZÍNEK ÉS DÁTUMOK");
    EXPECT_EQ(v(places, "A4"), 1);
    EXPECT_EQ(t(places, "H4"), "B1");
    EXPECT_EQ(t(places, "D5"), "");  // B has no start
    EXPECT_EQ(v(places, "D6"), XlsxWriter::dateSerial(QDate(2026, 5, 10)));
    EXPECT_EQ(places.rows.size(), 6);
}

TEST(SecuBudgetWorkbook, EndCasesHoursAndNames) {
    SecuBudgetExportService::Input in = fixture();
    in.lines.clear();
    in.fees.clear();
    in.params.shiftHours = 7.5;
    const auto built = SecuBudgetExportService::sheets(in, "", "", QDate(2026, 4, 1));
    ASSERT_TRUE(built);
    const XlsxSheet &top = built->at(0), &budget = built->at(1);
    EXPECT_EQ(t(budget, "B8"), "TOTAL GUARDS");
    EXPECT_EQ(f(budget, "C8"), "0");
    EXPECT_EQ(f(top, "B18"), "0");
    EXPECT_EQ(v(top, "B18"), 0);
    EXPECT_EQ(t(budget, "B11"), "TOTAL FEES");
    EXPECT_EQ(f(budget, "C11"), "0");  // of no fee rows
    EXPECT_EQ(f(budget, "C13"), "C8+C11");
    EXPECT_EQ(t(top, "A13"), "Shift Rate (7.5h)");
    EXPECT_EQ(t(top, "C9"), "DRAFT");
    EXPECT_EQ(SecuBudgetExportService::oraSzam(12), "12");
    // Nothing to export.
    in.locs = {SecLocation(1, 0, 1, std::nullopt, 0)};
    EXPECT_FALSE(SecuBudgetExportService::sheets(in, "", "", QDate(2026, 4, 1)));
    in.locs.clear();
    EXPECT_FALSE(SecuBudgetExportService::sheets(in, "", "", QDate(2026, 4, 1)));
    // A range wider than a sheet is an error.
    SecLocation wide(1, 0, 17000, QDate(2026, 1, 1), 0);
    in.locs = {wide};
    EXPECT_ANY_THROW(SecuBudgetExportService::sheets(in, "", "", QDate(2026, 4, 1)));

    const QDate d(2026, 4, 1);
    EXPECT_EQ(SecuBudgetExportService::fileName("", "projekt", "", d), "DRAFT_PROJEKT_SECU_BUDGET_2026-04-01.xlsx");
    EXPECT_EQ(SecuBudgetExportService::fileName("FINAL", "Tavasz", "rev 2.1", d),
              "FINAL_TAVASZ_SECU_BUDGET_REV_2_1_2026-04-01.xlsx");
    EXPECT_EQ(SecuBudgetExportService::fileName("../x", "p", "", d), "_X_P_SECU_BUDGET_2026-04-01.xlsx");
}

TEST_F(BudgetTest, TheSecurityExportWritesItsFileOrEndsWithTheFeeFailure) {
    const qint64 doc = draft(QStringLiteral("secu"), true);
    SecuBudgetExportService service(*client);
    EXPECT_FALSE(runTask(service.exportBudget("DRAFT", "")));  // an empty schedule
    const qint64 a = sqlId("insert into public.security_locations (project_id, draft_id, nev, shoot_start, "
                           "shoot_days) values ($1, $2, 'A', '2026-05-04', 2) returning id",
                           {project, doc});
    sqlId("insert into public.security_lines (sec_location_id, guard_type, napszamok) values ($1, 'day', "
          "'{\"2026-05-04\": 2}') returning id",
          {a});
    const std::optional<QString> path = runTask(service.exportBudget("PRELIM", "v2"));
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFile::exists(*path));
    EXPECT_TRUE(path->endsWith(QStringLiteral("_SECU_BUDGET_V2_%1.xlsx").arg(QDate::currentDate().toString("yyyy-MM-dd"))));
    QFile::remove(*path);
    // A failed fee read: no file, the failure raised.
    LocalBackend::shared().sql("revoke select on public.security_fees from authenticated");
    EXPECT_ANY_THROW(runTask(service.exportBudget("PRELIM", "v3")));
    LocalBackend::shared().sql("grant select on public.security_fees to authenticated");
    EXPECT_FALSE(QDir(AppPaths::exportsDir()).entryList({"*V3*"}).size() > 0);
}
