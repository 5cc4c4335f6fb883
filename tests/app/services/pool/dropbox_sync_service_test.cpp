// DropboxSyncService against the local backend: the team's link, the file records, the unlink
// in one transaction (and its fallback), and the tables' row security.
#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/backend_fixture.h"
#include "services/pool/dropbox_sync_service.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

using backend_test::makeClient;
using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

// Goes straight to the database instead of through a user's client, so setup and row counts do not
// depend on what a signed-in user may see. Results are read as text, hence the number conversions
// and the comparison with "t" further down.
QString sql(const QString &statement, const QList<QVariant> &params = {}) {
    return LocalBackend::shared().sqlValue(statement, params);
}

// Two users in separate teams, each with a signed-in client. Alice has two locations so that a
// record can move between them; Bob's single one serves the attempts that cross teams.
struct DropboxSyncTest : testing::Test {
    void SetUp() override {
        alice = makeUser(QStringLiteral("sync-a"));
        bob = makeUser(QStringLiteral("sync-b"));
        aliceClient = signIn(alice);
        bobClient = signIn(bob);
        aliceLoc = makeLocation(alice.team, QStringLiteral("Malom"));
        aliceLoc2 = makeLocation(alice.team, QStringLiteral("Kert"));
        bobLoc = makeLocation(bob.team, QStringLiteral("Gyár"));
    }

    static std::unique_ptr<backend::BackendClient> signIn(const TestUser &u) {
        backend::ClientOptions options = backend_test::clientOptions();
        options.storageFolder.clear();
        auto c = makeClient(options);
        runTask(c->initialize());
        runTask(c->auth().signInWithPassword(u.email, u.password));
        return c;
    }
    // The "returning id" clause makes the insert itself yield the new key. If no usable value came
    // back the conversion would give 0.
    static qint64 makeLocation(const QString &team, const QString &nev) {
        return sql("insert into public.locations (team_id, nev) values ($1, $2) returning id",
                   {team, nev})
            .toLongLong();
    }
    // A table name cannot be a bound parameter in PostgreSQL, so it is pasted into the text, while
    // the team id is bound as $1. arg() replaces only %1 and leaves $1 alone.
    static int rows(const char *table, const QString &team) {
        return sql(QStringLiteral("select count(*) from public.%1 where team_id = $1")
                       .arg(QLatin1String(table)),
                   {team})
            .toInt();
    }

    TestUser alice, bob;
    std::unique_ptr<backend::BackendClient> aliceClient, bobClient;
    qint64 aliceLoc = 0, aliceLoc2 = 0, bobLoc = 0;
};

}  // namespace

TEST_F(DropboxSyncTest, TheLinkOfATeam) {
    DropboxSyncService service(*aliceClient);
    // A team without a link gives nullopt, not an empty string.
    EXPECT_EQ(runTask(service.savedUrl(alice.team)), std::nullopt);
    // The blanks around the address are there to be trimmed; the next check expects the bare link.
    runTask(service.saveUrl(alice.team, QStringLiteral("  https://www.dropbox.com/scl/fo/a/h ")));
    EXPECT_EQ(runTask(service.savedUrl(alice.team)), "https://www.dropbox.com/scl/fo/a/h");
    // Kept as text and cast back by the database in the later comparison, so no timestamp has to
    // be parsed here.
    const QString firstTime =
        sql("select last_sync from public.dropbox_syncs where team_id = $1", {alice.team});
    // A second save replaces the link: the team still has one row afterwards, and last_sync must
    // have moved strictly forward.
    runTask(service.saveUrl(alice.team, QStringLiteral("https://www.dropbox.com/scl/fo/b/h")));
    EXPECT_EQ(rows("dropbox_syncs", alice.team), 1);
    EXPECT_EQ(runTask(service.savedUrl(alice.team)), "https://www.dropbox.com/scl/fo/b/h");
    EXPECT_EQ(sql("select last_sync > $2::timestamptz from public.dropbox_syncs "
                  "where team_id = $1",
                  {alice.team, firstTime}),
              "t");
}

