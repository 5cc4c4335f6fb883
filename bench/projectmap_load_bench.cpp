// The project map screen's load against the local backend, to the last pin: 3,000 locations of
// which 300 have no coordinates (looked up by the geocoding stand-in and written back), with
// three annexes each; beside the floor of the same reads alone (the location list and the
// annexes of every location). Before each run the 300 lose their points again and get place
// texts not asked before, since found places are remembered for the life of the process.
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/projectmap/map_view.h"
#include "services/locations/location_annex_service.h"
#include "services/locations/location_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

constexpr int kLocations = 3000;
constexpr int kUnplaced = 300;
constexpr int kAnnexesEach = 3;

struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    QString project;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<MapView> screen;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        qputenv("KESTROVA_MAPBOX_API_BASE", (lb.url() + QStringLiteral("/outside/mapbox")).toUtf8());
        qputenv("KESTROVA_MAPBOX_TOKEN", "pk.localbase-test-token");
        qputenv("KESTROVA_GOOGLE_API_KEY", "");
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-projectmap-load"),
                                    QStringLiteral("Bench"), QStringLiteral("Térkép"));
        team = owner.team;
        project = owner.project;
        bench_support::insertLocations(lb, team, kLocations, project);
        lb.sql(QStringLiteral("insert into public.location_annex (location_id, team_id, "
                              "project_id, nev, tipus, lat, lng) select l.id, l.team_id, "
                              "l.project_id, 'Melléklet ' || k, 'unit_base', l.lat + k / 2000.0, "
                              "l.lng + k / 2000.0 from public.locations l, generate_series(1, $2) "
                              "k where l.team_id = $1"),
               {team, kAnnexesEach});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Team t;
        t.id = team;
        t.nev = QStringLiteral("Bench");
        t.szerep = QStringLiteral("owner");
        currentTeam().set(t);
        Project p;
        p.id = project;
        p.nev = QStringLiteral("Térkép");
        currentProject().set(p);
        unplace(0);
        screen = std::make_unique<MapView>(*client);
        screen->resize(1280, 800);
        // The screen's own first load ends before the runs start.
        for (int i = 0; i < 120000 && screen->state().loading; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
    }
    // The 300 last locations without a point, with a place text the geocoder has not seen (its
    // stand-in passes over the numbers and finds Budapest).
    void unplace(int run) {
        lb.sql(QStringLiteral("update public.locations set lat = null, lng = null, hely = "
                              "'Budapest ' || id || ' ' || $3 where id in (select id from "
                              "public.locations where team_id = $1 order by id desc limit $2)"),
               {team, kUnplaced, run});
    }
};

Setup &setup() {
    static Setup *s = new Setup;  // kept to the end: widgets must not outlive the application
    return *s;
}

void BM_LoadToTheLastPin(benchmark::State &state) {
    Setup &s = setup();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.unplace(++run);
        state.ResumeTiming();
        await(s.screen->load());
        state.PauseTiming();
        const MapViewState &st = s.screen->state();
        if (st.pins.size() != kLocations || st.annexPins.size() != kLocations * kAnnexesEach)
            throw std::runtime_error("pins missing: " + std::to_string(st.pins.size()) + " / " +
                                     std::to_string(st.annexPins.size()));
        state.ResumeTiming();
    }
    state.counters["pins"] = double(s.screen->state().pins.size());
    state.counters["annexes"] = double(s.screen->state().annexPins.size());
}
BENCHMARK(BM_LoadToTheLastPin)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3))
    ->UseRealTime();

QCoro::Task<qsizetype> readsAlone(backend::BackendClient &client) {
    LocationService locations(client);
    LocationFetchOptions options;
    options.withStatus = true;
    const QList<Location> all = co_await locations.fetchAll(currentTeamId(), options);
    QList<qint64> ids;
    ids.reserve(all.size());
    for (const Location &l : all) ids << l.id;
    LocationAnnexService annexes(client);
    const AnnexesByLocation byLocation = co_await annexes.fetchForMany(ids);
    co_return all.size() + byLocation.size();
}

void BM_SameReadsAloneFloor(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state)
        if (await(readsAlone(*s.client)) != 2 * kLocations)
            throw std::runtime_error("rows missing");
}
BENCHMARK(BM_SameReadsAloneFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3))
    ->UseRealTime();

}  // namespace
