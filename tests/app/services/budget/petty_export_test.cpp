// The petty cash settlement workbook read back cell by cell: the settlement sheet's moving rows
// (advances, receipts, totals) as a table of fixtures, the people sheet's balances with givers
// other than the cash holder, the formulas recalculated, and the export against the local
// backend (nothing to export, the file, the copy in the project's folder).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <functional>

#include <gtest/gtest.h>

#include "app/services/budget/export_upload_check.h"
#include "app/services/budget/petty_fixture.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/loc_budget_export_service.h"
#include "services/budget/petty_export_service.h"
#include "services/offline/local_data_cache.h"
#include "support/office_recalc.h"
#include "support/tcp_relay.h"
#include "support/workbook_reader.h"

using namespace petty_test;

namespace {

QByteArray built(const PettyExportService::Input &in) {
    QList<XlsxSheet> boxed;
    for (const XlsxSheet &s : PettyExportService::sheets(in)) boxed << XlsxWriter::boxed(s);
    return XlsxWriter::build(boxed);
}

struct Book {
    QJsonArray sheets;
    explicit Book(const QByteArray &bytes)
        : sheets(testing_support::readWorkbook(bytes).value("sheets").toArray()) {}
    QJsonObject cell(int sheet, const QString &ref) const {
        return sheets.at(sheet).toObject().value("cells").toObject().value(ref).toObject();
    }
    QString name(int sheet) const { return sheets.at(sheet).toObject().value("name").toString(); }
    // The cell's formula when it has one, else its value as text.
    QString at(int sheet, const QString &ref) const {
        const QJsonObject c = cell(sheet, ref);
        if (c.contains("f")) return "=" + c.value("f").toString();
        const QJsonValue v = c.value("v");
        return v.isDouble() ? QString::number(v.toDouble(), 'f', 0) : v.toString();
    }
    double value(int sheet, const QString &ref) const { return cell(sheet, ref).value("v").toDouble(); }
};

PettyAdvance advance(const QString &honnan, double osszeg) {
    PettyAdvance a;
    a.honnan = honnan;
    a.osszeg = osszeg;
    a.mikor = QDate(2026, 3, 2);
    return a;
}
BudgetItem receipt(const QString &name, std::optional<double> osszeg, const QString &person = {}) {
    BudgetItem b;
    b.petty = true;
    b.megnevezes = name;
    b.osszeg = osszeg;
    if (!person.isEmpty()) b.pettySzemely = person;
    return b;
}
PettyHandover handover(const QString &kitol, const QString &szemely, double osszeg) {
    PettyHandover h;
    h.kitol = kitol;
    h.szemely = szemely;
    h.osszeg = osszeg;
    return h;
}
PettyExportService::Input input() {
    PettyExportService::Input in;
    in.projectName = QStringLiteral("Hajnali Kör");
    in.header.nev = QStringLiteral("Kiss Ádám");
    in.header.sorszam = 3;
    in.header.datum = QDate(2026, 3, 7);
    in.header.athozat = 5000;
    return in;
}

}  // namespace

