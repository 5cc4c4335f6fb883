// The photo upload queue and the image upload against the local stand-in backend: real uploads
// through its "upload-image" function, real appends to the location rows, real files. Failures
// and stalls are made on the server side with triggers on the stored objects.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QCoroNetworkReply>
#include <memory>

#include <gtest/gtest.h>

#include "support/env_guard.h"
#include "support/project_fixture.h"
#include "support/tcp_relay.h"
#include "support/test_files.h"
#include "services/files/image_upload_service.h"
#include "services/files/local_image_store.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/files/upload_queue.h"

using namespace std::chrono_literals;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

using testing_support::readFile;

namespace {

class UploadQueueTest : public project_fixture::SignedInProject {
protected:
    void SetUp() override {
        SignedInProject::SetUp();
        store = std::make_unique<LocalImageStore>();
        queue = makeQueue();
        auto &lb = LocalBackend::shared();
        // Every photo-list change of a location, one row per statement.
        lb.sql(
            "create table if not exists public.test_photo_appends ("
            "  n bigserial primary key, location_id bigint, kepek text[])");
        lb.sql(
            "create or replace function public.test_log_photo_append() returns trigger "
            "language plpgsql security definer as $$ begin "
            "  insert into public.test_photo_appends (location_id, kepek) "
            "  values (new.id, new.kepek); return new; end $$");
        lb.sql("drop trigger if exists test_photo_appends on public.locations");
        lb.sql(
            "create trigger test_photo_appends after update of kepek on public.locations "
            "for each row execute function public.test_log_photo_append();");
    }
    void TearDown() override {
        queue.reset();
        // A stall left held by a failed test is let go before the trigger goes.
        LocalBackend::shared().sql("select pg_advisory_unlock_all()");
        dropTriggers();
        SignedInProject::TearDown();
    }

    std::unique_ptr<UploadQueue> makeQueue() {
        auto q = std::make_unique<UploadQueue>(client.get(), store.get());
        q->setRetryInterval(60'000);  // runs are started by hand
        QObject::connect(q.get(), &UploadQueue::uploadStarted, q.get(),
                         [this](const PendingUpload &entry) {
                             started << entry;
                             maxInFlight = std::max(maxInFlight, ++inFlight);
                         });
        QObject::connect(q.get(), &UploadQueue::uploadFinished, q.get(),
                         [this](const PendingUpload &, const QString &) { --inFlight; });
        return q;
    }

    // A local copy of a photo of `size` bytes for the location, queued as the pool queues it.
    PendingUpload photo(qint64 location, int size = 100, const QString &ext = "jpg") {
        const QString source = sources.filePath(QStringLiteral("src%1.%2").arg(++made).arg(ext));
        QFile f(source);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, char('a' + made % 26)));
        f.close();
        return PendingUpload(location, runTask(store->copyIn(source, ext, location)), ext);
    }

    void enqueue(const QList<PendingUpload> &items) {
        runTask(queue->enqueue(items));
        waitIdle();
    }
    // The queue file once the queue has written every change.
    QByteArray queueFile() const {
        queue->flush();
        return readFile(UploadQueue::filePath());
    }
    void waitIdle() {
        ASSERT_TRUE(spinUntil([this] { return !queue->isProcessing(); }, 30s));
    }
    void runOnce() { runTask(queue->process(), 30s); }

