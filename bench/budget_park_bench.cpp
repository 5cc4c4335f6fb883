// Loading a parked copy of 5,000 location lines into a document: through the procedure
// load_budget_snapshot (one transaction) and through the step-by-step requests of a backend
// without it, beside one delete and one bulk insert of the same rows (the floor).
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_version_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Fixture for three ways of filling the same document. It holds the 5,000 lines twice: as the
// snapshot of a parked version, for the service to load, and as a JSON array in memory, for the
// bare insert. The document itself has no lines until the first benchmark fills it.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<BudgetVersionService> service;
    QString project;
    qint64 doc = 0;
    qint64 copy = 0;
    QJsonArray rows;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-park"), QStringLiteral("Bench park"),
                                    QStringLiteral("Bench"));
        project = owner.project;
        doc = lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, status, "
                          "nev, fo) values ($1, $2, 'loc', 'draft', 'Fő', true) returning id",
                          {project, owner.team})
                  .toLongLong();
        // Builds the snapshot in the database without storing any lines: an object whose
        // "budget_items" array carries ids 1 to 5000 and the target document's id. For g = 10 the
        // quantity is 4, the price 1010 and the total 4040.
        const QString snapshot = lb.sqlValue(
            "select json_build_object('budget_items', json_agg(json_build_object('id', g, "
            "'project_id', $1::uuid, 'draft_id', $2::bigint, 'megnevezes', 'Tétel ' || g, "
            "'mennyiseg', g % 7 + 1, 'egysegar', 1000 + g, 'osszeg', (g % 7 + 1) * (1000 + g), "
            "'lap_nev', 'Lap ' || (g % 40), 'kategoria', 'rental')))::text "
            "from generate_series(1, 5000) g",
            {project, doc});
        // The copy is a row of the same table as the document, with status "parked" and the lines
        // in its snapshot column.
        copy = lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, status, "
                           "nev, snapshot) values ($1, $2, 'loc', 'parked', 'P', $3::jsonb) returning id",
                           {project, owner.team, snapshot})
                   .toLongLong();
        for (const QJsonValue &v : QJsonDocument::fromJson(snapshot.toUtf8()).object().value("budget_items").toArray()) {
            QJsonObject o = v.toObject();
            // Without the snapshot's ids the database assigns new ones, so the array can be
            // inserted again and again without clashing with existing keys.
            o.remove(QStringLiteral("id"));
            rows.append(o);
        }
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Team t;
        t.id = owner.team;
        // loadIntoDraft receives only version ids and the module, so team and project are set in
        // the session contexts beforehand.
        currentTeam().set(t);
        Project p;
        p.id = project;
        currentProject().set(p);
        service = std::make_unique<BudgetVersionService>(*client);
    }
};

Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_LoadThroughProcedure(benchmark::State &state) {
    Backend &b = backendSetup();
    // Loads the same copy into the same document each time, so after the first load every
    // iteration starts from a filled document.
    for (auto _ : state) await(b.service->loadIntoDraft(b.copy, QStringLiteral("loc"), b.doc, false));
}
BENCHMARK(BM_LoadThroughProcedure)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_LoadStepByStep(benchmark::State &state) {
    Backend &b = backendSetup();
    // Renaming takes the procedure away from the service under its known name, which sends the
    // load down the request-by-request path. The argument types are part of the name because
    // PostgreSQL tells overloaded functions apart by them.
    b.lb.sql("alter function public.load_budget_snapshot(bigint, text, bigint) rename to "
             "load_budget_snapshot_hidden");
    for (auto _ : state) await(b.service->loadIntoDraft(b.copy, QStringLiteral("loc"), b.doc, false));
    // The name is put back after the loop; otherwise a later run of the procedure benchmark would
    // measure the step-by-step path too.
    b.lb.sql("alter function public.load_budget_snapshot_hidden(bigint, text, bigint) rename to "
             "load_budget_snapshot");
}
BENCHMARK(BM_LoadStepByStep)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// Two separate requests, not one transaction: the document is empty between them. The delete has
// to come first, or it would remove the new lines as well, and each iteration leaves 5,000 lines
// for the next one to delete.
void BM_DeleteAndBulkInsertFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        backend::Query del = b.client->from(QStringLiteral("budget_items"));
        del.deleteRows().eq(QStringLiteral("project_id"), b.project).eq(QStringLiteral("draft_id"), b.doc);
        await(del.execute());
        backend::Query insert = b.client->from(QStringLiteral("budget_items"));
        insert.insert(b.rows);
        await(insert.execute());
    }
}
BENCHMARK(BM_DeleteAndBulkInsertFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
