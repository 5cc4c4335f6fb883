// The crew plan and timesheet services against the local backend: keys and filters, the stored
// days and costs, the offline queue with the disk cache, actuals from the timesheet, the
// timesheet's rights, phases, holidays, pool shoot days and the missing crew.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "services/budget/crew/team_service.h"
#include "services/budget/crew/timesheet_service.h"
#include "services/frame/error_reporter.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "services/session/project_context.h"
#include "support/sync_replay.h"
#include "support/tcp_relay.h"
#include "support/kept_lists.h"

using namespace budget_test;
using testing_support::spinUntil;
using testing_support::TcpRelay;

namespace {

// Each test seeds rows with plain SQL through crew() and day(), drives the services through a
// signed-in client, and then compares the stored columns, again read by SQL, with worked-out
// numbers. The services take the project and document from process-wide state (currentProject,
// aktivTeamDraft, foTeamDraft), so a test sets these before it asks for a cache key or a list.
// Offline tests follow a fixed order: read while connected so the disk cache has a list, cut the
// connection, write, check the cached rows and the queue, reconnect, replay, check the database.
// The backend is shared, so whatever a test stops, renames or revokes it also puts back.
class TeamServiceTest : public BudgetTest {
protected:
    // Inserts a crew row and returns its id. The extra text is split at its first '=': "actual_ot,
    // actual_km=7, 8" appends the two columns to the column list and "7, 8" to the values, so both
    // sides need the same number of items. The values are pasted in as SQL, so text must bring its
    // own quotes. A null draftId stores a row without a document, and an empty projectId means the
    // fixture's project.
    qint64 crew(const QVariant &draftId, const QString &nev, const QString &extra = {},
                const QString &projectId = {}) {
        return sqlId(QStringLiteral("insert into public.budget_team (project_id, draft_id, nev%1) "
                                    "values ($1, $2::bigint, $3%2) returning id")
                         .arg(extra.isEmpty() ? QString() : ", " + extra.section('=', 0, 0),
                              extra.isEmpty() ? QString() : ", " + extra.section('=', 1)),
                     {projectId.isEmpty() ? project : projectId, draftId, nev});
    }
    // Inserts a timesheet day past the service. The last three arguments are pasted in as SQL text
    // and not bound, which lets a caller pass "null" as well as "true" or "2".
    void day(qint64 member, const QString &datum, const QString &dolgozott, const QString &tulora,
             const QString &km) {
        sqlValue(QStringLiteral("insert into public.timesheet_entries (project_id, member_id, datum, "
                                "dolgozott, tulora, km) values ($1, $2, $3::date, %1, %2, %3)")
                     .arg(dolgozott, tulora, km),
                 {project, member, datum});
    }
    // Keeps the order of the rows, so comparing the result with a list checks the order as well as
    // the content.
    static QStringList names(const QList<TeamMember> &rows) {
        QStringList out;
        for (const TeamMember &m : rows) out << m.nev;
        return out;
    }
    // Looks up one row in the list the disk cache holds under a key. With no cached list or no
    // such id it gives an empty object, whose fields read as 0, so a comparison with a real cost
    // fails cleanly.
    static QJsonObject cachedRow(const QString &key, qint64 id) {
        const auto rows = runTask(LocalDataCache::instance().loadRaw(key));
        if (rows)
            for (const QJsonValue &v : *rows)
                if (v.toObject().value("id").toInteger() == id) return v.toObject();
        return {};
    }
};

TEST_F(TeamServiceTest, KeysAndFiltersFollowProjectAndDocument) {
    // One row in the document, one without a document and one in another project: each filter
    // below has to let exactly one of them through or none.
    const qint64 doc = draft(QStringLiteral("team"));
    crew(doc, QStringLiteral("Dokumentumban"));
    crew(QVariant(), QStringLiteral("Dokumentum nélkül"));
    const QString otherProject = LocalBackend::shared().createProject(team, QStringLiteral("Más"));
    crew(QVariant(), QStringLiteral("Más projekt"), {}, otherProject);
    TeamService service(*client);

    // With no project the keys carry "np" where the project id would stand, and "fo" where the
    // document id would, so they cannot meet the keys of a real project.
    currentProject().set(std::nullopt);
    EXPECT_EQ(TeamService::cacheKey(), "team_np_fo");
    EXPECT_EQ(TeamService::phasesKey(), "phases_np_fo");
    EXPECT_EQ(TimesheetService::cacheKey(), "timesheet_np");
    // Without a project nothing is read and nothing is added.
    EXPECT_TRUE(runTask(service.fetchAll()).isEmpty());
    // Reads come back empty without a project while the writes below throw, because a write that
    // did nothing would look like a saved one.
    EXPECT_TRUE(runTask(service.fetchPhases()).isEmpty());
    EXPECT_ANY_THROW(runTask(service.addRow(QStringLiteral("x"))));
    EXPECT_ANY_THROW(runTask(service.addPhase(1, QStringLiteral("x"), QDate(2027, 1, 1), "prep")));
    EXPECT_ANY_THROW(runTask(service.duplicateRow(TeamMember{})));
    TimesheetService timesheet(*client);
    EXPECT_TRUE(runTask(timesheet.fetchAll()).isEmpty());
    // The timesheet keeps the same split: an empty read, a throwing write.
    EXPECT_ANY_THROW(runTask(timesheet.setDay(1, "2027-01-01", true, 0, 0)));

    currentProject().set(projectValue(project));
    // No document known (and no main one): the rows without a document.
    EXPECT_EQ(TeamService::cacheKey(), "team_" + project + "_fo");
    // The list must hold this one name: the row in the document and the row of the other project,
    // which also has no document, are both filtered out.
    EXPECT_EQ(names(runTask(service.fetchAll())), QStringList{"Dokumentum nélkül"});
    // Setting the document changes the key and the filter together, so the list of one document is
    // not cached under the key of another.
    aktivTeamDraft().set(doc);
    EXPECT_EQ(TeamService::cacheKey(), QStringLiteral("team_%1_%2").arg(project).arg(doc));
    EXPECT_EQ(names(runTask(service.fetchAll())), QStringList{"Dokumentumban"});

    // A new phase with no document known is stored without one.
    aktivTeamDraft().set(std::nullopt);
    const qint64 ph = runTask(service.addPhase(3, QStringLiteral("Előkészítés"), QDate(2027, 4, 5),
                                               QStringLiteral("prep")));
    // column() gives "<null>" for an SQL null, which tells a missing document from an empty text.
    EXPECT_EQ(column("budget_phases", ph, "draft_id"), "<null>");
    EXPECT_EQ(column("budget_phases", ph, "start_date"), "2027-04-05");
    // Still with no document known, so this also shows that the phase read matches rows whose
    // draft_id is null.
    const QList<BudgetPhase> phases = runTask(service.fetchPhases());
    ASSERT_EQ(phases.size(), 1);
    EXPECT_EQ(phases[0].days, 3);
}

TEST_F(TeamServiceTest, StoredDaysAndCosts) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    foTeamDraft().set(doc);
    const qint64 id = crew(doc, QStringLiteral("Kovács"), QStringLiteral("ot_rate=70"));
    TeamService service(*client);
    // Three kinds of day value: 1, 0 and 2. The zero day is not stored, and the day with 2 is
    // stored as 2 but counts as one planned day.
    const QList<QPair<QString, double>> map = {{"2027-04-05", 1}, {"2027-04-06", 0}, {"2027-04-07", 2}};

