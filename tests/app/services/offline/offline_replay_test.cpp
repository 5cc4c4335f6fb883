// Offline detection, offline writes and the sync queue's replay against the local stand-in
// backend, whose server is stopped and started to cut and restore the connection.
#include <QCoroTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/offline_util.h"
#include "services/offline/offline_write.h"
#include "services/offline/sync_queue.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "support/test_files.h"
#include "support/sync_replay.h"

using namespace std::chrono_literals;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

using testing_support::LogCapture;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// An op without a text "op" field adds an empty string, so the list has one entry per operation
// and comparing it checks number, kinds and order together.
QStringList kinds(const QJsonArray &ops) {
    QStringList out;
    for (const QJsonValue &op : ops) out << op["op"].toString();
    return out;
}

class OfflineReplay : public ::testing::Test {
protected:
    void SetUp() override {
        auto &lb = LocalBackend::shared();
        // A stopped server would fail the sign-in below. The user must exist before the team that
        // it owns and before the client signs in with its address.
        lb.start();
        email = lb.uniqueEmail(QStringLiteral("offline"));
        userId = lb.createUser(email, password);
        team = lb.createTeam(QStringLiteral("Offline csapat"), userId);
        client = signedInClient(email);
        queue = std::make_unique<SyncQueue>();
        // A short retry interval lets the tests that restart the server and then only wait see the
        // retry well within the 15 seconds of drained().
        queue->setRetryInterval(200);
        queue->setClient(client.get());
        ASSERT_TRUE(client->auth().isSignedIn());
        ASSERT_EQ(client->auth().currentUser().id, userId);
        // Nothing here calls setUserId: the queue takes its user from the signed-in client.
        // OperationsWaitForTheirUser builds on the same link when it changes the session.
        ASSERT_EQ(queue->userId(), userId);
    }
    void TearDown() override {
        // The queue goes before the server comes back. Otherwise a retry could send operations
        // that a test left unsent, and do so while the next test is being prepared.
        queue.reset();
        LocalBackend::shared().start();
    }

    // Blocks until the sign-in has finished, so the server must be running and the user already
    // created with the fixture's password.
    std::unique_ptr<backend::BackendClient> signedInClient(const QString &who) {
        auto &lb = LocalBackend::shared();
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        options.requestTimeoutMs = testing_support::kClientTimeoutMs;
        auto c = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        runTask(c->initialize());
        runTask(c->auth().signInWithPassword(who, password));
        return c;
    }

    // Writes straight to the database, past the client and the queue. This also works while the
    // server is stopped, which OperationsWaitForTheirUser relies on.
    qint64 newLocation(const QString &nev) {
        return LocalBackend::shared()
            .sqlValue("insert into public.locations (team_id, nev) values ($1, $2) returning id",
                      {team, nev})
            .toLongLong();
    }
    // Returns a single value as text, whatever the query selects: a count such as "2", an id, a
    // name or a joined string. Numeric ids are converted by the caller.
    QString count(const QString &sql, const QList<QVariant> &params = {}) {
        return LocalBackend::shared().sqlValue(sql, params);
    }
    // Waits for both the count and the running replay, so that checks on the database don't start
    // in the middle of a pass. pendingCount() leaves out operations of other users, so true here
    // does not mean that operations() is empty.
    bool drained() {
        return spinUntil(
            [&] { return queue->pendingCount().value() == 0 && !queue->isProcessing(); }, 15s);
    }

    const QString password = QStringLiteral("offline-jelszo");
    QString email, userId, team;
    // Members are destroyed in reverse order, and the queue works through a plain pointer to this
    // client, so the client has to be declared before the queue.
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<SyncQueue> queue;
};

}  // namespace

