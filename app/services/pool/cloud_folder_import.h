#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

#include "core/observable.h"
#include "models/location.h"

class CatalogService;
class DropboxImportService;
class LocationService;

// The listed images of a shared folder by their top subfolder, in the order the listing first
// names each subfolder; the items are kept as listed, to be passed back for fetching.
using CloudFolderGroups = QList<QPair<QString, QList<QJsonObject>>>;
// Each matched subfolder with its location, in group order.
using CloudFolderMatches = QList<QPair<QString, Location>>;

// The counts of one import and the closing message made of them.
struct CloudImportTotals {
    int folders = 0;
    int added = 0;
    int skipped = 0;
    int contacts = 0;
    int assigned = 0;

    // "Dropbox-import kész: <folders> mappa, <added> kép ..."
    QString summary() const;
};

// A one-off import of a shared cloud folder whose subfolders are named after code names: each
// subfolder that matches a location of the team has its images copied by the backend and their
// addresses appended to that location's photos. Nothing is recorded, so a second run fetches
// again; the append leaves out addresses a location already has.
class CloudFolderImport {
public:
    static constexpr int kBatch = 15;

    CloudFolderImport(DropboxImportService &dropbox, LocationService &locations,
                      CatalogService &catalog);

    // Items by the first part of their "path" (empty parts dropped); items with fewer than two
    // parts (lying directly in the shared folder) are left out.
    static CloudFolderGroups group(const QList<QJsonObject> &items);
    // The groups against every location of the team (all projects). Load errors reach the caller.
    QCoro::Task<CloudFolderMatches> match(CloudFolderGroups groups, std::optional<QString> teamId);
    // Fetches each matched subfolder in batches, appends its addresses, then the catalogue
    // follow-up. A failed batch counts as skipped, a failed append adds nothing; nothing throws.
    QCoro::Task<CloudImportTotals> run(CloudFolderGroups groups, CloudFolderMatches matches,
                                       std::optional<QString> teamId,
                                       Observable<QString> *progress);

    // "<subfolder> — <end>/<items> kép (<done>/<matched> mappa kész)"
    static QString progressText(const QString &subfolder, int end, int items, int done,
                                int matched);

private:
    DropboxImportService &dropbox_;
    LocationService &locations_;
    CatalogService &catalog_;
};
