#pragma once

#include <QString>
#include <optional>

#include "core/app_requests.h"
#include "core/observable.h"
#include "models/project.h"

// The application-wide selection of a project (the requests to the shell are in
// core/app_requests.h). The value signals its listeners only when it really changes.

// The project the user works in; none until the project gate chooses one, and after sign-out.
Observable<std::optional<Project>> &currentProject();
// The current project's id, none without a project.
std::optional<QString> currentProjectId();
