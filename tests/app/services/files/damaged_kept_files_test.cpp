// A kept file of the photo side that cannot be read is renamed aside and said so in the log,
// never loaded as empty and then overwritten; an upload acknowledged is on the disk.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "support/task_runner.h"
#include "support/test_files.h"

using testing_support::runTask;

using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

}  // namespace

TEST(DamagedKeptFiles, RenamedAsideAndReported) {
    const QByteArray damaged = R"([{"l":5,"p":"/x/a.jpg","e":"jpg"},{"l":)";
    struct Case {
        const char *name;
        QString path;
        QString pattern;
        QString logPrefix;
        std::function<void()> loadAndSave;
    } cases[] = {
        {"upload queue", UploadQueue::filePath(), "upload_queue.unreadable-*.json", "[upload] ",
         [] {
             UploadQueue queue;
             runTask(queue.load());
             runTask(queue.enqueue({PendingUpload(-7, "/x/b.jpg", "jpg")}));
             queue.flush();
         }},
        {"image index", LocalImageStore::indexFilePath(), "local_images_index.unreadable-*.json",
         "[images] ",
         [] {
             LocalImageStore store;
             runTask(store.load());
             runTask(store.remapLocation(1, 2));
             runTask(store.takePaths(3, {"/x/c.jpg"}, 4));
             store.flush();
         }},
        {"sent photos", LocalImageStore::sentFilePath(), "local_images_sent.unreadable-*.json",
         "[images] ",
         [] {
             LocalImageStore store;
             runTask(store.load());
             store.flush();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.path, damaged);
        LogCapture log;
        c.loadAndSave();
        const QStringList aside =
            QDir(AppPaths::appSupportDir()).entryList({c.pattern}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(QDir(AppPaths::appSupportDir()).filePath(aside.first())), damaged);
        EXPECT_FALSE(log.lines.filter(c.logPrefix + "unreadable file").isEmpty())
            << log.lines.join('\n').toStdString();
        // The store went on with a file of its own.
        EXPECT_TRUE(QJsonDocument::fromJson(readFile(c.path)).isArray() ||
                    QJsonDocument::fromJson(readFile(c.path)).isObject());
    }
}

TEST(DamagedKeptFiles, AcknowledgedUploadIsOnTheDisk) {
    UploadQueue queue;
    runTask(queue.load());
    runTask(queue.enqueue({PendingUpload(-7, "/x/b.jpg", "jpg")}));
    // No flush: the enqueue returned only once the file held the entry.
    const QJsonArray entries = QJsonDocument::fromJson(readFile(UploadQueue::filePath())).array();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0]["p"].toString(), "/x/b.jpg");
}
