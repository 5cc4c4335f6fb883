// The sync queue's journal: what a queuing call acknowledged survives a kill at any moment, a
// torn last line is passed over and kept aside, and a write the disk refuses is not acknowledged.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/files/kept_file.h"
#include "services/offline/sync_queue.h"
#include "support/file_size_limit.h"
#include "support/task_runner.h"

using testing_support::runTask;

namespace {

// What enqueue number i leaves in the queue: an upsert of its own (never folded) for even i,
// a member "f<i>" folded into the update of location i % 37 for odd i.
bool holds(const QJsonArray &ops, int i) {
    for (const QJsonValue &v : ops) {
        const QJsonObject op = v.toObject();
        if (i % 2 == 0 && op["op"] == "upsert" && op["payload"]["n"].toInt(-1) == i) return true;
        if (i % 2 == 1 && op["op"] == "update" && op["id"].toInt() == i % 37 &&
            op["patch"][QStringLiteral("f%1").arg(i)].toInt(-1) == i)
            return true;
    }
    return false;
}

QCoro::Task<> enqueueNumber(SyncQueue &queue, int i) {
    if (i % 2 == 0)
        return queue.genUpsert(QStringLiteral("budget_items"), QStringLiteral("id"),
                               QJsonObject{{QStringLiteral("n"), i}});
    return queue.enqueueUpdate(i % 37, QJsonObject{{QStringLiteral("f%1").arg(i), i}});
}

QStringList asideFiles() {
    return QDir(AppPaths::appSupportDir()).entryList({"*unreadable*"}, QDir::Files);
}

}  // namespace

// The child: enqueues 1000 changes one by one in the given home and prints the number of each
// as soon as it is acknowledged.
TEST(SyncQueueChild, Enqueue) {
    if (qEnvironmentVariable("KV_QUEUE_CHILD") != QLatin1String("enqueue"))
        GTEST_SKIP() << "runs only as the child of the kill tests";
    qputenv("KESTROVA_HOME", qgetenv("KV_CHILD_HOME"));
    SyncQueue queue;
    queue.setUserId("u1");
    queue.load();
    for (int i = 0; i < 1000; ++i) {
        runTask(enqueueNumber(queue, i));
        std::printf("%d\n", i);
        std::fflush(stdout);
    }
}

TEST(SyncJournal, KilledEnqueuesKeepEveryAcknowledged) {
    QRandomGenerator random(2812);
    int killedMidway = 0;
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KV_QUEUE_CHILD", "enqueue");
        env.insert("KV_CHILD_HOME", home.path());
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=SyncQueueChild.Enqueue"});
        ASSERT_TRUE(child.waitForStarted());
        // Killed once it has acknowledged a number of changes drawn at random, wherever it then
        // is in the next ones: the moment is set by the child's own progress, not by how fast a
        // machine runs it.
        const int killAfter = int(random.bounded(0, 300));
        QByteArray out;
        const auto ackedAtLeast = [&](int n) {
            return out.startsWith(QByteArray::number(n) + '\n') ||
                   out.contains('\n' + QByteArray::number(n) + '\n');
        };
        while (child.state() != QProcess::NotRunning && !ackedAtLeast(killAfter)) {
            child.waitForReadyRead(1000);
            out += child.readAllStandardOutput();
        }
        if (child.state() != QProcess::NotRunning) {
            child.kill();  // SIGKILL
            ++killedMidway;
        }
        child.waitForFinished();
        out += child.readAllStandardOutput();
        // The acknowledged ones: every whole line the child printed.
        const QList<QByteArray> lines = out.split('\n');
        int acked = -1;
        for (const QByteArray &line : lines) {
            bool ok = false;
            const int n = line.trimmed().toInt(&ok);
            if (ok && &line != &lines.last()) acked = std::max(acked, n);
        }

        qputenv("KESTROVA_HOME", home.path().toUtf8());
        SyncQueue restarted;
        restarted.setUserId("u1");
        restarted.load();
        const QJsonArray ops = restarted.operations();
        for (int i = 0; i <= acked; ++i) {
            if (!holds(ops, i)) {
                ADD_FAILURE() << "acknowledged change " << i << " of " << acked << " is lost";
                break;
            }
        }
        EXPECT_TRUE(asideFiles().isEmpty()) << asideFiles().join(' ').toStdString();
    }
    EXPECT_GE(killedMidway, 10);
}

