// The to-do service against the local backend: the team and project scope of a read, what a new
// to-do carries, which writes reach the linked recce stops (and that a failed mirror is reported,
// not thrown), the batch insert, the call to-dos' order of writes, and the row security between
// teams.
#include <QJsonArray>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "services/frame/error_reporter.h"
#include "services/todos/todo_service.h"
#include "support/signin_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using namespace recce_test;
using testing_support::TcpRelay;

namespace {

// Adds rows straight through SQL, so a test can set up states without using the service it is
// checking. The reporter is shared by a test's services and collects the failures that are
// reported instead of thrown.
class TodoServiceTest : public RecceTest {
protected:
    // An argument left out is stored as null, including the status: the insert names the column,
    // so no column default steps in. A null project makes a to-do of the whole team.
    qint64 todo(const QString &cim, const QVariant &projectId, const QVariant &recce = {},
                const QVariant &location = {}, const QVariant &status = {}) {
        return sqlId(QStringLiteral("insert into public.todos (team_id, project_id, cim, "
                                    "recce_id, location_id, status) values ($1, $2, $3, $4, $5, "
                                    "$6) returning id"),
                     {team, projectId, cim, recce, location, status});
    }
    qint64 recce() {
        return sqlId(QStringLiteral("insert into public.recces (team_id, project_id, nev) values "
                                    "($1, $2, 'Bejárás') returning id"),
                     {team, project});
    }
    // The day and the location vary while sorrend stays 0. A null location gives a stop that
    // belongs to no location.
    qint64 stop(qint64 r, int nap, const QVariant &location) {
        return sqlId(QStringLiteral("insert into public.recce_stops (recce_id, nap, sorrend, "
                                    "megnevezes, location_id) values ($1, $2, 0, 'Megálló', $3) "
                                    "returning id"),
                     {r, nap, location});
    }
    static QString szervezes(qint64 stopId) {
        return sqlValue(QStringLiteral("select szervezes from public.recce_stops where id = $1"),
                        {stopId});
    }
    // The column name is put into the SQL text because a name can't be a bound parameter; pass
    // only literals from the tests. A null comes back as an empty string, so use a query with "is
    // null" where the difference counts.
    static QString column(qint64 id, const QString &col) {
        return sqlValue(QStringLiteral("select %1::text from public.todos where id = $1").arg(col),
                        {id});
    }
    QStringList titles(const QList<Todo> &list) {
        QStringList out;
        for (const Todo &t : list) out << t.cim;
        return out;
    }
    ErrorReporter reporter;
};

}  // namespace

// Four to-dos of the team, two of them in the open project, one in another project and one in
// none, plus one in a team the user doesn't belong to. The reads are then compared with the
// project open and closed.
TEST_F(TodoServiceTest, FetchKeepsToTheCurrentProjectOrTheWholeTeam) {
    const QString other = LocalBackend::shared().createProject(team, QStringLiteral("Ősz"));
    todo(QStringLiteral("ebben"), project, {}, {}, QStringLiteral("done"));
    todo(QStringLiteral("másikban"), other);
    todo(QStringLiteral("csapaté"), {});
    todo(QStringLiteral("nyitott"), project, {}, {}, QStringLiteral("open"));
    const QString stranger = LocalBackend::shared().createUser(
        LocalBackend::shared().uniqueEmail(QStringLiteral("idegen")), QStringLiteral("pw-secret-1"));
    const QString otherTeam = LocalBackend::shared().createTeam(QStringLiteral("Idegen"), stranger);
    sqlValue(QStringLiteral("insert into public.todos (team_id, cim) values ($1, 'idegen')"),
             {otherTeam});

    TodoService service(*client, &reporter);
    // Status descending: "open" before "done".
    EXPECT_EQ(titles(runTask(service.fetch(team))), (QStringList{"nyitott", "ebben"}));
    // Closing the project widens the same call to the whole team: the other project's to-do and
    // the one without a project now appear as well.
    currentProject().set(std::nullopt);
    QStringList all = titles(runTask(service.fetch(team)));
    // Sorted here because this check is about which to-dos are read, not their order; two of them
    // have no status to be ordered by.
    all.sort();
    EXPECT_EQ(all, (QStringList{"csapaté", "ebben", "másikban", "nyitott"}));
    // A team the user is not in reads as nothing.
    EXPECT_TRUE(runTask(service.fetch(otherTeam)).isEmpty());
}

