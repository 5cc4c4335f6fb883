/*
 * Writes an upload to a temporary file in the background while its pieces are still arriving.
 * Callers queue pieces, a pool task drains them in order, and finish waits for that task before
 * flushing. The mutex guards the queue and counters, not the disk write.
 */
#include "localbase/upload_spool.h"

#include <QThreadPool>

namespace localbase {

namespace {

// Two threads write every upload's pieces; each upload's pieces are written in order by one
// task at a time.
QThreadPool &writers() {
    // Never deleted, so no pool destructor runs at exit.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

}  // namespace

std::shared_ptr<UploadSpool> UploadSpool::open(const QString &dir) {
    std::shared_ptr<UploadSpool> spool(new UploadSpool);
    spool->file_.setFileTemplate(dir + QStringLiteral("/upload-XXXXXX.part"));
    if (!spool->file_.open()) return nullptr;
    return spool;
}

UploadSpool::~UploadSpool() = default;  // a writing task holds its own reference

void UploadSpool::append(const QByteArray &piece) {
    std::lock_guard lock(mutex_);
    queue_.push_back(piece);
    pending_ += piece.size();
    // The running task will pick this piece up; a second could write out of order.
    if (writing_) return;
    writing_ = true;
    writers().start([self = shared_from_this()] { self->drain(); });
}

void UploadSpool::drain() {
    for (;;) {
        QByteArray piece;
        {
            std::lock_guard lock(mutex_);
            // Emptiness is tested and writing_ cleared under one lock, so no append can strand a
            // piece between them.
            if (queue_.empty()) {
                writing_ = false;
                idle_.notify_all();
                return;
            }
            piece = std::move(queue_.front());
            queue_.pop_front();
        }
        const bool ok = file_.write(piece) == piece.size();
        std::lock_guard lock(mutex_);
        // Subtracted only after the write, so pending() includes the piece in progress.
        pending_ -= piece.size();
        if (!ok) failed_ = true;
    }
}

qint64 UploadSpool::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool UploadSpool::finish() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !writing_; });
    return !failed_ && file_.flush();
}

}  // namespace localbase
