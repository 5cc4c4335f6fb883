// The application shell: visible tabs, the start tab, tab requests, rebuilding on project and
// team changes, the narrow layout's drawer, the toggles, and pictures of both layouts.
#include <QApplication>
#include <QFrame>
#include <QJsonObject>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QLabel>
#include <QPointer>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "services/session/project_context.h"
#include "services/frame/error_reporter.h"
#include "screens/projectmap/map_view.h"
#include "shell/shell.h"
#include "shell/shell_tabs.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "services/session/team_context.h"
#include "theme/theme.h"
#include "core/ui_prefs.h"
#include "widgets/hiba_sav.h"
#include "widgets/snack_bar.h"

namespace {

using testing_support::spin;
using testing_support::spinUntil;

// An absent jogok and an empty one mean different things. With nullopt a member gets all ten tabs
// in the visible list, pool to profile, while an empty list leaves a member only the profile tab.
// The szerep "owner" outweighs an empty list and shows the full set.
Team team(const QString &id, std::optional<QStringList> jogok = std::nullopt,
          const QString &szerep = QStringLiteral("member")) {
    Team t;
    t.id = id;
    t.nev = QStringLiteral("Stáb ") + id;
    t.szerep = szerep;
    t.jogok = std::move(jogok);
    return t;
}

// The two ids end up in the shell's contentKey(): p1 in team t1 gives "proj-p1-t1", so a test that
// changes either id makes the shell rebuild its screens.
Project project(const QString &id, const QString &nev, const QString &teamId,
                std::optional<QString> cegnev = std::nullopt) {
    Project p;
    p.id = id;
    p.nev = nev;
    p.teamId = teamId;
    p.cegnev = std::move(cegnev);
    return p;
}

// A window with a localisation scope, as the gates give the shell.
struct Harness {
    QWidget window;
    // Owned by the window through the Qt parent given in the constructor, so it is not deleted
    // here.
    AppShell *shell = nullptr;
    // The languages the shell has asked for, in order. The harness only records them and never
    // switches the locale.
    QList<QLocale> asked;

