// Closed budget versions against the local backend: numbering, closing with and without a
// document, the label index, snapshots that cannot be read, the history list with its cache,
// rename and delete, copies of a version into a new document, and row security.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "budget_fixture.h"
#include "platform/backend/backend_error.h"
#include "l10n/i18n_runtime.h"
#include "services/budget/budget_version_service.h"
#include "support/tcp_relay.h"

using namespace budget_test;

namespace {

// Extends the fixture with closed versions that can carry a client number and a snapshot, with a
// reader for stored snapshots, and with a signed-in client of a foreign team. Tests seed rows by
// SQL, call the service, and then compare the stored rows.
class BudgetVersionsTest : public BudgetTest {
protected:
    // Writes a closed version without going through the service, so numbering and listing can be
    // tested apart from closing. The name is built from number and suffix, and passing a client
    // number also marks the row as sent: closed(2, {}, "loc", 2) is stored as "V2" with kikuldve
    // true and kikuldott_verzio 2.
    qint64 closed(int major, const QVariant &suffix = {}, const QString &module = QStringLiteral("loc"),
                  const QVariant &sent = {}, const QString &snapshot = QStringLiteral("{}")) {
        // The name is the last parameter, $8, although it stands before the number in the column
        // list. $6 is used twice, and its cast lets PostgreSQL type it when it is null.
        return sqlId("insert into public.budget_versions (project_id, team_id, module, status, nev, "
                     "version_major, version_suffix, kikuldve, kikuldott_verzio, snapshot) values "
                     "($1, $2, $3, 'closed', $8, $4::int, $5, $6::int is not null, $6::int, $7::jsonb) "
                     "returning id",
                     {project, team, module, major, suffix, sent, snapshot,
                      QStringLiteral("V%1%2").arg(major).arg(suffix.toString())});
    }
    // Text that does not parse, or is not a JSON object, comes back as an empty object, so callers
    // check sizes before they index into it.
    static QJsonObject snapshotOf(qint64 id) {
        return QJsonDocument::fromJson(
                   sqlValue("select snapshot::text from public.budget_versions where id = $1", {id})
                       .toUtf8())
            .object();
    }
    // A second user with a team of their own, signed in through a separate client. The caller owns
    // the client and has to keep it alive as long as a service refers to it.
    std::unique_ptr<backend::BackendClient> stranger() {
        auto &lb = LocalBackend::shared();
        const QString strangerEmail = lb.uniqueEmail(QStringLiteral("verstranger"));
        const QString id = lb.createUser(strangerEmail, password);
        lb.createTeam(QStringLiteral("Idegen"), id);
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        auto other = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        runTask(other->initialize());
        runTask(other->auth().signInWithPassword(strangerEmail, password));
        return other;
    }
};

}  // namespace

