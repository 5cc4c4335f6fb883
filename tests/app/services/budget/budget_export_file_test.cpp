// Saving a budget workbook: the file name parts, the file in the exports folder written whole or
// not at all, and the copy in the project's "02_Budget" folder only while uploads are on, a
// refused copy leaving the saved file. Then the crew plan export through the same steps.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "app/services/budget/export_upload_check.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "services/budget/budget_export_file.h"
#include "services/budget/crew/labour_export_service.h"
#include "support/file_size_limit.h"
#include "support/tcp_relay.h"

using namespace budget_test;

namespace {

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST(BudgetExportFile, NameParts) {
    const struct {
        const char *text, *part;
    } cases[] = {{"Tavasz 1", "TAVASZ_1"}, {"rev 2.1", "REV_2_1"}, {"../x", "_X"},
                 {"Zöld ház", "Z_LD_H_Z"}, {"a -- b", "A_B"},     {"", ""}};
    for (const auto &c : cases) EXPECT_EQ(BudgetExportFile::namePart(QString::fromUtf8(c.text)), c.part) << c.text;
}

class BudgetExportFileTest : public BudgetTest {};

// Each way of saving as one row: the local file always holds the bytes and its path comes back;
// the backend holds the same bytes in "02_Budget" only when uploads are on and it takes them.
TEST_F(BudgetExportFileTest, TheFileIsSavedAndCopiedOnlyWhileAsked) {
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    const std::unique_ptr<backend::BackendClient> relayed = signedInClient(relay.url());
    backend::ClientOptions options;
    // A folder of its own, so that it finds no kept session of the signed-in client.
    options.storageFolder = AppPaths::appSupportDir() + "/signed-out";
    ASSERT_TRUE(QDir().mkpath(options.storageFolder));
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient signedOut(LocalBackend::shared().url(), LocalBackend::shared().anonKey(), options);
    runTask(signedOut.initialize());
    const QString otherUser = LocalBackend::shared().createUser(LocalBackend::shared().uniqueEmail("other"), password);
    const QString otherTeam = LocalBackend::shared().createTeam("Másik csapat", otherUser);

    const struct Case {
        const char *what;
        bool upload;
        backend::BackendClient *via;
        std::function<void()> before, after;
        bool copied;
    } cases[] = {
        {"uploads on", true, client.get(), {}, {}, true},
        {"uploads off", false, client.get(), {}, {}, false},
        {"signed out", true, &signedOut, {}, {}, false},
        {"no team", true, client.get(), [] { currentTeam().set(std::nullopt); },
         [this] { currentTeam().set(teamValue(team)); }, false},
        {"a team the user is not in", true, client.get(), [&] { currentTeam().set(teamValue(otherTeam)); },
         [this] { currentTeam().set(teamValue(team)); }, false},
        {"line cut", true, relayed.get(), [&] { relay.cut = true; }, [&] { relay.cut = false; }, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("DRAFT_CASE_%1_SECU_BUDGET_2026-04-01.xlsx").arg(++n);
        const QByteArray bytes = QByteArray("workbook ") + c.what;
        exportUploadDocs().set(c.upload);
        if (c.before) c.before();
        const QString path = runTask(BudgetExportFile::save(*c.via, name, bytes));
        if (c.after) c.after();
        EXPECT_EQ(path, QDir(AppPaths::exportsDir()).filePath(name));
        EXPECT_EQ(fileBytes(path), bytes);
        const std::optional<QByteArray> copy = budgetFolderCopy(*client, team, project, name);
        EXPECT_EQ(copy.has_value(), c.copied);
        if (c.copied && copy) {
            EXPECT_EQ(*copy, bytes);
        }
    }
    // The other team's folder stayed empty too.
    EXPECT_EQ(sqlValue("select count(*) from storage.objects where name like $1", {otherTeam + "/%"}), "0");
}

// A second save replaces the file of that name; one that cannot be written whole leaves the
// earlier file as it was, raises, and uploads nothing.
TEST_F(BudgetExportFileTest, TheFileIsReplacedWholeOrNotAtAll) {
    exportUploadDocs().set(true);
    const QString name = QStringLiteral("FINAL_TAVASZ_TEAM_PLAN_2026-04-01.xlsx");
    const QByteArray first(3000, 'a'), second(200, 'b'), third(9000, 'c');
    runTask(BudgetExportFile::save(*client, name, first));
    const QString path = runTask(BudgetExportFile::save(*client, name, second));
    EXPECT_EQ(fileBytes(path), second);
    EXPECT_EQ(budgetFolderCopy(*client, team, project, name), second);
    {
        testing_support::FileSizeLimit full(4096);
        EXPECT_ANY_THROW(runTask(BudgetExportFile::save(*client, name, third)));
    }
    EXPECT_EQ(fileBytes(path), second);
    EXPECT_EQ(budgetFolderCopy(*client, team, project, name), second);
    // A folder in the file's place: nothing written, nothing uploaded.
    const QString blocked = QStringLiteral("DRAFT_BLOCKED_LOC_BUDGET_2026-04-01.xlsx");
    ASSERT_TRUE(QDir(AppPaths::exportsDir()).mkpath(blocked));
    EXPECT_ANY_THROW(runTask(BudgetExportFile::save(*client, blocked, first)));
    EXPECT_EQ(budgetFolderCopy(*client, team, project, blocked), std::nullopt);
}

// The crew plan export saves through the same steps: its file's bytes in "02_Budget" while
// uploads are on, none while off, and the path with no team to store under.
TEST_F(BudgetExportFileTest, TheCrewPlanExportIsSavedAndCopied) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    foTeamDraft().set(doc);
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, napidij, napszamok, is_active) values "
             "($1, $2, 'Aktív', 1000, '{\"2027-04-06\": 1}', true)",
             {project, doc});
    Project p = projectValue(project);
    p.kezdoDatum = QDateTime(QDate(2027, 4, 5), QTime(0, 0));
    p.vegDatum = QDateTime(QDate(2027, 4, 9), QTime(0, 0));
    currentProject().set(p);
    LabourExportService service(*client);
    const struct {
        const char *label;
        bool upload, team, copied;
    } cases[] = {{"on", true, true, true}, {"off", false, true, false}, {"refused", true, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        exportUploadDocs().set(c.upload);
        if (!c.team) currentTeam().set(std::nullopt);
        const std::optional<QString> path = runTask(service.exportPlan("FINAL", c.label));
        currentTeam().set(teamValue(team));
        ASSERT_TRUE(path);
        EXPECT_EQ(QFileInfo(*path).fileName(), LabourExportService::fileName("FINAL", p.nev, c.label, QDate::currentDate()));
        const QByteArray bytes = fileBytes(*path);
        EXPECT_TRUE(bytes.startsWith("PK"));
        const std::optional<QByteArray> copy = budgetFolderCopy(*client, team, project, QFileInfo(*path).fileName());
        EXPECT_EQ(copy.has_value(), c.copied);
        if (c.copied && copy) {
            EXPECT_EQ(*copy, bytes);
        }
    }
}

}  // namespace
