// The labour plan and the location budget as the program writes them, read back by the budget
// import into an empty document and written again: the two files hold the same cells.
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "app/services/budget/same_workbook_check.h"
#include "core/ui_prefs.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_import_service.h"
#include "services/budget/crew/labour_export_service.h"
#include "services/budget/loc_budget_export_service.h"

using namespace budget_test;

namespace {

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

class WorkbookRoundTripTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        exportUploadDocs().set(false);
    }
    // The file read back into `fresh` (replacing nothing there), with no warning.
    void readBack(const QString &path, const char *kind) {
        const ImportParseResult read = BudgetImportService::parse(QFileInfo(path).fileName(), fileBytes(path));
        ASSERT_EQ(read.kind, kind);
        EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.join("; ").toStdString();
        BudgetImportService service(*client);
        runTask(service.commit({read}, true));
    }
};

// Two crew members planned on days of a prep and a shoot phase, one with a position only, a
// flat extra, and a day outside the project's dates.
TEST_F(WorkbookRoundTripTest, TheLabourPlan) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    aktivTeamDraft().set(doc);
    Project p = projectValue(project);
    p.kezdoDatum = QDateTime(QDate(2027, 4, 5), QTime(0, 0));
    p.vegDatum = QDateTime(QDate(2027, 4, 16), QTime(0, 0));
    currentProject().set(p);
    sqlValue("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, days) values "
             "($1, $2, 'PREP', 'prep', '2027-04-05', 3), ($1, $2, 'SHOOT', 'shoot', '2027-04-12', 4)",
             {project, doc});
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, pozicio, napidij, napszamok, is_active, "
             "sort_order) values "
             "($1, $2, 'Kovács Anna', 'Location manager', 42000, '{\"2027-04-05\": 1, \"2027-04-06\": 1, "
             "\"2027-04-13\": 1}', true, 0), "
             "($1, $2, 'Nagy Béla', 'Driver', 25000, '{\"2027-04-12\": 1, \"2027-04-19\": 1}', true, 10)",
             {project, doc});
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, pozicio, napidij, napok, osszeg, atalany, "
             "napszamok, is_active) values ($1, $2, '', 'Kisbusz', 0, 0, 90000, 90000, '{}', true)",
             {project, doc});
    LabourExportService service(*client);
    const std::optional<QString> first = runTask(service.exportPlan("FINAL", "v2"));
    ASSERT_TRUE(first);
    const QByteArray written = fileBytes(*first);

    aktivTeamDraft().set(draft(QStringLiteral("team")));
    readBack(*first, "team_plan");
    const std::optional<QString> again = runTask(service.exportPlan("FINAL", "v2"));
    ASSERT_TRUE(again);
    expectSameWorkbook(written, fileBytes(*again));
}

// Two sheets: rental, a public space line of 250 sqm × 450 without a name, a petty cash line
// and an additional line with a multiplier.
TEST_F(WorkbookRoundTripTest, TheLocationBudget) {
    const qint64 doc = draft(QStringLiteral("loc"), true);
    aktivLocDraft().set(doc);
    const auto line = [&](const char *sheet, const char *category, const char *name, double qty, const char *unit,
                          double times, double price, bool petty) {
        sqlValue("insert into public.budget_items (project_id, draft_id, lap_nev, kategoria, megnevezes, mennyiseg, "
                 "egyseg, szorzo, egysegar, osszeg, deviza, petty) values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
                 "'HUF', $11)",
                 {project, doc, QString::fromUtf8(sheet), QString::fromUtf8(category), QString::fromUtf8(name), qty,
                  QString::fromUtf8(unit), times, price, qty * times * price, petty});
    };
    line("Kert", "rental", "Bérlet", 2, "days", 1, 850000, false);
    line("Kert", "public_domain", "", 250, "sqm", 1, 450, false);
    line("Kert", "additional", "Kávé", 3, "pc", 2, 1500, true);
    line("Udvar", "crew_parking", "Parkoló", 1, "flat", 1, 60000, false);
    line("Udvar", "additional", "Takarítás", 4, "hours", 1, 7000, false);
    LocBudgetExportService service(*client);
    const std::optional<QString> first = runTask(service.exportBudget("PRELIM", "v1"));
    ASSERT_TRUE(first);
    const QByteArray written = fileBytes(*first);

    aktivLocDraft().set(draft(QStringLiteral("loc")));
    readBack(*first, "loc_budget");
    const std::optional<QString> again = runTask(service.exportBudget("PRELIM", "v1"));
    ASSERT_TRUE(again);
    expectSameWorkbook(written, fileBytes(*again));
}

}  // namespace
