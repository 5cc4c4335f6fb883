#pragma once

#include <QString>

// A kept file that cannot be read or decoded is moved aside before the store that owns it writes
// again, so that the next save does not destroy what it held: "<name>.unreadable-<time>.json"
// beside it. Each call leaves a log line behind `logPrefix` ("[upload] ", ...).
namespace kept_file {

// Moves (or, with `move` false, copies) `path` aside; returns the new path, or "" when that failed.
QString setAside(const QString &path, const QString &logPrefix, bool move = true);

}  // namespace kept_file
