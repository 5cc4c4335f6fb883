// From process start to the shell's first paint, with a signed-in user, 5,000 locations of the
// open project in the disk cache and the backend unreachable (the program must open offline at
// once), beside the floor: an empty Qt window painted by a program of its own. And from process
// start to the pool's first painted frame of cards with 5,000 and 10,000 locations cached, with
// the program's resident set at that moment; the resident set per location is the difference to
// a program started on an empty pool (read once the shell is on screen and the pool has loaded).
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <map>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "core/app_paths.h"
#include "platform/backend/backend_client.h"
#include "services/locations/location_service.h"
#include "services/offline/local_data_cache.h"
#include "support/bench_support.h"
#include "support/build_paths.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

constexpr int kLocations = 5000;

// A "VmRSS:" figure of process `pid` in kB (-1 where there is none).
qint64 residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Started {
    double ms = 0;           // until the line
    double residentMb = 0;   // the resident set then (after `settleMs` more)
};

// Starts `program` with the benchmark's home folder and the stand-in's address and returns the
// milliseconds until it writes `line`, and its resident set `settleMs` later.
Started startUntil(const QString &program, const QByteArray &line,
                   const testing_support::LocalBackend &lb, int settleMs = 0) {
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
    Started out;
    out.ms = timer.nsecsElapsed() / 1e6;
    if (settleMs > 0) QThread::msleep(settleMs);
    out.residentMb = double(residentKb(process.processId())) / 1024.0;
    process.terminate();
    if (!process.waitForFinished(10'000)) process.kill();
    process.waitForFinished(5'000);
    return out;
}

// A home folder with a signed-in user whose open project has `count` locations in the disk
// cache, the teams and projects cached by one run online; the stand-in is stopped afterwards.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();

    explicit Setup(int count) {
        lb.start();
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-start"), QStringLiteral("Bench"),
                                    QStringLiteral("Nagy film"));
        if (count > 0) bench_support::insertLocations(lb, owner.team, count, owner.project);

        // A session kept in the home folder, as the login screen leaves it.
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        backend::BackendClient client(lb.url(), lb.anonKey(), options);
        await(client.initialize());
        await(client.auth().signInWithPassword(owner.email, owner.password));

        // The location pool's list in the disk cache, as the pool leaves it.
        LocationService service(client, nullptr);
        service.setTeamSource([team = owner.team] { return std::optional<QString>(team); });
        service.setProjectSource(
            [project = owner.project] { return std::optional<QString>(project); });
        LocationFetchOptions fetch;
        fetch.projectScoped = true;
        fetch.withStatus = true;
        if (await(service.fetchAll(owner.team, fetch)).size() != count)
            throw std::runtime_error("the pool was not read whole");
        LocalDataCache::instance().waitForIdle();

        // One run online leaves the teams and projects in the cache, as an earlier day's work.
        startUntil(program(), "shell on screen", lb);
        lb.stop();
    }
    // The program starts in this setup's home folder.
    void use() const { qputenv("KESTROVA_HOME", home.path().toUtf8()); }

    static QString program() {
        return testing_support::binaryDir() + QStringLiteral("/app/kestrova");
    }
};

Setup &setup(int count = kLocations) {
    static std::map<int, std::unique_ptr<Setup>> setups;
    std::unique_ptr<Setup> &s = setups[count];
    if (!s) s = std::make_unique<Setup>(count);
    s->use();
    return *s;
}

void BM_StartToShellOffline(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state)
        state.SetIterationTime(startUntil(s.program(), "shell on screen", s.lb).ms / 1e3);
}
BENCHMARK(BM_StartToShellOffline)
    ->UseManualTime()
    ->Iterations(bench_support::iterations(10))
    ->Unit(benchmark::kMillisecond);

void BM_EmptyWindowFloor(benchmark::State &state) {
    Setup &s = setup();
    const QString floor =
        testing_support::binaryDir() + QStringLiteral("/bench/bench_empty_window");
    double resident = 0;
    for (auto _ : state) {
        const Started run = startUntil(floor, "painted", s.lb);
        state.SetIterationTime(run.ms / 1e3);
        resident = std::max(resident, run.residentMb);
    }
    state.counters["resident_MB"] = resident;
}
BENCHMARK(BM_EmptyWindowFloor)
    ->UseManualTime()
    ->Iterations(bench_support::iterations(10))
    ->Unit(benchmark::kMillisecond);

// The program's resident set on an empty pool: once the shell is on screen and a second more,
// for the pool's empty load to have come.
double emptyPoolResidentMb() {
    static const double mb = [] {
        Setup &s = setup(0);
        double least = 1e9;
        for (int i = 0; i < bench_support::iterations(3); ++i)
            least = std::min(least,
                             startUntil(s.program(), "shell on screen", s.lb, 1000).residentMb);
        return least;
    }();
    return mb;
}

// From process start to the pool's first frame of cards, `state.range(0)` locations cached; the
// resident set then, and per location above the empty pool's.
void BM_StartToPoolPainted(benchmark::State &state) {
    const int count = int(state.range(0));
    const double empty = emptyPoolResidentMb();
    Setup &s = setup(count);
    double resident = 1e9;
    for (auto _ : state) {
        const Started run = startUntil(s.program(), "pool on screen", s.lb);
        state.SetIterationTime(run.ms / 1e3);
        resident = std::min(resident, run.residentMb);
    }
    state.counters["resident_MB"] = resident;
    state.counters["empty_pool_MB"] = empty;
    state.counters["KB_per_location"] = (resident - empty) * 1024.0 / count;
}
BENCHMARK(BM_StartToPoolPainted)
    ->ArgName("locations")
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(bench_support::iterations(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace
