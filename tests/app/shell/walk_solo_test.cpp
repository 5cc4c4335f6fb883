// A walk through the whole program as a location manager takes it: signed in against the local
// backend, with a team and a project, every tab the team may open is opened and drawn, then each
// again after the others (the screens are switched, not built anew), in the wide and the narrow
// layout, and the window is closed. Run in the sanitized build (scripts/test --sanitize), this is
// where a fault in a screen's drawing, switching or teardown shows.
#include <QApplication>
#include <QPixmap>
#include <QPointer>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "shell/shell.h"
#include "support/screen_signin_fixture.h"
#include "support/task_runner.h"
#include "widgets/hiba_sav.h"

namespace {

using namespace std::chrono_literals;
using testing_support::spin;
using testing_support::spinUntil;

// Shows every tab of `tabs` in turn, drawing the window each time; false once one fails.
void visitEvery(AppShell &shell, QWidget &window, const QList<ShellTab> &tabs) {
    for (int position = 0; position < tabs.size(); ++position) {
        const QString key = tabs.at(position).kulcs;
        SCOPED_TRACE(key.toStdString());
        shell.selectPosition(position);
        ASSERT_TRUE(spinUntil([&] { return shell.shownKey() == key && shell.tabScreen(key); }));
        // Its first reads come in while the screen is drawn.
        for (int frame = 0; frame < 3; ++frame) {
            spin(30ms);
            EXPECT_FALSE(window.grab().isNull());
        }
        EXPECT_EQ(qobject_cast<HibaSav *>(shell.tabScreen(key)), nullptr)
            << "the screen broke while built";
    }
}

TEST(ShellWalk, EveryTabOpensDrawsAndComesBackInBothLayouts) {
    auto &lb = testing_support::LocalBackend::shared();
    const backend_test::TestUser user = backend_test::makeUser(QStringLiteral("walk"));
    screen_signin::signInApp(user);
    Project project;
    project.id = lb.createProject(user.team, QStringLiteral("Séta"));
    project.nev = QStringLiteral("Séta");
    project.teamId = user.team;
    currentProject().set(project);

    auto window = std::make_unique<QWidget>();
    window->setLocale(QLocale(QLocale::English));
    window->resize(1200, 760);
    QPointer<AppShell> shell =
        new AppShell(QLocale(QLocale::English), [](const QLocale &) {}, window.get());
    shell->setGeometry(window->rect());
    window->show();

    const QList<ShellTab> tabs = AppShell::lathatoTabok(currentTeam().value());
    ASSERT_EQ(tabs.size(), AppShell::tabok().size()) << "the owner sees every tab";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "opened" : "switched back");
        visitEvery(*shell, *window, tabs);
        if (HasFatalFailure()) return;
    }

    // The narrow layout builds its screens anew and shows the drawer's tabs.
    window->resize(600, 760);
    shell->setGeometry(window->rect());
    ASSERT_TRUE(spinUntil([&] { return shell->isNarrow(); }));
    visitEvery(*shell, *window, AppShell::drawerTabs(tabs));
    if (HasFatalFailure()) return;

    // Closing the window takes every screen with it while their reads may still be under way.
    window.reset();
    EXPECT_TRUE(shell.isNull());
    spin(100ms);
    currentProject().set(std::nullopt);
    currentTeam().set(std::nullopt);
}

}  // namespace