    // The photo-list writes of the location, oldest first.
    QList<QStringList> appends(qint64 location) const {
        QList<QStringList> out;
        const auto r = LocalBackend::shared().sql(
            "select array_to_json(kepek)::text from public.test_photo_appends "
            "where location_id = $1 order by n",
            {location});
        for (int i = 0; i < int(r.rows.size()); ++i) {
            QStringList urls;
            for (const QJsonValue &v : QJsonDocument::fromJson(r.value(i, 0)).array())
                urls << v.toString();
            out << urls;
        }
        return out;
    }
    QStringList kepek(qint64 location) const {
        QStringList urls;
        for (const QJsonValue &v : row(location)["kepek"].toArray()) urls << v.toString();
        return urls;
    }
    // Images the stand-in stored for the signed-in test user.
    int storedImages() const {
        return sqlValue("select count(*) from storage.objects where name like $1",
                        {QStringLiteral("images/%1/%%").arg(userId)})
            .toInt();
    }
    QString triggerName(const char *what) const {
        return QStringLiteral("test_%1_%2")
            .arg(QString::fromLatin1(what), QString(userId).remove('-'));
    }
    // Makes the stand-in's store of this user's images of `size` bytes fail (or stall for
    // `sleepSeconds` before storing).
    // With `stall`, such an upload is held (not refused) until releaseStall(): it waits for an
    // advisory lock that the test's own database session takes here.
    void refuseImagesOfSize(int size, bool stall = false) {
        if (stall) LocalBackend::shared().sql(QStringLiteral("select pg_advisory_lock(%1)").arg(kStallLock));
        const QString action =
            stall ? QStringLiteral("perform pg_advisory_lock(%1); perform pg_advisory_unlock(%1);")
                        .arg(kStallLock)
                  : QStringLiteral("raise exception 'refused for the test';");
        const QString fn = triggerName("refuse");
        LocalBackend::shared().sql(
            QStringLiteral("create or replace function public.%1() returns trigger "
                           "language plpgsql as $$ begin "
                           "if new.name like 'images/%2/%' and (new.metadata->>'size')::int = %3 "
                           "then %4 end if; return new; end $$")
                .arg(fn, userId, QString::number(size), action));
        LocalBackend::shared().sql(
            QStringLiteral("drop trigger if exists %1 on storage.objects").arg(fn));
        LocalBackend::shared().sql(
            QStringLiteral("create trigger %1 before insert on storage.objects for each row "
                           "execute function public.%1()")
                .arg(fn));
    }
    // Uploads held by the stall, now waiting for its lock.
    int stalledUploads() const {
        return sqlValue("select count(*) from pg_locks where locktype = 'advisory' and objid = $1 "
                        "and not granted and database = "
                        "(select oid from pg_database where datname = current_database())",
                        {kStallLock})
            .toInt();
    }
    void releaseStall() {
        LocalBackend::shared().sql(QStringLiteral("select pg_advisory_unlock(%1)").arg(kStallLock));
    }
    static constexpr int kStallLock = 5550555;
    // Makes every photo-list change of the location fail.
    void refuseAppendsTo(qint64 location) {
        const QString fn = triggerName("noappend");
        LocalBackend::shared().sql(
            QStringLiteral("create or replace function public.%1() returns trigger "
                           "language plpgsql as $$ begin "
                           "raise exception 'no appends for the test'; end $$")
                .arg(fn));
        allowAppends();
        LocalBackend::shared().sql(
            QStringLiteral("create trigger %1 before update of kepek on public.locations "
                           "for each row when (new.id = %2) execute function public.%1()")
                .arg(fn, QString::number(location)));
    }
    void allowAppends() {
        LocalBackend::shared().sql(QStringLiteral("drop trigger if exists %1 on public.locations;")
                                       .arg(triggerName("noappend")));
    }
    void dropTriggers() {
        LocalBackend::shared().sql(QStringLiteral("drop trigger if exists %1 on storage.objects;")
                                       .arg(triggerName("refuse")));
        allowAppends();
    }

    QTemporaryDir sources;
    std::unique_ptr<LocalImageStore> store;
    std::unique_ptr<UploadQueue> queue;
    QList<PendingUpload> started;
    int inFlight = 0, maxInFlight = 0, made = 0;
};