TEST(OfflineError, Classification) {
    // Plain exceptions are judged by their text, in any letter case, as "Operation TIMED OUT"
    // shows. The backend's own errors are judged by type: a NetworkError is offline whatever it
    // says, while a QueryError, AuthError or StorageError is an answer and stays online even when
    // its text has "timeout" or "network connection" in it. Taking such a refusal for an offline
    // state would queue a write that the server has already rejected. A null pointer counts as not
    // offline.
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool offline;
    } cases[] = {
        {"socket", std::make_exception_ptr(std::runtime_error("SocketException: reset")), true},
        {"failed host", std::make_exception_ptr(std::runtime_error("Failed host lookup: x")), true},
        {"clientexception", std::make_exception_ptr(std::runtime_error("ClientException: x")),
         true},
        {"connection", std::make_exception_ptr(std::runtime_error("Connection refused")), true},
        {"network", std::make_exception_ptr(std::runtime_error("Network is unreachable")), true},
        {"timeout", std::make_exception_ptr(std::runtime_error("TimeoutException after 10 s")),
         true},
        {"timed out", std::make_exception_ptr(std::runtime_error("Operation TIMED OUT")), true},
        {"xmlhttprequest", std::make_exception_ptr(std::runtime_error("XMLHttpRequest error")),
         true},
        {"any network failure of the client",
         std::make_exception_ptr(
             backend::NetworkError(QNetworkReply::HostNotFoundError, "Host example.org not found")),
         true},
        {"a refusal mentioning a timeout",
         std::make_exception_ptr(
             backend::QueryError(500, "57014", "canceling statement due to statement timeout")),
         false},
        {"an authentication error",
         std::make_exception_ptr(backend::AuthError(0, "x", "network connection lost")), false},
        {"a storage error", std::make_exception_ptr(backend::StorageError(504, "x", "timeout")),
         false},
        {"the cache's own failure", std::make_exception_ptr(NoCachedDataError()), false},
        {"any other text", std::make_exception_ptr(std::runtime_error("invalid input")), false},
        {"nothing", std::exception_ptr(), false},
    };
    for (const Case &c : cases) EXPECT_EQ(isOfflineError(c.error), c.offline) << c.name;
}

TEST_F(OfflineReplay, RefusedConnectionIsOffline) {
    // The client signed in during SetUp, so the query below is the first thing to meet the closed
    // port. This checks the error that a real refused connection raises, where the table above
    // uses constructed ones.
    LocalBackend::shared().stop();
    std::exception_ptr failure;
    try {
        runTask(client->from("locations").select("id").rows());
    } catch (...) {
        failure = std::current_exception();
    }
    // isOfflineError() also returns false for a null pointer, so a query that unexpectedly
    // succeeded is told apart here from a failure that was classified wrongly.
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isOfflineError(failure)) << errorText(failure).toStdString();
}

TEST_F(OfflineReplay, OfflineWritesQueueAndMirror) {
    const qint64 location = newLocation("Rate card helyszín");
    const QString key = QStringLiteral("rate_%1").arg(location);
    auto &cache = LocalDataCache::instance();
    // An empty list is stored first, so the row counts below start from zero and loadRaw() has a
    // value to dereference.
    runTask(cache.saveRaw(key, {}));

    // A refusal while online reaches the caller, with nothing queued or cached.
    EXPECT_THROW(
        runTask(OfflineWrite::ins(*client, "location_rate_card", key,
                                  {{"location_id", location}, {"nincs_ilyen", 1}}, queue.get())),
        backend::QueryError);
    EXPECT_EQ(queue->operations().size(), 0);
    EXPECT_EQ(runTask(cache.loadRaw(key))->size(), 0);

    LocalBackend::shared().stop();
    const qint64 first = runTask(
        OfflineWrite::insReturning(*client, "location_rate_card", key,
                                   {{"location_id", location}, {"nev", "Napi"}}, queue.get()));
    const qint64 second = runTask(
        OfflineWrite::insReturning(*client, "location_rate_card", key,
                                   {{"location_id", location}, {"nev", "Heti"}}, queue.get()));
    // Rows inserted offline get negative temporary ids that count downwards, so the second is one
    // below the first. The later update and delete use these ids to find their rows.
    EXPECT_EQ(first, -1000000000);
    EXPECT_EQ(second, -1000000001);
    EXPECT_EQ(kinds(queue->operations()), QStringList({"ins", "ins"}));
    EXPECT_EQ(runTask(cache.loadRaw(key))->size(), 2);

    // The update of a row inserted offline goes into its insert; the delete removes it.
    runTask(
        OfflineWrite::upd(*client, "location_rate_card", key, first, {{"ar", 25000}}, queue.get()));
    runTask(OfflineWrite::del(*client, "location_rate_card", key, second, queue.get()));
    const QJsonArray ops = queue->operations();
    // Two inserts, an update and a delete have shrunk to one operation. The update of "Napi" was
    // merged into its insert, and deleting "Heti" took away that row's insert, so neither needs a
    // request of its own.
    ASSERT_EQ(kinds(ops), QStringList({"ins"}));
    EXPECT_EQ(ops[0]["payload"]["ar"].toInt(), 25000);
    // The cache holds the same single row, still under its temporary id because nothing has been
    // sent yet.
    EXPECT_EQ(*runTask(cache.loadRaw(key)),
              QJsonArray({QJsonObject{
                  {"location_id", location}, {"nev", "Napi"}, {"id", first}, {"ar", 25000}}}));

    LocalBackend::shared().start();
    testing_support::replayQueue(*queue);
    ASSERT_TRUE(drained());
    // The text joins the row count and the highest price. "1:25000" shows that "Heti" never
    // reached the table and that the price arrived with the insert; a second row would give
    // "2:25000".
    EXPECT_EQ(count("select count(*) || ':' || max(ar) from public.location_rate_card where "
                    "location_id = $1",
                    {location}),
              "1:25000");
}