// Creates a to-do from a draft that gives little more than a date, then checks the stored row by
// SQL and again as the service reads it.
TEST_F(TodoServiceTest, CreateStoresWhatTheDraftGivesAndAssignsTheCaller) {
    TodoService service(*client, &reporter);
    // Some fields of the draft are empty strings. They must not end up in the table as empty text,
    // which the null check further down looks at.
    runTask(service.create(QStringLiteral("Parkolás"), team,
                           TodoDraft{QDate(2026, 3, 7), QStringLiteral(""), {}, {}, {},
                                     QStringLiteral("")}));
    const QString id = sqlValue(
        QStringLiteral("select id from public.todos where team_id = $1 and cim = 'Parkolás'"), {team});
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(column(id.toLongLong(), "kategoria"), "");
    // column() shows null and an empty string alike, so the query itself has to ask for null.
    EXPECT_EQ(sqlValue("select kategoria is null and status is null and leiras is null "
                       "from public.todos where id = $1", {id}), "t");
    EXPECT_EQ(column(id.toLongLong(), "assigned_to"), userId);
    EXPECT_EQ(column(id.toLongLong(), "created_by"), userId);
    EXPECT_EQ(column(id.toLongLong(), "sorrend"), "9999");
    EXPECT_EQ(column(id.toLongLong(), "project_id"), project);
    EXPECT_EQ(column(id.toLongLong(), "datum"), "2026-03-07");
    EXPECT_EQ(column(id.toLongLong(), "ido"), "");

    const QList<Todo> read = runTask(service.fetch(team));
    ASSERT_EQ(read.size(), 1);
    // The stored status is null, yet the model reads it as "open". The category has no such
    // fallback and stays unset.
    EXPECT_EQ(read.first().status, "open");
    EXPECT_FALSE(read.first().kategoria);

    // A creator given in the row is not believed: the backend sets the one who inserts.
    const QString someone = LocalBackend::shared().createUser(
        LocalBackend::shared().uniqueEmail(QStringLiteral("mas")), QStringLiteral("pw-secret-1"));
    // This insert goes around the service, straight through the client, so it is the backend's own
    // rule that is tested and not what the service fills in.
    runTask(client->from("todos")
                .insert(QJsonObject{{"team_id", team}, {"cim", "álnév"}, {"created_by", someone}})
                .execute());
    EXPECT_EQ(sqlValue("select created_by from public.todos where cim = 'álnév' and team_id = $1",
                       {team}),
              userId);
}

// Follows a status from the to-do to its stops and back. The link needs both a recce and a
// location; a to-do with only a recce must leave the stops alone.
TEST_F(TodoServiceTest, OnlyAStatusChangeOfALinkedToDoReachesTheStops) {
    const qint64 loc = sqlId(QStringLiteral("insert into public.locations (team_id, project_id, nev) "
                                            "values ($1, $2, 'Malom') returning id"),
                             {team, project});
    const qint64 r = recce();
    // Two stops of one recce share the location on different days, so a single to-do has to move
    // both.
    const qint64 day1 = stop(r, 1, loc), day2 = stop(r, 2, loc);
    const qint64 linked = todo(QStringLiteral("Lebeszélni"), project, r, loc);
    const qint64 recceOnly = todo(QStringLiteral("Reccézés"), project, r);

    TodoService service(*client, &reporter);
    // The log has to be in place before the first update, since the next check compares the whole
    // list of requests.
    RequestLog log(*client);
    runTask(service.update(linked, {}));
    runTask(service.update(linked, QJsonObject{{"cim", "Lebeszélni: malom"}}));
    // Two updates but one request: the empty change sends nothing, and the new title sends a PATCH
    // for the to-do and none for the stops.
    EXPECT_EQ(log.lines, (QStringList{"PATCH /rest/v1/todos"}));
    EXPECT_EQ(szervezes(day1), "none");

    runTask(service.update(linked, QJsonObject{{"status", "doing"}}));
    EXPECT_EQ(szervezes(day1), "doing");
    EXPECT_EQ(szervezes(day2), "doing");
    // Both stops changed through one request, so they are matched by recce and location and not
    // written one by one.
    EXPECT_EQ(log.count("PATCH /rest/v1/recce_stops"), 1);
    runTask(service.update(linked, QJsonObject{{"status", "done"}}));
    EXPECT_EQ(szervezes(day2), "done");
    // A stop has no state of its own for "waiting" and falls back to "none", while the to-do keeps
    // "waiting".
    runTask(service.update(linked, QJsonObject{{"status", "waiting"}}));
    EXPECT_EQ(szervezes(day1), "none");
    EXPECT_EQ(column(linked, "status"), "waiting");

    // The stops are set to "done" by hand first. If the to-do without a location were mirrored by
    // mistake, its "open" would change them and the check below would see it.
    sqlValue("update public.recce_stops set szervezes = 'done' where recce_id = $1", {r});
    runTask(service.update(recceOnly, QJsonObject{{"status", "open"}}));
    EXPECT_EQ(szervezes(day1), "done");
    EXPECT_TRUE(reporter.queue().isEmpty());

    // And back: a stop's state reaches every to-do of that recce and location.
    runTask(service.syncFromStop(r, loc, QStringLiteral("none")));
    EXPECT_EQ(column(linked, "status"), "open");
    EXPECT_EQ(column(recceOnly, "status"), "open");
}

