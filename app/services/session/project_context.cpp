/*
 * Holds the program-wide project selection in a function-local static, created on first use and
 * shared by every caller.
 */
#include "services/session/project_context.h"

Observable<std::optional<Project>> &currentProject() {
    static Observable<std::optional<Project>> value;
    return value;
}

std::optional<QString> currentProjectId() {
    const std::optional<Project> &project = currentProject().value();
    return project ? std::optional<QString>(project->id) : std::nullopt;
}
