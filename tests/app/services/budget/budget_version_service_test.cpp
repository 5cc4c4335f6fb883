// Budget documents against the local backend: listing, automatic names, creation, deletion with
// every module's rows, adoption of rows without a document, and row security.
#include <QDate>

#include <gtest/gtest.h>

#include "budget_fixture.h"
#include "l10n/i18n_runtime.h"
#include "services/budget/budget_version_service.h"

using namespace budget_test;

namespace {

// Documents are seeded by direct SQL instead of through the service, so a test can store flag
// values such as null that it wants to see interpreted. What a service call does is then mostly
// checked by reading the stored row back, not by trusting the call's own result.
class BudgetDocsTest : public BudgetTest {
protected:
    // Inserts a draft row with a chosen id, which lets tests fix the id order and tell rows apart.
    // An empty QVariant for fo, nyitva or basedOn is stored as SQL null, and the casts in the
    // statement give such a null its type.
    qint64 doc(qint64 id, const QString &nev, const QVariant &fo, const QVariant &nyitva,
               const QVariant &basedOn = {}, const QString &module = QStringLiteral("loc")) {
        // PostgreSQL refuses an explicit value for an identity column declared "generated always"
        // unless the insert says "overriding system value".
        return sqlId("insert into public.budget_versions (id, project_id, team_id, module, status, "
                     "nev, fo, nyitva, based_on_version_id) overriding system value values ($1, $2, $3, $4, 'draft', $5, "
                     "$6::boolean, $7::boolean, $8::bigint) returning id",
                     {id, project, team, module, nev, fo, nyitva, basedOn});
    }
    // Every closed row gets the plain name 'V', so a label such as "V3a" seen later can only have
    // been built from version_major and version_suffix, not copied from nev.
    qint64 closed(int major, const QVariant &suffix = {}, const QString &module = QStringLiteral("loc")) {
        return sqlId("insert into public.budget_versions (project_id, team_id, module, status, nev, "
                     "version_major, version_suffix) values ($1, $2, $3, 'closed', 'V', $4, $5) "
                     "returning id",
                     {project, team, module, major, suffix});
    }
};

}  // namespace

// The main document has the middle id, so the expected order 900005, 900003, 900009 is neither the
// id order nor the insertion order.
TEST_F(BudgetDocsTest, ListDocsMainFirstThenByIdWithFlagsAndLabels) {
    const qint64 v3a = closed(3, QStringLiteral("a"));
    doc(900003, "Három", {}, {});
    doc(900005, "Saját fő", true, true);
    doc(900009, "Kilenc", false, false, v3a);
    // This row is main and has the lowest id: if the module filter were lost, it would show up
    // near the top of the list and the size check would fail as well.
    doc(900001, "Más modul", true, true, {}, QStringLiteral("secu"));
    BudgetVersionService service(*client);
    const QList<BudgetDoc> docs = runTask(service.listDocs("loc"));
    // An ASSERT, because the at() calls below would run out of range on a shorter list. The closed
    // V3a belongs to the same module and must not be counted as a document.
    ASSERT_EQ(docs.size(), 3);
    EXPECT_EQ(docs.at(0).id, 900005);
    EXPECT_TRUE(docs.at(0).fo);
    EXPECT_EQ(docs.at(1).id, 900003);
    EXPECT_FALSE(docs.at(1).fo);       // fo null: not main
    EXPECT_TRUE(docs.at(1).nyitva);    // nyitva null: open
    EXPECT_EQ(docs.at(2).id, 900009);
    EXPECT_FALSE(docs.at(2).nyitva);
    EXPECT_EQ(docs.at(2).basedOnLabel, "V3a");
    EXPECT_EQ(docs.at(1).basedOnLabel, std::nullopt);
}

