// The security budget workbook: the layout of its three sheets with formulas and cached values,
// the day range, the hours and FX texts, file names, and the export's end cases.
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/security/secu_budget_export_service.h"
#include "support/office_recalc.h"
#include "support/workbook_reader.h"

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

// 180 lines over 214 day columns for 60 places (each with 2 prep days, 8 to 12 shoot days with a
// hold day and a wrap day), started three days apart, every other one with a named base; a base, a
// day and a night line each, counting 1, 2 or a half on every day of the place, the last day line
// one more count on a day after every place. Three fees.
SecuBudgetExportService::Input largePlan(int places = 60) {
    SecuBudgetExportService::Input in;
    const QDate first(2026, 3, 8);
    for (int p = 0; p < places; ++p) {
        SecLocation loc(p + 1, 2, 8 + p % 5, first.addDays(2 + 3 * p), 1);
        loc.nev = QStringLiteral("Hely %1").arg(p);
        loc.hasBase = p % 2 == 0;
        if (loc.hasBase) loc.baseNev = QStringLiteral("B%1").arg(p);
        loc.holdNapok = {first.addDays(4 + 3 * p).toString("yyyy-MM-dd")};
        in.locs.append(loc);
        for (const char *type : {"night", "base", "day"}) {
            SecurityLine l;
            l.id = int(in.lines.size()) + 1;
            l.secLocationId = loc.id;
            l.guardType = QString::fromLatin1(type);
            int k = 0;
            for (const SecDay &d : loc.days()) l.napszamok.append({d.key(), (k++ % 3 == 2) ? 0.5 : 1 + k % 2});
            if (p == places - 1 && l.guardType == QLatin1String("day")) l.napszamok.append({first.addDays(199).toString("yyyy-MM-dd"), 4});
            in.lines.append(l);
        }
    }
    for (const char *name : {"Administration Fee", "Permission Fee", "Other"}) {
        SecurityFee f;
        f.nev = QString::fromLatin1(name);
        f.unit = QStringLiteral("weeks");
        f.qty = 3;
        f.rate = 20000.5;
        in.fees.append(f);
    }
    in.fxRate = 391.46;
    in.currency = QStringLiteral("EUR");
    return in;
}

