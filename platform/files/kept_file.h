#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// Files the program keeps (the session file, preferences' neighbours, caches, queues) are written
// whole through a temporary file in the same folder that is renamed into place, so a crash or a
// full disk leaves either the old file or the new one, never a truncated or empty one. Kept files
// belong to the user alone: the file is 0600 and a folder created for it 0700.
namespace kept_file {

// Writes `data` to `path` atomically. Returns false, leaves any old file as it was and reports the
// failure (a log line and the failure reporter) when the folder cannot be created or the write,
// the flush or the rename fails.
bool writeAtomically(const QString &path, const QByteArray &data);

// Creates `dir` (and its parents) when missing; a folder created here is owner-only (0700).
bool ensureFolder(const QString &dir);

// Narrows a folder the program owns to 0700 (the application-support and config folders).
void makeOwnerOnlyFolder(const QString &dir);
// Narrows a file the program keeps to 0600 (for files written by Qt itself, such as QSettings).
void makeOwnerOnlyFile(const QString &path);

// Receives every failed write of a kept file, on the thread that wrote. The program installs the
// error reporter here; a failure raised while the reporter itself writes is not passed back to it.
using FailureReporter = std::function<void(const QString &path, const QString &reason)>;
void setFailureReporter(FailureReporter reporter);
// Reports a failure through the installed reporter (and the log), as writeAtomically does; for
// stores that write through Qt (QSettings).
void reportFailure(const QString &path, const QString &reason);

// Called after the temporary file has been written in full and before it is renamed into place.
// Only the crash tests set it, to stop the process at exactly that point.
void setBeforeRenameHook(void (*hook)(const QString &path));

// Tests only: when the hook answers true for a path, writing that file fails as on a full disk
// (after the temporary file has been opened, so the cancel path runs).
void setWriteFaultHook(std::function<bool(const QString &path)> hook);
bool writeFaultFor(const QString &path);

}  // namespace kept_file
