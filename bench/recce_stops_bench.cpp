// The recce editor's stops section with 80 stops over four days against the local backend: a
// drop from the new order to the section painted, beside reordering the same 80 values in
// memory (the floor); and the drop's writes as one call of the order procedure beside 80
// single order updates, measured in the same run. A drop should paint within one frame (16 ms).
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/recce/recce_editor.h"
#include "services/frame/autosave.h"
#include "services/recce/recce_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"
#include "support/recce_bench_setup.h"

namespace {

// kStops has to divide evenly by kDays: the code below takes 80 / 4 = 20 as the stops of one day.
// The list of dates inserted in Setup has to have kDays entries too.
constexpr int kDays = 4;
constexpr int kStops = 80;

using bench_support::await;

// One recce with its stops, the signed-in client and the Autosave that the editors below share.
// The benchmarks work on the same recce, so the order written by one is what the next one reads.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    qint64 recce = 0;
    std::unique_ptr<backend::BackendClient> client;
    Autosave autosave;
    std::unique_ptr<RecceEditorState> state;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-stops"), QStringLiteral("Bench"), QStringLiteral("Megállók"));
        recce = lb.sqlValue(QStringLiteral("insert into public.recces (team_id, project_id, nev, "
                                           "napok) values ($1, $2, 'Négy nap', '[\"2026-04-01\", "
                                           "\"2026-04-02\", \"2026-04-03\", \"2026-04-04\"]') "
                                           "returning id"),
                            {owner.team, owner.project})
                    .toLongLong();
        // g runs from 0 to 79 and the day is 1 + g / 20 in integers: 0 to 19 fall on day 1, 20 to
        // 39 on day 2, 60 to 79 on day 4. The place is g itself, so it runs on across the days and
        // does not restart at each one.
        lb.sql(QStringLiteral("insert into public.recce_stops (recce_id, nap, sorrend, megnevezes, "
                              "ido, travel_perc, travel_km) select $1, 1 + g / $2, g, "
                              "'Megálló ' || g, '9:00-9:45', 12, 4.5 from generate_series(0, $3 - 1) g"),
               {recce, kStops / kDays, kStops});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        // The team, the project and its name are the ones newOwner was given or returned above;
        // keep the two names alike.
        recce_bench::makeCurrent(owner.team, owner.project, QStringLiteral("Megállók"));
    }
};

// Built on the first call, before the calling benchmark's loop, and shared by the later ones.
Setup &setup() {
    static Setup s;
    return s;
}

// From a drop's new order to the section laid out and painted.
void BM_DropToPainted(benchmark::State &state) {
    Setup &s = setup();
    RecceEditor editor(*s.client, s.recce, [] {}, &s.autosave);
    editor.resize(1000, 900);
    editor.show();
    // The editor loads through the event loop, so it is pumped here, up to 20 ms at a time, until
    // the editor view is up and no recalculation is running. Started sooner, the loop below could
    // find the stops not yet there, or time the recalculation along with the drop.
    while (editor.view() != QLatin1String("editor") || editor.state().recalcRunning)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // A reference to the editor's own state, so the assignment in the loop changes what the editor
    // shows and not a copy.
    RecceEditorState &st = editor.state();
    if (st.stops.size() != kStops) throw std::runtime_error("stops missing");
    bool forth = true;
    for (auto _ : state) {
        // The passes alternate between the stop at index 0 and the one at index 80 / 4 − 1 = 19,
        // with a different target for each, so two passes in a row do not ask for the same drop.
        // The id is taken out first because the next statement replaces the list.
        const qint64 id = st.stops[forth ? 0 : kStops / kDays - 1].id;
        st.stops = RecceEditorState::droppedOrder(st.stops, kDays, id, forth ? 3 : 1,
                                                  forth ? 5 : 0);
        // Assigning the list tells nobody; this signal is what makes the section follow the new
        // order.
        emit st.rebuilt();
        // repaint paints at once, where update would only queue the paint for the event loop and
        // leave it out of the measured pass.
        editor.repaint();
        forth = !forth;
    }
}
BENCHMARK(BM_DropToPainted)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2))
    ->UseRealTime();

// A reload of the 80 stops with new times: the existing cards are updated in place.
void BM_ReloadUpdatesCards(benchmark::State &state) {
    Setup &s = setup();
    RecceEditor editor(*s.client, s.recce, [] {}, &s.autosave);
    editor.resize(1000, 900);
    editor.show();
    // The same wait as for the drop: the cards have to exist and be at rest before updates to them
    // are timed.
    while (editor.view() != QLatin1String("editor") || editor.state().recalcRunning)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    RecceEditorState &st = editor.state();
    int minute = 0;
    for (auto _ : state) {
        // Runs through 0 to 49 and round again, so the text differs from the previous pass and the
        // start stays before 9:55. The padding to two digits turns minute 7 into 9:07-9:55.
        minute = (minute + 1) % 50;
        for (RecceStop &stop : st.stops)
            stop.ido = QStringLiteral("9:%1-9:55").arg(minute, 2, 10, QLatin1Char('0'));
        // The stops keep their ids and order and only the time text changes. No paint is forced
        // after the signal, so this measures the update of the cards, not a frame.
        emit st.rebuilt();
    }
}
BENCHMARK(BM_ReloadUpdatesCards)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2))
    ->UseRealTime();

