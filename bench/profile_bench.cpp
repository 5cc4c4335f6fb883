// The profile tab's load for an owner with 100 templates, 50 open invitations and 20 team
// memberships, the screen built and filled; beside the floor of the same reads sent back to back
// through the services, with no screen.
#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "screens/profile/profile_screen.h"
#include "services/files/user_library_service.h"
#include "services/frame/error_reporter.h"
#include "services/session/invite_service.h"
#include "services/session/profile_service.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

// Times the profile screen from construction until its data is in, and beside it the same four
// reads awaited one after another. Both benchmarks share one lazily built fixture, which seeds an
// owner through direct SQL, signs in a client, uploads the templates through the library service
// and sets the current team. The order matters: the SQL needs the owner's ids, and the uploads
// need the signed-in client. The counts seeded here are the ones the screen benchmark checks after
// each load.
struct Backend {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    bench_support::Owner owner;
    std::unique_ptr<backend::BackendClient> client;

    Backend() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        owner = bench_support::newOwner(lb, QStringLiteral("bench-profile"), QStringLiteral("Bench profile"));
        lb.sql("insert into public.team_invites (team_id, email, invited_by) select $1::uuid, "
               "'meghivott' || g || '@pelda.hu', $2::uuid from generate_series(1, 50) g",
               {owner.team, owner.user});
        // Only 19 teams are added, because the check for 20 memberships also counts the owner's
        // own team.
        lb.sql("with t as (insert into public.teams (nev, owner_id) select 'Csapat ' || g, $1::uuid "
               "from generate_series(1, 19) g returning id) insert into public.team_members (team_id, "
               "user_id, szerep) select id, $1::uuid, 'member' from t on conflict do nothing",
               {owner.user});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        UserLibraryService library(*client);
        // The number is padded to three digits, so the names run from sablon_000.docx to
        // sablon_099.docx and no two uploads share one.
        for (int i = 0; i < 100; ++i)
            await(library.upload(QStringLiteral("sablon_%1.docx").arg(i, 3, 10, QLatin1Char('0')),
                                 QByteArray(2048, 'x')));
        Team t;
        t.id = owner.team;
        t.nev = QStringLiteral("Bench profile");
        t.szerep = QStringLiteral("owner");
        currentTeam().set(t);
    }
};

Backend &backendSetup() {
    // Built on the first call and reused after that, so the rows are seeded once even though both
    // benchmarks ask for them.
    static Backend b;
    return b;
}

void BM_ProfileLoad(benchmark::State &state) {
    Backend &b = backendSetup();
    ErrorReporter reporter;
    for (auto _ : state) {
        // A new screen per pass keeps building, loading and tearing down inside the timed region.
        ProfileScreen screen(*b.client, &reporter);
        screen.resize(900, 1200);
        while (screen.loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // A load that ends early or with an error would look fast, so the counts must match the
        // seeded rows.
        if (screen.templates().size() != 100 || screen.invitations().size() != 50 ||
            screen.memberships().size() != 20)
            state.SkipWithError("not everything was read");
    }
}
BENCHMARK(BM_ProfileLoad)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

// The floor: the profile, the templates, the invitations and the memberships read back to back.
void BM_ReadsBackToBack(benchmark::State &state) {
    Backend &b = backendSetup();
    ProfileService profile(*b.client);
    UserLibraryService library(*b.client);
    InviteService invites(*b.client);
    for (auto _ : state) {
        // Each read is awaited before the next starts, so the time is the sum of the four, with no
        // overlap.
        benchmark::DoNotOptimize(await(profile.fetch()).has_value());
        benchmark::DoNotOptimize(await(library.list()).size());
        benchmark::DoNotOptimize(await(invites.pending(b.owner.team)).size());
        benchmark::DoNotOptimize(await(profile.memberships()).size());
    }
}
BENCHMARK(BM_ReadsBackToBack)->Unit(benchmark::kMillisecond)->MinTime(bench_support::minTime(2));

}  // namespace