TEST_F(OfflineReplay, CreationsOfflineGetTheirRealIds) {
    const QString f1 = count(
        "insert into public.folders (team_id, nev) values ($1, 'Régi mappa') returning id", {team});
    // Temporary ids run downwards: t1, then t1 - 1 and t1 - 2. The file's tLoc is r - 1, which is
    // t1 - 3 and just below the lowest id in use, and its tFolder is 1, following "tmp_0".
    const qint64 t1 = SyncQueue::kFirstTempLocId, t2 = t1 - 1, r = t1 - 2;
    // What an offline spell leaves behind: an update of t1 queued while its creation was being
    // sent, a rate card row of t1, a location inside a folder created offline, and a move of an
    // existing folder into it. The file has no owner yet: the signed-in user adopts it.
    writeFile(SyncQueue::filePath(), QStringLiteral(R"({"ops":[
        {"op":"createFolder","tempId":"tmp_0","payload":{"team_id":"%1","nev":"Új mappa"}},
        {"op":"createLocation","tempId":%2,"payload":{"team_id":"%1","nev":"Malom","folder_id":"tmp_0"}},
        {"op":"update","id":%2,"patch":{"hely":"Szentendre"}},
        {"op":"ins","table":"location_rate_card","tempId":%4,"payload":{"location_id":%2,"nev":"Napi"}},
        {"op":"createLocation","tempId":%3,"payload":{"team_id":"%1","nev":"Kastély"}},
        {"op":"updateFolder","id":"%5","patch":{"parent_id":"tmp_0"}}
        ],"tLoc":%6,"tFolder":1})")
                                         .arg(team)
                                         .arg(t1)
                                         .arg(t2)
                                         .arg(r)
                                         .arg(f1)
                                         .arg(r - 1)
                                         .toUtf8());

    std::vector<std::pair<qint64, qint64>> remapped;
    // The queue awaits this callback, so it has to be a coroutine; co_return makes it one even
    // though it awaits nothing.
    queue->onLocationRemapped = [&](qint64 temp, qint64 real) -> QCoro::Task<> {
        remapped.emplace_back(temp, real);
        co_return;
    };

    // Without a connection the queue stays whole, in order, and the file unchanged.
    LocalBackend::shared().stop();
    const QByteArray before = readFile(SyncQueue::filePath());
    queue->load();
    // Loading sets off a replay that fails on its first request. The list is compared only after
    // that attempt has ended and put back what it took.
    ASSERT_TRUE(spinUntil([&] { return !queue->isProcessing(); }, 10s));
    EXPECT_EQ(kinds(queue->operations()), QStringList({"createFolder", "createLocation", "update",
                                                       "ins", "createLocation", "updateFolder"}));
    EXPECT_EQ(queue->pendingCount().value(), 6);

    LocalBackend::shared().start();
    ASSERT_TRUE(drained());  // the retry finds the server back

    const QString folder =
        count("select id from public.folders where team_id = $1 and nev = 'Új mappa'", {team});
    const qint64 malom =
        count("select id from public.locations where team_id = $1 and nev = 'Malom'", {team})
            .toLongLong();
    const qint64 kastely =
        count("select id from public.locations where team_id = $1 and nev = 'Kastély'", {team})
            .toLongLong();
    ASSERT_FALSE(folder.isEmpty());
    // Only created locations are reported, in the order of their creation. The folder and the rate
    // card row also get real ids but do not appear here.
    EXPECT_EQ(remapped, (std::vector<std::pair<qint64, qint64>>{{t1, malom}, {t2, kastely}}));
    // Exactly two rows: the failed attempts before the restart have not created a location twice.
    EXPECT_EQ(count("select count(*) from public.locations where team_id = $1", {team}), "2");
    // Both values depend on replaced ids. "Szentendre" came from an update addressed to t1, and
    // the folder id stood as "tmp_0" in the queued payload. The next two checks show the same for
    // the rate card row's location and for the old folder's parent.
    EXPECT_EQ(count("select hely || '|' || folder_id from public.locations where id = $1", {malom}),
              "Szentendre|" + folder);
    EXPECT_EQ(count("select location_id from public.location_rate_card where nev = 'Napi' and "
                    "location_id = $1",
                    {malom}),
              QString::number(malom));
    EXPECT_EQ(count("select parent_id from public.folders where id = $1", {f1}), folder);
}

