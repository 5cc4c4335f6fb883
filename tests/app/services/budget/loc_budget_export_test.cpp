// The location budget workbook: its layout read back by an independent reader, sheet names,
// title and file name, the other-category lines, the rate rules, long TOP formulas, and the
// export against the local backend with and without the upload.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "budget_fixture.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/loc_budget_export_service.h"
#include "services/files/storage_service.h"
#include "support/office_recalc.h"
#include "support/workbook_reader.h"

using namespace budget_test;

namespace {

// Builds one budget line with only the fields that feed a sheet: the sheet's name, the block by
// category, and price, quantity, multiplier and currency for the cost. Sheet order, unit and the
// petty flag stay unset, so a test that depends on them sets them on the returned item.
BudgetItem line(const QString &name, const QString &sheet, const QString &category, double price,
                double qty = 1, std::optional<double> mult = std::nullopt, const QString &deviza = "HUF") {
    BudgetItem i;
    i.megnevezes = name;
    i.lapNev = sheet;
    i.kategoria = category;
    i.egysegar = price;
    i.mennyiseg = qty;
    i.szorzo = mult;
    i.deviza = deviza;
    return i;
}

// The default rate of 330 is what the expected amounts are worked out with: a price of 1.5 EUR has
// to show up as 495 HUF.
LocBudgetExportService::Project project(double rate = 330, const QString &cur = "EUR") {
    LocBudgetExportService::Project p;
    p.name = "Kék Hold";
    p.rate = rate;
    p.currency = cur;
    return p;
}

// Sheets are counted in the order written: 0 is TOP, and the location sheets start at 1.
QJsonObject cellsOf(const QJsonArray &sheets, int i) {
    return sheets.at(i).toObject().value("cells").toObject();
}

// Takes the sheets through the real file bytes, so the tests check what a reader of the saved
// workbook finds and not the structures in memory.
QJsonArray readBack(const QList<XlsxSheet> &sheets) {
    QList<XlsxSheet> boxed;
    for (const XlsxSheet &s : sheets) boxed << XlsxWriter::boxed(s);
    return testing_support::readWorkbook(XlsxWriter::build(boxed, "Verdana", 14)).value("sheets").toArray();
}

// The formula comes without a leading "=". A missing cell or one without a formula gives an empty
// string, so a wrong reference fails the comparison instead of crashing.
QString f(const QJsonObject &cells, const char *ref) {
    return cells.value(QLatin1String(ref)).toObject().value("f").toString();
}
// A missing cell and a text cell both read as 0, so an expected 0 proves something only together
// with a check of the formula.
double v(const QJsonObject &cells, const char *ref) {
    return cells.value(QLatin1String(ref)).toObject().value("v").toDouble();
}
QString s(const QJsonObject &cells, const char *ref) {
    return cells.value(QLatin1String(ref)).toObject().value("v").toString();
}

}  // namespace

