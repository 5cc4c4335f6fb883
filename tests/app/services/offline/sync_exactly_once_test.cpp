// A replay that is cut off (the connection drops after the backend did the write, the program is
// killed) sends its operations again; creations carry their key, so every row exists once.
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/client_timeout.h"
#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/offline/sync_queue.h"
#include "shell/single_instance.h"
#include "support/local_backend.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"

using namespace std::chrono_literals;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spinUntil;

namespace {

// The child tests run in this same binary and sign in with this constant too, so the parent passes
// only the email address through the environment.
const QString kPassword = QStringLiteral("egyszer-jelszo");

// Each test gets a user and a team of its own on the shared backend. The row counts filter by that
// team, so rows of other tests do not disturb them.
class SyncExactlyOnce : public ::testing::Test {
protected:
    void SetUp() override {
        auto &lb = LocalBackend::shared();
        lb.start();
        email = lb.uniqueEmail(QStringLiteral("egyszer"));
        userId = lb.createUser(email, kPassword);
        team = lb.createTeam(QStringLiteral("Egyszer csapat"), userId);
    }

    // Returns only after the sign-in is done. The URL is a parameter so that the same account can
    // go straight to the backend or through a relay. A queue is given the bare pointer, so the
    // caller has to keep the returned client alive longer than the queue.
    std::unique_ptr<backend::BackendClient> signedIn(const QString &url) {
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        options.requestTimeoutMs = testing_support::kClientTimeoutMs;
        auto c = std::make_unique<backend::BackendClient>(url, LocalBackend::shared().anonKey(),
                                                          options);
        runTask(c->initialize());
        runTask(c->auth().signInWithPassword(email, kPassword));
        return c;
    }

    // What an offline spell of `n` new places leaves behind, in the file format of a program
    // that did not yet key its operations: each creation, an update of it queued while it was
    // being sent, and a rate card row of it.
    void writeOfflineSpell(int n) {
        QJsonArray ops;
        // Each round uses two temporary ids, one for the place and the next lower one for its rate
        // card row, hence the step of 2. With n = 3 the places get -1000000000, -1000000002 and
        // -1000000004, and the counter ends at -1000000006, the first unused id.
        qint64 temp = SyncQueue::kFirstTempLocId;
        for (int i = 0; i < n; ++i, temp -= 2) {
            ops.append(QJsonObject{{"op", "createLocation"},
                                   {"tempId", temp},
                                   {"payload", QJsonObject{{"team_id", team},
                                                           {"nev", QStringLiteral("L%1").arg(i)}}}});
            // Written straight to the file, this update stays an operation of its own. Had it gone
            // through enqueueUpdate, it would have been merged into the waiting creation.
            ops.append(QJsonObject{{"op", "update"},
                                   {"id", temp},
                                   {"patch", QJsonObject{{"hely", QStringLiteral("H%1").arg(i)}}}});
            // The row refers to its place by the temporary id, so the replay has to put the real
            // id in its place. The joins in expectEachRowOnce find the row only if that happened.
            ops.append(QJsonObject{
                {"op", "ins"},
                {"table", "location_rate_card"},
                {"tempId", temp - 1},
                {"payload", QJsonObject{{"location_id", temp}, {"nev", QStringLiteral("R%1").arg(i)}}}});
        }
        QFile f(SyncQueue::filePath());
        AppPaths::appSupportDir();
        // ASSERT_TRUE returns from the enclosing function on failure, so this helper must return
        // void.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // tLoc takes the counter as the loop left it, below every id used above.
        f.write(QJsonDocument(QJsonObject{{"ops", ops}, {"tLoc", temp}, {"tFolder", 0}})
                    .toJson(QJsonDocument::Compact));
    }

