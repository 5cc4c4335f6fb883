/*
 * Turns a scanned tree of photo folders into pool locations and local photo copies, in two phases.
 * plan() scans the tree, loads the team's locations and passes both to walk(), which works in
 * memory and returns preview rows and entries. run() takes such a plan and goes from the outside
 * in: pool folders first, because locations are filed by their ids, then each location, then its
 * photos, whose copies need the location's id. The uploads are gathered on the way and queued in
 * one call after the copies have settled.
 */
#include "services/pool/folder_tree_import.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <functional>

#include "l10n/i18n_runtime.h"
#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"

int FolderImportPlan::matched() const {
    int n = 0;
    for (const FolderImportEntry &e : entries)
        if (e.match) ++n;
    return n;
}

int FolderImportPlan::totalFiles() const {
    int n = 0;
    for (const FolderImportEntry &e : entries) n += int(e.files.size());
    return n;
}

// A name borne by two unmatched folders comes out twice. It is left untrimmed because run() looks
// the catalogue up by the same entry name.
QStringList FolderImportPlan::unmatchedNames() const {
    QStringList out;
    for (const FolderImportEntry &e : entries)
        if (!e.match) out << e.name;
    return out;
}

QString FolderImportTotals::summary() const {
    QString text = QStringLiteral("Import kész: %1 helyszín (%2 új), %3 kép bemásolva — a felhőbe "
                                  "töltés a HÁTTÉRBEN megy")
                       .arg(entries)
                       .arg(created)
                       .arg(copied);
    if (skipped >= 1) text += QStringLiteral(" (%1 kihagyva)").arg(skipped);
    if (contacts >= 1) text += QStringLiteral(" · kontakt beolvasva %1 helyszínhez").arg(contacts);
    return text + QLatin1Char('.');
}

FolderTreeImport::FolderTreeImport(LocationService &locations, CatalogService &catalog,
                                   LocalImageStore &store, UploadQueue &uploads)
    : locations_(locations), catalog_(catalog), store_(store), uploads_(uploads) {}

// The name goes in last: each arg() replaces the lowest marker still in the text, so a folder
// called "50%2" put in earlier would have part of its name replaced by the total.
QString FolderTreeImport::progressText(int n, int total, const QString &name) {
    return QStringLiteral("Bemásolás — %1 / %2 kép (%3)").arg(n).arg(total).arg(name);
}

// Example: the root holds A with 2 photos and a subfolder B with 3. The rows are the heading A at
// depth 0, A's photos at depth 1 and B's photos at depth 1; the entries are A with an empty path
// and B with the path {A}.
FolderImportPlan FolderTreeImport::walk(const ScanNode &root,
                                        const QList<MatchCandidate> &candidates) {
    FolderImportPlan plan;
    std::function<void(const ScanNode &, const QStringList &, int)> visit =
        [&](const ScanNode &node, const QStringList &path, int depth) {
            if (node.isBranch()) plan.rows.append({0, depth, true, std::nullopt, node.name});
            if (!node.photoFiles.isEmpty()) {
                const std::optional<Location> match = FolderImportService::best(node.name, candidates);
                plan.rows.append({int(node.photoFiles.size()), node.isBranch() ? depth + 1 : depth,
                                  false, match, node.name});
                // The path leaves out the folder's own name, so photos lying directly in A become
                // a location beside the pool folder A, not inside it. A branch with no photos
                // anywhere below gives headings but no entry, and so no pool folder.
                plan.entries.append({node.photoFiles, match, node.name, path});
            }
            QStringList inner = path;
            inner.append(node.name);
            for (const ScanNode &child : node.subfolders) visit(child, inner, depth + 1);
        };
    for (const ScanNode &child : root.subfolders) visit(child, {}, 0);
    return plan;
}

QCoro::Task<FolderImportPlan> FolderTreeImport::plan(QString folder,
                                                     std::optional<QString> teamId) {
    const ScanNode root = co_await FolderImportService::scanTree(folder);
    LocationFetchOptions options;
    options.projectScoped = false;
    const QList<Location> pool = co_await locations_.fetchAll(teamId, options);
    co_return walk(root, FolderImportService::buildCandidates(pool));
}

