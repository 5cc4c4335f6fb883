#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QFileDevice>
#include <QIODevice>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

// Every file the program saves for the user (exports, shared PDFs, kept files, caches) is written
// here, whole or not at all: into a temporary file beside the target that is renamed into place
// only once every byte is on the disk, so a failure leaves any old file as it was.
//
// The temporary file is written unbuffered and every write's count is checked. Qt's QSaveFile,
// opened buffered, commits a file that the disk cut short (full, or over the process's file-size
// limit): the buffered write reports success, and the short write made while committing is not
// seen, so a truncated file replaces the old one.
namespace whole_file {

struct Result {
    bool written = false;
    // Why the file was not written (empty when it was).
    QString reason;
    // The device's error; a write the disk cut short reads as ResourceError (no room).
    QFileDevice::FileError error = QFileDevice::NoError;
};

struct Options {
    // Set on the temporary file before any byte goes in; the rename keeps them.
    std::optional<QFileDevice::Permissions> permissions;
    // Called once every byte is written, just before the rename (the crash tests stop here).
    std::function<void()> beforeCommit;
};

// Writes `bytes` to `path`, replacing a file of that name. The folder must exist.
[[nodiscard]] Result write(const QString &path, const QByteArray &bytes, const Options &options = {});

// The same for a file made as it is written: `produce` writes into the temporary file (unbuffered
// and seekable) and returns false when a write of it fell short, which leaves any old file as it
// was; so does an exception from `produce`, which goes on to the caller.
[[nodiscard]] Result writeWith(const QString &path, const std::function<bool(QIODevice &)> &produce,
                               const Options &options = {});

// What save() throws.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// write(), throwing WriteError "A fájl nem menthető: <path> (<reason>)" when the file is not
// written.
void save(const QString &path, const QByteArray &bytes);
void saveWith(const QString &path, const std::function<bool(QIODevice &)> &produce);

// save() on a worker thread, so a large file does not stall the interface; throws as save() does.
QCoro::Task<> saveInBackground(QString path, QByteArray bytes);

}  // namespace whole_file
