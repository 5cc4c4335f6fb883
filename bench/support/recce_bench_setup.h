#pragma once

#include <QString>

// The common start of the recce benchmarks' set-ups against the local stand-in.
namespace recce_bench {

// Makes `teamId` (named "Bench", owned) the current team and the project, when one is given,
// the current project; without one there is no current project.
void makeCurrent(const QString &teamId, const QString &projectId = {},
                 const QString &projectName = {});

}  // namespace recce_bench
