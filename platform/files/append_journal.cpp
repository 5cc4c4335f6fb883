#include "platform/files/append_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QStorageInfo>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/async/signal_wait.h"
#include "platform/files/kept_file.h"
#include "platform/files/whole_file.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
// The errors of a write that ran out of room: a full disk, a file-size limit, a quota.
bool spaceErrno(int code) {
    return code == ENOSPC || code == EFBIG
#ifdef EDQUOT
           || code == EDQUOT
#endif
        ;
}
#endif

const QString kNoSpace = QStringLiteral("not enough disk space");

// Syncs a folder, so that a rename in it survives a power cut.
void syncFolder(const QString &dir) {
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#else
    Q_UNUSED(dir);
#endif
}

bool writeWhole(const QString &path, const QByteArray &data, QString *reason, bool *space) {
    // Lack of room is told from the device's error and the folder's room, never from the
    // text of the message (which is translated, and vague after a failed flush).
    auto fail = [&](const QString &why, QFileDevice::FileError error, bool simulated = false) {
        const bool noRoom = simulated || error == QFileDevice::ResourceError ||
                            !AppendJournal::roomFor(QFileInfo(path).absolutePath(), data.size());
        const QString text = noRoom ? kNoSpace + QStringLiteral(" (%1)").arg(why) : why;
        if (reason) *reason = text;
        if (space) *space = noRoom;
        kept_file::reportFailure(path, text);
        return false;
    };
    if (kept_file::writeFaultFor(path))
        return fail(QStringLiteral("No space left on device"), QFileDevice::ResourceError, true);
    whole_file::Options options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const whole_file::Result written = whole_file::write(path, data, options);
    if (!written.written) return fail(written.reason, written.error);
    return true;
}

}  // namespace

struct AppendJournal::State {
    struct Job {
        quint64 ticket;
        bool replace;
        QString journalPath, snapshotPath;
        QByteArray lines, snapshot;
        QByteArray instead;  // a replace's lines to append when the snapshot finds no room
        bool hasInstead = false;
        QByteArray marker;  // a replace's line for the old journal, before the snapshot
    };
    mutable std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<Job> jobs;
    quint64 issued = 0, ran = 0;
    QSet<quint64> failed, appendedInstead;
    QString lastFailure;
    bool lastSpace = false;
    bool busy = false, stop = false;
    std::thread worker;
};

AppendJournal::AppendJournal(QObject *parent) : QObject(parent), state_(std::make_shared<State>()) {
    state_->worker = std::thread([state = state_, owner = QPointer<AppendJournal>(this)] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->stop || !state->jobs.empty(); });
            if (state->jobs.empty()) break;
            State::Job job = std::move(state->jobs.front());
            state->jobs.pop_front();
            state->busy = true;
            lock.unlock();
            QString reason;
            bool space = false;
            bool instead = false;
            bool ok = job.replace ? replaceNow(job.snapshotPath, job.snapshot, job.journalPath,
                                               job.lines, &reason, &space, job.marker)
                                  : appendNow(job.journalPath, job.lines, &reason, &space);
            if (!ok && job.replace && space && job.hasInstead) {
                // No room for a new snapshot: the journal as it is may still take the lines.
                // The old snapshot and journal are untouched when the snapshot's write fails.
                space = false;
                ok = appendNow(job.journalPath, job.instead, &reason, &space);
                instead = ok;
            }
            lock.lock();
            if (instead) state->appendedInstead.insert(job.ticket);
            state->busy = false;
            state->ran = job.ticket;
            if (!ok) {
                state->failed.insert(job.ticket);
                state->lastFailure = reason;
                state->lastSpace = space;
            }
            state->idle.notify_all();
            // The owner outlives the worker (its destructor joins it); the queued call is
            // dropped when the owner is gone by the time it would run.
            AppendJournal *target = owner.data();
            if (target)
                QMetaObject::invokeMethod(
                    target, [target, ticket = job.ticket, ok] { emit target->ran(ticket, ok); },
                    Qt::QueuedConnection);
        }
    });
}

AppendJournal::~AppendJournal() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    if (state_->worker.joinable()) state_->worker.join();
}

quint64 AppendJournal::append(const QString &journalPath, QByteArray lines) {
    std::lock_guard lock(state_->mutex);
    const quint64 ticket = ++state_->issued;
    state_->jobs.push_back({ticket, false, journalPath, QString(), std::move(lines), QByteArray(),
                            QByteArray(), false, QByteArray()});
    state_->wake.notify_all();
    return ticket;
}

quint64 AppendJournal::replace(const QString &snapshotPath, QByteArray snapshot,
                               const QString &journalPath, QByteArray journal,
                               std::optional<QByteArray> appendInstead, QByteArray marker) {
    std::lock_guard lock(state_->mutex);
    const quint64 ticket = ++state_->issued;
    state_->jobs.push_back({ticket, true, journalPath, snapshotPath, std::move(journal),
                            std::move(snapshot), appendInstead.value_or(QByteArray()),
                            appendInstead.has_value(), std::move(marker)});
    state_->wake.notify_all();
    return ticket;
}