TEST_F(DropboxSyncTest, RecordsAreUpsertedReadAndDeleted) {
    DropboxSyncService service(*aliceClient);
    runTask(service.upsertRecord(alice.team, "id:1", aliceLoc, "https://x/1.jpg"));
    runTask(service.upsertRecord(alice.team, "id:2", aliceLoc, "https://x/2.jpg"));
    // The same team and file id again, so this updates the first record instead of adding a third:
    // two rows remain, and id:1 now has the new location and address.
    runTask(service.upsertRecord(alice.team, "id:1", aliceLoc2, "https://x/1b.jpg"));
    EXPECT_EQ(rows("dropbox_synced_files", alice.team), 2);
    QHash<QString, DropboxSyncRecord> records = runTask(service.records(alice.team));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.value("id:1").locationId, aliceLoc2);
    EXPECT_EQ(records.value("id:1").url, "https://x/1b.jpg");
    EXPECT_EQ(records.value("id:2").locationId, aliceLoc);

    runTask(service.deleteRecord(alice.team, "id:2"));
    records = runTask(service.records(alice.team));
    // The keys of a QHash come in no fixed order; comparing them with a list works because a
    // single key is left.
    EXPECT_EQ(records.keys(), (QList<QString>{"id:1"}));

    // A record cannot point at another team's location.
    EXPECT_THROW(runTask(service.upsertRecord(alice.team, "id:3", bobLoc, "https://x/3.jpg")),
                 backend::QueryError);
    // The id exists already, so this attempt goes down the update path, while id:3 above went down
    // the insert path. Both have to refuse a foreign location.
    EXPECT_THROW(runTask(service.upsertRecord(alice.team, "id:1", bobLoc, "https://x/3.jpg")),
                 backend::QueryError);
    // The refused update must leave the earlier record as it was.
    EXPECT_EQ(runTask(service.records(alice.team)).value("id:1").locationId, aliceLoc2);
}

// Row security shows itself in three ways here: reads come back empty, writes throw, and deletes
// pass without an error but touch nothing.
TEST_F(DropboxSyncTest, AnotherTeamsMemberReadsAndChangesNothing) {
    DropboxSyncService mine(*aliceClient);
    runTask(mine.saveUrl(alice.team, QStringLiteral("https://www.dropbox.com/scl/fo/a/h")));
    runTask(mine.upsertRecord(alice.team, "id:1", aliceLoc, "https://x/1.jpg"));

    DropboxSyncService theirs(*bobClient);
    EXPECT_EQ(runTask(theirs.savedUrl(alice.team)), std::nullopt);
    EXPECT_TRUE(runTask(theirs.records(alice.team)).isEmpty());
    EXPECT_THROW(runTask(theirs.saveUrl(alice.team, QStringLiteral("https://evil/"))),
                 backend::QueryError);
    // The first attempt overwrites an existing record using a location of Bob's own team; the next
    // adds a new file id at Alice's location. Neither a location of his own nor an unused id gets
    // him past the check.
    EXPECT_THROW(runTask(theirs.upsertRecord(alice.team, "id:1", bobLoc, "https://evil/1.jpg")),
                 backend::QueryError);
    EXPECT_THROW(runTask(theirs.upsertRecord(alice.team, "id:9", aliceLoc, "https://evil/9.jpg")),
                 backend::QueryError);
    // A delete whose rows are hidden by row security matches zero rows, which PostgreSQL does not
    // treat as an error. Neither call may throw, so the proof is in Alice's data below.
    runTask(theirs.deleteRecord(alice.team, "id:1"));
    runTask(theirs.unlink(alice.team));

    // Read through Alice's own client: to Bob the link and records look absent whether or not they
    // were deleted.
    EXPECT_EQ(runTask(mine.savedUrl(alice.team)), "https://www.dropbox.com/scl/fo/a/h");
    const auto records = runTask(mine.records(alice.team));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.value("id:1").url, "https://x/1.jpg");
}

TEST_F(DropboxSyncTest, UnlinkForgetsBothOrNothing) {
    DropboxSyncService service(*aliceClient);
    // Sets up one link and two records. It runs twice, because the successful unlink empties both
    // tables and a row-level trigger fires only when there are rows to delete.
    const auto link = [&] {
        runTask(service.saveUrl(alice.team, QStringLiteral("https://www.dropbox.com/scl/fo/a/h")));
        runTask(service.upsertRecord(alice.team, "id:1", aliceLoc, "https://x/1.jpg"));
        runTask(service.upsertRecord(alice.team, "id:2", aliceLoc2, "https://x/2.jpg"));
    };
    link();
    runTask(service.unlink(alice.team));
    EXPECT_EQ(rows("dropbox_syncs", alice.team), 0);
    EXPECT_EQ(rows("dropbox_synced_files", alice.team), 0);

    // The second delete fails: the first one is undone with it.
    link();
    auto &lb = LocalBackend::shared();
    // The exception is raised for Alice's team only, so deletes for other teams in the shared
    // database still work. "return old" lets those go on; a null from a before-delete trigger
    // would silently skip the row. The team id is pasted in because a function body takes no bound
    // parameters.
    lb.sql(QStringLiteral(
               "create function public.test_refuse_record_delete() returns trigger "
               "language plpgsql as $$ begin "
               "if old.team_id = '%1' then raise exception 'refused in the test'; end if; "
               "return old; end $$")
               .arg(alice.team));
    lb.sql("create trigger test_refuse_record_delete before delete on public.dropbox_synced_files "
           "for each row execute function public.test_refuse_record_delete()");
    // EXPECT, not ASSERT, from here to the cleanup: an ASSERT would leave the test early and the
    // trigger would stay in the shared database.
    EXPECT_THROW(runTask(service.unlink(alice.team)), backend::QueryError);
    // One link and two records, exactly what link() made: the transaction was rolled back as a
    // whole.
    EXPECT_EQ(rows("dropbox_syncs", alice.team), 1);
    EXPECT_EQ(rows("dropbox_synced_files", alice.team), 2);
    // The trigger goes first, since PostgreSQL refuses to drop a function that a trigger still
    // depends on.
    lb.sql("drop trigger test_refuse_record_delete on public.dropbox_synced_files");
    lb.sql("drop function public.test_refuse_record_delete()");
}