    // The default width lies above the 700 px limit and gives the wide layout; tests of the narrow
    // one pass 600 or 420, or call resize().
    explicit Harness(int width = 1200, int height = 760) {
        window.setLocale(QLocale(QLocale::English));
        window.resize(width, height);
        shell = new AppShell(
            QLocale(QLocale::English), [this](const QLocale &l) { asked << l; }, &window);
        // The window has no layout, so nothing else would give the shell the window's size.
        shell->setGeometry(window.rect());
        window.show();
        // Lets the event loop run, so that the show and resize events are handled before a test
        // looks at the widgets.
        spin(std::chrono::milliseconds(20));
    }
    // Changes the width of a living shell, which is how tests cross the 700 px limit. The geometry
    // is passed on by hand here too, and the height stays as it was.
    void resize(int width) {
        window.resize(width, window.height());
        shell->setGeometry(window.rect());
        spin(std::chrono::milliseconds(20));
    }
};

class ShellTest : public testing::Test {
protected:
    void SetUp() override {
        // A static initialiser runs once per process, so the fonts and the light theme are set up
        // before the first test only. A test that applies another theme has to put Light back
        // itself.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        // These four values are shared by the whole process and the shell reacts to them, so
        // whatever an earlier test left there would choose the next shell's tabs.
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        shellTabRequest().set(std::nullopt);
        aktivFulKulcs().set(QString());
    }
    void TearDown() override {
        // A test's factory may hold references to locals of the test body, which are gone by now,
        // so it must be dropped before anything can build another screen.
        AppShell::setScreenFactory({});
        SetUp();
    }
};

// Checks the rule twice: first as a plain function from team to tab keys, then on the buttons of a
// living shell.
TEST_F(ShellTest, VisibleTabsFollowTheTeamsRights) {
    struct Case {
        const char *name;
        std::optional<Team> team;
        QStringList keys;
    };
    // A budget part narrows the budget right: "budget" alone brings both budget and timesheet, but
    // "budget" with "budget_loc" brings budget without timesheet.
    const QList<Case> cases{
        {"no team", std::nullopt, {"profile"}},
        {"pool and docs", team("a", QStringList{"pool", "docs"}), {"pool", "docs", "profile"}},
        {"budget", team("a", QStringList{"budget"}), {"budget", "timesheet", "profile"}},
        {"budget part", team("a", QStringList{"budget", "budget_loc"}), {"budget", "profile"}},
        // A budget part alone opens the budget screen with that part; the timesheet part alone
        // opens only the timesheet tab.
        {"petty part alone", team("a", QStringList{"pool", "budget_petty"}),
         {"pool", "budget", "profile"}},
        {"timesheet part alone", team("a", QStringList{"budget_timesheet"}),
         {"timesheet", "profile"}},
        {"no rights list",
         team("a"),
         {"pool", "map", "recce", "locmap", "email", "budget", "timesheet", "docs", "todo",
          "profile"}},
        {"owner with an empty list", team("a", QStringList{}, QStringLiteral("owner")),
         AppShell::keysOf(AppShell::tabok())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppShell::keysOf(AppShell::lathatoTabok(c.team)), c.keys);
    }
    // The labels are English in both languages.
    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(AppShell::tabok().at(0).felirat, QStringLiteral("Location Pool"));
    // The language is shared by the process and SetUp does not reset it.
    kestrova::appLang().set(QStringLiteral("en"));

    Harness h;
    // The tabKey property tells tab buttons from the bar's other tool buttons, such as settings
    // and the assistant.
    auto buttons = [&] {
        QStringList keys;
        for (auto *b : h.shell->findChildren<QToolButton *>())
            if (b->property("tabKey").isValid()) keys << b->property("tabKey").toString();
        return keys;
    };
    EXPECT_EQ(buttons(), QStringList{"profile"});
    currentTeam().set(team("a", QStringList{"pool", "docs"}));
    // Checked without a turn of the event loop: right after set() the new buttons must be there
    // and those of the old bar no longer found under the shell, or keys would appear twice.
    EXPECT_EQ(buttons(), (QStringList{"pool", "docs", "profile"}));
}

TEST_F(ShellTest, OldStartTabIsMigratedAndApplied) {
    // Stored before the shell is made, since the constructor does the migration. The old number
    // does not count in today's order: 3 becomes "email", though position 3 is now locmap and
    // email stands at 4.
    AppPaths::settings()->setValue(QStringLiteral("start_tab"), 3);
    currentTeam().set(team("a"));
    Harness h;
    const auto store = AppPaths::settings();
    EXPECT_EQ(store->value(QStringLiteral("start_tab_key")).toString(), QStringLiteral("email"));
    // The old entry has to go, or it would be migrated again at the next start.
    EXPECT_FALSE(store->contains(QStringLiteral("start_tab")));
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("email"));
    // shownKey() is right at once, while this shared value may follow in a later round of the
    // event loop, so it is awaited.
    EXPECT_TRUE(spinUntil([] { return aktivFulKulcs().value() == QLatin1String("email"); }));
}

TEST_F(ShellTest, StartTabOutOfRangeIsDroppedAndTheFirstTabShown) {
    // Today's list does have a position 9, the profile tab, but the old numbering did not reach
    // that far, so 9 must not be taken as a present position.
    AppPaths::settings()->setValue(QStringLiteral("start_tab"), 9);
    currentTeam().set(team("a"));
    Harness h;
    const auto store = AppPaths::settings();
    EXPECT_FALSE(store->contains(QStringLiteral("start_tab_key")));
    EXPECT_FALSE(store->contains(QStringLiteral("start_tab")));
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("pool"));
}

