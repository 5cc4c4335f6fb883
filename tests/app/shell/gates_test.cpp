// The team and project gates against the local backend: the choice rules, the no-team and
// no-project cases, and the start without a connection (with and without cached lists).

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/signin_fixture.h"
#include "shell/project_gate.h"
#include "screens/session/gate_pages.h"
#include "services/offline/local_data_cache.h"
#include "shell/shell_hook.h"
#include "support/png.h"
#include "shell/team_gate.h"

using namespace signin_test;
using testing_support::spinUntil;

namespace {

// A window that is a localisation scope, as the root application's is.
struct Window {
    // Owns the gate and, through it, the gate's pages. The tests declare the client before the
    // Window, so the widgets that use the client are destroyed first; keep that order.
    QWidget root;
    explicit Window(const QString &lang = QStringLiteral("en")) {
        // Child widgets take over their parent's locale, so this has to be set before a gate is
        // built under the root.
        root.setLocale(QLocale(lang));
        root.resize(1000, 720);
        auto *layout = new QVBoxLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // The root becomes the gate's parent and deletes it, so the returned pointer is for looking
    // only and is valid as long as this Window.
    TeamGate *gate(backend::BackendClient &client) {
        auto *g = new TeamGate(client, {}, &root);
        root.layout()->addWidget(g);
        return g;
    }
};

// Runs the event loop until the gate stands at the stage; false means the time ran out. It looks
// at the present stage, so a stage the gate only passes through has to be caught with the
// stageChanged signal instead.
bool reached(TeamGate &gate, TeamGate::Stage stage) {
    return spinUntil([&] { return gate.stage() == stage; });
}

// Accepts null because a TeamGate has no project gate when the user has no team; the caller's
// assertion then fails instead of crashing.
bool shellShown(ProjectGate *gate) {
    return gate && spinUntil([&] { return gate->stage() == ProjectGate::Stage::Shell; });
}

// The text for a missing value can't equal a real id, so a failed comparison prints plainly that
// nothing was current.
QString idOf(const std::optional<Team> &t) {
    return t ? t->id : QStringLiteral("<none>");
}
QString idOf(const std::optional<Project> &p) {
    return p ? p->id : QStringLiteral("<none>");
}

// Plays the part of an earlier run that kept its choice. It has to write the same key that the
// tests remove to get a start with nothing saved.
void saveSelectedProject(const QString &id) {
    AppPaths::settings()->setValue(QStringLiteral("selected_project_id"), id);
}

using Gates = signin_test::FreshSelectionTest;

}  // namespace

TEST_F(Gates, TeamChoiceKeepsTheCurrentTeamElseTakesTheOldestMembership) {
    const User u = newUser(QStringLiteral("teams"));
    const User other = newUser(QStringLiteral("teams-other"));
    const QString first = lb().createTeam(QStringLiteral("First crew"), u.id);
    const QString second = lb().createTeam(QStringLiteral("Second crew"), other.id);
    // The user joins the second crew after getting the first, so the first is the oldest
    // membership and the case that expects the second can't pass by taking the first entry.
    lb().addMember(second, u.id, QStringLiteral("member"), QStringList{QStringLiteral("pool")});
    lb().createProject(first, QStringLiteral("Film"));
    auto client = signedIn(u);

    struct Case {
        const char *name;
        std::optional<Team> before;
        QString expected;
    };
    // Only the id is filled in here and in secondTeam, so a current team is recognised by its id
    // alone.
    Team stranger;
    stranger.id = QStringLiteral("00000000-0000-0000-0000-000000000000");
    Team secondTeam;
    secondTeam.id = second;
    const Case cases[] = {
        {"none current: the oldest membership", std::nullopt, first},
        {"current team still in the list stays, though not first", secondTeam, second},
        {"current team not in the list: the oldest", stranger, first},
    };
    // Each pass builds a new gate over the shared selection. The project is cleared too, because
    // the pass before left the film current and the passes should differ only in the starting
    // team.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        currentTeam().set(c.before);
        currentProject().set(std::nullopt);
        Window w;
        auto *gate = w.gate(*client);
        // The gate's choice, taken before the project gate aligns the team to its project.
        QString chosen;
        // The team current at the end can't tell the cases apart, as it is the first crew each
        // time. In the second case this records the second crew, and only then does the film move
        // the current team back to the first. The connection is made before the event loop runs
        // again, so the change to Projects isn't missed.
        QObject::connect(gate, &TeamGate::stageChanged, gate, [&](TeamGate::Stage stage) {
            if (stage == TeamGate::Stage::Projects) chosen = idOf(currentTeam().value());
        });
        ASSERT_TRUE(reached(*gate, TeamGate::Stage::Projects));
        EXPECT_EQ(chosen, c.expected);
        ASSERT_TRUE(shellShown(gate->projectGate()));
        // The only project belongs to the first team, so that team ends up current.
        EXPECT_EQ(idOf(currentTeam().value()), first);
    }
}

