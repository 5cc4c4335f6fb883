// The recce editor's weather run over 14 dated days against the local backend's forecast
// stand-in, beside the floor: the same 14 forecast requests sent one after another by the
// weather service alone. The run should cost little more than its requests (it saves the
// header once more).
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/recce/recce_editor.h"
#include "services/frame/autosave.h"
#include "services/geo/weather_service.h"
#include "services/recce/recce_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"
#include "support/recce_bench_setup.h"

namespace {

// One number drives the inserted dates, the expected size of the forecast map and the count of
// requests in the floor, so the two benchmarks stay comparable when it changes.
constexpr int kDays = 14;

using bench_support::await;

// The editor state is declared last and so destroyed first, while the client and the autosave it
// was built with still exist.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    qint64 recce = 0;
    std::unique_ptr<backend::BackendClient> client;
    Autosave autosave;
    std::unique_ptr<RecceEditorState> state;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        qputenv("KESTROVA_OPENMETEO_BASE",
                (lb.url() + QStringLiteral("/outside/openmeteo")).toUtf8());
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-weather"), QStringLiteral("Bench"), QStringLiteral("Idő"));
        QStringList days;
        // Each date is wrapped in quotes here and the joined list in brackets below, which makes
        // the text a JSON array of 14 strings that the insert can cast to jsonb.
        for (int d = 0; d < kDays; ++d)
            days << QLatin1Char('"') + RecceService::dateKey(QDate::currentDate().addDays(d)) +
                        QLatin1Char('"');
        recce = lb.sqlValue(QStringLiteral("insert into public.recces (team_id, project_id, nev, "
                                           "datum, napok) values ($1, $2, 'Két hét', "
                                           "current_date, $3::jsonb) returning id"),
                            {owner.team, owner.project,
                             QLatin1Char('[') + days.join(',') + QLatin1Char(']')})
                    .toLongLong();
        client = bench_support::signedIn(lb, owner.email, owner.password);
        recce_bench::makeCurrent(owner.team, owner.project, QStringLiteral("Idő"));
        state = std::make_unique<RecceEditorState>(*client, recce, &autosave);
        // The editor has to know its dated days before fetchWeather is timed, so the load is
        // finished inside the setup.
        await(state->load());
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_FetchWeather14Days(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) await(s.state->fetchWeather());
    // The map holds one entry per day, so a size other than 14 means that some day got no forecast
    // and the measured time covers less than a full run.
    if (s.state->weatherByDay.size() != kDays) throw std::runtime_error("forecasts missing");
}
BENCHMARK(BM_FetchWeather14Days)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

// The requests are awaited inside the loop, so the next one starts after the previous answer. The
// result counts the days that did get a forecast, which lets the caller tell a failed request from
// a quick one.
QCoro::Task<int> sameRequests() {
    int answered = 0;
    for (int d = 0; d < kDays; ++d) {
        // A new service for each day means that nothing held in a service object can carry over
        // from one request to the next.
        WeatherService weather;
        if (co_await weather.fetch(QDate::currentDate().addDays(d), 47.4979, 19.0402)) ++answered;
    }
    co_return answered;
}

void BM_SameForecastRequestsAlone(benchmark::State &state) {
    setup();
    // The count is tested in each round, so a single missing forecast stops the benchmark instead
    // of lowering its time.
    for (auto _ : state)
        if (await(sameRequests()) != kDays) throw std::runtime_error("forecasts missing");
}
BENCHMARK(BM_SameForecastRequestsAlone)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

}  // namespace
