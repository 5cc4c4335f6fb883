// Parked working copies against the local backend: the shelf of three with its older copies,
// the copy's name, and loading a stored snapshot into a document through the procedure and
// through the step-by-step fallback.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "budget_fixture.h"
#include "l10n/i18n_runtime.h"
#include "services/budget/budget_version_service.h"

using namespace budget_test;

namespace {

class BudgetParkingTest : public BudgetTest {
protected:
    // Inserts a version row directly, bypassing the service, so a test can choose its status and
    // snapshot. Rows made earlier count as the older ones.
    qint64 shelfRow(const QString &status, const QString &snapshot = QStringLiteral("{}"),
                    const QString &module = QStringLiteral("loc")) {
        return sqlId("insert into public.budget_versions (project_id, team_id, module, status, nev, "
                     "snapshot) values ($1, $2, $3, $4, 'P', $5::jsonb) returning id",
                     {project, team, module, status, snapshot});
    }
    // The pattern takes in both parked and parked_old; ordering by id lists the statuses from the
    // first row made to the last.
    QString statuses(const QString &module = QStringLiteral("loc")) {
        return sqlValue("select string_agg(status, ',' order by id) from public.budget_versions "
                        "where project_id = $1 and module = $2 and status like 'parked%'",
                        {project, module});
    }
    // Renaming the procedure makes a call by its usual name fail, which pushes the service onto
    // its step-by-step path. The rename lasts beyond the call, so each hide needs its matching
    // restore.
    static void hideProcedure(bool hide) {
        LocalBackend::shared().sql(
            hide ? "alter function public.load_budget_snapshot(bigint, text, bigint) rename to "
                   "load_budget_snapshot_hidden"
                 : "alter function public.load_budget_snapshot_hidden(bigint, text, bigint) rename "
                   "to load_budget_snapshot");
    }
    // Joins one column of the matching rows into a text. Sorting by that same column keeps the
    // result independent of insert order, and no rows give an empty text instead of null.
    // Placeholders in the condition are numbered from $1.
    QString names(const QString &table, const QString &column, const QString &where,
                  const QList<QVariant> &params) {
        return sqlValue(QStringLiteral("select coalesce(string_agg(%1::text, ',' order by %1), '') "
                                       "from public.%2 where %3")
                            .arg(column, table, where),
                        params);
    }
};

}  // namespace

TEST_F(BudgetParkingTest, TheShelfKeepsThreeAndTenOlder) {
    // The name of a parked copy follows the language of the app, so it is set before each check.
    // English stays on for the prefix expected further down.
    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(BudgetVersionService::parkName(QDateTime(QDate(2026, 3, 3), QTime(9, 5))),
              "Munkapéldány 03.03. 09:05");
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(BudgetVersionService::parkName(QDateTime(QDate(2026, 3, 3), QTime(9, 5))),
              "Working copy 03.03. 09:05");

    BudgetVersionService service(*client);
    const qint64 doc = draft("loc", true);
    item(doc, "Sor", 10);
    struct Case {
        int old;        // older copies before the park
        int oldAfter;   // after it
    };
    // Parking onto a full shelf of three pushes one copy to the older ones. Ten older copies
    // become eleven and the oldest is deleted; nine become ten and none is lost.
    for (const Case c : {Case{10, 10}, Case{9, 10}}) {
        SCOPED_TRACE(c.old);
        // Each round starts without copies, or those left by the first would spoil the counts of
        // the second.
        sqlValue("delete from public.budget_versions where project_id = $1 and status like 'parked%'", {project});
        QList<qint64> olds;
        for (int i = 0; i < c.old; ++i) olds << shelfRow("parked_old");
        // The first of the three made, so this is the one expected to leave the shelf.
        const qint64 p1 = shelfRow("parked");
        shelfRow("parked");
        shelfRow("parked");
        const QString name = runTask(service.parkDraft("loc", doc, {}));
        EXPECT_TRUE(name.startsWith("Working copy "));
        // The oldest parked copy moved off the shelf; beyond ten older copies the oldest goes.
        EXPECT_EQ(column("budget_versions", p1, "status"), "parked_old");
        EXPECT_EQ(count("budget_versions", "project_id = $1 and status = 'parked'", {project}), 3);
        EXPECT_EQ(count("budget_versions", "project_id = $1 and status = 'parked_old'", {project}), c.oldAfter);
        EXPECT_EQ(count("budget_versions", "id = $1", {olds.first()}), c.old == 10 ? 0 : 1);
    }
    // A kept copy stays on the shelf: four there until the caller archives it.
    sqlValue("delete from public.budget_versions where project_id = $1 and status like 'parked%'", {project});
    const qint64 kept = shelfRow("parked");
    shelfRow("parked");
    shelfRow("parked");
    // The protected id is the oldest on the shelf, the one that would have moved. No other copy is
    // moved in its place.
    runTask(service.parkDraft("loc", doc, {kept}));
    EXPECT_EQ(statuses(), "parked,parked,parked,parked");
    const QList<BudgetVersion> shelf = runTask(service.listParked("loc"));
    ASSERT_EQ(shelf.size(), 4);
    // The list starts with the newest copy, which the next checks rely on to find the one just
    // parked.
    EXPECT_GT(shelf.at(0).id, shelf.at(1).id);
    EXPECT_TRUE(shelf.at(0).isParked);
    EXPECT_FALSE(shelf.at(0).isParkedOld);
    const qint64 newest = shelf.at(0).id;
    // The copy holds the rows of the document, here its single line, and not just a reference to
    // them.
    EXPECT_EQ(QJsonDocument::fromJson(sqlValue("select snapshot::text from public.budget_versions "
                                               "where id = $1", {newest}).toUtf8())
                  .object().value("budget_items").toArray().size(), 1);
    runTask(service.archivePark(kept));
    const QList<BudgetVersion> old = runTask(service.listParkedOld("loc"));
    ASSERT_EQ(old.size(), 1);
    EXPECT_EQ(old.at(0).id, kept);
    EXPECT_TRUE(old.at(0).isParkedOld);
}

