// The location budget lines against the local backend: reads, writes, sheet-wide writes, and the
// offline queue with the disk cache mirror.
#include <QFile>

#include <gtest/gtest.h>

#include "budget_fixture.h"
#include "models/budget_item.h"
#include "services/budget/budget_service.h"
#include "services/offline/sync_queue.h"
#include "support/sync_replay.h"

using namespace budget_test;

namespace {

// Exercises the budget line service by running its calls to completion with runTask against the
// shared local backend, then checking the rows themselves through direct SQL. Which lines a call
// touches depends on shared context as well as on its arguments: currentProject() and foLocDraft()
// are set, filled by a read or emptied before the calls that rely on them. The offline tests read
// once while connected, stop the backend, write through the service and read again, so the second
// read can only come from what was kept locally. Because the backend is shared, each test that
// stops it starts it again. Reads are compared as ordered lists of names, which checks content and
// order together.
QStringList names(const QList<BudgetItem> &items) {
    QStringList out;
    for (const BudgetItem &b : items) out << b.megnevezes;
    return out;
}

class BudgetServiceTest : public BudgetTest {};

}  // namespace

// The rows are created in nearly the reverse of the expected order, so a read that merely followed
// creation would fail. The line without a location is made first and must come last.
TEST_F(BudgetServiceTest, FetchAllFiltersOrdersAndKeys) {
    const qint64 a = makeLocation(QStringLiteral("Alfa"));
    const qint64 b = makeLocation(QStringLiteral("Béta"));
    const qint64 d = draft(QStringLiteral("loc"), true);
    const qint64 other = draft(QStringLiteral("loc"));
    // A second project of the same team, so membership alone would not keep its line out of the
    // read; only the project filter does.
    const QString otherProject = LocalBackend::shared().createProject(team, QStringLiteral("Másik"));
    // Created in this order; the read orders by location, then line position, then creation.
    item(d, QStringLiteral("general"));
    const qint64 b2 = item(d, QStringLiteral("b second"), 1, b);
    const qint64 b1 = item(d, QStringLiteral("b first"), 1, b);
    item(d, QStringLiteral("a unpositioned"), 1, a);
    const qint64 a1 = item(d, QStringLiteral("a positioned"), 1, a);
    item(other, QStringLiteral("other draft"));
    item({}, QStringLiteral("other project"), {}, {}, {}, {}, otherProject);
    // Positions go against creation: "b second" gets 10 and "b first" gets 0 although it is newer.
    // "a unpositioned" keeps a null position and must sort after "a positioned" at 0, despite
    // being older.
    sqlValue(QStringLiteral("update public.budget_items set tetel_sorrend = case id when $1 then 10 "
                            "when $2 then 0 when $3 then 0 end where id in ($1, $2, $3)"),
             {b2, b1, a1});

    BudgetService service(*client);
    // The draft given: only its lines.
    const QList<BudgetItem> lines = runTask(service.fetchAll(d));
    EXPECT_EQ(names(lines), (QStringList{"a positioned", "a unpositioned", "b first", "b second",
                                         "general"}));
    // The line was created with the location's id only, so the name has to be supplied by the
    // read.
    EXPECT_EQ(lines.at(0).locationNev, "Alfa");
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor(QStringLiteral("budget_%1_%2").arg(project).arg(d))));

    // Without any draft on the backend or in the context, every line of the project, key "_0".
    sqlValue(QStringLiteral("update public.budget_versions set fo = false"));
    // Both sources of a main draft must be gone, the flag on the backend and the value in the
    // context. With either left, a read without an argument could still be narrowed to one draft.
    clearDrafts();
    const QList<BudgetItem> all = runTask(service.fetchAll());
    // Five lines of the first draft and one of the other make six; the seventh belongs to the
    // other project.
    EXPECT_EQ(all.size(), 6);
    EXPECT_FALSE(names(all).contains("other project"));
    EXPECT_EQ(BudgetService::cacheKey(std::nullopt), QStringLiteral("budget_%1_0").arg(project));
    EXPECT_TRUE(QFile::exists(LocalDataCache::fileFor(BudgetService::cacheKey(std::nullopt))));
}

