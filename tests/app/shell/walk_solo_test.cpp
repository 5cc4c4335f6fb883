// A walk through the whole program as a location manager takes it: the main window on the local
// backend with the demo's data (its locations, recces, budget, crew, to-dos), its user signed in,
// through the gates to the shell; every tab the team may open is opened with a click and drawn,
// then the tabs are switched again under the dark theme, in Hungarian, and back in the light
// theme, and the window is closed while the screens' reads may still be under way. Run in the sanitized build
// (scripts/test --sanitize), this is where a fault in a screen's drawing, switching, theme or
// language change or teardown shows; in the plain build it checks that every screen builds.
#include <cstdio>
#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "shell/kestrova_app.h"
#include "shell/shell.h"
#include "shell/shell_hook.h"
#include "shell/tour.h"
#include "support/build_paths.h"
#include "support/event_markers.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "widgets/hiba_sav.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinPosted;
using testing_support::spinUntil;

constexpr char kDemoPassword[] = "demo-walk-password";

// The demo's rows for the user `email` (what `scripts/localbase start --demo` seeds), on this
// binary's database. The photo files are not stored: their tiles are drawn as failed pictures.
void seedDemo(LocalBackend &lb, const QString &email) {
    const QString demo = testing_support::sourceDir() + QStringLiteral("/localbase/demo");
    QProcess psql;
    psql.setProcessChannelMode(QProcess::MergedChannels);
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-v"),
                QStringLiteral("email=") + email, QStringLiteral("-v"),
                QStringLiteral("password=") + QLatin1String(kDemoPassword), QStringLiteral("-v"),
                QStringLiteral("photo_base=") + lb.url() +
                    QStringLiteral("/storage/v1/object/public/public/demo/"),
                QStringLiteral("-f"), demo + QStringLiteral("/seed.sql"),
                QStringLiteral("-d"), lb.connInfoFor(lb.databaseName())});
    ASSERT_TRUE(psql.waitForFinished(120'000)) << psql.errorString().toStdString();
    ASSERT_EQ(psql.exitCode(), 0) << psql.readAll().toStdString();
}

// Shows every tab of `tabs` in turn as the user does, with a click on its button of the bottom
// bar (wide) or on its row of the drawer (narrow), and draws the window each time; the screens'
// first reads are left to come in while the next tab is opened.
void visitEvery(AppShell &shell, QWidget &window, const QList<ShellTab> &tabs) {
    for (const ShellTab &tab : tabs) {
        const QString key = tab.kulcs;
        SCOPED_TRACE(key.toStdString());
        std::fprintf(stderr, "walk: %s\n", qPrintable(key));
        QAbstractButton *button = nullptr;
        if (shell.isNarrow()) {
            shell.openDrawer();
            ASSERT_TRUE(spinUntil([&] { return shell.drawer() && shell.drawer()->isOpen(); }));
            button = shell.drawer()->findChild<QPushButton *>(QStringLiteral("drawer_") + key);
        } else {
            button = shell.findChild<QToolButton *>(QStringLiteral("tab_") + key);
        }
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        ASSERT_TRUE(spinUntil([&] { return shell.shownKey() == key && shell.tabScreen(key); }, 60s));
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(spinPosted(60s));
            EXPECT_FALSE(window.grab().isNull());
        }
        EXPECT_EQ(qobject_cast<HibaSav *>(shell.tabScreen(key)), nullptr)
            << "the screen broke while built";
    }
}

AppShell *shellOf(QWidget &window) {
    AppShell *shell = window.findChild<AppShell *>();
    return shell && shell->isVisible() ? shell : nullptr;
}

TEST(ProgramWalk, TheDemoUserOpensEveryTabUnderBothThemesAndLanguagesAndClosesTheWindow) {
    auto &lb = LocalBackend::shared();
    const QString email = lb.uniqueEmail(QStringLiteral("demo"));
    seedDemo(lb, email);
    if (HasFatalFailure()) return;

    // Signed in as the sign-in screen does it, on the program's own client; the gates choose the
    // demo's team and project.
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    auto &client = backend::BackendClient::init(lb.url(), lb.anonKey(), options);
    runTask(client.initialize());
    runTask(client.auth().signInWithPassword(email, QLatin1String(kDemoPassword)));
    currentTeam().set(std::nullopt);
    currentProject().set(std::nullopt);
    TourVezerlo::kesznekJelol();
    KvoFonts::install();
    themeModePref().set(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("en"));

    ShellHook::setFactory([](const QLocale &locale, LocaleCallback onLocale, QWidget *parent) {
        return new AppShell(locale, std::move(onLocale), parent);
    });
    auto window = std::make_unique<KestrovaApp>(QStringLiteral("en"));
    window->resize(1280, 800);
    window->show();
    ASSERT_TRUE(spinUntil([&] { return shellOf(*window) != nullptr; }, 120s));
    QPointer<AppShell> shell = shellOf(*window);
    ASSERT_TRUE(currentProject().value().has_value());
    EXPECT_EQ(currentProject().value()->nev, QStringLiteral("Tavaszi forgatás"));

    const QList<ShellTab> tabs = AppShell::lathatoTabok(currentTeam().value());
    ASSERT_EQ(tabs.size(), AppShell::tabok().size()) << "the demo user owns the team";
    {
        SCOPED_TRACE("opened, light, English");
        visitEvery(*shell, *window, tabs);
        if (HasFatalFailure()) return;
    }
    {
        SCOPED_TRACE("switched back, dark");
        window->findChild<QToolButton *>(QStringLiteral("themeButton"))->click();
        ASSERT_TRUE(Kvo::isDarkAt(nullptr));
        visitEvery(*shell, *window, tabs);
        if (HasFatalFailure()) return;
    }
    {
        SCOPED_TRACE("switched back, dark, Hungarian");
        ASSERT_TRUE(spinUntil([&] { return window->findChild<QPushButton *>("lang_hu"); }));
        window->findChild<QPushButton *>(QStringLiteral("lang_hu"))->click();
        ASSERT_EQ(kestrova::appLang().value(), QStringLiteral("hu"));
        ASSERT_TRUE(spinPosted(60s));
        visitEvery(*shell, *window, tabs);
        if (HasFatalFailure()) return;
    }
    {
        SCOPED_TRACE("switched back, light, Hungarian");
        window->findChild<QToolButton *>(QStringLiteral("themeButton"))->click();
        ASSERT_FALSE(Kvo::isDarkAt(nullptr));
        visitEvery(*shell, *window, tabs);
        if (HasFatalFailure()) return;
    }

    // Closed as the user closes it: every screen goes with the window, their reads under way.
    window->close();
    ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }, 60s));
    window.reset();
    EXPECT_TRUE(shell.isNull());
    ASSERT_TRUE(spinPosted(60s));
    ShellHook::setFactory({});
    currentProject().set(std::nullopt);
    currentTeam().set(std::nullopt);
}

}  // namespace
