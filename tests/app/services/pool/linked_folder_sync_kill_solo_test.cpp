// The live sync killed part-way: a second process of this binary runs the sync against this
// process's local backend and is killed while the backend writes the first sync record of the
// fetched photos; a team mate's rerun brings every shared file in once.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "services/pool/catalog_service.h"
#include "services/pool/dropbox_import_service.h"
#include "services/pool/dropbox_sync_service.h"
#include "services/pool/linked_folder_sync.h"
#include "support/cloud_folder_fixture.h"
#include "support/local_backend.h"
#include "support/task_runner.h"

using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

constexpr const char *kChildVariable = "KV_LIVE_SYNC_CHILD";

// One signed-in member's sync on a client of its own.
struct Syncer {
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::unique_ptr<LocationService> locations;
    std::unique_ptr<DropboxImportService> dropbox;
    std::unique_ptr<DropboxSyncService> records;
    std::unique_ptr<CatalogService> catalog;

    Syncer(const QString &url, const QString &anonKey, const QString &email,
           const QString &password) {
        backend::ClientOptions options = backend_test::clientOptions();
        options.storageFolder.clear();
        options.requestTimeoutMs = 60'000;
        client = std::make_unique<backend::BackendClient>(url, anonKey, options);
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(email, password));
        queue = std::make_unique<SyncQueue>();
        locations = std::make_unique<LocationService>(*client, queue.get());
        dropbox = std::make_unique<DropboxImportService>(*client);
        records = std::make_unique<DropboxSyncService>(*client);
        catalog = std::make_unique<CatalogService>(*client);
    }
    LinkedFolderSync sync() { return LinkedFolderSync(*dropbox, *records, *locations, *catalog); }
};

int sleepingStatements() {
    return LocalBackend::shared()
        .sqlValue(QStringLiteral("select count(*) from pg_stat_activity where wait_event = "
                                 "'PgSleep' and pid <> pg_backend_pid()"))
        .toInt();
}

}  // namespace

// Run only as the second process of the test below, with what it needs in the environment.
TEST(LiveSyncKill, Child) {
    const QJsonObject job = QJsonDocument::fromJson(qgetenv(kChildVariable)).object();
    if (job.isEmpty()) GTEST_SKIP() << "the second process of LiveSyncKill";
    Syncer s(job.value("url").toString(), job.value("anon").toString(),
             job.value("email").toString(), job.value("password").toString());
    LinkedFolderSync sync = s.sync();
    runTask(sync.sync(job.value("team").toString(), job.value("link").toString(), nullptr));
}

TEST(LiveSyncKill, AKillBetweenTheFetchAndTheRecordsNeverDoublesAPhoto) {
    auto &lb = LocalBackend::shared();
    const backend_test::TestUser user = backend_test::makeUser(QStringLiteral("sync-kill"));
    const qint64 malom = lb.sqlValue("insert into public.locations (team_id, nev, kodnev) values "
                                     "($1, 'Régi malom', 'MALOM') returning id",
                                     {user.team})
                             .toLongLong();
    cloud_folder_fixture::putTree("sync-kill", cloud_folder_fixture::files("sk", "MALOM", 3));
    const QString link = cloud_folder_fixture::link("sync-kill");
    Syncer own(lb.url(), lb.anonKey(), user.email, user.password);
    LinkedFolderSync sync = own.sync();
    runTask(sync.saveLink(user.team, link, std::nullopt));

    // The backend holds the first write of a sync record long enough for the kill to land in
    // it, after the photos were fetched (and, in the order that doubled them, appended).
    lb.sql(QStringLiteral("create function public.sync_kill_slow() returns trigger language "
                          "plpgsql as $$ begin perform pg_sleep(3); return new; end $$"));
    lb.sql(QStringLiteral("create trigger sync_kill_slow before insert on "
                          "public.dropbox_synced_files for each row execute function "
                          "public.sync_kill_slow()"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable),
               QString::fromUtf8(QJsonDocument(QJsonObject{{"url", lb.url()},
                                                           {"anon", lb.anonKey()},
                                                           {"email", user.email},
                                                           {"password", user.password},
                                                           {"team", user.team},
                                                           {"link", link}})
                                     .toJson(QJsonDocument::Compact)));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=LiveSyncKill.Child")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(spinUntil([] { return sleepingStatements() > 0; }, 60s));
    child.kill();
    child.waitForFinished();
    // What the backend was doing when the program died is finished there.
    lb.sql(QStringLiteral("drop trigger sync_kill_slow on public.dropbox_synced_files"));
    lb.sql(QStringLiteral("drop function public.sync_kill_slow()"));
    ASSERT_TRUE(spinUntil([] { return sleepingStatements() == 0; }, 30s));

    // A team mate runs it again (the photos the mate fetches are stored under other addresses).
    const QString mateEmail = lb.uniqueEmail(QStringLiteral("sync-kill-mate"));
    const QString matePassword = QStringLiteral("mate-pw-1");
    lb.addMember(user.team, lb.createUser(mateEmail, matePassword));
    Syncer mate(lb.url(), lb.anonKey(), mateEmail, matePassword);
    LinkedFolderSync mateSync = mate.sync();
    runTask(mateSync.sync(user.team, link, nullptr));
    const QJsonArray photos =
        QJsonDocument::fromJson(
            lb.sqlValue("select to_json(kepek) from public.locations where id = $1", {malom})
                .toUtf8())
            .array();
    EXPECT_EQ(photos.size(), 3);
    EXPECT_EQ(lb.sqlValue("select count(*) || '/' || count(*) filter (where not pending) from "
                          "public.dropbox_synced_files where team_id = $1",
                          {user.team}),
              "3/3");
    // Each record names a photo that the location holds.
    EXPECT_EQ(lb.sqlValue("select count(*) from public.dropbox_synced_files r join "
                          "public.locations l on l.id = r.location_id where r.team_id = $1 and "
                          "r.kep_url = any(l.kepek)",
                          {user.team}),
              "3");
}
