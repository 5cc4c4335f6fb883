// The sync queue's operations, coalescing, overlays and file, on real files in the test's own
// KESTROVA_HOME. The replay is tested against the local backend in sync_queue_replay_test.cpp.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QJsonDocument>
#include <functional>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/offline/sync_queue.h"
#include "support/task_runner.h"

using testing_support::runTask;

namespace {

// Text that does not parse gives an empty array, so a typing error in an expected list looks like
// "[]".
QJsonArray json(const char *text) {
    return QJsonDocument::fromJson(text).array();
}

// The operations without their owner tag, for comparing with the expected lists.
QJsonArray untagged(const QJsonArray &ops) {
    QJsonArray out;
    for (const QJsonValue &v : ops) {
        QJsonObject o = v.toObject();
        o.remove("uid");
        // The key differs from run to run, so it cannot stand in an expected list either.
        o.remove("key");
        out.append(o);
    }
    return out;
}

// A missing file and an empty one give the same result, an empty array of bytes.
QByteArray queueFile() {
    QFile f(SyncQueue::filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A queue file as an older version or a damage left it, without a journal beside it.
void writeQueueFile(const QByteArray &bytes) {
    // A journal left from earlier would be folded into the queue at the next load and add
    // operations that the test did not write.
    QFile::remove(SyncQueue::journalPath());
    QDir().mkpath(AppPaths::appSupportDir());
    QFile f(SyncQueue::filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is closed when the function returns, so the bytes are on disk before the caller
    // loads them.
    f.write(bytes);
}

using Step = std::function<QCoro::Task<>(SyncQueue &)>;

}  // namespace

// Table of cases: each runs its steps on a new queue and compares the operations left over. The
// last step is watched separately, because some cases end with a call that must not write
// anything.
TEST(SyncQueue, Coalescing) {
    // This is -1000000000, the value written out in the expected texts below.
    const qint64 t = SyncQueue::kFirstTempLocId;
    struct Case {
        const char *name;
        std::vector<Step> steps;
        const char *expected;
        // Cases that leave this out expect their last step to write; those whose last step is
        // dropped set it to false.
        bool lastStepSaves = true;
    } cases[] = {
        {"update of a location waiting for its delete changes nothing",
         {[](SyncQueue &q) { return q.enqueueDelete(7); },
          [](SyncQueue &q) {
              // The waiting delete wins: the patch is dropped, and since the queue did not change,
              // nothing is saved.
              return q.enqueueUpdate(7, {{"nev", "A"}});
          }},
         R"([{"op":"delete","id":7}])",
         false},
        {"two updates of one location merge, the later value wins",
         {[](SyncQueue &q) {
              return q.enqueueUpdate(7, {{"nev", "A"}, {"hely", "X"}});
          },
          [](SyncQueue &q) {
              // The merge goes member by member: nev turns from A into B, while hely keeps the X
              // that only the first update had.
              return q.enqueueUpdate(7, {{"nev", "B"}});
          }},
         R"([{"op":"update","id":7,"patch":{"nev":"B","hely":"X"}}])"},
        {"update after create merges into the create",
         {[t](SyncQueue &q) {
              return q.enqueueCreateLocation(t, {{"nev", "A"}});
          },
          [t](SyncQueue &q) {
              // The update names the temporary id, which matches the tempId of the waiting
              // creation, so one creation with both members is left.
              return q.enqueueUpdate(t, {{"hely", "X"}});
          }},
         R"([{"op":"createLocation","tempId":-1000000000,"payload":{"nev":"A","hely":"X"}}])"},
        {"delete of a temporary id leaves nothing",
         {[t](SyncQueue &q) {
              return q.enqueueCreateLocation(t, {{"nev", "A"}});
          },
          [](SyncQueue &q) {
              // An unrelated update in between shows that the delete takes away only the
              // operations of its own location.
              return q.enqueueUpdate(8, {{"nev", "C"}});
          },
          [t](SyncQueue &q) { return q.enqueueDelete(t); }},
         R"([{"op":"update","id":8,"patch":{"nev":"C"}}])"},
        {"delete cancels the waiting updates and moves to the end",
         {[](SyncQueue &q) {
              return q.enqueueUpdate(7, {{"nev", "A"}});
          },
          [](SyncQueue &q) {
              // Stands behind the update of 7 at first. The delete then removes that update and is
              // added at the end, so 8 comes first in the result.
              return q.enqueueUpdate(8, {{"nev", "B"}});
          },
          [](SyncQueue &q) { return q.enqueueDelete(7); }},
         R"([{"op":"update","id":8,"patch":{"nev":"B"}},{"op":"delete","id":7}])"},
        {"folder updates are not merged",
         {[](SyncQueue &q) {
              return q.enqueueUpdateFolder("f1", {{"nev", "A"}});
          },
          [](SyncQueue &q) {
              // Unlike two updates of one location, this stays a second operation, even though the
              // patches have no member in common.
              return q.enqueueUpdateFolder("f1", {{"parent_id", "f2"}});
          }},
         R"([{"op":"updateFolder","id":"f1","patch":{"nev":"A"}},
             {"op":"updateFolder","id":"f1","patch":{"parent_id":"f2"}}])"},
        {"folder update after its create merges into the create",
         {[](SyncQueue &q) {
              return q.enqueueCreateFolder("tmp_0", {{"nev", "A"}});
          },
          [](SyncQueue &q) {
              // Both steps set nev, so the creation is left with the later value B.
              return q.enqueueUpdateFolder("tmp_0", {{"nev", "B"}});
          }},
         R"([{"op":"createFolder","tempId":"tmp_0","payload":{"nev":"B"}}])"},
        {"folder update after its delete changes nothing",
         {[](SyncQueue &q) { return q.enqueueDeleteFolder("f1"); },
          [](SyncQueue &q) {
              return q.enqueueUpdateFolder("f1", {{"nev", "B"}});
          }},
         R"([{"op":"deleteFolder","id":"f1"}])",
         false},
        {"delete of a folder created offline removes every operation on it",
         {[](SyncQueue &q) {
              return q.enqueueCreateFolder("tmp_0", {{"nev", "A"}});
          },
          [](SyncQueue &q) {
              // Belongs to another folder and must survive the delete of tmp_0.
              return q.enqueueUpdateFolder("f1", {{"nev", "B"}});
          },
          [](SyncQueue &q) { return q.enqueueDeleteFolder("tmp_0"); }},
         R"([{"op":"updateFolder","id":"f1","patch":{"nev":"B"}}])"},
        {"delete of an existing folder replaces its updates",
         {[](SyncQueue &q) {
              // f1 exists on the backend, so its delete has to stay queued, whereas deleting a
              // folder that was only created offline leaves no operation behind.
              return q.enqueueUpdateFolder("f1", {{"nev", "B"}});
          },
          [](SyncQueue &q) { return q.enqueueDeleteFolder("f1"); }},
         R"([{"op":"deleteFolder","id":"f1"}])"},
        {"generic updates merge into the insert, and into a waiting update",
         {[t](SyncQueue &q) {
              return q.genInsert("budget_items", t, {{"nev", "A"}});
          },
          [t](SyncQueue &q) {
              // Finds the waiting insert by its table and temporary id and adds ar to the payload.
              return q.genUpdate("budget_items", t, {{"ar", 5}});
          },
          [](SyncQueue &q) {
              return q.genUpdate("budget_items", 3, {{"ar", 1}});
          },
          [](SyncQueue &q) {
              // Row 3 has no waiting insert, so the step before queued an update, and this one
              // joins it: ar 1 and db 2 end up in one patch.
              return q.genUpdate("budget_items", 3, {{"db", 2}});
          }},
         R"([{"op":"ins","table":"budget_items","tempId":-1000000000,"payload":{"nev":"A","ar":5}},
             {"op":"upd","table":"budget_items","id":3,"patch":{"ar":1,"db":2}}])"},
        {"generic delete matches by table and id",
         {[](SyncQueue &q) {
              return q.genUpdate("budget_items", 5, {{"ar", 1}});
          },
          [](SyncQueue &q) {
              // The same id 5 in another table: the delete in budget_items must leave it alone.
              return q.genUpdate("security_lines", 5, {{"ar", 1}});
          },
          [](SyncQueue &q) { return q.genDelete("budget_items", 5); }},
         R"([{"op":"upd","table":"security_lines","id":5,"patch":{"ar":1}},
             {"op":"del","table":"budget_items","id":5}])"},
        {"generic delete of a row inserted offline leaves nothing",
         {[t](SyncQueue &q) {
              // The backend has not seen this row yet, so insert and delete cancel out and not
              // even a "del" remains.
              return q.genInsert("crew_plan", t, {{"nev", "A"}});
          },
          [t](SyncQueue &q) { return q.genDelete("crew_plan", t); }},
         "[]"},
        {"generic update of a deleted row changes nothing",
         {[](SyncQueue &q) { return q.genDelete("crew_plan", 4); },
          [](SyncQueue &q) {
              return q.genUpdate("crew_plan", 4, {{"nev", "A"}});
          }},
         R"([{"op":"del","table":"crew_plan","id":4}])",
         false},
        {"filter writes and upserts are never merged",
         {[](SyncQueue &q) {
              return q.genDeleteWhere("timesheet_entries", {{"nap", QJsonValue::Null}});
          },
          [](SyncQueue &q) {
              // Exactly the same filter as in the step before, and still a second operation.
              return q.genDeleteWhere("timesheet_entries", {{"nap", QJsonValue::Null}});
          },
          [](SyncQueue &q) {
              // The call names no table; the expected operation shows that it is always
              // budget_items.
              return q.genUpdateWhere({{"location_id", 3}}, {{"ar", 1}});
          },
          [](SyncQueue &q) {
              return q.genUpsert("security_params", "project_id,kulcs", {{"ertek", 1}});
          },
          [](SyncQueue &q) {
              // Same table and conflict columns as before, but both upserts stay, in the order
              // they were queued, so the value 2 is sent after the 1.
              return q.genUpsert("security_params", "project_id,kulcs", {{"ertek", 2}});
          }},
         R"([{"op":"delWhere","table":"timesheet_entries","where":{"nap":null}},
             {"op":"delWhere","table":"timesheet_entries","where":{"nap":null}},
             {"op":"updWhere","table":"budget_items","where":{"location_id":3},"patch":{"ar":1}},
             {"op":"upsert","table":"security_params","onConflict":"project_id,kulcs","payload":{"ertek":1}},
             {"op":"upsert","table":"security_params","onConflict":"project_id,kulcs","payload":{"ertek":2}}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(SyncQueue::filePath());
        SyncQueue queue;
        queue.setUserId("u1");
        // Runs all steps but the last: with three steps, i takes 0 and 1.
        for (size_t i = 0; i + 1 < c.steps.size(); ++i) runTask(c.steps[i](queue));
        int writes = 0;
        // Connected only now, so the writes of the earlier steps are not counted.
        QObject::connect(&queue, &SyncQueue::written, [&] { ++writes; });
        runTask(c.steps.back()(queue));
        EXPECT_EQ(untagged(queue.operations()), json(c.expected));
        EXPECT_EQ(writes > 0, c.lastStepSaves);
        // The two agree because every operation here belongs to u1; pendingCount leaves out those
        // of other users.
        EXPECT_EQ(queue.pendingCount().value(), queue.operations().size());
    }
}

TEST(SyncQueue, FileFormatAndRestart) {
    {
        // The block ends this queue before the next one opens the same files, as a restart of the
        // program would.
        SyncQueue queue;
        queue.load();
        queue.setUserId("u1");
        // Temporary location ids count downwards, folder ids upwards.
        EXPECT_EQ(queue.newTempLocId(), -1000000000);
        EXPECT_EQ(queue.newTempLocId(), -1000000001);
        EXPECT_EQ(queue.newTempFolderId(), "tmp_0");
        EXPECT_EQ(queue.newTempFolderId(), "tmp_1");
        runTask(queue.enqueueUpdate(7, {{"nev", "B"}}));
        runTask(queue.genDelete("budget_items", 5));
        // The changes are in the journal; the file is the snapshot written at load.
        EXPECT_EQ(queueFile(), QByteArray(R"({"ops":[],"tLoc":-1000000000,"tFolder":0})"));
    }
    SyncQueue again;
    // Here the user is set before loading, the other way round from the first queue; both orders
    // have to work.
    again.setUserId("u1");
    again.load();
    // Loading folds the journal into the file.
    const QByteArray keysOut =
        QString::fromUtf8(queueFile())
            .remove(QRegularExpression(R"("key":"[0-9a-f-]{36}",)"))
            .toUtf8();
    // The counters moved on by the two ids handed out of each kind: -1000000000 became
    // -1000000002, and 0 became 2. As the text is compared byte for byte, the order of the members
    // is fixed too.
    EXPECT_EQ(keysOut,
              QByteArray(R"({"ops":[{"op":"update","id":7,"patch":{"nev":"B"},"uid":"u1"},)"
                         R"({"op":"del","table":"budget_items","id":5,"uid":"u1"}],)"
                         R"("tLoc":-1000000002,"tFolder":2})"));
    EXPECT_EQ(again.pendingCount().value(), 2);
    EXPECT_EQ(again.operations().size(), 2);
    // The ids handed out before the restart are not given again, although no operation uses them.
    EXPECT_EQ(again.newTempLocId(), -1000000002);
    EXPECT_EQ(again.newTempFolderId(), "tmp_2");
    again.load();  // a second load does nothing
    EXPECT_EQ(again.operations().size(), 2);
}

TEST(SyncQueue, OlderAndDamagedFiles) {
    // The older form, a bare array: its operations with the counters at their start, except
    // that temporary ids still in use are never handed out again.
    writeQueueFile(R"([{"op":"update","id":7,"patch":{"nev":"A"}},{"op":"delete","id":8}])");
    {
        SyncQueue queue;
        queue.load();
        EXPECT_EQ(queue.operations().size(), 2);
        EXPECT_EQ(queue.newTempLocId(), -1000000000);
        EXPECT_EQ(queue.newTempFolderId(), "tmp_0");
    }
    // A bare array has no counters, so they must be worked out from the ids in use.
    writeQueueFile(R"([{"op":"createLocation","tempId":-1000000000,"payload":{}},)"
                   R"({"op":"createFolder","tempId":"tmp_3","payload":{}}])");
    {
        SyncQueue queue;
        queue.load();
        // -1000000000 is taken by the creation, so the next one down is handed out.
        EXPECT_EQ(queue.newTempLocId(), -1000000001);
        // Goes on after the highest number in use: tmp_3 gives tmp_4, and the unused tmp_0 to
        // tmp_2 are passed over.
        EXPECT_EQ(queue.newTempFolderId(), "tmp_4");
    }

    // A file that cannot be decoded is kept aside, never overwritten by the next save.
    const QByteArray damaged = R"({"ops":[{"op":"update","id":7,"pat)";
    writeQueueFile(damaged);
    SyncQueue queue;
    queue.load();
    EXPECT_TRUE(queue.operations().isEmpty());
    EXPECT_EQ(queue.newTempLocId(), -1000000000);
    // Forces a write after the failed load, the moment at which the damaged bytes could be lost.
    runTask(queue.enqueueDelete(3));
    const QStringList aside =
        QDir(AppPaths::appSupportDir()).entryList({"sync_queue.unreadable-*.json"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QDir(AppPaths::appSupportDir()).filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The copy has to match byte for byte, including the torn end.
    EXPECT_EQ(kept.readAll(), damaged);
    // The first queue still exists while the second one reads, so its changes must be on disk
    // before that.
    queue.flush();
    SyncQueue reloaded;
    reloaded.load();
    // Only the delete of 3 is there; nothing was recovered from the torn update.
    EXPECT_EQ(reloaded.operations().size(), 1);
}

TEST(SyncQueue, OperationsBelongToTheirUser) {
    {
        SyncQueue queue;
        queue.load();
        queue.setUserId("u1");
        runTask(queue.enqueueUpdate(7, {{"nev", "A"}}));
    }
    SyncQueue queue;
    queue.setUserId("u2");
    queue.load();
    // The update of u1 was loaded but does not count for u2, nor does it show in the overlay
    // below.
    EXPECT_EQ(queue.pendingCount().value(), 0);
    const QJsonArray rows = json(R"([{"id":7,"nev":"old"}])");
    EXPECT_EQ(queue.applyPendingTo(rows), rows);
    // u2's own update of the same row is not folded into u1's.
    runTask(queue.enqueueUpdate(7, {{"nev", "B"}}));
    // operations() lists what all users have queued, pendingCount() only what the current one has,
    // hence 2 and 1.
    EXPECT_EQ(queue.operations().size(), 2);
    EXPECT_EQ(queue.pendingCount().value(), 1);
    EXPECT_EQ(queue.applyPendingTo(rows), json(R"([{"id":7,"nev":"B"}])"));

    // Changing the user is enough to change the view; the file is not loaded again.
    queue.setUserId("u1");
    EXPECT_EQ(queue.pendingCount().value(), 1);
    EXPECT_EQ(queue.applyPendingTo(rows), json(R"([{"id":7,"nev":"A"}])"));

    // Operations of a file without owners are adopted by the first user who signs in.
    writeQueueFile(R"({"ops":[{"op":"delete","id":9}],"tLoc":-1000000000,"tFolder":0})");
    SyncQueue older;
    older.load();
    // Comes after the load, so operations without an owner are already there and get the tag u3.
    older.setUserId("u3");
    EXPECT_EQ(older.operations().first().toObject().value("uid").toString(), "u3");
    older.setUserId("u4");
    // They were adopted once and for all: the next user does not take them over.
    EXPECT_EQ(older.pendingCount().value(), 0);
}

TEST(SyncQueue, Overlays) {
    // Written as a file because the enqueue calls would merge some of these, such as the two
    // updates of 8. The overlay has to apply them one after another.
    writeQueueFile(R"({"ops":[
        {"op":"createLocation","tempId":-1000000000,"payload":{"nev":"Új"}},
        {"op":"update","id":-1000000000,"patch":{"hely":"X"}},
        {"op":"update","id":8,"patch":{"nev":"B","hely":"Y"}},
        {"op":"update","id":8,"patch":{"nev":"C"}},
        {"op":"delete","id":7},
        {"op":"createFolder","tempId":"tmp_0","payload":{"nev":"F"}},
        {"op":"updateFolder","id":"f1","patch":{"nev":"G"}},
        {"op":"deleteFolder","id":"f2"}
    ],"tLoc":-1000000001,"tFolder":1})");
    SyncQueue queue;
    queue.load();
    // The operations in the file have no owner, so this call makes them u1's.
    queue.setUserId("u1");