bool AppendJournal::appendedInstead(quint64 ticket) const {
    std::lock_guard lock(state_->mutex);
    return state_->appendedInstead.contains(ticket);
}

bool AppendJournal::roomFor(const QString &folder, qint64 bytes) {
    const qint64 margin = 64 * 1024;
#ifndef Q_OS_WIN
    // A file-size limit on the process refuses a file of that size whatever the disk holds.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        qint64(limit.rlim_cur) < bytes)
        return false;
#endif
    QStorageInfo storage(folder);
    if (!storage.isValid()) return true;  // nothing known: the write itself tells
    storage.refresh();
    return storage.bytesAvailable() < 0 || storage.bytesAvailable() >= bytes + margin;
}

bool AppendJournal::hasRun(quint64 ticket) const {
    std::lock_guard lock(state_->mutex);
    return state_->ran >= ticket;
}

bool AppendJournal::succeeded(quint64 ticket) const {
    std::lock_guard lock(state_->mutex);
    return state_->ran >= ticket && !state_->failed.contains(ticket);
}

QString AppendJournal::lastFailure() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastFailure;
}

bool AppendJournal::lastFailureWasSpace() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastSpace;
}

QCoro::Task<bool> AppendJournal::done(quint64 ticket) {
    QPointer<AppendJournal> self(this);
    while (!hasRun(ticket)) {
        co_await awaitSignal(this, &AppendJournal::ran);
        if (!self) co_return false;
    }
    co_return succeeded(ticket);
}

void AppendJournal::waitAll() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->jobs.empty() && !state_->busy; });
}

bool AppendJournal::appendNow(const QString &journalPath, const QByteArray &lines, QString *reason,
                              bool *spaceFault) {
    auto fail = [&](const QString &why, bool noRoom = false) {
        const QString text = noRoom ? kNoSpace + QStringLiteral(" (%1)").arg(why) : why;
        if (reason) *reason = text;
        if (spaceFault) *spaceFault = noRoom;
        kept_file::reportFailure(journalPath, text);
        return false;
    };
    if (!kept_file::ensureFolder(QFileInfo(journalPath).absolutePath()))
        return fail(QStringLiteral("the folder cannot be created"));
#ifndef Q_OS_WIN
    // Never created here: a journal starts with the header that replace() writes.
    const int fd =
        ::open(QFile::encodeName(journalPath).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        return fail(QString::fromLocal8Bit(std::strerror(code)), spaceErrno(code));
    }
    struct stat st {};
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    auto undo = [&](int code) {
        // Never leave half a batch behind: the journal ends where it ended before.
        if (before >= 0 && ::ftruncate(fd, before) == 0) ::fsync(fd);
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(code)), spaceErrno(code));
    };
    if (kept_file::writeFaultFor(journalPath)) return undo(ENOSPC);
    const char *data = lines.constData();
    qsizetype left = lines.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return undo(errno);
        }
        data += n;
        left -= n;
    }
    if (::fdatasync(fd) != 0) return undo(errno);
    ::close(fd);
    return true;
#else
    QFile file(journalPath);
    if (!file.exists()) return fail(QStringLiteral("the journal is missing"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return fail(file.errorString());
    const qint64 before = file.size();
    auto undo = [&](const QString &why) {
        file.resize(before);
        file.close();
        return fail(why);
    };
    if (kept_file::writeFaultFor(journalPath)) return undo(QStringLiteral("No space left on device"));
    if (file.write(lines) != lines.size()) return undo(file.errorString());
    if (_commit(file.handle()) != 0) return undo(QStringLiteral("the disk refused the write"));
    file.close();
    return true;
#endif
}

bool AppendJournal::replaceNow(const QString &snapshotPath, const QByteArray &snapshot,
                               const QString &journalPath, const QByteArray &journal,
                               QString *reason, bool *spaceFault, const QByteArray &marker) {
    if (!kept_file::ensureFolder(QFileInfo(snapshotPath).absolutePath())) {
        if (reason) *reason = QStringLiteral("the folder cannot be created");
        return false;
    }
    // The old journal says what replaces it before the new snapshot is in place.
    if (!marker.isEmpty() && QFileInfo::exists(journalPath) &&
        !appendNow(journalPath, marker, reason, spaceFault))
        return false;
    // The snapshot first: until the new journal is in place, the old one names the old
    // snapshot and is ignored beside the new one.
    if (!writeWhole(snapshotPath, snapshot, reason, spaceFault)) return false;
    syncFolder(QFileInfo(snapshotPath).absolutePath());
    if (!writeWhole(journalPath, journal, reason, spaceFault)) {
        // The new snapshot holds everything; an old journal beside it would be ignored, but it
        // must not take appends either: without it the next append fails and compacts again.
        QFile::remove(journalPath);
        return true;
    }
    syncFolder(QFileInfo(journalPath).absolutePath());
    return true;
}
