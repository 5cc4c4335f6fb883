// From process start to the shell's first paint, with a signed-in user, 5,000 locations of the
// open project in the disk cache and the backend unreachable (the program must open offline at
// once), beside the floor: an empty Qt window painted by a program of its own.
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "services/locations/location_service.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

constexpr int kLocations = 5000;

// Starts `program` with the benchmark's home folder and the stand-in's address and returns the
// milliseconds until it writes `line`.
double startUntil(const QString &program, const QByteArray &line,
                  const testing_support::LocalBackend &lb) {
    QProcess process;
    process.setProcessEnvironment(lb.programEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    QByteArray output;
    while (!output.contains(line)) {
        if (!process.waitForReadyRead(30'000) && process.state() == QProcess::NotRunning)
            throw std::runtime_error("the program ended before: " + line.toStdString() + "\n" +
                                     output.toStdString());
        output += process.readAll();
        if (timer.elapsed() > 60'000) throw std::runtime_error("no " + line.toStdString());
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    process.terminate();
    if (!process.waitForFinished(10'000)) process.kill();
    process.waitForFinished(5'000);
    return ms;
}

struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const QString email = lb.uniqueEmail(QStringLiteral("bench-start"));
        const QString password = QStringLiteral("bench-password");
        const QString user = lb.createUser(email, password);
        const QString team = lb.createTeam(QStringLiteral("Bench"), user);
        const QString project = lb.createProject(team, QStringLiteral("Nagy film"));
        bench_support::insertLocations(lb, team, kLocations, project);

        // A session kept in the home folder, as the login screen leaves it.
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        backend::BackendClient client(lb.url(), lb.anonKey(), options);
        await(client.initialize());
        await(client.auth().signInWithPassword(email, password));

        // The location pool's list in the disk cache, as the pool leaves it.
        LocationService service(client, nullptr);
        service.setTeamSource([team] { return std::optional<QString>(team); });
        service.setProjectSource([project] { return std::optional<QString>(project); });
        LocationFetchOptions fetch;
        fetch.projectScoped = true;
        fetch.withStatus = true;
        if (await(service.fetchAll(team, fetch)).size() != kLocations)
            throw std::runtime_error("the pool was not read whole");
        LocalDataCache::instance().waitForIdle();

        // One run online leaves the teams and projects in the cache, as an earlier day's work.
        startUntil(program(), "shell on screen", lb);
        lb.stop();
    }

    static QString program() { return QStringLiteral(KESTROVA_BINARY_DIR "/app/kestrova"); }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_StartToShellOffline(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state)
        state.SetIterationTime(startUntil(s.program(), "shell on screen", s.lb) / 1e3);
}
BENCHMARK(BM_StartToShellOffline)
    ->UseManualTime()
    ->Iterations(bench_support::iterations(10))
    ->Unit(benchmark::kMillisecond);

void BM_EmptyWindowFloor(benchmark::State &state) {
    Setup &s = setup();
    const QString floor = QStringLiteral(KESTROVA_BINARY_DIR "/bench/bench_empty_window");
    for (auto _ : state) state.SetIterationTime(startUntil(floor, "painted", s.lb) / 1e3);
}
BENCHMARK(BM_EmptyWindowFloor)
    ->UseManualTime()
    ->Iterations(bench_support::iterations(10))
    ->Unit(benchmark::kMillisecond);

}  // namespace
