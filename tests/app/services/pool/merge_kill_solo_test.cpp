// A merge killed at any of its steps is whole or not done at all, and the next start uploads the
// loser's queued photos to the location that holds its photos. Photos still queued for a location
// the backend merged away follow it; those of a location deleted for good leave the queue once,
// kept in a file of their own.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <functional>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/files/kept_file.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/pool/location_merge.h"
#include "support/project_fixture.h"
#include "support/test_files.h"

using namespace std::chrono_literals;
using testing_support::LocalBackend;
using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

constexpr int kPhotos = 3;

std::unique_ptr<backend::BackendClient> signedIn(const QString &url, const QString &anonKey,
                                                 const QString &email, const QString &password) {
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportFile(QStringLiteral("session"));
    options.useKeychain = false;
    options.autoRefresh = false;
    options.requestTimeoutMs = 15'000;
    auto client = std::make_unique<backend::BackendClient>(url, anonKey, options);
    runTask(client->initialize());
    runTask(client->auth().signInWithPassword(email, password));
    return client;
}

// The photo side's files as the disk holds them: the image index's copies and the queue's
// locations, per location id.
QMap<qint64, int> copiesOnDisk() {
    QMap<qint64, int> out;
    const QJsonObject index =
        QJsonDocument::fromJson(readFile(LocalImageStore::indexFilePath())).object();
    for (auto it = index.begin(); it != index.end(); ++it)
        out[it.key().toLongLong()] += int(it.value().toArray().size());
    return out;
}
QMap<qint64, int> uploadsOnDisk() {
    QMap<qint64, int> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(readFile(UploadQueue::filePath())).array())
        out[v["l"].toInteger()] += 1;
    return out;
}

// Slows every write of the two photo files down, as a busy disk does: the merge request goes out
// only once they are written, or the kill catches them unwritten.
void slowPhotoFiles(const QString &path) {
    if (path == LocalImageStore::indexFilePath() || path == UploadQueue::filePath())
        QThread::msleep(3000);
}

}  // namespace

// The child: merges KV_LOSE into KV_KEEP; the parent kills it once the backend has done the fold.
TEST(MergeKillChild, Merge) {
    if (qEnvironmentVariableIsEmpty("KV_MERGE_CHILD"))
        GTEST_SKIP() << "runs only as the child of the kill test";
    qputenv("KESTROVA_HOME", qgetenv("KV_MERGE_CHILD"));
    auto client = signedIn(qEnvironmentVariable("KV_URL"), qEnvironmentVariable("KV_ANON"),
                           qEnvironmentVariable("KV_EMAIL"), qEnvironmentVariable("KV_PASSWORD"));
    SyncQueue queue;
    LocationService service(*client, &queue);
    LocalImageStore store;
    runTask(store.load());
    UploadQueue uploads(nullptr, &store);
    runTask(uploads.load());
    const qint64 keep = qEnvironmentVariable("KV_KEEP").toLongLong();
    const qint64 lose = qEnvironmentVariable("KV_LOSE").toLongLong();
    const QList<Location> rows = runTask(service.fetchByIds({keep, lose}));
    ASSERT_EQ(rows.size(), 2);
    const Location &kept = rows[0].id == keep ? rows[0] : rows[1];
    const Location &lost = rows[0].id == keep ? rows[1] : rows[0];
    const LocationMerge merge = LocationMerge::plan(kept, lost, &store);
    kept_file::setBeforeRenameHook(&slowPhotoFiles);
    runTask(merge.run(service, &uploads, &store));
    spinUntil([] { return false; }, 60s);
}

class MergeKill : public project_fixture::SignedInProject {
protected:
    // Copies of `count` photos of the location in the image store, queued for upload with
    // nobody signed in on the queue's side.
    void queuePhotos(qint64 location, int count) {
        LocalImageStore store;
        runTask(store.load());
        UploadQueue queue(nullptr, &store);
        runTask(queue.load());
        QList<PendingUpload> photos;
        for (int i = 0; i < count; ++i) {
            const QString source =
                AppPaths::appSupportFile(QStringLiteral("src%1_%2.jpg").arg(location).arg(i));
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(2000 + i, char('a' + i)));
            f.close();
            photos << PendingUpload(location, runTask(store.copyIn(source, "jpg", location)), "jpg");
        }
        ASSERT_TRUE(runTask(store.settled()));
        runTask(queue.enqueue(photos));
        queue.flush();
    }
    bool exists(qint64 id) {
        return sqlValue("select count(*) from public.locations where id = $1", {id}) == "1";
    }
    int photosOf(qint64 id) { return int(row(id).value("kepek").toArray().size()); }
    // The next start with a signed-in user, until the queue has done what it can.
    void restartAndUpload() {
        LocalImageStore store;
        UploadQueue queue(client.get(), &store);
        runTask(queue.loadReconciled());
        ASSERT_TRUE(spinUntil([&] { return !queue.isProcessing(); }, 60s));
        runTask(queue.process());
        queue.flush();
        store.flush();
    }
};

