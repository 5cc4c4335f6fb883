// The top-sheet workbook over 5,000 location lines, 300 security locations and 60 crew rows, and
// the petty cash settlement with 2,000 receipts: each export from its reads to the saved file,
// beside building the same sheets from rows already in memory (the floor).
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "core/ui_prefs.h"
#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "platform/office/xlsx_writer.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/petty_export_service.h"
#include "services/budget/topsheet_export_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Fills a local backend with one project's budget rows and times two workbook exports through a
// signed-in client, each beside a floor that builds sheets from rows in memory. Both exports and
// the top-sheet floor share the Setup that setup() makes on first use; the petty floor generates
// its own rows and needs no backend. The constructor creates the draft versions first, because the
// rows refer to their ids, then signs in and sets the process-wide team, project and location
// draft. The floors stop at the built bytes and save no file.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    std::unique_ptr<backend::BackendClient> client;

    Setup() {
        // Set before the client exists. The directory belongs to this object, so it lasts as long
        // as the Setup does.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-workbooks"),
                                    QStringLiteral("Bench workbooks"), QStringLiteral("Bench"));
        const QString p = owner.project;
        // Inserts one version row for the module with fo set and gives back its generated id,
        // which the inserts below use as draft_id.
        const auto doc = [&](const char *module) {
            return lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, fo) "
                               "values ($1, $2, $3, true) returning id",
                               {p, owner.team, QString::fromLatin1(module)})
                .toLongLong();
        };
        const qint64 loc = doc("loc"), secu = doc("secu"), crew = doc("team");
        // No row below refers to this version, so its id is dropped.
        doc("top");
        // 5,000 lines over 40 sheets, every fifth one a petty cash receipt for the first 2,000.
        lb.sql("insert into public.budget_items (project_id, draft_id, megnevezes, kategoria, mennyiseg, "
               "egysegar, osszeg, lap_nev, petty, petty_szemely, petty_datum) select $1::uuid, $2::bigint, "
               "'Tétel ' || g, case when g % 4 = 0 then 'other' else 'rental' end, 1, g, g, "
               "'Lap ' || (g % 40), g <= 2000, case when g % 3 = 0 then null else 'Ember ' || (g % 15) end, "
               "date '2026-03-01' + (g % 30) from generate_series(1, 5000) g",
               {p, loc});
        // The generated ids are not read back; the next insert finds these rows again by their
        // draft_id.
        lb.sql("insert into public.security_locations (project_id, draft_id) select $1::uuid, $2::bigint "
               "from generate_series(1, 300)",
               {p, secu});
        // The cross join gives each of the 300 locations a day line and a night line, 600 in all,
        // each with dated counts of 1 + 2 + 1 = 4.
        lb.sql("insert into public.security_lines (sec_location_id, guard_type, muszakdij, napszamok) "
               "select l.id, t.type, 1, jsonb_build_object('2026-05-01', 1, '2026-05-02', 2, '2026-05-03', 1) "
               "from public.security_locations l cross join (values ('day'), ('night')) t(type) "
               "where l.draft_id = $1",
               {secu});
        // The napidij values run from 20001 to 20060, so no two crew rows carry the same amount.
        lb.sql("insert into public.budget_team (project_id, draft_id, nev, napidij, napszamok, is_active) "
               "select $1::uuid, $2::bigint, 'Stáb ' || g, 20000 + g, '{\"2026-05-01\": 1, \"2026-05-02\": 1}', "
               "true from generate_series(1, 60) g",
               {p, crew});
        // The names run from Ember 0 to Ember 14. The receipts leave out the name when g divides
        // by 3, so Ember 0, 3, 6, 9 and 12 have handovers but no receipts, and the other ten names
        // have both.
        lb.sql("insert into public.petty_handovers (project_id, kitol, szemely, osszeg) select $1::uuid, '', "
               "'Ember ' || (g % 15), 10000 from generate_series(1, 200) g",
               {p});
        lb.sql("insert into public.petty_advances (project_id, honnan, osszeg) select $1::uuid, 'GV', 100000 "
               "from generate_series(1, 6)",
               {p});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        // The export calls take no team or project argument, so these process-wide values are set
        // before any benchmark creates a service.
        Team t;
        t.id = owner.team;
        t.szerep = QStringLiteral("owner");
        currentTeam().set(t);
        Project pr;
        pr.id = p;
        pr.nev = QStringLiteral("Bench");
        currentProject().set(pr);
        foLocDraft().set(loc);
        exportUploadDocs().set(false);
    }
};