TEST_F(BudgetVersionsTest, Numbering) {
    BudgetVersionService service(*client);
    // No closed version: the first draft is V1 and both series start at 1.
    const BudgetVersion first = runTask(service.ensureDraft("loc"));
    // With nothing closed, the draft is still named by the numbering, which would give 1 next. The
    // open draft itself does not use up a number, as the next check shows.
    EXPECT_EQ(column("budget_versions", first.id, "nev"), "V1");
    EXPECT_EQ(runTask(service.nextMajor("loc")), 1);
    EXPECT_EQ(runTask(service.nextSentNumber("loc")), 1);

    closed(1);
    closed(2, {}, "loc", 2);
    closed(7);
    closed(4, {}, "team");  // another module counts for nothing here
    // The next number is the highest plus one: 1, 2 and 7 give 8, so gaps are not filled and rows
    // are not counted.
    EXPECT_EQ(runTask(service.nextMajor("loc")), 8);
    // The client series runs on its own: the single sent version has number 2, so the next is 3
    // whatever the major numbers are.
    EXPECT_EQ(runTask(service.nextSentNumber("loc")), 3);
    // A version of "all" counts for every module.
    closed(9, {}, "all", 5);
    EXPECT_EQ(runTask(service.nextMajor("loc")), 10);
    // "secu" has no closed version of its own, so this 10 comes from the "all" row alone.
    EXPECT_EQ(runTask(service.nextMajor("secu")), 10);
    EXPECT_EQ(runTask(service.nextSentNumber("team")), 6);

    // Labels: the suffix trimmed, a blank one stored as null; a sent close returns V<client no.>.
    const qint64 doc = draft("secu", true);
    // "returned" is what closeDraft hands back, while "storedSuffix" is what the column helper
    // reads, with "<null>" standing for SQL null.
    struct Case {
        const char *suffix;
        int major;
        std::optional<int> sent;
        const char *returned;
        const char *storedSuffix;
    };
    // A given major is taken as it is, even below the next free number, so 3 is accepted although
    // 9 is already closed. "V3a" and "V3" can both exist because the suffix is part of the label.
    // In the last case the row keeps major 11 while the caller gets "V4", from the client number.
    const Case cases[] = {{" a ", 3, {}, "V3a", "a"}, {"  ", 3, {}, "V3", "<null>"},
                          {"", 11, 4, "V4", "<null>"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.returned);
        BudgetCloseOptions options;
        options.major = c.major;
        options.suffix = QString::fromUtf8(c.suffix);
        EXPECT_EQ(runTask(service.closeDraft("secu", doc, std::nullopt, c.sent, options)), c.returned);
        // The closes of earlier rounds stay in the project, so the newest row is picked by its
        // highest id.
        const qint64 made = sqlId("select max(id) from public.budget_versions where project_id = $1 and status = 'closed'", {project});
        EXPECT_EQ(column("budget_versions", made, "version_suffix"), c.storedSuffix);
        EXPECT_EQ(column("budget_versions", made, "version_major"), QString::number(c.major));
        EXPECT_EQ(column("budget_versions", made, "kikuldve"), c.sent ? "true" : "false");
        EXPECT_EQ(column("budget_versions", made, "kikuldott_verzio"),
                  c.sent ? QString::number(*c.sent) : QStringLiteral("<null>"));
    }
}

TEST_F(BudgetVersionsTest, ClosingADocumentAndClosingTheDraftInPlace) {
    BudgetVersionService service(*client);
    const qint64 main = draft("loc", true);  // named "V1": automatic
    const qint64 other = draft("loc");
    item(main, "Bérleti díj", 1000);
    item(main, "Parkolás", 250);
    item(other, "Másik fül sora", 5);
    // Extra values are added to the snapshot at its top level, next to the arrays read from the
    // tables.
    QJsonObject extra;
    extra.insert("topsheet_totals", QJsonObject{{"location", 1250}});
    BudgetCloseOptions options;
    options.note = QStringLiteral("kiment");
    options.customName = QStringLiteral("  Rendezői  ");
    options.stage = QStringLiteral("PRELIM");
    // No major is set in the options, so the close takes the next free number, which is 1.
    EXPECT_EQ(runTask(service.closeDraft("loc", main, extra, std::nullopt, options)), "V1");
    // Works without an order or limit because exactly one closed row exists in the project at this
    // point.
    const qint64 v1 = sqlId("select id from public.budget_versions where project_id = $1 and status = 'closed'", {project});
    // The links run both ways after a close: the version names the document it was made from, and
    // the document names the version it was last closed as. The document itself stays an open
    // draft that can be edited further.
    EXPECT_EQ(column("budget_versions", v1, "based_on_version_id"), QString::number(main));
    EXPECT_EQ(column("budget_versions", main, "based_on_version_id"), QString::number(v1));
    EXPECT_EQ(column("budget_versions", main, "status"), "draft");
    EXPECT_EQ(column("budget_versions", v1, "custom_name"), "Rendezői");
    EXPECT_EQ(column("budget_versions", v1, "note"), "kiment");
    EXPECT_EQ(column("budget_versions", v1, "stage"), "PRELIM");
    // The main flag belongs to the document and is not copied to the version.
    EXPECT_EQ(column("budget_versions", v1, "fo"), "false");
    // The backend names who closed it.
    EXPECT_EQ(column("budget_versions", v1, "closed_by"), userId);
    EXPECT_NE(column("budget_versions", v1, "closed_at"), "<null>");
    const QJsonObject snap = snapshotOf(v1);
    // Two of the three items are expected: the row of the other document in the same module must
    // stay out. The ASSERT also guards the at(0) that follows.
    ASSERT_EQ(snap.value("budget_items").toArray().size(), 2);
    EXPECT_EQ(snap.value("budget_items").toArray().at(0).toObject().value("megnevezes"), "Bérleti díj");
    EXPECT_EQ(snap.value("topsheet_totals").toObject().value("location").toDouble(), 1250);
    // The main document now shows the next version's number.
    EXPECT_EQ(column("budget_versions", main, "nev"), "V2");

    // Without a document the module's draft itself becomes the version; the next draft points at
    // it.
    sqlValue("delete from public.budget_versions where project_id = $1 and module = 'team'", {project});
    const qint64 teamDraft = draft("team", true);
    // Gives the draft major 2 with nothing closed in its module, so the checks below can tell the
    // draft's own number from a freshly counted one.
    sqlValue("update public.budget_versions set version_major = 2 where id = $1", {teamDraft});
    sqlValue("insert into public.budget_team (project_id, draft_id, nev) values ($1, $2, 'Anna')",
             {project, teamDraft});
    // The two labels differ on purpose: the caller gets "V1" from client number 1, while the row
    // is stored as "V2" from its major.
    EXPECT_EQ(runTask(service.closeDraft("team", std::nullopt, std::nullopt, 1)), "V1");
    // Same id as before: the draft row itself changed its status, and no separate version row was
    // made for it.
    EXPECT_EQ(column("budget_versions", teamDraft, "status"), "closed");
    EXPECT_EQ(column("budget_versions", teamDraft, "nev"), "V2");
    EXPECT_EQ(snapshotOf(teamDraft).value("budget_team").toArray().size(), 1);
    // The test put no rows into budget_phases, yet its key must be in the snapshot: an empty table
    // is recorded as empty and not left out.
    EXPECT_TRUE(snapshotOf(teamDraft).contains("budget_phases"));
    // The close has opened a new draft for the module, the only one with status 'draft' now that
    // the old one is closed.
    const qint64 next = sqlId("select id from public.budget_versions where project_id = $1 and module = 'team' and "
                              "status = 'draft'", {project});
    EXPECT_EQ(column("budget_versions", next, "based_on_version_id"), QString::number(teamDraft));
    // One more than the major 2 of the version just closed.
    EXPECT_EQ(column("budget_versions", next, "version_major"), "3");
}

