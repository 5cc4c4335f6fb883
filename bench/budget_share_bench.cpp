// Sharing a 5,000-line location version: the page rendered and stored under a new token,
// beside concatenating the same escaped cell texts into one string (the floor), beside the
// version's read and a page of the same size stored without building it (what the medium costs),
// and beside the page built alone.
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_share_page.h"
#include "services/budget/budget_version_viewer.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Times the sharing of a stored budget version and, separately, the parts that make up that time.
// The first call of backendSetup() writes a closed version whose lines sit in its snapshot column,
// signs in and fills the current team and project. The same lines stay in memory, so the escaping
// floor and the page built alone need no read inside their loops. The share and the read-and-store
// floor go to the database in each iteration, and each of their iterations stores another page.
struct Backend {
    // Declared first and so destroyed last: the client is gone before the directory is removed.
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    qint64 version = 0;
    QString project;
    QJsonArray lines;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-share"),
                                    QStringLiteral("Bench share"), QStringLiteral("Bench"));
        for (int i = 0; i < 5000; ++i)
            lines.append(QJsonObject{{"megnevezes", QStringLiteral("Tétel <%1> & co").arg(i)},
                                     {"kategoria", "rental"}, {"mennyiseg", 2}, {"egyseg", "days"},
                                     {"egysegar", 1000.5 + i}, {"szorzo", 1}, {"osszeg", 2 * (1000.5 + i)},
                                     {"lap_nev", QStringLiteral("Lap %1").arg(i % 40)},
                                     {"lap_sorrend", (i % 40) * 10}, {"megjegyzes", "jegyzet"}});
        // The lines are wrapped under the key budget_items and sent as compact JSON text, which
        // the insert casts to jsonb.
        const QString snapshot =
            QString::fromUtf8(QJsonDocument(QJsonObject{{"budget_items", lines}}).toJson(QJsonDocument::Compact));
        version = lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, status, "
                              "nev, version_major, snapshot) values ($1, $2, 'loc', 'closed', 'V1', 1, "
                              "$3::jsonb) returning id",
                              {owner.project, owner.team, snapshot})
                      .toLongLong();
        project = owner.project;
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Team t;
        t.id = owner.team;
        // share() is passed neither a team nor a project, so both contexts are filled here, before
        // a loop runs.
        currentTeam().set(t);
        Project p;
        p.id = owner.project;
        currentProject().set(p);
    }
};

Backend &backendSetup() {
    // A local static is built on the first call, outside the timed loops, and only once for all
    // four benchmarks.
    static Backend b;
    return b;
}

void BM_Share5000(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetVersion v;
    // Only the id and the major version are filled in; the other fields keep their defaults.
    v.id = b.version;
    v.versionMajor = 1;
    for (auto _ : state) {
        const QString url = await(BudgetVersionViewer::share(*b.client, v, QStringLiteral("loc")));
        benchmark::DoNotOptimize(url.size());
    }
}
BENCHMARK(BM_Share5000)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// What the medium costs: the version row read and a page of the same size stored under a new
// token, without building the page.
void BM_ReadAndStoreAloneFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetVersion v;
    v.id = b.version;
    v.versionMajor = 1;
    // The page is rendered once, before the loop, so that the loop stores a text of real size
    // without paying for the rendering.
    const QString page = [&] {
        backend::Query read = b.client->from(QStringLiteral("budget_versions"));
        read.select(QStringLiteral("snapshot, nev, module")).eq(QStringLiteral("id"), b.version);
        const QJsonObject row = await(read.single());
        return BudgetSharePage::html(v, QStringLiteral("loc"), row, row.value(QStringLiteral("snapshot")).toObject(),
                                     QStringLiteral("Bench"));
    }();
    // The library may call this function several times while it settles the iteration count, and i
    // starts at 0 in each call. A fresh random prefix keeps the tokens of those calls apart. With
    // the prefix ab (hexadecimal) and i = 1 the token is 00000000000000ab00000001.
    const quint64 run = QRandomGenerator::global()->generate64();
    int i = 0;
    for (auto _ : state) {
        backend::Query read = b.client->from(QStringLiteral("budget_versions"));
        // The snapshot is among the columns, so all 5,000 lines travel in each iteration.
        read.select(QStringLiteral("snapshot, nev, custom_name, note, stage, kikuldve, "
                                   "kikuldott_verzio, closed_at, module"))
            .eq(QStringLiteral("id"), b.version);
        const QJsonObject row = await(read.single());
        benchmark::DoNotOptimize(row.size());
        // A token of the stored form, 24 hexadecimal digits, new in every run.
        const QString token = QStringLiteral("%1%2")
                                  .arg(run, 16, 16, QLatin1Char('0'))
                                  .arg(++i, 8, 16, QLatin1Char('0'));
        QJsonObject insert{{"token", token}, {"html", page}, {"cim", "V1"}, {"version_id", b.version},
                           {"module", "loc"}, {"project_id", b.project}};
        backend::Query store = b.client->from(QStringLiteral("budget_share"));
        store.insert(insert);
        await(store.execute());
    }
}
BENCHMARK(BM_ReadAndStoreAloneFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_EscapedCellsFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    // Eight of the ten fields of a line are escaped, which makes 40,000 calls an iteration; the
    // sheet's name and order are left out. Numbers are turned into text first, as 1000.5 becomes
    // "1000.5".
    static const char *keys[] = {"megnevezes", "kategoria", "mennyiseg", "egyseg", "egysegar",
                                 "szorzo",     "osszeg",    "megjegyzes"};
    for (auto _ : state) {
        QString out;
        for (const QJsonValue &v : b.lines) {
            const QJsonObject o = v.toObject();
            for (const char *k : keys) out += BudgetSharePage::esc(o.value(QLatin1String(k)).toVariant().toString());
        }
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_EscapedCellsFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// The page alone, built from the version already read: the part of the share that is neither
// the read nor the store, beside the escaped cells above.
void BM_PageBuiltAlone(benchmark::State &state) {
    Backend &b = backendSetup();
    BudgetVersion v;
    v.id = b.version;
    v.versionMajor = 1;
    // The same shape as the stored snapshot, made from the lines in memory, so neither the
    // database nor JSON parsing enters the time.
    const QJsonObject snapshot{{"budget_items", b.lines}};
    const QJsonObject row{{"nev", "V1"}, {"module", "loc"}};
    for (auto _ : state) {
        const QString page = BudgetSharePage::html(v, QStringLiteral("loc"), row, snapshot, QStringLiteral("Bench"));
        benchmark::DoNotOptimize(page.size());
    }
}
BENCHMARK(BM_PageBuiltAlone)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