TEST_F(OfflineReplay, ServerGoneMidReplayKeepsOrderAndResumes) {
    LocalBackend::shared().stop();
    for (const char *nev : {"A", "B", "C"})
        runTask(
            queue->enqueueCreateLocation(queue->newTempLocId(), {{"team_id", team}, {"nev", nev}}));
    // process() returns at once while another replay is running, so the attempts started by the
    // enqueues must end first. Otherwise the runTask() below would not wait for the replay under
    // test.
    ASSERT_TRUE(spinUntil([&] { return !queue->isProcessing(); }, 10s));
    LocalBackend::shared().start();

    // The server goes away right after the first creation.
    int calls = 0;
    queue->onLocationRemapped = [&](qint64, qint64) -> QCoro::Task<> {
        // The callback runs inside the replay, after A has its real id and before B is sent, which
        // fixes the moment of the cut. The counter keeps the later remaps of B and C from stopping
        // the server again.
        if (++calls == 1) LocalBackend::shared().stop();
        co_return;
    };
    runTask(queue->process());
    const QJsonArray left = queue->operations();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0]["payload"]["nev"].toString(), "B");
    EXPECT_EQ(left[1]["payload"]["nev"].toString(), "C");
    // Brings the file up to date before a second queue reads it. That queue has no client, so it
    // cannot send anything.
    queue->flush();
    {
        SyncQueue onDisk;
        onDisk.load();
        EXPECT_EQ(onDisk.operations().size(), 2);
    }

    testing_support::spin(500ms);  // a retry or two, still offline
    EXPECT_EQ(queue->operations().size(), 2);
    LocalBackend::shared().start();
    ASSERT_TRUE(drained());
    // Ordering by id gives the order of insertion. "A,B,C" therefore shows that the replay resumed
    // at B, kept the order and did not send A a second time.
    EXPECT_EQ(
        count("select string_agg(nev, ',' order by id) from public.locations where team_id = $1",
              {team}),
        "A,B,C");
}

