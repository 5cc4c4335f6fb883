/*
 * Sorts the listed images of a shared folder by top subfolder, pairs the subfolders with the
 * team's locations and has the images copied over. The steps follow one another as group(),
 * match() and run(): the groups go into both later steps, and run() finds the images of a match by
 * its subfolder name. Images travel in small batches, so a failed call costs one batch and not the
 * subfolder. The totals gathered on the way become the closing message.
 */
#include "services/pool/cloud_folder_import.h"

#include <QHash>

#include "services/locations/location_service.h"
#include "services/pool/catalog_service.h"
#include "services/pool/dropbox_import_service.h"
#include "services/pool/folder_import_service.h"

QString CloudImportTotals::summary() const {
    QString text = QStringLiteral("Dropbox-import kész: %1 mappa, %2 kép").arg(folders).arg(added);
    if (skipped >= 1) text += QStringLiteral(" (%1 kihagyva)").arg(skipped);
    if (contacts >= 1)
        text += QStringLiteral(" · kontakt/cím beolvasva %1 helyszínhez").arg(contacts);
    if (assigned >= 1) text += QStringLiteral(" · webes fiókhoz rendelve %1 helyszín").arg(assigned);
    return text + QLatin1Char('.');
}

CloudFolderImport::CloudFolderImport(DropboxImportService &dropbox, LocationService &locations,
                                     CatalogService &catalog)
    : dropbox_(dropbox), locations_(locations), catalog_(catalog) {}

QString CloudFolderImport::progressText(const QString &subfolder, int end, int items, int done,
                                        int matched) {
    return QStringLiteral("%1 — %2/%3 kép (%4/%5 mappa kész)")
        .arg(subfolder)
        .arg(end)
        .arg(items)
        .arg(done)
        .arg(matched);
}

CloudFolderGroups CloudFolderImport::group(const QList<QJsonObject> &items) {
    CloudFolderGroups groups;
    // Position of each subfolder in groups: the hash finds it quickly while the list keeps the
    // first-seen order.
    QHash<QString, qsizetype> at;
    for (const QJsonObject &item : items) {
        const QJsonValue path = item.value(u"path");
        const QStringList parts =
            (path.isString() ? path.toString() : QString()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // "/A12/x.jpg" splits into two parts and goes to "A12"; "/x.jpg" gives one part and is
        // passed over.
        if (parts.size() < 2) continue;
        const auto it = at.constFind(parts.first());
        if (it == at.constEnd()) {
            at.insert(parts.first(), groups.size());
            groups.append({parts.first(), {item}});
        } else {
            groups[*it].second.append(item);
        }
    }
    return groups;
}

QCoro::Task<CloudFolderMatches> CloudFolderImport::match(CloudFolderGroups groups,
                                                         std::optional<QString> teamId) {
    LocationFetchOptions options;
    options.projectScoped = false;
    const QList<Location> pool = co_await locations_.fetchAll(teamId, options);
    QStringList names;
    for (const auto &g : groups) names << g.first;
    co_return FolderImportService::match(names, pool);
}

// The object, its three services and progress are used again after waits, so they must outlive the
// task; progress may be null.
QCoro::Task<CloudImportTotals> CloudFolderImport::run(CloudFolderGroups groups,
                                                      CloudFolderMatches matches,
                                                      std::optional<QString> teamId,
                                                      Observable<QString> *progress) {
    CloudImportTotals totals;
    totals.folders = int(matches.size());
    QHash<QString, QList<QJsonObject>> byName;
    for (const auto &g : groups) byName.insert(g.first, g.second);
    int done = 0;
    for (const auto &[name, location] : matches) {
        const QList<QJsonObject> items = byName.value(name);
        QStringList urls;
        for (qsizetype start = 0; start < items.size(); start += kBatch) {
            const QList<QJsonObject> batch = items.mid(start, kBatch);
            // For 32 items the batches start at 0, 15 and 30, and this is 15, 30 and 32.
            const int end = int(start + batch.size());
            if (progress)
                progress->set(progressText(name, end, int(items.size()), done, totals.folders));
            // Counted as skipped up front and taken back by what arrives, so a throw leaves the
            // whole batch counted; 13 addresses for 15 items leave 2. The qMin below keeps surplus
            // addresses from lowering the count of other batches.
            totals.skipped += int(batch.size());
            try {
                const QStringList fetched = co_await dropbox_.fetchBatch(batch);
                urls += fetched;
                totals.skipped -= int(qMin(fetched.size(), batch.size()));
            } catch (...) {
                // left skipped; the next batch follows
            }
        }
        ++done;
        if (urls.isEmpty()) continue;
        try {
            co_await locations_.appendImages(location.id, urls);
            // Reached once the append has succeeded; counts the addresses handed over, including
            // those the location already had.
            totals.added += int(urls.size());
        } catch (...) {
        }
    }
    // Runs even when nothing was matched or added. followUp() reports its failures as zeros, so it
    // stands outside a try.
    const CatalogFollowUp follow = co_await catalog_.followUp(teamId);
    totals.contacts = follow.contacts;
    totals.assigned = follow.assigned;
    co_return totals;
}
