// Listing a module's budget documents: 30 documents of which 20 were made from a version (one
// label request each, one after the other) beside one select that joins the labels (the floor).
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

// Fixture for both benchmarks. The closed versions and the drafts made from them live in the same
// table, told apart by status, and the order of the two inserts matters because the second looks
// up ids created by the first.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<BudgetVersionService> service;
    QString project;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-docs"), QStringLiteral("Bench docs"),
                                    QStringLiteral("Bench"));
        project = owner.project;
        // Twenty closed versions named V1 to V20, with version_major equal to g, so that each
        // label differs.
        lb.sql("insert into public.budget_versions (project_id, team_id, module, status, nev, "
               "version_major) select $1::uuid, $2::uuid, 'loc', 'closed', 'V' || g, g "
               "from generate_series(1, 20) g",
               {project, owner.team});
        // Links document g to the g-th closed version by offset from the lowest id, which relies
        // on the twenty ids being consecutive: if the lowest is 101, document 3 gets 103. The case
        // has no else branch, so documents 21 to 30 get null and have no label to look up. Only
        // document 1 has fo set.
        lb.sql("insert into public.budget_versions (project_id, team_id, module, status, nev, fo, "
               "based_on_version_id) select $1::uuid, $2::uuid, 'loc', 'draft', 'Doc ' || g, g = 1, "
               "case when g <= 20 then (select min(id) from public.budget_versions where "
               "project_id = $1::uuid and status = 'closed') + g - 1 end "
               "from generate_series(1, 30) g",
               {project, owner.team});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Project p;
        p.id = project;
        // listDocs is given just the module, so the project has to be in the session context
        // before the first call.
        currentProject().set(p);
        service = std::make_unique<BudgetVersionService>(*client);
    }
};

Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_ListDocs(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        const QList<BudgetDoc> docs = await(b.service->listDocs(QStringLiteral("loc")));
        benchmark::DoNotOptimize(docs.size());
    }
}
BENCHMARK(BM_ListDocs)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_JoinedSelectFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) {
        const QString json = b.lb.sqlValue(
            "select json_agg(json_build_object('id', d.id, 'nev', d.nev, 'fo', d.fo, 'nyitva', "
            "d.nyitva, 'label', 'V' || v.version_major || coalesce(v.version_suffix, '')) order "
            "by d.fo desc, d.id) from public.budget_versions d left join public.budget_versions v "
            "on v.id = d.based_on_version_id where d.project_id = $1 and d.module = 'loc' and "
            "d.status = 'draft'",
            {b.project});
        benchmark::DoNotOptimize(json.size());
    }
}
BENCHMARK(BM_JoinedSelectFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