TEST_F(UploadQueueTest, UploadsLocationByLocationInParallelAndAppendsOncePerBatch) {
    const qint64 five = makeLocation("Öt"), seven = makeLocation("Hét");
    const qint64 third = makeLocation("Harmadik");
    QList<PendingUpload> items{photo(five), photo(seven), photo(five)};
    for (int i = 0; i < 20; ++i) items << photo(third);
    runTask(queue->enqueue({}));  // an empty list does nothing
    EXPECT_FALSE(QFileInfo::exists(UploadQueue::filePath()));
    enqueue(items);

    // Both photos of the first location in one batch, then the second, then the third.
    QList<qint64> order;
    for (const PendingUpload &e : started) order << e.locationId();
    QList<qint64> expected{five, five, seven};
    for (int i = 0; i < 20; ++i) expected << third;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(maxInFlight, UploadQueue::kWorkers);

    ASSERT_EQ(appends(five).size(), 1) << "one append for the batch";
    EXPECT_EQ(appends(five)[0].size(), 2);
    EXPECT_EQ(appends(seven).size(), 1);
    ASSERT_EQ(appends(third).size(), 1);
    EXPECT_EQ(kepek(third).size(), 20);
    EXPECT_EQ(row(five)["kep_url"].toString(), kepek(five).first());
    EXPECT_EQ(storedImages(), 23);

    EXPECT_EQ(queue->pendingCount().value(), 0);
    EXPECT_EQ(queueFile(), "[]");
    // The local copies stay: the pool keeps showing them.
    EXPECT_EQ(store->pathsFor(third).size(), 20);
    EXPECT_TRUE(QFileInfo::exists(store->firstFor(five)));
}

TEST_F(UploadQueueTest, FailedUploadsStayForTheNextRunWhileTheOthersAreAppended) {
    const qint64 location = makeLocation(), other = makeLocation("Másik");
    refuseImagesOfSize(777);
    QList<PendingUpload> items;
    for (int i = 0; i < 10; ++i) items << photo(location, i % 3 == 0 && i > 0 ? 777 : 100);
    items << photo(other);
    enqueue(items);

    EXPECT_EQ(started.size(), 11) << "the failed location is not tried again in the same run";
    ASSERT_EQ(appends(location).size(), 1);
    EXPECT_EQ(appends(location)[0].size(), 7);
    EXPECT_EQ(kepek(other).size(), 1) << "the next location still goes";
    ASSERT_EQ(queue->entries().size(), 3);
    EXPECT_EQ(queue->pendingCount().value(), 3);
    for (const PendingUpload &e : queue->entries()) {
        EXPECT_EQ(QFileInfo(e.path()).size(), 777);
        EXPECT_TRUE(e.url().isNull());
    }
    const QJsonArray file = QJsonDocument::fromJson(queueFile()).array();
    ASSERT_EQ(file.size(), 3);
    EXPECT_EQ(file[0].toObject().keys(), (QStringList{"e", "k", "l", "p", "uid"}));
    EXPECT_EQ(file[0]["l"].toInteger(), location);
    EXPECT_EQ(file[0]["uid"].toString(), userId);

    // Every upload failing: nothing is appended, nothing leaves.
    started.clear();
    runOnce();
    EXPECT_EQ(started.size(), 3);
    EXPECT_EQ(appends(location).size(), 1);
    EXPECT_EQ(queue->entries().size(), 3);

    // The next run after the fault is gone uploads just those three.
    dropTriggers();
    started.clear();
    runOnce();
    EXPECT_EQ(started.size(), 3);
    EXPECT_EQ(kepek(location).size(), 10);
    EXPECT_EQ(storedImages(), 11);
    EXPECT_TRUE(queue->entries().isEmpty());
}

TEST_F(UploadQueueTest, AStalledUploadTimesOutAndIsRetried) {
    const qint64 location = makeLocation();
    // The stand-in serves one request at a time, so its stall holds up every upload meanwhile.
    refuseImagesOfSize(555, true);
    queue->uploads().setTimeoutMs(300);
    enqueue({photo(location, 555)});
    // The run has ended while the upload is still held.
    EXPECT_TRUE(spinUntil([&] { return stalledUploads() == 1; }));
    EXPECT_TRUE(kepek(location).isEmpty());
    ASSERT_EQ(queue->entries().size(), 1);
    EXPECT_TRUE(queue->entries()[0].url().isNull());

    // The retry comes by itself.
    releaseStall();
    dropTriggers();
    queue->uploads().setTimeoutMs(ImageUploadService::kTimeoutMs);
    queue->setRetryInterval(100);
    ASSERT_TRUE(spinUntil([&] { return queue->entries().isEmpty(); }, 10s));
    EXPECT_EQ(kepek(location).size(), 1);
    EXPECT_TRUE(queue->entries().isEmpty());
}