TEST_F(BudgetDocsTest, TheMainDocumentsAutomaticNameFollowsTheNextVersion) {
    // One closed version with major 2 makes the next one 3, which is where the "V3" in the table
    // below comes from.
    closed(2);
    BudgetVersionService service(*client);
    EXPECT_EQ(runTask(service.nextMajor("loc")), 3);
    struct Case {
        const char *nev;
        const char *after;
    };
    // Names treated as automatic are replaced: an empty one, the default titles in both languages,
    // "V$kov", and a capital V with a number and at most one letter. "v3" fails on the small
    // letter and "V12ab" on its second letter, so both are kept like any name the user typed.
    const Case cases[] = {{"", "V3"},      {"Fő budget", "V3"}, {"Main budget", "V3"},
                          {"V$kov", "V3"}, {"V1", "V3"},        {"V3b", "V3"},
                          {"Saját", "Saját"}, {"v3", "v3"},     {"V12ab", "V12ab"}};
    qint64 id = 910000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nev);
        // Leaves the case's own document as the single draft. Closed rows stay, so the next number
        // is still 3 in every round.
        sqlValue("delete from public.budget_versions where status = 'draft'");
        doc(++id, QString::fromUtf8(c.nev), true, true);
        runTask(service.renameFoToNext("loc"));
        EXPECT_EQ(column("budget_versions", id, "nev"), QString::fromUtf8(c.after));
    }
    // A name already equal to the next label is not written.
    sqlValue("delete from public.budget_versions where status = 'draft'");
    // The nine cases used ids 910001 to 910009, so this document gets 910010.
    doc(++id, "V3", true, true);
    // Opened after the cases above, because their renames send the very PATCH requests that are
    // counted here.
    recce_test::RequestLog log(*client);
    runTask(service.renameFoToNext("loc"));
    EXPECT_EQ(log.count("PATCH /rest/v1/budget_versions"), 0);
    // Proves the call did look at the documents; without it, a call that did nothing at all would
    // also pass the zero PATCH check.
    EXPECT_GE(log.count("GET /rest/v1/budget_versions"), 1);
}

TEST_F(BudgetDocsTest, CreateDocNames) {
    // The date is passed in, so the name can be checked against a fixed day; the year does not
    // appear in it.
    EXPECT_EQ(BudgetVersionService::newDocName(QDate(2026, 3, 3)),
              kestrova::tr(QStringLiteral("Új budget")) + " 03.03.");
    BudgetVersionService service(*client);
    const qint64 named = runTask(service.createDoc("team", QStringLiteral("  Név ")));
    EXPECT_EQ(column("budget_versions", named, "nev"), "Név");
    // A new document starts as not main and open, with both flags stored as real values rather
    // than null.
    EXPECT_EQ(column("budget_versions", named, "fo"), "false");
    EXPECT_EQ(column("budget_versions", named, "nyitva"), "true");
    EXPECT_EQ(column("budget_versions", named, "team_id"), team);
    // A name of spaces is empty after trimming and falls back to the dated default name.
    const qint64 blank = runTask(service.createDoc("team", QStringLiteral("  ")));
    EXPECT_EQ(column("budget_versions", blank, "nev"),
              BudgetVersionService::newDocName(QDate::currentDate()));
    // The order matters: "blank" has to be main first, so that making "named" main shows the old
    // flag being cleared. A new document already has fo false, so without this call the check on
    // "blank" would prove nothing.
    runTask(service.setFoDoc("team", blank));
    runTask(service.setFoDoc("team", named));
    EXPECT_EQ(column("budget_versions", blank, "fo"), "false");
    EXPECT_EQ(column("budget_versions", named, "fo"), "true");
}

TEST_F(BudgetDocsTest, DeleteDocRemovesExactlyItsRowsInEveryModuleTable) {
    const qint64 gone = doc(920001, "Törlendő", false, true);
    const qint64 kept = doc(920002, "Marad", true, true);
    // Tables whose rows carry draft_id directly. The security places are inserted separately
    // because their ids are needed, and the lines hang on a place instead of a document.
    const QStringList tables{"budget_items", "budget_extras", "budget_phases", "budget_team",
                             "security_params", "security_fees"};
    // Both documents get the same rows in the same project, so a delete that filtered by project
    // instead of by document would empty the kept one too.
    for (const qint64 d : {gone, kept})
        for (const QString &t : tables)
            sqlValue(QStringLiteral("insert into public.%1 (project_id, draft_id) values ($1, $2)").arg(t),
                     {project, d});
    const qint64 placeGone = sqlId("insert into public.security_locations (project_id, draft_id) "
                                   "values ($1, $2) returning id", {project, gone});
    const qint64 placeKept = sqlId("insert into public.security_locations (project_id, draft_id) "
                                   "values ($1, $2) returning id", {project, kept});
    sqlValue("insert into public.security_lines (sec_location_id) values ($1), ($2)", {placeGone, placeKept});
    BudgetVersionService service(*client);
    runTask(service.deleteDoc(gone));
    for (const QString &t : tables + QStringList{"security_locations"}) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_EQ(count(t, "draft_id = $1", {gone}), 0);
        EXPECT_EQ(count(t, "draft_id = $1", {kept}), 1);
    }
    EXPECT_EQ(count("security_lines", "sec_location_id = $1", {placeKept}), 1);
    // The place row is already gone here, so its lines can only be looked up by the id remembered
    // before the delete.
    EXPECT_EQ(count("security_lines", "sec_location_id = $1", {placeGone}), 0);
    EXPECT_EQ(count("budget_versions", "id = $1", {gone}), 0);
}