TEST_F(BudgetVersionsTest, ALabelClosesOncePerModule) {
    BudgetVersionService service(*client);
    const qint64 loc = draft("loc", true);
    // Hides the fixture's member of the same name: inside this test "team" is the id of a draft,
    // not of the team.
    const qint64 team = draft("team", true);
    BudgetCloseOptions v3;
    v3.major = 3;
    runTask(service.closeDraft("loc", loc, std::nullopt, std::nullopt, v3));
    // Written with try and catch instead of a throw check, because the error code has to be looked
    // at as well.
    try {
        runTask(service.closeDraft("loc", loc, std::nullopt, std::nullopt, v3));
        FAIL() << "a second V3 was accepted";
    } catch (const backend::QueryError &e) {
        // PostgreSQL's code for a unique violation, so the refusal comes from the database's index
        // and not from a check in the program.
        EXPECT_EQ(e.code(), "23505");
    }
    EXPECT_EQ(count("budget_versions", "project_id = $1 and status = 'closed' and module = 'loc' and version_major = 3", {project}), 1);
    // The same label in another module, and a draft named like a version, are allowed.
    EXPECT_EQ(runTask(service.closeDraft("team", team, std::nullopt, std::nullopt, v3)), "V3");
    // Gives the open draft the same number as the closed version of its own module, to show that
    // the uniqueness rule concerns closed rows only.
    sqlValue("update public.budget_versions set nev = 'V3', version_major = 3 where id = $1", {loc});
    // One closed V3 in "loc" and one in "team"; the draft changed above is not among them.
    EXPECT_EQ(count("budget_versions", "project_id = $1 and status = 'closed' and version_major = 3", {project}), 2);
}

