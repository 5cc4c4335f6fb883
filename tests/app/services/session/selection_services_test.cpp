// The team and project lists: their cache keys and background refreshes, and bad rows.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "support/signin_fixture.h"
#include "services/offline/local_data_cache.h"
#include "services/session/membership_service.h"
#include "services/session/project_service.h"

using namespace signin_test;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

using SelectionServices = signin_test::FreshSelectionTest;

}  // namespace

TEST_F(SelectionServices, TeamsOldestFirstAndTheBackgroundRefreshUpdatesTheCurrentTeam) {
    const User u = newUser(QStringLiteral("svc-teams"));
    const User other = newUser(QStringLiteral("svc-teams-other"));
    const QString own = lb().createTeam(QStringLiteral("Own"), u.id);
    const QString joined = lb().createTeam(QStringLiteral("Joined"), other.id);
    lb().addMember(joined, u.id, QStringLiteral("member"), QStringList{QStringLiteral("pool")});
    auto client = signedIn(u);
    MembershipService service(*client);

    const QList<Team> teams = runTask(service.myTeams());
    ASSERT_EQ(teams.size(), 2);
    // The user's own team was created before the one they joined, so it comes first.
    EXPECT_EQ(teams[0].id, own);
    EXPECT_TRUE(teams[0].isOwner());
    EXPECT_EQ(teams[1].id, joined);
    EXPECT_EQ(teams[1].jogok, QStringList{QStringLiteral("pool")});
    // The cache file is written in the background. Without this wait the check for it could run
    // too early.
    LocalDataCache::instance().waitForIdle();
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor(QStringLiteral("teams_my_") + u.id)));

    // The rights change on the server; the cached list comes first, the refresh follows.
    currentTeam().set(teams[1]);
    // Changed behind the service's back, so the file on disk still holds the old rights {pool}.
    lb().sql(
        QStringLiteral("update team_members set jogok = $1 where team_id = $2 and user_id = $3"),
        {QStringList{QStringLiteral("pool"), QStringLiteral("budget")}, joined, u.id});
    // With true, the cached list is returned at once and the server is asked afterwards. The
    // result therefore still shows {pool}.
    const QList<Team> cached = runTask(service.myTeams(true));
    ASSERT_EQ(cached.size(), 2);
    EXPECT_EQ(cached[1].jogok, QStringList{QStringLiteral("pool")});
    // Waiting runs the event loop, which lets the background refresh finish and put the new rights
    // into the current team.
    ASSERT_TRUE(spinUntil([&] {
        return currentTeam().value()->jogok ==
               QStringList({QStringLiteral("pool"), QStringLiteral("budget")});
    }));
    // The refresh finds the current team by its id: it must update "Joined" and not switch to the
    // first team in the list.
    EXPECT_EQ(currentTeam().value()->id, joined);
}

TEST_F(SelectionServices, ProjectsNewestFirstAndABadCachedRowIsSkipped) {
    const User u = newUser(QStringLiteral("svc-projects"));
    const QString team = lb().createTeam(QStringLiteral("Crew"), u.id);
    const QString older = lb().createProject(team, QStringLiteral("Older"));
    const QString newer = lb().createProject(team, QStringLiteral("Newer"));
    auto client = signedIn(u);
    ProjectService service(*client);

    const QList<Project> projects = runTask(service.myProjects());
    ASSERT_EQ(projects.size(), 2);
    // The reverse of the team list: the project created last comes first.
    EXPECT_EQ(projects[0].id, newer);
    EXPECT_EQ(projects[1].id, older);
    EXPECT_EQ(projects[0].teamId, team);

    // A cached list holding one unreadable row still gives the others.
    const QString key = ProjectService::projectsCacheKey(u.id);
    EXPECT_EQ(key, QStringLiteral("projects_my_") + u.id);
    // Two rows that cannot be used: one has a number where the id should be text, the other has no
    // id.
    QJsonArray rows =
        QJsonDocument::fromJson(R"([{"id": 42, "munkacim": "numeric"}, {"munkacim": "no id"}])")
            .array();
    rows.append(QJsonObject{{QStringLiteral("id"), older},
                            {QStringLiteral("munkacim"), QStringLiteral("Cached title")}});
    // Replaces the list that the first myProjects() call cached. The title differs from the
    // server's, which tells a cached row from a fresh one below.
    runTask(LocalDataCache::instance().saveRaw(key, rows));
    Project current;
    // The current project has just an id, so a title and team found on it later must come from the
    // refresh.
    current.id = older;
    currentProject().set(current);
    const QList<Project> cached = runTask(service.myProjects(true));
    // Three rows went in, and the two bad ones are dropped without failing the whole list.
    ASSERT_EQ(cached.size(), 1);
    EXPECT_EQ(cached[0].nev, QStringLiteral("Cached title"));
    // The background refresh replaces the current project by its fresh row.
    ASSERT_TRUE(
        spinUntil([&] { return currentProject().value()->nev == QStringLiteral("Older"); }));
    // The cached row had no team either, so this value proves that the server's row was used.
    EXPECT_EQ(currentProject().value()->teamId, team);

    // Without a user id the key ends in "anon", so it does not become a bare prefix.
    EXPECT_EQ(ProjectService::projectsCacheKey(QString()), QStringLiteral("projects_my_anon"));
}
