// From a signed-in start to the shell through the team and project gates with cached lists: with
// the stand-in up, and with it stopped (the gates must not wait for the network either way).
#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/session/project_context.h"
#include "shell/project_gate.h"
#include "services/offline/local_data_cache.h"
#include "support/bench_support.h"
#include "support/local_backend.h"
#include "services/session/team_context.h"
#include "shell/team_gate.h"

namespace {

using bench_support::await;

struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const QString email = lb.uniqueEmail(QStringLiteral("bench-gates"));
        const QString user = lb.createUser(email, QStringLiteral("bench-password"));
        for (int t = 0; t < 3; ++t) {
            const QString team = lb.createTeam(QStringLiteral("Crew %1").arg(t), user);
            for (int p = 0; p < 20; ++p)
                lb.createProject(team, QStringLiteral("Film %1-%2").arg(t).arg(p));
        }
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        await(client->initialize());
        await(client->auth().signInWithPassword(email, QStringLiteral("bench-password")));
        openOnce();  // fills the caches
        LocalDataCache::instance().waitForIdle();
    }

    // Creates the gates and spins until the shell is shown.
    void openOnce() {
        // Clears the choice left by the previous pass, so each pass has to go through both gates
        // again.
        currentTeam().set(std::nullopt);
        currentProject().set(std::nullopt);
        QWidget root;
        root.setLocale(QLocale(QStringLiteral("en")));
        auto *gate = new TeamGate(*client, {}, &root);
        QEventLoop loop;
        QTimer poll;
        // The project gate may not exist yet on early ticks, hence the null check before its stage
        // is read.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            ProjectGate *p = gate->projectGate();
            if (p && p->stage() == ProjectGate::Stage::Shell) loop.quit();
        });
        // A zero interval fires whenever the event loop is idle, so polling adds almost nothing to
        // the measured time.
        poll.start(0);
        loop.exec();
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_GatesToShellFromCacheOnline(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) s.openOnce();
    LocalDataCache::instance().waitForIdle();
}
BENCHMARK(BM_GatesToShellFromCacheOnline)->Unit(benchmark::kMillisecond);

void BM_GatesToShellFromCacheOffline(benchmark::State &state) {
    Setup &s = setup();
    s.lb.stop();
    for (auto _ : state) s.openOnce();
    s.lb.start();
    LocalDataCache::instance().waitForIdle();
}
BENCHMARK(BM_GatesToShellFromCacheOffline)->Unit(benchmark::kMillisecond);

}  // namespace
