// The whole budget's top-sheet workbook read back: the module and extra rows with their formulas
// as a table, the locations sheet, the project's fallbacks, the file names of both budget
// workbooks (the petty cash one too) as one table, and the export against the local backend
// (switched-off lines left out, a failed read ending it, a second export replacing the file).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/petty_export_service.h"
#include "services/budget/topsheet_export_service.h"
#include "support/office_recalc.h"
#include "support/workbook_reader.h"

using namespace budget_test;

namespace {

// Checks the top-sheet workbook by building it to bytes and reading it back, so the assertions see
// what a spreadsheet program would get. Plain tests pass fixed figures and extras to the sheet
// builder, box and write the sheets here, and look cells up through Book, which tells a formula
// from its cached result. The fixture tests run the complete export on database rows and steer it
// through shared state such as the current project, the current team and the upload switch, which
// must be set before the export is called.
QByteArray built(const QList<XlsxSheet> &sheets) {
    QList<XlsxSheet> boxed;
    for (const XlsxSheet &s : sheets) boxed << XlsxWriter::boxed(s);
    return XlsxWriter::build(boxed);
}

// Parses the bytes once and keeps the sheets in workbook order: index 0 is the top sheet, index 1
// the locations.
struct Book {
    QJsonArray sheets;
    explicit Book(const QByteArray &bytes)
        : sheets(testing_support::readWorkbook(bytes).value("sheets").toArray()) {}
    // A missing sheet or cell yields an empty object instead of an error, so at() then gives ""
    // and value() gives 0; an expected "" also holds for a cell that was not written.
    QJsonObject cell(int sheet, const QString &ref) const {
        return sheets.at(sheet).toObject().value("cells").toObject().value(ref).toObject();
    }
    // The cell's formula ("=…") when it has one, else its value as text.
    QString at(int sheet, const QString &ref) const {
        // The formula wins over its result, so checking a calculated number needs value(). Plain
        // numbers get two decimals: 1500.5 reads as "1500.50".
        const QJsonObject c = cell(sheet, ref);
        if (c.contains("f")) return "=" + c.value("f").toString();
        const QJsonValue v = c.value("v");
        return v.isDouble() ? QString::number(v.toDouble(), 'f', 2) : v.toString();
    }
    // For a formula cell this is the result stored next to the formula by the writer, not one
    // calculated here.
    double value(int sheet, const QString &ref) const { return cell(sheet, ref).value("v").toDouble(); }
};

// A rate of 400 keeps the converted amounts easy to check: 12000 becomes 30 and 8000 becomes 20.
LocBudgetExportService::Project project(double rate = 400, const QString &cur = "EUR") {
    LocBudgetExportService::Project p;
    p.name = QStringLiteral("Hajnali Kör");
    p.rate = rate;
    p.currency = cur;
    return p;
}

// The total has to match the two sheets (40000 + 8000 = 48000), since the locations sheet sums its
// rows while the module row takes its own figure. With security and team the modules come to
// 80000.
TopsheetTotals::Figures figures() {
    TopsheetTotals::Figures f;
    f.location.sheets = {{"Alfa", 40000}, {"Általános", 8000}};
    f.location.total = 48000;
    f.security = 20000;
    f.team = 12000;
    return f;
}

BudgetExtra extra(const QString &name, double amount) {
    BudgetExtra e;
    e.megnevezes = name;
    e.osszeg = amount;
    return e;
}

}  // namespace