    // Every place exists once, with its update, and its one rate card row points at it.
    void expectEachRowOnce(int n) {
        auto &lb = LocalBackend::shared();
        // The plain count catches a place that was inserted twice or not at all.
        EXPECT_EQ(lb.sqlValue("select count(*) from public.locations where team_id = $1", {team}),
                  QString::number(n));
        // Names and updates share their number, so L17 must carry H17. Counting distinct names
        // here, together with the total above, shows that each name occurs once and has its own
        // update.
        EXPECT_EQ(lb.sqlValue("select count(distinct nev) from public.locations where team_id = $1 "
                              "and hely = 'H' || substr(nev, 2)",
                              {team}),
                  QString::number(n));
        // A repeated card raises this count. A card that is missing or tied to no place of the
        // team lowers it.
        EXPECT_EQ(lb.sqlValue("select count(*) from public.location_rate_card r join "
                              "public.locations l on l.id = r.location_id where l.team_id = $1",
                              {team}),
                  QString::number(n));
        // Checks the pairing as well: R17 has to hang on L17, which a count of cards alone would
        // not show.
        EXPECT_EQ(lb.sqlValue("select count(*) from public.location_rate_card r join "
                              "public.locations l on l.id = r.location_id where l.team_id = $1 "
                              "and r.nev = 'R' || substr(l.nev, 2)",
                              {team}),
                  QString::number(n));
    }

    QString email, userId, team;
};

}  // namespace

TEST_F(SyncExactlyOnce, CutAnswersMakeNoSecondRow) {
    writeOfflineSpell(100);
    // The connection drops at the moment a quarter of the answers arrive: the backend did the
    // write, the queue never hears of it and sends it again.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto relayed = signedIn(relay.url());
    // The fixed seed gives the same sequence of draws in every run.
    QRandomGenerator random(20261215);
    // Set only after the sign-in, which therefore passes through the relay uncut.
    relay.cutReply = [&](qint64, const QByteArray &next) -> qsizetype {
        // Only a chunk that begins an HTTP answer draws a number; the rest of a longer answer
        // passes with -1. Returning 0 cuts before any byte of the answer gets through.
        return next.startsWith("HTTP/1.") && random.generateDouble() < 0.25 ? 0 : -1;
    };
    // Declared after the client and the relay, so it is destroyed before them and does not outlive
    // the pointer it holds.
    SyncQueue queue;
    // A short interval, because many sends fail here and each has to be repeated within the time
    // limit below.
    queue.setRetryInterval(10);
    queue.setClient(relayed.get());
    queue.load();
    // Waits for both conditions, so that the rows are counted only when nothing is queued and no
    // replay is running.
    ASSERT_TRUE(spinUntil(
        [&] { return queue.pendingCount().value() == 0 && !queue.isProcessing(); }, 120s));
    // Guards against a run that passes because hardly anything was cut. One answer for each of the
    // 300 operations would already give about 75 cuts at a quarter, so 20 leaves a wide margin.
    EXPECT_GT(relay.cuts, 20);
    expectEachRowOnce(100);
}

TEST_F(SyncExactlyOnce, BackendWithoutTheProcedureStillInserts) {
    auto &lb = LocalBackend::shared();
    // With the function renamed, a call to sync_insert finds nothing, and the queue has to get its
    // creations in another way.
    lb.sql("alter function public.sync_insert(text, uuid, jsonb) rename to sync_insert_off");
    // The destructor gives the function its name back on every way out of the test, a failed
    // ASSERT included, since other tests on the shared backend call it. It is declared before the
    // client and the queue, so it runs after both are gone.
    struct Restore {
        ~Restore() {
            LocalBackend::shared().sql(
                "alter function public.sync_insert_off(text, uuid, jsonb) rename to sync_insert");
        }
    } restore;
    writeOfflineSpell(3);
    auto client = signedIn(lb.url());
    SyncQueue queue;
    queue.setClient(client.get());
    queue.load();
    ASSERT_TRUE(spinUntil(
        [&] { return queue.pendingCount().value() == 0 && !queue.isProcessing(); }, 30s));
    expectEachRowOnce(3);
}