// Each fixture and the cells it moves: "=" marks a formula, else the value as text.
TEST(PettyExport, TheSettlementSheetAsATableOfFixtures) {
    struct Case {
        const char *what;
        std::function<void(PettyExportService::Input &)> fill;
        QList<std::pair<const char *, const char *>> cells;
    };
    const Case cases[] = {
        {"hand-overs only",
         [](auto &in) { in.handovers << handover("", "Anna", 1000); },
         {{"A8", "HAJNALI KÖR"}, {"A9", "Név:"}, {"B9", "Kiss Ádám"}, {"A10", "Dátum:"},
          {"F8", ""}, {"F11", "Összesen felvett"}, {"H11", "=SUM(H8:H10)"},
          {"A15", "Költségek"}, {"A17", "TOTAL"}, {"H17", "=0"}, {"I17", "=0"}, {"H13", "=H11+H12-H17"}}},
        {"five advances",
         [](auto &in) {
             for (int i = 1; i <= 5; ++i) in.advances << advance(QStringLiteral("GV %1").arg(i), 1000 * i);
         },
         {{"F12", "GV 5"}, {"H12", "5000"}, {"F13", "Összesen felvett"}, {"H13", "=SUM(H8:H12)"},
          {"F14", "Áthozat előző hétről"}, {"H14", "5000"}}},
        {"two advances and four receipts",
         [](auto &in) {
             in.advances << advance("GV", 100000) << advance("Bank", 20000);
             in.receipts << receipt("Kávé", 1000) << receipt("Taxi", 2000, "Anna")
                         << receipt("Szalag", 3000) << receipt("Elem", 4000);
             in.receipts[1].pettyNetto = 1575;
             in.receipts[1].pettyElado = QStringLiteral("Főtaxi");
         },
         {{"F11", "Összesen felvett"}, {"H13", "=H11+H12-H21"}, {"B16", "Eladó"},
          {"A17", "1"}, {"E17", "Kávé"}, {"A18", "2"}, {"B18", "Főtaxi"}, {"C18", "Anna"},
          {"I18", "1575"}, {"I17", ""}, {"A21", "TOTAL"}, {"H21", "=SUM(H17:H20)"}, {"I21", "=SUM(I17:I20)"}}},
        {"a receipt without an amount",
         [](auto &in) {
             BudgetItem b = receipt("Kábel", std::nullopt);
             b.mennyiseg = 2;
             b.egysegar = 1500;
             in.receipts << b;
         },
         {{"H17", "3000"}, {"H18", "=SUM(H17:H17)"}}},
        {"an expected receipt",
         [](auto &in) {
             BudgetItem b = receipt("Bérlet", 7000);
             b.pettyElkoltve = false;
             in.receipts << b;
         },
         {{"E17", "Bérlet"}, {"H17", "7000"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PettyExportService::Input in = input();
        c.fill(in);
        const Book book(built(in));
        ASSERT_EQ(book.sheets.size(), 2);
        EXPECT_EQ(book.name(0), "KP3");
        EXPECT_EQ(book.name(1), "EMBEREK");
        EXPECT_EQ(book.at(0, "A6"), "KÖLTSÉGELSZÁMOLÁS 3");
        for (const auto &[ref, want] : c.cells) EXPECT_EQ(book.at(0, ref), QString::fromUtf8(want)) << ref;
    }
    // The computed values beside the formulas: two advances and four receipts.
    PettyExportService::Input in = input();
    in.advances << advance("GV", 100000) << advance("Bank", 20000);
    in.receipts << receipt("Kávé", 1000) << receipt("Taxi", 2000) << receipt("Szalag", 3000)
                << receipt("Elem", 4000);
    const QByteArray bytes = built(in);
    const Book book(bytes);
    EXPECT_EQ(book.value(0, "H11"), 120000);
    EXPECT_EQ(book.value(0, "H21"), 10000);
    EXPECT_EQ(book.value(0, "H13"), 120000 + 5000 - 10000);
    // HyperFormula and LibreOffice find every cached value.
    const testing_support::Recalculation recalc = testing_support::recalculate(bytes);
    EXPECT_GE(recalc.formulas, 5);
    EXPECT_TRUE(recalc.differences.isEmpty())
        << QJsonDocument(recalc.differences).toJson(QJsonDocument::Compact).toStdString();
    const testing_support::OfficeRecalculation office = testing_support::recalculateWithOffice(bytes);
    EXPECT_TRUE(office.ran);
    EXPECT_TRUE(office.differences.isEmpty())
        << QJsonDocument(office.differences).toJson(QJsonDocument::Compact).toStdString();
}

// A hand-over lowers its giver's cash: the cash holder's row counts only what the cash holder
// gave (and adds what the holder got back), a person's row what that person passed on.
TEST(PettyExport, ThePeopleSheetChargesEachHandOverToItsGiver) {
    PettyExportService::Input in = input();
    in.advances << advance("GV", 100000);
    in.handovers << handover("", "Anna", 30000) << handover("Anna", "Béla", 10000)
                 << handover("Produkció", "Béla", 4000) << handover("Béla", "", 1000);
    in.receipts << receipt("Kávé", 2000) << receipt("Taxi", 3000, " Anna ") << receipt("Elem", 500, "béla2");
    const Book book(built(in));
    const QList<QStringList> want = {
        // rows 4 to 7: the hand-overs as stored, the cash holder's name for an empty giver
        {"Anna", "Kiss Ádám", "", "30000"},
        {"Béla", "Anna", "", "10000"},
        {"Béla", "Produkció", "", "4000"},
        {"", "Béla", "", "1000"},
        {"ÖSSZESEN KIADVA", "", "", "=SUM(D4:D7)"},
    };
    for (int r = 0; r < want.size(); ++r)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(book.at(1, XlsxWriter::colName(col) + QString::number(4 + r)), want[r][col])
                << "row " << 4 + r << " col " << col;
    EXPECT_EQ(book.value(1, "D8"), 45000);
    EXPECT_EQ(book.at(1, "A10"), "EGYENLEGEK");
    // Név, Kapott, Költött, Nála van.
    const QList<QStringList> balances = {
        {"Kiss Ádám", "106000", "32000", "74000"},  // 100,000 + 5,000 + 1,000; 2,000 + 30,000
        {"Anna", "30000", "13000", "17000"},        // 3,000 spent, 10,000 passed on
        {"Béla", "14000", "1000", "13000"},
        {"béla2", "0", "500", "-500"},
    };
    for (int r = 0; r < balances.size(); ++r)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(book.at(1, XlsxWriter::colName(col) + QString::number(12 + r)), balances[r][col])
                << "row " << 12 + r << " col " << col;
    EXPECT_TRUE(book.at(1, "A16").isEmpty());
    // An empty holder's name reads "Én"; no hand-overs sum to "0".
    in = input();
    in.header.nev.clear();
    in.receipts << receipt("Kávé", 2000);
    const Book plain(built(in));
    EXPECT_EQ(plain.at(1, "D4"), "=0");
    EXPECT_EQ(plain.at(1, "A8"), "Én");
    EXPECT_EQ(plain.at(1, "C8"), "2000");
}

class PettyExportTest : public PettyTest {};

TEST_F(PettyExportTest, TheExportReadsTheLedgerSavesAndCopiesIt) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    foLocDraft().set(d);
    PettyExportService service(*client);
    exportUploadDocs().set(true);
    // Nothing at all: no file.
    const QStringList before = QDir(AppPaths::exportsDir()).entryList(QDir::Files);
    EXPECT_EQ(runTask(service.exportWorkbook()), std::nullopt);
    EXPECT_EQ(QDir(AppPaths::exportsDir()).entryList(QDir::Files), before);

    receipt(d, "Kávé", 1200);
    item(d, "Not petty", 99999);
    handover("", "Anna", 1000);
    sqlValue("insert into public.petty_header (project_id, nev, sorszam) values ($1, 'Kiss Ádám', 4)", {project});
    const struct {
        const char *what;
        bool upload, team, copied, note;
    } cases[] = {{"on", true, true, true, false}, {"off", false, true, false, false}, {"refused", true, false, false, true}};
    int sorszam = 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A serial of its own, so each case's file has a name of its own.
        sqlValue("update public.petty_header set sorszam = $2 where project_id = $1", {project, ++sorszam});
        exportUploadDocs().set(c.upload);
        if (!c.team) currentTeam().set(std::nullopt);
        const std::optional<BudgetExportFile::Saved> saved = runTask(service.exportWorkbook());
        currentTeam().set(teamValue(team));
        ASSERT_TRUE(saved);
        const QString name = QFileInfo(saved->path).fileName();
        EXPECT_EQ(name, PettyExportService::fileName(projectValue(project).nev, sorszam, QDate::currentDate()));
        EXPECT_EQ(saved->uploadFailed, c.note);
        EXPECT_EQ(saved->message().endsWith(kestrova::tr(" (a projektmappába nem sikerült feltölteni)")), c.note);
        QFile file(saved->path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const Book book(bytes);
        EXPECT_EQ(book.name(0), QStringLiteral("KP%1").arg(sorszam));
        EXPECT_EQ(book.at(0, "E17"), "Kávé");
        EXPECT_EQ(book.at(0, "A18"), "TOTAL");
        EXPECT_EQ(budgetFolderCopy(*client, team, project, name).has_value(), c.copied);
    }
}

// The workbooks keep only what the backend answers: with the lines in the offline copy and their
// read cut, each export fails instead of writing the copy's figures.
TEST_F(PettyExportTest, ExportsNeverWriteTheOfflineCopyOfTheLines) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    foLocDraft().set(d);
    aktivLocDraft().set(d);
    receipt(d, "Kávé", 1200);
    item(d, "Bérlet", 1000, {}, "Kert", "rental");
    exportUploadDocs().set(false);
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    PettyExportService petty(*viaRelay);
    LocBudgetExportService loc(*viaRelay);
    const struct {
        const char *what;
        std::function<bool()> run;  // true when a file was written
    } cases[] = {
        {"petty cash", [&] { return runTask(petty.exportWorkbook()).has_value(); }},
        {"location budget", [&] { return runTask(loc.exportBudget("", "V1")).has_value(); }},
    };
    // Each export once on the open line: the lines and everything else it reads are cached.
    for (const auto &c : cases) EXPECT_TRUE(c.run()) << c.what;
    LocalDataCache::instance().waitForIdle();
    relay.dropWhen = testing_support::TcpRelay::startsWith("GET /rest/v1/budget_items");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = QDir(AppPaths::exportsDir()).entryList(QDir::Files);
        EXPECT_ANY_THROW(c.run());
        EXPECT_EQ(QDir(AppPaths::exportsDir()).entryList(QDir::Files), before);
    }
}
