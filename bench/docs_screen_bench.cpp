// The documents tab against the stand-in: listing, sorting and drawing a folder of 300 objects in
// the grid view, beside StorageService::list of the same folder alone (the floor); and a
// recursive move of a folder of 150 objects, beside 150 single moves sent back to back.
#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/docs/docs_screen.h"
#include "services/files/storage_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Shared by the benchmarks below. Members are destroyed in reverse order of declaration, so the
// storage service goes before the client it was built on, and the temporary home goes last.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<StorageService> storage;
    QString team, project;

    Backend() {
        // The home folder is redirected before the client is made, so the order of these two steps
        // matters.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-docs-tab"), QStringLiteral("Bench docs tab"),
            QStringLiteral("Bench"));
        team = owner.team;
        project = owner.project;
        // Must come after team and project are set, because insert builds the object prefix from
        // both.
        insert(QStringLiteral("Nagy/"), 300);
        client = bench_support::signedIn(lb, owner.email, owner.password);
        // The calls below pass only folder names relative to a project. The team and the project
        // are therefore made current here, before the service or a screen is built.
        Team t;
        t.id = team;
        currentTeam().set(t);
        Project p;
        p.id = project;
        p.teamId = team;
        currentProject().set(p);
        storage = std::make_unique<StorageService>(*client);
    }
    // `count` objects of mixed kinds and sizes under the folder, and its placeholder (ASCII names,
    // which are their own storage keys).
    void insert(const QString &folder, int count) {
        // Postgres arrays count from 1, hence the + 1 after each remainder. For g = 1 the name
        // ends in "Kep 1.jpg" with size 7919 and a time one hour back; g = 300 gives "Terv
        // 300.pdf". The number g keeps the names distinct, and a repeated call adds only the names
        // that are missing.
        lb.sql(QStringLiteral(
                   "insert into storage.objects (bucket_id, name, metadata, updated_at) "
                   "select 'team-files', $1 || (array['Terv ', 'Kep ', 'Szerzodes ', 'Lista '])[g % 4 + 1] "
                   "|| g || (array['.pdf', '.jpg', '.kvodoc', '.xlsx', '.txt'])[g % 5 + 1], "
                   "jsonb_build_object('size', g * 7919), now() - g * interval '1 hour' "
                   "from generate_series(1, $2::int) g "
                   "union all select 'team-files', $1 || '.keep', '{\"size\": 1}'::jsonb, now() "
                   "on conflict (bucket_id, name) do nothing"),
               {team + '/' + project + '/' + folder, count});
    }
};

Backend &backendSetup() {
    // Built on the first call, so the benchmarks fetch it before their timed loops and the sign-in
    // and seeding stay out of the figures.
    static Backend b;
    return b;
}

void BM_GridOf300Objects(benchmark::State &state) {
    Backend &b = backendSetup();
    DocsScreen screen(*b.client);
    screen.resize(1200, 800);
    screen.show();
    screen.setView(QStringLiteral("grid"));
    for (auto _ : state) {
        // Entering only starts the load. The loop below sleeps until events arrive and runs them
        // until the screen reports that loading is over.
        screen.enter(QStringLiteral("Nagy"));
        while (screen.loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // grab() renders the canvas at once, so the drawing falls inside the timed part without
        // waiting for a paint event.
        const QPixmap drawn = screen.canvas()->grab();
        benchmark::DoNotOptimize(drawn.cacheKey());
        state.PauseTiming();
        // Leaves the folder with the clock stopped. This load is waited out as well, so that it
        // does not run on into the next timed round.
        screen.goTo(-1);
        while (screen.loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.ResumeTiming();
    }
    // A fixed figure, not read from the screen; it has to follow the count given to insert in
    // Backend.
    state.counters["entries"] = 300;
}
BENCHMARK(BM_GridOf300Objects)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_ListOf300Floor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        // The same folder through the service alone, with no widget taking part.
        const QList<StorageItem> items = await(b.storage->list(QStringLiteral("Nagy")));
        benchmark::DoNotOptimize(items.size());
    }
}
BENCHMARK(BM_ListOf300Floor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// Each round moves the folder there and, untimed, back again.
void BM_RecursiveMoveOf150(benchmark::State &state) {
    Backend &b = backendSetup();
    b.insert(QStringLiteral("Szaz/"), 150);
    DocsScreen screen(*b.client);
    for (auto _ : state) {
        const DocsTally t =
            await(screen.mozgatMindent(QStringLiteral("Szaz"), QStringLiteral("Otven")));
        // insert also writes a .keep row, which is not part of the 150 expected here. After
        // SkipWithError a range-based benchmark loop has to be left by hand, hence the break.
        if (t.done != 150) {
            state.SkipWithError("not every object moved");
            break;
        }
        benchmark::DoNotOptimize(t.done);
        state.PauseTiming();
        await(screen.mozgatMindent(QStringLiteral("Otven"), QStringLiteral("Szaz")));
        state.ResumeTiming();
    }
}
// With a fixed iteration count the library does not rerun the function with growing counts to fill
// a minimum time.
BENCHMARK(BM_RecursiveMoveOf150)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(10));

void BM_150SingleMovesFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    b.insert(QStringLiteral("Egyes/"), 150);
    // Listed once, before the timing. The moves keep each object's name, so the same list serves
    // both directions.
    const QList<StorageItem> items = await(b.storage->list(QStringLiteral("Egyes")));
    // The lambda borrows b and items by reference, so its task has to finish while they are alive;
    // await sees to that. The folder names are taken by value and live in the coroutine itself.
    const auto moveAll = [&](QString from, QString to) -> QCoro::Task<> {
        for (const StorageItem &e : items) {
            QCoro::Task<> moving = b.storage->move(from, e.name, to, e.name);
            // Each move is finished before the next one starts, so the requests never overlap.
            co_await moving;
        }
    };
    for (auto _ : state) {
        await(moveAll(QStringLiteral("Egyes"), QStringLiteral("Kettes")));
        state.PauseTiming();
        await(moveAll(QStringLiteral("Kettes"), QStringLiteral("Egyes")));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_150SingleMovesFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(10));

}  // namespace