TEST_F(BudgetDocsTest, RowsWithoutADocumentAreAdoptedByBothPaths) {
    const QString other = LocalBackend::shared().createProject(team, QStringLiteral("Másik"));
    BudgetVersionService service(*client);
    // The first round lets the service use the database function; the second hides that function,
    // so the service has to reach the same result by its own requests.
    for (const bool withProcedure : {true, false}) {
        SCOPED_TRACE(withProcedure ? "procedure" : "fallback");
        sqlValue("delete from public.budget_items");
        const qint64 main = doc(withProcedure ? 930001 : 930002, "Fő", true, true);
        // The empty first argument leaves draft_id null, which makes this a row waiting for
        // adoption.
        item({}, "mine");
        item({}, "other project's", {}, {}, {}, {}, other);
        sqlValue("insert into public.budget_extras (project_id, megnevezes) values ($1, 'extra')", {project});
        // Renaming keeps the function's definition, so it can be put back. The backend is shared
        // between tests, which is why the name is restored right after the call, before any check.
        if (!withProcedure)
            LocalBackend::shared().sql("alter function public.budget_adopt_rows(uuid, text, bigint) "
                                       "rename to budget_adopt_rows_hidden");
        const std::optional<int> n = runTask(service.adoptRows("loc", main));
        if (!withProcedure)
            LocalBackend::shared().sql("alter function public.budget_adopt_rows_hidden(uuid, text, "
                                       "bigint) rename to budget_adopt_rows");
        // Three rows have no document at this point, but just one is both in this project and in a
        // table of this module.
        EXPECT_EQ(n, 1);
        EXPECT_EQ(count("budget_items", "project_id = $1 and draft_id = $2", {project, main}), 1);
        EXPECT_EQ(count("budget_items", "project_id = $1 and draft_id is null", {other}), 1);
        // Another module's rows wait for their own document.
        EXPECT_EQ(count("budget_extras", "project_id = $1 and draft_id is null", {project}), 1);
        // Clears what this round left, so that the counts of the next round start from nothing
        // again.
        sqlValue("delete from public.budget_extras");
        sqlValue("delete from public.budget_versions where id = $1", {main});
    }
}

TEST_F(BudgetDocsTest, AnotherTeamsMemberCannotTouchTheDocumentsAndDraftsStayInTheirProject) {
    const qint64 d = doc(940001, "Fő", true, true);
    const qint64 d2 = doc(940002, "Második", false, true);
    auto &lb = LocalBackend::shared();
    const QString strangerEmail = lb.uniqueEmail(QStringLiteral("docstranger"));
    const QString stranger = lb.createUser(strangerEmail, password);
    lb.createTeam(QStringLiteral("Idegen"), stranger);
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    auto other = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
    runTask(other->initialize());
    runTask(other->auth().signInWithPassword(strangerEmail, password));
    BudgetVersionService service(*other);
    // Row security hides rows instead of reporting an error: the list is simply empty, and the
    // three writes below are expected to return without throwing. The stored rows therefore have
    // to be checked afterwards.
    EXPECT_TRUE(runTask(service.listDocs("loc")).isEmpty());
    runTask(service.renameDoc(d, QStringLiteral("Elvitt")));
    runTask(service.setFoDoc("loc", d2));
    runTask(service.deleteDoc(d));
    EXPECT_EQ(column("budget_versions", d, "nev"), "Fő");
    EXPECT_EQ(column("budget_versions", d, "fo"), "true");
    // Moving the main flag touches two rows, so both documents are checked: the old main keeps its
    // flag and the other does not gain one.
    EXPECT_EQ(column("budget_versions", d2, "fo"), "false");
    EXPECT_EQ(count("budget_versions", "id = $1", {d}), 1);

    // A line naming a document of another project is refused.
    const QString second = lb.createProject(team, QStringLiteral("Másik projekt"));
    // This goes through the team's own client, and the second project belongs to the same team.
    // Membership is therefore not the reason for the refusal; the mismatch between the row's
    // project and the document's project is.
    EXPECT_ANY_THROW(runTask(client->from("budget_items")
                                 .insert(QJsonObject{{"project_id", second}, {"draft_id", d}})
                                 .execute()));
    EXPECT_EQ(count("budget_items", "project_id = $1", {second}), 0);
}
