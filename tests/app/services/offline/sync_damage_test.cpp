// The sync queue's two kept files damaged four ways each (cut short, overwritten with garbage,
// emptied, one byte changed) and the program started again: every acknowledged operation whose
// own bytes are intact is still queued, also after a further restart, and the damaged file is
// kept aside as it was.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <functional>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/offline/sync_queue.h"
#include "support/task_runner.h"
#include "support/test_files.h"

using testing_support::readFile;
using testing_support::runTask;
using testing_support::writeFile;

namespace {

// Operation i is an upsert whose payload holds n = i and the text "text-<i>-marker".
QCoro::Task<> enqueueNumber(SyncQueue &queue, int i) {
    return queue.genUpsert(
        QStringLiteral("budget_items"), QStringLiteral("id"),
        QJsonObject{{QStringLiteral("n"), i},
                    {QStringLiteral("t"), QStringLiteral("text-%1-marker").arg(i)}});
}

QSet<int> numbersIn(const QJsonArray &ops) {
    QSet<int> out;
    for (const QJsonValue &v : ops) out.insert(v["payload"]["n"].toInt(-1));
    return out;
}

QByteArray marker(int i) {
    return QStringLiteral("text-%1-marker").arg(i).toUtf8();
}

QStringList asideFiles() {
    return QDir(AppPaths::appSupportDir()).entryList({"*unreadable*"}, QDir::Files);
}

// Operations 0 and 1 in the snapshot, 2 and 3 acknowledged in the journal after it.
void fillQueue() {
    {
        SyncQueue queue;
        queue.setUserId("u1");
        queue.load();
        runTask(enqueueNumber(queue, 0));
        runTask(enqueueNumber(queue, 1));
    }
    SyncQueue queue;
    queue.setUserId("u1");
    queue.load();  // folds the journal into the snapshot
    runTask(enqueueNumber(queue, 2));
    runTask(enqueueNumber(queue, 3));
}

}  // namespace

TEST(SyncDamage, EveryIntactAcknowledgedOperationSurvives) {
    fillQueue();
    const QByteArray snapshot = readFile(SyncQueue::filePath());
    const QByteArray journal = readFile(SyncQueue::journalPath());
    ASSERT_TRUE(snapshot.contains(marker(1)) && !snapshot.contains(marker(2)));
    ASSERT_TRUE(journal.contains(marker(2)) && journal.contains(marker(3)));

    using Damage = std::function<QByteArray(const QByteArray &)>;
    // Cut in the middle of operation i's bytes.
    auto cutIn = [](int i) -> Damage {
        return [i](const QByteArray &b) { return b.left(b.indexOf(marker(i)) + 3); };
    };
    // Twelve bytes of garbage over operation i.
    auto garbageOver = [](int i) -> Damage {
        return [i](const QByteArray &b) {
            QByteArray out = b;
            out.replace(out.indexOf(marker(i)) - 6, 12, "\xff\xfe#{]\x01\x02\"\\~\x7f}");
            return out;
        };
    };
    const Damage empty = [](const QByteArray &) { return QByteArray(); };
    // One byte of operation 0's text changed: still valid JSON.
    const Damage textByte = [](const QByteArray &b) {
        QByteArray out = b;
        out[out.indexOf(marker(0))] = 'T';
        return out;
    };
    // One byte of the journal's header (the snapshot's digest) changed.
    const Damage headerByte = [](const QByteArray &b) {
        QByteArray out = b;
        const qsizetype at = out.indexOf("\"base\":\"") + 8;
        out[at] = out[at] == '0' ? '1' : '0';
        return out;
    };

    struct Case {
        const char *name;
        bool inJournal;
        Damage damage;
        QSet<int> survivors;
        bool keptAside;
    } cases[] = {
        {"snapshot cut short", false, cutIn(1), {0, 2, 3}, true},
        {"snapshot with garbage", false, garbageOver(1), {0, 2, 3}, true},
        {"snapshot emptied", false, empty, {2, 3}, true},
        {"snapshot with one changed byte", false, textByte, {0, 1, 2, 3}, true},
        // A journal cut in its last line may have lost an acknowledged operation: kept aside.
        {"journal cut short", true, cutIn(3), {0, 1, 2}, true},
        {"journal with garbage", true, garbageOver(2), {0, 1, 3}, true},
        {"journal emptied", true, empty, {0, 1}, true},
        {"journal with one changed byte", true, headerByte, {0, 1, 2, 3}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &f : asideFiles()) QFile::remove(QDir(AppPaths::appSupportDir()).filePath(f));
        writeFile(SyncQueue::filePath(), c.inJournal ? snapshot : c.damage(snapshot));
        writeFile(SyncQueue::journalPath(), c.inJournal ? c.damage(journal) : journal);
        const QByteArray damaged = c.inJournal ? c.damage(journal) : c.damage(snapshot);
        {
            SyncQueue queue;
            queue.setUserId("u1");
            queue.load();
            const QSet<int> found = numbersIn(queue.operations());
            for (int n : c.survivors) EXPECT_TRUE(found.contains(n)) << "operation " << n;
        }
        {
            SyncQueue again;
            again.setUserId("u1");
            again.load();
            const QSet<int> found = numbersIn(again.operations());
            for (int n : c.survivors) EXPECT_TRUE(found.contains(n)) << "after a second restart: " << n;
        }
        bool keptAsItWas = false;
        for (const QString &f : asideFiles())
            keptAsItWas = keptAsItWas ||
                          readFile(QDir(AppPaths::appSupportDir()).filePath(f)) == damaged;
        EXPECT_EQ(keptAsItWas, c.keptAside) << asideFiles().join(' ').toStdString();
    }
}
