#include "services/pool/location_merge.h"

#include <QDebug>
#include <QJsonArray>
#include <exception>
#include <functional>
#include <vector>

#include "services/files/local_image_store.h"
#include "services/files/upload_queue.h"
#include "services/locations/location_service.h"
#include "services/offline/offline_util.h"

namespace {

bool filled(const std::optional<QString> &text) {
    return text && !text->trimmed().isEmpty();
}

QJsonValue textValue(const std::optional<QString> &text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

LocalImageStore &storeOr(LocalImageStore *store) {
    return store ? *store : LocalImageStore::instance();
}

UploadQueue &uploadsOr(UploadQueue *uploads) {
    return uploads ? *uploads : UploadQueue::instance();
}

}  // namespace

int LocationMerge::infoScore(const Location &l) {
    int score = 0;
    if (filled(l.pontos_cim)) ++score;
    if (filled(l.tulajdonos_nev)) ++score;
    if (filled(l.tulajdonos_kontakt)) ++score;
    if (filled(l.kodnev)) ++score;
    if (filled(l.leiras)) ++score;
    if (!l.set_nevek.isEmpty() || filled(l.set_nev)) ++score;
    if (l.shoot_start) ++score;
    if (!l.availability.isEmpty()) ++score;
    if (l.lat && l.lng) ++score;
    return score;
}

LocationMerge LocationMerge::plan(const Location &keep, const Location &lose,
                                  LocalImageStore *store) {
    LocationMerge m;
    m.keep_ = keep;
    m.lose_ = lose;
    m.undoRow_ = LocationService::rowFrom(lose);
    m.loserPhotos_ = lose.kepek;
    // A row that keeps its only photo as the cover, with an empty list, still hands it over.
    if (m.loserPhotos_.isEmpty() && filled(lose.kep_url)) m.loserPhotos_ << *lose.kep_url;
    for (const QString &url : lose.kepek)
        if (!keep.kepek.contains(url) && !m.addedPhotos_.contains(url)) m.addedPhotos_ << url;
    m.loserPaths_ = storeOr(store).pathsFor(lose.id);

    // The loser's value, untrimmed, where the kept one is blank and the loser's is not.
    auto fill = [&m](const char *column, const std::optional<QString> &kept,
                     const std::optional<QString> &loser) {
        if (filled(kept) || !filled(loser)) return;
        const QString name = QString::fromLatin1(column);
        m.patch_.append({name, *loser});
        m.before_.insert(name, textValue(kept));
    };
    fill("pontos_cim", keep.pontos_cim, lose.pontos_cim);
    fill("tulajdonos_nev", keep.tulajdonos_nev, lose.tulajdonos_nev);
    fill("tulajdonos_kontakt", keep.tulajdonos_kontakt, lose.tulajdonos_kontakt);
    fill("kodnev", keep.kodnev, lose.kodnev);
    fill("jelenetek", keep.jelenetek, lose.jelenetek);
    fill("leiras", keep.leiras, lose.leiras);
    fill("w3w", keep.w3w, lose.w3w);
    fill("kep_url_sm", keep.kep_url_sm, lose.kep_url_sm);
    fill("kep_url", keep.kep_url, lose.kep_url);
    // Coordinates travel as a pair, and only to a location without a latitude.
    if (!keep.lat && lose.lat) {
        m.patch_.append({QStringLiteral("lat"), *lose.lat});
        m.patch_.append({QStringLiteral("lng"), lose.lng ? QJsonValue(*lose.lng)
                                                          : QJsonValue(QJsonValue::Null)});
        m.before_.insert(QStringLiteral("lat"), QJsonValue::Null);
        m.before_.insert(QStringLiteral("lng"),
                         keep.lng ? QJsonValue(*keep.lng) : QJsonValue(QJsonValue::Null));
    }
    return m;
}

QJsonObject LocationMerge::patchObject() const {
    QJsonObject o;
    for (const auto &[column, value] : patch_) o.insert(column, value);
    return o;
}

QJsonObject LocationMerge::restorePatch() const {
    QJsonObject o;
    for (const auto &entry : patch_) o.insert(entry.first, QJsonValue::Null);
    return o;
}

QCoro::Task<int> LocationMerge::run(LocationService &svc, UploadQueue *uploadsPtr,
                                    LocalImageStore *storePtr) const {
    QCoro::Task<int> write = fold(svc, uploadsOr(uploadsPtr), storeOr(storePtr), false);
    const int moved = co_await write;
    co_return moved;
}

QCoro::Task<int> LocationMerge::fold(LocationService &svc, UploadQueue &uploads,
                                     LocalImageStore &store, bool again) const {
    const qint64 keepId = keep_.id;
    const qint64 loseId = lose_.id;
    const QStringList paths = loserPaths_;
    int moved = 0;
    // The backend's part first and whole, in one transaction: a stop before it leaves both
    // locations as they were, a stop after it the merged one. The local copies and pending
    // uploads follow afterwards; a stop between the two leaves them under the loser's id, and
    // the upload queue's next start follows the merge record to the kept location.
    if (keepId > 0 && loseId > 0) {
        QCoro::Task<std::optional<QStringList>> whole =
            svc.mergeWhole(loseId, keepId, loserPhotos_, patchObject());
        const std::optional<QStringList> stored = co_await whole;
        if (stored) {
            for (const QString &url : loserPhotos_)
                if (stored->contains(url)) ++moved;
            try {
                QCoro::Task<> copies = store.remapLocation(loseId, keepId);
                co_await copies;
                QCoro::Task<> pending = again ? uploads.remapPaths(paths, keepId)
                                              : uploads.remapLocation(loseId, keepId);
                co_await pending;
            } catch (const std::exception &e) {
                // The merge is done; what could not be written to the disk stays in memory for
                // the next write, and the next start follows the merge in any case.
                qWarning().noquote() << QStringLiteral("[merge] %1").arg(errorText(e));
            }
            co_return moved + int(paths.size());
        }
    }

    // A backend without the whole merge (or a location created offline): the steps one by one,
    // none of them queued, so that a merge refused on the way queues nothing. The merge
    // procedure's answer above showed the backend reachable before the first write.
    std::vector<std::function<QCoro::Task<>()>> written;
    std::exception_ptr failure;
    try {
        if (!loserPhotos_.isEmpty()) {
            QCoro::Task<QStringList> append = svc.appendImages(keepId, loserPhotos_);
            const QStringList stored = co_await append;
            for (const QString &url : loserPhotos_)
                if (stored.contains(url)) ++moved;
            const QStringList added = addedPhotos_;
            const bool hadCover = filled(keep_.kep_url);
            written.push_back([&svc, keepId, added, hadCover]() -> QCoro::Task<> {
                co_await svc.removeImages(keepId, added);
                if (!hadCover) {
                    QJsonObject cover;
                    cover.insert(QStringLiteral("kep_url"), QJsonValue::Null);
                    co_await svc.patchLocationNow(keepId, cover);
                }
            });
        }
        if (!patch_.isEmpty()) {
            QCoro::Task<> patch = keepId > 0 ? svc.patchLocationNow(keepId, patchObject())
                                             : svc.patchLocation(keepId, patchObject());
            co_await patch;
            const QJsonObject back = before_;
            written.push_back([&svc, keepId, back]() -> QCoro::Task<> {
                co_await (keepId > 0 ? svc.patchLocationNow(keepId, back)
                                     : svc.patchLocation(keepId, back));
            });
        }
        QCoro::Task<> remapCopies = store.remapLocation(loseId, keepId);
        co_await remapCopies;
        written.push_back([&store, keepId, loseId, paths]() -> QCoro::Task<> {
            co_await store.takePaths(keepId, paths, loseId);
        });
        QCoro::Task<> remapUploads =
            again ? uploads.remapPaths(paths, keepId) : uploads.remapLocation(loseId, keepId);
        co_await remapUploads;
        written.push_back([&uploads, loseId, paths]() -> QCoro::Task<> {
            co_await uploads.remapPaths(paths, loseId);
        });
        QCoro::Task<> folding = svc.mergeInto(loseId, keepId);
        co_await folding;
        moved += int(paths.size());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return moved;
    // Newest first; a step that cannot be taken back does not stop the others.
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
        try {
            QCoro::Task<> back = (*it)();
            co_await back;
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> LocationMerge::undo(LocationService &svc, UploadQueue *uploadsPtr,
                                  LocalImageStore *storePtr) const {
    LocalImageStore &store = storeOr(storePtr);
    UploadQueue &uploads = uploadsOr(uploadsPtr);
    QJsonArray rows;
    rows.append(undoRow_);
    QCoro::Task<int> restore = svc.restoreRowsInto(rows, teamId, projectId);
    co_await restore;
    if (!addedPhotos_.isEmpty()) {
        QCoro::Task<> remove = svc.removeImages(keep_.id, addedPhotos_);
        co_await remove;
    }
    if (!patch_.isEmpty()) {
        QCoro::Task<> clear = svc.patchLocation(keep_.id, restorePatch());
        co_await clear;
    }
    QCoro::Task<> copies = store.takePaths(keep_.id, loserPaths_, lose_.id);
    co_await copies;
    QCoro::Task<> pending = uploads.remapPaths(loserPaths_, lose_.id);
    co_await pending;
}

QCoro::Task<> LocationMerge::redo(LocationService &svc, UploadQueue *uploadsPtr,
                                  LocalImageStore *storePtr) const {
    QCoro::Task<int> write = fold(svc, uploadsOr(uploadsPtr), storeOr(storePtr), true);
    co_await write;
}