TEST_F(BudgetParkingTest, LoadingReplacesExactlyTheDocumentsRowsByBothPaths) {
    BudgetVersionService service(*client);
    // A second project of the same team shows whether a load deletes more than it should.
    const QString other = LocalBackend::shared().createProject(team, QStringLiteral("Másik"));
    for (const bool procedure : {true, false}) {
        SCOPED_TRACE(procedure ? "procedure" : "fallback");
        // Documents and parked copies live in the same table, so this clears both. The counts
        // below hold in the second round only if the lines of the first round go with their
        // documents.
        sqlValue("delete from public.budget_versions where project_id in ($1, $2)", {project, other});
        const qint64 a = draft("loc", true);
        const qint64 b = draft("loc");
        const qint64 foreign = draft("loc", true, other);
        item(a, "a1", 1);
        item(a, "a2", 2);
        item(b, "b1", 3);
        item(foreign, "idegen", 4, {}, {}, {}, other);
        // The first line names document b and the second document a. They also carry fields a
        // plain insert could not take over as they stand, such as an old id, a nested location and
        // a null project, and the 7 is an entry that is not a row.
        const qint64 copy = shelfRow("parked", QStringLiteral(
            R"({"budget_items": [{"id": 1, "megnevezes": "x", "osszeg": 10, "draft_id": %1,
                                  "created_at": "2026-01-01T00:00:00Z", "locations": {"nev": "L"}},
                                 {"id": 2, "megnevezes": "y", "osszeg": 20, "draft_id": %2,
                                  "project_id": null}, 7]})").arg(b).arg(a));
        if (!procedure) hideProcedure(true);
        runTask(service.loadIntoDraft(copy, "loc", a, false));
        // Both lines land in a, whatever document the snapshot names for them, and the 7 is passed
        // over.
        EXPECT_EQ(names("budget_items", "megnevezes", "draft_id = $1", {a}), "x,y");
        EXPECT_EQ(names("budget_items", "megnevezes", "draft_id = $1", {b}), "b1");
        EXPECT_EQ(count("budget_items", "project_id = $1", {other}), 1);

        // Without a document the project's rows are replaced; the rows keep their documents.
        runTask(service.loadIntoDraft(copy, "loc", std::nullopt, false));
        EXPECT_EQ(names("budget_items", "megnevezes", "draft_id = $1", {a}), "y");
        EXPECT_EQ(names("budget_items", "megnevezes", "draft_id = $1", {b}), "x");
        EXPECT_EQ(count("budget_items", "project_id = $1", {other}), 1);

        // Crew: a table missing from the snapshot is emptied; the mark links the document.
        const qint64 crew = draft("team", true);
        sqlValue("insert into public.budget_team (project_id, draft_id, nev) values ($1, $2, 'Régi')", {project, crew});
        sqlValue("insert into public.budget_phases (project_id, draft_id, nev) values ($1, $2, 'Forgatás')", {project, crew});
        // This copy has no phases table at all, which is different from a copy made in another
        // module.
        const qint64 crewCopy = shelfRow("parked", R"({"budget_team": [{"nev": "Anna"}, {"nev": "Béla"}]})", "team");
        runTask(service.loadIntoDraft(crewCopy, "team", crew, true));
        // Restored before the checks, once the last load of this round is done.
        if (!procedure) hideProcedure(false);
        EXPECT_EQ(names("budget_team", "nev", "draft_id = $1", {crew}), "Anna,Béla");
        EXPECT_EQ(count("budget_phases", "draft_id = $1", {crew}), 0);
        // The last argument of the load asks for this link from the document to the copy it came
        // from.
        EXPECT_EQ(column("budget_versions", crew, "based_on_version_id"), QString::number(crewCopy));
    }
}