// The first caller pays for the seeding and later ones reuse it. The object is held by pointer and
// not deleted, so its client is not torn down among the other statics at exit.
Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

// setup() runs before the loop, so seeding and sign-in are not timed. Each pass waits for one
// whole export.
void BM_TopsheetExportToFile(benchmark::State &state) {
    Setup &s = setup();
    TopsheetExportService service(*s.client);
    for (auto _ : state) {
        const BudgetExportFile::Saved saved = await(service.exportWorkbook(QStringLiteral("draft"), QStringLiteral("V1")));
        benchmark::DoNotOptimize(saved.path.size());
    }
}
BENCHMARK(BM_TopsheetExportToFile)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// The figures are read from the backend once, before the loop. A pass then lays out the sheets,
// boxes them and builds the workbook bytes, with no reads.
void BM_TopsheetSheetsFromReadyRowsFloor(benchmark::State &state) {
    Setup &s = setup();
    const TopsheetTotals::Figures figures = await(TopsheetTotals::read(*s.client));
    const LocBudgetExportService::Project project = LocBudgetExportService::Project::current();
    for (auto _ : state) {
        QList<XlsxSheet> framed;
        for (const XlsxSheet &sheet :
             TopsheetExportService::sheets(figures, {}, project, QStringLiteral("draft"), QStringLiteral("V1"),
                                           QDate::currentDate()))
            framed << XlsxWriter::boxed(sheet);
        benchmark::DoNotOptimize(XlsxWriter::build(framed).size());
    }
    // Taken from the figures that were read, not from a constant, so it shows how much data the
    // timing covers; the seed spreads its lines over the 40 names Lap 0 to Lap 39.
    state.counters["locations"] = double(figures.location.sheets.size());
}
BENCHMARK(BM_TopsheetSheetsFromReadyRowsFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

// Reads the same seeded project as the top-sheet export, here for its petty receipts, handovers
// and advances.
void BM_PettyExportToFile(benchmark::State &state) {
    Setup &s = setup();
    PettyExportService service(*s.client);
    for (auto _ : state) {
        const std::optional<BudgetExportFile::Saved> saved = await(service.exportWorkbook());
        benchmark::DoNotOptimize(saved->path.size());
    }
}
BENCHMARK(BM_PettyExportToFile)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// Repeats the petty seed of Setup in memory with the same formulas for amounts, names and dates. A
// change to one side has to be made on the other too, or the export and its floor no longer handle
// the same rows.
void BM_PettySheetsFromReadyRowsFloor(benchmark::State &state) {
    PettyExportService::Input in;
    in.projectName = QStringLiteral("Bench");
    in.header.nev = QStringLiteral("Pénztáros");
    for (int g = 1; g <= 2000; ++g) {
        BudgetItem b;
        b.petty = true;
        b.megnevezes = QStringLiteral("Tétel %1").arg(g);
        b.osszeg = g;
        // Leaves the person unset for every third receipt, as the SQL does with null: 666 of the
        // 2,000 have none.
        if (g % 3) b.pettySzemely = QStringLiteral("Ember %1").arg(g % 15);
        // The offsets 0 to 29 keep the dates within 1 to 30 March 2026; g = 29 gives the 30th and
        // g = 30 goes back to the 1st.
        b.pettyDatum = QDate(2026, 3, 1).addDays(g % 30);
        in.receipts << b;
    }
    for (int g = 1; g <= 200; ++g) {
        PettyHandover h;
        h.szemely = QStringLiteral("Ember %1").arg(g % 15);
        h.osszeg = 10000;
        in.handovers << h;
    }
    // The loop number serves as the first field; the amounts match the six seeded advances.
    for (int g = 1; g <= 6; ++g) in.advances << PettyAdvance{g, QStringLiteral("GV"), {}, 100000};
    for (auto _ : state) {
        QList<XlsxSheet> framed;
        for (const XlsxSheet &sheet : PettyExportService::sheets(in)) framed << XlsxWriter::boxed(sheet);
        benchmark::DoNotOptimize(XlsxWriter::build(framed).size());
    }
}
BENCHMARK(BM_PettySheetsFromReadyRowsFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

}  // namespace