TEST_F(ShellTest, StartTabWaitsForATeam) {
    AppPaths::settings()->setValue(QStringLiteral("start_tab_key"), QStringLiteral("docs"));
    Harness h;
    // Without a team only the profile tab is visible, so "docs" cannot be opened yet. The stored
    // key has to be kept until a team arrives, not dropped as unknown.
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("profile"));
    currentTeam().set(team("a"));
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("docs"));
    // Applied once: a later team change keeps the position.
    h.shell->selectPosition(0);
    currentTeam().set(team("b"));
    // Position 0 was chosen by hand. Were the start tab applied again for team b, this would be
    // "docs".
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("pool"));
}

TEST_F(ShellTest, TabRequestsOpenVisibleTabsAndDropHiddenOnes) {
    // The order of the rights does not matter: the tabs follow the full list, so they stand as
    // pool, map, docs, profile and "map" is position 1 below.
    currentTeam().set(team("a", QStringList{"pool", "docs", "map"}));
    Harness h;
    shellTabRequest().set(QStringLiteral("docs"));
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("docs"));
    EXPECT_EQ(shellTabRequest().value(), std::nullopt) << "consumed at once";
    shellTabRequest().set(QStringLiteral("budget"));  // not visible for this member
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("docs"));
    EXPECT_EQ(shellTabRequest().value(), std::nullopt);
    // A dropped request must not build the hidden tab's screen either.
    EXPECT_EQ(h.shell->tabScreen(QStringLiteral("budget")), nullptr);

    // Narrow: "map" becomes current while the drawer shows its first tab.
    h.resize(600);
    ASSERT_TRUE(h.shell->isNarrow());
    shellTabRequest().set(QStringLiteral("map"));
    EXPECT_EQ(h.shell->aktivIndex(), 1);
    // The position and the shown tab part here: position 1 is map, which the drawer has no row
    // for, so the shell falls back to the drawer's first tab.
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("pool"));
    shellTabRequest().set(QStringLiteral("docs"));
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("docs"));
    h.resize(1200);
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("docs")) << "the same tab in both layouts";
}

TEST_F(ShellTest, AScreenThatThrowsWhileBuiltShowsTheErrorBarAndTheShellGoesOn) {
    ErrorReporter &reporter = ErrorReporter::instance();
    const QString failure = QStringLiteral("the docs screen broke while built");
    int docsBuilds = 0;
    // Must be set before the shell is made, because the shell builds its first screen at once.
    // Every key but docs goes on to the real screens, so the tabs around the broken one are
    // genuine.
    AppShell::setScreenFactory([&](const QString &key, QWidget *parent) -> QWidget * {
        if (key == QLatin1String("docs")) {
            ++docsBuilds;
            throw std::runtime_error(failure.toStdString());
        }
        return ShellTabs::createTabScreen(key, parent);
    });
    currentTeam().set(team("a", QStringList{"pool", "docs", "map"}));
    Harness h;
    // The reporter is one for the whole process and may already hold errors from other tests, so
    // the count is compared with this value and not with a fixed number.
    const int errorsBefore = reporter.errorCount().value();
    // Looks for the exact text of the report: the exception's message, two spaces and the tab it
    // came from.
    auto reported = [&] {
        for (const QJsonObject &record : reporter.queue())
            if (record.value(QStringLiteral("hiba")).toString() ==
                failure + QStringLiteral("  [tab docs]"))
                return true;
        return false;
    };
    // Makes sure that a match found later comes from the request below.
    ASSERT_FALSE(reported());

    // The screen is built inside set(), so the exception is thrown during this call. The shell has
    // to catch it, or the test would end here.
    shellTabRequest().set(QStringLiteral("docs"));
    EXPECT_EQ(docsBuilds, 1);
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("docs"));
    auto *bar = qobject_cast<HibaSav *>(h.shell->tabScreen(QStringLiteral("docs")));
    ASSERT_NE(bar, nullptr) << "the error bar stands in the tab";
    EXPECT_EQ(bar->message(), failure);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(reported());
    EXPECT_TRUE(spinUntil([&] { return reporter.errorCount().value() > errorsBefore; }));

    // The next tab change works, by request and by the tab's button.
    shellTabRequest().set(QStringLiteral("map"));
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("map"));
    EXPECT_NE(qobject_cast<MapView *>(h.shell->tabScreen(QStringLiteral("map"))), nullptr);
    // Looked up only now, because the bar is built anew at a tab change and a pointer taken
    // earlier could point to a deleted button.
    QToolButton *poolButton = h.shell->findChild<QToolButton *>(QStringLiteral("tab_pool"));
    ASSERT_NE(poolButton, nullptr);
    poolButton->click();
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("pool"));
    // Back on the broken tab: its bar is kept, not built again.
    shellTabRequest().set(QStringLiteral("docs"));
    EXPECT_EQ(h.shell->tabScreen(QStringLiteral("docs")), bar);
    EXPECT_EQ(docsBuilds, 1);
}