// The floor of that: the same texts set on 80 plain labels.
void BM_SetTextsOn80Labels(benchmark::State &state) {
    QWidget holder;
    QList<QLabel *> labels;
    // The layout and the labels are children of the holder, which deletes them when it leaves the
    // scope.
    auto *layout = new QVBoxLayout(&holder);
    for (int i = 0; i < kStops; ++i) {
        labels << new QLabel(&holder);
        layout->addWidget(labels.last());
    }
    holder.show();
    int minute = 0;
    for (auto _ : state) {
        minute = (minute + 1) % 50;
        for (QLabel *l : labels)
            l->setText(QStringLiteral("9:%1-9:55").arg(minute, 2, 10, QLatin1Char('0')));
        // setText only schedules the layout and paint work; running the events here brings what is
        // pending into the measured pass.
        QApplication::processEvents();
    }
}
BENCHMARK(BM_SetTextsOn80Labels)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(1))
    ->UseRealTime();

// The floor: the same reordering of 80 values in memory.
void BM_ReorderInMemory(benchmark::State &state) {
    // The values mirror the rows seeded in Setup: the same days, 1 + i / 20, and the same running
    // places, with ids from 1 to 80. No editor, server or event loop takes part.
    QList<RecceStop> stops;
    for (int i = 0; i < kStops; ++i) {
        RecceStop stop(i + 1, i, QStringLiteral("Megálló %1").arg(i));
        stop.nap = 1 + i / (kStops / kDays);
        stops << stop;
    }
    bool forth = true;
    for (auto _ : state) {
        const qint64 id = stops[forth ? 0 : kStops / kDays - 1].id;
        // The same call with the same alternating targets as in the painted drop, so the
        // difference between the two is the cost of showing it.
        stops = RecceEditorState::droppedOrder(stops, kDays, id, forth ? 3 : 1, forth ? 5 : 0);
        benchmark::DoNotOptimize(stops);
        forth = !forth;
    }
}
BENCHMARK(BM_ReorderInMemory)->Unit(benchmark::kMicrosecond)->MinTime(bench_support::minTime(1));

// Gives each fetched stop a new place and leaves its day alone. In order, the places are 0 to 79;
// reversed, index 0 gets 79 and index 79 gets 0. The reversal counts from kStops, so it relies on
// the recce having exactly that many stops.
QList<RecceService::StopPlace> allPlaces(Setup &s, bool reversed) {
    const QList<RecceStop> stops = await(RecceService(*s.client).fetchStops(s.recce));
    QList<RecceService::StopPlace> places;
    for (int i = 0; i < stops.size(); ++i)
        places.append({stops[i].id, stops[i].nap, reversed ? kStops - 1 - i : i});
    return places;
}

void BM_DropWritesOneProcedureCall(benchmark::State &state) {
    Setup &s = setup();
    // Both orders are prepared before the loop, which keeps the reads out of the time. They
    // disagree on every stop, as i = 79 − i has no whole solution, so switching between them
    // changes all 80 places.
    const QList<RecceService::StopPlace> a = allPlaces(s, false), b = allPlaces(s, true);
    RecceService service(*s.client);
    bool forth = true;
    for (auto _ : state) {
        // A false result throws, so a call that reports no success is not counted as a measured
        // write.
        if (!await(service.setStopOrder(s.recce, forth ? b : a)))
            throw std::runtime_error("no procedure");
        forth = !forth;
    }
}
BENCHMARK(BM_DropWritesOneProcedureCall)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2))
    ->UseRealTime();

// Each update is awaited before the next one is sent, so the 80 round trips add up. The list is
// taken by value and so lives in the coroutine across its suspensions; the service is only pointed
// to and has to outlive the task. Only the place is sent, not the day.
QCoro::Task<> singleWrites(RecceService *service, QList<RecceService::StopPlace> places) {
    for (const RecceService::StopPlace &p : places) co_await service->updateOrder(p.id, p.sorrend);
}

void BM_DropWrites80SingleUpdates(benchmark::State &state) {
    Setup &s = setup();
    const QList<RecceService::StopPlace> a = allPlaces(s, false), b = allPlaces(s, true);
    RecceService service(*s.client);
    bool forth = true;
    for (auto _ : state) {
        // Sends the same two orders in the same turns as the single call, so both benchmarks write
        // the same places.
        await(singleWrites(&service, forth ? b : a));
        forth = !forth;
    }
}
BENCHMARK(BM_DropWrites80SingleUpdates)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2))
    ->UseRealTime();

}  // namespace
