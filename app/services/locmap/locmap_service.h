#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/locmap_annotation.h"
#include "models/locmap_doc.h"
#include "models/locmap_page.h"

namespace backend {
class BackendClient;
}

// The one road to the locmap tables `locmap_documents`, `locmap_pages` and
// `locmap_annotations`. Locmap data is neither cached on disk nor queued: every call goes
// straight to the backend, and a failure reaches the caller (a row the records cannot read
// fails the whole read with LocmapFormatError). Each operation sends its requests one after
// another. It holds the backend client and nothing else; every screen makes its own.
//
//     LocmapService locmaps;
//     const QString doc = co_await locmaps.createDoc("Castle", 3);   // with its page "MAP 1"
//     const QList<LocmapPage> pages = co_await locmaps.fetchPages(doc);
//     const QString area = co_await locmaps.addAnnotation(pages[0].id, "set", geometry, "area");
//
// The current project (currentProject) scopes the document list and new documents; it is read
// at the time of each call. Pages are reached through their document and annotations through
// their page; the backend's row security lets only the members of the project's team reach
// them. The JSON layouts of the columns are in models/locmap_json.h.
class LocmapService {
public:
    // The application's backend client.
    LocmapService();
    explicit LocmapService(backend::BackendClient &client);

    static const QString kDuplicateProcedure;  // "duplicate_locmap_version"

    // ---- Documents.
    // The current project's documents, the newest first; without a current project the user's
    // documents that belong to no project. For the list: the export settings come without
    // their logo (which can be a large picture); fetchDoc reads the whole row.
    QCoro::Task<QList<LocmapDoc>> fetchDocs();
    // One document with all of its export settings; none when it is not there (or not the
    // user's to read).
    QCoro::Task<std::optional<LocmapDoc>> fetchDoc(QString docId);
    // A new document of the current project (of none without one) with its first page "MAP 1"
    // of type "map" at order 0. Returns its id.
    QCoro::Task<QString> createDoc(QString title, std::optional<int> dayNumber);
    // Deletes the document; the backend deletes its pages and annotations with it.
    QCoro::Task<> deleteDoc(QString docId);
    // A copy of the document as its next version: version + 1 (a null version counting as 1),
    // status "draft", pointing back at the source, with the same pages (order, type, title,
    // viewport) and annotations in their order, each label linked to the copies of what the
    // source's label named. In one transaction where the backend has the procedure; otherwise
    // step by step, and a failure on the way deletes the new document again so no partial copy
    // stays. Returns the new document's id.
    QCoro::Task<QString> duplicateAsVersion(QString docId);
    // Writes the document's whole `export_meta`.
    QCoro::Task<> updateExportMeta(QString docId, QJsonObject exportMeta);

    // ---- Pages.
    // The document's pages, the highest order (the most recently added) first, pages without
    // an order last.
    QCoro::Task<QList<LocmapPage>> fetchPages(QString docId);
    // The same, or nothing when a write of this program ended while the read ran: the read may
    // then be older than that write, and what the write changed must not be put back by it.
    QCoro::Task<std::optional<QList<LocmapPage>>> fetchPagesUnlessOvertaken(QString docId);
    // The pages, read again while a write of this program ended during the read (a few times at
    // most), so that a save that landed meanwhile is in what comes back.
    QCoro::Task<QList<LocmapPage>> fetchPagesSettled(QString docId);
    // A page after the document's last one (one more than the highest order, 0 for the first).
    // Returns its id.
    QCoro::Task<QString> addPage(QString docId, QString pageType, std::optional<QString> title);
    // Deletes the page's annotations, then the page.
    QCoro::Task<> deletePage(QString pageId);
    // Sets "center" and "zoom" in the page's viewport, keeping its other keys, and stores the
    // whole viewport. Returns the viewport as stored, for the caller's copy of the page.
    QCoro::Task<QJsonObject> saveViewport(LocmapPage page, double lat, double lng, double zoom);
    // Stores the object as the page's whole viewport.
    QCoro::Task<> updateViewportRaw(QString pageId, QJsonObject viewport);

    // ---- Annotations.
    // The page's annotations in the order they were added (their drawing order).
    QCoro::Task<QList<LocmapAnnotation>> fetchAnnotations(QString pageId);
    // Inserts an annotation ({page_id, kind, category, location_id, geometry, label_content};
    // no links) and returns its id.
    QCoro::Task<QString> addAnnotation(QString pageId, std::optional<QString> category,
                                       QJsonObject geometry, QString kind,
                                       std::optional<QJsonObject> labelContent = std::nullopt,
                                       std::optional<qint64> locationId = std::nullopt);
    QCoro::Task<> updateGeometry(QString annotationId, QJsonObject geometry);
    QCoro::Task<> updateLabelContent(QString annotationId, QJsonObject labelContent);
    // Writes the label's `link_ids` (stored ids only; callers never pass a "tmp-" id).
    QCoro::Task<> linkLabel(QString annotationId, QStringList linkIds);
    QCoro::Task<> deleteAnnotation(QString annotationId);

private:
    backend::BackendClient &client() const;
    QCoro::Task<QString> duplicateStepByStep(QString docId);
    QCoro::Task<> updateRow(QString table, QString id, QJsonObject change);

    QPointer<backend::BackendClient> client_;
};