// The to-do and its stops are written by separate requests, so the second can fail after the first
// has gone through. The caller then sees success, the to-do keeps its new status, and the failure
// is left in the reporter.
TEST_F(TodoServiceTest, AStopThatKeepsItsStateIsReportedWhileTheUpdateStands) {
    const qint64 loc = sqlId(QStringLiteral("insert into public.locations (team_id, project_id, nev) "
                                            "values ($1, $2, 'Fürdő') returning id"),
                             {team, project});
    const qint64 r = recce();
    const qint64 s = stop(r, 1, loc);
    const qint64 linked = todo(QStringLiteral("Lebeszélni"), project, r, loc);

    // The relay passes traffic on to the real backend and drops only the requests that start with
    // this text. The PATCH of the to-do therefore arrives and the one for the stops doesn't.
    TcpRelay relay(LocalBackend::shared().port());
    relay.dropWhen = TcpRelay::startsWith("PATCH /rest/v1/recce_stops");
    auto viaRelay = signedInClient(relay.url());
    TodoService service(*viaRelay, &reporter);
    EXPECT_NO_THROW(runTask(service.update(linked, QJsonObject{{"status", "done"}})));
    EXPECT_EQ(column(linked, "status"), "done");
    EXPECT_EQ(szervezes(s), "none");
    // The report may come in after the update has returned, so the test waits for it instead of
    // looking once.
    ASSERT_TRUE(testing_support::spinUntil([&] { return !reporter.queue().isEmpty(); }));
    EXPECT_TRUE(reporter.queue().first().value("hiba").toString().contains("recce stops"))
        << reporter.queue().first().value("hiba").toString().toStdString();
}

// Sends a list of raw rows and checks what the service adds to them: the team, the project, the
// creator, and an assignee where none is given.
TEST_F(TodoServiceTest, BatchInsertCompletesItemsAndKeepsAGivenAssignee) {
    TodoService service(*client, &reporter);
    RequestLog log(*client);
    // An empty list returns 0 without any request.
    EXPECT_EQ(runTask(service.createBatch({}, team)), 0);
    EXPECT_TRUE(log.lines.isEmpty());

    const QString anna = LocalBackend::shared().createUser(
        LocalBackend::shared().uniqueEmail(QStringLiteral("anna")), QStringLiteral("pw-secret-1"));
    LocalBackend::shared().addMember(team, anna);
    // The second item has an explicit null as assignee, which must be filled in just like a
    // missing one.
    const QJsonArray items{QJsonObject{{"cim", "Annáé"}, {"assigned_to", anna}, {"sorrend", 1}},
                           QJsonObject{{"cim", "Enyém"}, {"assigned_to", QJsonValue()}}};
    EXPECT_EQ(runTask(service.createBatch(items, team)), 2);
    EXPECT_EQ(log.count("POST /rest/v1/todos"), 1);
    // Each row becomes its title and three flags: assigned to Anna, created by the caller, in the
    // project. concat_ws skips nulls, so an assignee left null would give "Enyém|t|t"; the "f"
    // shows that someone other than Anna was set.
    EXPECT_EQ(sqlValue("select string_agg(concat_ws('|', cim, assigned_to = $2, created_by = $3, "
                       "project_id = $4), ',' order by cim) from public.todos where team_id = $1",
                       {team, anna, userId, project}),
              "Annáé|t|t|t,Enyém|f|t|t");
}