// The workbook as the export writes it: the three sheets framed and built in the default font.
QByteArray workbookOf(const SecuBudgetExportService::Input &in) {
    const auto built = SecuBudgetExportService::sheets(in, "FINAL", "rev 2.1", QDate(2026, 4, 1));
    if (!built) return {};
    QList<XlsxSheet> framed;
    for (const XlsxSheet &s : *built) framed << XlsxWriter::boxed(s);
    return XlsxWriter::build(framed);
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
    EXPECT_EQ(t(places, "I3"), "HOLD DAYS");  // after the eight columns older files have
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

// A small plan in the backend exported to its file and read back by an independent reader: the
// sheets in order and the key cells with their formulas and cached values. Rates 4000 HUF/h for
// 12 h (48 000 a shift, 96 000 a base day), FX 402.5 EUR held as 403; place A shoots 05-04..05
// with a prep day and base B1 (base, day and night lines, a count on 06-20 outside its days), B has
// no start and a base without a name (a day line of 3). Fees come highest position first.
TEST_F(BudgetTest, TheExportedFileReadsBackWithItsSheetsFormulasAndValues) {
    const qint64 doc = draft(QStringLiteral("secu"), true);
    std::optional<Project> p = currentProject().value();
    ASSERT_TRUE(p);
    p->nev = QStringLiteral("Tavaszi forgatás");
    p->fxRate = 402.5;
    p->fxCurrency = QStringLiteral("eur");
    currentProject().set(p);
    sqlId("insert into public.security_params (project_id, draft_id, guard_fee, shift_hours) values ($1, $2, "
          "4000, 12) returning id",
          {project, doc});
    const qint64 a = sqlId("insert into public.security_locations (project_id, draft_id, nev, shoot_start, "
                           "shoot_days, prep_days, has_base, base_nev) values ($1, $2, 'A', '2026-05-04', 2, "
                           "1, true, 'B1') returning id",
                           {project, doc});
    const qint64 b = sqlId("insert into public.security_locations (project_id, draft_id, nev, shoot_days, "
                           "has_base) values ($1, $2, 'B', 1, true) returning id",
                           {project, doc});
    const auto line = [](qint64 loc, const char *type, const char *counts) {
        sqlId(QStringLiteral("insert into public.security_lines (sec_location_id, guard_type, napszamok) "
                             "values ($1, $2, $3::jsonb) returning id"),
              {loc, QString::fromLatin1(type), QString::fromLatin1(counts)});
    };
    line(a, "night", R"({"2026-05-04": 1})");
    line(a, "day", R"({"2026-05-04": 2, "2026-06-20": 1})");
    line(a, "base", R"({"2026-05-03": 1})");
    line(b, "day", R"({"2026-05-05": 3})");
    sqlId("insert into public.security_fees (project_id, draft_id, nev, unit, qty, rate, sorrend) values "
          "($1, $2, 'Admin', 'weeks', 2, 50000, 1), ($1, $2, 'Other', null, 1, 1000, 0) returning id",
          {project, doc});

    SecuBudgetExportService service(*client);
    const std::optional<QString> path = runTask(service.exportBudget("prelim", "v2"));
    ASSERT_TRUE(path);
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(*path);
    const QJsonArray sheets = testing_support::readWorkbook(bytes).value("sheets").toArray();
    ASSERT_EQ(sheets.size(), 3);
    QStringList names;
    for (const QJsonValue &s : sheets) names << s.toObject().value("name").toString();
    EXPECT_EQ(names, (QStringList{"TOPSHEET", "BUDGET", "LOCATIONS"}));

    // Days 04-26 .. 06-27 (7 around 05-03 and 06-20) from column H; 05-04 is column P.
    const int days = int(QDate(2026, 4, 26).daysTo(QDate(2026, 6, 27))) + 1;
    const QString z = XlsxWriter::colName(7 + days - 1);
    const double base = 96000, day = 48000, guards = base + 3 * day + day + 3 * day, fees = 101000;
    const QString dayShifts = R"(SUMPRODUCT((BUDGET!E$7:E$10="day guard")*(BUDGET!G$7:G$10)))";
    const QString baseShifts = R"(SUMPRODUCT((LEFT(BUDGET!E$7:E$10,10)="base guard")*(BUDGET!G$7:G$10)))";
    struct Cell {
        int sheet;
        const char *ref;
        QString formula;  // empty: none
        QJsonValue value;  // Undefined: not checked
    };
    const Cell cells[] = {
        {0, "A2", "", "FILM SECURITY BUDGET v2"},
        {0, "C5", "BUDGET!C19", guards + fees},
        {0, "A9", "", "TAVASZI FORGATÁS"},
        {0, "C9", "", "PRELIM v2"},
        {0, "A13", "", "Shift Rate (12h)"},
        {0, "B13", "B12*E12", day},
        {0, "D13", "", "Base Rate (24h)"},
        {0, "E13", "B12*24.0", base},
        {0, "B14", "", "EUR"},
        {0, "E14", "", 403},
        {0, "B18", dayShifts, QJsonValue::Undefined},
        {0, "B19", R"(SUMPRODUCT((BUDGET!E$7:E$10="night guard")*(BUDGET!G$7:G$10)))", QJsonValue::Undefined},
        {0, "B20", baseShifts, QJsonValue::Undefined},
        {0, "A21", "", "Admin (weeks)"},
        {0, "D21", "B21*C21", 100000},
        {0, "E21", "D21/E14", 100000 / 403.0},
        {0, "A22", "", "Other"},
        {0, "D23", "SUM(D18:D22)", guards + fees},
        {1, "A1", "", "SECURITY BUDGET v2"},
        {1, "E3", "", 403},
        {1, "A7", "", "A"},
        {1, "B7", "", "B1"},
        {1, "E7", "", "base guard (B1)"},
        {1, "C7", "F7*G7", base},
        {1, "E8", "", "day guard"},
        {1, "C8", "F8*G8", 3 * day},
        {1, "D8", "C8/$E$3", 3 * day / 403},
        {1, "G8", "SUM(H8:" + z + "8)", 3},
        {1, "P8", "", 2},
        {1, "E9", "", "night guard"},
        {1, "A10", "", "B"},
        {1, "C10", "F10*G10", 3 * day},
        {1, "B12", "", "TOTAL GUARDS"},
        {1, "C12", "SUM(C7,C8,C9,C10)", guards},
        {1, "D12", "C12/$E$3", guards / 403},
        {1, "B14", "", "ADDITIONAL FEES"},
        {1, "B15", "", "Admin"},
        {1, "C15", "F15*G15", 100000},
        {1, "B16", "", "Other"},
        {1, "B17", "", "TOTAL FEES"},
        {1, "C17", "SUM(C15,C16)", fees},
        {1, "B19", "", "GRAND TOTAL"},
        {1, "C19", "C12+C17", guards + fees},
        {2, "A1", "", "HELYSZÍNEK ÉS DÁTUMOK"},
        {2, "H3", "", "BASE"},
        {2, "A4", "", 1},
        {2, "D4", "", double(XlsxWriter::dateSerial(QDate(2026, 5, 4)))},
        {2, "F4", "", 1},
        {2, "H4", "", "B1"},
        {2, "B5", "", "B"},
        {2, "D5", "", ""},
        {2, "H5", "", "igen"},
    };
    for (const Cell &c : cells) {
        SCOPED_TRACE((names.value(c.sheet) + "!" + c.ref).toStdString());
        const QJsonObject cells = sheets.at(c.sheet).toObject().value("cells").toObject();
        ASSERT_TRUE(cells.contains(QLatin1String(c.ref)));
        const QJsonObject cell = cells.value(QLatin1String(c.ref)).toObject();
        EXPECT_EQ(cell.value("f").toString(), c.formula);
        if (c.value.isString()) {
            EXPECT_EQ(cell.value("v").toString(), c.value.toString());
        } else if (c.value.isDouble()) {
            EXPECT_NEAR(cell.value("v").toDouble(), c.value.toDouble(), 1e-6);
        }
    }
    // Nothing beyond the last day column nor below the places.
    const QJsonObject budget = sheets.at(1).toObject().value("cells").toObject();
    EXPECT_FALSE(budget.contains(XlsxWriter::colName(7 + days) + "6"));
    EXPECT_FALSE(sheets.at(2).toObject().value("cells").toObject().contains("A6"));
    // The guard days scroll under the frozen heads and names.
    const QMap<QString, QByteArray> parts = testing_support::workbookParts(bytes);
    EXPECT_TRUE(parts.value("xl/worksheets/sheet2.xml").contains("topLeftCell=\"H7\""));
}

// 325 guard lines, more than a function takes arguments: 109 places as in largePlan, the last with
// its night line only.
SecuBudgetExportService::Input guardLines325() {
    SecuBudgetExportService::Input in = largePlan(109);
    in.lines = in.lines.mid(0, 325);
    return in;
}

// LibreOffice opens the workbook headless, recalculates every formula and saves it: each formula
// cell's recalculated value equals its cached one, for the fixture, for 180 lines × 214 days and
// for 325 lines (TOTAL GUARDS, GRAND TOTAL and the TOPSHEET total past 255 lines).
// The cost breakdown's shift rows (B18:B20, D18:D20, E18:E20) carry no cached value: their
// recalculated shifts and totals are those the plan implies.
TEST(SecuBudgetWorkbook, LibreOfficeRecalculatesItToItsCachedValues) {
    const struct {
        const char *what;
        SecuBudgetExportService::Input in;
        int days;
    } plans[] = {{"fixture", fixture(), 63}, {"180 lines x 214 days", largePlan(), 214},
                 // the last place wraps 337 days after the first prep day: 7 + 338 + 7 columns
                 {"325 lines", guardLines325(), 352}};
    for (const auto &plan : plans) {
        SCOPED_TRACE(plan.what);
        const QByteArray bytes = workbookOf(plan.in);
        ASSERT_FALSE(bytes.isEmpty());
        const testing_support::OfficeRecalculation office = testing_support::recalculateWithOffice(bytes);
        ASSERT_TRUE(office.ran);
        // The guard rows' C, D and G, the totals, fees and top sheet were all compared.
        int written = 0;
        QHash<qint64, bool> scheduled;
        for (const SecLocation &l : plan.in.locs) scheduled.insert(l.id, true);
        // Shifts by kind as the plan gives them: day, night, base.
        double shifts[3] = {0, 0, 0};
        for (const SecurityLine &l : plan.in.lines) {
            if (!l.secLocationId || !scheduled.contains(*l.secLocationId)) continue;
            ++written;
            shifts[l.guardType == "base" ? 2 : l.guardType == "night" ? 1 : 0] += l.shifts();
        }
        EXPECT_GE(office.formulas, 3 * written + 3 * plan.in.fees.size() + 6);
        EXPECT_TRUE(office.differences.isEmpty())
            << office.differences.size() << " differ, first: "
            << QJsonDocument(office.differences.first().toObject()).toJson(QJsonDocument::Compact).toStdString();
        const double rates[3] = {plan.in.params.rateFor("day"), plan.in.params.rateFor("night"),
                                 plan.in.params.rateFor("base")};
        for (int k = 0; k < 3; ++k) {
            const QString r = QString::number(18 + k);
            SCOPED_TRACE(r.toStdString());
            EXPECT_NEAR(testing_support::officeCell(office, "TOPSHEET", "B" + r).value("v").toDouble(-1), shifts[k], 1e-9);
            EXPECT_NEAR(testing_support::officeCell(office, "TOPSHEET", "D" + r).value("v").toDouble(-1),
                        shifts[k] * rates[k], 1e-6);
            EXPECT_NEAR(testing_support::officeCell(office, "TOPSHEET", "E" + r).value("v").toDouble(-1),
                        shifts[k] * rates[k] / std::round(plan.in.fxRate), 1e-6);
        }
        // The day range is the one the plan implies: heads from H over every day column.
        const QJsonObject head = testing_support::officeCell(office, "BUDGET", XlsxWriter::colName(7 + plan.days - 1) + "6");
        EXPECT_TRUE(head.value("v").isDouble());
        EXPECT_TRUE(testing_support::officeCell(office, "BUDGET", XlsxWriter::colName(7 + plan.days) + "6").isEmpty());
    }
}

// Counts another client or a hand edit can store but no day cell shows: a negative count (inside
// the range and far outside it) and keys that are no day key ("holnap", "2026-5-5", "2026-06-20x").
// Each line's SHIFTS and everything built on them count only what the cells hold, so LibreOffice
// recalculates the workbook to its cached values; a negative or undated count widens no range.
TEST(SecuBudgetWorkbook, CountsThatNoDayCellShowsCountInNoFigure) {
    SecuBudgetExportService::Input in = fixture();
    in.locs = {in.locs.at(0)};  // A: prep 05-03, shoot 05-04..05, base B1
    in.fees = {in.fees.at(0)};  // Admin: 2 × 50000
    const auto line = [](qint64 id, const QString &type, QList<QPair<QString, double>> counts) {
        SecurityLine l;
        l.id = id;
        l.secLocationId = 1;
        l.guardType = type;
        l.napszamok = counts;
        return l;
    };
    in.lines = {line(10, "night", {{"2026-05-04", 1}, {"2026-07-30", -4}}),
                line(11, "day", {{"2026-05-04", 2}, {"2026-05-05", -1}, {"holnap", 3}, {"2026-5-5", 1}}),
                line(12, "base", {{"2026-05-03", 1}, {"2026-06-20x", 2}})};
    const double day = in.params.rateFor("day"), night = in.params.rateFor("night"), base = in.params.rateFor("base");
    const double guards = base * 1 + day * 2 + night * 1, fees = 100000;
    const QByteArray bytes = workbookOf(in);
    ASSERT_FALSE(bytes.isEmpty());

    // Read back: rows 7..9 base, day, night; 11 TOTAL GUARDS, 15 TOTAL FEES, 17 GRAND TOTAL.
    // Days 04-26 .. 05-12 (7 around the place's days): the 07-30 count widens nothing.
    const QJsonArray sheets = testing_support::readWorkbook(bytes).value("sheets").toArray();
    ASSERT_EQ(sheets.size(), 3);
    const QString z = XlsxWriter::colName(7 + 17 - 1);
    const struct {
        int sheet;
        const char *ref;
        QString formula;
        double value;
    } cells[] = {
        {1, "G7", "SUM(H7:" + z + "7)", 1},  {1, "C7", "F7*G7", base},   {1, "D7", "C7/$E$3", base / 403},
        {1, "G8", "SUM(H8:" + z + "8)", 2},  {1, "C8", "F8*G8", 2 * day}, {1, "D8", "C8/$E$3", 2 * day / 403},
        {1, "G9", "SUM(H9:" + z + "9)", 1},  {1, "C9", "F9*G9", night},  {1, "P8", "", 2},
        {1, "C11", "SUM(C7,C8,C9)", guards}, {1, "D11", "C11/$E$3", guards / 403},
        {1, "C17", "C11+C15", guards + fees}, {1, "D17", "C17/$E$3", (guards + fees) / 403},
        {0, "C5", "BUDGET!C17", guards + fees}, {0, "D22", "SUM(D18:D21)", guards + fees},
    };
    for (const auto &c : cells) {
        SCOPED_TRACE(std::string(c.sheet ? "BUDGET!" : "TOPSHEET!") + c.ref);
        const QJsonObject cell = sheets.at(c.sheet).toObject().value("cells").toObject().value(QLatin1String(c.ref)).toObject();
        EXPECT_EQ(cell.value("f").toString(), c.formula);
        EXPECT_NEAR(cell.value("v").toDouble(-1), c.value, 1e-6);
    }
    const QJsonObject budget = sheets.at(1).toObject().value("cells").toObject();
    EXPECT_FALSE(budget.value("Q8").toObject().value("v").isDouble());  // 05-05's -1: no count shown
    EXPECT_TRUE(budget.value(z + "6").toObject().value("v").isDouble());
    EXPECT_FALSE(budget.contains(XlsxWriter::colName(7 + 17) + "6"));

    // LibreOffice: every cached figure is what the formulas give, and the cost breakdown's shift
    // rows come to the shown counts by kind.
    const testing_support::OfficeRecalculation office = testing_support::recalculateWithOffice(bytes);
    ASSERT_TRUE(office.ran);
    EXPECT_GE(office.formulas, 3 * 3 + 3 + 6);
    EXPECT_TRUE(office.differences.isEmpty())
        << office.differences.size() << " differ, first: "
        << QJsonDocument(office.differences.first().toObject()).toJson(QJsonDocument::Compact).toStdString();
    const double shifts[3] = {2, 1, 1}, rates[3] = {day, night, base};
    for (int k = 0; k < 3; ++k) {
        const QString r = QString::number(18 + k);
        SCOPED_TRACE(r.toStdString());
        EXPECT_EQ(testing_support::officeCell(office, "TOPSHEET", "B" + r).value("v").toDouble(-1), shifts[k]);
        EXPECT_NEAR(testing_support::officeCell(office, "TOPSHEET", "D" + r).value("v").toDouble(-1),
                    shifts[k] * rates[k], 1e-6);
    }
}