    // updateRow without otRate: the cost uses napidij / 12 and the stored rate stays.
    runTask(service.updateRow(id, QStringLiteral("Kovács"), QStringLiteral("Sofőr"), 1200, std::nullopt,
                              map, {.expectedOt = 6}));
    // The count of days above 0, not the sum of their values, which would be 3.
    EXPECT_EQ(column("budget_team", id, "napok"), "2");
    EXPECT_EQ(column("budget_team", id, "osszeg"), "3000");  // 6 × 100 + 1200 × 2
    EXPECT_EQ(column("budget_team", id, "ot_rate"), "70");
    EXPECT_EQ(column("budget_team", id, "napszamok"), R"({"2027-04-05": 1, "2027-04-07": 2})");

    // setDays reads the stored rates: ot_rate 70, expected_ot 6.
    runTask(service.setDays(id, map, std::nullopt, std::nullopt));
    EXPECT_EQ(column("budget_team", id, "napok"), "2");
    // The same days cost 3000 above, when the overtime hour was taken as 1200 / 12 = 100; with the
    // stored rate of 70 the overtime part falls from 600 to 420.
    EXPECT_EQ(column("budget_team", id, "osszeg"), "2820");  // 1200 × 2 + 6 × 70
    EXPECT_EQ(column("budget_team", id, "napszamok"), R"({"2027-04-05": 1, "2027-04-07": 2})");
    // A lump sum is the cost.
    runTask(service.setDays(id, map, 900, std::nullopt));
    // The 900 replaces both the day fees and the overtime; it is not added to the 2820.
    EXPECT_EQ(column("budget_team", id, "osszeg"), "900");

    // duplicateRow copies its columns only.
    sqlValue("update public.budget_team set fuel_per_km = 3, expected_km = 10, actual_ot = 2, "
             "user_id = $2, is_active = false, sort_order = 4, atalany = 50 where id = $1",
             {id, userId});
    // Read after the SQL update, so the row handed to duplicateRow carries all the changed values
    // and the copy shows which of them are left behind.
    const QList<TeamMember> rows = runTask(service.fetchAll());
    // An assert, because rows[0] is used next and must exist.
    ASSERT_EQ(rows.size(), 1);
    runTask(service.duplicateRow(rows[0]));
    // The newest row has the highest id. Had nothing been inserted, this would find the source row
    // itself, which the next check catches.
    const qint64 copy = sqlId("select max(id) from public.budget_team where project_id = $1", {project});
    ASSERT_NE(copy, id);
    // concat_ws leaves out nulls, which would shift the later fields, so the columns that may be
    // null are turned into '-' first.
    const QString got = sqlValue(
        "select concat_ws('|', nev, pozicio, napidij, atalany, napszamok::text, sort_order, "
        "coalesce(ot_rate::text, '-'), coalesce(fuel_per_km::text, '-'), expected_km, "
        "coalesce(actual_ot::text, '-'), coalesce(user_id::text, '-'), is_active::text, draft_id) "
        "from public.budget_team where id = $1",
        {copy});
    // Name, position, day fee, the lump sum of 50 and the document are copied. The day plan starts
    // empty, sort_order goes from 4 to 5, the overtime, fuel and user columns are unset, and the
    // copy is active although its source was not.
    EXPECT_EQ(got, QStringLiteral("Kovács|Sofőr|1200|50|{}|5|-|-|0|-|-|true|%1").arg(doc));
}

