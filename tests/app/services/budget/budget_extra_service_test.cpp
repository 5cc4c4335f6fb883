// The top sheet's extra lines: scoped by the top-sheet document, and offline answered from the
// rows last read for the same document only.
#include <gtest/gtest.h>

#include "budget_fixture.h"
#include "services/budget/budget_extra_service.h"

using namespace budget_test;

namespace {

// Keeps the order of the list, so comparing the result with a QStringList checks the order and
// number of rows as well as their names.
QStringList names(const QList<BudgetExtra> &extras) {
    QStringList out;
    for (const BudgetExtra &e : extras) out << e.megnevezes;
    return out;
}

class BudgetExtraTest : public BudgetTest {};

}  // namespace

// One service instance serves both documents: with no active document the new row lands in the
// main draft, and after aktivTopDraft is set the next call uses that one.
TEST_F(BudgetExtraTest, AddUpdateDeleteInTheActiveDocument) {
    const qint64 main = draft(QStringLiteral("top"), true);
    const qint64 doc = draft(QStringLiteral("top"));
    BudgetExtraService service(*client);
    const qint64 inMain = runTask(service.addRow());
    EXPECT_EQ(column("budget_extras", inMain, "draft_id"), QString::number(main));
    aktivTopDraft().set(doc);
    const qint64 inDoc = runTask(service.addRow());
    EXPECT_EQ(column("budget_extras", inDoc, "draft_id"), QString::number(doc));
    runTask(service.updateRow(inDoc, QStringLiteral("Áram"), 1500));
    // An update without an amount changes only the name; the 1500 written just before stays.
    runTask(service.updateRow(inDoc, QStringLiteral("Áramdíj"), std::nullopt));
    EXPECT_EQ(column("budget_extras", inDoc, "osszeg"), "1500");
    const QList<BudgetExtra> extras = runTask(service.fetchAll());
    // The row added to the main draft still exists, so a single name here shows that the read is
    // limited to the active document.
    EXPECT_EQ(names(extras), QStringList{"Áramdíj"});
    runTask(service.deleteRow(inDoc));
    EXPECT_TRUE(runTask(service.fetchAll()).isEmpty());
}

// Both documents are read online first, which saves rows for each. With the backend stopped,
// switching between them must then bring back each one's own rows.
TEST_F(BudgetExtraTest, OfflineADocumentNeverShowsAnothersExtras) {
    const qint64 main = draft(QStringLiteral("top"), true);
    const qint64 doc = draft(QStringLiteral("top"));
    sqlValue("insert into public.budget_extras (project_id, draft_id, megnevezes, osszeg) values "
             "($1, $2, 'main extra', 10), ($1, $3, 'doc extra', 20)",
             {project, main, doc});
    BudgetExtraService service(*client);
    EXPECT_EQ(names(runTask(service.fetchAll())), QStringList{"main extra"});
    aktivTopDraft().set(doc);
    EXPECT_EQ(names(runTask(service.fetchAll())), QStringList{"doc extra"});
    // The key holds the project and the document, so document 12 of project p is kept under
    // "budgetextra_p_12", apart from the main draft's rows.
    EXPECT_EQ(BudgetExtraService::cacheKey(doc),
              QStringLiteral("budgetextra_%1_%2").arg(project).arg(doc));

    LocalBackend::shared().stop();
    EXPECT_EQ(names(runTask(service.fetchAll())), QStringList{"doc extra"});
    // With no active document the service falls back to the main draft, whose id must now be found
    // without the backend.
    aktivTopDraft().set(std::nullopt);
    EXPECT_EQ(names(runTask(service.fetchAll())), QStringList{"main extra"});
    // A document never read has nothing saved: the failure is raised.
    aktivTopDraft().set(doc + 1000);
    EXPECT_ANY_THROW(runTask(service.fetchAll()));
    // Writes have no queue.
    EXPECT_ANY_THROW(runTask(service.addRow()));
    // The backend is shared between tests, so it has to run again before this one ends.
    LocalBackend::shared().start();
}