TEST_F(UploadQueueTest, MissingAndEmptyCopiesAreDroppedFromQueueAndStore) {
    const qint64 location = makeLocation();
    const PendingUpload empty = photo(location, 0), gone = photo(location), kept = photo(location);
    QFile::remove(gone.path());
    enqueue({empty, gone, kept});
    EXPECT_TRUE(queue->entries().isEmpty());
    EXPECT_EQ(store->pathsFor(location), QStringList{kept.path()});
    EXPECT_FALSE(QFileInfo::exists(empty.path()));
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(kepek(location).size(), 1);
}

TEST_F(UploadQueueTest, ContentTypeFollowsTheExtensionWhichGoesOutEncoded) {
    ImageUploadService uploads(*client);
    struct Case {
        QString ext, storedType;  // empty: refused
    } cases[] = {{"PNG", "image/png"},     {"png", "image/png"},
                 {"GiF", "image/gif"},     {"webp", "image/webp"},
                 {"JPG", "image/jpeg"},    {"heic", "image/jpeg"},
                 {"png&ct=image/png", ""}, {"bmp", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ext.toStdString());
        const QString url = runTask(uploads.upload("bytes", c.ext));
        if (c.storedType.isEmpty()) {
            EXPECT_TRUE(url.isNull());
            continue;
        }
        ASSERT_FALSE(url.isNull());
        const QString name = url.section("/public/public/", 1);
        EXPECT_EQ(sqlValue("select metadata->>'mimetype' from storage.objects where name = $1",
                           {QUrl::fromPercentEncoding(name.toUtf8())}),
                  c.storedType);
        EXPECT_TRUE(name.endsWith("." + c.ext.toLower()));
    }
    EXPECT_EQ(ImageUploadService::contentTypeFor("Jpeg"), "image/jpeg");
}

// A file goes out from disk; one over the backend's file size limit (the configuration's) is
// refused before a single byte reaches the backend, by the service and through the queue.
TEST_F(UploadQueueTest, AFileOverTheSizeLimitIsRefusedBeforeAnyByteIsSent) {
    EnvGuard limit("KESTROVA_BACKEND_FILE_SIZE_LIMIT", QStringLiteral("1000"));
    ASSERT_EQ(ImageUploadService::fileSizeLimit(), 1000);
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    QByteArray log;
    relay.onRequest = [&](const QByteArray &bytes) { log += bytes; };
    const auto relayed = signedInClient(relay.url());
    log.clear();
    ImageUploadService uploads(*relayed);

    const auto fileOf = [&](const QString &name, int size) {
        const QString path = sources.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < size; ++i) f.putChar(char('A' + i % 26));
        return path;
    };
    EXPECT_TRUE(runTask(uploads.uploadFile(fileOf("over.jpg", 1001), "jpg", "image/jpeg")).isNull());
    EXPECT_TRUE(log.isEmpty()) << log.left(200).toStdString();
    EXPECT_EQ(storedImages(), 0);

    // At the limit it goes, and what is stored is the file.
    const QString at = fileOf("at.jpg", 1000);
    const QString url = runTask(uploads.uploadFile(at, "jpg", "image/jpeg"));
    ASSERT_FALSE(url.isNull());
    EXPECT_FALSE(log.isEmpty());
    QNetworkAccessManager net;
    QNetworkReply *reply = net.get(QNetworkRequest(QUrl(url)));
    runTask(qCoro(reply).waitForFinished());
    EXPECT_EQ(reply->readAll(), readFile(at));
    reply->deleteLater();

    // The queue keeps a photo over the limit without sending it.
    const qint64 location = makeLocation();
    enqueue({photo(location, 1001)});
    ASSERT_EQ(queue->entries().size(), 1);
    EXPECT_TRUE(queue->entries()[0].url().isNull());
    EXPECT_EQ(storedImages(), 1);
}