TEST_F(TeamServiceTest, OfflineWritesAreQueuedAndCached) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    foTeamDraft().set(doc);
    const qint64 id = crew(doc, QStringLiteral("Szabó"),
                           QStringLiteral("napidij, expected_ot, ot_rate=1200, 3, 100"));
    SyncQueue queue;
    queue.setClient(client.get());
    TeamService service(*client, &queue);
    // The offline steps below work on this cached list; without it there would be no row for
    // setDays to take its rates from.
    ASSERT_EQ(runTask(service.fetchAll()).size(), 1);  // read while online: now cached
    const QString key = TeamService::cacheKey();

    // From here each request fails to connect, so the writes go to the queue and the reads to the
    // cache.
    LocalBackend::shared().stop();
    const qint64 temp = runTask(service.addRow(QStringLiteral("Új tag"), QStringLiteral("Scout")));
    // A row that has not reached the backend yet gets an id below 0, which keeps it apart from the
    // stored rows.
    EXPECT_LT(temp, 0);
    // setDays cannot read the rates: the extras come from the cached row (3 h × 100).
    runTask(service.setDays(id, {{"2027-04-05", 1}}, std::nullopt, std::nullopt));
    // One planned day at 1200 plus 3 expected hours at 100. The same 1500 must stand in the
    // database after the replay.
    EXPECT_EQ(cachedRow(key, id).value("osszeg").toDouble(), 1200 + 300);
    // Answered from the cache, where the new row stands after the one read earlier and carries the
    // temporary id that addRow returned.
    const QList<TeamMember> shown = runTask(service.fetchAll());
    EXPECT_EQ(names(shown), (QStringList{"Szabó", "Új tag"}));
    EXPECT_EQ(shown[1].id, temp);
    // One operation for the added row and one for the saved days.
    EXPECT_EQ(queue.operations().size(), 2);
    // The backend has to be up again before the replay, and the SQL checks below need it too.
    LocalBackend::shared().start();

    testing_support::replayQueue(queue);
    EXPECT_TRUE(queue.operations().isEmpty());
    EXPECT_EQ(column("budget_team", id, "osszeg"), "1500");
    // Exactly one row of this name: the queued insert landed, and landed once.
    EXPECT_EQ(count("budget_team", "project_id = $1 and nev = 'Új tag'", {project}), 1);
}

TEST_F(TeamServiceTest, ActualsComeFromTheWorkedDays) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    foTeamDraft().set(doc);
    // All three rows store the same actuals, 7 hours and 8 km, so any other number in the result
    // must come from the timesheet.
    const qint64 worked = crew(doc, QStringLiteral("A"), QStringLiteral("actual_ot, actual_km=7, 8"));
    const qint64 unworked = crew(doc, QStringLiteral("B"), QStringLiteral("actual_ot, actual_km=7, 8"));
    const qint64 none = crew(doc, QStringLiteral("C"), QStringLiteral("actual_ot, actual_km=7, 8"));
    day(worked, "2027-04-05", "true", "2", "40");
    day(worked, "2027-04-06", "true", "3", "0");
    // Large numbers on an unworked day: if it were summed, the hours would be 14 and the km 130
    // instead of 5 and 40.
    day(worked, "2027-04-07", "false", "9", "90");
    // This member has a timesheet day but no worked one, so the stored actuals must stay and the
    // 30 km must not replace them.
    day(unworked, "2027-04-05", "false", "0", "30");
    ErrorReporter reporter;
    // No queue is passed, since this test writes nothing through the service; the reporter is
    // there to catch the failed read further down.
    TeamService service(*client, nullptr, &reporter);

    struct Row {
        qint64 id;
        double ot, km;
    };
    // Compares ids, hours and km in order. An assert in a lambda leaves only the lambda, so the
    // test goes on after a wrong size. A missing actual is read as -1, a value no expected row
    // has.
    const auto check = [&](const QList<TeamMember> &rows, const QList<Row> &want, const char *what) {
        ASSERT_EQ(rows.size(), want.size()) << what;
        for (int i = 0; i < want.size(); ++i) {
            EXPECT_EQ(rows[i].id, want[i].id) << what;
            EXPECT_EQ(rows[i].actualOt.value_or(-1), want[i].ot) << what << " row " << i;
            EXPECT_EQ(rows[i].actualKm.value_or(-1), want[i].km) << what << " row " << i;
        }
    };
    // For the first row 2 + 3 = 5 hours and 40 + 0 = 40 km; the other two have no worked day and
    // keep 7 and 8.
    check(runTask(service.fetchWithActuals()), {{worked, 5, 40}, {unworked, 7, 8}, {none, 7, 8}},
          "worked days summed");
    // A successful read must report nothing, which also makes the count of one at the end
    // meaningful.
    EXPECT_TRUE(reporter.queue().isEmpty());

    // A failing timesheet read: the stored actuals, and one report.
    sqlValue("revoke select on public.timesheet_entries from authenticated");
    // A cache write still under way could put the file back after it is removed, so the cache has
    // to be idle first.
    LocalDataCache::instance().waitForIdle();
    // With the file left in place the timesheet could be answered from the cache and the failure
    // would not show.
    QFile::remove(LocalDataCache::fileFor(TimesheetService::cacheKey()));
    const QList<TeamMember> stored = runTask(service.fetchWithActuals());
    // The right is given back before the results are checked, so a failed expectation cannot leave
    // the shared backend without it.
    sqlValue("grant select on public.timesheet_entries to authenticated");
    check(stored, {{worked, 7, 8}, {unworked, 7, 8}, {none, 7, 8}}, "failed timesheet read");
    // The report may arrive after the fetch has returned, so the test waits for it while events
    // are handled.
    EXPECT_TRUE(spinUntil([&] { return reporter.queue().size() == 1; }));
}

