// The annexes of the security places: 40 pool locations read with 40 concurrent fetchFor beside
// one fetchForMany of the same ids (the floor, and what the tab uses); and the annex fill of 180
// lines over 40 annexed places (each line's memory read from the preference store) beside the
// same fill rule with the memory already in hand.
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "models/day_key.h"
#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "screens/budget/security/budget_security_tab.h"
#include "services/budget/security/secu_annex_auto_memo.h"
#include "services/budget/security/security_service.h"
#include "services/locations/location_annex_service.h"
#include "services/session/project_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Used both for the pool locations in the database and for the annexed places of FillPlan, so the
// two halves of the file grow together.
constexpr int kPools = 40;

// Shared by the read benchmarks and by the fill with the stored memory. The client is declared
// after the home directory and the backend it relies on, so it is destroyed before the directory
// is removed.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    QList<qint64> pools;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-annex"),
                                    QStringLiteral("Bench annex"), QStringLiteral("Bench"));
        for (int i = 0; i < kPools; ++i) {
            const qint64 id = lb.sqlValue("insert into public.locations (team_id, project_id, nev) "
                                          "values ($1, $2, 'Hely ' || $3::int) returning id",
                                          {owner.team, owner.project, i})
                                  .toLongLong();
            pools.append(id);
            // One statement adds three annexes to a pool. The ordinality counts from 1 and becomes
            // sort_order 1 to 3, and the start moves by one day per pool: for i = 10 it is
            // 2026-03-11.
            lb.sql("insert into public.location_annex (location_id, project_id, team_id, tipus, "
                   "shoot_start, days, sort_order) select $1::bigint, $2::uuid, $3::uuid, t, "
                   "date '2026-03-01' + $4::int, 3, o from unnest(array['unit_base', 'catering', "
                   "'parking']) with ordinality as x(t, o)",
                   {id, owner.project, owner.team, i});
        }
        client = bench_support::signedIn(lb, owner.email, owner.password);
        // The project object carries just its id; its other fields keep their defaults.
        Project p;
        p.id = owner.project;
        currentProject().set(p);
    }
};

Backend &backendSetup() {
    static Backend b;
    return b;
}

// A QCoro task starts running when it is created, so the first loop sends off the reads and the
// second collects them. Awaiting inside the first loop would turn this into a sequential read. The
// total should be 40 × 3 = 120 annexes.
QCoro::Task<int> readEach(backend::BackendClient *client, QList<qint64> ids) {
    // The service lives in the coroutine's own frame and so outlasts the reads, which are awaited
    // before the frame ends.
    LocationAnnexService service(*client);
    // A std::vector is used because tasks can be moved but not copied, which also explains the
    // std::move at the await.
    std::vector<QCoro::Task<QList<LocationAnnex>>> reads;
    for (const qint64 id : ids) reads.push_back(service.fetchFor(id));
    int n = 0;
    for (auto &r : reads) n += int((co_await std::move(r)).size());
    co_return n;
}

void BM_FortyConcurrentFetchFor(benchmark::State &state) {
    Backend &b = backendSetup();
    for (auto _ : state) benchmark::DoNotOptimize(await(readEach(b.client.get(), b.pools)));
}
BENCHMARK(BM_FortyConcurrentFetchFor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_OneFetchForManyFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    // One service is made before the loop, so a round measures the request and the handling of its
    // answer.
    LocationAnnexService service(*b.client);
    for (auto _ : state) benchmark::DoNotOptimize(await(service.fetchForMany(b.pools)).size());
}
BENCHMARK(BM_OneFetchForManyFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// 40 annexed places with 3 annexes each, 180 lines (day, night, base of 60 places; 40 annexed).
struct FillPlan {
    QList<SecLocation> locs;
    QMap<qint64, QList<LocationAnnex>> annexek;
    QList<SecurityLine> lines;
    FillPlan() {
        for (int i = 0; i < 60; ++i) {
            locs.append(SecLocation(i + 1, 0, 5, QDate(2026, 3, 1).addDays(i), 0));
            // Places 41 to 60 get no entry in annexek at all. A lookup with value() gives an empty
            // list for them, so their lines go through the fill with no annex days.
            if (i < kPools) {
                QList<LocationAnnex> list;
                for (const char *t : {"unit_base", "catering", "parking"}) {
                    LocationAnnex a;
                    a.tipus = QString::fromLatin1(t);
                    a.shootStart = QDate(2026, 3, 1).addDays(i);
                    a.days = 3;
                    list.append(a);
                }
                annexek.insert(i + 1, list);
            }
            for (const char *t : {"day", "night", "base"}) {
                SecurityLine l;
                // The lines are appended three per place, so size() % 3 is 0, 1 and 2 in turn. For
                // i = 2 the ids are 7, 8 and 9, and over the plan they run from 1 to 180 without a
                // repeat, which matters because the memory is kept per line id.
                l.id = 3 * i + int(lines.size() % 3) + 1;
                l.secLocationId = i + 1;
                l.guardType = QString::fromLatin1(t);
                lines.append(l);
            }
        }
    }
};

void BM_AnnexFillWithTheStoredMemory(benchmark::State &state) {
    Backend &b = backendSetup();
    const FillPlan plan;
    auto svc = std::make_shared<SecurityService>(*b.client);
    // A working copy, because the fill writes its days into the list it is given while the plan
    // stays const. It is kept across the rounds, so they start from lines that are already filled.
    QList<SecurityLine> lines = plan.lines;
    // The first fill writes and remembers; the measured ones read the memory and change nothing.
    await(BudgetSecurityTab::annexNapokKitolt(svc, plan.locs, plan.annexek, &lines, SecurityParams()));
    for (auto _ : state) {
        await(BudgetSecurityTab::annexNapokKitolt(svc, plan.locs, plan.annexek, &lines, SecurityParams()));
    }
}
BENCHMARK(BM_AnnexFillWithTheStoredMemory)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_AnnexFillRuleWithTheMemoryInHandFloor(benchmark::State &state) {
    const FillPlan plan;
    // The memory outlives the rounds but the plan's lines do not change, so the first round meets
    // an empty memory and the later ones find what the rule remembered.
    QHash<qint64, QSet<QString>> memory;
    for (auto _ : state) {
        int changed = 0;
        for (const SecurityLine &l : plan.lines) {
            QStringList days;
            // A base line takes the days of the annexes whose bazisJellegu() is true, a day line
            // those of the others, and a night line none. For a day line the left side is false,
            // so it matches an annex that gives false.
            for (const LocationAnnex &a : plan.annexek.value(*l.secLocationId))
                if ((l.guardType == QLatin1String("base")) == a.bazisJellegu() && l.guardType != QLatin1String("night"))
                    for (const QDate &d : a.napDatumok()) days.append(dayKey(d));
            // The rule gets the annex days, what was remembered for this line and the line's
            // present counts. It returns the new memory as well, which has to be stored again for
            // the next round.
            const AnnexAutoFill fill = annexAutoKitoltes(days, memory.value(l.id), l.napszamok);
            memory.insert(l.id, fill.remembered);
            changed += fill.changed;
        }
        benchmark::DoNotOptimize(changed);
    }
}
BENCHMARK(BM_AnnexFillRuleWithTheMemoryInHandFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
