// The copy of a locmap document as its next version: 15 pages of 150 annotations each (a
// tenth of them labels linked to an area of their page), through the backend's procedure (one
// request) and through the step-by-step fallback (one request per page and per annotation,
// about 2,300), beside the floor of one select of the same annotation rows. The requests are
// timed by the clock on the wall: most of their time is spent in the server.
#include <QJsonArray>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "services/locmap/locmap_service.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

constexpr int kPages = 15;
constexpr int kAnnotations = 150;

using bench_support::await;

struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString project;
    QString doc;
    QJsonArray pageIds;
    std::unique_ptr<backend::BackendClient> client;
    std::unique_ptr<LocmapService> service;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner = bench_support::newOwner(
            lb, QStringLiteral("bench-locmap"), QStringLiteral("Bench"), QStringLiteral("Bench"));
        project = owner.project;
        doc = lb.sqlValue(QStringLiteral("insert into public.locmap_documents (project_id, title, "
                                         "day_number) values ($1::uuid, 'Castle', 3) returning id"),
                          {project});
        lb.sql(QStringLiteral(
                   "insert into public.locmap_pages (document_id, page_type, title, viewport, "
                   "sort_order) select $1::uuid, 'map', 'MAP ' || g, "
                   "'{\"center\": {\"lat\": 47.5, \"lng\": 19.05}, \"zoom\": 16}', g "
                   "from generate_series(0, $2 - 1) g"),
               {doc, kPages});
        // Per page: areas and markers, every tenth row a label linked to the area before it.
        lb.sql(QStringLiteral(
                   "insert into public.locmap_annotations (page_id, kind, category, geometry, "
                   "label_content) select p.id, case when g % 10 = 0 then 'label' when g % 2 = 0 "
                   "then 'area' else 'marker' end, 'set', "
                   "jsonb_build_object('polygon', jsonb_build_array("
                   "jsonb_build_object('lat', 47.5 + g / 1e4, 'lng', 19.05), "
                   "jsonb_build_object('lat', 47.5 + g / 1e4, 'lng', 19.051), "
                   "jsonb_build_object('lat', 47.501 + g / 1e4, 'lng', 19.051), "
                   "jsonb_build_object('lat', 47.501 + g / 1e4, 'lng', 19.05))), "
                   "case when g % 10 = 0 then jsonb_build_object('title', 'LOC ' || g, "
                   "'address', '1051 Budapest, Nádor utca ' || g) end "
                   "from public.locmap_pages p, generate_series(1, $2) g "
                   "where p.document_id = $1::uuid order by p.sort_order, g"),
               {doc, kAnnotations});
        lb.sql(QStringLiteral(
                   "update public.locmap_annotations l set link_ids = jsonb_build_array(("
                   "select a.id from public.locmap_annotations a where a.page_id = l.page_id "
                   "and a.kind = 'area' and a.seq < l.seq order by a.seq desc limit 1)) "
                   "where l.kind = 'label' and l.page_id in (select id from "
                   "public.locmap_pages where document_id = $1::uuid)"),
               {doc});
        for (const QString &id : lb.sqlValue(QStringLiteral(
                                     "select string_agg(id::text, ',') from public.locmap_pages "
                                     "where document_id = $1::uuid"),
                                     {doc})
                                     .split(QLatin1Char(',')))
            pageIds.append(id);
        client = bench_support::signedIn(lb, owner.email, owner.password);
        service = std::make_unique<LocmapService>(*client);
    }

    void dropCopy(const QString &copy) {
        lb.sql(QStringLiteral("delete from public.locmap_documents where id = $1::uuid"), {copy});
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_DuplicateThroughProcedure(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        const QString copy = await(s.service->duplicateAsVersion(s.doc));
        state.PauseTiming();
        s.dropCopy(copy);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DuplicateThroughProcedure)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

// A backend without the procedure: the fallback's single requests.
void BM_DuplicateStepByStep(benchmark::State &state) {
    Setup &s = setup();
    s.lb.sql(QStringLiteral("alter function public.duplicate_locmap_version(uuid) rename to "
                            "duplicate_locmap_version_hidden"));
    for (auto _ : state) {
        const QString copy = await(s.service->duplicateAsVersion(s.doc));
        state.PauseTiming();
        s.dropCopy(copy);
        state.ResumeTiming();
    }
    s.lb.sql(QStringLiteral("alter function public.duplicate_locmap_version_hidden(uuid) rename "
                            "to duplicate_locmap_version"));
}
BENCHMARK(BM_DuplicateStepByStep)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3))
    ->UseRealTime();

// The floor: one select of every annotation row of the document.
void BM_SelectAllAnnotations(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        const QJsonArray rows = await(s.client->from(QStringLiteral("locmap_annotations"))
                                          .select(QStringLiteral("*"))
                                          .inFilter(QStringLiteral("page_id"), s.pageIds)
                                          .order(QStringLiteral("seq"))
                                          .fetchAll());
        if (rows.size() != kPages * kAnnotations) throw std::runtime_error("wrong row count");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_SelectAllAnnotations)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(bench_support::minTime(3))
    ->UseRealTime();

}  // namespace