TEST_F(UploadQueueTest, SignedOutNothingIsSentAndAnotherUsersSessionLeavesTheQueueAlone) {
    const qint64 location = makeLocation();
    runTask(client->auth().signOut());
    EXPECT_TRUE(runTask(ImageUploadService(*client).upload("bytes", "jpg")).isNull());
    const PendingUpload item = photo(location);
    enqueue({item});
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(storedImages(), 0);
    ASSERT_EQ(queue->entries().size(), 1);

    // The first user to sign in adopts what was queued while nobody was.
    runTask(client->auth().signInWithPassword(email, password));
    waitIdle();
    EXPECT_EQ(kepek(location).size(), 1);
    EXPECT_TRUE(queue->entries().isEmpty());

    // A photo of this user that could not go yet is neither sent nor counted in another user's
    // session (a member of the same team), and goes once its user is back.
    refuseImagesOfSize(999);
    enqueue({photo(location, 999)});
    ASSERT_EQ(queue->entries().size(), 1);
    EXPECT_EQ(queue->entries()[0].owner(), userId);
    dropTriggers();
    auto &lb = LocalBackend::shared();
    const QString otherEmail = lb.uniqueEmail("other");
    const QString other = lb.createUser(otherEmail, password);
    lb.addMember(team, other);
    runTask(client->auth().signOut());
    started.clear();
    runTask(client->auth().signInWithPassword(otherEmail, password));
    waitIdle();
    runOnce();
    EXPECT_EQ(queue->userId(), other);
    EXPECT_EQ(queue->pendingCount().value(), 0);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(queue->entries().size(), 1);

    runTask(client->auth().signOut());
    runTask(client->auth().signInWithPassword(email, password));
    waitIdle();
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(kepek(location).size(), 2);
    EXPECT_EQ(queue->pendingCount().value(), 0);
}