TEST_F(BudgetVersionsTest, TheBackendsCloseStoresTheSnapshotTheProgramWouldGather) {
    BudgetVersionService service(*client);
    const qint64 loc = draft("loc", true);
    const qint64 place = makeLocation(QStringLiteral("Kertész udvar"));
    // A fraction, a place, a sheet name and a category in one row, so the two ways of building the
    // snapshot are compared on more than whole numbers and empty columns.
    item(loc, "Bérleti díj", 1000.5, place, "Udvar", "rental");
    item(loc, "Parkolás", 250);
    // Belongs to a second document of the same module and must not appear in the snapshot; the
    // size check at the end of the test relies on it.
    item(draft("loc"), "Másik dokumentumé", 5);
    const qint64 secu = draft("secu", true);
    const qint64 gate = sqlId("insert into public.security_locations (project_id, draft_id, nev, "
                              "shoot_start, has_base) values ($1, $2, 'Kapu', '2026-05-04', true) "
                              "returning id", {project, secu});
    // The JSON column is filled as well, since nested values could easily come out differently
    // from the two paths.
    sqlValue(R"(insert into public.security_lines (sec_location_id, guard_type, muszakdij, napszamok) values ($1, 'day', 45600, '{"2026-05-04": 2}'))", {gate});
    sqlValue("insert into public.security_params (project_id, draft_id, guard_fee) values ($1, $2, 4000)",
             {project, secu});
    sqlValue("insert into public.security_fees (project_id, draft_id, nev, qty, rate) values ($1, $2, 'Engedély', 1, 9000)",
             {project, secu});
    QJsonObject extra;
    extra.insert("topsheet_totals", QJsonObject{{"location", 1250.5}});
    // The same close through the backend's procedure and through the program's own reads.
    for (const char *module : {"loc", "secu"}) {
        SCOPED_TRACE(module);
        const qint64 doc = QLatin1String(module) == QLatin1String("loc") ? loc : secu;
        QList<QJsonObject> snapshots;
        // The procedure is used in the first round. In the second it is renamed out of reach, and
        // the service has to gather and store everything itself.
        for (const bool withProcedure : {true, false}) {
            if (!withProcedure)
                LocalBackend::shared().sql("alter function public.budget_close_document(text, uuid, "
                                           "bigint, jsonb, jsonb) rename to budget_close_document_gone");
            BudgetCloseOptions options;
            // Both rounds close the same document, and a label can be closed once per module, so
            // each round needs its own number.
            options.major = withProcedure ? 20 : 21;
            options.note = QStringLiteral("kiment");
            const QString label = runTask(service.closeDraft(module, doc, extra, std::nullopt, options));
            // The name is restored before anything is checked, because the next module's first
            // round and later tests on the shared backend need the procedure.
            if (!withProcedure)
                LocalBackend::shared().sql("alter function public.budget_close_document_gone(text, "
                                           "uuid, bigint, jsonb, jsonb) rename to budget_close_document");
            EXPECT_EQ(label, withProcedure ? "V20" : "V21");
            const qint64 made = sqlId("select id from public.budget_versions where project_id = $1 "
                                      "and module = $2 and status = 'closed' and version_major = $3",
                                      {project, module, options.major.value()});
            EXPECT_EQ(column("budget_versions", made, "note"), "kiment");
            EXPECT_EQ(column("budget_versions", made, "closed_by"), userId);
            EXPECT_EQ(column("budget_versions", made, "based_on_version_id"), QString::number(doc));
            // The back link follows the latest close: after the second round the document points
            // at V21 and no longer at V20.
            EXPECT_EQ(column("budget_versions", doc, "based_on_version_id"), QString::number(made));
            snapshots.append(snapshotOf(made));
        }
        ASSERT_EQ(snapshots.size(), 2);
        // Whole snapshots are compared. QJsonObject ignores the order of keys, but arrays must
        // match element by element, so both paths also have to return rows in the same order. On
        // failure the two documents are printed for comparison.
        EXPECT_EQ(snapshots.at(0), snapshots.at(1))
            << QJsonDocument(snapshots.at(0)).toJson().toStdString() << "\n"
            << QJsonDocument(snapshots.at(1)).toJson().toStdString();
        EXPECT_EQ(snapshots.at(0).value("topsheet_totals").toObject().value("location").toDouble(), 1250.5);
    }
    // Looks at the version made by the procedure; the one gathered by the program was already
    // shown to be equal.
    const QJsonObject locSnap = snapshotOf(sqlId("select id from public.budget_versions where "
                                                 "project_id = $1 and module = 'loc' and "
                                                 "version_major = 20", {project}));
    ASSERT_EQ(locSnap.value("budget_items").toArray().size(), 2);
    // The snapshot carries place names keyed by id, and the id is a string because JSON object
    // keys are strings. An item stores just location_id, so this map is what gives its place a
    // readable name.
    EXPECT_EQ(locSnap.value("location_names").toObject().value(QString::number(place)), "Kertész udvar");
}

