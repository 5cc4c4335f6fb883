// The photo upload queue's kept files without a backend: the start that settles the queue against
// the image store after a stop at any moment (the files a killed program leaves are written here
// directly), and a full disk under an enqueue.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/files/kept_file.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/frame/error_reporter.h"
#include "support/file_size_limit.h"
#include "support/task_runner.h"
#include "support/test_files.h"

using testing_support::runTask;
using testing_support::spinUntil;

using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

QByteArray json(const QJsonValue &value) {
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

QStringList sentOnDisk() {
    QStringList out;
    for (const QJsonValue &v :
         QJsonDocument::fromJson(readFile(LocalImageStore::sentFilePath())).array())
        out << v.toString();
    return out;
}

bool reported(const QString &text) {
    for (const QJsonObject &r : ErrorReporter::instance().queue())
        if (r.value(QStringLiteral("hiba")).toString().contains(text)) return true;
    return false;
}

// (location, path) of each entry in queue order.
using Entries = QList<std::pair<qint64, QString>>;
Entries entriesOf(const QList<PendingUpload> &list) {
    Entries out;
    for (const PendingUpload &e : list) out.append({e.locationId(), e.path()});
    return out;
}

// A program's start over the files on disk: a new store and queue (no backend: nothing is sent).
struct Start {
    LocalImageStore store;
    UploadQueue queue{nullptr, &store};
    Start() { runTask(queue.loadReconciled()); }
    ~Start() {
        queue.flush();
        store.flush();
    }
};

class UploadQueueFilesTest : public ::testing::Test {
protected:
    // A copy in the images folder, as LocalImageStore::copyIn leaves it.
    QString copy(const QString &name, const QByteArray &bytes = "photo bytes") {
        const QString path = QDir(LocalImageStore::imagesDir()).filePath(name);
        writeFile(path, bytes);
        return path;
    }
    QString missing(const QString &name) const {
        return QDir(LocalImageStore::imagesDir()).filePath(name);
    }
};

TEST_F(UploadQueueFilesTest, AStartQueuesLostCopiesOnceAndDropsEntriesWhoseCopyIsGone) {
    const qint64 temporary = -1000000001;
    const QString lost = copy("5_1_1.jpg"), waiting = copy("5_2_2.jpg"), sent = copy("5_3_3.jpg");
    const QString lostOffline = copy("-1000000001_4_4.png");
    const QString gone = missing("5_5_5.jpg"), uploadedGone = missing("5_6_6.jpg");
    const QString empty = copy("5_7_7.jpg", "");
    writeFile(LocalImageStore::indexFilePath(),
              json(QJsonObject{{"5", QJsonArray{lost, waiting, sent, gone, uploadedGone, empty}},
                               {QString::number(temporary), QJsonArray{lostOffline}}}));
    writeFile(LocalImageStore::sentFilePath(), json(QJsonArray{sent, "/elsewhere/old.jpg"}));
    writeFile(UploadQueue::filePath(),
              json(QJsonArray{QJsonObject{{"l", 5}, {"p", waiting}, {"e", "jpg"}},
                              QJsonObject{{"l", 5}, {"p", gone}, {"e", "jpg"}, {"uid", "u1"}},
                              QJsonObject{{"l", 5},
                                          {"p", uploadedGone},
                                          {"e", "jpg"},
                                          {"url", "https://example.test/x.jpg"}}}));
    LogCapture log;
    Entries afterFirst;
    {
        Start start;
        // The waiting copy stays once, the uploaded one keeps its place, the lost ones follow
        // (location by location in id order); the sent and the empty copy are not queued.
        afterFirst = entriesOf(start.queue.entries());
        EXPECT_EQ(afterFirst,
                  (Entries{{5, waiting}, {5, uploadedGone}, {temporary, lostOffline}, {5, lost}}));
        EXPECT_EQ(start.queue.entries()[2].extension(), "png");
        // The file holds that before the queue runs; no flush.
        EXPECT_EQ(entriesOf([] {
                      QList<PendingUpload> onDisk;
                      for (const QJsonValue &v :
                           QJsonDocument::fromJson(readFile(UploadQueue::filePath())).array())
                          onDisk << PendingUpload::fromJson(v.toObject());
                      return onDisk;
                  }()),
                  afterFirst);
        // The entry whose copy is gone left the store too, and was reported and logged.
        EXPECT_FALSE(start.store.pathsFor(5).contains(gone));
        EXPECT_TRUE(reported(QStringLiteral("its copy \"5_5_5.jpg\" is missing or empty")));
        EXPECT_FALSE(log.lines.filter("[upload] the copy").filter("5_5_5.jpg").isEmpty())
            << log.lines.join('\n').toStdString();
        EXPECT_FALSE(reported(QStringLiteral("5_6_6.jpg")));
    }
    EXPECT_EQ(sentOnDisk(), QStringList{sent}) << "the record keeps only copies of the index";

    // The next start finds them queued: nothing doubles, nothing more is reported.
    {
        Start again;
        EXPECT_EQ(entriesOf(again.queue.entries()), afterFirst);
    }

    // A merge moves a sent copy to other locations: still sent. A dropped copy leaves the
    // record, and its entry goes at the next start.
    {
        Start merged;
        runTask(merged.store.takePaths(5, {sent}, 9));
        runTask(merged.store.remapLocation(9, 10));
        merged.store.markSent(lost);
        EXPECT_TRUE(runTask(merged.store.sentSaved()));
        EXPECT_EQ(sentOnDisk(), (QStringList{lost, sent}));
        runTask(merged.store.dropPath(5, lost));
        merged.store.flush();
        EXPECT_EQ(sentOnDisk(), QStringList{sent});
    }
    Start last;
    EXPECT_EQ(last.store.pathsFor(10), QStringList{sent});
    EXPECT_EQ(entriesOf(last.queue.entries()),
              (Entries{{5, waiting}, {5, uploadedGone}, {temporary, lostOffline}}));
}

TEST_F(UploadQueueFilesTest, FilesOfTheFormerFormatQueueNothingAgainAndACopyLostAfterThemIs) {
    // An index and a queue as they were before the sent record: a copy that is queued and two
    // that went out long ago.
    const QString queued = copy("7_1_1.jpg"), oldA = copy("7_2_2.jpg"), oldB = copy("8_3_3.jpg");
    const QByteArray index =
        json(QJsonObject{{"7", QJsonArray{queued, oldA}}, {"8", QJsonArray{oldB}}});
    const QByteArray queue = json(QJsonArray{QJsonObject{{"l", 7}, {"p", queued}, {"e", "jpg"}}});
    writeFile(LocalImageStore::indexFilePath(), index);
    writeFile(UploadQueue::filePath(), queue);
    QString fresh;
    {
        Start start;
        EXPECT_EQ(entriesOf(start.queue.entries()), (Entries{{7, queued}}));
        EXPECT_EQ(readFile(UploadQueue::filePath()), queue) << "the queue file is not rewritten";
        EXPECT_EQ(readFile(LocalImageStore::indexFilePath()), index);
        QStringList all{queued, oldA, oldB};
        all.sort();
        EXPECT_EQ(sentOnDisk(), all) << "written at the start, before any copy";

        // A photo copied in after that start, and the program killed before its queuing.
        QTemporaryDir sources;
        const QString source = sources.filePath("new.jpg");
        writeFile(source, "new photo");
        fresh = runTask(start.store.copyIn(source, "jpg", 8));
    }
    Start next;
    EXPECT_EQ(entriesOf(next.queue.entries()), (Entries{{7, queued}, {8, fresh}}));
}

TEST_F(UploadQueueFilesTest, AStartWithoutAnyFileIsEmptyAndAnUnreadableRecordCountsAllAsSent) {
    {
        Start start;
        EXPECT_TRUE(start.queue.entries().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(UploadQueue::filePath()));
        EXPECT_EQ(readFile(LocalImageStore::sentFilePath()), "[]");
    }
    const QString a = copy("3_1_1.jpg");
    writeFile(LocalImageStore::indexFilePath(), json(QJsonObject{{"3", QJsonArray{a}}}));
    writeFile(LocalImageStore::sentFilePath(), "[\"/x");
    Start start;
    EXPECT_TRUE(start.queue.entries().isEmpty());
    EXPECT_EQ(QDir(AppPaths::appSupportDir())
                  .entryList({"local_images_sent.unreadable-*.json"}, QDir::Files)
                  .size(),
              1);
    EXPECT_EQ(sentOnDisk(), QStringList{a});
}

// The full disk of the kept-file tests (a limit on the size of the files this process writes):
// the enqueue is refused loudly, the file keeps the last acknowledged entries, and with room
// again the queue goes on.
TEST_F(UploadQueueFilesTest,
       AnEnqueueOnAFullDiskIsRefusedAndReportedAndTheFileKeepsTheAcknowledged) {
    ErrorReporter reporter;
    runTask(reporter.init());
    LocalImageStore store;
    UploadQueue queue(nullptr, &store);
    runTask(queue.load());
    const QList<PendingUpload> acknowledged{PendingUpload(-7, copy("a.jpg"), "jpg"),
                                            PendingUpload(-7, copy("b.jpg"), "jpg")};
    runTask(queue.enqueue(acknowledged));
    const QByteArray before = readFile(UploadQueue::filePath());
    ASSERT_EQ(QJsonDocument::fromJson(before).array().size(), 2);

    const PendingUpload refused(-7, copy("c.jpg"), "jpg");
    QString message;
    {
        testing_support::FileSizeLimit full(before.size());
        try {
            runTask(queue.enqueue({refused}));
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
        }
    }
    EXPECT_EQ(message, "not enough disk space to keep the change");
    EXPECT_EQ(readFile(UploadQueue::filePath()), before);
    {
        UploadQueue onDisk(nullptr, &store);
        runTask(onDisk.load());
        // Each kept its object key; the rest is as queued.
        QList<PendingUpload> read;
        for (const PendingUpload &entry : onDisk.entries()) {
            EXPECT_FALSE(entry.objectKey().isEmpty());
            read << entry.withObjectKey({});
        }
        EXPECT_EQ(read, acknowledged);
    }
    EXPECT_TRUE(spinUntil([&] {
        for (const QJsonObject &r : reporter.queue())
            if (r.value(QStringLiteral("hiba")).toString().contains("upload_queue.json"))
                return true;
        return false;
    }));

    // Room again: the next enqueue is acknowledged, with the refused entry still in memory.
    runTask(queue.enqueue({PendingUpload(-7, copy("d.jpg"), "jpg")}));
    const QJsonArray after = QJsonDocument::fromJson(readFile(UploadQueue::filePath())).array();
    ASSERT_EQ(after.size(), 4);
    EXPECT_TRUE(after[3]["p"].toString().endsWith("d.jpg"));
    kept_file::setFailureReporter({});
}

}  // namespace
