// The security tab's first load of a fresh plan of 60 places, which adds the 180 default lines in
// one request and shows them as stored, beside one insert of the same 180 rows in the database
// (the floor) and the same insert as one request of the signed-in client (what the medium costs);
// and the read of 180 lines of 214 days each through the disk-cache race beside one json_agg
// select of the same rows in the database.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/security/budget_security_tab.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/security/security_service.h"
#include "services/session/project_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Three guard types per place make the 180 lines, which is why the checks below compare with 3 *
// kPlaces.
constexpr int kPlaces = 60;
constexpr int kDays = 214;

// Two documents stand side by side in one project. Rounds that need an empty plan work on fresh
// and empty it again, while the lines of full are written once here and then just read.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    QString project;
    qint64 fresh = 0;  // the document whose places have no lines yet
    qint64 full = 0;   // the document of 180 lines of 214 days

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-secu"),
                                    QStringLiteral("Bench security"), QStringLiteral("Bench"));
        project = owner.project;
        // The same statement serves both documents. They differ in their name and in fo, which is
        // true for fresh and false for full.
        const QString doc = QStringLiteral(
            "insert into public.budget_versions (project_id, team_id, module, fo, nev) values "
            "($1, $2, 'secu', $3, $4) returning id");
        fresh = lb.sqlValue(doc, {project, owner.team, true, QStringLiteral("fresh")}).toLongLong();
        full = lb.sqlValue(doc, {project, owner.team, false, QStringLiteral("full")}).toLongLong();
        // Both documents get the same 60 places, with starts one day apart. Lines follow for full
        // alone, so fresh begins with places that have none.
        for (const qint64 d : {fresh, full})
            lb.sql("insert into public.security_locations (project_id, draft_id, nev, shoot_start, "
                   "shoot_days, has_base) select $1::uuid, $2::bigint, 'Hely ' || g, "
                   "date '2026-03-01' + g, 5, true from generate_series(1, $3::int) g",
                   {project, d, kPlaces});
        // Each of the 60 places is crossed with three guard types. The day map has 214 keys, from
        // 2026-03-01 (d = 0) to 2026-09-30 (d = 213), and its counts go 1, 2, 3 in turn.
        lb.sql("insert into public.security_lines (sec_location_id, guard_type, muszakdij, napszamok) "
               "select s.id, t, 45600, (select jsonb_object_agg(to_char(date '2026-03-01' + d, "
               "'YYYY-MM-DD'), 1 + d % 3) from generate_series(0, $2::int - 1) d) "
               "from public.security_locations s, unnest(array['day', 'night', 'base']) t "
               "where s.draft_id = $1",
               {full, kDays});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Project p;
        p.id = project;
        currentProject().set(p);
    }
    // Removes the lines and leaves the places, so the next round can add the lines to the same
    // places. It goes straight to the database and also works when there is nothing to delete.
    void clearFresh() {
        lb.sql("delete from public.security_lines where sec_location_id in (select id from "
               "public.security_locations where draft_id = $1)",
               {fresh});
    }
};

Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_FirstLoadOfAFreshPlan(benchmark::State &state) {
    Backend &b = backendSetup();
    // The chosen document is state outside the tab, so it has to be set before the tab is
    // constructed and starts to load. BM_FetchLinesRaced sets it too, so neither relies on the
    // order in which they run.
    aktivSecuDraft().set(b.fresh);
    for (auto _ : state) {
        // The rows left by the previous round are deleted with the clock stopped. Without the
        // delete, the second round would meet a plan that already has its lines and would not be a
        // first load.
        state.PauseTiming();
        b.clearFresh();
        state.ResumeTiming();
        // A new tab per round, whose load is already under way when the constructor returns. The
        // wait below runs the event loop, which the answers need in order to arrive. The tab's
        // destruction at the end of the round is timed as well.
        BudgetSecurityTab tab(*b.client);
        while (tab.isLoadRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Places without their three lines would mean that the insert had not been part of the
        // measured load, so the run reports an error in place of a time.
        if (tab.lines().size() != 3 * kPlaces) state.SkipWithError("the default lines are missing");
    }
}
// The number of rounds is fixed. Were it chosen by the measured time, the untimed deletes would be
// repeated just as often and lengthen the run unseen.
BENCHMARK(BM_FirstLoadOfAFreshPlan)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

void BM_OneInsertOfTheSameRowsFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        state.PauseTiming();
        b.clearFresh();
        state.ResumeTiming();
        // The places are read in the same statement, so no ids travel to the database and back.
        // The cross with the three guard types gives 60 × 3 = 180 rows.
        b.lb.sql("insert into public.security_lines (sec_location_id, guard_type, muszakdij) "
                 "select s.id, t, 45600 from public.security_locations s, "
                 "unnest(array['day', 'night', 'base']) t where s.draft_id = $1",
                 {b.fresh});
    }
}
BENCHMARK(BM_OneInsertOfTheSameRowsFloor)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

