// Row security of the budget tables: a member of another team reads and changes none of them.
#include <gtest/gtest.h>

#include "budget_fixture.h"

using namespace budget_test;

// Plants one row per table with SQL outside row security, then signs in a second user through a
// separate client and tries to select, update and delete each row by its id. The ids are known to
// be real, so an empty answer means the row was hidden, not absent.
TEST_F(BudgetTest, AnotherTeamsMemberReadsAndChangesNoBudgetRow) {
    auto &lb = LocalBackend::shared();
    const qint64 loc = makeLocation();
    const qint64 d = draft(QStringLiteral("loc"), true);
    // Made ahead of the list because the security_lines row further down needs this id as its
    // parent.
    const qint64 secLoc = sqlId("insert into public.security_locations (project_id, draft_id) "
                                "values ($1, $2) returning id",
                                {project, d});
    // The loop binds a single parameter, the project as $1, so the draft and location ids are
    // written into the first statement's text through %1 and %2.
    const QStringList inserts{
        QStringLiteral("insert into public.budget_items (project_id, draft_id, location_id, "
                       "megnevezes) values ($1, %1, %2, 'x') returning id")
            .arg(d)
            .arg(loc),
        "insert into public.budget_extras (project_id, megnevezes) values ($1, 'x') returning id",
        "insert into public.budget_phases (project_id, nev) values ($1, 'x') returning id",
        "insert into public.budget_lap_flags (project_id, lap_kulcs) values ($1, 'x') returning id",
        "insert into public.security_params (project_id) values ($1) returning id",
        "insert into public.security_fees (project_id, nev) values ($1, 'x') returning id",
        "insert into public.budget_team (project_id, nev) values ($1, 'x') returning id",
    };
    QList<QPair<QString, qint64>> rows;
    for (const QString &s : inserts) {
        // The table name is cut out of the statement: "insert into public.budget_items (..." has
        // "public.budget_items" as its third word, and the part after the dot is "budget_items".
        const QString table = s.section(' ', 2, 2).section('.', 1, 1);
        rows.append({table, sqlId(s, {project})});
    }
    rows.append({QStringLiteral("security_lines"),
                 sqlId("insert into public.security_lines (sec_location_id) values ($1) "
                       "returning id",
                       {secLoc})});
    rows.append({QStringLiteral("security_locations"), secLoc});
    rows.append({QStringLiteral("budget_versions"), d});

    const QString strangerEmail = lb.uniqueEmail(QStringLiteral("stranger"));
    const QString stranger = lb.createUser(strangerEmail, password);
    // The stranger gets a team too, so what is tested is membership of this particular team, not
    // the lack of any team.
    lb.createTeam(QStringLiteral("Másik csapat"), stranger);
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    auto other = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
    runTask(other->initialize());
    runTask(other->auth().signInWithPassword(strangerEmail, password));

    for (const auto &[table, id] : rows) {
        SCOPED_TRACE(table.toStdString());
        // Row security filters rows instead of raising, so a refused update or delete looks like
        // one that matched nothing. That is why the returned ids are checked for emptiness here,
        // while the inserts below must throw.
        EXPECT_TRUE(runTask(other->from(table).select("id").eq("id", id).rows()).isEmpty());
        EXPECT_TRUE(runTask(other->from(table)
                                .update(QJsonObject{{"created_at", "2000-01-01T00:00:00Z"}})
                                .eq("id", id)
                                .select("id")
                                .rows())
                        .isEmpty());
        EXPECT_TRUE(runTask(other->from(table).deleteRows().eq("id", id).select("id").rows()).isEmpty());
        // Counted outside row security: a delete that went through but returned no ids would show
        // up here as 0.
        EXPECT_EQ(count(table, "id = $1", {id}), 1);
    }
    // Nor can they add a line to the project.
    EXPECT_ANY_THROW(runTask(other->from("budget_items")
                                 .insert(QJsonObject{{"project_id", project}, {"megnevezes", "y"}})
                                 .execute()));
    // This row carries the owning team's real team_id, so naming the right team must not be enough
    // to get in.
    EXPECT_ANY_THROW(runTask(other->from("budget_versions")
                                 .insert(QJsonObject{{"project_id", project}, {"team_id", team},
                                                     {"module", "loc"}})
                                 .execute()));
}