TEST_F(ShellTest, ProjectChangeRebuildsOnlyVisitedTabsAndKeepsThePosition) {
    currentTeam().set(team("t1"));
    currentProject().set(project("p1", "Első", "t1"));
    Harness h;
    // Screens are built on the first visit. Pool was opened at the start, so after these two steps
    // exactly pool, email and docs exist.
    h.shell->selectPosition(4);  // email
    h.shell->selectPosition(7);  // docs
    // A QPointer turns null when its widget is deleted, so the test can see the old screens go
    // without touching freed memory.
    QPointer<QWidget> pool = h.shell->tabScreen(QStringLiteral("pool"));
    QPointer<QWidget> email = h.shell->tabScreen(QStringLiteral("email"));
    QPointer<QWidget> docs = h.shell->tabScreen(QStringLiteral("docs"));
    ASSERT_TRUE(pool && email && docs);
    EXPECT_EQ(h.shell->tabScreen(QStringLiteral("map")), nullptr) << "never visited";
    EXPECT_EQ(h.shell->contentKey(), QStringLiteral("proj-p1-t1"));

    // A fresh copy of the same team (its role refreshed) keeps every screen.
    currentTeam().set(team("t1", std::nullopt, QStringLiteral("owner")));
    // contentKey() is made of ids, and the team's id is still t1, so a new role alone gives no
    // reason to rebuild.
    EXPECT_EQ(h.shell->tabScreen(QStringLiteral("docs")), docs.data());

    currentProject().set(project("p2", "Második", "t1"));
    EXPECT_EQ(h.shell->contentKey(), QStringLiteral("proj-p2-t1"));
    // The old screens are deleted later by the event loop, not inside set(), so their end is
    // awaited, while the new ones below must exist at once.
    EXPECT_TRUE(spinUntil([&] { return !pool && !email && !docs; })) << "old screens thrown away";
    EXPECT_NE(h.shell->tabScreen(QStringLiteral("pool")), nullptr);
    EXPECT_NE(h.shell->tabScreen(QStringLiteral("email")), nullptr);
    EXPECT_NE(h.shell->tabScreen(QStringLiteral("docs")), nullptr);
    EXPECT_EQ(h.shell->tabScreen(QStringLiteral("map")), nullptr);
    EXPECT_EQ(h.shell->aktivIndex(), 7) << "the position is unchanged";
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("docs"));

    // Crossing 700 px rebuilds the visited screens too.
    QPointer<QWidget> before = h.shell->tabScreen(QStringLiteral("docs"));
    // The narrow layout puts "mproj" in place of "proj" in the content key, so a change of layout
    // replaces the visited screens just as a change of project does.
    h.resize(650);
    EXPECT_EQ(h.shell->contentKey(), QStringLiteral("mproj-p2-t1"));
    EXPECT_TRUE(spinUntil([&] { return !before; }));
    EXPECT_NE(h.shell->tabScreen(QStringLiteral("docs")), nullptr);
}

