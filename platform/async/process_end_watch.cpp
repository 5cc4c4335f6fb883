/*
 * Watches one process through a pidfd, or by polling with signal 0 when none can be opened; both
 * paths lead to end().
 */
#include "platform/async/process_end_watch.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool exists(qint64 pid) {
    // EPERM still proves the process exists; we just may not signal it.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

ProcessEndWatch::ProcessEndWatch(qint64 pid, QObject *parent) : QObject(parent), pid_(pid) {
#ifdef SYS_pidfd_open
    fd_ = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#endif
    if (fd_ >= 0) {
        // The handle reads as ready once the process has ended.
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &ProcessEndWatch::end);
        return;
    }
    // kill() would take zero or a negative id as a process group.
    if (pid <= 0 || !exists(pid)) {
        // Deferred, since nobody can connect to ended() before the constructor returns.
        QTimer::singleShot(0, this, &ProcessEndWatch::end);
        return;
    }
    poll_ = new QTimer(this);
    poll_->setInterval(2000);
    connect(poll_, &QTimer::timeout, this, [this] {
        if (!exists(pid_)) end();
    });
    poll_->start();
}

ProcessEndWatch::~ProcessEndWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void ProcessEndWatch::end() {
    if (ended_) return;
    ended_ = true;
    // The pidfd stays readable, so the notifier would keep firing.
    if (notifier_) notifier_->setEnabled(false);
    if (poll_) poll_->stop();
    emit ended();
}