TEST_F(TeamServiceTest, TimesheetDaysAreStoredOrRemoved) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    const qint64 m = crew(doc, QStringLiteral("A"));
    TimesheetService service(*client);
    // One write and the state it must leave. An empty expected value means the day must not be
    // there at all.
    struct Step {
        const char *name;
        QString datum;
        bool dolgozott;
        double tulora, km;
        std::optional<TimesheetEntry> expected;
    };
    // The steps build on each other and their order matters: the second overwrites the day of the
    // first, and the fourth clears that same day.
    const QList<Step> steps = {
        {"worked", "2027-04-05", true, 1.5, 20, TimesheetEntry{true, 1.5, 20}},
        {"the second write wins", "2027-04-05", true, 0, 35, TimesheetEntry{true, 0, 35}},
        {"unworked with km is kept unworked", "2027-04-06", false, 0, 30, TimesheetEntry{false, 0, 30}},
        {"nothing left removes the day", "2027-04-05", false, 0, 0, std::nullopt},
    };
    for (const Step &s : steps) {
        runTask(service.setDay(m, s.datum, s.dolgozott, s.tulora, s.km));
        const Timesheet t = runTask(service.fetchAll());
        // The fallback has -1 hours and km, which no step expects, so a missing day cannot pass
        // for a stored one.
        const auto entry = t.value(m).value(s.datum, TimesheetEntry{false, -1, -1});
        if (s.expected) EXPECT_EQ(entry, *s.expected) << s.name;
        else EXPECT_FALSE(t.value(m).contains(s.datum)) << s.name;
    }
    // Of the four writes one row is left, the unworked day with 30 km: writing a day twice made no
    // second row, and the cleared day is gone from the table.
    EXPECT_EQ(count("timesheet_entries", "member_id = $1", {m}), 1);
    // Nulls read as worked with 0 hours.
    sqlValue("insert into public.timesheet_entries (project_id, member_id, datum, dolgozott, tulora, "
             "km) values ($1, $2, '2027-04-09', null, null, 4)",
             {project, m});
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    EXPECT_EQ(runTask(service.fetchAll()).value(m).value("2027-04-09"), (TimesheetEntry{true, 0, 4}));
    // A wrong type fails the whole read.
    EXPECT_ANY_THROW(TimesheetService::fromRows(QJsonArray{QJsonObject{{"member_id", "7"}, {"datum", "x"}}}));
    // Here the member id is a number as it should be, and text in the place of a true or false
    // value is what makes the read throw.
    EXPECT_ANY_THROW(TimesheetService::fromRows(
        QJsonArray{QJsonObject{{"member_id", 7}, {"datum", "x"}, {"dolgozott", "igen"}}}));
}

TEST_F(TeamServiceTest, OfflineTimesheetDaysAreCachedAndReplayed) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    const qint64 m = crew(doc, QStringLiteral("A"));
    // A day that exists before the connection goes, so that a removal can be tested offline as
    // well as an addition.
    day(m, "2027-04-05", "true", "0", "0");
    SyncQueue queue;
    queue.setClient(client.get());
    TimesheetService service(*client, &queue);
    ASSERT_EQ(runTask(service.fetchAll()).value(m).size(), 1);
    LocalBackend::shared().stop();
    runTask(service.setDay(m, "2027-04-06", true, 2, 10));
    // Unworked with 0 hours and 0 km means removal, offline as well as online.
    runTask(service.setDay(m, "2027-04-05", false, 0, 0));
    const Timesheet offline = runTask(service.fetchAll());
    // The offline read shows both changes at once: the added day is there and the removed one is
    // not.
    EXPECT_EQ(offline.value(m).keys(), QStringList{"2027-04-06"});
    EXPECT_EQ(offline.value(m).value("2027-04-06"), (TimesheetEntry{true, 2, 10}));
    // The saved day and the removed day wait as separate operations.
    EXPECT_EQ(queue.operations().size(), 2);
    LocalBackend::shared().start();
    testing_support::replayQueue(queue);
    EXPECT_TRUE(queue.operations().isEmpty());
    // The aggregate has no order, which is enough here because a single day is left.
    EXPECT_EQ(sqlValue("select string_agg(datum::text || ':' || tulora || ':' || km, ',') from "
                       "public.timesheet_entries where member_id = $1",
                       {m}),
              "2027-04-06:2:10");
}

// Hides a backend procedure for the life of the guard, as a deployment without it.
class HiddenProcedure {
public:
    // The argument types are part of the name: PostgreSQL finds the function to rename by its
    // signature, so they must match the declared ones exactly. A wrong signature means the
    // procedure is not hidden.
    HiddenProcedure(QString name, QString args) : name_(std::move(name)), args_(std::move(args)) {
        LocalBackend::shared().sql(
            QStringLiteral("alter function public.%1(%2) rename to %1_hidden").arg(name_, args_));
    }
    // Gives the procedure its name back when the scope ends, also when a failed assert leaves the
    // test early, so later tests find it again.
    ~HiddenProcedure() {
        LocalBackend::shared().sql(
            QStringLiteral("alter function public.%1_hidden(%2) rename to %1").arg(name_, args_));
    }

private:
    QString name_, args_;
};