TEST_F(ShellTest, RightsChangeKeepsTheStoredPosition) {
    currentTeam().set(team("t1", QStringList{"pool", "docs", "todo"}));
    Harness h;
    h.shell->selectPosition(1);
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("docs"));
    currentTeam().set(team("t1", QStringList{"docs", "todo"}));
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("todo"));
    h.shell->selectPosition(2);  // profile
    currentTeam().set(team("t1", QStringList{}));
    // Only profile is left, at position 0, yet the stored 2 is not cut back; only the tab shown
    // falls back to the first.
    EXPECT_EQ(h.shell->aktivIndex(), 2);
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("profile")) << "past the end: the first tab";
}

// A tab's button is clicked with the mouse, as a user does; the bar it sits in is built anew
// for the new tab, and QToolButton still writes to itself once its click has been handled, so
// the old bar must outlive the click (the program crashed now and then, somewhere else later).
TEST_F(ShellTest, ATabsButtonOutlivesItsOwnClick) {
    // Plain labels stand in for the screens, so the test is about the bar and its buttons alone.
    AppShell::setScreenFactory(
        [](const QString &key, QWidget *parent) -> QWidget * { return new QLabel(key, parent); });
    currentTeam().set(team("t1"));
    Harness h;
    for (const QString &key :
         {QStringLiteral("email"), QStringLiteral("docs"), QStringLiteral("pool")}) {
        SCOPED_TRACE(key.toStdString());
        QPointer<QToolButton> button =
            h.shell->findChild<QToolButton *>(QStringLiteral("tab_") + key);
        ASSERT_TRUE(button);
        // Sends a real press and release through the button's own event handling, which click()
        // would skip; the danger lies in what the button does after its clicked signal.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        EXPECT_TRUE(button) << "the clicked button was deleted during its own click";
        EXPECT_EQ(h.shell->shownKey(), key);
        // The new bar is the one found, and the old one goes with the event loop's deletions.
        QToolButton *shown = h.shell->findChild<QToolButton *>(QStringLiteral("tab_") + key);
        ASSERT_NE(shown, nullptr);
        // Proves that the bar was rebuilt. If the same button were still in use, its survival
        // would show nothing.
        EXPECT_NE(shown, button.data());
        // Deferred deletions are sent by hand, so the old bar goes at this point and not at some
        // later turn of the loop. That it does go shows it is not kept for good.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(button.isNull());
    }
}

TEST_F(ShellTest, NarrowDrawerLeavesOutTheMapTabs) {
    currentTeam().set(team("t1"));
    Harness h(600);
    ASSERT_TRUE(h.shell->isNarrow());
    ASSERT_NE(h.shell->drawer(), nullptr);
    // Of the ten tabs, map, recce, locmap and also budget have no row here.
    EXPECT_EQ(h.shell->drawer()->rowKeys(),
              (QStringList{"pool", "email", "timesheet", "docs", "todo", "profile"}));
    EXPECT_EQ(h.shell->drawer()->selectedKey(), QStringLiteral("pool"));
    h.shell->openDrawer();
    EXPECT_TRUE(h.shell->drawer()->isOpen());
    auto *row = h.shell->drawer()->findChild<QPushButton *>(QStringLiteral("drawer_docs"));
    ASSERT_NE(row, nullptr);
    row->click();
    // Docs is the fourth row of the drawer but position 7 in the full list, so a row has to be
    // turned into its tab by key and not by its place in the drawer.
    EXPECT_EQ(h.shell->aktivIndex(), 7) << "the position in the full list";
    EXPECT_EQ(h.shell->shownKey(), QStringLiteral("docs"));
    EXPECT_FALSE(h.shell->drawer()->isOpen());

    // No team: one row.
    currentTeam().set(std::nullopt);
    EXPECT_EQ(h.shell->drawer()->rowKeys(), QStringList{"profile"});
}