TEST_F(SyncExactlyOnce, RepeatedKeyReturnsTheFirstRow) {
    auto client = signedIn(LocalBackend::shared().url());
    const QJsonObject args{{"p_table", "locations"},
                           {"p_key", "6f1c2a8e-2b1e-4b8e-9a51-0c7d3e9b1a42"},
                           {"p_row", QJsonObject{{"team_id", team}, {"nev", "Kulcsos"}}}};
    const QJsonValue first = runTask(client->rpc("sync_insert", args).value());
    const QJsonValue second = runTask(client->rpc("sync_insert", args).value());
    // Makes sure a row with a numeric id came back; otherwise two empty answers would also compare
    // equal below.
    ASSERT_TRUE(first["id"].isDouble());
    EXPECT_EQ(first, second);
    // Equal answers alone do not prove that the second call inserted nothing; the count does.
    EXPECT_EQ(LocalBackend::shared().sqlValue(
                  "select count(*) from public.locations where team_id = $1", {team}),
              "1");
    // Row security holds as for a plain insert: another team's row is refused.
    const QString other = LocalBackend::shared().createTeam(
        "Idegen csapat", LocalBackend::shared().createUser(
                             LocalBackend::shared().uniqueEmail("idegen"), kPassword));
    QJsonObject foreign = args;
    // A fresh key, so that the call cannot be answered with the row already stored under the first
    // one.
    foreign["p_key"] = "0b7c2a8e-2b1e-4b8e-9a51-0c7d3e9b1a43";
    foreign["p_row"] = QJsonObject{{"team_id", other}, {"nev", "Betolakodo"}};
    EXPECT_THROW(runTask(client->rpc("sync_insert", foreign).value()), backend::QueryError);
}

// ---- Killed during the replay

// The child: signs in, loads the queue in the given home and replays until it is empty.
TEST(SyncQueueChild, Replay) {
    // The parent selects this test by the filter and its role by this variable. In an ordinary run
    // of the whole binary the variable is absent and the test is skipped.
    if (qEnvironmentVariable("KV_QUEUE_CHILD") != QLatin1String("replay"))
        GTEST_SKIP() << "runs only as the child of the kill tests";
    // Has to come before the first use of AppPaths, so that the session and the queue file are
    // both looked up in the parent's home.
    qputenv("KESTROVA_HOME", qgetenv("KV_CHILD_HOME"));
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient client(qEnvironmentVariable("KV_CHILD_URL"),
                                  qEnvironmentVariable("KV_CHILD_KEY"), options);
    runTask(client.initialize());
    runTask(client.auth().signInWithPassword(qEnvironmentVariable("KV_CHILD_EMAIL"), kPassword));
    SyncQueue queue;
    queue.setRetryInterval(10);
    queue.setClient(&client);
    queue.load();
    ASSERT_TRUE(spinUntil(
        [&] { return queue.pendingCount().value() == 0 && !queue.isProcessing(); }, 120s));
    // The parent loads the same home afterwards and expects to find no operations there.
    queue.flush();
}