TEST_F(DropboxSyncTest, UnlinkFallsBackToTwoDeletesWithoutTheProcedure) {
    DropboxSyncService service(*aliceClient);
    runTask(service.saveUrl(alice.team, QStringLiteral("https://www.dropbox.com/scl/fo/a/h")));
    runTask(service.upsertRecord(alice.team, "id:1", aliceLoc, "https://x/1.jpg"));
    auto &lb = LocalBackend::shared();
    // Renaming makes the procedure impossible to find under its usual name, yet keeps it whole so
    // that it can be put back.
    lb.sql("alter function public.unlink_dropbox_sync(uuid) rename to unlink_dropbox_sync_away");
    // The name has to be restored on both ways out, because other tests share this database. The
    // rethrow then lets gtest report the failure.
    try {
        runTask(service.unlink(alice.team));
    } catch (...) {
        lb.sql("alter function public.unlink_dropbox_sync_away(uuid) rename to unlink_dropbox_sync");
        throw;
    }
    lb.sql("alter function public.unlink_dropbox_sync_away(uuid) rename to unlink_dropbox_sync");
    EXPECT_EQ(rows("dropbox_syncs", alice.team), 0);
    EXPECT_EQ(rows("dropbox_synced_files", alice.team), 0);
}

// Without a transaction the order of the two deletes matters: records first, link last. A stop in
// between then leaves a link without records, which another unlink can clear.
TEST_F(DropboxSyncTest, UnlinkWithoutTheProcedureNeverLeavesRecordsWithoutTheirLink) {
    DropboxSyncService service(*aliceClient);
    runTask(service.saveUrl(alice.team, QStringLiteral("https://www.dropbox.com/scl/fo/a/h")));
    runTask(service.upsertRecord(alice.team, "id:1", aliceLoc, "https://x/1.jpg"));
    auto &lb = LocalBackend::shared();
    lb.sql("alter function public.unlink_dropbox_sync(uuid) rename to unlink_dropbox_sync_away");
    // Blocks deletes of this team's rows in one chosen table, so that each of the two steps can be
    // made to fail in turn.
    const auto refuse = [&](const QString &table) {
        lb.sql(QStringLiteral("create function public.test_refuse_delete() returns trigger "
                              "language plpgsql as $$ begin "
                              "if old.team_id = '%1' then raise exception 'refused'; end if; "
                              "return old; end $$")
                   .arg(alice.team));
        lb.sql(QStringLiteral("create trigger test_refuse_delete before delete on public.%1 "
                              "for each row execute function public.test_refuse_delete()")
                   .arg(table));
    };
    const auto allow = [&](const QString &table) {
        lb.sql(QStringLiteral("drop trigger test_refuse_delete on public.%1").arg(table));
        lb.sql("drop function public.test_refuse_delete()");
    };
    // Either delete refused: whatever is left still has its link.
    for (const QString &table : {QStringLiteral("dropbox_synced_files"),
                                QStringLiteral("dropbox_syncs")}) {
        // Round one refuses the records, so unlink stops before reaching the link: one record and
        // one link remain. Round two lets the records go and refuses the link: no records, one
        // link. Deleting the link first would already fail the check in round one.
        refuse(table);
        EXPECT_THROW(runTask(service.unlink(alice.team)), backend::QueryError);
        // The trigger function has the same name in both rounds, so it must be gone before the
        // next refuse() creates it again.
        allow(table);
        EXPECT_EQ(rows("dropbox_syncs", alice.team), 1) << table.toStdString();
    }
    // Zero only because of the second round, in which the delete of the records went through.
    EXPECT_EQ(rows("dropbox_synced_files", alice.team), 0);
    // The next unlink finishes what the stop left.
    runTask(service.unlink(alice.team));
    lb.sql("alter function public.unlink_dropbox_sync_away(uuid) rename to unlink_dropbox_sync");
    EXPECT_EQ(rows("dropbox_syncs", alice.team), 0);
    EXPECT_EQ(rows("dropbox_synced_files", alice.team), 0);
}