// The timesheet's one-request read and the crew plan's many-row day write give what the page
// by page read and the single saves give, on a backend with the procedures and on one without.
TEST_F(TeamServiceTest, BulkReadAndWriteWithAndWithoutTheProcedures) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    foTeamDraft().set(doc);
    const qint64 a = crew(doc, QStringLiteral("A"), QStringLiteral("napidij, ot_rate, expected_ot=1200, 70, 6"));
    const qint64 b = crew(doc, QStringLiteral("B"), QStringLiteral("napidij=500"));
    day(a, "2027-04-05", "true", "2", "40");
    // Null for worked and for the hours: each way of reading must turn this into worked with 0
    // hours, as the page by page read does.
    day(b, "2027-04-06", "null", "null", "4");
    TeamService team(*client);
    TimesheetService timesheet(*client);
    // 0: every procedure; 1: without the day lists (the day objects answer); 2: without any.
    for (const int hiddenCount : {0, 1, 2}) {
        // Only the last pass hides the many-row read and write as well, since it is the one that
        // has to fall back to the single calls.
        const bool hidden = hiddenCount == 2;
        SCOPED_TRACE(hiddenCount == 0 ? "with the procedures"
                     : hidden         ? "without the procedures"
                                      : "without the day lists");
        // 1 also hides the one-day write (the whole plans answer); 2 every procedure.
        std::optional<HiddenProcedure> lists, rows, days, oneDay;
        // The guards live in the loop body, so each pass ends by restoring the names and the next
        // one starts from the full set.
        if (hiddenCount >= 1) {
            lists.emplace(QStringLiteral("timesheet_day_list"), QStringLiteral("uuid"));
            oneDay.emplace(QStringLiteral("budget_team_set_day"), QStringLiteral("bigint[], text, float8"));
        }
        if (hidden) {
            rows.emplace(QStringLiteral("timesheet_rows"), QStringLiteral("uuid"));
            days.emplace(QStringLiteral("budget_team_set_days"), QStringLiteral("jsonb"));
        }
        // Nothing cached: the read answers from the backend or fails.
        LocalDataCache::instance().waitForIdle();
        // Without this a later pass could be answered with the list cached by an earlier one and
        // would not test its own way of reading.
        QFile::remove(LocalDataCache::fileFor(TimesheetService::cacheKey()));
        const Timesheet t = runTask(timesheet.fetchAll());
        EXPECT_EQ(t.value(a).value("2027-04-05"), (TimesheetEntry{true, 2, 40}));
        EXPECT_EQ(t.value(b).value("2027-04-06"), (TimesheetEntry{true, 0, 4}));
        EXPECT_EQ(t.size(), 2);

        // A different first day in each pass. The rows keep their plans between passes, so with
        // the same day a write that did nothing could still seem to succeed.
        const QString first = hidden ? "2027-04-10" : hiddenCount == 1 ? "2027-04-15" : "2027-04-20";
        // Row a gets three days, one of them 0, and its cost comes from its stored rates; row b
        // gets one day and a lump sum.
        runTask(team.setDaysMany({{a, {{first, 1}, {"2027-04-21", 0}, {"2027-04-22", 2}}},
                                  {b, {{first, 1}}, 900, std::nullopt}}));
        // The day with 0 must be missing from the stored plan in each of the three passes.
        EXPECT_EQ(column("budget_team", a, "napszamok"),
                  QStringLiteral(R"({"%1": 1, "2027-04-22": 2})").arg(first));
        EXPECT_EQ(column("budget_team", a, "napok"), "2");
        EXPECT_EQ(column("budget_team", a, "osszeg"), "2820");  // 1200 × 2 + 6 × 70
        EXPECT_EQ(column("budget_team", b, "napok"), "1");
        EXPECT_EQ(column("budget_team", b, "osszeg"), "900");  // the lump sum

        // One day for both rows: the request names the day, the rows carry their whole plans.
        runTask(team.setDayMany({{a, {{first, 1}, {"2027-04-22", 2}, {"2027-04-23", 1}}},
                                 {b, {{first, 1}, {"2027-04-23", 1}}}},
                                "2027-04-23", 1));
        EXPECT_EQ(column("budget_team", a, "napszamok"),
                  QStringLiteral(R"({"%1": 1, "2027-04-22": 2, "2027-04-23": 1})").arg(first));
        EXPECT_EQ(column("budget_team", a, "osszeg"), "4020");  // 1200 × 3 + 6 × 70
        EXPECT_EQ(column("budget_team", b, "napok"), "2");
        // The 900 of the earlier call set that one cost and was not kept as the row's own lump
        // sum, so a later write reckons from the day fee again.
        EXPECT_EQ(column("budget_team", b, "osszeg"), "1000");  // no stored lump sum: 500 × 2
        // The value 0 takes the day away, and the plans sent along leave it out too, so both ways
        // of writing must end in the same state.
        runTask(team.setDayMany({{a, {{first, 1}, {"2027-04-22", 2}}}, {b, {{first, 1}}}}, "2027-04-23", 0));
        EXPECT_EQ(column("budget_team", a, "napszamok"),
                  QStringLiteral(R"({"%1": 1, "2027-04-22": 2})").arg(first));
        // Back to two days: 2400 + 420, the cost from before the day was added.
        EXPECT_EQ(column("budget_team", a, "osszeg"), "2820");
        EXPECT_EQ(column("budget_team", b, "napok"), "1");
    }
}