TEST_F(ShellTest, LanguageToggleAndThemeButton) {
    themeModePref().set(ThemeMode::Light);
    Harness h;
    h.shell->findChild<QPushButton *>(QStringLiteral("lang_hu"))->click();
    h.shell->findChild<QPushButton *>(QStringLiteral("lang_en"))->click();  // also when active
    ASSERT_EQ(h.asked.size(), 2);
    EXPECT_EQ(h.asked[0].language(), QLocale::Hungarian);
    EXPECT_EQ(h.asked[1].language(), QLocale::English);

    // The theme in use and the stored preference are made to disagree. The toggle goes by the
    // theme in use: from Dark it picks Light, where the preference, already Light, would have
    // given Dark.
    Kvo::apply(ThemeMode::Dark);
    h.shell->toggleTheme();
    EXPECT_EQ(themeModePref().value(), ThemeMode::Light);
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("theme_mode")).toString(),
              QStringLiteral("light"));
    Kvo::apply(ThemeMode::Light);
    h.shell->toggleTheme();
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("theme_mode")).toString(),
              QStringLiteral("dark"));
    // The preference outlives the test and SetUp does not touch it.
    themeModePref().set(ThemeMode::Light);
}

TEST_F(ShellTest, SignOutClearsTheSelection) {
    currentTeam().set(team("t1"));
    currentProject().set(project("p1", "Első", "t1"));
    Harness h;
    h.shell->signOut();
    // Both selections must be empty as soon as signOut() returns; nothing is awaited here.
    EXPECT_EQ(currentTeam().value(), std::nullopt);
    EXPECT_EQ(currentProject().value(), std::nullopt);
}

TEST_F(ShellTest, PicturesOfBothLayoutsAndThemes) {
    currentTeam().set(team("t1"));
    currentProject().set(project("p1", "Tavaszi forgatás — Budapest belváros", "t1",
                                 QStringLiteral("Kestrel Film Kft.")));
    for (const bool dark : {false, true}) {
        // Applied before the shell is made, so the widgets are built in this theme. The blocks
        // below end one harness before the next begins, so two shells never react to the shared
        // values together.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        {
            Harness h(1280, 760);
            h.shell->selectPosition(4);
            spin(std::chrono::milliseconds(50));
            testing_support::savePng(&h.window, QStringLiteral("shell_wide_") + theme);
        }
        {
            Harness h(420, 760);
            h.shell->openDrawer();
            spin(std::chrono::milliseconds(50));
            testing_support::savePng(&h.window, QStringLiteral("shell_narrow_") + theme);
        }
    }
    // SetUp applies the theme once per process, so later tests would otherwise run in Dark.
    Kvo::apply(ThemeMode::Light);
}

}  // namespace

namespace {

// The bottom bar's buttons (settings, tabs, assistant) in bar coordinates, for every tab.
QList<QPair<QString, QRect>> bottomBarButtons(Harness &h) {
    QList<QPair<QString, QRect>> out;
    QWidget *bar = h.shell->findChild<QWidget *>(QStringLiteral("shellBottomBar"));
    // ASSERT_TRUE cannot be used in a function that returns a value. The failure is recorded here,
    // and the empty list then stops the callers at their own size check.
    EXPECT_TRUE(bar) << "no bottom bar";
    if (!bar) return out;
    // Let queued rebuilds of the bar (a team or rights change) run first, then lay the bar out
    // now rather than at the next round of the event loop.
    spin(std::chrono::milliseconds(50));
    if (bar->layout()) bar->layout()->activate();
    for (auto *b : bar->findChildren<QToolButton *>())
        if (!b->isHidden()) out.append({b->objectName(), b->geometry()});
    return out;
}

}  // namespace

