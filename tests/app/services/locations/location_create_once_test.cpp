// A new location or folder whose answer is lost on the way back (the backend stored it, the line
// dropped before the program heard so) waits in the queue with the key of its first send: the
// replay is answered with the stored row, and the pool holds it once.
#include <QJsonObject>
#include <memory>

#include <gtest/gtest.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "services/locations/location_service.h"
#include "services/offline/sync_queue.h"
#include "support/local_backend.h"
#include "support/sync_replay.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

LocalBackend &lb() { return LocalBackend::shared(); }

class CreateOnce : public ::testing::Test {
protected:
    void SetUp() override {
        lb().start();
        user = backend_test::makeUser(QStringLiteral("create-once"));
        relay = std::make_unique<testing_support::TcpRelay>(lb().port());
        // The answer to the next insert is dropped once the backend has written it.
        relay->onRequest = [this](const QByteArray &bytes) {
            if (bytes.startsWith("POST /rest/v1/rpc/sync_insert") ||
                bytes.startsWith("POST /rest/v1/locations") || bytes.startsWith("POST /rest/v1/folders"))
                dropAnswer = armed;
        };
        relay->cutReply = [this](qint64, const QByteArray &next) -> qsizetype {
            if (!dropAnswer || !next.startsWith("HTTP/1.")) return -1;
            dropAnswer = armed = false;
            return 0;
        };
        backend::ClientOptions options = backend_test::clientOptions();
        client = std::make_unique<backend::BackendClient>(relay->url(), lb().anonKey(), options);
        runTask(client->initialize());
        runTask(client->auth().signInWithPassword(user.email, user.password));
        queue = std::make_unique<SyncQueue>();
        queue->setUserId(user.id);
        queue->load();
        service = std::make_shared<LocationService>(*client, queue.get());
        const QString team = user.team;
        service->setTeamSource([team] { return std::optional<QString>(team); });
        service->setProjectSource([] { return std::optional<QString>(); });
    }
    void TearDown() override {
        service.reset();
        queue.reset();
        client.reset();
        relay.reset();
    }
    void replay() {
        queue->setClient(client.get());
        testing_support::replayQueue(*queue);
        ASSERT_TRUE(spinUntil([&] { return queue->operations().isEmpty(); }));
    }
    QString count(const QString &table, const QString &nev) {
        return lb().sqlValue(QStringLiteral("select count(*) from public.%1 where team_id = $1 and nev = $2").arg(table),
                             {user.team, nev});
    }

    TestUser user;
    std::unique_ptr<testing_support::TcpRelay> relay;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
    std::shared_ptr<LocationService> service;
    bool armed = true, dropAnswer = false;
};

TEST_F(CreateOnce, ALocationWhoseAnswerWasLostIsStoredOnce) {
    // Sent again by the client at once, or by the queue's replay: either way with its key.
    runTask(service->createReturning(std::nullopt, QString(), QStringLiteral("Malom"), user.team));
    EXPECT_FALSE(armed);
    replay();
    EXPECT_EQ(count(QStringLiteral("locations"), QStringLiteral("Malom")), "1");

    // The same through the detail form's plain creation.
    armed = true;
    runTask(service->create(QString(), QString(), QString(), QString(), QStringLiteral("Rét"), user.team));
    EXPECT_FALSE(armed);
    replay();
    EXPECT_EQ(count(QStringLiteral("locations"), QStringLiteral("Rét")), "1");
}

TEST_F(CreateOnce, AFolderWhoseAnswerWasLostIsStoredOnce) {
    const QJsonObject made = runTask(service->createFolder(QStringLiteral("Fürdők"), user.team, std::nullopt));
    EXPECT_FALSE(armed);
    EXPECT_EQ(made.value("nev").toString(), QStringLiteral("Fürdők"));
    replay();
    EXPECT_EQ(count(QStringLiteral("folders"), QStringLiteral("Fürdők")), "1");
}

}  // namespace