// The one-day procedure itself: it counts as planned days only the values that are numbers above
// 0, reckons each cost from the row's own rates, changes only the rows its caller may write, and
// refuses a day that is none.
TEST_F(TeamServiceTest, TheOneDayProcedureRecountsOnlyTheCallersRows) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    auto &lb = LocalBackend::shared();
    // Numbers above 0 are planned days; text, lists, objects, true, null, 0 and below are not.
    const qint64 a = crew(doc, QStringLiteral("A"),
                          QStringLiteral(R"(napidij, expected_ot, expected_km, fuel_per_km, napszamok=)"
                                         R"(1200, 6, 10, 30, '{"2027-05-01": 1, "2027-05-02": "2", )"
                                         R"("2027-05-03": [1], "2027-05-04": {"x": 1}, "2027-05-05": true, )"
                                         R"("2027-05-06": null, "2027-05-07": 0, "2027-05-08": -1, )"
                                         R"("2027-05-09": 0.5}')"));
    // Already has the day that is about to be set, so setting it again must leave the count at 1.
    // Its stored lump sum of 900 stays the cost whatever the number of days.
    const qint64 b = crew(doc, QStringLiteral("B"), QStringLiteral("napidij, atalany, napszamok=500, 900, '{\"2027-05-10\": 1}'"));
    // Another user with a team and project of their own, whose row the signed-in caller has no
    // right to write.
    const QString stranger = lb.createUser(lb.uniqueEmail(QStringLiteral("stranger")), password);
    const QString otherProject =
        lb.createProject(lb.createTeam(QStringLiteral("Másik csapat"), stranger), QStringLiteral("Más"));
    const qint64 foreign = crew(QVariant(), QStringLiteral("Más"), QStringLiteral("napidij=100"), otherProject);
    // The foreign id is sent together with the caller's own two, so the procedure itself has to
    // leave it out.
    const QJsonArray ids{a, b, foreign};
    // Calls the procedure directly, past the service. The day is a JSON value so that null can be
    // sent too, and value() turns a refusal into an exception.
    auto setDay = [&](const QJsonValue &day, double value) {
        return runTask(client->rpc(QStringLiteral("budget_team_set_day"),
                                   {{"p_ids", ids}, {"p_day", day}, {"p_value", value}})
                           .value());
    };

    // The procedure answers with the number of rows it changed: two of the three ids.
    EXPECT_EQ(setDay("2027-05-10", 1).toInt(), 2);
    EXPECT_EQ(column("budget_team", a, "napok"), "3");  // 05-01, 05-09 and 05-10
    // 1200 × 3 + 6 × 1200 / 12 (no overtime rate) + 10 km × 30
    EXPECT_EQ(column("budget_team", a, "osszeg"), "4500");
    EXPECT_EQ(column("budget_team", b, "napok"), "1");
    EXPECT_EQ(column("budget_team", b, "osszeg"), "900");  // the lump sum
    EXPECT_EQ(column("budget_team", foreign, "napszamok"), "{}");
    // Still null and not 0: the foreign row was not even recounted.
    EXPECT_EQ(column("budget_team", foreign, "napok"), "<null>");

    EXPECT_EQ(setDay("2027-05-10", 0).toInt(), 2);
    EXPECT_EQ(column("budget_team", a, "napok"), "2");
    // 1200 × 2 + 600 for overtime + 300 for fuel: one day fee less than before, the other two
    // parts unchanged.
    EXPECT_EQ(column("budget_team", a, "osszeg"), "3300");
    EXPECT_EQ(column("budget_team", b, "napszamok"), "{}");
    // An emptied plan counts as 0 days, unlike the null of a row that was never counted.
    EXPECT_EQ(column("budget_team", b, "napok"), "0");

    // A date the calendar does not have, one without leading zeros, and a word: the first has the
    // right shape, so checking the pattern alone would let it through.
    for (const char *bad : {"2027-02-30", "2027-5-1", "holnap"}) {
        EXPECT_ANY_THROW(setDay(QString::fromLatin1(bad), 1)) << bad;
    }
    EXPECT_ANY_THROW(setDay(QJsonValue::Null, 1));
    // Still the count from the last accepted call: none of the refused ones changed the row.
    EXPECT_EQ(column("budget_team", a, "napok"), "2");
}

// The one-day write over many rows with the line cut: each row is queued and mirrored with its
// whole plan, as its own save queues it; the queue outlives a restart and lands them.
TEST_F(TeamServiceTest, AnOfflineDayForManyRowsIsQueuedRowByRowAndReplayedAfterARestart) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    foTeamDraft().set(doc);
    const qint64 a = crew(doc, QStringLiteral("A"), QStringLiteral("napidij, expected_ot, ot_rate=1200, 3, 100"));
    const qint64 b = crew(doc, QStringLiteral("B"), QStringLiteral("napidij, napszamok=500, '{\"2027-04-05\": 1}'"));
    // The client talks through the relay, so its line can be cut while the backend keeps running
    // and the test can still look into the database by SQL.
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    const QString key = TeamService::cacheKey();
    {
        // The queue and the service live in this block alone. When it ends, whatever the queue did
        // not keep on disk is lost, which stands for the restart.
        SyncQueue queue;
        queue.setClient(viaRelay.get());
        TeamService team(*viaRelay, &queue);
        ASSERT_EQ(runTask(team.fetchAll()).size(), 2);  // read while online: now cached
        // Cut after the read above, because the cached rows supply the rates for the offline cost.
        relay.cut = true;
        runTask(team.setDayMany({{a, {{"2027-04-06", 1}}}, {b, {{"2027-04-05", 1}, {"2027-04-06", 1}}}},
                                "2027-04-06", 1));
        // The queue may still be trying to send. Its attempt has to end before the operations are
        // counted and the queue is destroyed.
        ASSERT_TRUE(spinUntil([&] { return !queue.isProcessing(); }));
        EXPECT_EQ(queue.operations().size(), 2);
        EXPECT_EQ(cachedRow(key, a).value("osszeg").toDouble(), 1200 + 300);
        // Two planned days, the stored 2027-04-05 and the new one, which shows that the whole plan
        // was mirrored and not just the changed day.
        EXPECT_EQ(cachedRow(key, b).value("napok").toDouble(), 2);
        // Read directly from the backend: nothing has got through the cut line.
        EXPECT_EQ(column("budget_team", a, "napszamok"), "{}");
    }
    // The line comes back before the new queue is made, so the replay can reach the backend.
    relay.cut = false;
    SyncQueue restarted;
    restarted.setClient(viaRelay.get());
    // The new queue gets its operations from what the first one saved; without this there would be
    // nothing to replay.
    restarted.load();
    testing_support::replayQueue(restarted);
    EXPECT_TRUE(restarted.operations().isEmpty());
    EXPECT_EQ(column("budget_team", a, "napszamok"), R"({"2027-04-06": 1})");
    EXPECT_EQ(column("budget_team", a, "osszeg"), "1500");
    EXPECT_EQ(column("budget_team", b, "napszamok"), R"({"2027-04-05": 1, "2027-04-06": 1})");
    // 500 × 2: the day that was there before and the one written offline.
    EXPECT_EQ(column("budget_team", b, "osszeg"), "1000");
}

