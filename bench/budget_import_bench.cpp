// Reading back a location workbook of 40 sheets × 50 lines beside XlsxReader::parseGrid of the
// same bytes (the floor), and committing its 2,000 lines beside one bare insert of the same rows.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "platform/office/xlsx_reader.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_import_service.h"
#include "services/budget/loc_budget_export_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Builds the input by running generated lines through the app's own export, so the parser is
// measured on the layout that the export service writes. Prices run from 1000 to 1049 within a
// sheet, and the category alternates: even lines are "additional", odd ones "rental".
QByteArray workbook() {
    QList<BudgetItem> lines;
    for (int s = 0; s < 40; ++s)
        for (int i = 0; i < 50; ++i) {
            BudgetItem it;
            it.megnevezes = QStringLiteral("Tétel %1/%2").arg(s).arg(i);
            it.lapNev = QStringLiteral("Helyszín %1").arg(s);
            // Steps of ten keep the sheets in the order of their numbers: sheet 3 gets 30.
            it.lapSorrend = s * 10;
            it.kategoria = i % 2 ? QStringLiteral("rental") : QStringLiteral("additional");
            it.mennyiseg = 2;
            it.egysegar = 1000 + i;
            lines << it;
        }
    // This is the export service's own nested Project, not the model type that the fixture below
    // puts into the session context.
    LocBudgetExportService::Project p;
    p.name = QStringLiteral("Bench");
    p.currency = QStringLiteral("EUR");
    QList<XlsxSheet> sheets = LocBudgetExportService::sheets(lines, "", "", p, QDate(2026, 3, 7));
    for (XlsxSheet &s : sheets) s = XlsxWriter::boxed(s);
    return XlsxWriter::build(sheets, QStringLiteral("Verdana"), 14);
}

// The workbook is built on the first call and kept, so every benchmark here parses the same bytes.
const QByteArray &bytes() {
    static const QByteArray b = workbook();
    return b;
}

void BM_Parse40x50(benchmark::State &state) {
    for (auto _ : state) {
        const ImportParseResult r = BudgetImportService::parse(QStringLiteral("A.xlsx"), bytes());
        benchmark::DoNotOptimize(r.items.size());
    }
}
BENCHMARK(BM_Parse40x50)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

void BM_ParseGridFloor(benchmark::State &state) {
    for (auto _ : state) {
        const QList<XlsxSheetData> sheets = XlsxReader::parseGrid(bytes());
        benchmark::DoNotOptimize(sheets.size());
    }
}
BENCHMARK(BM_ParseGridFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// Fixture for the two writing benchmarks only; the parsing ones need no backend. It leaves one
// empty draft document, a signed-in client and the session contexts that the import relies on.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;
    QString project;
    qint64 doc = 0;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-import"),
                                    QStringLiteral("Bench import"), QStringLiteral("Bench"));
        project = owner.project;
        doc = lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, status, nev, fo) "
                          "values ($1, $2, 'loc', 'draft', 'Fő', true) returning id",
                          {project, owner.team})
                  .toLongLong();
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Team t;
        t.id = owner.team;
        currentTeam().set(t);
        Project p;
        p.id = project;
        currentProject().set(p);
        // commit is not told which document to write to, so the new draft is made the active
        // location document here. The bare insert below names the same id in each row instead.
        aktivLocDraft().set(doc);
    }
};

Backend &backendSetup() {
    static Backend b;
    return b;
}

void BM_Commit2000(benchmark::State &state) {
    Backend &b = backendSetup();
    // Parsed once before the loop, so that the timing covers the commit alone.
    const ImportParseResult r = BudgetImportService::parse(QStringLiteral("A.xlsx"), bytes());
    BudgetImportService service(*b.client);
    for (auto _ : state) await(service.commit({r}, true));
}
BENCHMARK(BM_Commit2000)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// Sends the parsed lines in one insert request. The JSON array is put together before the loop,
// which leaves only the request and the database's work in the timing.
void BM_BareInsertFloor(benchmark::State &state) {
    Backend &b = backendSetup();
    const ImportParseResult r = BudgetImportService::parse(QStringLiteral("A.xlsx"), bytes());
    QJsonArray rows;
    for (const ImportedItem &i : r.items)
        rows.append(QJsonObject{{"draft_id", b.doc}, {"project_id", b.project}, {"lap_nev", i.lapNev},
                                {"kategoria", i.kategoria}, {"megnevezes", i.megnevezes},
                                {"mennyiseg", i.mennyiseg}, {"egyseg", i.egyseg}, {"szorzo", i.szorzo},
                                {"egysegar", i.egysegar}, {"osszeg", i.mennyiseg * i.szorzo * i.egysegar},
                                {"deviza", "HUF"}, {"petty", i.petty}});
    for (auto _ : state) {
        // A new query is made in each iteration, while the prepared rows are reused.
        backend::Query insert = b.client->from(QStringLiteral("budget_items"));
        insert.insert(rows);
        await(insert.execute());
    }
}
BENCHMARK(BM_BareInsertFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