TEST_F(BudgetServiceTest, WritesComputeTheirTotals) {
    // The rate is put on the project because duplicateRow receives only a line and no multiplier;
    // the copy's total further down depends on this 400.
    currentProject().set([&] {
        Project p = projectValue(project);
        p.fxRate = 400;
        p.fxCurrency = QStringLiteral("EUR");
        return p;
    }());
    const qint64 d = draft(QStringLiteral("loc"), true);
    foLocDraft().set(d);
    BudgetService service(*client);
    const std::optional<qint64> id = runTask(service.addRow(
        QStringLiteral("rental"), {.lapNev = QStringLiteral("TRAIN"), .mennyiseg = 3, .egysegar = 100}));
    ASSERT_TRUE(id && *id > 0);
    // 3 × 100 = 300. The call passes neither draft nor unit, so the draft comes from the context
    // and "days" is the default unit.
    EXPECT_EQ(column("budget_items", *id, "osszeg"), "300");
    EXPECT_EQ(column("budget_items", *id, "draft_id"), QString::number(d));
    EXPECT_EQ(column("budget_items", *id, "egyseg"), "days");

    // The multiplier is passed in with the currency: 2 × 1 × 10 × 400 = 8000.
    runTask(service.updateRow(*id, QStringLiteral("Vonat"), 2, QStringLiteral("days"), 1, 10,
                              {.deviza = QStringLiteral("EUR"), .fxSzorzo = 400}));
    EXPECT_EQ(column("budget_items", *id, "osszeg"), "8000");
    EXPECT_EQ(column("budget_items", *id, "megjegyzes"), "<null>");
    // An update replaces the optional columns instead of merging them. With no currency given the
    // line falls back to HUF and no multiplier, 2 × 1 × 10 = 20, just as the note left out of the
    // previous update was stored as null.
    runTask(service.updateRow(*id, QStringLiteral("Vonat"), 2, QStringLiteral("days"), 1, 10,
                              {.megjegyzes = QStringLiteral("pd:A:1")}));
    EXPECT_EQ(column("budget_items", *id, "osszeg"), "20");
    EXPECT_EQ(column("budget_items", *id, "deviza"), "HUF");
    EXPECT_EQ(column("budget_items", *id, "megjegyzes"), "pd:A:1");

    // A copy keeps the line's currency, and its total agrees with the quantity column.
    BudgetItem euro;
    // The quantity is deliberately not set here. The copy must store 1 and count with that same 1:
    // 1 × 10 × 400 = 4000, not a total of zero beside a quantity of one.
    euro.id = *id;
    euro.megnevezes = QStringLiteral("Eurós");
    euro.deviza = QStringLiteral("EUR");
    euro.egysegar = 10;
    euro.kategoria = QStringLiteral("rental");
    runTask(service.duplicateRow(euro));
    const qint64 copy = sqlId(QStringLiteral("select id from public.budget_items where megnevezes = 'Eurós'"));
    EXPECT_EQ(column("budget_items", copy, "mennyiseg"), "1");
    EXPECT_EQ(column("budget_items", copy, "deviza"), "EUR");
    EXPECT_EQ(column("budget_items", copy, "osszeg"), "4000");
    // The source record names no draft, so the copy lands in the one held by the context.
    EXPECT_EQ(column("budget_items", copy, "draft_id"), QString::number(d));
}

