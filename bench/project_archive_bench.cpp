// The project archive of a large project against the local stand-in: the export to a ZIP and the
// restore of that ZIP as a new project (time and peak memory), beside the floor: the same rows
// read with one select per table and the same document bytes copied to a file on disk.
//
// The argument is the project's size in per cent of the large project (5,000 locations, 300
// folders, 20,000 budget lines, 200 recces of 20 stops, 3,000 to-dos, 1,000 notes, 300 security
// places of 3 ninety-day lines, 1,000 documents of 500 KB in folders of up to 300). Memory:
// peak_MB is the growth of the process's peak resident memory over one run of the case.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "services/docs/project_archive_service.h"
#include "services/files/storage_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace {

using bench_support::await;

using bench_support::peakGrowth;

// Seeds a project at a given percentage of full size, then times its export to a ZIP, the restore
// of that ZIP, and a floor of plain selects and file writes. Sizes use integer arithmetic and
// never fall below one: 300 at 1 per cent gives 3. Each size is built once, on first use, and kept
// for the later benchmarks, which share its client, its ready-made archive and its count of
// document bytes. Current team and project are process-wide, so they are set again whenever a size
// is fetched.
int scaled(int full, int percent) {
    return std::max(1, full * percent / 100);
}

// The constructor does all the seeding: rows by SQL first, then documents through the storage
// service, and the archive last so that it covers everything before it. Members are destroyed in
// reverse order, so the client is gone before the temporary home directory is removed.
struct Large {
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QTemporaryDir home;
    bench_support::Owner owner;
    std::unique_ptr<backend::BackendClient> client;
    QString archive;
    // Total size of the uploaded documents, which tells the floor how much to write: 1,000
    // documents of 512,000 bytes make 512,000,000.
    qint64 documentBytes = 0;

    explicit Large(int percent) {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        owner = bench_support::newOwner(lb, QStringLiteral("bench-archive"), QStringLiteral("Bench archive"),
                                        QStringLiteral("Nagy projekt"));
        const QString team = owner.team, project = owner.project;
        const int folders = scaled(300, percent);
        // The names matter to the next statement, which reads the number from the seventh
        // character on, just after "Mappa ". For folder 15, (15 - 1) / 10 * 10 + 1 gives 11 as the
        // parent; folder 11 works out to itself and stays at the top level.
        lb.sql("insert into public.folders (team_id, project_id, nev) select $1::uuid, $2::uuid, 'Mappa ' || g "
               "from generate_series(1, $3::int) g",
               {team, project, folders});
        // Every tenth folder holds the nine after it.
        lb.sql("update public.folders c set parent_id = p.id from public.folders p where c.project_id = $1::uuid "
               "and p.project_id = $1::uuid and p.nev = 'Mappa ' || ((substr(c.nev, 7)::int - 1) / 10 * 10 + 1) "
               "and p.id <> c.id",
               {project});
        bench_support::insertLocations(lb, team, scaled(5000, percent), project);
        // Spreads the locations over the folders by id. The remainder is always below the folder
        // count, so the offset always finds a folder; this is why the same count is used as when
        // the folders were made.
        lb.sql("update public.locations l set folder_id = (select id from public.folders f where f.project_id = "
               "$1::uuid order by f.nev offset (l.id % $2::int) limit 1) where l.project_id = $1::uuid",
               {project, folders});
        // The budget lines below refer to this version, so its id has to be read back before they
        // are inserted.
        const qint64 draft = lb.sqlValue("insert into public.budget_versions (project_id, team_id, module, status, "
                                         "nev, fo) values ($1, $2, 'loc', 'draft', 'Fő', true) returning id",
                                         {project, team})
                                 .toLongLong();
        lb.sql("insert into public.budget_items (project_id, draft_id, megnevezes, mennyiseg, egysegar, osszeg, "
               "lap_nev, kategoria) select $1::uuid, $2::bigint, 'Tétel ' || g, g % 7 + 1, 1000 + g, "
               "(g % 7 + 1) * (1000 + g), 'Lap ' || (g % 40), 'rental' from generate_series(1, $3::int) g",
               {project, draft, scaled(20000, percent)});
        lb.sql("insert into public.recces (team_id, project_id, nev) select $1::uuid, $2::uuid, 'Recce ' || g "
               "from generate_series(1, $3::int) g",
               {team, project, scaled(200, percent)});
        // Stop s takes the location at offset s, so 20 stops need at least 21 locations. The
        // smallest size run here, 1 per cent, has 50.
        lb.sql("insert into public.recce_stops (recce_id, location_id, sorrend, megnevezes) select r.id, "
               "(select id from public.locations where project_id = $1::uuid order by id offset s limit 1), s, "
               "'Állomás ' || s from public.recces r, generate_series(1, 20) s where r.project_id = $1::uuid",
               {project});
        lb.sql("insert into public.todos (team_id, project_id, cim, leiras) select $1::uuid, $2::uuid, "
               "'Feladat ' || g, repeat('x', 200) from generate_series(1, $3::int) g",
               {team, project, scaled(3000, percent)});
        lb.sql("insert into public.notes (team_id, project_id, owner_id, title, body) select $1::uuid, $2::uuid, "
               "$3::uuid, 'Jegyzet ' || g, repeat('Szöveg. ', 100) from generate_series(1, $4::int) g",
               {team, project, owner.user, scaled(1000, percent)});
        lb.sql("insert into public.security_locations (project_id, nev, prep_days, shoot_days, wrap_days) select "
               "$1::uuid, 'Hely ' || g, 30, 30, 30 from generate_series(1, $2::int) g",
               {project, scaled(300, percent)});
        // Three lines per place, one for each guard type, each with a JSON object of ninety
        // consecutive days. That matches the 30 + 30 + 30 days given to the place above.
        lb.sql("insert into public.security_lines (sec_location_id, guard_type, muszakdij, napszamok) select s.id, "
               "t, 3800, (select jsonb_object_agg('2026-01-01'::date + d, 1) from generate_series(0, 89) d) "
               "from public.security_locations s, unnest(array['day', 'night', 'base']) t where s.project_id = $1::uuid",
               {project});
        client = bench_support::signedIn(lb, owner.email, owner.password);
        Team t;
        t.id = team;
        t.szerep = QStringLiteral("owner");
        currentTeam().set(t);
        Project p;
        p.id = project;
        p.nev = QStringLiteral("Nagy projekt");
        currentProject().set(p);
        StorageService storage(*client);
        const int documents = scaled(1000, percent);
        QByteArray bytes(500 * 1024, '\0');
        // Bytes that do not compress, as photos and PDFs mostly do not.
        quint64 x = 88172645463325252ULL;
        // A shift-and-xor generator, of which the low byte is kept. It starts from a fixed value,
        // so each run uploads the same bytes; the start must not be zero, as zero would stay zero.
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            bytes[i] = char(x);
        }
        // Integer division puts 300 documents in a folder: at full size 0 to 299 go to "Mappa 0"
        // and the last hundred to "Mappa 3".
        for (int i = 0; i < documents; ++i) {
            await(storage.uploadBytes(QStringLiteral("Mappa %1").arg(i / 300), QStringLiteral("dok%1.bin").arg(i),
                                      bytes));
            documentBytes += bytes.size();
        }
        // The temporary service lives until the end of the full expression, so it outlasts the
        // await that uses it.
        archive = await(ProjectArchiveService(*client).archive(ArchiveOptions{}));
    }
};