TEST_F(SyncExactlyOnce, KilledReplaysMakeNoSecondRow) {
    // Written once, before the trials: each child goes on from what the killed one before it left
    // on disk.
    writeOfflineSpell(200);
    auto &lb = LocalBackend::shared();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_QUEUE_CHILD", "replay");
    env.insert("KV_CHILD_HOME", qEnvironmentVariable("KESTROVA_HOME"));
    env.insert("KV_CHILD_URL", lb.url());
    env.insert("KV_CHILD_KEY", lb.anonKey());
    env.insert("KV_CHILD_EMAIL", email);
    const QStringList args{"--gtest_filter=SyncQueueChild.Replay"};
    QRandomGenerator random(1215);
    int killed = 0;
    for (int trial = 0; trial < 20; ++trial) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), args);
        ASSERT_TRUE(child.waitForStarted());
        // Waits between 40 and 399 ms. Starting the program and signing in use up part of that, so
        // a kill may also fall before the first send.
        child.waitForFinished(int(random.bounded(40, 400)));
        if (child.state() == QProcess::NotRunning) break;  // drained before the kill
        child.kill();  // SIGKILL
        // Waits until the killed child is really gone, so that the next one does not work on the
        // same files beside it.
        child.waitForFinished();
        ++killed;
    }
    QProcess last;
    last.setProcessEnvironment(env);
    last.start(QCoreApplication::applicationFilePath(), args);
    // Longer than the child's own limit of 120 s, so a replay that gets stuck shows up as a failed
    // exit code with its output.
    ASSERT_TRUE(last.waitForFinished(180'000));
    EXPECT_EQ(last.exitCode(), 0) << last.readAllStandardOutput().toStdString();
    // Fewer kills would mean that the queue drained too early for the test to show much.
    EXPECT_GE(killed, 5);
    expectEachRowOnce(200);
    // Has no client, so it shows purely what the last child left on disk.
    SyncQueue after;
    after.load();
    EXPECT_EQ(after.operations().size(), 0);
}

// ---- Two programs started at the same moment on one home

// The child: claims the home's one instance as the program does before loading any queue; the
// one that gets it replays the queue and stays a while, the other hands over and ends.
TEST(SyncQueueChild, ClaimThenReplay) {
    if (qEnvironmentVariable("KV_QUEUE_CHILD") != QLatin1String("claim"))
        GTEST_SKIP() << "runs only as the child of the start-up race test";
    qputenv("KESTROVA_HOME", qgetenv("KV_CHILD_HOME"));
    // Comes before any queue is loaded, so the start that loses the claim does not touch the
    // operations.
    if (!SingleInstance::claimSingleInstance({QStringLiteral("kestrova")})) {
        std::printf("handed\n");
        return;
    }
    std::printf("instance\n");
    // Standard output is a pipe here and therefore buffered; the flush sends the line on at once.
    std::fflush(stdout);
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    backend::BackendClient client(qEnvironmentVariable("KV_CHILD_URL"),
                                  qEnvironmentVariable("KV_CHILD_KEY"), options);
    runTask(client.initialize());
    runTask(client.auth().signInWithPassword(qEnvironmentVariable("KV_CHILD_EMAIL"), kPassword));
    SyncQueue queue;
    queue.setClient(&client);
    queue.load();
    ASSERT_TRUE(spinUntil(
        [&] { return queue.pendingCount().value() == 0 && !queue.isProcessing(); }, 120s));
    queue.flush();
    std::printf("replayed\n");
    std::fflush(stdout);
    // Still running while the other start hands over.
    testing_support::spin(std::chrono::milliseconds(1500));
    LoginCallbacks::instance().stopListening();
}

TEST_F(SyncExactlyOnce, TwoStartsAtTheSameMomentReplayOnce) {
    writeOfflineSpell(40);
    auto &lb = LocalBackend::shared();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_QUEUE_CHILD", "claim");
    env.insert("KV_CHILD_HOME", qEnvironmentVariable("KESTROVA_HOME"));
    env.insert("KV_CHILD_URL", lb.url());
    env.insert("KV_CHILD_KEY", lb.anonKey());
    env.insert("KV_CHILD_EMAIL", email);
    // A QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 2; ++i) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(env);
        children.push_back(std::move(child));
    }
    // Both are prepared first and started in a loop of their own, which keeps the two starts as
    // close together as possible.
    for (auto &child : children)
        child->start(QCoreApplication::applicationFilePath(),
                     {"--gtest_filter=SyncQueueChild.ClaimThenReplay"});
    QStringList outputs;
    for (auto &child : children) {
        ASSERT_TRUE(child->waitForFinished(180'000));
        outputs << QString::fromUtf8(child->readAllStandardOutput());
    }
    // Each output is one string that also holds the test framework's own lines, and filter keeps
    // the strings containing the text. The sizes therefore count children: one must have claimed
    // the home, one handed over, one replayed.
    EXPECT_EQ(outputs.filter("instance\n").size(), 1) << outputs.join("|").toStdString();
    EXPECT_EQ(outputs.filter("handed\n").size(), 1) << outputs.join("|").toStdString();
    EXPECT_EQ(outputs.filter("replayed\n").size(), 1) << outputs.join("|").toStdString();
    expectEachRowOnce(40);
}