    // Row 1 stays as it is and 7 disappears. Row 8 first gets B and Y, then C, and ends as C with
    // Y. The created place is added at the end with the update queued for it.
    EXPECT_EQ(queue.applyPendingTo(json(R"([{"id":1},{"id":7},{"id":8,"nev":"A"}])")),
              json(R"([{"id":1},{"id":8,"nev":"C","hely":"Y"},
                       {"id":-1000000000,"nev":"Új","hely":"X"}])"));
    // A list saved back with the created row already in it does not get it twice.
    EXPECT_EQ(queue.applyPendingTo(json(R"([{"id":-1000000000,"nev":"Új"}])")),
              json(R"([{"id":-1000000000,"nev":"Új","hely":"X"}])"));
    // Folders follow the same rules: f1 gets its new name, f2 is removed and tmp_0 is added at the
    // end. The operations on locations have no effect here.
    EXPECT_EQ(queue.applyPendingFolders(json(R"([{"id":"f1","nev":"A"},{"id":"f2"}])")),
              json(R"([{"id":"f1","nev":"G"},{"id":"tmp_0","nev":"F"}])"));

    // Neither loaded nor given a user: the rows must come back unchanged.
    SyncQueue empty;
    const QJsonArray rows = json(R"([{"id":1}])");
    EXPECT_EQ(empty.applyPendingTo(rows), rows);
}
