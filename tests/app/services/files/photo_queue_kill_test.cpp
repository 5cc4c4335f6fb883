// The photo side under a kill at any moment: every photo whose import was acknowledged (copied
// into the local store and queued for upload) is still in the image index and the upload queue
// after a restart, and neither file is found damaged.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "support/task_runner.h"

using testing_support::runTask;

namespace {

constexpr int kPhotos = 500;
constexpr qint64 kLocation = 42;

}  // namespace

// The child: imports 500 small photos one by one into the given home and prints the number of
// each once its copy and its queue entry are acknowledged.
TEST(PhotoQueueChild, Import) {
    if (qEnvironmentVariable("KV_PHOTO_CHILD") != QLatin1String("import"))
        GTEST_SKIP() << "runs only as the child of the kill test";
    qputenv("KESTROVA_HOME", qgetenv("KV_CHILD_HOME"));
    const QString source = QDir(qEnvironmentVariable("KV_CHILD_HOME")).filePath("source.jpg");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'j'));
    f.close();
    LocalImageStore store;
    runTask(store.load());
    UploadQueue queue;
    runTask(queue.load());
    for (int i = 0; i < kPhotos; ++i) {
        const QString copy = runTask(store.copyIn(source, QStringLiteral("jpg"), kLocation));
        ASSERT_TRUE(runTask(store.settled()));
        runTask(queue.enqueue({PendingUpload(kLocation, copy, QStringLiteral("jpg"))}));
        std::printf("%d %s\n", i, copy.toUtf8().constData());
        std::fflush(stdout);
    }
}

TEST(PhotoQueueKill, EveryAcknowledgedPhotoSurvives) {
    QRandomGenerator random(4711);
    int killedMidway = 0;
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KV_PHOTO_CHILD", "import");
        env.insert("KV_CHILD_HOME", home.path());
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=PhotoQueueChild.Import"});
        ASSERT_TRUE(child.waitForStarted());
        child.waitForFinished(int(random.bounded(40, 900)));
        if (child.state() != QProcess::NotRunning) {
            child.kill();  // SIGKILL
            ++killedMidway;
        }
        child.waitForFinished();
        // The acknowledged photos: every whole line the child printed.
        QStringList acked;
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QList<QByteArray> parts = lines.at(i).split(' ');
            if (parts.size() == 2) acked << QString::fromUtf8(parts.at(1));
        }

        qputenv("KESTROVA_HOME", home.path().toUtf8());
        LocalImageStore store;
        runTask(store.load());
        UploadQueue queue;
        runTask(queue.load());
        const QStringList paths = store.pathsFor(kLocation);
        const QSet<QString> indexed(paths.begin(), paths.end());
        QSet<QString> queued;
        for (const PendingUpload &u : queue.entries()) queued.insert(u.path());
        for (const QString &path : acked) {
            if (!indexed.contains(path) || !queued.contains(path)) {
                ADD_FAILURE() << "acknowledged photo " << path.toStdString() << " of "
                              << acked.size() << (indexed.contains(path) ? "" : " not indexed")
                              << (queued.contains(path) ? "" : " not queued");
                break;
            }
        }
        const QStringList aside =
            QDir(AppPaths::appSupportDir()).entryList({"*unreadable*"}, QDir::Files);
        EXPECT_TRUE(aside.isEmpty()) << aside.join(' ').toStdString();
    }
    EXPECT_GE(killedMidway, 6);
}
