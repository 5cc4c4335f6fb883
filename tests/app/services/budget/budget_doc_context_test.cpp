// Which document each budget module works on: the active one before the main one, the stored
// main draft answering at once and corrected by the backend, and a project switch forgetting all.
#include <gtest/gtest.h>

#include "budget_fixture.h"
#include "core/app_paths.h"
#include "services/budget/budget_doc_context.h"

using namespace budget_test;
using testing_support::spinUntil;

namespace {

class DraftContextTest : public BudgetTest {
protected:
    static std::optional<qint64> stored(const QString &module) {
        const auto store = AppPaths::settings();
        const QVariant v = store->value(foDraftPrefKey(module));
        if (!v.isValid()) return std::nullopt;
        return v.toLongLong();
    }
};

}  // namespace

TEST_F(DraftContextTest, TheActiveDocumentComesBeforeTheMainDraft) {
    foLocDraft().set(5);
    aktivLocDraft().set(9);
    EXPECT_EQ(draftIdOf("loc"), 9);
    EXPECT_EQ(runTask(ensureFoDraft("loc", client.get())), 9);
    aktivLocDraft().set(std::nullopt);
    EXPECT_EQ(draftIdOf("loc"), 5);
    EXPECT_EQ(draftIdOf("nope"), std::nullopt);
    EXPECT_EQ(foDraft().value("secu"), &foSecuDraft());
    EXPECT_EQ(aktivDraft().value("top"), &aktivTopDraft());
}

TEST_F(DraftContextTest, AStoredDraftAnswersAtOnceAndTheLookupCorrectsIt) {
    const qint64 main = draft(QStringLiteral("loc"), true);
    AppPaths::saveSetting(foDraftPrefKey("loc"), QVariant::fromValue(qint64(777)));
    EXPECT_EQ(foDraftPrefKey("loc"), QStringLiteral("fodraft_%1_loc").arg(project));
    EXPECT_EQ(runTask(ensureFoDraft("loc", client.get())), 777);
    EXPECT_EQ(foLocDraft().value(), 777);
    EXPECT_TRUE(spinUntil([&] { return foLocDraft().value() == main; }));
    EXPECT_EQ(stored("loc"), main);
}

TEST_F(DraftContextTest, NoneStoredAndNoneFoundGivesNoneAndStoresNothing) {
    draft(QStringLiteral("loc"), false);  // a document, not the main one
    draft(QStringLiteral("secu"), true);  // another module's main draft
    EXPECT_EQ(runTask(ensureFoDraft("loc", client.get())), std::nullopt);
    EXPECT_EQ(foLocDraft().value(), std::nullopt);
    EXPECT_EQ(stored("loc"), std::nullopt);
    EXPECT_EQ(count("budget_versions", "project_id = $1 and module = 'loc'", {project}), 1);
}

TEST_F(DraftContextTest, AProjectSwitchForgetsEveryDraftAndDropsALateAnswer) {
    for (DraftValue *v : foDraft()) v->set(1);
    for (DraftValue *v : aktivDraft()) v->set(2);
    // The same project again changes nothing.
    currentProject().set(projectValue(project, QStringLiteral("Más cím")));
    EXPECT_EQ(draftIdOf("team"), 2);
    const QString second = LocalBackend::shared().createProject(team, QStringLiteral("Második"));
    currentProject().set(projectValue(second));
    for (const QString &m : budgetDraftModules()) {
        EXPECT_EQ(foDraft().value(m)->value(), std::nullopt) << m.toStdString();
        EXPECT_EQ(aktivDraft().value(m)->value(), std::nullopt) << m.toStdString();
    }

    // A lookup started for the first project and answered after the switch sets nothing.
    currentProject().set(projectValue(project));
    draft(QStringLiteral("top"), true);
    auto task = halozatrol("top", client.get());
    currentProject().set(projectValue(second));
    EXPECT_EQ(runTask(std::move(task)), std::nullopt);
    EXPECT_EQ(foTopDraft().value(), std::nullopt);
}
