/*
 * Writes owner-only files through whole_file::write and passes failures to the log and to one
 * process-wide reporter. writeAtomically() ensures the folder, asks the fault hook, then writes;
 * whichever step fails reports once and returns false. The reporter and the fault hook share one
 * mutex, while the rename hook is a lone atomic pointer that needs no lock.
 */
#include "platform/files/kept_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <atomic>

#include "platform/files/whole_file.h"

namespace kept_file {

namespace {

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

std::atomic<void (*)(const QString &)> beforeRenameHook{nullptr};

// A function-local static is built on first use, so these slots work even when called while other
// statics are still being constructed.
QMutex &hookMutex() {
    static QMutex m;
    return m;
}
FailureReporter &reporterSlot() {
    static FailureReporter r;
    return r;
}
std::function<bool(const QString &)> &faultSlot() {
    static std::function<bool(const QString &)> f;
    return f;
}

// Set while this thread is inside the reporter. Being per thread, it does not silence failures
// that other threads report meanwhile.
thread_local bool reporting = false;

}  // namespace

void setBeforeRenameHook(void (*hook)(const QString &path)) { beforeRenameHook = hook; }

void setFailureReporter(FailureReporter reporter) {
    QMutexLocker lock(&hookMutex());
    reporterSlot() = std::move(reporter);
}

void setWriteFaultHook(std::function<bool(const QString &path)> hook) {
    QMutexLocker lock(&hookMutex());
    faultSlot() = std::move(hook);
}

bool writeFaultFor(const QString &path) {
    std::function<bool(const QString &)> hook;
    {
        // The hook is copied under the lock and called after its release: the mutex is not
        // recursive, so a hook that set another hook would otherwise deadlock.
        QMutexLocker lock(&hookMutex());
        hook = faultSlot();
    }
    return hook && hook(path);
}

void reportFailure(const QString &path, const QString &reason) {
    qWarning().noquote() << "could not write" << QDir::toNativeSeparators(path) << ":" << reason;
    if (reporting) return;  // the reporter's own file failed: the log line is all there is
    FailureReporter reporter;
    {
        QMutexLocker lock(&hookMutex());
        reporter = reporterSlot();
    }
    if (!reporter) return;
    reporting = true;
    // An exception from the reporter is dropped, so the flag is cleared again and the writer still
    // gets its plain false.
    try {
        reporter(path, reason);
    } catch (...) {
    }
    reporting = false;
}

bool ensureFolder(const QString &dir) {
    if (QFileInfo(dir).isDir()) return true;
    if (!QDir().mkpath(dir)) return false;
    QFile::setPermissions(dir, kOwnerFolder);
    return true;
}

void makeOwnerOnlyFolder(const QString &dir) {
    if (QFileInfo(dir).isDir()) QFile::setPermissions(dir, kOwnerFolder);
}

void makeOwnerOnlyFile(const QString &path) {
    if (QFileInfo(path).isFile()) QFile::setPermissions(path, kOwnerFile);
}

bool writeAtomically(const QString &path, const QByteArray &data) {
    const QFileInfo info(path);
    if (!ensureFolder(info.absolutePath())) {
        reportFailure(path, QStringLiteral("the folder cannot be created"));
        return false;
    }
    if (writeFaultFor(path)) {
        reportFailure(path, QStringLiteral("No space left on device"));
        return false;
    }
    whole_file::Options options;
    // The temporary file is narrowed before anything is written into it; the rename keeps the mode.
    options.permissions = kOwnerFile;
    // Capturing path by reference holds because whole_file::write calls this before it returns.
    options.beforeCommit = [&path] {
        if (auto hook = beforeRenameHook.load()) hook(path);
    };
    const whole_file::Result written = whole_file::write(path, data, options);
    if (!written.written) reportFailure(path, written.reason);
    return written.written;
}

}  // namespace kept_file
