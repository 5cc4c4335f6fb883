// A photo whose upload went through while the uploader was killed, before it could note the
// address: the next start uploads it again under the same object key, so the stored objects are
// exactly the queued photos, none left over.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "support/project_fixture.h"

using namespace std::chrono_literals;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

constexpr int kPhotos = 3;

std::unique_ptr<backend::BackendClient> signedIn(const QString &url, const QString &anonKey,
                                                 const QString &email, const QString &password) {
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = 15'000;
    auto client = std::make_unique<backend::BackendClient>(url, anonKey, options);
    runTask(client->initialize());
    runTask(client->auth().signInWithPassword(email, password));
    return client;
}

}  // namespace

// The child: signs in, starts the queue the parent filled, and is killed (SIGKILL, by itself) as
// soon as the first upload has answered, before its address reaches the queue file.
TEST(UploadRetryChild, UploadUntilKilled) {
    if (qEnvironmentVariableIsEmpty("KV_UPLOAD_CHILD"))
        GTEST_SKIP() << "runs only as the child of the kill test";
    qputenv("KESTROVA_HOME", qgetenv("KV_UPLOAD_CHILD"));
    auto client = signedIn(qEnvironmentVariable("KV_URL"), qEnvironmentVariable("KV_ANON"),
                           qEnvironmentVariable("KV_EMAIL"), qEnvironmentVariable("KV_PASSWORD"));
    LocalImageStore store;
    UploadQueue queue(client.get(), &store);
    QObject::connect(&queue, &UploadQueue::uploadFinished, &queue,
                     [](const PendingUpload &, const QString &url) {
                         if (!url.isNull()) ::kill(::getpid(), SIGKILL);
                     });
    runTask(queue.loadReconciled());
    spinUntil([] { return false; }, 30s);
    ADD_FAILURE() << "no upload answered";
}

class UploadRetry : public project_fixture::SignedInProject {};

TEST_F(UploadRetry, AnUploadSentAgainStoresNothingNew) {
    const qint64 location = makeLocation();
    {
        // Queued with nobody signed in on the queue's side: nothing goes out yet.
        LocalImageStore store;
        runTask(store.load());
        UploadQueue queue(nullptr, &store);
        runTask(queue.load());
        QList<PendingUpload> photos;
        for (int i = 0; i < kPhotos; ++i) {
            const QString source = AppPaths::appSupportFile(QStringLiteral("src%1.jpg").arg(i));
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4000 + i, char('a' + i)));
            f.close();
            photos << PendingUpload(location, runTask(store.copyIn(source, "jpg", location)), "jpg");
        }
        ASSERT_TRUE(runTask(store.settled()));
        runTask(queue.enqueue(photos));
        queue.flush();
    }
    // The session file belongs to the child from here on.
    client.reset();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_UPLOAD_CHILD", qEnvironmentVariable("KESTROVA_HOME"));
    env.insert("KV_URL", LocalBackend::shared().url());
    env.insert("KV_ANON", LocalBackend::shared().anonKey());
    env.insert("KV_EMAIL", email);
    env.insert("KV_PASSWORD", password);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=UploadRetryChild.UploadUntilKilled"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(120'000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
    const auto stored = [&] {
        return sqlValue("select count(*) from storage.objects where name like $1",
                        {QStringLiteral("images/%1/%%").arg(userId)})
            .toInt();
    };
    ASSERT_GE(stored(), 1) << "the upload the child was killed after is stored";

    // The next start finishes the queue.
    auto again = signedIn(LocalBackend::shared().url(), LocalBackend::shared().anonKey(), email,
                          password);
    LocalImageStore store;
    UploadQueue queue(again.get(), &store);
    runTask(queue.loadReconciled());
    ASSERT_TRUE(spinUntil([&] { return queue.entries().isEmpty() && !queue.isProcessing(); }, 60s));
    EXPECT_EQ(row(location).value("kepek").toArray().size(), kPhotos);
    EXPECT_EQ(stored(), kPhotos) << "every photo stored once";
}