TEST_F(BudgetParkingTest, SecurityPlacesAreRelinkedAndAFailedLoadIsToldByBothPaths) {
    BudgetVersionService service(*client);
    for (const bool procedure : {true, false}) {
        SCOPED_TRACE(procedure ? "procedure" : "fallback");
        sqlValue("delete from public.budget_versions where project_id = $1", {project});
        const qint64 doc = draft("secu", true);
        // The document starts with a place, a line and a rate of its own, so leftovers of any of
        // the three would be seen after the load.
        const qint64 oldPlace = sqlId("insert into public.security_locations (project_id, draft_id, nev) "
                                      "values ($1, $2, 'Régi hely') returning id", {project, doc});
        sqlValue("insert into public.security_lines (sec_location_id, muszakdij) values ($1, 1)", {oldPlace});
        sqlValue("insert into public.security_params (project_id, draft_id, guard_fee) values ($1, $2, 1)", {project, doc});
        // The second line points to place 999, which the copy does not contain. The first points
        // to 801, an id that is valid only within the copy.
        const QString good = R"({"security_locations": [{"id": 801, "nev": "Kapu"}],
            "security_lines": [{"id": 1, "sec_location_id": 801, "muszakdij": 100},
                               {"id": 2, "sec_location_id": 999, "muszakdij": 200}],
            "security_params": [{"id": 5, "guard_fee": 4000}]})";
        const qint64 copy = shelfRow("parked", good, "secu");
        if (!procedure) hideProcedure(true);
        runTask(service.loadIntoDraft(copy, "secu", doc, false));
        // The place is found through the document and not by 801, because a loaded row may get a
        // new id.
        const qint64 place = sqlId("select id from public.security_locations where draft_id = $1", {doc});
        EXPECT_EQ(column("security_locations", place, "nev"), "Kapu");
        EXPECT_EQ(count("security_locations", "id = $1", {oldPlace}), 0);
        // The line of a place that is not in the copy is dropped.
        EXPECT_EQ(names("security_lines", "muszakdij", "sec_location_id = $1", {place}), "100");
        EXPECT_EQ(names("security_params", "guard_fee", "draft_id = $1", {doc}), "4000");

        // A line the backend refuses (it has no place) fails the load: the procedure leaves the
        // document as it was; step by step the failure is told.
        const qint64 bad = shelfRow("parked", R"({"security_locations": [{"id": 5, "nev": "Új"}],
            "security_lines": [{"muszakdij": 300}], "security_params": []})", "secu");
        EXPECT_ANY_THROW(runTask(service.loadIntoDraft(bad, "secu", doc, false)));
        if (!procedure) hideProcedure(false);
        // A database procedure runs in one transaction, so its failure undoes the deletes as well.
        // The fallback sends separate requests and some tables may already have changed, so no
        // rows are promised for it.
        if (procedure) {
            EXPECT_EQ(names("security_locations", "nev", "draft_id = $1", {doc}), "Kapu");
            EXPECT_EQ(names("security_params", "guard_fee", "draft_id = $1", {doc}), "4000");
            // Uses the id from the first load, so the line is still attached to the very same
            // place.
            EXPECT_EQ(count("security_lines", "sec_location_id = $1", {place}), 1);
        }
    }
}

TEST_F(BudgetParkingTest, LoadingWithNeitherProjectNorDocumentChangesNothing) {
    BudgetVersionService service(*client);
    const qint64 doc = draft("loc", true);
    item(doc, "marad", 1);
    // An empty list of lines would clear the document if this copy were loaded, so the surviving
    // line shows that nothing ran.
    const qint64 copy = shelfRow("parked", R"({"budget_items": []})");
    currentProject().set(std::nullopt);
    // Started after the rows are set up, so the log holds nothing but what the load itself sends.
    recce_test::RequestLog log(*client);
    // The refusal has to come before the first request, not as an error sent back by the backend.
    EXPECT_ANY_THROW(runTask(service.loadIntoDraft(copy, "loc", std::nullopt, false)));
    EXPECT_TRUE(log.lines.isEmpty());
    // The project is put back so that the second failure comes from the snapshot and not from the
    // missing project.
    currentProject().set(projectValue(project));
    EXPECT_EQ(count("budget_items", "draft_id = $1", {doc}), 1);
    // A snapshot that is not an object fails before anything is deleted.
    sqlValue("update public.budget_versions set snapshot = '[1]'::jsonb where id = $1", {copy});
    EXPECT_ANY_THROW(runTask(service.loadIntoDraft(copy, "loc", doc, false)));
    EXPECT_EQ(count("budget_items", "draft_id = $1", {doc}), 1);
}
