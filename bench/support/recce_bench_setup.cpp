#include "support/recce_bench_setup.h"

#include "models/project.h"
#include "models/team.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"

namespace recce_bench {

std::unique_ptr<backend::BackendClient> signedIn(testing_support::LocalBackend &lb,
                                                 const QString &email, const QString &password,
                                                 bool autoRefresh) {
    backend::ClientOptions options;
    options.useKeychain = false;
    options.autoRefresh = autoRefresh;
    auto client = std::make_unique<backend::BackendClient>(lb.url(), lb.anonKey(), options);
    bench_support::await(client->initialize());
    bench_support::await(client->auth().signInWithPassword(email, password));
    return client;
}

void makeCurrent(const QString &teamId, const QString &projectId, const QString &projectName) {
    Team t;
    t.id = teamId;
    t.nev = QStringLiteral("Bench");
    t.szerep = QStringLiteral("owner");
    currentTeam().set(t);
    if (projectId.isEmpty()) {
        currentProject().set(std::nullopt);
        return;
    }
    Project p;
    p.id = projectId;
    p.nev = projectName;
    currentProject().set(p);
}

}  // namespace recce_bench
