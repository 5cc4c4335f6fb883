#pragma once

#include <QCoroTask>
#include <QHash>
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
    QCoro::Task<> remapLocation(qint64 sourceId, qint64 targetId);
    // Takes the path off the location's list and deletes the file (errors ignored).
    QCoro::Task<> dropPath(qint64 locationId, QString path);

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

private:
    void changed();
    void save();

    QHash<qint64, QStringList> index_;
    BackgroundFileWriter writer_;
    bool loaded_ = false;
    Observable<int> version_{0};
};
