// The recce tab against the local stand-in: the list of a team's 200 recces read and shown as
// cards, and opening a recce of 60 stops in the editor until its lines show, beside a plain
// QListWidget filled with 200 rows of the same two texts (the floor of showing a list). The
// reads are timed by the clock on the wall: part of their time is spent waiting for the server.
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_list.h"
#include "services/frame/autosave.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"
#include "support/recce_bench_setup.h"

namespace {

constexpr int kRecces = 200;
constexpr int kStops = 60;

using bench_support::await;

// Runs the event loop until `done` holds; a benchmark that never gets there fails.
template <typename F>
void waitFor(F done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60'000) throw std::runtime_error("the screen never got ready");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    qint64 recceWithStops = 0;
    std::unique_ptr<backend::BackendClient> client;
    Autosave autosave;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        lb.start();
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-recce-tab"), QStringLiteral("Bench"));
        team = owner.team;
        lb.sql(QStringLiteral(
                   "insert into public.recces (team_id, nev, datum, datum_vege, projekt_nev, "
                   "ceg_nev, idojaras, kontaktok, pickup, dropoff, pickup_ido, dropoff_ido, "
                   "napok, created_at) "
                   "select $1, 'Recce ' || g, date '2026-01-01' + g % 300, "
                   "date '2026-01-03' + g % 300, 'Projekt', 'Kft.', 'napos', 'Béla +36 1', "
                   "'1051 Budapest, Nádor utca 12.', '1075 Budapest, Kertész utca 24.', '7:30', "
                   "'18:00', jsonb_build_array(to_char(date '2026-01-01' + g % 300, "
                   "'YYYY-MM-DD'), to_char(date '2026-01-02' + g % 300, 'YYYY-MM-DD'), "
                   "to_char(date '2026-01-03' + g % 300, 'YYYY-MM-DD')), "
                   "timestamptz '2026-01-01' + g * interval '1 hour' "
                   "from generate_series(1, $2) g"),
               {team, kRecces});
        recceWithStops = lb.sqlValue(QStringLiteral("select max(id) from public.recces "
                                                    "where team_id = $1"),
                                     {team})
                             .toLongLong();
        lb.sql(QStringLiteral(
                   "insert into public.recce_stops (recce_id, sorrend, ido, megnevezes, jelenet, "
                   "cim, visit_perc, nap) "
                   "select $1, (g - 1) % 20, '9:00-9:45', 'Megálló ' || g, '12, 14', "
                   "'1075 Budapest, Kertész utca ' || g, 45, 1 + (g - 1) / 20 "
                   "from generate_series(1, $2) g"),
               {recceWithStops, kStops});
        client = bench_support::signedIn(lb, owner.email, owner.password, false);
        recce_bench::makeCurrent(team);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

// The list of 200 recces: read (through the disk cache's race) and shown as cards.
void BM_RecceListOf200(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        RecceList list(*s.client, [](qint64) {});
        list.resize(1000, 800);
        list.show();
        list.load();
        waitFor([&] { return list.view() == QLatin1String("list"); });
        if (list.recces().size() != kRecces) throw std::runtime_error("wrong number of recces");
        QCoreApplication::processEvents();
    }
    LocalDataCache::instance().waitForIdle();
}
BENCHMARK(BM_RecceListOf200)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(bench_support::minTime(2));

// Opening a recce of 60 stops: the editor reads the recce and its stops and shows a line per stop.
void BM_OpenRecceWith60Stops(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        RecceEditor editor(*s.client, s.recceWithStops, [] {}, &s.autosave);
        editor.resize(1000, 800);
        editor.show();
        waitFor([&] { return editor.view() == QLatin1String("editor"); });
        if (editor.state().stops.size() != kStops) throw std::runtime_error("wrong number of stops");
        QCoreApplication::processEvents();
    }
    LocalDataCache::instance().waitForIdle();
}
BENCHMARK(BM_OpenRecceWith60Stops)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(bench_support::minTime(2));

// The floor: a plain list widget filled with 200 rows of a title and a subtitle, shown.
void BM_PlainListWidgetFill200(benchmark::State &state) {
    for (auto _ : state) {
        QListWidget list;
        list.resize(1000, 800);
        for (int i = 1; i <= kRecces; ++i)
            list.addItem(QStringLiteral("Recce %1\n2026.01.%2 – 2026.01.%3 · 3 nap")
                             .arg(i)
                             .arg(1 + i % 28)
                             .arg(3 + i % 26));
        list.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(list.count());
    }
}
BENCHMARK(BM_PlainListWidgetFill200)->Unit(benchmark::kMillisecond);

}  // namespace
