// Saving a year of the public-space fee table (5 classes × 5 purposes and the 2 request rows)
// from the editor, in one upsert, beside the bare REST upsert of the same 27 rows (the floor) and
// beside 27 upserts one after another.
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "platform/backend/backend_client.h"
#include "platform/backend/query_builder.h"
#include "screens/budget/public_domain_dialog.h"
#include "services/budget/public_domain_service.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Holds what the three benchmarks share: the client, the open dialog and the 27 rows. The order in
// the constructor matters: the team is made current and the client signed in before the dialog is
// built, because the dialog is given neither of them as an argument.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    backend::BackendClient *client = nullptr;
    std::unique_ptr<PublicDomainDialog> dialog;
    QJsonArray rows;

    Setup() {
        // Set before the client and the dialog exist, so that anything reading the variable while
        // they are built finds the temporary directory.
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        const QString email = lb.uniqueEmail(QStringLiteral("bench-fee-table"));
        const QString password = QStringLiteral("bench-password");
        const QString user = lb.createUser(email, password);
        const QString team = lb.createTeam(QStringLiteral("Bench fee table"), user);
        // The editor saves a team's own rows: it needs the team open, as the program has it.
        Team open;
        open.id = team;
        open.nev = QStringLiteral("Bench fee table");
        open.szerep = QStringLiteral("owner");
        currentTeam().set(open);
        // Empties the year first, so that rows left by an earlier run can't add to or clash with
        // the 25 inserted next.
        lb.sql("delete from public.public_domain_rates where ev = 2090");
        // Pairs every class with every purpose, 5 × 5 = 25 rows; class 3, for example, gets dij
        // 300 and toredek_dij 150. The two request rows are not put in this table.
        lb.sql("insert into public.public_domain_rates (ev, besorolas, besorolas_nev, cel, dij, "
               "toredek_dij) select 2090, b, 'Osztály ' || b, c, b * 100, b * 50 from "
               "generate_series(1, 5) b, unnest(array['F','T','P','K','E']) c");
        backend::ClientOptions options;
        options.useKeychain = false;
        client = &backend::BackendClient::init(lb.url(), lb.anonKey(), options);
        await(client->initialize());
        await(client->auth().signInWithPassword(email, password));
        // The same 25 pairs and amounts as in the SQL above, now carrying the team's id.
        for (int b = 1; b <= 5; ++b)
            for (const char *c : {"F", "T", "P", "K", "E"})
                rows.append(QJsonObject{{"team_id", team}, {"ev", 2090}, {"besorolas", b}, {"besorolas_nev", "Osztály"},
                                        {"cel", c}, {"dij", b * 100}, {"toredek_dij", b * 50}});
        // The request rows use class 0, which keeps their keys apart from classes 1 to 5 and
        // brings the array to 27 rows.
        for (const char *c : {"N", "U"})
            rows.append(QJsonObject{{"team_id", team}, {"ev", 2090}, {"besorolas", 0},
                                    {"besorolas_nev", "Public domain request"}, {"cel", c},
                                    {"dij", 50000}, {"toredek_dij", 50000}});
        dialog = std::make_unique<PublicDomainDialog>();
        dialog->show();
        while (dialog->isLoading()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        // The year is chosen only after the first load has ended. Events are then processed once
        // before the loading flag is read again, so a load that is merely queued gets its chance
        // to start.
        dialog->chooseYear(2090);
        QApplication::processEvents();
        while (dialog->isLoading()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

// Built by the first benchmark that asks, before its timed loop, and never deleted, so neither the
// dialog nor the client is destroyed during static teardown.
Setup &setup() {
    static Setup *s = new Setup;
    return *s;
}

void BM_EditorSavesAYear(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) await(s.dialog->ment());
}
BENCHMARK(BM_EditorSavesAYear)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_BareUpsertFloor(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        backend::Query q = s.client->from(QStringLiteral("public_domain_team_rates"));
        // The column list names the key by which a row is recognised, so repeated iterations write
        // over the same 27 rows instead of adding more.
        q.upsert(s.rows, QStringLiteral("team_id,ev,besorolas,cel"));
        await(q.execute());
    }
}
BENCHMARK(BM_BareUpsertFloor)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

void BM_SequentialUpserts(benchmark::State &state) {
    Setup &s = setup();
    // Each request is awaited before the next is sent, so one iteration costs 27 full round trips.
    // The const view keeps the loop from detaching the shared array.
    for (auto _ : state)
        for (const QJsonValue &row : std::as_const(s.rows)) {
            backend::Query q = s.client->from(QStringLiteral("public_domain_team_rates"));
            q.upsert(row, QStringLiteral("team_id,ev,besorolas,cel"));
            await(q.execute());
        }
}
BENCHMARK(BM_SequentialUpserts)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(1));

}  // namespace
