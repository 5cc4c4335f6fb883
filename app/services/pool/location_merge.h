#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/location.h"

class LocalImageStore;
class LocationService;
class UploadQueue;

// Folding one pool location into another: the one that carries more information stays, the
// other one's photos and the blank fields it can fill pass to it, its local photo copies and
// pending uploads follow, and it is deleted; what referred to it (recce stops, to-dos, budget
// lines, security rows, annexes) is pointed at the kept location in the same transaction. The
// whole merge is undoable: undo gives the loser back with its row, references, copies and uploads
// and takes off the kept location exactly what the merge put there.
//
//     LocationMerge merge = LocationMerge::plan(keep, lose);
//     int moved = co_await merge.run(svc);  // throws after rolling back what it had written
//     undo.push({label, [=]() { return merge.undo(svc); }, [=]() { return merge.redo(svc); }});
class LocationMerge {
public:
    // The number (0..9) of informative fields that are filled: exact address, owner's name,
    // owner's contact, code name, description, a set, a shoot start, availability, and both
    // coordinates. Blank texts count as empty.
    static int infoScore(const Location &location);

    // What merging `lose` into `keep` writes, taken from the two as loaded, together with the
    // loser's local copies (from the image store). Nothing is written.
    static LocationMerge plan(const Location &keep, const Location &lose,
                              LocalImageStore *store = nullptr);

    qint64 keepId() const { return keep_.id; }
    qint64 loseId() const { return lose_.id; }
    const Location &kept() const { return keep_; }
    const Location &lost() const { return lose_; }
    // The columns of the kept location filled from the loser, in the order they were filled.
    const QList<QPair<QString, QJsonValue>> &patch() const { return patch_; }
    QJsonObject patchObject() const;
    // The same columns, each set back to null (the undo of the patch).
    QJsonObject restorePatch() const;
    // The loser's photo list (its cover alone for a row whose list is empty), and those of them
    // the kept location did not hold.
    const QStringList &loserPhotos() const { return loserPhotos_; }
    const QStringList &addedPhotos() const { return addedPhotos_; }
    const QStringList &loserPaths() const { return loserPaths_; }
    const QJsonObject &undoRow() const { return undoRow_; }
    // Where the loser lived when the merge was planned; undo restores it there.
    std::optional<QString> teamId;
    std::optional<QString> projectId;

    // Writes the merge and returns the number of the loser's photos the kept location took:
    // those of its photo list that the backend's answer shows on the kept location, and its
    // local copies. The backend's part (photos, filled columns, references, the loser's
    // deletion) is one transaction; the local copies and pending uploads follow it. Without a
    // connection it is refused with nothing written or queued. Against a backend without that
    // transaction the steps go one by one, and when one fails those already written are taken
    // back, newest first, and the step's error is thrown.
    QCoro::Task<int> run(LocationService &svc, UploadQueue *uploads = nullptr,
                         LocalImageStore *store = nullptr) const;
    QCoro::Task<> undo(LocationService &svc, UploadQueue *uploads = nullptr,
                       LocalImageStore *store = nullptr) const;
    QCoro::Task<> redo(LocationService &svc, UploadQueue *uploads = nullptr,
                       LocalImageStore *store = nullptr) const;

private:
    // The merge's writes (run, and redo with `again`, whose pending uploads follow by path).
    QCoro::Task<int> fold(LocationService &svc, UploadQueue &uploads, LocalImageStore &store,
                          bool again) const;

    Location keep_, lose_;
    QJsonObject undoRow_;
    QStringList loserPhotos_, addedPhotos_, loserPaths_;
    QList<QPair<QString, QJsonValue>> patch_;
    QJsonObject before_;
};
