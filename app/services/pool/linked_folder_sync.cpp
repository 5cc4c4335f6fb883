/*
 * Brings the photos of pool locations in line with a Dropbox listing. sync() reads the listing,
 * the locations and the records of earlier runs, match() gives the subfolders their locations, and
 * diff() sorts the files into fresh, moved, resumed and gone; both work in memory, so no photo
 * list or record is written until the whole plan stands. The writes then go subfolder by
 * subfolder, with the removals after them. The records are the state that lasts between runs, and
 * the order in which they and the photo lists change lets a stopped run be taken up again.
 */
#include "services/pool/linked_folder_sync.h"

#include <QSet>
#include <algorithm>

#include "l10n/i18n_runtime.h"
#include "services/locations/location_service.h"
#include "services/pool/catalog_service.h"
#include "services/pool/dropbox_import_service.h"
#include "services/pool/folder_import_service.h"

namespace {

// Texts made outside the coroutine below (g++ 12 fails on some literals inside one).
QString listingText() { return QStringLiteral("Dropbox-mappa listázása…"); }
QString movingText(const QString &subfolder) {
    return QStringLiteral("Átmozgatás: %1…").arg(subfolder);
}
QString freshText(const QString &subfolder, int end, int fresh) {
    return QStringLiteral("%1 — új képek %2/%3…").arg(subfolder).arg(end).arg(fresh);
}
QString removingText() { return kestrova::tr(QStringLiteral("Törölt képek kivezetése…")); }
QStringList one(const QString &url) { return QStringList{url}; }

}  // namespace

QString SyncTotals::summary() const {
    return QStringLiteral("Szinkron kész: +%1 új, %2 átmozgatva, %3 kivezetve.")
        .arg(added)
        .arg(moved)
        .arg(removed);
}

LinkedFolderSync::LinkedFolderSync(DropboxImportService &dropbox, DropboxSyncService &records,
                                   LocationService &locations, CatalogService &catalog)
    : dropbox_(dropbox), records_(records), locations_(locations), catalog_(catalog) {}

// Scores every group name first, then lets the records of each group's files vote, which overrides
// the score. Example: three files recorded at locations 7, 9 and 9 give 7 one vote and 9 two; 9 is
// kept if the name still matches it, else 7 if that matches, else the scored location.
CloudFolderMatches LinkedFolderSync::match(const CloudFolderGroups &groups,
                                           const QList<Location> &pool,
                                           const QHash<QString, DropboxSyncRecord> &records) {
    QStringList names;
    for (const auto &g : groups) names << g.first;
    QHash<QString, Location> scored;
    for (const auto &[name, location] : FolderImportService::match(names, pool))
        scored.insert(name, location);
    const QList<MatchCandidate> candidates = FolderImportService::buildCandidates(pool);
    // A location can have two candidates, its code name and its name; a positive score from either
    // is enough, it need not be the best one.
    const auto stillMatches = [&candidates](const QString &name, qint64 locationId) {
        for (const MatchCandidate &c : candidates)
            if (c.location.id == locationId && FolderImportService::score(name, c) > 0) return true;
        return false;
    };
    CloudFolderMatches out;
    QSet<QString> done;
    for (const auto &[name, items] : groups) {
        if (done.contains(name)) continue;
        done.insert(name);
        QHash<qint64, int> votes;
        QList<qint64> named;
        for (const QJsonObject &item : items) {
            const auto rec = records.constFind(DropboxImportService::idText(item.value(u"id")));
            if (rec == records.constEnd()) continue;
            // Tested before the increment, whose operator[] creates the entry. `named` keeps the
            // order of first appearance, which a QHash does not.
            if (!votes.contains(rec->locationId)) named << rec->locationId;
            ++votes[rec->locationId];
        }
        std::optional<Location> kept;
        int most = 0;
        for (const qint64 id : std::as_const(named)) {
            // The `<=` lets the earlier location win a tie. An id that is no longer in the pool
            // has no candidate, so its votes are dropped here.
            if (votes.value(id) <= most || !stillMatches(name, id)) continue;
            for (const Location &l : pool)
                if (l.id == id) {
                    kept = l;
                    most = votes.value(id);
                }
        }
        if (kept)
            out.append({name, *kept});
        else if (const auto it = scored.constFind(name); it != scored.constEnd())
            out.append({name, *it});
    }
    return out;
}

