#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "core/observable.h"
#include "models/location.h"
#include "services/pool/cloud_folder_import.h"
#include "services/pool/dropbox_sync_service.h"

class CatalogService;
class DropboxImportService;
class LocationService;

// A listing that names no image at all: taken as a failure, never as an emptied folder, so
// that no synced photo is removed because of it.
class EmptyListingError : public std::runtime_error {
public:
    EmptyListingError() : std::runtime_error("the shared folder listing holds no items") {}
};

// The counts of one sync and the closing message made of them.
struct SyncTotals {
    int added = 0;
    int moved = 0;
    int removed = 0;

    // "Szinkron kész: +<added> új, <moved> átmozgatva, <removed> kivezetve."
    QString summary() const;
};

// The changes between a listing and the records of earlier syncs.
struct SyncPlan {
    struct Move {
        QString id;
        qint64 from = 0;
        QString url;
    };
    struct Resume {
        QString id;
        QString url;
    };
    struct Subfolder {
        QString name;
        Location location;
        QList<Move> moves;         // recorded under another location
        QList<Resume> resumed;     // recorded here but pending: a run stopped before its photo
        QList<QJsonObject> fresh;  // not recorded yet, in listing order
    };
    QList<Subfolder> subfolders;  // the matched subfolders in match order
    // Records not met under any matched subfolder, in id order.
    QList<QPair<QString, DropboxSyncRecord>> gone;
};

// The live sync of a team's linked shared folder: images new in a matched subfolder are fetched
// and appended to its location, images moved to another matched subfolder have their photo
// moved, and images gone (or no longer under a matching subfolder) have their photo removed.
// A fetched image is recorded (pending) before its photo is appended and marked done after, and
// a move is recorded after both photo lists changed, so a sync stopped anywhere (an error, or
// the program killed) finishes on the next run without doubling or losing a photo.
//
// A subfolder keeps the location its synced records name while its name still matches that
// location; only subfolders without records are matched by score, so a new location whose name
// contains an older one's ("MALOM2" beside "MALOM") never takes over the older one's photos.
class LinkedFolderSync {
public:
    static constexpr int kBatch = 15;

    LinkedFolderSync(DropboxImportService &dropbox, DropboxSyncService &records,
                     LocationService &locations, CatalogService &catalog);

    // Stores the link as the team's (with the current time). A link other than the saved one
    // first forgets the saved link's records, as an unlink does (the photos stay), so the new
    // link starts afresh instead of taking the old photos away.
    QCoro::Task<> saveLink(QString teamId, QString link, std::optional<QString> savedLink);

    // One sync; any failure stops it where it is and reaches the caller (what was done stays).
    QCoro::Task<SyncTotals> sync(QString teamId, QString link, Observable<QString> *progress);

    // The location of each subfolder: the one its records name most (the first named on a
    // tie) while the subfolder's name still matches it, else the best match by score; in the
    // order of the groups, subfolders without a location left out.
    static CloudFolderMatches match(const CloudFolderGroups &groups, const QList<Location> &pool,
                                    const QHash<QString, DropboxSyncRecord> &records);
    // The in-memory comparison of a grouped, matched listing with the records.
    static SyncPlan diff(const CloudFolderGroups &groups, const CloudFolderMatches &matches,
                         const QHash<QString, DropboxSyncRecord> &records);

private:
    DropboxImportService &dropbox_;
    DropboxSyncService &records_;
    LocationService &locations_;
    CatalogService &catalog_;
};
