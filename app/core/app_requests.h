#pragma once

#include <QString>
#include <optional>

#include "core/observable.h"

// The application-wide requests that modules send the shell and one another, and the key of the
// tab shown. Each value signals its listeners only when it really changes; a request is therefore
// set back to none by its reader, so that asking for the same key again is a change again.

// A tab key the shell should open ("docs", "email", ...); the shell resets it to none on reading.
Observable<std::optional<QString>> &shellTabRequest();
// A folder path the documents tab should open; the tab resets it to none on reading.
Observable<std::optional<QString>> &docsPathRequest();
// The key of the tab that is visible now; empty until the shell shows one.
Observable<QString> &aktivFulKulcs();
// Every change is a request to start the guided tour (the settings dialog adds one to it).
Observable<int> &tourInditKeres();
