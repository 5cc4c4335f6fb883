// Closing a location document of 5,000 lines as a version (the snapshot read and the insert of
// its JSON) beside one select of the same rows (the floor).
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

// Fixture shared by both benchmarks: it seeds one draft document, signs in as its owner and keeps
// the id that both filter by. Members are destroyed in reverse order, so service goes before the
// client it was built on, and home, the temporary directory, goes last.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<BudgetVersionService> service;
    QString project;
    qint64 doc = 0;

    Backend() {
        // Set before the client and the service are created, so whatever they read from this
        // variable points into the temporary directory.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-close"),
                                    QStringLiteral("Bench close"), QStringLiteral("Bench"));
        project = owner.project;
        doc = lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, status, "
                          "nev, fo) values ($1, $2, 'loc', 'draft', 'Fő', true) returning id",
                          {project, owner.team})
                  .toLongLong();
        // The line total is computed in the insert to agree with quantity and price: g = 10 gives
        // quantity 4, price 1010, total 4040, on sheet "Lap 10". The 40 sheets get 125 lines each.
        lb.sql("insert into public.budget_items (project_id, draft_id, megnevezes, mennyiseg, "
               "egysegar, osszeg, lap_nev, kategoria) select $1::uuid, $2::bigint, 'Tétel ' || g, "
               "g % 7 + 1, 1000 + g, (g % 7 + 1) * (1000 + g), 'Lap ' || (g % 40), 'rental' "
               "from generate_series(1, 5000) g",
               {project, doc});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        // closeDraft is given only a module and a document id, so the team and project are put
        // into the session contexts before any call.
        Team t;
        t.id = owner.team;
        currentTeam().set(t);
        Project p;
        p.id = project;
        currentProject().set(p);
        service = std::make_unique<BudgetVersionService>(*client);
    }
};

Backend &backendSetup() {
    // Built on the first call and then reused. Both benchmarks call this ahead of their loops,
    // which keeps the seeding out of the timing.
    static Backend b;
    return b;
}

void BM_CloseDraft5000(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        // Each iteration closes the same document again; nothing here removes the version stored
        // by the iteration before.
        const QString label = await(b.service->closeDraft(QStringLiteral("loc"), b.doc, std::nullopt,
                                                          std::nullopt));
        benchmark::DoNotOptimize(label.size());
    }
}
BENCHMARK(BM_CloseDraft5000)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_SelectRowsFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        backend::Query query = b.client->from(QStringLiteral("budget_items"));
        query.select(QStringLiteral("*"))
            .eq(QStringLiteral("project_id"), b.project)
            .eq(QStringLiteral("draft_id"), b.doc)
            .order(QStringLiteral("id"));
        const QJsonArray rows = await(query.fetchAll());
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(BM_SelectRowsFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