TEST_F(UploadQueueTest, PhotosOfALocationCreatedOfflineWaitForItsRealId) {
    SyncQueue sync;
    sync.setRetryInterval(60'000);
    sync.onLocationRemapped = [this](qint64 temporary, qint64 real) -> QCoro::Task<> {
        co_await store->remapLocation(temporary, real);
        co_await queue->remapLocation(temporary, real);
    };
    const qint64 temporary = sync.newTempLocId();
    const QList<PendingUpload> items{photo(temporary), photo(temporary), photo(0)};
    enqueue(items);
    EXPECT_TRUE(started.isEmpty()) << "temporary and zero ids are never uploaded";
    EXPECT_EQ(queue->pendingCount().value(), 3);

    // The replay creates the location and reports its id.
    const QString nev = QStringLiteral("Offline ") + email;
    runTask(sync.enqueueCreateLocation(temporary,
                                       {{"team_id", team}, {"project_id", project}, {"nev", nev}}));
    sync.setClient(client.get());
    runTask(sync.process());
    const qint64 real =
        sqlValue("select id from public.locations where nev = $1", {nev}).toLongLong();
    ASSERT_GT(real, 0);
    ASSERT_TRUE(spinUntil([&] { return kepek(real).size() == 2 && !queue->isProcessing(); }, 30s));
    EXPECT_EQ(store->pathsFor(real), (QStringList{items[0].path(), items[1].path()}));
    EXPECT_TRUE(store->pathsFor(temporary).isEmpty());
    ASSERT_EQ(queue->entries().size(), 1);
    EXPECT_EQ(queue->entries()[0].locationId(), 0);
}

TEST_F(UploadQueueTest, ARestartBetweenUploadAndAppendSendsOnlyTheAppend) {
    const qint64 location = makeLocation();
    refuseAppendsTo(location);
    enqueue({photo(location), photo(location, 200)});
    EXPECT_EQ(storedImages(), 2);
    ASSERT_EQ(queue->entries().size(), 2);
    const QStringList urls{queue->entries()[0].url(), queue->entries()[1].url()};
    EXPECT_FALSE(urls[0].isNull());
    // The addresses are in the file with their entries.
    const QJsonArray file = QJsonDocument::fromJson(queueFile()).array();
    ASSERT_EQ(file.size(), 2);
    EXPECT_EQ(file[1]["url"].toString(), urls[1]);

    // The program stops; at the next start the append goes through without a second upload.
    queue.reset();
    allowAppends();
    started.clear();
    queue = makeQueue();
    runTask(queue->load());
    waitIdle();
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(storedImages(), 2);
    EXPECT_EQ(kepek(location), urls);
    EXPECT_TRUE(queue->entries().isEmpty());

    // A stop after the append but before the file was written appends again: no duplicates.
    QFile f(UploadQueue::filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(file).toJson(QJsonDocument::Compact));
    f.close();
    queue.reset();
    queue = makeQueue();
    runTask(queue->load());
    waitIdle();
    EXPECT_EQ(kepek(location), urls);
    EXPECT_TRUE(started.isEmpty());
}

TEST_F(UploadQueueTest, AStartAfterAKillUploadsOnlyTheCopiesThatWereNeverQueued) {
    const qint64 location = makeLocation();
    SyncQueue sync;
    sync.setRetryInterval(60'000);
    const qint64 temporary = sync.newTempLocId();
    const PendingUpload first = photo(location), second = photo(location, 200);
    enqueue({first, second});
    ASSERT_EQ(kepek(location).size(), 2);
    // Each upload marked its copy as sent, on the disk before the entries left the queue.
    const QJsonArray sent =
        QJsonDocument::fromJson(readFile(LocalImageStore::sentFilePath())).array();
    EXPECT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent.contains(first.path()) && sent.contains(second.path()));

    // Two photos copied in, one for a location created offline, and the program killed before
    // either was queued.
    const PendingUpload lost = photo(location, 300), lostOffline = photo(temporary, 400);
    store->flush();
    queue.reset();
    store = std::make_unique<LocalImageStore>();
    started.clear();
    queue = makeQueue();
    runTask(queue->loadReconciled());
    waitIdle();
    ASSERT_EQ(started.size(), 1) << "the sent copies are not uploaded again";
    EXPECT_EQ(started[0].path(), lost.path());
    EXPECT_EQ(kepek(location).size(), 3);
    EXPECT_EQ(storedImages(), 3);
    ASSERT_EQ(queue->entries().size(), 1);
    EXPECT_EQ(queue->entries()[0].locationId(), temporary);

    // The offline location gets its real id: the photo follows it and goes, once.
    const QString nev = QStringLiteral("Offline ") + email;
    sync.onLocationRemapped = [this](qint64 from, qint64 to) -> QCoro::Task<> {
        co_await store->remapLocation(from, to);
        co_await queue->remapLocation(from, to);
    };
    runTask(sync.enqueueCreateLocation(temporary,
                                       {{"team_id", team}, {"project_id", project}, {"nev", nev}}));
    sync.setClient(client.get());
    runTask(sync.process());
    const qint64 real =
        sqlValue("select id from public.locations where nev = $1", {nev}).toLongLong();
    ASSERT_GT(real, 0);
    ASSERT_TRUE(spinUntil([&] { return kepek(real).size() == 1 && !queue->isProcessing(); }, 30s));
    EXPECT_EQ(store->pathsFor(real), QStringList{lostOffline.path()});

    // The next start finds nothing to do.
    store->flush();
    queue.reset();
    store = std::make_unique<LocalImageStore>();
    started.clear();
    queue = makeQueue();
    runTask(queue->loadReconciled());
    waitIdle();
    EXPECT_TRUE(started.isEmpty());
    EXPECT_TRUE(queue->entries().isEmpty());
    EXPECT_EQ(storedImages(), 4);
}

TEST_F(UploadQueueTest, RemapPathsMovesQueuedPhotosAndABrokenFileLoadsEmpty) {
    const qint64 dropped = makeLocation("Elvetett"), kept = makeLocation("Megtartott");
    runTask(client->auth().signOut());  // keep the entries queued
    const PendingUpload a = photo(dropped), b = photo(dropped), c = photo(kept);
    enqueue({a, b, c});
    runTask(queue->remapPaths({a.path()}, kept));
    runTask(queue->remapLocation(dropped, kept));
    runTask(queue->remapLocation(12345, kept));
    QList<qint64> ids;
    for (const PendingUpload &e : queue->entries()) ids << e.locationId();
    EXPECT_EQ(ids, (QList<qint64>{kept, kept, kept}));
    EXPECT_EQ(queue->entries()[0].path(), a.path()) << "a remap keeps the queue order";

    queue->flush();
    QFile f(UploadQueue::filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[{\"l\":5,\"p\":");
    f.close();
    UploadQueue broken(client.get(), store.get());
    runTask(broken.load());
    EXPECT_TRUE(broken.entries().isEmpty());
}

}  // namespace
