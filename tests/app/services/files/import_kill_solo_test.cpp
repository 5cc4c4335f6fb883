// A folder import killed while it copies: the copy it made last is in the images folder but not
// yet in the index. The start-up check of the photo queue leaves no copy that nothing names, and
// every indexed copy is queued.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/files/kept_file.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "support/task_runner.h"

using testing_support::runTask;

namespace {

constexpr qint64 kLocation = 42;
constexpr int kKillAtCopy = 3;

void killAtIndexWrite(const QString &path) {
    static int writes = 0;
    if (path == LocalImageStore::indexFilePath() && ++writes == kKillAtCopy)
        ::kill(::getpid(), SIGKILL);
}

}  // namespace

// The child: imports photos one by one (copy, index, queue) and is killed (SIGKILL, by itself)
// when the index is about to take its third copy.
TEST(ImportKillChild, Import) {
    if (qEnvironmentVariableIsEmpty("KV_IMPORT_CHILD"))
        GTEST_SKIP() << "runs only as the child of the kill test";
    qputenv("KESTROVA_HOME", qgetenv("KV_IMPORT_CHILD"));
    LocalImageStore store;
    runTask(store.load());
    UploadQueue queue(nullptr, &store);
    runTask(queue.load());
    kept_file::setBeforeRenameHook(&killAtIndexWrite);
    for (int i = 0; i < 10; ++i) {
        const QString source = AppPaths::appSupportFile(QStringLiteral("src%1.jpg").arg(i));
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, char('a' + i)));
        f.close();
        const QString copy = runTask(store.copyIn(source, QStringLiteral("jpg"), kLocation));
        ASSERT_TRUE(runTask(store.settled()));
        runTask(queue.enqueue({PendingUpload(kLocation, copy, QStringLiteral("jpg"))}));
    }
    ADD_FAILURE() << "not killed";
}

TEST(ImportKill, NoCopyIsLeftThatNothingNames) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_IMPORT_CHILD", qEnvironmentVariable("KESTROVA_HOME"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ImportKillChild.Import"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(60'000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QDir images(LocalImageStore::imagesDir());
    ASSERT_EQ(images.entryList(QDir::Files).size(), kKillAtCopy) << "the killed import's copies";

    LocalImageStore store;
    UploadQueue queue(nullptr, &store);
    runTask(queue.loadReconciled());
    QSet<QString> named;
    for (const QString &path : store.pathsFor(kLocation)) named.insert(path);
    QSet<QString> queued;
    for (const PendingUpload &entry : queue.entries()) queued.insert(entry.path());
    EXPECT_EQ(named.size(), kKillAtCopy - 1);
    EXPECT_EQ(queued, named);
    for (const QFileInfo &info : images.entryInfoList(QDir::Files))
        EXPECT_TRUE(named.contains(info.absoluteFilePath()))
            << info.fileName().toStdString() << " is named by nothing";
}