// What the medium costs: the same 180 rows in one insert request of the signed-in client, which
// the stand-in checks row by row (each line's place and team) as it does every write of a user.
void BM_OneInsertRequestOfTheSameRowsMedium(benchmark::State &state) {
    Backend &b = backendSetup();
    // json_agg gives null when there are no rows; the coalesce turns that into an empty array,
    // which the size check below then reports.
    const QJsonArray places =
        QJsonDocument::fromJson(b.lb.sqlValue("select coalesce(json_agg(id order by id), '[]') from "
                                              "public.security_locations where draft_id = $1",
                                              {b.fresh})
                                    .toUtf8())
            .array();
    // The request's rows are put together before the loop, so the timed part covers sending and
    // storing them.
    QJsonArray rows;
    for (const QJsonValue &id : places)
        for (const char *type : {"day", "night", "base"})
            rows.append(QJsonObject{{"sec_location_id", id}, {"guard_type", type}, {"muszakdij", 45600},
                                    {"napszamok", QJsonObject()}});
    // An error set before the loop keeps its body from running, so an incomplete list is never
    // sent.
    if (rows.size() != 3 * kPlaces) state.SkipWithError("the places are missing");
    for (auto _ : state) {
        state.PauseTiming();
        b.clearFresh();
        state.ResumeTiming();
        // The query is built anew for each round, so a round starts from an unused query with the
        // same rows.
        backend::Query insert = b.client->from(QStringLiteral("security_lines"));
        insert.insert(rows);
        await(insert.execute());
    }
}
BENCHMARK(BM_OneInsertRequestOfTheSameRowsMedium)->Unit(benchmark::kMillisecond)->Iterations(bench_support::iterations(5));

void BM_FetchLinesRaced(benchmark::State &state) {
    Backend &b = backendSetup();
    // fetchLines takes no document, so the choice goes through this shared setting.
    aktivSecuDraft().set(b.full);
    // One service serves all the rounds, so the time of making it is left out.
    SecurityService service(*b.client);
    for (auto _ : state) {
        const QList<SecurityLine> lines = await(service.fetchLines());
        benchmark::DoNotOptimize(lines.size());
    }
}
BENCHMARK(BM_FetchLinesRaced)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_JsonAggSelectFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        // The rows carry the project and document ids of their place in a nested object. The
        // statement builds the whole answer as one text in the database, so no parsing into lines
        // is included.
        const QString json = b.lb.sqlValue(
            "select json_agg(t order by created_at, id) from (select l.id, l.sec_location_id, "
            "l.guard_type, l.muszakdij, l.napszamok, l.created_at, json_build_object('project_id', "
            "s.project_id, 'draft_id', s.draft_id) as security_locations from public.security_lines l "
            "join public.security_locations s on s.id = l.sec_location_id "
            "where s.project_id = $1 and s.draft_id = $2) t",
            {b.project, b.full});
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_JsonAggSelectFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
