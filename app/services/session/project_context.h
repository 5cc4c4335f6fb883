#pragma once

#include <QString>
#include <optional>

#include "models/project.h"
#include "core/observable.h"

// The application-wide selection and the requests that modules send the shell. Each value
// signals its listeners only when it really changes; the two requests are therefore set back to
// none by their reader, so that asking for the same key again is a change again.

// The project the user works in; none until the project gate chooses one, and after sign-out.
Observable<std::optional<Project>> &currentProject();
// The current project's id, none without a project.
std::optional<QString> currentProjectId();
// A tab key the shell should open ("docs", "email", ...); the shell resets it to none on reading.
Observable<std::optional<QString>> &shellTabRequest();
// A folder path the documents tab should open; the tab resets it to none on reading.
Observable<std::optional<QString>> &docsPathRequest();
// The key of the tab that is visible now; empty until the shell shows one.
Observable<QString> &aktivFulKulcs();
