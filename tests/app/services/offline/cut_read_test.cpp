// A read whose connection drops in the middle of a page fails; the cache keeps what it had.
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using testing_support::LocalBackend;
using testing_support::runTask;

namespace {

QCoro::Task<QJsonArray> readLocations(backend::BackendClient *client, QString team) {
    co_return co_await client->from("locations").select("id, nev").eq("team_id", team).fetchAll();
}

}  // namespace

TEST(CutRead, FailsAndLeavesTheCacheAsItWas) {
    auto &lb = LocalBackend::shared();
    lb.start();
    const QString password = QStringLiteral("vago-jelszo");
    const QString email = lb.uniqueEmail(QStringLiteral("vago"));
    const QString team = lb.createTeam(QStringLiteral("Vágó csapat"), lb.createUser(email, password));
    lb.sql("insert into public.locations (team_id, nev) "
           "select $1::uuid, 'hely ' || g from generate_series(1, 5000) g",
           {team});

    testing_support::TcpRelay relay(lb.port());
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient client(relay.url(), lb.anonKey(), options);
    runTask(client.initialize());
    runTask(client.auth().signInWithPassword(email, password));

    auto &cache = LocalDataCache::instance();
    const QJsonArray before{QJsonObject{{"id", 1}, {"nev", "régi"}}};
    runTask(cache.saveRaw("cut_read", before));

    // The third page stops after its headers and part of its rows.
    int replies = 0;
    qint64 replyBytes = 0;
    relay.cutReply = [&](qint64, const QByteArray &next) -> qsizetype {
        if (next.startsWith("HTTP/1.")) {
            ++replies;
            replyBytes = 0;
        }
        const qint64 at = replyBytes;
        replyBytes += next.size();
        if (replies != 3 || replyBytes <= 2000) return -1;
        return qsizetype(2000 - at);
    };
    EXPECT_THROW(runTask(readLocations(&client, team)), backend::NetworkError);
    EXPECT_EQ(relay.cuts, 1);

    // Through the cache: the list shown is the one kept, and the file is not touched.
    replies = 0;
    const QJsonArray shown = runTask(cache.racedRows(
        "cut_read", [c = &client, team] { return readLocations(c, team); }));
    EXPECT_EQ(shown, before);
    // The network side goes on behind the cached rows until its page is cut.
    ASSERT_TRUE(testing_support::spinUntil([&] { return relay.cuts == 2; },
                                           std::chrono::seconds(30)));
    testing_support::spin(std::chrono::milliseconds(100));
    cache.waitForIdle();
    EXPECT_EQ(runTask(cache.loadRaw("cut_read")).value_or(QJsonArray()), before);
}
