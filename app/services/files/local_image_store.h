#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/observable.h"
#include "services/files/background_file_writer.h"

// Copies of the photos the user imports from local folders, kept in the folder "local_images" of
// the application-support folder so that they show at once, also offline and before the upload
// queue has sent them, and survive restarts. An index maps each location id (temporary ids of
// locations created offline are negative) to the paths of its copies in the order they were
// added; it is kept in "local_images_index.json" as one compact JSON object whose member names
// are the ids in decimal and whose values are arrays of absolute paths:
//
//     {"42":["<support>/local_images/42_1765790000000000_1234567.jpg"],"-1000000000":[...]}
//
// A copy is named <location id>_<microseconds since the epoch>_<24-bit hash of the source
// path>.<extension>; nothing reads the names back, they only have to be unique in the folder.
// The index file is rewritten through a temporary file after every change, on a worker thread:
// while one write is under way further changes wait for the next, which writes the latest state
// (an import of many photos does not wait for a write per photo). A file that is missing or
// cannot be read counts as empty; a failed write leaves the in-memory index for the next one.
//
// Copies stay in the index after their upload (the pool keeps showing them), so the copies the
// upload queue has sent are kept apart in "local_images_sent.json" beside the index: a compact
// JSON array of their paths, sorted, written the same way on a writer of its own. The start of
// the program compares the two with the upload queue (UploadQueue::loadReconciled): a copy that
// is neither sent nor queued was lost between its copy and its queuing, and is queued again.
// When that file does not exist yet (the index of an older version, or none at all) every copy
// already in the index counts as sent, so that nothing is uploaded twice; an unreadable one is
// set aside and counts the same way. Paths only, so remapping locations leaves it as it is.
class LocalImageStore : public QObject {
    Q_OBJECT
public:
    // The program's one store; tests make their own.
    static LocalImageStore &instance();
    explicit LocalImageStore(QObject *parent = nullptr);

    // Reads the index file; only the first call does anything. Raises version() at its end.
    QCoro::Task<> load();

    // Copies `source` into the images folder as a new copy of the location's photos (the
    // extension as given, used in the copy's name) and returns the copy's path. Throws
    // std::runtime_error when the copy fails; the index is then unchanged.
    QCoro::Task<QString> copyIn(QString source, QString extension, qint64 locationId);

    // The first of the location's copies that exists on disk, or a null string.
    QString firstFor(qint64 locationId) const;
    // The location's copies in order (empty when it has none).
    QStringList pathsFor(qint64 locationId) const;

    // Moves the given copies from one location to another: they leave the source's list and are
    // appended to the target's, in the order given (also those the source did not hold). An
    // empty list does nothing.
    QCoro::Task<> takePaths(qint64 sourceId, QStringList paths, qint64 targetId);
    // Moves every copy of `sourceId` to the end of `targetId`'s list (a location created offline
    // that got its real id, or two locations merged). Nothing happens when the source has none.
    // Returns once the index file holds the change; throws std::runtime_error when that write
    // failed (the change stays in memory for the next one).
    QCoro::Task<> remapLocation(qint64 sourceId, qint64 targetId);
    // Takes the path off the location's list and the sent record and deletes the file (errors
    // ignored).
    QCoro::Task<> dropPath(qint64 locationId, QString path);

    // The files of the images folder that neither the index nor `namedElsewhere` names: copies
    // an import made but never got into the index (a stop in the middle of it). Empty when the
    // index was found damaged, since the copy set aside may name them.
    QStringList unnamedCopies(const QSet<QString> &namedElsewhere) const;

    // The ids of the locations that have copies, in no particular order.
    QList<qint64> locationIds() const { return index_.keys(); }

    // Whether the upload queue has sent the copy.
    bool isSent(const QString &path) const { return sent_.contains(path); }
    // Records the copy as sent (the upload queue, once its upload went through).
    void markSent(const QString &path);
    // Returns once the sent record's file holds every mark made so far; false when its write
    // failed (the marks stay in memory for the next write).
    QCoro::Task<bool> sentSaved();

    // Raised by one after every change of the index and at the end of load().
    Observable<int> &version() { return version_; }

    // Returns once the index file holds every change made so far (the program's shutdown).
    void flush();
    // Resumes once the index file holds every change made so far, without blocking; false when
    // that write failed (the changes stay in memory for the next one). An import awaits it
    // before it reports its photos as kept.
    QCoro::Task<bool> settled();

    static QString indexFilePath();
    static QString imagesDir();
    static QString sentFilePath();

private:
    void changed();
    void save();
    QCoro::Task<> loadSent();
    quint64 saveSent();

    QHash<qint64, QStringList> index_;
    BackgroundFileWriter writer_;
    QSet<QString> sent_;
    BackgroundFileWriter sentWriter_;
    bool loaded_ = false;
    bool indexDamaged_ = false;
    Observable<int> version_{0};
};