TEST(TopsheetExport, TheTopSheetWithAndWithoutExtras) {
    const QDate today(2026, 3, 7);
    // last is the row of the full total, which moves with the number of extras; sum and full are
    // its formula and cached result.
    struct Case {
        const char *what;
        QList<BudgetExtra> extras;
        int last;
        const char *sum;
        double full;
    };
    // The modules fill rows 8 to 10 and row 11 stays out of the sum. Two extras take rows 12 and
    // 13, row 14 is blank and the total lands on 15: 80000 + 4000 + 1500.5 = 85500.5. Without
    // extras the total is already on row 12.
    const Case cases[] = {
        {"no extras", {}, 12, "=SUM(B8,B9,B10)", 80000},
        {"two extras", {extra("Áram", 4000), extra("Biztosítás", 1500.5)}, 15, "=SUM(B8,B9,B10,B12,B13)", 85500.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes =
            built(TopsheetExportService::sheets(figures(), c.extras, project(), " final ", "V2", today));
        const Book book(bytes);
        EXPECT_EQ(book.at(0, "A1"), "BUDGET TOPSHEET V2");
        EXPECT_EQ(book.at(0, "A4"), "HAJNALI KÖR");
        EXPECT_EQ(book.at(0, "C4"), "FINAL");
        // Dates are stored as serial numbers, so the cell is compared as a number and not as date
        // text.
        EXPECT_EQ(book.value(0, "D4"), double(XlsxWriter::dateSerial(today)));
        EXPECT_EQ(book.at(0, "B5"), "400.00");
        EXPECT_EQ(book.at(0, "C5"), "HUF/EUR");
        EXPECT_EQ(book.at(0, "C7"), "EUR");
        EXPECT_EQ(book.at(0, "A8"), "Location Budget");
        EXPECT_EQ(book.at(0, "B9"), "20000.00");
        // The rate is addressed absolutely, so the converted cells share B5 and editing that one
        // cell in the workbook recalculates them.
        EXPECT_EQ(book.at(0, "C10"), "=B10/$B$5");
        EXPECT_EQ(book.value(0, "C10"), 30);
        if (!c.extras.isEmpty()) {
            EXPECT_EQ(book.at(0, "A12"), "Áram");
            EXPECT_EQ(book.at(0, "B13"), "1500.50");
            EXPECT_EQ(book.at(0, "A14"), "");
        }
        const QString last = QString::number(c.last);
        EXPECT_EQ(book.at(0, "A" + last), "FULL TOTAL");
        EXPECT_EQ(book.at(0, "B" + last), c.sum);
        EXPECT_EQ(book.value(0, "B" + last), c.full);
        EXPECT_EQ(book.at(0, "C" + last), "=B" + last + "/$B$5");
        EXPECT_EQ(book.value(0, "C" + last), c.full / 400);
        // The locations sheet: one row per location, the total over them.
        EXPECT_EQ(book.at(1, "A1"), "LOCATION COSTS V2");
        EXPECT_EQ(book.at(1, "A4"), "Alfa");
        // The second sheet refers to the rate on the first by sheet name, so renaming TOPSHEET in
        // the builder would break this formula.
        EXPECT_EQ(book.at(1, "C5"), "=B5/TOPSHEET!$B$5");
        EXPECT_EQ(book.value(1, "C5"), 20);
        // Locations start on row 4, so two of them end on row 5 and the total follows on row 6.
        EXPECT_EQ(book.at(1, "B6"), "=SUM(B4:B5)");
        EXPECT_EQ(book.value(1, "B6"), 48000);
        // HyperFormula and LibreOffice find every cached value.
        const testing_support::Recalculation recalc = testing_support::recalculate(bytes);
        // A lower bound on the formulas found, because an empty list of differences would also
        // result if none had been recognised.
        EXPECT_GE(recalc.formulas, 8);
        EXPECT_TRUE(recalc.differences.isEmpty())
            << QJsonDocument(recalc.differences).toJson(QJsonDocument::Compact).toStdString();
        const testing_support::OfficeRecalculation office = testing_support::recalculateWithOffice(bytes);
        // Checked apart from the differences, so a run in which LibreOffice did not start fails
        // instead of passing with nothing to compare.
        EXPECT_TRUE(office.ran);
        EXPECT_TRUE(office.differences.isEmpty())
            << QJsonDocument(office.differences).toJson(QJsonDocument::Compact).toStdString();
    }
    // No locations: a TOTAL of "0"; a blank stage and no label.
    const Book empty(built(TopsheetExportService::sheets({}, {}, project(), "  ", "", today)));
    EXPECT_EQ(empty.at(0, "A1"), "BUDGET TOPSHEET");
    EXPECT_EQ(empty.at(0, "C4"), "DRAFT");
    EXPECT_EQ(empty.at(1, "A4"), "TOTAL");
    // With no locations the total itself sits on row 4, where a range starting at B4 would include
    // its own cell; a constant formula avoids the circular reference.
    EXPECT_EQ(empty.at(1, "B4"), "=0");
}

// Both budget workbooks clean every part of their file names.
TEST(TopsheetExport, FileNamesOfBothWorkbooks) {
    const QDate day(2026, 3, 7);
    // Names are upper-cased, and a run of other characters, accented letters included, becomes one
    // underscore: "Kör" gives K_R and "a/../x" gives A_X. The project "../.." shrinks to a single
    // underscore, which with the separators on both sides makes the three in A_X___TOPSHEET. A
    // blank stage falls back to DRAFT, and an empty label drops out together with its separator.
    const struct {
        QString name, want;
    } cases[] = {
        {TopsheetExportService::fileName("", "Hajnali Kör", "V2", day), "DRAFT_HAJNALI_K_R_TOPSHEET_V2_2026-03-07.xlsx"},
        {TopsheetExportService::fileName("  ", "projekt", "", day), "DRAFT_PROJEKT_TOPSHEET_2026-03-07.xlsx"},
        {TopsheetExportService::fileName("a/../x", "../..", "a/../x", day), "A_X___TOPSHEET_A_X_2026-03-07.xlsx"},
        {TopsheetExportService::fileName("prelim", "Kék/Hold", "v1.2", day), "PRELIM_K_K_HOLD_TOPSHEET_V1_2_2026-03-07.xlsx"},
        {PettyExportService::fileName("Hajnali Kör", 3, day), "HAJNALI_K_R_KP_ELSZAMOLAS_3_2026-03-07.xlsx"},
        {PettyExportService::fileName("a/../x", 1, day), "A_X_KP_ELSZAMOLAS_1_2026-03-07.xlsx"},
        {PettyExportService::fileName("projekt", 12, day), "PROJEKT_KP_ELSZAMOLAS_12_2026-03-07.xlsx"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.name, c.want);
        // A slash would turn the name into a path and move the file out of its folder.
        EXPECT_FALSE(c.name.contains('/'));
    }
}

// Adds nothing to the base; GoogleTest does not allow TEST and TEST_F in one suite, so the backend
// tests need a suite name of their own.
class TopsheetExportTest : public BudgetTest {};

TEST_F(TopsheetExportTest, TheExportReadsEveryModuleAndLeavesSwitchedOffLinesOut) {
    const qint64 alfa = makeLocation(QStringLiteral("Alfa"));
    const qint64 off = makeLocation(QStringLiteral("Kikapcsolt"));
    const qint64 loc = draft(QStringLiteral("loc"), true);
    // Of these four lines only 100 and 30 may count. The 2000 falls to its switched-off category,
    // the 1000 to its switched-off sheet, and the 30 has no location but is listed under its own
    // name, TRAIN.
    item(loc, "a", 100, alfa, {}, QStringLiteral("rental"));
    item(loc, "off category", 2000, alfa, {}, QStringLiteral("public_domain"));
    item(loc, "off sheet", 1000, off, {}, QStringLiteral("rental"));
    item(loc, "train", 30, {}, QStringLiteral("TRAIN"), QStringLiteral("additional"));
    // Two kinds of switch: aktiv = false drops the whole sheet of one location, while off_szekciok
    // drops single categories from a sheet that stays on. The key is "loc-" followed by the
    // location id.
    sqlValue("insert into public.budget_lap_flags (project_id, lap_kulcs, aktiv, off_szekciok) "
             "values ($1, $2, false, '{}'), ($1, $3, true, '{public_domain}')",
             {project, QStringLiteral("loc-%1").arg(off), QStringLiteral("loc-%1").arg(alfa)});
    const qint64 crew = draft(QStringLiteral("team"), true);
    // One day at a daily rate of 1000 makes the team figure 1000.
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, napidij, napszamok, is_active) values "
             "($1, $2, 'Anna', 1000, '{\"2026-05-01\": 1}', true)",
             {project, crew});
    const qint64 top = draft(QStringLiteral("top"), true);
    sqlValue("insert into public.budget_extras (project_id, draft_id, megnevezes, osszeg) values ($1, $2, 'Áram', 500)",
             {project, top});
    Project p = projectValue(project);
    p.nev = QStringLiteral("Zöld Ház");
    currentProject().set(p);
    // With uploading off the export only writes the local file, so uploadFailed has to stay false.
    exportUploadDocs().set(false);

    TopsheetExportService service(*client);
    const BudgetExportFile::Saved saved = runTask(service.exportWorkbook("prelim", "V1"));
    EXPECT_EQ(QFileInfo(saved.path).fileName(),
              TopsheetExportService::fileName("prelim", "Zöld Ház", "V1", QDate::currentDate()));
    EXPECT_FALSE(saved.uploadFailed);
    QFile file(saved.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    // Closed before the second export, so that no open handle stands in the way of replacing the
    // file.
    file.close();
    const Book book(first);
    EXPECT_EQ(book.at(0, "A4"), "ZÖLD HÁZ");
    EXPECT_EQ(book.value(0, "B8"), 130);
    EXPECT_EQ(book.value(0, "B10"), 1000);
    EXPECT_EQ(book.at(0, "A12"), "Áram");
    // 130 for locations, nothing for security, 1000 for the team and 500 for the extra give 1630.
    // A single extra on row 12 puts the total on row 14.
    EXPECT_EQ(book.value(0, "B14"), 1630);
    EXPECT_EQ(book.at(1, "A4"), "Alfa");
    EXPECT_EQ(book.value(1, "B4"), 100);
    EXPECT_EQ(book.at(1, "A5"), "TRAIN");
    // The total on row 6 directly after TRAIN shows that the switched-off location gets no row,
    // not even one with zero.
    EXPECT_EQ(book.at(1, "A6"), "TOTAL");

    // The same export again replaces the file.
    sqlValue("update public.budget_extras set osszeg = 700 where draft_id = $1", {top});
    const BudgetExportFile::Saved again = runTask(service.exportWorkbook("prelim", "V1"));
    EXPECT_EQ(again.path, saved.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The extra rose from 500 to 700, so the total grows by 200 to 1830; the old 1630 would mean
    // the file was not rewritten.
    EXPECT_EQ(Book(file.readAll()).value(0, "B14"), 1830);
    file.close();

    // A failed security read ends the export with its error, naming the module.
    const qint64 secu = draft(QStringLiteral("secu"), true);
    // Selects the security draft, so that the export has security lines to read and runs into the
    // permission revoked next.
    foSecuDraft().set(secu);
    LocalBackend::shared().sql("revoke select on public.security_lines from authenticated");
    try {
        runTask(service.exportWorkbook("", ""));
        // Reached only when nothing was thrown; a budget exported without one of its modules would
        // look complete with a total that is too low.
        ADD_FAILURE() << "the export went on";
    } catch (const TopsheetTotals::ReadError &e) {
        EXPECT_THAT(std::string(e.what()), testing::StartsWith("Security Budget — "));
    }
    // Granted again because the database is shared, and the next export in this test reads the
    // security lines too.
    LocalBackend::shared().sql("grant select on public.security_lines to authenticated");

    // A refused upload (no team to store under) keeps the file and says the copy is missing.
    exportUploadDocs().set(true);
    currentTeam().set(std::nullopt);
    const BudgetExportFile::Saved refused = runTask(service.exportWorkbook("", "V3"));
    // Put back before the assertions, as the current team is shared state.
    currentTeam().set(teamValue(team));
    EXPECT_TRUE(QFile::exists(refused.path));
    EXPECT_TRUE(refused.uploadFailed);
    // The message starts with the path, so the user still learns where the local file is.
    EXPECT_EQ(refused.message(), refused.path + kestrova::tr(" (a projektmappába nem sikerült feltölteni)"));
}

TEST_F(TopsheetExportTest, WithoutAProjectTheFallbacksHold) {
    // Clearing the project makes current() supply its defaults: a placeholder name, a rate of 330
    // and USD.
    currentProject().set(std::nullopt);
    const LocBudgetExportService::Project p = LocBudgetExportService::Project::current();
    const Book book(built(TopsheetExportService::sheets(figures(), {}, p, {}, {}, QDate(2026, 3, 7))));
    EXPECT_EQ(book.at(0, "A4"), "PROJEKT");
    EXPECT_EQ(book.at(0, "B5"), "330.00");
    EXPECT_EQ(book.at(0, "C5"), "HUF/USD");
    EXPECT_EQ(book.at(0, "C4"), "DRAFT");
    // The file name takes the same fallback name as the sheet title, and the empty stage becomes
    // DRAFT in both places.
    EXPECT_EQ(TopsheetExportService::fileName({}, p.name, {}, QDate(2026, 3, 7)),
              "DRAFT_PROJEKT_TOPSHEET_2026-03-07.xlsx");
}
