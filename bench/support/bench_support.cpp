/*
 * Prepares data in the local backend for the benchmarks, sets how long they run, and measures
 * their memory. The ids that newOwner returns are what insertLocations and projectRow take, and
 * its email and password are what signedIn needs. One environment switch, read through smokeRun,
 * decides both minTime and iterations. The exit steps sit in a single list that beforeExit fills
 * and runBeforeExit empties from the back.
 */
#include "support/bench_support.h"

#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <QtGlobal>

#include "support/local_backend.h"

#include <vector>

namespace bench_support {

Owner newOwner(testing_support::LocalBackend &lb, const QString &emailPrefix,
               const QString &teamName, const QString &projectName) {
    Owner o;
    o.email = lb.uniqueEmail(emailPrefix);
    o.password = QStringLiteral("bench-password");
    o.user = lb.createUser(o.email, o.password);
    o.team = lb.createTeam(teamName, o.user);
    if (!projectName.isEmpty()) o.project = lb.createProject(o.team, projectName);
    return o;
}

std::unique_ptr<backend::BackendClient> signedIn(testing_support::LocalBackend &lb,
                                                 const QString &email, const QString &password,
                                                 bool autoRefresh) {
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = autoRefresh;
    auto client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
    // The client is initialised before the sign-in, and both calls block until they are done, so
    // the caller gets a client that is ready to use.
    await(client->initialize());
    await(client->auth().signInWithPassword(email, password));
    return client;
}

std::optional<Project> projectRow(testing_support::LocalBackend &lb, const QString &projectId) {
    // to_json packs the whole row into one text value, so a single-value query brings back every
    // column under its own name.
    const QString json = lb.sqlValue(
        QStringLiteral("select to_json(p) from public.projects p where id = $1"), {projectId});
    return Project::fromMap(QJsonDocument::fromJson(json.toUtf8()).object());
}

// Read once and kept, so a later change of the variable has no effect. Any non-empty value turns
// the short run on, even "0".
bool smokeRun() {
    static const bool smoke = !qEnvironmentVariableIsEmpty("KESTROVA_BENCH_SMOKE");
    return smoke;
}

double minTime(double seconds) {
    return smokeRun() ? 0.01 : seconds;
}

int iterations(int count) {
    return smokeRun() ? 1 : count;
}

void insertLocations(testing_support::LocalBackend &lb, const QString &teamId, int count,
                     const QString &projectId) {
    // One statement makes all the rows on the server, with g running from 1 to count; a count of 0
    // inserts nothing. Most values derive from g: row 61 gets "Budapest 15" (61 % 23), a shoot
    // start of 2026-05-02 (61 % 60 = 1 day on) and latitude 47.40061. An empty project id becomes
    // null through nullif, since '' cannot be cast to a uuid.
    lb.sql(R"(
        insert into public.locations (
          team_id, project_id, publikalas_statusz, nev, jelleg, hely, leiras, kep_url,
          kep_url_sm, kepek, pontos_cim, tulajdonos_nev, tulajdonos_kontakt, set_nev, set_nevek,
          availability, lat, lng, pool_sorrend, shoot_start, prep_days, shoot_days, wrap_days,
          hold_napok, jelenetek, w3w, has_base, base_nev, base_cim, base_lat, base_lng,
          base_start, base_days, alap_rate, contract_status, kodnev)
        select $1::uuid, nullif($3, '')::uuid, 'draft', 'Helyszín ' || g, 'belső',
          'Budapest ' || (g % 23), repeat('Tágas udvar, kockakő, galéria. ', 4),
          'https://img.example.org/p/' || g || '/cover.jpg',
          'https://img.example.org/p/' || g || '/cover_sm.jpg',
          array(select 'https://img.example.org/p/' || g || '/' || k || '.jpg'
                from generate_series(1, 8) k),
          'Budapest, Fő utca ' || g, 'Tulaj ' || g, '+36 1 555 ' || g, 'Set ' || g,
          array['Set A', 'Set B'], '[{"from":"2026-05-01","to":"2026-05-10"}]'::jsonb,
          47.4 + g / 100000.0, 19.0 + g / 100000.0, g, date '2026-05-01' + (g % 60), 1, 3, 1,
          array['2026-05-20'], '12, 14A', 'alma.körte.szilva', true, 'Bázis ' || g,
          'Budapest, Bázis utca 1', 47.5, 19.1, date '2026-04-28', 5, 150000.0,
          '{"szerzodes":"alairva"}'::jsonb, 'K-' || g
        from generate_series(1, $2::int) g)",
           {teamId, count, projectId});
}

namespace {
std::vector<std::function<void()>> &exitSteps() {
    // Created at first use, so a step can be registered at any moment, even during static
    // initialisation.
    static std::vector<std::function<void()>> steps;
    return steps;
}
}  // namespace

void beforeExit(std::function<void()> fn) {
    exitSteps().push_back(std::move(fn));
}

void runBeforeExit() {
    auto &steps = exitSteps();
    while (!steps.empty()) {
        // The step is moved out and removed before it runs, so it may itself call beforeExit: the
        // vector can then grow safely, and the new step runs next.
        auto step = std::move(steps.back());
        steps.pop_back();
        step();
    }
}

namespace {

// A "VmRSS"/"VmHWM" line of /proc/self/status, in kB (0 when it cannot be read).
long statusKb(const char *key) {
    long kb = 0;
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f)) {
        // The colon must follow the key directly, so a key that is only the beginning of a longer
        // name does not match. strtol then skips the padding and stops at the unit.
        if (strncmp(line, key, n) == 0 && line[n] == ':') {
            kb = strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return kb;
}

}  // namespace

// The order matters: free heap pages go back to the system first, or the job could reuse them
// without any growth showing; then the base is read and the peak reset. Memory the job frees again
// still counts: a base of 100,000 kB and a peak of 130,000 kB give 30,720,000 bytes.
double peakGrowth(const std::function<void()> &job) {
    malloc_trim(0);
    const long before = statusKb("VmRSS");
    if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", f);  // resets the peak to the current resident size
        fclose(f);
    }
    job();
    return double(statusKb("VmHWM") - before) * 1024.0;
}

}  // namespace bench_support
