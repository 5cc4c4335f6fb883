// The local copies of imported photos and their index file, on real files under the test's own
// application-support folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/files/local_image_store.h"
#include "support/file_size_limit.h"
#include "support/task_runner.h"
#include "support/test_files.h"

using testing_support::runTask;

using testing_support::readFile;
using testing_support::writeFile;

namespace {

// The index file once the store has written every change.
QJsonObject indexFile(LocalImageStore &store) {
    // Changes reach the index file only some time after the call that made them, so the flush has
    // to come before the read. Text that does not parse gives an empty object here, so a check
    // that a key is missing proves something only next to one that finds another key.
    store.flush();
    return QJsonDocument::fromJson(readFile(LocalImageStore::indexFilePath())).object();
}

// Each test gets a new store that has read nothing yet. A test that wants the index file read
// calls load() itself.
class LocalImageStoreTest : public ::testing::Test {
protected:
    QString source(const QString &name, const QByteArray &bytes = "photo bytes") {
        const QString path = sources.filePath(name);
        // A name may bring folders of its own, as "my.photos/IMG" does, and these have to exist
        // before the file is written.
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, bytes);
        return path;
    }
    // Declared before the store, so the store is destroyed first and the source files outlast it.
    QTemporaryDir sources;
    LocalImageStore store;
};

TEST_F(LocalImageStoreTest, CopyInKeepsACopyNamedByLocationTimeAndHashAndIndexesIt) {
    const QString a = source("IMG_0001.JPG", "first");
    const QString first = runTask(store.copyIn(a, "jpg", 42));
    const QString second = runTask(store.copyIn(a, "jpg", 42));
    const QString temp = runTask(store.copyIn(source("b.png", "second"), "png", -1000000000));

    EXPECT_EQ(QFileInfo(first).absolutePath(), QDir(LocalImageStore::imagesDir()).absolutePath());
    // The id, sixteen digits, a number of one to eight digits without padding, then the extension
    // as it was passed: "jpg", not the "JPG" of the source's name.
    EXPECT_TRUE(QRegularExpression("^42_\\d{16}_\\d{1,8}\\.jpg$")
                    .match(QFileInfo(first).fileName())
                    .hasMatch())
        << first.toStdString();
    EXPECT_TRUE(QFileInfo(temp).fileName().startsWith("-1000000000_"));
    EXPECT_NE(first, second) << "the same source twice gives two copies";
    EXPECT_EQ(readFile(first), "first");
    EXPECT_EQ(readFile(a), "first") << "the source stays";

    EXPECT_EQ(store.pathsFor(42), (QStringList{first, second}));
    // Three copies, three steps: the version goes up by one with each indexed copy, even on a
    // store that was never loaded.
    EXPECT_EQ(store.version().value(), 3);
    const QJsonObject index = indexFile(store);
    // QJsonObject returns its keys sorted as text, and "-" comes before "4".
    EXPECT_EQ(index.keys(), (QStringList{"-1000000000", "42"}));
    EXPECT_EQ(index["42"].toArray().toVariantList(), (QVariantList{first, second}));

    // A new store (the next start) reads the index back.
    LocalImageStore next;
    runTask(next.load());
    EXPECT_EQ(next.pathsFor(42), (QStringList{first, second}));
    EXPECT_EQ(next.pathsFor(-1000000000), QStringList{temp});
    // The version counts the changes within one store object and is not saved: the load is the
    // first change this store sees.
    EXPECT_EQ(next.version().value(), 1);
}

TEST_F(LocalImageStoreTest, CopyInFailuresReachTheCallerAndAnExtensionCannotLeaveTheFolder) {
    EXPECT_THROW(runTask(store.copyIn(sources.filePath("missing.jpg"), "jpg", 1)),
                 std::runtime_error);
    EXPECT_TRUE(store.pathsFor(1).isEmpty());
    // Forces out a write that might be waiting, so the missing file below shows that the failed
    // copy asked for none.
    store.flush();
    EXPECT_FALSE(QFileInfo::exists(LocalImageStore::indexFilePath()));

    // A full disk is said as such, and leaves no part of a copy behind.
    const QString big = source("big.jpg", QByteArray(64 * 1024, 'j'));
    std::string why;
    {
        testing_support::FileSizeLimit full(4096);
        try {
            runTask(store.copyIn(big, "jpg", 1));
        } catch (const std::runtime_error &e) {
            // If nothing is thrown, the text stays empty and the check of its beginning fails.
            why = e.what();
        }
    }
    EXPECT_TRUE(QString::fromStdString(why).startsWith("not enough disk space to copy " + big))
        << why;
    EXPECT_TRUE(store.pathsFor(1).isEmpty());
    EXPECT_TRUE(QDir(LocalImageStore::imagesDir()).entryList(QDir::Files).isEmpty());

    // The last dot-separated part of "my.photos/IMG" is "photos/IMG".
    const QString copy = runTask(store.copyIn(source("my.photos/IMG", "x"), "photos/../IMG", 1));
    EXPECT_EQ(QFileInfo(copy).absolutePath(), QDir(LocalImageStore::imagesDir()).absolutePath());
    // From "photos/../IMG" the slashes and dots are gone and the letters stay, which leaves
    // "photosIMG" as one extension.
    EXPECT_TRUE(copy.endsWith(".photosIMG")) << copy.toStdString();
}