// Syncing a recce's call to-dos replaces the old ones with the new list. The insert has to come
// before the delete, or a lost connection between the two would leave the recce with no call
// to-dos at all.
TEST_F(TodoServiceTest, AFailedInsertOfACallBatchDeletesNoCallToDo) {
    const qint64 r = recce();
    const qint64 gone = sqlId(QStringLiteral("insert into public.locations (team_id, project_id, "
                                             "nev) values ($1, $2, 'Régi') returning id"),
                              {team, project});
    const qint64 fresh = sqlId(QStringLiteral("insert into public.locations (team_id, project_id, "
                                              "nev) values ($1, $2, 'Új') returning id"),
                               {team, project});
    const qint64 old = todo(QStringLiteral("Lebeszélni: Régi"), project, r, gone);
    TcpRelay relay(LocalBackend::shared().port());
    // Only the insert is dropped. A delete sent before it would still reach the backend and remove
    // the old to-do, which the check after the throw would show.
    relay.dropWhen = TcpRelay::startsWith("POST /rest/v1/todos");
    auto viaRelay = signedInClient(relay.url());
    TodoService service(*viaRelay, &reporter);
    const QJsonArray items{QJsonObject{{"recce_id", r}, {"location_id", fresh},
                                       {"kategoria", "hivas"}, {"cim", "Lebeszélni: Új"}}};
    EXPECT_ANY_THROW(runTask(service.syncBatchForRecce(items, r, team)));
    EXPECT_EQ(column(old, "cim"), "Lebeszélni: Régi");

    relay.dropWhen = nullptr;
    // The same call, now with the connection whole. Had the old to-do survived, string_agg would
    // list two titles, so one title proves both the insert and the delete.
    runTask(service.syncBatchForRecce(items, r, team));
    EXPECT_EQ(sqlValue("select string_agg(cim, ',') from public.todos where recce_id = $1", {r}),
              "Lebeszélni: Új");
}

// Changes and then deletes one of two to-dos; the second is there to show that each write is
// limited to the given id.
TEST_F(TodoServiceTest, SubtasksPriorityAndDeleteWriteOneRow) {
    const qint64 id = todo(QStringLiteral("Engedély"), project);
    const qint64 keep = todo(QStringLiteral("Másik"), project);
    TodoService service(*client, &reporter);
    runTask(service.setReszfeladatok(id, {{"Kérelem", true}, {"Díj", false}}));
    runTask(service.setPrioritas(id, QStringLiteral("surgos")));
    // Neither to-do has a status, so their order isn't relied on: if the first one read is the
    // wrong one, the last is taken.
    Todo read = runTask(service.fetch(team)).first();
    if (read.id != id) read = runTask(service.fetch(team)).last();
    EXPECT_EQ(read.reszfeladatok, (QList<Reszfeladat>{{"Kérelem", true}, {"Díj", false}}));
    EXPECT_EQ(read.prioritas, "surgos");
    // nullopt clears the stored priority, which column() gives back as an empty string.
    runTask(service.setPrioritas(id, std::nullopt));
    EXPECT_EQ(column(id, "prioritas"), "");
    runTask(service.deleteRow(id));
    EXPECT_EQ(titles(runTask(service.fetch(team))), QStringList{"Másik"});
    EXPECT_EQ(column(keep, "cim"), "Másik");
}

// Uses a signed-in user with a team of their own, so what stops them is that they aren't in this
// team and not a missing session.
TEST_F(TodoServiceTest, AnotherTeamsMemberReadsAndChangesNoToDo) {
    const qint64 id = todo(QStringLiteral("Titkos"), project);
    const signin_test::User outsider = signin_test::newUser(QStringLiteral("kivulallo"));
    LocalBackend::shared().createTeam(QStringLiteral("Másik stáb ") + outsider.email, outsider.id);
    auto theirs = signin_test::signedIn(outsider);
    TodoService service(*theirs, &reporter);
    EXPECT_TRUE(runTask(service.fetch(team)).isEmpty());
    // Row security hides the row from the outsider, so the update and the delete match nothing and
    // finish without an error. Only reading the row by SQL shows that nothing was changed.
    runTask(service.update(id, QJsonObject{{"cim", "Feltörve"}}));
    runTask(service.deleteRow(id));
    EXPECT_EQ(column(id, "cim"), "Titkos");
    // An insert has no row to be hidden, so here the backend refuses the write and the call
    // throws.
    EXPECT_ANY_THROW(runTask(service.create(QStringLiteral("Becsempészve"), team)));
    EXPECT_EQ(sqlValue("select count(*) from public.todos where team_id = $1", {team}), "1");
}
