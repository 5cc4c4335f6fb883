#pragma once

#include <QSettings>
#include <QString>
#include <memory>

// Where the program keeps its files. When the environment variable KESTROVA_HOME is set, every
// folder and the settings file live under that one root, so tests and the demo never touch a
// user's real files; otherwise the platform's standard locations are used.
namespace AppPaths {

// The root given by KESTROVA_HOME, or an empty string when it is not set.
QString homeOverride();

// The application-support folder (created on demand, owner-only): caches, queues and other kept
// files.
QString appSupportDir();
// The user's documents and downloads folders (created on demand under KESTROVA_HOME).
QString documentsDir();
QString downloadsDir();
// The folder every export of the program is written to: the downloads folder, else the
// documents folder, taken out of a sandbox container (see exportsDirFor).
QString exportsDir();
// The exports folder for a chosen folder: a path with "/Library/Containers/" after its start
// becomes the part before it followed by "/Downloads" (the user's real downloads folder rather
// than the sandbox's copy).
QString exportsDirFor(const QString &folder);
// A folder for temporary files of this program.
QString tempDir();
// The folder holding the settings file and the service configuration file.
QString configDir();

// The preference store. Under KESTROVA_HOME it is an INI file in configDir(); otherwise the
// platform's native store for the organisation "Kestrova" and application "Kestrova".
std::unique_ptr<QSettings> settings();

// Writes the store's changes to disk now. A store that cannot be written (a full disk, a folder
// without rights) is reported (a log line and the error reporter) and false is returned; the
// changed values stay in the process's copy of the store for the rest of the session. A settings
// file that Qt's save left cut short (the disk had no room for all of it, which Qt does not
// notice) is found by reading it back: the last good file is put back whole (no file, when there
// was none), the store reads it again, and the failure is reported the same way. A written file
// is made owner-only.
bool commitSettings(QSettings &store);
// One preference set and committed.
bool saveSetting(const QString &key, const QVariant &value);

// A path inside appSupportDir().
QString appSupportFile(const QString &name);

}  // namespace AppPaths