Large &large(int percent) {
    static std::map<int, std::unique_ptr<Large>> made;
    // A new percentage leaves an empty slot here, filled on the next line. If the build throws,
    // the slot stays empty and the next call tries again.
    auto &slot = made[percent];
    if (!slot) slot = std::make_unique<Large>(percent);
    // The size used last may have been another one, so the selection is put back even when the
    // data is already built.
    currentProject().set(bench_support::projectRow(slot->lb, slot->owner.project));
    Team t;
    t.id = slot->owner.team;
    t.szerep = QStringLiteral("owner");
    currentTeam().set(t);
    return *slot;
}

void BM_ArchiveExport(benchmark::State &state) {
    Large &l = large(int(state.range(0)));
    ProjectArchiveService service(*l.client);
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, peakGrowth([&] { benchmark::DoNotOptimize(await(service.archive(ArchiveOptions{}))); }));
    state.counters["peak_MB"] = peak / 1e6;
    // This is the size of the archive made during setup, not of the one the timed export has just
    // produced.
    state.counters["zip_MB"] = double(QFileInfo(l.archive).size()) / 1e6;
}
// The arguments are percentages. Wall-clock time is used because much of the work is waiting for
// the backend, which CPU time would miss.
BENCHMARK(BM_ArchiveExport)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ArchiveRestore(benchmark::State &state) {
    Large &l = large(int(state.range(0)));
    ProjectArchiveService service(*l.client);
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakGrowth([&] {
            const RestoreResult r = await(service.restore(l.archive));
            // A restore that left something out would give too good a figure, so it ends the
            // benchmark with the names of what was skipped.
            if (!r.skipped.isEmpty()) throw std::runtime_error(r.skipped.join(", ").toStdString());
        }));
    }
    state.counters["peak_MB"] = peak / 1e6;
}
BENCHMARK(BM_ArchiveRestore)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The floor: every archived table read with one select, and the documents' bytes written once.
void BM_ArchiveFloor(benchmark::State &state) {
    Large &l = large(int(state.range(0)));
    const QString project = l.owner.project;
    QTemporaryDir scratch;
    for (auto _ : state) {
        for (const auto &[key, tables] : ProjectArchiveService::groups())
            for (const QString &table : tables) {
                // Caught per table, so one failed select does not stop the rest of the floor.
                try {
                    benchmark::DoNotOptimize(
                        await(l.client->from(table).select("*").eq("project_id", project).fetchAll()));
                } catch (...) {
                    // a table this backend lacks
                }
            }
        // Reads rows that are tied to the project only through a parent: first the parent ids,
        // then the children whose column holds one of them. Each call therefore costs two selects.
        const auto children = [&](const char *parent, const char *table, const char *column) {
            QJsonArray ids;
            for (const QJsonValue &row : await(l.client->from(parent).select("id").eq("project_id", project).fetchAll()))
                ids.append(row.toObject().value("id"));
            benchmark::DoNotOptimize(await(l.client->from(table).select("*").inFilter(column, ids).fetchAll()));
        };
        children("recces", "recce_stops", "recce_id");
        children("security_locations", "security_lines", "sec_location_id");
        QFile out(scratch.filePath("bytes"));
        out.open(QIODevice::WriteOnly);
        const QByteArray chunk(500 * 1024, 'x');
        // The chunk is as long as one document, so the loop writes exactly the uploaded total, in
        // 1,000 writes at full size. Opening write-only empties the file first, so repeated passes
        // do not add up.
        for (qint64 written = 0; written < l.documentBytes; written += chunk.size()) out.write(chunk);
        out.close();
    }
}
BENCHMARK(BM_ArchiveFloor)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