// Each sheet has a twin in the other draft, at the same location or equally general, so a write
// that matched the sheet but forgot the draft would show up in the twin.
TEST_F(BudgetServiceTest, SheetWritesTouchOnlyTheirSheetOfTheDraft) {
    const qint64 loc = makeLocation(QStringLiteral("Kert"));
    const qint64 d = draft(QStringLiteral("loc"), true);
    const qint64 other = draft(QStringLiteral("loc"));
    const qint64 mine1 = item(d, "k1", {}, loc);
    const qint64 mine2 = item(d, "k2", {}, loc, QStringLiteral("Régi"));
    const qint64 theirs = item(other, "k3", {}, loc);
    const qint64 general = item(d, "g1");
    const qint64 generalOther = item(other, "g2");
    const qint64 free = item(d, "f1", {}, {}, QStringLiteral("TRAIN RENTAL"));
    foLocDraft().set(d);
    BudgetService service(*client);

    // The location selects the sheet, so both of its lines are renamed, the unnamed one and the
    // one called "Régi". The blanks around the new name are trimmed before it is stored.
    runTask(service.renameSheet(std::nullopt, loc, QStringLiteral("  Kert udvar ")));
    EXPECT_EQ(column("budget_items", mine1, "lap_nev"), "Kert udvar");
    EXPECT_EQ(column("budget_items", mine2, "lap_nev"), "Kert udvar");
    EXPECT_EQ(column("budget_items", theirs, "lap_nev"), "<null>");
    EXPECT_EQ(column("budget_items", free, "lap_nev"), "TRAIN RENTAL");

    // This sheet has no location and is addressed by its name. The general line has no location
    // either, and must not be caught along with it.
    runTask(service.setSheetOrder(20, std::nullopt, QStringLiteral("TRAIN RENTAL")));
    EXPECT_EQ(column("budget_items", free, "lap_sorrend"), "20");
    EXPECT_EQ(column("budget_items", general, "lap_sorrend"), "<null>");

    // With both arguments empty the target is the general sheet: lines having neither location nor
    // sheet name. The "TRAIN RENTAL" line also lacks a location but survives through its name.
    runTask(service.deleteSheet(std::nullopt, std::nullopt));
    EXPECT_EQ(count("budget_items", "id = $1", {general}), 0);
    EXPECT_EQ(count("budget_items", "id = any($1::bigint[])",
                    {QStringLiteral("{%1,%2,%3,%4}").arg(generalOther).arg(free).arg(mine1).arg(theirs)}),
              4);
}

// The line really exists at this location, so a write filtered by location alone would reach it.
// Refusing is the only outcome that leaves it untouched.
TEST_F(BudgetServiceTest, SheetWritesWithNeitherDraftNorProjectAreRefused) {
    const qint64 loc = makeLocation();
    const qint64 line = item({}, "x", {}, loc);
    currentProject().set(std::nullopt);
    BudgetService service(*client);
    EXPECT_THROW(runTask(service.deleteSheet(std::nullopt, loc)), std::runtime_error);
    EXPECT_THROW(runTask(service.renameSheet(std::nullopt, loc, QStringLiteral("y"))),
                 std::runtime_error);
    EXPECT_THROW(runTask(service.setSheetOrder(0, loc, std::nullopt)), std::runtime_error);
    // One condition covers all three calls: the row is still there, its name was not set and its
    // order was not set.
    EXPECT_EQ(count("budget_items", "id = $1 and lap_nev is null and lap_sorrend is null", {line}), 1);
}

// The failing line stands in the middle, so the last line's stored position proves that the writes
// do not stop at the first error, while the error still reaches the caller.
TEST_F(BudgetServiceTest, SetItemOrdersRaisesItsFirstFailureAfterAllEnded) {
    const qint64 first = item({}, "1");
    const qint64 refused = item({}, "2");
    const qint64 last = item({}, "3");
    LocalBackend::shared().sql(
        QStringLiteral("create function public.refuse_order() returns trigger language plpgsql as "
                       "$$ begin raise exception 'refused' using errcode = '22023'; end $$"));
    // The trigger fires for one id only. The id is written into the text because PostgreSQL takes
    // no bound parameters in a create trigger statement.
    LocalBackend::shared().sql(
        QStringLiteral("create trigger refuse_order before update on public.budget_items for each "
                       "row when (old.id = %1) execute function public.refuse_order()")
            .arg(refused));
    BudgetService service(*client);
    EXPECT_ANY_THROW(runTask(service.setItemOrders({{first, 0}, {refused, 10}, {last, 20}})));
    // The trigger goes first, since PostgreSQL will not drop a function that a trigger depends on.
    // The expectation above does not end the test when it fails, so this cleanup is still reached.
    LocalBackend::shared().sql(QStringLiteral("drop trigger refuse_order on public.budget_items"));
    LocalBackend::shared().sql(QStringLiteral("drop function public.refuse_order()"));
    EXPECT_EQ(column("budget_items", first, "tetel_sorrend"), "0");
    EXPECT_EQ(column("budget_items", last, "tetel_sorrend"), "20");
    EXPECT_EQ(column("budget_items", refused, "tetel_sorrend"), "<null>");
}