// The plan, catalogue and team id are taken by value and live in the coroutine across its
// suspensions; this object and `progress` are only referred to and must stay alive until the task
// ends.
QCoro::Task<FolderImportTotals> FolderTreeImport::run(FolderImportPlan plan,
                                                      CatalogEntries catalog,
                                                      std::optional<QString> teamId,
                                                      Observable<QString> *progress) {
    FolderImportTotals totals;
    totals.entries = int(plan.entries.size());
    const auto say = [progress](const QString &text) {
        if (progress) progress->set(text);
    };

    // Every distinct prefix of the entries' paths, outer ones first, each created once.
    QList<QStringList> prefixes;
    {
        QSet<QString> seen;
        int longest = 0;
        // Goes length by length, not entry by entry, so that a parent is handled before its
        // children look for its id. The paths {A, B} and {C} give A, C, then A/B.
        for (const FolderImportEntry &e : plan.entries) longest = qMax(longest, int(e.path.size()));
        for (int n = 1; n <= longest; ++n)
            for (const FolderImportEntry &e : plan.entries) {
                if (e.path.size() < n) continue;
                const QStringList prefix = e.path.mid(0, n);
                if (seen.contains(prefix.join(QLatin1Char('/')))) continue;
                seen.insert(prefix.join(QLatin1Char('/')));
                prefixes.append(prefix);
            }
    }
    // The pool's folders as they are: a folder of the tree whose name equals that of a folder
    // under the same parent (both trimmed, as the folder dialog stores names) is that folder, so
    // a second import files into the folders of the first instead of making twins of them.
    QJsonArray existing;
    try {
        existing = co_await locations_.fetchFolders(teamId);
    } catch (...) {
        // Nothing to compare with: every folder of the tree is made.
    }
    // Returns the id of the first folder with that name and parent, or an empty string. Ids are
    // compared as text, whether they come as numbers or strings, and a null or absent parent_id
    // equals an empty `parentId`, the top level.
    const auto existingFolder = [&existing](const QString &name,
                                            const std::optional<QString> &parentId) {
        const QString wanted = name.trimmed();
        for (const QJsonValue &v : existing) {
            const QJsonObject row = v.toObject();
            const QJsonValue parent = row.value(u"parent_id");
            const std::optional<QString> rowParent =
                parent.isNull() || parent.isUndefined()
                    ? std::nullopt
                    : std::optional<QString>(parent.toVariant().toString());
            if (rowParent == parentId && row.value(u"nev").toString().trimmed() == wanted)
                return row.value(u"id").toVariant().toString();
        }
        return QString();
    };
    QHash<QString, QString> folderIds;
    const QString team = teamId.value_or(QString());
    for (const QStringList &prefix : prefixes) {
        const QString parentKey = prefix.mid(0, prefix.size() - 1).join(QLatin1Char('/'));
        std::optional<QString> parentId;
        // Stays empty for an outermost folder and also when the parent got no id; the search and
        // the creation below then both use the top level.
        if (prefix.size() > 1 && folderIds.contains(parentKey)) parentId = folderIds.value(parentKey);
        if (const QString found = existingFolder(prefix.last(), parentId); !found.isEmpty()) {
            folderIds.insert(prefix.join(QLatin1Char('/')), found);
            continue;
        }
        try {
            const QJsonObject row = co_await locations_.createFolder(prefix.last(), team, parentId);
            const QString id = row.value(u"id").toVariant().toString();
            if (!id.isEmpty()) folderIds.insert(prefix.join(QLatin1Char('/')), id);
        } catch (...) {
            // Left without an id: its subfolders go to the top, its entries into no folder.
        }
    }

    const int total = plan.totalFiles();
    QList<PendingUpload> uploads;
    for (const FolderImportEntry &entry : plan.entries) {
        std::optional<QString> target;
        if (!entry.path.isEmpty()) {
            const QString key = entry.path.join(QLatin1Char('/'));
            if (folderIds.contains(key)) target = folderIds.value(key);
        }
        qint64 locationId = 0;
        try {
            if (!entry.match) {
                // Name and code name fall back to the folder name separately, so a catalogue entry
                // with only a code still gives a named location.
                QString nev = catalog.names.value(entry.name).trimmed();
                if (nev.isEmpty()) nev = entry.name.trimmed();
                QString kodnev = catalog.codes.value(entry.name).trimmed();
                if (kodnev.isEmpty()) kodnev = entry.name.trimmed();
                locationId = co_await locations_.createReturning(target, kodnev, nev, teamId);
                ++totals.created;
            } else {
                // Two entries may match the same location: the later one then sets its folder
                // last, and the photos of both go to it.
                co_await locations_.setLocationFolder(entry.match->id, target);
                locationId = entry.match->id;
            }
        } catch (...) {
            continue;  // neither copied nor counted
        }
        for (const QString &file : entry.files) {
            const int n = totals.copied + totals.skipped;
            // `n` counts the photos dealt with before this one: with 23 photos the text is set at
            // 0, 10 and 20. A small folder that falls between two of these never shows its name.
            if (n % kProgressEvery == 0) say(progressText(n, total, entry.name));
            const QFileInfo info(file);
            // A file may have vanished since the scan. One of exactly 25,000,000 bytes is still
            // copied.
            if (!info.exists() || info.size() > kMaxFileBytes) {
                ++totals.skipped;
                continue;
            }
            const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
            const QString ext = dot < 0 ? QString() : file.mid(dot + 1).toLower();
            try {
                const QString copy = co_await store_.copyIn(file, ext, locationId);
                uploads.append(PendingUpload(locationId, copy, ext));
                ++totals.copied;
            } catch (...) {
                ++totals.skipped;
            }
        }
    }
    // The import is over only once its photos are kept: the index of the copies and the upload
    // queue both on disk (a failed index write is reported by its writer; the copies stay listed
    // in memory for its next write).
    QCoro::Task<bool> indexing = store_.settled();
    co_await indexing;
    if (!uploads.isEmpty()) {
        QCoro::Task<> queuing = uploads_.enqueue(uploads);
        co_await queuing;
    }

    // Comes last, when the new locations and their folders exist; its contact count completes the
    // totals.
    totals.contacts = (co_await catalog_.followUp(teamId)).contacts;
    co_return totals;
}