TEST_F(BudgetVersionsTest, ATableThatCannotBeReadClosesNothing) {
    BudgetVersionService service(*client);
    // The "secu" module suits this test because its snapshot spans four tables, so one unreadable
    // table can be set against three that still read well.
    const qint64 doc = draft("secu", true);
    const qint64 place = sqlId("insert into public.security_locations (project_id, draft_id, nev) "
                               "values ($1, $2, 'Kapu') returning id", {project, doc});
    sqlValue("insert into public.security_lines (sec_location_id, muszakdij) values ($1, 100)", {place});
    // Read whole: every table, the lines through their places, without the joined place.
    const QJsonObject snap = runTask(service.snapshot("secu", doc));
    // QJsonObject returns its keys sorted, hence the alphabetical list. Fees and parameters are
    // present although no rows were added to them.
    EXPECT_EQ(snap.keys(), (QStringList{"security_fees", "security_lines", "security_locations",
                                        "security_params"}));
    ASSERT_EQ(snap.value("security_lines").toArray().size(), 1);
    EXPECT_FALSE(snap.value("security_lines").toArray().at(0).toObject().contains("security_locations"));

    // The fees table has no rows for this document, so a failed read that was taken for an empty
    // table would go unnoticed in the result. The close has to fail instead.
    LocalBackend::shared().sql("revoke select on public.security_fees from authenticated");
    EXPECT_ANY_THROW(runTask(service.closeDraft("secu", doc, std::nullopt, std::nullopt)));
    // A grant applies to the whole shared database, so it is put back straight after the close,
    // before the final check.
    LocalBackend::shared().sql("grant select on public.security_fees to authenticated");
    EXPECT_EQ(count("budget_versions", "project_id = $1 and status = 'closed'", {project}), 0);
}

TEST_F(BudgetVersionsTest, TheHistoryListRenameDeleteAndItsCache) {
    BudgetVersionService service(*client);
    const qint64 v2 = closed(2, "b", "loc", 1);
    const qint64 v5 = closed(5);
    const qint64 old = closed(1, {}, "all");
    closed(9, {}, "team");
    // Prepares the version for several checks at once: a blank custom name, a stage, and a fixed
    // closing time that can be compared exactly.
    sqlValue("update public.budget_versions set custom_name = '  ', stage = 'FINAL', closed_at = "
             "'2026-03-07T08:05:00Z' where id = $1", {v2});
    sqlValue("update public.budget_versions set custom_name = ' Vágás ', note = 'n' where id = $1", {v5});
    const QList<BudgetVersion> list = runTask(service.list("loc"));
    // The "team" version is left out, while the "all" version is listed under "loc". The ASSERT
    // guards the at() calls below.
    ASSERT_EQ(list.size(), 3);
    // The expected order is 5, 2, 1, by falling number. Ids rise in the order 2, 5, 1, so sorting
    // by id in either direction would fail here.
    EXPECT_EQ(list.at(0).id, v5);
    EXPECT_EQ(list.at(0).customName, "Vágás");
    EXPECT_EQ(list.at(0).note, "n");
    EXPECT_EQ(list.at(1).id, v2);
    EXPECT_EQ(list.at(1).label(), "V2b");
    EXPECT_EQ(list.at(1).customName, std::nullopt);  // blank counts as none
    // The client label is separate from the version's own: V2b went out to the client as V1.
    EXPECT_EQ(list.at(1).sentLabel(), "V1");
    EXPECT_EQ(list.at(1).stage, "FINAL");
    // Despite its name, createdAt holds the closing time when the version has one.
    EXPECT_EQ(list.at(1).createdAt, QDateTime(QDate(2026, 3, 7), QTime(8, 5), Qt::UTC));
    EXPECT_EQ(list.at(2).id, old);
    EXPECT_TRUE(list.at(2).isAll);
    EXPECT_TRUE(list.at(2).createdAt.has_value());  // created_at when never closed
    // The key holds team, project and module, so lists of different projects or modules do not
    // overwrite each other in the cache.
    EXPECT_EQ(BudgetVersionService::listCacheKey("loc"),
              QStringLiteral("budgetver_%1_%2_loc").arg(team, project));

    // Rename: the label from the number and the trimmed suffix; the note as passed.
    runTask(service.rename(v5, QStringLiteral("  "), 6, std::nullopt, QStringLiteral(" c ")));
    // Number 6 and the suffix " c " give "V6c". The blank custom name is stored as null.
    EXPECT_EQ(column("budget_versions", v5, "nev"), "V6c");
    EXPECT_EQ(column("budget_versions", v5, "custom_name"), "<null>");
    // The earlier note "n" is gone: passing no note clears the column, it does not mean "leave
    // unchanged".
    EXPECT_EQ(column("budget_versions", v5, "note"), "<null>");
    runTask(service.deleteVersion(old));
    EXPECT_EQ(count("budget_versions", "id = $1", {old}), 0);
    // A document is not deleted as a version.
    const qint64 d = draft("loc", true);
    // The call returns without an error even though it deletes nothing, so the row has to be
    // counted to see that the document survived.
    runTask(service.deleteVersion(d));
    EXPECT_EQ(count("budget_versions", "id = $1", {d}), 1);

    // With the line cut the last list read answers.
    const QList<BudgetVersion> fresh = runTask(service.list("loc"));
    // The other client can answer from the cache only once the list just read has been stored
    // there, so pending cache work is finished first.
    LocalDataCache::instance().waitForIdle();
    // Stands between the second client and the backend, so the connection can be broken without
    // stopping the backend for everyone.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    // Limits how long a request over the cut line may wait before the client gives up.
    options.requestTimeoutMs = testing_support::kClientTimeoutMs;
    backend::BackendClient cutClient(relay.url(), LocalBackend::shared().anonKey(), options);
    runTask(cutClient.initialize());
    // Signing in needs a working line, so it has to come before the cut. It is the same user,
    // which leads to the same cache key.
    runTask(cutClient.auth().signInWithPassword(email, password));
    relay.cut = true;
    BudgetVersionService offline(cutClient);
    // The first list in this test had three versions. Since then one was deleted and one renamed,
    // so an outdated cache entry would not match.
    EXPECT_EQ(runTask(offline.list("loc")), fresh);
    EXPECT_ANY_THROW(runTask(offline.list("secu")));  // nothing cached
}

