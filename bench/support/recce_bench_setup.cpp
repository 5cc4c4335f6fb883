/*
 * Puts a benchmark's team and project into the session contexts, team first.
 */
#include "support/recce_bench_setup.h"

#include "models/project.h"
#include "models/team.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace recce_bench {

void makeCurrent(const QString &teamId, const QString &projectId, const QString &projectName) {
    Team t;
    t.id = teamId;
    t.nev = QStringLiteral("Bench");
    t.szerep = QStringLiteral("owner");
    currentTeam().set(t);
    // The contexts outlive this call, so a project left by an earlier set-up has to be cleared
    // explicitly.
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