// Example for a subfolder at location 9: file a has no record, b is recorded at 7, c at 9 and
// pending, d at 9 and done. Then a is fresh, b is a move from 7, c is resumed and d needs nothing.
// A recorded file e met in no matched subfolder is gone.
SyncPlan LinkedFolderSync::diff(const CloudFolderGroups &groups,
                                const CloudFolderMatches &matches,
                                const QHash<QString, DropboxSyncRecord> &records) {
    SyncPlan plan;
    QHash<QString, const QList<QJsonObject> *> byName;
    byName.reserve(groups.size());
    for (const auto &g : groups) byName.insert(g.first, &g.second);
    QSet<QString> seen;
    seen.reserve(records.size());
    for (const auto &[name, location] : matches) {
        SyncPlan::Subfolder sub;
        sub.name = name;
        sub.location = location;
        if (const QList<QJsonObject> *items = byName.value(name)) {
            for (const QJsonObject &item : *items) {
                const QString id = DropboxImportService::idText(item.value(u"id"));
                seen.insert(id);
                const auto rec = records.constFind(id);
                // The location is compared before the pending mark: a pending record of another
                // location counts as a move, which appends the photo at the new location in any
                // case.
                if (rec == records.constEnd())
                    sub.fresh.append(item);
                else if (rec->locationId != location.id)
                    sub.moves.append({id, rec->locationId, rec->url});
                else if (rec->pending)
                    sub.resumed.append({id, rec->url});
            }
        }
        plan.subfolders.append(std::move(sub));
    }
    for (auto it = records.constBegin(); it != records.constEnd(); ++it)
        if (!seen.contains(it.key())) plan.gone.append({it.key(), it.value()});
    // A QHash iterates in no fixed order; sorting by id makes the order of the removals
    // repeatable.
    std::sort(plan.gone.begin(), plan.gone.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return plan;
}

QCoro::Task<> LinkedFolderSync::saveLink(QString teamId, QString link,
                                         std::optional<QString> savedLink) {
    const QString trimmed = link.trimmed();
    // Spaces around a link do not make it another one. The records are forgotten before the new
    // link is stored, so a failure here leaves the new link unsaved instead of pairing it with the
    // old link's records.
    if (savedLink && savedLink->trimmed() != trimmed) co_await records_.unlink(teamId);
    co_await records_.saveUrl(teamId, trimmed);
}

QCoro::Task<SyncTotals> LinkedFolderSync::sync(QString teamId, QString link,
                                               Observable<QString> *progress) {
    const auto say = [progress](const QString &text) {
        if (progress) progress->set(text);
    };
    SyncTotals totals;
    say(listingText());
    const QList<QJsonObject> items = co_await dropbox_.listImages(link);
    // Checked before any write: with no items, diff() would put every record into `gone`, and the
    // last loop would remove their photos.
    if (items.isEmpty()) throw EmptyListingError();
    LocationFetchOptions options;
    options.projectScoped = false;
    const QList<Location> pool = co_await locations_.fetchAll(teamId, options);
    const CloudFolderGroups groups = CloudFolderImport::group(items);
    const QHash<QString, DropboxSyncRecord> records = co_await records_.records(teamId);
    const CloudFolderMatches matches = match(groups, pool, records);
    const SyncPlan plan = diff(groups, matches, records);

    for (const SyncPlan::Subfolder &sub : plan.subfolders) {
        // Files an earlier run recorded but may have stopped before appending: their photo is
        // appended unless the location holds it already, then the records are done.
        if (!sub.resumed.isEmpty()) {
            // The location is compared as it was loaded at the start of this run. With two resumed
            // files, one of whose photos is already there, both records are marked done but
            // `added` grows by one.
            QStringList ids, missing;
            for (const SyncPlan::Resume &r : sub.resumed) {
                ids << r.id;
                if (!sub.location.kepek.contains(r.url) && sub.location.kep_url != r.url &&
                    !missing.contains(r.url))
                    missing << r.url;
            }
            if (!missing.isEmpty()) co_await locations_.appendImages(sub.location.id, missing);
            co_await records_.markDone(teamId, ids);
            totals.added += int(missing.size());
        }
        for (const SyncPlan::Move &move : sub.moves) {
            say(movingText(sub.name));
            // On the new location first: a failure between the steps leaves the photo on both,
            // and the next run (the record still naming the old one) finishes the move.
            co_await locations_.appendImages(sub.location.id, one(move.url));
            co_await locations_.removeImages(move.from, one(move.url));
            co_await records_.upsertRecord(teamId, move.id, sub.location.id, move.url);
            ++totals.moved;
        }
        const int fresh = int(sub.fresh.size());
        // 32 fresh files go as batches of 15, 15 and 2, with the counts 15/32, 30/32 and 32/32 in
        // the text.
        for (int start = 0; start < fresh; start += kBatch) {
            const QList<QJsonObject> batch = sub.fresh.mid(start, kBatch);
            say(freshText(sub.name, start + int(batch.size()), fresh));
            const QHash<QString, QString> pairs = co_await dropbox_.fetchBatchPairs(batch);
            // Nothing is recorded for this batch, so its files count as fresh again in the next
            // run; the same holds for a single file that has no pair below.
            if (pairs.isEmpty()) continue;
            QStringList ids, urls;
            // Walks the batch, not the hash, so that these photos are appended in listing order.
            // `ids` and `urls` must stay parallel, as they are read by the same index below.
            for (const QJsonObject &item : batch) {
                const QString id = DropboxImportService::idText(item.value(u"id"));
                const auto it = pairs.constFind(id);
                if (it == pairs.constEnd() || ids.contains(id)) continue;
                ids << id;
                urls << *it;
            }
            // Pairs naming items outside the batch still belong to this fetch.
            for (auto it = pairs.constBegin(); it != pairs.constEnd(); ++it)
                if (!ids.contains(it.key())) {
                    ids << it.key();
                    urls << it.value();
                }
            // Recorded first, as pending: a run stopped after this point resumes from the
            // records instead of fetching and appending these files again.
            for (qsizetype i = 0; i < ids.size(); ++i)
                co_await records_.upsertRecord(teamId, ids[i], sub.location.id, urls[i], true);
            co_await locations_.appendImages(sub.location.id, urls);
            // Reached only when the append succeeded. After a failed append the records stay
            // pending, and the next diff() lists the files as resumed if the subfolder keeps its
            // location.
            co_await records_.markDone(teamId, ids);
            totals.added += int(ids.size());
        }
    }
    for (const auto &[id, record] : plan.gone) {
        say(removingText());
        // The photo goes before its record: with the record deleted first and the removal failing,
        // no later run would know which photo to take away.
        co_await locations_.removeImages(record.locationId, one(record.url));
        co_await records_.deleteRecord(teamId, id);
        ++totals.removed;
    }
    co_await catalog_.followUp(teamId);
    co_return totals;
}
