#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace localbase {

// The file an upload's body is written to as it arrives. The event-loop thread hands the pieces
// over as they are read off the socket; they are written on a thread of their own, so a disk that
// is slow to take them (the kernel throttling a fast writer) never holds up other requests.
class UploadSpool : public std::enable_shared_from_this<UploadSpool> {
public:
    // A temporary file in `dir`, removed again unless the upload is stored.
    static std::shared_ptr<UploadSpool> open(const QString &dir);
    ~UploadSpool();

    // Queues a piece for writing (the event-loop thread).
    void append(const QByteArray &piece);
    // Bytes handed over and not yet written: the reader pauses while too many wait.
    qint64 pending() const;
    // Waits until every piece is written; false when a write failed. The file is complete then.
    bool finish();
    QTemporaryFile &file() { return file_; }

private:
    UploadSpool() = default;
    void drain();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<QByteArray> queue_;
    qint64 pending_ = 0;
    bool writing_ = false;
    bool failed_ = false;
    QTemporaryFile file_;
};

}  // namespace localbase
