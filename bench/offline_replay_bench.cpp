// Replay of 1,000 queued operations against the local stand-in (500 creations of locations with
// temporary ids, each followed by an update that refers to its temporary id), beside the floor:
// the same 1,000 requests sent one after another without the queue.
#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/offline/sync_queue.h"
#include "support/local_backend.h"
#include "support/bench_support.h"

namespace {

// Counts pairs, not requests: a pass is 2 * 500 = 1,000 operations. The queue file, the plain
// loop, the remap check and both rates are derived from it.
constexpr int kPairs = 500;

using bench_support::await;

// Members are destroyed in reverse order, so the client goes before the temporary folder that
// holds its storage.
struct Setup {
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QTemporaryDir home;
    QString team, user;
    std::unique_ptr<backend::BackendClient> client;

    Setup() {
        // Has to come before the paths below are asked for, so that they can resolve inside the
        // temporary folder.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const QString email = lb.uniqueEmail(QStringLiteral("replay"));
        const QString password = QStringLiteral("bench-password");
        user = lb.createUser(email, password);
        team = lb.createTeam(QStringLiteral("Replay bench"), user);
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        await(client->initialize());
        // The arguments are parameters because a coroutine copies those into its frame, while
        // captures would stay behind in the lambda object.
        await([](backend::BackendClient *c, QString e, QString p) -> QCoro::Task<> {
            co_await c->auth().signInWithPassword(e, p);
        }(client.get(), email, password));
    }
    ~Setup() { qunsetenv("KESTROVA_HOME"); }

    // The queue file an offline spell leaves: create t, update t, create t-1, update t-1, ...
    void writeQueue() {
        QByteArray ops;
        for (int i = 0; i < kPairs; ++i) {
            // Temporary ids count downwards and both operations of a pair carry the same one,
            // which ties the update to a row that has no server id yet.
            const qint64 t = SyncQueue::kFirstTempLocId - i;
            if (i) ops += ',';
            // Each arg() fills every occurrence of the lowest marker left, so %1 and %4 land in
            // both operations and the order of the calls matters.
            ops += QStringLiteral(R"({"op":"createLocation","tempId":%1,"payload":{"team_id":"%2",)"
                                  R"("nev":"Hely %3","hely":"Budapest"},"uid":"%4"},)"
                                  R"({"op":"update","id":%1,"patch":{"leiras":"Frissítve %3"},)"
                                  R"("uid":"%4"})")
                       .arg(t)
                       .arg(team)
                       .arg(i)
                       .arg(user)
                       .toUtf8();
        }
        QDir().mkpath(AppPaths::appSupportDir());
        QFile f(SyncQueue::filePath());
        f.open(QIODevice::WriteOnly);
        // "tLoc" is the next free temporary id: the last pair uses kFirstTempLocId - 499, so it
        // continues at kFirstTempLocId - 500. The file is flushed and closed when f leaves scope,
        // before any queue loads it.
        f.write("{\"ops\":[" + ops + "],\"tLoc\":" +
                QByteArray::number(SyncQueue::kFirstTempLocId - kPairs) + ",\"tFolder\":0}");
    }
};

QCoro::Task<> plainRequests(backend::BackendClient &client, QString team) {
    for (int i = 0; i < kPairs; ++i) {
        backend::Query insert = client.from(QStringLiteral("locations"));
        insert
            .insert(QJsonObject{
                {"team_id", team}, {"nev", QStringLiteral("Hely %1").arg(i)}, {"hely", "Budapest"}})
            .select(QStringLiteral("id"));
        // The update needs the id the server assigned, so the two requests of a pair cannot
        // overlap.
        const QJsonObject row = co_await insert.single();
        backend::Query update = client.from(QStringLiteral("locations"));
        update.update(QJsonObject{{"leiras", QStringLiteral("Frissítve %1").arg(i)}})
            .eq(QStringLiteral("id"), row.value(QStringLiteral("id")));
        co_await update.execute();
    }
}

}  // namespace

static void BM_PlainSequentialRequests(benchmark::State &state) {
    Setup setup;
    for (auto _ : state) await(plainRequests(*setup.client, setup.team));
    // The library multiplies the value by the iterations and divides by its measured time: passes
    // of 2 s each would give 500 per second.
    state.counters["ops_per_s"] =
        benchmark::Counter(2.0 * kPairs, benchmark::Counter::kIsIterationInvariantRate);
}
// Every pass adds 500 locations that nothing here deletes, so the iteration count also sets how
// far the table grows.
BENCHMARK(BM_PlainSequentialRequests)
    ->Iterations(bench_support::iterations(3))
    ->Unit(benchmark::kMillisecond);

static void BM_QueueReplay(benchmark::State &state) {
    Setup setup;
    for (auto _ : state) {
        state.PauseTiming();
        setup.writeQueue();
        SyncQueue queue;
        queue.setClient(setup.client.get());
        int remapped = 0;
        queue.onLocationRemapped = [&](qint64, qint64) -> QCoro::Task<> {
            ++remapped;
            co_return;
        };
        // The client and the callback must be in place by now, since operations may start at once.
        queue.load();  // starts the replay
        state.ResumeTiming();
        // Both conditions are needed: the list may be empty while an operation is still running,
        // or hold entries while none is. The sleep returns control to the event loop, which the
        // replay needs to advance.
        await([](SyncQueue *q) -> QCoro::Task<> {
            while (q->isProcessing() || q->pendingCount().value() > 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }(&queue));
        // One remap is expected per creation, so 500 in a pass; updates do not count here.
        if (remapped != kPairs) state.SkipWithError("not every location was created");
    }
    state.counters["ops_per_s"] =
        benchmark::Counter(2.0 * kPairs, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_QueueReplay)->Iterations(bench_support::iterations(3))->Unit(benchmark::kMillisecond);
