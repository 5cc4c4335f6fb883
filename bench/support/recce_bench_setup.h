#pragma once

#include <QString>
#include <memory>

#include "platform/backend/backend_client.h"

namespace testing_support {
class LocalBackend;
}

// The common start of the recce benchmarks' set-ups against the local stand-in.
namespace recce_bench {

// A client of the stand-in (no keychain), signed in as `email`.
std::unique_ptr<backend::BackendClient> signedIn(testing_support::LocalBackend &lb,
                                                 const QString &email, const QString &password,
                                                 bool autoRefresh = true);

// Makes `teamId` (named "Bench", owned) the current team and the project, when one is given,
// the current project; without one there is no current project.
void makeCurrent(const QString &teamId, const QString &projectId = {},
                 const QString &projectName = {});

}  // namespace recce_bench