TEST_F(Gates, AUserWithoutATeamGoesStraightToTheShell) {
    const User u = newUser(QStringLiteral("noteam"));
    auto client = signedIn(u);
    Team old;
    old.id = QStringLiteral("left-over");
    // A team kept from an earlier session that this user doesn't belong to: the gate has to clear
    // it, not carry it into the shell.
    currentTeam().set(old);
    Window w;
    auto *gate = w.gate(*client);
    ASSERT_TRUE(reached(*gate, TeamGate::Stage::Shell));
    EXPECT_FALSE(currentTeam().value().has_value());
    EXPECT_EQ(gate->projectGate(), nullptr);
    ASSERT_TRUE(gate->content());
    EXPECT_EQ(gate->content()->objectName(), QString::fromLatin1(ShellHook::kPlaceholderName));
}

// The order of creation matters: the newest project lies in the crew the user joined, not in the
// one made for them, so picking the newest also shows the team changing with it.
TEST_F(Gates, ProjectChoiceRulesAndTheTeamFollowsTheProject) {
    const User u = newUser(QStringLiteral("projects"));
    const QString teamA = lb().createTeam(QStringLiteral("Crew A"), u.id);
    const User other = newUser(QStringLiteral("projects-other"));
    const QString teamB = lb().createTeam(QStringLiteral("Crew B"), other.id);
    lb().addMember(teamB, u.id);
    const QString a1 = lb().createProject(teamA, QStringLiteral("A one"));
    const QString a2 = lb().createProject(teamA, QStringLiteral("A two"));
    const QString b1 = lb().createProject(teamB, QStringLiteral("B one"));  // the newest
    auto client = signedIn(u);

    Project currentA2;
    currentA2.id = a2;
    // The saved id is both the input and the value expected afterwards, since opening a project
    // this way must leave the setting as it was.
    struct Case {
        const char *name;
        std::optional<Project> current;
        std::optional<QString> saved;
        QString project;
        QString team;
    };
    const Case cases[] = {
        {"nothing kept: the newest, and its team becomes current", std::nullopt, std::nullopt, b1,
         teamB},
        {"the saved project id", std::nullopt, a1, a1, teamA},
        {"a saved id no longer returned: the newest", std::nullopt,
         QStringLiteral("11111111-1111-1111-1111-111111111111"), b1, teamB},
        {"the current project wins over the saved id", currentA2, a1, a2, teamA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with no team means the team found at the end can only come from the gates, not
        // from the pass before.
        currentTeam().set(std::nullopt);
        currentProject().set(c.current);
        if (c.saved) {
            saveSelectedProject(*c.saved);
        } else {
            // The setting outlives a single pass, so a case with nothing saved has to remove the
            // key.
            AppPaths::settings()->remove(QStringLiteral("selected_project_id"));
        }
        Window w;
        auto *gate = w.gate(*client);
        ASSERT_TRUE(reached(*gate, TeamGate::Stage::Projects));
        ASSERT_TRUE(shellShown(gate->projectGate()));
        EXPECT_EQ(idOf(currentProject().value()), c.project);
        EXPECT_EQ(idOf(currentTeam().value()), c.team);
        // The gate's own pick is not written back. With the saved id 1111… the project B one
        // opens, yet the unknown id is still the saved one.
        EXPECT_EQ(gate->projectGate()->savedProjectId(), c.saved);
    }
    // The chosen project is the full row, read by its rules.
    currentProject().set(std::nullopt);
    AppPaths::settings()->remove(QStringLiteral("selected_project_id"));
    Window w;
    auto *gate = w.gate(*client);
    ASSERT_TRUE(reached(*gate, TeamGate::Stage::Projects));
    ASSERT_TRUE(shellShown(gate->projectGate()));
    // The cases compare ids only; the name and team id show that the gate put the loaded row in
    // place, not a project with just its id.
    EXPECT_EQ(currentProject().value()->nev, QStringLiteral("B one"));
    EXPECT_EQ(currentProject().value()->teamId, teamB);
}

TEST_F(Gates, NoProjectScreenRefreshesFromTheNetworkAndCanBeSkipped) {
    const User u = newUser(QStringLiteral("noproject"));
    const QString team = lb().createTeam(QStringLiteral("Empty crew"), u.id);
    auto client = signedIn(u);
    // Set before the gate is built, so that the no-project page finds the address whenever it
    // reads it.
    qputenv("KESTROVA_WEB_APP_ADDRESS", "https://app.kestrova.example");
    Window w;
    auto *gate = w.gate(*client);
    // The variable belongs to the whole process. A failed ASSERT returns from the test early, so a
    // destructor removes it on that path as well.
    struct Unset {
        ~Unset() { qunsetenv("KESTROVA_WEB_APP_ADDRESS"); }
    } unset;
    ASSERT_TRUE(reached(*gate, TeamGate::Stage::Projects));
    ProjectGate *projects = gate->projectGate();
    ASSERT_TRUE(spinUntil([&] { return projects->stage() == ProjectGate::Stage::NoProject; }));
    EXPECT_EQ(w.root.findChild<QLabel *>(QStringLiteral("noProjectAddress"))->text(),
              QStringLiteral("https://app.kestrova.example"));
    w.root.show();
    testing_support::savePng(&w.root, QStringLiteral("no_project_screen_en"));

    // Made on the web meanwhile: Refresh finds it, although the cached list is still empty.
    const QString project = lb().createProject(team, QStringLiteral("Made on the web"));
    auto *refresh = w.root.findChild<QPushButton *>(QStringLiteral("noProjectRefresh"));
    ASSERT_TRUE(refresh);
    refresh->click();
    // The same project gate goes on from its no-project page to the shell; Refresh doesn't replace
    // it, so the pointer taken earlier stays in use.
    ASSERT_TRUE(shellShown(projects));
    EXPECT_EQ(idOf(currentProject().value()), project);

    // A second user without a project goes on without one.
    const User v = newUser(QStringLiteral("noproject-skip"));
    lb().createTeam(QStringLiteral("Another empty crew"), v.id);
    auto client2 = signedIn(v);
    // The first user's project is still current at this point and would otherwise be carried into
    // the second user's start.
    currentProject().set(std::nullopt);
    Window w2;
    auto *gate2 = w2.gate(*client2);
    ASSERT_TRUE(reached(*gate2, TeamGate::Stage::Projects));
    ProjectGate *projects2 = gate2->projectGate();
    ASSERT_TRUE(spinUntil([&] { return projects2->stage() == ProjectGate::Stage::NoProject; }));
    w2.root.findChild<QPushButton *>(QStringLiteral("noProjectSkip"))->click();
    ASSERT_TRUE(shellShown(projects2));
    // Skipping leaves the project empty, so the shell has to cope with having no current project.
    EXPECT_FALSE(currentProject().value().has_value());
}

TEST_F(Gates, OfflineFirstStartShowsTheErrorPageThenRetryAndALaterStartUseTheNetworkAndCache) {
    const User u = newUser(QStringLiteral("offline"));
    const QString team = lb().createTeam(QStringLiteral("Night crew"), u.id);
    const QString project = lb().createProject(team, QStringLiteral("Night shoot"));
    auto client = signedIn(u);
    {
        // Comes after the sign-in, which needs the backend, and before the gate, so that the very
        // first load already runs without a connection.
        Offline offline;
        Window w;
        auto *gate = w.gate(*client);
        ASSERT_TRUE(reached(*gate, TeamGate::Stage::Failed));
        auto *title = w.root.findChild<QLabel *>(QStringLiteral("gateErrorTitle"));
        auto *text = w.root.findChild<QLabel *>(QStringLiteral("gateErrorText"));
        ASSERT_TRUE(title && text);
        EXPECT_EQ(title->text(), QStringLiteral("Couldn't load the teams."));
        EXPECT_EQ(text->text(), NoCachedDataError::text());
        w.root.show();
        testing_support::savePng(&w.root, QStringLiteral("gate_error_offline_en"));

        // Still offline: Retry fails the same way.
        w.root.findChild<QPushButton *>(QStringLiteral("gateRetry"))->click();
        ASSERT_TRUE(reached(*gate, TeamGate::Stage::Failed));

        // Brings the connection back while the window is still open, so the same gate recovers
        // through its Retry button.
        offline.end();
        w.root.findChild<QPushButton *>(QStringLiteral("gateRetry"))->click();
        ASSERT_TRUE(reached(*gate, TeamGate::Stage::Projects));
        ASSERT_TRUE(shellShown(gate->projectGate()));
        EXPECT_EQ(idOf(currentTeam().value()), team);
        EXPECT_EQ(idOf(currentProject().value()), project);
    }
    // The lists are written to the cache in the background. Without this wait the next offline
    // start could come before they are stored and end on the error page.
    LocalDataCache::instance().waitForIdle();

    // The next start, offline again, opens from the cached lists without an error page.
    resetSelection();
    Offline offline;
    Window w;
    auto *gate = w.gate(*client);
    ASSERT_TRUE(reached(*gate, TeamGate::Stage::Projects));
    ASSERT_TRUE(shellShown(gate->projectGate()));
    EXPECT_EQ(idOf(currentTeam().value()), team);
    EXPECT_EQ(idOf(currentProject().value()), project);
    // The name can only come from the cached row here, as the selection was reset and there is no
    // connection.
    EXPECT_EQ(currentProject().value()->nev, QStringLiteral("Night shoot"));
}

TEST_F(Gates, TheProjectGateNamesWhatFailed) {
    const User u = newUser(QStringLiteral("projects-fail"));
    const QString team = lb().createTeam(QStringLiteral("Crew"), u.id);
    lb().createProject(team, QStringLiteral("Film"));
    auto client = signedIn(u);
    // The team list is cached; the project list is not.
    testing_support::runTask(MembershipService(*client).myTeams());
    LocalDataCache::instance().waitForIdle();
    Offline offline;
    // The language is set both for the program and for the window, before the gate builds its
    // texts.
    kestrova::appLang().set(QStringLiteral("hu"));
    Window w(QStringLiteral("hu"));
    auto *gate = w.gate(*client);
    ASSERT_TRUE(reached(*gate, TeamGate::Stage::Projects));
    ProjectGate *projects = gate->projectGate();
    // The team gate stays at Projects while the project gate inside it fails, so the failure has
    // to be read from the inner gate.
    ASSERT_TRUE(spinUntil([&] { return projects->stage() == ProjectGate::Stage::Failed; }));
    EXPECT_EQ(w.root.findChild<QLabel *>(QStringLiteral("gateErrorTitle"))->text(),
              QStringLiteral("Nem sikerült betölteni a projekteket."));
    EXPECT_EQ(w.root.findChild<QPushButton *>(QStringLiteral("gateRetry"))->text(),
              QStringLiteral("Újra"));
    offline.end();
    // Retry on this page repeats the project load in the same project gate; the team choice
    // already made stands.
    w.root.findChild<QPushButton *>(QStringLiteral("gateRetry"))->click();
    ASSERT_TRUE(shellShown(projects));
}