// Follows the row arithmetic of a location sheet: a filled block takes three rows plus one for
// each line, an empty one three. Rental with two lines ends in row 7, public domain with one line
// covers rows 8 to 11, the empty crew block 12 to 14, and additional costs start in row 15.
TEST(LocBudgetExport, ALocationSheetRowByRow) {
    BudgetItem petty = line("Kávé", "Kert", "rental", 1000);
    petty.petty = true;
    const QList<BudgetItem> lines{petty, line("Daru", "Kert", "rental", 1.5, 2, std::nullopt, "EUR"),
                                  line("Egyéb tétel", "Kert", "other", 100),
                                  line("Terület", "Kert", "public_domain", 10, 3)};
    // The unit is changed on a copy because the list above is const; this line then checks that
    // "sqm" replaces the "days" seen in C7.
    BudgetItem sqm = lines.at(3);
    sqm.egyseg = "sqm";
    QList<BudgetItem> all = lines;
    all[3] = sqm;
    const QJsonArray sheets = readBack(LocBudgetExportService::sheets(all, "final", "V2", project(), QDate(2026, 3, 5)));
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets.at(0).toObject().value("name").toString(), "TOP");
    EXPECT_EQ(sheets.at(1).toObject().value("name").toString(), "KERT");
    const QJsonObject c = cellsOf(sheets, 1);
    EXPECT_EQ(s(c, "A1"), "Kert");
    EXPECT_EQ(s(c, "E1"), "SUBTOTAL:");
    EXPECT_EQ(s(c, "I1"), "HUF/EUR");
    EXPECT_EQ(v(c, "J1"), 330);
    EXPECT_EQ(f(c, "G1"), "F1/J1");
    // Rental: two lines in rows 6 and 7 under the subtotal in row 4; the next header in row 8.
    EXPECT_EQ(f(c, "F4"), "SUM(F6:F7)");
    // The second amount is 2 × 1.5 EUR × 330 = 990; the unset multiplier counts as 1 in B7*D7*E7.
    EXPECT_EQ(v(c, "F4"), 1000 + 990);
    EXPECT_EQ(f(c, "G4"), "F4/$J$1");
    EXPECT_EQ(s(c, "A6"), "Kávé_PETTY CASH");
    EXPECT_EQ(s(c, "A7"), "Daru (1.5 EUR)");
    EXPECT_EQ(v(c, "E7"), 495);
    EXPECT_EQ(f(c, "F7"), "B7*D7*E7");
    EXPECT_EQ(v(c, "F7"), 990);
    EXPECT_EQ(v(c, "G7"), 3);
    EXPECT_EQ(s(c, "C7"), "days");
    EXPECT_EQ(s(c, "A8").left(13), "public domain");
    EXPECT_EQ(f(c, "F9"), "SUM(F11:F11)");
    EXPECT_EQ(s(c, "C11"), "sqm");
    // An empty block: header, "0", empty row.
    EXPECT_EQ(s(c, "A12").left(4), "crew");
    // The formula is checked beside the value because a cell that was never written would read as
    // 0 as well.
    EXPECT_EQ(f(c, "F13"), "0");
    EXPECT_EQ(v(c, "F13"), 0);
    // The "other" line stands in the additional costs block, so formulas and values agree.
    EXPECT_EQ(s(c, "A15"), "additional costs");
    EXPECT_EQ(s(c, "A18"), "Egyéb tétel");
    EXPECT_EQ(f(c, "F16"), "SUM(F18:F18)");
    EXPECT_EQ(f(c, "F1"), "SUM(F4+F9+F13+F16)");
    EXPECT_EQ(v(c, "F1"), 1000 + 990 + 100 + 30);

    const QJsonObject top = cellsOf(sheets, 0);
    // The title writes the date as day/month/two-digit year without leading zeros, so 5 March 2026
    // becomes 5/3/26.
    EXPECT_EQ(s(top, "A1"), "FINAL LOCATION BUDGET V2 5/3/26");
    EXPECT_EQ(s(top, "A5"), "KÉK HOLD - TOTAL");
    EXPECT_EQ(f(top, "B5"), "'KERT'!F1");
    EXPECT_EQ(v(top, "B5"), 2120);
    // TOP carries the rate as a number inside the formula, while the location sheets refer to
    // their own J1.
    EXPECT_EQ(f(top, "C5"), "B5/330");
    EXPECT_EQ(f(top, "B7"), "'KERT'!F4");
    EXPECT_EQ(f(top, "B10"), "'KERT'!F16");
    EXPECT_EQ(v(top, "B10"), 100);
    // B11 adds the four block rows and B5 takes the sheet's total, so both must reach 2120 by
    // separate routes.
    EXPECT_EQ(f(top, "B11"), "SUM(B7:B10)");
    EXPECT_EQ(v(top, "B11"), 2120);
}

