// The Map Planner list of 60 documents, each carrying a 1 MiB logo in its export settings:
// fetchDocs and the list build with the logo left out (the list's select), the full select of
// the whole export settings, and the floor, the same select without the export settings, in the
// same run.
#include <QJsonArray>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "models/locmap_doc.h"
#include "platform/backend/backend_client.h"
#include "services/locmap/locmap_service.h"
#include "services/session/project_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

constexpr int kDocs = 60;
using bench_support::await;

struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString project;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<LocmapService> service;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        // Reading every document with its logo moves 60 MB through one statement: on a busy
        // machine that outlasts the server's 8 s guard against runaway queries, which is not what
        // this benchmark measures.
        lb.setStatementTimeout(120000);
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-locmap-list"),
                                    QStringLiteral("Bench"), QStringLiteral("Bench"));
        project = owner.project;
        lb.sql(QStringLiteral(
                   "insert into public.locmap_documents (project_id, title, day_number, export_meta) "
                   "select $1::uuid, 'Castle ' || g, g, jsonb_build_object('theme', 'zrb_gray', "
                   "'cover', true, 'h1', 'CASTLE', 'set', '', 'loc', '', 'logo', "
                   "repeat('QUJD', 262144)) from generate_series(1, $2) g"),
               {project, kDocs});
        backend::ClientOptions options;
        options.useKeychain = false;
        options.requestTimeoutMs = 60000;
        client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
        await(client->initialize());
        await(client->auth().signInWithPassword(owner.email, owner.password));
        service = std::make_unique<LocmapService>(*client);
        Project p;
        p.id = project;
        currentProject().set(p);
    }

    QCoro::Task<QList<LocmapDoc>> select(QString columns) {
        const QJsonArray rows = co_await client->from(QStringLiteral("locmap_documents"))
                                    .select(columns)
                                    .eq(QStringLiteral("project_id"), project)
                                    .order(QStringLiteral("created_at"), backend::Order::Descending)
                                    .fetchAll();
        QList<LocmapDoc> out;
        for (const QJsonValue &r : rows) out << LocmapDoc::fromMap(r.toObject());
        co_return out;
    }
};

Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

void BM_ListWithoutLogo(benchmark::State &st) {
    Setup &s = setup();
    for (auto _ : st) {
        const QList<LocmapDoc> docs = await(s.service->fetchDocs());
        if (docs.size() != kDocs) throw std::runtime_error("wrong count");
        benchmark::DoNotOptimize(docs);
    }
}
BENCHMARK(BM_ListWithoutLogo)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2))
    ->UseRealTime();

void BM_ListFullExportMeta(benchmark::State &st) {
    Setup &s = setup();
    for (auto _ : st) {
        const QList<LocmapDoc> docs = await(s.select(QStringLiteral(
            "id, title, day_number, shoot_date, version, status, export_meta")));
        if (docs.size() != kDocs) throw std::runtime_error("wrong count");
        benchmark::DoNotOptimize(docs);
    }
}
BENCHMARK(BM_ListFullExportMeta)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(5))
    ->UseRealTime();

void BM_FloorWithoutExportMeta(benchmark::State &st) {
    Setup &s = setup();
    for (auto _ : st) {
        const QList<LocmapDoc> docs = await(s.select(QStringLiteral(
            "id, title, day_number, shoot_date, version, status")));
        if (docs.size() != kDocs) throw std::runtime_error("wrong count");
        benchmark::DoNotOptimize(docs);
    }
}
BENCHMARK(BM_FloorWithoutExportMeta)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(2))
    ->UseRealTime();

}  // namespace
