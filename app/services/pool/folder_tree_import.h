#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/observable.h"
#include "models/location.h"
#include "services/pool/catalog_service.h"
#include "services/pool/folder_import_service.h"

class LocalImageStore;
class LocationService;
class UploadQueue;

// A folder of the chosen tree that holds photos: it becomes one location, or is filed as the
// pool location its name matched.
struct FolderImportEntry {
    QStringList files;              // its photos in scan order
    std::optional<Location> match;  // the pool location its name matched
    QString name;
    QStringList path;  // the names of its folders below the chosen one, outermost first
};

// One line of the preview: a heading (a folder with subfolders) or a folder's photos.
struct FolderPreviewRow {
    int count = 0;  // photos; 0 on a heading
    int depth = 0;
    bool folder = false;
    std::optional<Location> match;
    QString name;
};

// What a walk of the chosen tree found.
struct FolderImportPlan {
    QList<FolderImportEntry> entries;
    QList<FolderPreviewRow> rows;

    int matched() const;
    int fresh() const { return int(entries.size()) - matched(); }
    int totalFiles() const;
    // The names of the entries without a match, in entry order.
    QStringList unmatchedNames() const;
};

// The counts of one run, and the closing message made of them.
struct FolderImportTotals {
    int entries = 0;
    int created = 0;
    int copied = 0;
    int skipped = 0;
    int contacts = 0;

    // "Import kész: <entries> helyszín (<created> új), <copied> kép bemásolva — ..."
    QString summary() const;
};

// Imports a tree of photo folders into the pool: every folder that holds photos becomes a
// location (named from the catalogue when the catalogue knows it) or is filed as the pool
// location its name matches; the folders above it are mirrored as new pool folders; its photos
// are copied into the local image store at once and queued for the background upload. Works
// offline: folders and locations then get temporary ids and wait in the sync queue.
//
//     FolderTreeImport import(locations, catalog, LocalImageStore::instance(), UploadQueue::instance());
//     FolderImportPlan plan = co_await import.plan(folder, teamId);
//     CatalogEntries catalog = co_await catalog.lookup(plan.unmatchedNames());
//     FolderImportTotals totals = co_await import.run(plan, catalog, teamId, &progress);
class FolderTreeImport {
public:
    // Larger photos are not copied (they count as skipped).
    static constexpr qint64 kMaxFileBytes = 25'000'000;
    // The progress text changes once every this many photos.
    static constexpr int kProgressEvery = 10;

    FolderTreeImport(LocationService &locations, CatalogService &catalog, LocalImageStore &store,
                     UploadQueue &uploads);

    // Scans the folder (links are not followed) and walks it against every location of the team
    // (all projects). Scan and load errors reach the caller.
    QCoro::Task<FolderImportPlan> plan(QString folder, std::optional<QString> teamId);
    // The walk alone: the chosen folder itself is never an entry; its subfolders are visited
    // depth first in scan order.
    static FolderImportPlan walk(const ScanNode &root, const QList<MatchCandidate> &candidates);

    // Mirrors the folders, creates or files the locations, copies and queues the photos, then
    // asks the catalogue follow-up. A failed folder, location or photo is passed over; nothing
    // throws. `progress`, when given, carries the text the progress dialog shows.
    QCoro::Task<FolderImportTotals> run(FolderImportPlan plan, CatalogEntries catalog,
                                        std::optional<QString> teamId,
                                        Observable<QString> *progress);

    // "Bemásolás — <n> / <total> kép (<name>)"
    static QString progressText(int n, int total, const QString &name);

private:
    LocationService &locations_;
    CatalogService &catalog_;
    LocalImageStore &store_;
    UploadQueue &uploads_;
};