// Without a connection a run of timesheet days and a many-row day write are queued and
// mirrored one row at a time, as the single writes are, and land when the queue is replayed.
TEST_F(TeamServiceTest, OfflineBulkWritesAreQueuedRowByRowAndReplayed) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    foTeamDraft().set(doc);
    const qint64 a = crew(doc, QStringLiteral("A"), QStringLiteral("napidij, expected_ot, ot_rate=1200, 3, 100"));
    const qint64 b = crew(doc, QStringLiteral("B"), QStringLiteral("napidij=500"));
    // The stored day that the offline run below removes.
    day(a, "2027-04-05", "true", "0", "0");
    SyncQueue queue;
    queue.setClient(client.get());
    TeamService team(*client, &queue);
    TimesheetService timesheet(*client, &queue);
    ASSERT_EQ(runTask(team.fetchAll()).size(), 2);  // read while online: now cached
    ASSERT_EQ(runTask(timesheet.fetchAll()).value(a).size(), 1);
    const QString key = TeamService::cacheKey();

    LocalBackend::shared().stop();
    // No rates are sent, so the cost of row a must come from its cached fee, overtime hours and
    // overtime rate.
    runTask(team.setDaysMany({{a, {{"2027-04-05", 1}}}, {b, {{"2027-04-05", 1}, {"2027-04-06", 1}}}}));
    EXPECT_EQ(cachedRow(key, a).value("osszeg").toDouble(), 1200 + 300);
    EXPECT_EQ(cachedRow(key, b).value("napok").toDouble(), 2);
    // A run that removes one day and writes two, in a single call.
    runTask(timesheet.setDays(a, {{"2027-04-05", false, 0, 0}, {"2027-04-06", true, 1, 0}, {"2027-04-07", true, 0, 5}}));
    const Timesheet offline = runTask(timesheet.fetchAll());
    EXPECT_EQ(offline.value(a).keys(), (QStringList{"2027-04-06", "2027-04-07"}));
    // Two operations for the crew rows and three for the timesheet days, the removal included.
    EXPECT_EQ(queue.operations().size(), 5);
    LocalBackend::shared().start();

    testing_support::replayQueue(queue);
    EXPECT_TRUE(queue.operations().isEmpty());
    EXPECT_EQ(column("budget_team", a, "osszeg"), "1500");
    EXPECT_EQ(column("budget_team", b, "napszamok"), R"({"2027-04-05": 1, "2027-04-06": 1})");
    // Two days are left, so the aggregate is ordered by date to give a fixed text.
    EXPECT_EQ(sqlValue("select string_agg(datum::text || ':' || tulora || ':' || km, ',' order by datum) "
                       "from public.timesheet_entries where member_id = $1",
                       {a}),
              "2027-04-06:1:0,2027-04-07:0:5");
}

TEST_F(TeamServiceTest, TheBackendDecidesWhoWritesADay) {
    const qint64 doc = draft(QStringLiteral("team"), true);
    auto &lb = LocalBackend::shared();
    const QString otherEmail = lb.uniqueEmail(QStringLiteral("crew"));
    const QString other = lb.createUser(otherEmail, password, QStringLiteral("Tag Tamás"));
    // A plain member of the same team: seeing the project is one thing, and the checks below show
    // which days this user may write.
    sqlValue("insert into public.team_members (team_id, user_id) values ($1, $2)", {team, other});
    // Linked to the member through user_id; the next row has no such link, and that is the
    // difference the backend decides by.
    const qint64 own = crew(doc, QStringLiteral("Tag Tamás"), QStringLiteral("user_id='") + other + "'");
    const qint64 foreign = crew(doc, QStringLiteral("Más"));
    // Built and called on the spot. The client has to be initialized before the sign-in, and the
    // finished client is handed out with the member's session.
    auto memberClient = [&] {
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        auto c = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        runTask(c->initialize());
        runTask(c->auth().signInWithPassword(otherEmail, password));
        return c;
    }();
    SyncQueue queue;
    queue.setClient(memberClient.get());
    TimesheetService asMember(*memberClient, &queue);
    runTask(asMember.setDay(own, "2027-04-05", true, 1, 0));
    EXPECT_ANY_THROW(runTask(asMember.setDay(foreign, "2027-04-05", true, 1, 0)));
    // A refusal goes to the caller and is not queued: a replay would meet the same refusal, unlike
    // after a lost connection.
    EXPECT_TRUE(queue.operations().isEmpty());
    // The owner writes any row; the writer is the caller whatever the client sends.
    TimesheetService asOwner(*client);
    runTask(asOwner.setDay(foreign, "2027-04-05", true, 0, 0));
    // The member writes their own row but names the owner as its creator. This goes past the
    // service, to test what the backend does with the field.
    QJsonObject forged{{"project_id", project}, {"member_id", own}, {"datum", "2027-04-06"},
                       {"dolgozott", true}, {"created_by", userId}};
    backend::Query q = memberClient->from("timesheet_entries");
    // The conflict columns are the member and the date, so a day that exists is updated and not
    // inserted a second time.
    q.upsert(forged, "member_id,datum");
    runTask(q.execute());
    EXPECT_EQ(sqlValue("select created_by::text from public.timesheet_entries where member_id = $1 "
                       "and datum = '2027-04-06'",
                       {own}),
              other);
    EXPECT_EQ(sqlValue("select created_by::text from public.timesheet_entries where member_id = $1",
                       {foreign}),
              userId);
    // A day must name a crew row of its own project.
    const QString elsewhere = lb.createProject(team, QStringLiteral("Más"));
    // The project is in the owner's own team and the crew row exists, but in the other project:
    // the mismatch between the two is what must fail.
    QJsonObject wrong{{"project_id", elsewhere}, {"member_id", own}, {"datum", "2027-04-07"}};
    backend::Query w = client->from("timesheet_entries");
    w.insert(wrong);
    EXPECT_ANY_THROW(runTask(w.execute()));
}