TEST_F(LocalImageStoreTest, LoadSkipsWhatIsNoListOfPathsAndCountsABrokenFileAsEmpty) {
    QDir().mkpath(AppPaths::appSupportDir());
    // Key 7 mixes paths with a number and a null, "x" is no id, 8 holds a bare string instead of a
    // list, and -3 has an empty list. None of these may stop the good paths of 7 from loading.
    writeFile(LocalImageStore::indexFilePath(),
              R"({"7":["/a.jpg",5,null,"/b.jpg"],"x":["/c.jpg"],"8":"/d.jpg","-3":[]})");
    runTask(store.load());
    EXPECT_EQ(store.pathsFor(7), (QStringList{"/a.jpg", "/b.jpg"}));
    EXPECT_TRUE(store.pathsFor(8).isEmpty());
    EXPECT_EQ(store.version().value(), 1);
    runTask(store.load());  // only the first call reads
    EXPECT_EQ(store.version().value(), 1);

    writeFile(LocalImageStore::indexFilePath(), "{not json");
    // It takes a second store to read the file again, because the first ignores further loads.
    LocalImageStore broken;
    runTask(broken.load());
    EXPECT_TRUE(broken.pathsFor(7).isEmpty());
    EXPECT_EQ(broken.version().value(), 1);
}

TEST_F(LocalImageStoreTest, FirstForGivesTheFirstCopyThatStillExists) {
    const QString a = runTask(store.copyIn(source("a.jpg"), "jpg", 5));
    const QString b = runTask(store.copyIn(source("b.jpg"), "jpg", 5));
    EXPECT_EQ(store.firstFor(5), a);
    // The file goes behind the store's back, so firstFor() has to look at the disk on each call
    // and step over a listed path whose file is gone.
    QFile::remove(a);
    EXPECT_EQ(store.firstFor(5), b);
    QFile::remove(b);
    EXPECT_TRUE(store.firstFor(5).isNull());
    EXPECT_TRUE(store.firstFor(6).isNull());
}

TEST_F(LocalImageStoreTest, TakePathsRemapAndDropMoveTheListsAndSaveEachChange) {
    const QString a = runTask(store.copyIn(source("a.jpg"), "jpg", 1));
    const QString b = runTask(store.copyIn(source("b.jpg"), "jpg", 1));
    const QString c = runTask(store.copyIn(source("c.jpg"), "jpg", 2));
    // Taken after the three copies, so the checks below count only the steps of the calls that
    // follow.
    int version = store.version().value();

    // Paths the source never held still reach the target; an emptied list goes.
    runTask(store.takePaths(1, {b, "/elsewhere.jpg"}, 2));
    EXPECT_EQ(store.pathsFor(1), QStringList{a});
    EXPECT_EQ(store.pathsFor(2), (QStringList{c, b, "/elsewhere.jpg"}));
    EXPECT_EQ(store.version().value(), ++version);
    runTask(store.takePaths(1, {}, 2));
    EXPECT_EQ(store.version().value(), version);

    runTask(store.remapLocation(1, 2));
    EXPECT_TRUE(store.pathsFor(1).isEmpty());
    EXPECT_EQ(store.pathsFor(2), (QStringList{c, b, "/elsewhere.jpg", a}));
    EXPECT_EQ(store.version().value(), ++version);
    // The emptied list loses its key instead of staying as an empty array. The four paths found
    // under "2" show that the file was really read.
    EXPECT_FALSE(indexFile(store).contains("1"));
    EXPECT_EQ(indexFile(store)["2"].toArray().size(), 4);

    // An id without photos: nothing changes, version stays.
    runTask(store.remapLocation(99, 2));
    EXPECT_EQ(store.version().value(), version);

    runTask(store.dropPath(2, b));
    EXPECT_EQ(store.pathsFor(2), (QStringList{c, "/elsewhere.jpg", a}));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_EQ(store.version().value(), ++version);
    // Without a list only the file goes.
    runTask(store.dropPath(77, c));
    EXPECT_FALSE(QFileInfo::exists(c));
    EXPECT_EQ(store.version().value(), version);
    // The three are c, /elsewhere.jpg and a: dropping c under id 77 deleted its file but left list
    // 2 alone, so a listed path may have no file.
    EXPECT_EQ(indexFile(store)["2"].toArray().size(), 3);
}

}  // namespace