// A merge killed at each of its steps: at the first write the backend shows (photos, a filled
// column or the loser gone), and once the kept location holds the loser's local copies on the
// disk. The backend shows the two locations as before or the merged one, never the loser beside
// a kept location that already holds its photos and fields; after the next start the loser's
// queued photos are uploaded to whichever location holds the loser's photos.
TEST_F(MergeKill, AMergeKilledAtAnyStepIsWholeOrNotAtAll) {
    const QStringList urls{"https://x/a.jpg", "https://x/b.jpg", "https://x/c.jpg"};
    struct Point {
        const char *name;
        std::function<bool(qint64 keep, qint64 lose)> reached;
    };
    const QList<Point> points{
        {"the first write",
         [this](qint64 keep, qint64 lose) {
             return !exists(lose) || photosOf(keep) > 0 ||
                    !row(keep).value("tulajdonos_nev").isNull();
         }},
        {"the copies on the disk under the kept location",
         [](qint64 keep, qint64) { return copiesOnDisk().contains(keep); }},
    };
    for (const Point &point : points) {
        SCOPED_TRACE(point.name);
        QFile::remove(UploadQueue::filePath());
        QFile::remove(LocalImageStore::indexFilePath());
        QFile::remove(LocalImageStore::sentFilePath());
        const qint64 keep = makeLocation(QStringLiteral("Malom"));
        const qint64 lose = makeLocation(QStringLiteral("Malom 2"));
        sqlValue(
            "update public.locations set kepek = $2::text[], tulajdonos_nev = 'Kiss Anna' "
            "where id = $1",
            {lose, "{" + urls.join(",") + "}"});
        queuePhotos(lose, kPhotos);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KV_MERGE_CHILD", qEnvironmentVariable("KESTROVA_HOME"));
        env.insert("KV_URL", LocalBackend::shared().url());
        env.insert("KV_ANON", LocalBackend::shared().anonKey());
        env.insert("KV_EMAIL", email);
        env.insert("KV_PASSWORD", password);
        env.insert("KV_KEEP", QString::number(keep));
        env.insert("KV_LOSE", QString::number(lose));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=MergeKillChild.Merge"});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(spinUntil(
            [&] { return point.reached(keep, lose) || child.state() == QProcess::NotRunning; },
            120s));
        child.kill();
        child.waitForFinished();
        ASSERT_TRUE(point.reached(keep, lose)) << child.readAllStandardOutput().toStdString();

        const bool merged = !exists(lose);
        const QJsonObject kept = row(keep);
        if (merged) {
            EXPECT_EQ(photosOf(keep), kPhotos);
            EXPECT_EQ(kept.value("tulajdonos_nev").toString(), "Kiss Anna");
        } else {
            EXPECT_EQ(photosOf(keep), 0) << "the loser stays, and its photos are on both";
            EXPECT_TRUE(kept.value("tulajdonos_nev").isNull());
        }
        restartAndUpload();
        const qint64 holder = merged ? keep : lose;
        EXPECT_EQ(photosOf(holder), 2 * kPhotos);
        EXPECT_EQ(copiesOnDisk(), (QMap<qint64, int>{{holder, kPhotos}}));
        EXPECT_TRUE(uploadsOnDisk().isEmpty());
        EXPECT_EQ(photosOf(merged ? lose : keep), 0) << "the photos moved off the location they left";
    }
}

TEST_F(MergeKill, QueuedPhotosFollowAMergeAndLeaveADeletion) {
    for (const bool withProcedure : {true, false}) {
        SCOPED_TRACE(withProcedure ? "the backend names the kept location" : "no procedure");
        QFile::remove(UploadQueue::unplacedFilePath());
        const qint64 keep = makeLocation(QStringLiteral("Tó"));
        const qint64 merged = makeLocation(QStringLiteral("Tó 2"));
        const qint64 deleted = makeLocation(QStringLiteral("Tó 3"));
        queuePhotos(merged, 2);
        queuePhotos(deleted, 1);
        // The fold and the deletion happened elsewhere (or a stop lost the remaps).
        runTask(client->rpc("merge_locations", QJsonObject{{"p_lose", merged}, {"p_keep", keep}})
                    .value());
        runTask(client->rpc("delete_locations", QJsonObject{{"p_ids", QJsonArray{deleted}}})
                    .value());
        if (!withProcedure)
            sqlValue("alter function public.location_merged_into(bigint) rename to kv_off");
        LogCapture log;
        restartAndUpload();
        restartAndUpload();  // a second start: nothing is tried or reported again
        if (!withProcedure)
            sqlValue("alter function public.kv_off(bigint) rename to location_merged_into");

        if (withProcedure) {
            EXPECT_EQ(photosOf(keep), 2);
            EXPECT_TRUE(uploadsOnDisk().isEmpty());
        } else {
            // Without the procedure a merged location is told from a deleted one by nobody:
            // both are kept aside.
            EXPECT_EQ(photosOf(keep), 0);
            EXPECT_TRUE(uploadsOnDisk().isEmpty());
        }
        const QJsonArray unplaced =
            QJsonDocument::fromJson(readFile(UploadQueue::unplacedFilePath())).array();
        QMap<qint64, int> kept;
        for (const QJsonValue &v : unplaced) kept[v["entry"]["l"].toInteger()] += 1;
        EXPECT_EQ(kept, withProcedure ? (QMap<qint64, int>{{deleted, 1}})
                                      : (QMap<qint64, int>{{merged, 2}, {deleted, 1}}));
        EXPECT_EQ(log.lines.filter(QStringLiteral("location %1 no longer exists").arg(deleted))
                      .size(),
                  1);
        // Start the next round with an empty queue and store.
        QFile::remove(UploadQueue::filePath());
        QFile::remove(LocalImageStore::indexFilePath());
        QFile::remove(LocalImageStore::sentFilePath());
    }
}
