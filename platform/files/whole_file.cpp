/*
 * Writes files through an unbuffered QSaveFile and commits only after the producer has reported
 * success. write() wraps its bytes in a producer for writeWith(), which does the work and answers
 * with a Result; the save functions turn a failed Result into a WriteError.
 */
#include "platform/files/whole_file.h"

#include <QCoroFuture>
#include <QFuture>
#include <QSaveFile>
#include <QtConcurrent>

namespace whole_file {

namespace {

// The reason and error code are taken before cancelWriting(), so they describe the original fault.
// The fallbacks give a failed Result a reason and an error even when the device named none.
Result failed(QSaveFile &file, const QString &why, QFileDevice::FileError error) {
    file.cancelWriting();
    Result r;
    r.reason = why.isEmpty() ? QStringLiteral("the file cannot be written") : why;
    r.error = error == QFileDevice::NoError ? QFileDevice::WriteError : error;
    return r;
}

Result failed(QSaveFile &file) { return failed(file, file.errorString(), file.error()); }

void throwUnlessWritten(const QString &path, const Result &r) {
    if (!r.written)
        throw WriteError(QStringLiteral("A fájl nem menthető: %1 (%2)").arg(path, r.reason).toStdString());
}

}  // namespace

Result write(const QString &path, const QByteArray &bytes, const Options &options) {
    // Comparing the count catches a short write: 4096 bytes taken out of 10000 makes the producer
    // answer false.
    return writeWith(
        path, [&bytes](QIODevice &file) { return file.write(bytes) == bytes.size(); }, options);
}

Result writeWith(const QString &path, const std::function<bool(QIODevice &)> &produce,
                 const Options &options) {
    QSaveFile file(path);
    // Never fall back to writing the target in place: that is what leaves half a file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return failed(file);
    if (options.permissions && !file.setPermissions(*options.permissions))
        return failed(file, QStringLiteral("cannot set the file's permissions"), file.error());
    bool complete = false;
    try {
        complete = produce(file);
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    if (!complete) {
        // A regular file takes fewer bytes than asked, with no error, only when the disk or the
        // file-size limit has no room for more.
        if (file.error() == QFileDevice::NoError)
            return failed(file, QStringLiteral("No space left on device"), QFileDevice::ResourceError);
        return failed(file);
    }
    if (options.beforeCommit) options.beforeCommit();
    if (!file.commit()) return failed(file);
    Result r;
    r.written = true;
    return r;
}

void save(const QString &path, const QByteArray &bytes) { throwUnlessWritten(path, write(path, bytes)); }

void saveWith(const QString &path, const std::function<bool(QIODevice &)> &produce) {
    throwUnlessWritten(path, writeWith(path, produce));
}

QCoro::Task<> saveInBackground(QString path, QByteArray bytes) {
    // The lambda holds its own copies because it runs on a pool thread. It returns the Result, and
    // the throw comes after co_await, inside the coroutine, so it reaches whoever awaits the task.
    QFuture<Result> writing = QtConcurrent::run([path, bytes] { return write(path, bytes); });
    const Result r = co_await writing;
    throwUnlessWritten(path, r);
}

}  // namespace whole_file