TEST_F(OfflineReplay, StopBetweenSendAndAnswerLosesNothing) {
    // A server that takes the request and never answers.
    QTcpServer blackHole;
    ASSERT_TRUE(blackHole.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket *> held;
    QObject::connect(&blackHole, &QTcpServer::newConnection, [&] {
        while (blackHole.hasPendingConnections()) held.push_back(blackHole.nextPendingConnection());
    });
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = false;
    // Long enough for the checks below to run while the request is still unanswered, and short
    // enough to expire within the 10 seconds allowed at the end of the test.
    options.requestTimeoutMs = 2000;
    backend::BackendClient silent(QStringLiteral("http://127.0.0.1:%1").arg(blackHole.serverPort()),
                                  LocalBackend::shared().anonKey(), options);

    SyncQueue sending;
    sending.setClient(&silent);
    // The silent client has no signed-in user, so the owner is set by hand.
    sending.setUserId(userId);
    runTask(sending.enqueueUpdate(7, {{"nev", "A"}}));  // starts a replay that hangs
    ASSERT_TRUE(spinUntil([&] { return !held.empty(); }, 5s));
    // Without this the test could pass with nothing in flight, which is the case it is about.
    ASSERT_TRUE(sending.isProcessing());
    // A write queued meanwhile saves the file: the operation in flight stays in it.
    runTask(sending.enqueueDelete(8));

    // The program stops here; the next start finds both operations in order.
    const QByteArray kept = readFile(SyncQueue::filePath());
    // No flush() is called on the sending queue, so the new one sees only what the enqueue calls
    // had already written, as after a sudden stop.
    SyncQueue restarted;
    restarted.load();
    EXPECT_EQ(kinds(restarted.operations()), QStringList({"update", "delete"}))
        << kept.toStdString();

    // The time-out counts as offline: the operation goes back to the head.
    ASSERT_TRUE(spinUntil([&] { return !sending.isProcessing(); }, 10s));
    EXPECT_EQ(kinds(sending.operations()), QStringList({"update", "delete"}));
}

TEST_F(OfflineReplay, RefusedOperationIsDroppedReportedAndKept) {
    LogCapture log;
    const qint64 kept = newLocation("Marad");
    const qint64 gone = newLocation("Törlendő");
    LocalBackend::shared().sql(
        "insert into public.location_status (location_id, status) values ($1, 'aktiv')", {gone});
    const qint64 rateLocation = newLocation("Díjas");
    LocalBackend::shared().sql(
        "insert into public.location_rate_card (location_id, nev, ar) values ($1, 'a', null), "
        "($1, 'b', 5)",
        {rateLocation});

    LocalBackend::shared().stop();
    // No column has this name, but offline nothing can refuse it, so the error appears only at
    // replay. It is queued first so that the other three have to get past it.
    runTask(queue->genUpdate("location_rate_card", 1, {{"nincs_ilyen_oszlop", 1}}));
    runTask(queue->enqueueUpdate(kept, {{"nev", "Megmaradt"}}));
    runTask(queue->enqueueDelete(gone));
    runTask(queue->genDeleteWhere("location_rate_card",
                                  {{"location_id", rateLocation}, {"ar", QJsonValue::Null}}));
    ASSERT_TRUE(spinUntil([&] { return !queue->isProcessing(); }, 10s));
    LocalBackend::shared().start();

    std::vector<QJsonObject> droppedOps;
    QObject::connect(queue.get(), &SyncQueue::dropped,
                     [&](const QJsonObject &op, const QString &) { droppedOps.push_back(op); });
    // The task starts running when it is called and returns at its first wait, so the replay is
    // already in progress on the next line.
    auto run = queue->process();
    EXPECT_TRUE(queue->isProcessing());
    auto second = queue->process();  // one replay at a time: returns at once
    EXPECT_TRUE(second.isReady());
    runTask(std::move(run));
    ASSERT_TRUE(drained());

    ASSERT_EQ(droppedOps.size(), 1u);
    EXPECT_EQ(droppedOps[0]["op"].toString(), "upd");
    EXPECT_TRUE(log.lines.filter("[sync] ").filter("location_rate_card").size() == 1)
        << log.lines.join("\n").toStdString();
    // Each entry wraps the refused operation together with its table and the error text, so the
    // patch is found under "op" and not at the top level.
    const QJsonArray droppedFile =
        QJsonDocument::fromJson(readFile(SyncQueue::droppedFilePath())).array();
    ASSERT_EQ(droppedFile.size(), 1);
    EXPECT_EQ(droppedFile[0]["table"].toString(), "location_rate_card");
    EXPECT_EQ(droppedFile[0]["op"]["patch"]["nincs_ilyen_oszlop"].toInt(), 1);
    EXPECT_FALSE(droppedFile[0]["error"].toString().isEmpty());

    // The operations behind the refused one were sent: the update, the delete with its status
    // row, and a filter whose null became "is null".
    EXPECT_EQ(count("select nev from public.locations where id = $1", {kept}), "Megmaradt");
    EXPECT_EQ(count("select count(*) from public.locations where id = $1", {gone}), "0");
    // Of the rows 'a' with a null price and 'b' with 5, only 'b' remains. In SQL "ar = null"
    // matches no row, so a plain comparison would have left "a,b".
    EXPECT_EQ(
        count("select string_agg(nev, ',') from public.location_rate_card where location_id = $1",
              {rateLocation}),
        "b");
}

TEST_F(OfflineReplay, OperationsWaitForTheirUser) {
    LocalBackend::shared().stop();
    const qint64 location = newLocation("Régi név");
    runTask(queue->enqueueUpdate(location, {{"nev", "Új név"}}));
    ASSERT_TRUE(spinUntil([&] { return !queue->isProcessing(); }, 10s));
    LocalBackend::shared().start();

    // Another user signs in on this computer: the operation is not sent under their session.
    auto &lb = LocalBackend::shared();
    const QString otherEmail = lb.uniqueEmail(QStringLiteral("other"));
    const QString other = lb.createUser(otherEmail, password);
    // The second user joins the same team, so a missing membership cannot be the reason why the
    // write stays unsent.
    lb.addMember(team, other, QStringLiteral("member"));
    runTask(client->auth().signInWithPassword(otherEmail, password));
    EXPECT_EQ(queue->userId(), other);
    testing_support::replayQueue(*queue);
    // The two numbers differ on purpose: pendingCount() covers the signed-in user, while
    // operations() still lists the one that waits for its owner.
    EXPECT_EQ(queue->pendingCount().value(), 0);
    EXPECT_EQ(queue->operations().size(), 1);
    EXPECT_EQ(count("select nev from public.locations where id = $1", {location}), "Régi név");

    // Its user comes back: it is sent.
    runTask(client->auth().signInWithPassword(email, password));
    // Nothing here asks for a replay; once the owner is signed in again the queue sends the
    // operation by itself.
    ASSERT_TRUE(drained());
    EXPECT_EQ(queue->operations().size(), 0);
    EXPECT_EQ(count("select nev from public.locations where id = $1", {location}), "Új név");
}