TEST_F(BudgetVersionsTest, ACopyOfAVersionIsANewDocumentWithItsRows) {
    // The name of a copy contains a translated word, so the language is fixed for the texts
    // expected below. The setting is global, which is why the end of the test sets it to English
    // again.
    kestrova::appLang().set(QStringLiteral("hu"));
    BudgetVersionService service(*client);
    const qint64 loc = makeLocation();
    const qint64 doc = draft("loc", true);
    item(doc, "Bérleti díj", 1000, loc, {}, "rental");
    // Has a sheet name but no place, the opposite of the row above, so both ways of assigning an
    // item are copied.
    item(doc, "Szabad lap sora", 20, {}, "TRAIN");
    BudgetCloseOptions v3a;
    v3a.major = 3;
    v3a.suffix = QStringLiteral("a");
    runTask(service.closeDraft("loc", doc, std::nullopt, std::nullopt, v3a));
    const qint64 version = sqlId("select id from public.budget_versions where project_id = $1 and status = 'closed'", {project});
    // No name is given, so the copy is named after the version's label, "V3a", followed by the
    // translated word for copy.
    const qint64 copy = runTask(service.createDoc("loc", std::nullopt, version));
    EXPECT_EQ(column("budget_versions", copy, "nev"), "V3a másolat");
    EXPECT_EQ(column("budget_versions", copy, "based_on_version_id"), QString::number(version));
    // The row id and draft_id are left out because they have to differ between the original and
    // its copy.
    const QString fields = "megnevezes, osszeg, location_id, lap_nev, kategoria, project_id";
    // %1 is filled by Qt with the column list, while $1 stays for the database as the document id.
    // Sorting by name makes the two results comparable, since the copied rows have other ids.
    EXPECT_EQ(sqlValue(QStringLiteral("select json_agg(x order by megnevezes)::text from (select %1 "
                                      "from public.budget_items where draft_id = $1) x").arg(fields), {copy}),
              sqlValue(QStringLiteral("select json_agg(x order by megnevezes)::text from (select %1 "
                                      "from public.budget_items where draft_id = $1) x").arg(fields), {doc}));

    // Security: the places get new ids and their lines follow them; a line of a place that did
    // not go in is dropped, and the failure is told after the document was made.
    const QString secuSnap = QStringLiteral(
        R"({"security_locations": [{"id": 801, "nev": "Kapu", "project_id": null},
                                   {"id": 802, "nev": "Rossz", "nincs_ilyen_oszlop": 1}],
            "security_lines": [{"id": 1, "sec_location_id": 801, "muszakdij": 100,
                                "security_locations": {"project_id": "x"}},
                               {"id": 2, "sec_location_id": 802, "muszakdij": 200}],
            "security_params": [{"id": 5, "guard_fee": 4000}],
            "security_fees": []})");
    // Place 802 names a column that the table does not have, so its insert fails while 801 goes
    // in. Place 801 has a null project, and its line carries a nested place object, which is not a
    // column of the lines table.
    const qint64 secuVersion = closed(2, {}, "secu", {}, secuSnap);
    std::optional<qint64> secuCopy;
    try {
        runTask(service.createDoc("secu", std::nullopt, secuVersion));
        FAIL() << "a lost place was not told";
    } catch (const BudgetCopyError &e) {
        // The error carries the id of the document that was still made, so the caller can open it
        // in spite of the loss.
        secuCopy = e.docId();
    }
    // Stops the test before the id is dereferenced if the expected error never came.
    ASSERT_TRUE(secuCopy);
    EXPECT_EQ(column("budget_versions", *secuCopy, "nev"), "V2 másolat");
    // One row is expected: place 801 under its new id, since 802 could not be inserted.
    const qint64 place = sqlId("select id from public.security_locations where draft_id = $1", {*secuCopy});
    EXPECT_NE(place, 801);
    // The null project from the snapshot was replaced by the current project.
    EXPECT_EQ(column("security_locations", place, "project_id"), project);
    // Joining the values checks number and content together: exactly one line, the one worth 100,
    // has moved to the new place.
    EXPECT_EQ(sqlValue("select string_agg(muszakdij::text, ',') from public.security_lines where "
                       "sec_location_id = $1", {place}), "100");
    // The lost place does not stop the rest: the parameters are copied too.
    EXPECT_EQ(count("security_params", "draft_id = $1 and guard_fee = 4000", {*secuCopy}), 1);

    // A version that is not there (or not the team's) is refused by the backend as the source
    // of a document: nothing is made.
    const int documents = count("budget_versions", "module = 'team'", {});
    EXPECT_THROW(runTask(service.createDoc("team", std::nullopt, 99999999)), backend::QueryError);
    // The same count as before the call, so no empty document was left behind by the refused copy.
    EXPECT_EQ(count("budget_versions", "module = 'team'", {}), documents);
    kestrova::appLang().set(QStringLiteral("en"));
}