TEST_F(BudgetServiceTest, OfflineInsertIsQueuedShownAndReplayed) {
    const qint64 d = draft(QStringLiteral("loc"), true);
    SyncQueue queue;
    queue.setRetryInterval(200);
    queue.setClient(client.get());
    BudgetService service(*client, &queue);
    // The read the program made before the connection went (and the document it chose).
    ASSERT_TRUE(runTask(service.fetchAll()).isEmpty());
    // The draft has to be known before the connection goes: offline nothing can be looked up, and
    // the replayed line is expected in this draft.
    ASSERT_EQ(foLocDraft().value(), d);

    std::optional<qint64> tempId;
    {
        LocalBackend::shared().stop();
        tempId = runTask(service.addRow(QStringLiteral("rental"),
                                        {.megnevezes = QStringLiteral("Offline sor")}));
        ASSERT_TRUE(tempId);
        // Temporary ids are negative and backend ids positive, so the sign alone tells a waiting
        // line from a stored one.
        EXPECT_LT(*tempId, 0);
        EXPECT_EQ(queue.operations().size(), 1);
        // The backend is stopped, so this read is served from the local copy, which must already
        // hold the queued insert.
        const QList<BudgetItem> shown = runTask(service.fetchAll());
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first().id, *tempId);
        EXPECT_EQ(shown.first().megnevezes, "Offline sor");
        LocalBackend::shared().start();
    }
    testing_support::replayQueue(queue);
    EXPECT_TRUE(queue.operations().isEmpty());
    const QList<BudgetItem> after = runTask(service.fetchAll());
    // One line, not two: the temporary entry must give way to the stored row with its positive id,
    // not stay beside it.
    ASSERT_EQ(after.size(), 1);
    EXPECT_GT(after.first().id, 0);
    EXPECT_EQ(column("budget_items", after.first().id, "draft_id"), QString::number(d));
}

TEST_F(BudgetServiceTest, AnOfflineUpdateShowsInTheNextReadOfTheDocumentRead) {
    // The top sheet reads the main document by its id while the context knows none yet; a
    // change made offline through the same service shows in its next offline read.
    const qint64 d = draft(QStringLiteral("loc"));
    const qint64 line = item(d, QStringLiteral("Régi név"), 10);
    SyncQueue queue;
    queue.setClient(client.get());
    BudgetService service(*client, &queue);
    // This read fills the local copy under the draft's explicit id. The offline change must land
    // in that same copy, even though the draft is not flagged as main.
    ASSERT_EQ(names(runTask(service.fetchAll(d))), QStringList{"Régi név"});
    LocalBackend::shared().stop();
    runTask(service.updateRow(line, QStringLiteral("Új név"), 1, QStringLiteral("days"), 1, 10));
    runTask(service.deleteRow(line + 1000));  // a line never read changes nothing
    EXPECT_EQ(names(runTask(service.fetchAll(d))), QStringList{"Új név"});
    // The delete of the unread line changes nothing on screen but is queued all the same, so two
    // operations wait.
    EXPECT_EQ(queue.operations().size(), 2);
    LocalBackend::shared().start();
}

// The backend is running here, so the failure is an answer and not a lost connection. Queued, the
// same bad project id would be sent again with every replay.
TEST_F(BudgetServiceTest, ARefusalIsRaisedNotQueued) {
    SyncQueue queue;
    queue.setClient(client.get());
    BudgetService service(*client, &queue);
    Project bad = projectValue(QStringLiteral("not-a-uuid"));
    currentProject().set(bad);
    EXPECT_ANY_THROW(runTask(service.addRow(QStringLiteral("rental"))));
    EXPECT_TRUE(queue.operations().isEmpty());
}
