#pragma once

#include <QJsonDocument>
#include <QString>

// A kept file that cannot be read or decoded is moved aside before the store that owns it writes
// again, so that the next save does not destroy what it held: "<name>.unreadable-<time>.json"
// beside it. Each call leaves a log line behind `logPrefix` ("[upload] ", ...).
namespace kept_file {

// Moves (or, with `move` false, copies) `path` aside; returns the new path, or "" when that failed.
QString setAside(const QString &path, const QString &logPrefix, bool move = true);

// What reading a kept JSON file found: nothing there, a file that cannot be read or is not JSON
// of the expected shape (`isArray` or not), or its document.
struct KeptJson {
    enum class State { Missing, Damaged, Read };
    State state = State::Missing;
    QJsonDocument doc;
    bool missing() const { return state == State::Missing; }
    bool damaged() const { return state == State::Damaged; }
    bool read() const { return state == State::Read; }
};
KeptJson readJson(const QString &path, bool expectArray);

}  // namespace kept_file