TEST_F(BudgetVersionsTest, AnotherTeamsMemberListsClosesRenamesAndDeletesNothing) {
    const qint64 doc = draft("loc", true);
    item(doc, "x", 1);
    const qint64 v = closed(1);
    auto other = stranger();
    BudgetVersionService service(*other);
    EXPECT_TRUE(runTask(service.list("loc")).isEmpty());
    // Both ways of closing are tried, with a document and on the module's draft. Unlike the rename
    // and delete below, a refused close is reported as an error.
    EXPECT_ANY_THROW(runTask(service.closeDraft("loc", doc, std::nullopt, std::nullopt)));
    EXPECT_ANY_THROW(runTask(service.closeDraft("loc", std::nullopt, std::nullopt, std::nullopt)));
    // Rename and delete return normally although nothing matches for this user, so their lack of
    // effect is read from the stored row.
    runTask(service.rename(v, QStringLiteral("Elvitt"), 4, std::nullopt, QString()));
    runTask(service.deleteVersion(v));
    EXPECT_EQ(column("budget_versions", v, "nev"), "V1");
    // The one closed row is the version seeded above: neither attempt to close added another, and
    // the delete did not remove it.
    EXPECT_EQ(count("budget_versions", "project_id = $1 and status = 'closed'", {project}), 1);
    // The failed closes did not turn the document into a version halfway.
    EXPECT_EQ(column("budget_versions", doc, "status"), "draft");
}