// From 700 px up (the wide layout) no two buttons of the bottom bar overlap and each stays
// inside the bar: labels are elided, or the tabs show icons with their names as tooltips.
TEST_F(ShellTest, BottomBarButtonsNeverOverlapFrom700Px) {
    currentTeam().set(team("a"));  // every tab
    for (const int width : {700, 850, 1000, 1280}) {
        SCOPED_TRACE(width);
        Harness h(width);
        const auto buttons = bottomBarButtons(h);
        // Ten tabs plus the settings and assistant buttons make 12. With fewer, the comparisons
        // below would pass without having looked at everything.
        ASSERT_GE(buttons.size(), 12);
        QWidget *bar = h.shell->findChild<QWidget *>(QStringLiteral("shellBottomBar"));
        for (int i = 0; i < buttons.size(); ++i) {
            EXPECT_TRUE(bar->rect().contains(buttons[i].second)) << buttons[i].first.toStdString();
            // Starts after i, so each pair is compared once and no button with itself.
            for (int j = i + 1; j < buttons.size(); ++j)
                EXPECT_FALSE(buttons[i].second.intersects(buttons[j].second))
                    << buttons[i].first.toStdString() << " and " << buttons[j].first.toStdString();
        }
        for (auto *b : bar->findChildren<QToolButton *>()) {
            if (!b->property("tabKey").isValid()) continue;
            EXPECT_FALSE(b->toolTip().isEmpty());
            // An icon-only button may still carry a text wider than itself, which is not drawn, so
            // the width counts only where the label is shown.
            if (b->toolButtonStyle() != Qt::ToolButtonIconOnly) {
                EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width())
                    << b->objectName().toStdString();
            }
        }
    }
}

TEST_F(ShellTest, AKeptSnackBarNeverCoversTheTabBar) {
    currentTeam().set(team("a"));
    for (const int width : {700, 1000, 1600}) {
        SCOPED_TRACE(width);
        Harness h(width);
        // Also called for its side effect: it runs the event loop and lays the bar out, so the
        // snack bar meets a tab bar in its final place.
        ASSERT_GE(bottomBarButtons(h).size(), 12);  // the bar laid out
        showSnackBar(&h.window, QStringLiteral("Saved to Downloads: my_days.xlsx"), 0,
                     QStringLiteral("Open"), [] {});
        auto *snack = h.window.findChild<QFrame *>(QStringLiteral("snackBar"));
        ASSERT_NE(snack, nullptr);
        QWidget *bar = h.shell->findChild<QWidget *>(QStringLiteral("shellBottomBar"));
        ASSERT_NE(bar, nullptr);
        // The snack bar belongs to the window and the tab bar to the shell, so the tab bar is
        // mapped to window coordinates before the two are compared.
        const QRect barRect(bar->mapTo(&h.window, QPoint(0, 0)), bar->size());
        EXPECT_FALSE(snack->geometry().intersects(barRect));
        // A click on every tab button reaches the button, not the bar over it.
        int tabs = 0;
        for (QToolButton *b : bar->findChildren<QToolButton *>()) {
            if (!b->property("tabKey").isValid() || !b->isVisibleTo(&h.window)) continue;
            ++tabs;
            // childAt() gives the topmost child at that point, so anything lying over the button's
            // centre would be returned in its place.
            QWidget *hit = h.window.childAt(b->mapTo(&h.window, b->rect().center()));
            EXPECT_TRUE(hit == b || b->isAncestorOf(hit)) << b->objectName().toStdString();
        }
        // Without this floor the loop would pass even if it had found no tab button to check.
        EXPECT_GE(tabs, 8);
    }
}

TEST_F(ShellTest, BottomBarAtThreeWidthsPng) {
    currentTeam().set(team("a"));
    // 700 is the narrowest width that still has the wide layout, where the buttons have the least
    // room. The width goes into the picture's name, as in shell_bottom_bar_700.
    for (const int width : {700, 850, 1000}) {
        Harness h(width);
        testing_support::savePng(&h.window, QStringLiteral("shell_bottom_bar_%1").arg(width));
    }
}