TEST(SyncJournal, TornLastLineIsKeptAsideAndTodaysFileLoads) {
    {
        SyncQueue queue;
        queue.setUserId("u1");
        queue.load();
        for (int i = 0; i < 4; ++i) runTask(enqueueNumber(queue, i));
    }
    // A stop in the middle of an append leaves half a line.
    QFile journal(SyncQueue::journalPath());
    ASSERT_TRUE(journal.open(QIODevice::Append));
    journal.write(R"({"e":"added","op":{"op":"upsert","table":"budget_items","payl)");
    journal.close();
    {
        SyncQueue queue;
        queue.setUserId("u1");
        queue.load();
        ASSERT_EQ(queue.operations().size(), 4);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(holds(queue.operations(), i)) << i;
        // Its bytes cannot tell a stop in the middle of an append from a file cut after the
        // append was acknowledged: the journal is kept aside as it was.
        EXPECT_EQ(asideFiles().size(), 1);
        runTask(enqueueNumber(queue, 4));
    }
    SyncQueue again;
    again.load();
    EXPECT_EQ(again.operations().size(), 5);

    // A file of the program before the journal (no keys, no journal) loads as it is.
    QFile::remove(SyncQueue::journalPath());
    QFile old(SyncQueue::filePath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(R"({"ops":[{"op":"update","id":7,"patch":{"nev":"A"},"uid":"u1"},)"
              R"({"op":"delete","id":8,"uid":"u1"}],"tLoc":-1000000005,"tFolder":3})");
    old.close();
    SyncQueue upgraded;
    upgraded.setUserId("u1");
    upgraded.load();
    ASSERT_EQ(upgraded.operations().size(), 2);
    EXPECT_EQ(upgraded.operations().at(0).toObject().value("patch").toObject().value("nev").toString(), "A");
    EXPECT_EQ(upgraded.newTempLocId(), -1000000005);
    // Each operation got its key, and keeps it from then on.
    const QString key = upgraded.operations().at(0).toObject()["key"].toString();
    EXPECT_EQ(key.size(), 36);
    SyncQueue reread;
    reread.load();
    EXPECT_EQ(reread.operations().at(0).toObject()["key"].toString(), key);
}

// A full disk, simulated by a limit on the size of the files this process writes (a tmpfs of
// its own cannot be mounted without root): the journal cannot grow.
TEST(SyncJournal, RefusedWriteIsNotAcknowledged) {
    QStringList reported;
    kept_file::setFailureReporter(
        [&](const QString &path, const QString &reason) { reported << path + ": " + reason; });
    SyncQueue queue;
    queue.setUserId("u1");
    queue.load();
    for (int i = 0; i < 10; ++i) runTask(enqueueNumber(queue, i));
    queue.flush();
    const QJsonArray acknowledged = queue.operations();

    testing_support::FileSizeLimit full(QFileInfo(SyncQueue::journalPath()).size());
    QString message;
    try {
        runTask(enqueueNumber(queue, 10));
    } catch (const QueueWriteError &e) {
        message = QString::fromUtf8(e.what());
        EXPECT_TRUE(e.isNoSpace());
    }
    full.lift();

    EXPECT_EQ(message, "not enough disk space to keep the change");
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_TRUE(reported.first().contains("sync_queue.journal")) << reported.first().toStdString();
    // Nothing of the refused change stays in memory, and the disk holds the acknowledged state.
    EXPECT_EQ(queue.operations(), acknowledged);
    {
        SyncQueue onDisk;
        onDisk.setUserId("u1");
        onDisk.load();
        EXPECT_EQ(onDisk.operations(), acknowledged);
    }
    // With room again the queue goes on.
    runTask(enqueueNumber(queue, 10));
    runTask(enqueueNumber(queue, 11));
    queue.flush();
    SyncQueue later;
    later.setUserId("u1");
    later.load();
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(holds(later.operations(), i)) << i;
    kept_file::setFailureReporter({});
}

// A journal that has outgrown its snapshot is folded into a new one only where the disk has room
// for it: under a file-size limit that a new snapshot would pass but the journal does not yet,
// every change is still taken (appended); the change that finally meets the limit is refused as
// lack of disk space, and so is the next one. With room again, everything acknowledged is there.
TEST(SyncJournal, NoRoomForANewSnapshotKeepsTheJournalGoing) {
    int next = 0;
    {
        SyncQueue queue;
        queue.setUserId("u1");
        queue.load();
        for (; next < 600; ++next) runTask(enqueueNumber(queue, 2 * next));
    }
    QList<int> acknowledged;
    for (int i = 0; i < next; ++i) acknowledged << 2 * i;
    SyncQueue queue;
    queue.setUserId("u1");
    queue.load();  // the snapshot holds the 600
    queue.flush();
    const qint64 snapshot = QFileInfo(SyncQueue::filePath()).size();
    ASSERT_GT(snapshot, 64 * 1024);

    testing_support::FileSizeLimit full(snapshot + 40'000);
    QStringList refusals;
    bool spaceEachTime = true;
    while (refusals.size() < 2 && next < 5000) {
        try {
            runTask(enqueueNumber(queue, 2 * next));
            if (refusals.isEmpty()) acknowledged << 2 * next;
        } catch (const QueueWriteError &e) {
            refusals << QString::fromUtf8(e.what());
            spaceEachTime = spaceEachTime && e.isNoSpace();
        }
        ++next;
        // Past the point where the journal outgrew the snapshot, nothing is refused yet.
        if (refusals.isEmpty()) continue;
        EXPECT_GT(QFileInfo(SyncQueue::journalPath()).size(), snapshot + 20'000)
            << "refused before the journal met the limit: " << refusals.first().toStdString();
    }
    full.lift();
    ASSERT_EQ(refusals.size(), 2);
    EXPECT_TRUE(spaceEachTime);
    for (const QString &r : refusals) EXPECT_EQ(r, "not enough disk space to keep the change");

    SyncQueue later;
    later.setUserId("u1");
    later.load();
    QSet<int> found;
    for (const QJsonValue &v : later.operations()) found.insert(v["payload"]["n"].toInt(-1));
    for (int n : acknowledged) ASSERT_TRUE(found.contains(n)) << n;
}