TEST(LocBudgetExport, RatesNamesTitlesAndFileNames) {
    // A rate of 400.6 is written rounded and the cached quotients use what the formula holds.
    const QJsonArray sheets = readBack(LocBudgetExportService::sheets({line("Egy", "", "rental", 802)},
                                                                      "", "", project(400.6), QDate(2026, 3, 5)));
    const QJsonObject c = cellsOf(sheets, 1);
    EXPECT_EQ(sheets.at(1).toObject().value("name").toString(), "GENERAL");
    EXPECT_EQ(v(c, "J1"), 401);
    // 802 / 401 is exactly 2; a quotient cached from the unrounded 400.6 would be about 2.002 and
    // differ from what the formula gives.
    EXPECT_EQ(v(c, "G6"), 2);
    EXPECT_EQ(f(cellsOf(sheets, 0), "C5"), "B5/401");
    EXPECT_EQ(s(cellsOf(sheets, 0), "A1"), "PRELIMINARY LOCATION BUDGET 5/3/26");

    struct Names {
        QStringList in;
        QStringList out;
    };
    // Codes are upper case, with "/" and ":" turned into blanks. They are cut to 26 characters
    // including any suffix: the second long name keeps 24 letters to make room for "_1". "top"
    // gets a suffix although it stands alone, because the summary sheet already has that name.
    const Names names[] = {
        {{"Kert/Udvar", "kert:udvar"}, {"KERT UDVAR", "KERT UDVAR_1"}},
        {{"  "}, {"LAP1"}},
        {{"abcdefghijklmnopqrstuvwxyz1234", "abcdefghijklmnopqrstuvwxyzXXXX"},
         {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWX_1"}},
        {{"top"}, {"TOP_1"}},
        {{"O'Brien"}, {"O'BRIEN"}},
    };
    for (const Names &n : names) {
        SCOPED_TRACE(n.in.join('|').toStdString());
        EXPECT_EQ(LocBudgetExportService::sheetCodes(n.in), n.out);
    }
    EXPECT_EQ(LocBudgetExportService::quoted("O'BRIEN"), "'O''BRIEN'");
    const QJsonArray quotedBook = readBack(LocBudgetExportService::sheets({line("x", "O'Brien", "rental", 1)},
                                                                          "", "", project(), QDate(2026, 3, 5)));
    // The sheet keeps its single apostrophe; only references to it inside formulas double it.
    EXPECT_EQ(quotedBook.at(1).toObject().value("name").toString(), "O'BRIEN");
    EXPECT_EQ(f(cellsOf(quotedBook, 0), "B5"), "'O''BRIEN'!F1");

    struct File {
        const char *stage, *project, *label, *out;
    };
    // An empty stage gives DRAFT here but PRELIMINARY in the sheet title. An empty label drops out
    // together with its underscore, and path characters in the stage or label never reach the
    // name.
    const File files[] = {
        {"", "My Film", "v2", "DRAFT_MY_FILM_LOC_BUDGET_V2_2026-03-05.xlsx"},
        {"FINAL", "My Film", "../V3", "FINAL_MY_FILM_LOC_BUDGET_V3_2026-03-05.xlsx"},
        {"a/b", "projekt", "", "A_B_PROJEKT_LOC_BUDGET_2026-03-05.xlsx"},
    };
    for (const File &x : files)
        EXPECT_EQ(LocBudgetExportService::fileName(x.stage, x.project, x.label, QDate(2026, 3, 5)), x.out);
}

TEST(LocBudgetExport, ManySheetsKeepTheTopFormulasReadable) {
    // The names differ only in their last three digits, past the 26 characters the code cases
    // above keep, so the expected references below take the names from the sheets themselves.
    QList<BudgetItem> lines;
    for (int i = 0; i < 300; ++i) {
        BudgetItem it = line(QStringLiteral("Tétel %1").arg(i),
                             QStringLiteral("Nagyon hosszú helyszínnév %1").arg(i, 3, 10, QLatin1Char('0')), "rental", 10);
        it.lapSorrend = i * 10;
        lines << it;
        // Every second sheet gets a parking line, which gives two layouts to compare: crew block
        // empty or filled.
        if (i % 2) lines << line("Parkolás", it.lapNev.value(), "crew_parking", 5);
        lines.last().lapSorrend = i * 10;
    }
    const QList<XlsxSheet> sheets = LocBudgetExportService::sheets(lines, "", "", project(), QDate(2026, 3, 5));
    ASSERT_EQ(sheets.size(), 301);
    // Row and column count from 0, so (4, 1) is B5 and (6, 1) is B7. The cell has to exist and
    // hold a formula.
    const auto formulaAt = [&](int r, int c) { return sheets.first().rows.at(r).at(c)->formula.value(); };
    // One reference a sheet would pass the formula limit: each TOP row takes the last sheet's
    // running sum in column L (L1 the sheet totals, L2 to L5 the four blocks).
    const QString last = LocBudgetExportService::quoted(sheets.last().name);
    EXPECT_EQ(formulaAt(4, 1), last + "!L1");
    for (int ci = 0; ci < 4; ++ci) EXPECT_EQ(formulaAt(6 + ci, 1), last + QStringLiteral("!L%1").arg(ci + 2));
    const QJsonArray read = readBack(sheets);
    ASSERT_EQ(read.size(), 301);
    EXPECT_EQ(v(cellsOf(read, 0), "B5"), 300 * 10 + 150 * 5);
    EXPECT_EQ(v(cellsOf(read, 0), "B9"), 150 * 5);
    // Each sheet adds its own subtotal to the sheet before it; the first starts the sum.
    EXPECT_EQ(f(cellsOf(read, 1), "L1"), "F1");
    const QString first = LocBudgetExportService::quoted(sheets.at(1).name);
    EXPECT_EQ(f(cellsOf(read, 2), "L1"), "F1+" + first + "!L1");
    EXPECT_EQ(v(cellsOf(read, 2), "L1"), 10 + 15);
    // On the second sheet rental takes rows 3 to 6 and the empty public domain block 7 to 9, so
    // the crew header is in row 10 and its subtotal in F11.
    EXPECT_EQ(f(cellsOf(read, 2), "L4"), "F11+" + first + "!L4");
    // The additional costs subtotal sits one row lower below the second sheet's parking line.
    EXPECT_EQ(f(cellsOf(read, 1), "L5"), "F14");
    EXPECT_EQ(f(cellsOf(read, 2), "L5"), "F15+" + first + "!L5");
    EXPECT_EQ(v(cellsOf(read, 300), "L1"), 300 * 10 + 150 * 5);
}

// HyperFormula and LibreOffice each recalculate the written workbook and must find every cached
// value: a plan like the demo's (every block, foreign-currency and petty lines, multipliers, an odd
// rate, an apostrophe in a sheet name) and 300 long sheet names with blanks and accents, whose TOP
// rows take the sheets' running sums.
TEST(LocBudgetExport, RecalculatedWorkbookEqualsItsCachedValues) {
    QList<BudgetItem> demo;
    int order = 0;
    for (const QString &place : {QStringLiteral("Kert"), QStringLiteral("O'Brien ház"), QStringLiteral("Régi gyár"),
                                 QStringLiteral("")}) {
        BudgetItem petty = line("Kávé", place, "rental", 1250, 3);
        petty.petty = true;
        BudgetItem area = line("Terület", place, "public_domain", 17.5, 12, 2.0);
        area.egyseg = "sqm";
        demo << line("Helyszíndíj", place, "rental", 450000, 2, 1.5) << petty
             << line("Daru", place, "rental", 1.5, 2, std::nullopt, "EUR") << area
             << line("Parkolás", place, "crew_parking", 8000, 4, std::nullopt, "USD")
             << line("Takarítás", place, "other", 35000, 1);
        // The 6 is the number of lines appended for each place just above; adding a line there
        // means changing it here, or the first ones keep no sheet order.
        for (int i = demo.size() - 6; i < demo.size(); ++i) demo[i].lapSorrend = order;
        order += 10;
    }
    QList<BudgetItem> many;
    for (int i = 0; i < 300; ++i) {
        const QString sheet = QStringLiteral("Nagyon hosszú helyszínnév %1").arg(i, 3, 10, QLatin1Char('0'));
        // A sheet gets one to three lines, so its start is remembered to give all of them the same
        // order.
        const qsizetype from = many.size();
        // The price grows with the sheet's number, so a running sum that picked up the wrong sheet
        // would change the result.
        many << line(QStringLiteral("Tétel %1").arg(i), sheet, "rental", 10 + i, 2);
        if (i % 2) many << line("Parkolás", sheet, "crew_parking", 5, 3, std::nullopt, "EUR");
        if (i % 3) many << line("Egyéb", sheet, "other", 7);
        for (qsizetype k = from; k < many.size(); ++k) many[k].lapSorrend = i * 10;
    }
    const struct {
        const char *what;
        QList<BudgetItem> lines;
        int sheets;
    } plans[] = {{"demo-like plan", demo, 5}, {"300 sheets", many, 301}};
    for (const auto &plan : plans) {
        SCOPED_TRACE(plan.what);
        QList<XlsxSheet> boxed;
        for (const XlsxSheet &sh : LocBudgetExportService::sheets(plan.lines, "prelim", "V1", project(400.6), QDate(2026, 3, 5)))
            boxed << XlsxWriter::boxed(sh);
        ASSERT_EQ(boxed.size(), plan.sheets);
        const testing_support::Recalculation recalc = testing_support::recalculate(XlsxWriter::build(boxed, "Verdana", 14));
        // Every sheet's subtotals and quotients and TOP's rows were checked, not a few.
        EXPECT_GT(recalc.formulas, plan.sheets * 10);
        // The text after the check is evaluated only on failure, so first() is not called on an
        // empty list.
        EXPECT_TRUE(recalc.differences.isEmpty())
            << recalc.differences.size() << " differ, first: "
            << QJsonDocument(recalc.differences.first().toObject()).toJson(QJsonDocument::Compact).toStdString();
        const testing_support::OfficeRecalculation office =
            testing_support::recalculateWithOffice(XlsxWriter::build(boxed, "Verdana", 14));
        // Without a completed run the comparisons below would say nothing about the workbook.
        ASSERT_TRUE(office.ran);
        EXPECT_EQ(office.formulas, recalc.formulas);
        EXPECT_TRUE(office.uncached.isEmpty()) << office.uncached.join(' ').toStdString();
        EXPECT_TRUE(office.differences.isEmpty())
            << office.differences.size() << " differ, first: "
            << QJsonDocument(office.differences.first().toObject()).toJson(QJsonDocument::Compact).toStdString();
    }
}

TEST_F(BudgetTest, TheExportSavesAndUploadsWhileTheUploadIsOn) {
    const qint64 doc = draft("loc", true);
    aktivLocDraft().set(doc);
    item(doc, "Bérlet", 1000, {}, "Kert", "rental");
    sqlValue("update public.budget_items set egysegar = 1000, mennyiseg = 1 where draft_id = $1", {doc});
    LocBudgetExportService service(*client);
    StorageService storage(*client);
    // The two passes use different labels and so different file names; otherwise the copy uploaded
    // in the first pass would be found in the second.
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload);
        exportUploadDocs().set(upload);
        const std::optional<QString> path = runTask(service.exportBudget("prelim", upload ? "V1" : "V2"));
        ASSERT_TRUE(path);
        EXPECT_TRUE(QFile::exists(*path));
        EXPECT_EQ(QFileInfo(*path).absolutePath(), QDir(AppPaths::exportsDir()).absolutePath());
        const QList<StorageItem> items = runTask(storage.list("02_Budget"));
        bool found = false;
        for (const StorageItem &i : items) found = found || i.name == QFileInfo(*path).fileName();
        EXPECT_EQ(found, upload);
    }
    // A refused upload (no team to store under) still gives the saved file.
    exportUploadDocs().set(true);
    currentTeam().set(std::nullopt);
    const std::optional<QString> path = runTask(service.exportBudget("", "V9"));
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFile::exists(*path));
    // The team is put back before the last export, so its empty result comes from the deleted
    // lines and not from the missing team.
    currentTeam().set(teamValue(team));
    // Nothing active: nothing written.
    sqlValue("delete from public.budget_items where draft_id = $1", {doc});
    EXPECT_EQ(runTask(service.exportBudget("", "")), std::nullopt);
}
