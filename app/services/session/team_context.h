#pragma once

#include <QCoroTask>
#include <chrono>
#include <optional>

#include "models/project.h"
#include "models/team.h"
#include "core/observable.h"

namespace backend {
class BackendClient;
}

// The team the user works in, with the user's role and rights there. None until the team gate
// chooses one, when the user belongs to no team, and after sign-out.
Observable<std::optional<Team>> &currentTeam();
// The current team's id, none without a team.
std::optional<QString> currentTeamId();

// Makes the team of `project` the current team: nothing when the project has no team or that
// team is current already; otherwise the user's team list is read cache-first (waiting at most
// `limit`) and the team with the project's team id becomes current. A team missing from the
// list, any failure and the time-out leave the current team as it was. Never throws.
QCoro::Task<> alignTeamToProject(backend::BackendClient &client, Project project,
                                 std::chrono::milliseconds limit = std::chrono::seconds(6));
// The same over the program's one backend client (nothing when it has not been created).
QCoro::Task<> alignTeamToProject(Project project);