TEST_F(TeamServiceTest, ShootDaysSkipHoldDaysInsideTheShoot) {
    const QDate monday(2026, 10, 19);
    // The cases rely on the weekday, so a wrong date is caught here and not in a puzzling
    // difference further down.
    ASSERT_EQ(monday.dayOfWeek(), Qt::Monday);
    struct Case {
        const char *name;
        QDate start;
        int days;
        QSet<QString> hold;
        QSet<QString> expected;
    };
    // A hold day inside the shoot does not use up a shoot day but pushes the end out: three days
    // from the 19th without the 20th end on the 22nd. In the third case the 25th lasts 25 hours in
    // Budapest, so stepping by 24 hours would land on that date twice.
    const QList<Case> cases = {
        {"the Tuesday on hold", monday, 3, {"2026-10-20"}, {"2026-10-19", "2026-10-21", "2026-10-22"}},
        {"a hold day before the start changes nothing", monday, 3, {"2026-10-18"},
         {"2026-10-19", "2026-10-20", "2026-10-21"}},
        {"over the clock change", QDate(2026, 10, 24), 3, {},
         {"2026-10-24", "2026-10-25", "2026-10-26"}},
        {"no days", monday, 0, {}, {}},
    };
    // The time zone belongs to the whole process, so the old value is kept to be put back after
    // the cases.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Budapest");
    // Makes the C library read the changed variable; setting TZ alone may not reach its time
    // functions.
    tzset();
    for (const Case &c : cases) EXPECT_EQ(TeamService::shootDaysOf(c.start, c.days, c.hold), c.expected) << c.name;
    // An empty value is treated as no value, and the variable is then removed rather than set to
    // an empty text.
    if (oldTz.isEmpty()) qunsetenv("TZ");
    else qputenv("TZ", oldTz);
    tzset();

    // Overlapping pool locations give a day once; a location without a start gives none.
    sqlValue("insert into public.locations (team_id, project_id, nev, shoot_start, shoot_days, "
             "hold_napok) values ($1, $2, 'a', '2027-04-05', 2, null), "
             "($1, $2, 'b', '2027-04-06', 2, '{2027-04-07}'), ($1, $2, 'c', null, 5, null)",
             {team, project});
    TeamService service(*client);
    // Location a gives the 5th and 6th; b starts on the 6th, skips its hold day on the 7th and
    // ends on the 8th. The 6th, common to both, appears once.
    EXPECT_EQ(runTask(service.fetchPoolShootDays()),
              (QSet<QString>{"2027-04-05", "2027-04-06", "2027-04-08"}));
}

TEST_F(TeamServiceTest, HolidaysAreHeldToTheAskedRange) {
    TeamService service(*client);
    const QDate from(2026, 12, 20), to(2027, 1, 10);
    // The key names the years alone, not the days, so ranges within the same years share one
    // cached list.
    EXPECT_EQ(TeamService::holidaysKey(from, to), "holidays_2026_2027");
    const QMap<QString, QString> winter = runTask(service.fetchHolidays(from, to));
    // Spans the turn of the year, so holidays of both years have to be joined into one result.
    EXPECT_EQ(winter.keys(), (QStringList{"2026-12-25", "2026-12-26", "2027-01-01"}));
    EXPECT_EQ(winter.value("2027-01-01"), "Újév");
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor("holidays_2026_2027")));
    // Another range of the same years answered from the cache keeps to its own days.
    LocalBackend::shared().stop();
    // The cached list of these years also has 2026-12-25, one day before this range, so the filter
    // must be applied to cached data too.
    const QMap<QString, QString> later =
        runTask(service.fetchHolidays(QDate(2026, 12, 26), QDate(2027, 1, 5)));
    EXPECT_EQ(later.keys(), (QStringList{"2026-12-26", "2027-01-01"}));
    // Nothing cached for these years: empty, no failure.
    EXPECT_TRUE(runTask(service.fetchHolidays(QDate(2030, 1, 1), QDate(2030, 1, 2))).isEmpty());
    // The backend is shared by the tests and must be running again for the next one.
    LocalBackend::shared().start();
}

TEST_F(TeamServiceTest, MissingCrewAreTeamMembersNoCrewRowKnows) {
    auto &lb = LocalBackend::shared();
    // Creates a user, sets the name in the profile and adds the user to the team. An empty name is
    // stored as null, which gives a member without a name.
    const auto member = [&](const QString &fullName, const QString &pozicio) {
        const QString id = lb.createUser(lb.uniqueEmail(QStringLiteral("m")), password, fullName);
        sqlValue("update public.profiles set teljes_nev = nullif($2, '') where id = $1", {id, fullName});
        sqlValue("insert into public.team_members (team_id, user_id, pozicio) values ($1, $2, $3)",
                 {team, id, pozicio});
        return id;
    };
    const QString byName = member(QStringLiteral("Kiss Anna"), QStringLiteral("Scout"));
    const QString linked = member(QStringLiteral("Varga Béla"), QString());
    const QString missing = member(QStringLiteral("Fekete Zoé"), QStringLiteral("Sofőr"));
    // A member without a name must not be listed, even though no crew row knows them.
    member(QString(), QStringLiteral("Névtelen"));
    (void)byName;
    const qint64 doc = draft(QStringLiteral("team"), true);
    const qint64 other = draft(QStringLiteral("team"));
    // Differs from the profile name in letter case and in the spaces around it, and must still
    // count as the same person.
    crew(doc, QStringLiteral("  kiss ANNA "));
    // The name differs from the profile, so only the user link can match, and the row is in
    // another document: a crew row anywhere in the project is enough.
    crew(other, QStringLiteral("Béla"), QStringLiteral("user_id='") + linked + "'");
    // The signed-in user's name is cleared so that they are passed over like the nameless member
    // and cannot appear in the result.
    sqlValue("update public.profiles set teljes_nev = null where id = $1", {userId});
    TeamService service(*client);
    const QList<MissingCrewMember> got = runTask(service.hianyzoStabtagok(team));
    EXPECT_EQ(got, (QList<MissingCrewMember>{{missing, QStringLiteral("Fekete Zoé"), QStringLiteral("Sofőr")}}));
    currentProject().set(std::nullopt);
    // Without a project the answer is empty, although the team is given and still has a missing
    // member.
    EXPECT_TRUE(runTask(service.hianyzoStabtagok(team)).isEmpty());
}

}  // namespace
