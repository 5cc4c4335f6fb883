/*
 * Keeps at most one waiting encoder and one running worker per writer, both guarded by the mutex
 * in State. write() stores the encoder under a new ticket and starts drain() on the global thread
 * pool unless it is already running. drain() records how each write ended and queues wrote to the
 * owner's thread, where written() wakes and checks its ticket again.
 */
#include "services/files/background_file_writer.h"

#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>
#include <QWaitCondition>

#include "platform/async/signal_wait.h"
#include "services/offline/local_data_cache.h"

struct BackgroundFileWriter::State {
    QMutex mutex;
    QWaitCondition idle;
    QString path;
    std::function<QByteArray()> pending;  // empty: nothing waiting
    quint64 pendingTicket = 0;
    quint64 issued = 0;
    quint64 done = 0;
    quint64 okUpTo = 0;  // the newest ticket whose state is on the disk
    bool running = false;

    // Runs on the worker until nothing waits. The owner's destructor waits for it to end, so
    // the owner outlives it.
    static void drain(std::shared_ptr<State> self, BackgroundFileWriter *owner) {
        QMutexLocker lock(&self->mutex);
        while (self->pending) {
            const std::function<QByteArray()> encode = std::move(self->pending);
            // A moved-from std::function has no guaranteed value, so it is emptied explicitly for
            // the loop test.
            self->pending = nullptr;
            const quint64 ticket = self->pendingTicket;
            const QString path = self->path;
            // Encoding and disk work run unlocked, so write() is not held up by them.
            lock.unlock();
            const bool ok = kept_file::writeAtomically(path, encode());
            lock.relock();
            // Replaced tickets count as done too: if 3 replaces 2 while 1 is being written, done
            // goes from 1 to 3 and releases a waiter for 2.
            self->done = ticket;
            if (ok) self->okUpTo = ticket;
            QMetaObject::invokeMethod(owner, &BackgroundFileWriter::wrote, Qt::QueuedConnection);
        }
        // Cleared under the same lock that found nothing pending, so a later write() sees it and
        // starts a new worker.
        self->running = false;
        self->idle.wakeAll();
    }
};

BackgroundFileWriter::BackgroundFileWriter(QObject *parent)
    : QObject(parent), state_(std::make_shared<State>()) {}

BackgroundFileWriter::~BackgroundFileWriter() {
    flush();
}

quint64 BackgroundFileWriter::write(const QString &path, std::function<QByteArray()> encode) {
    QMutexLocker lock(&state_->mutex);
    state_->path = path;
    state_->pending = std::move(encode);
    state_->pendingTicket = ++state_->issued;
    if (!state_->running) {
        state_->running = true;
        QThreadPool::globalInstance()->start(
            [state = state_, owner = this] { State::drain(state, owner); });
    }
    return state_->issued;
}

quint64 BackgroundFileWriter::lastTicket() const {
    QMutexLocker lock(&state_->mutex);
    return state_->issued;
}

QCoro::Task<bool> BackgroundFileWriter::written(quint64 ticket) {
    std::shared_ptr<State> state = state_;
    QPointer<BackgroundFileWriter> self(this);
    for (;;) {
        {
            QMutexLocker lock(&state->mutex);
            // With nothing running or waiting, no further wrote would come to end the wait.
            if (state->done >= ticket || (!state->running && !state->pending))
                co_return state->okUpTo >= ticket;
        }
        co_await awaitSignal(this, &BackgroundFileWriter::wrote);
        // The writer may be gone after the wait, so its members are not touched before this check.
        if (!self) co_return false;
    }
}

void BackgroundFileWriter::flush() {
    // The wait releases the mutex so the worker can finish; the loop guards against spurious
    // wakeups.
    QMutexLocker lock(&state_->mutex);
    while (state_->running) state_->idle.wait(&state_->mutex);
}
