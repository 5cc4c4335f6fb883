/*
 * Keeps location map documents, their pages and the pages' annotations as rows of three backend
 * tables and turns rows back into model objects. Inserts ask for the new row's id and check it
 * through idOf, while column changes go through updateRow. The operations are coroutines that take
 * their arguments by value, since a reference could dangle once the coroutine is suspended. The
 * current project decides which documents fetchDocs lists and where createDoc files a new one.
 * Copying a document tries one backend procedure first and otherwise copies row by row.
 */
#include "services/locmap/locmap_service.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <exception>

#include "models/locmap_format_error.h"
#include "models/locmap_json.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/write_epoch.h"
#include "services/session/project_context.h"

using backend::BackendClient;
using backend::Nulls;
using backend::Order;
using backend::Query;
using backend::QueryError;

namespace {

const QString kDocs = QStringLiteral("locmap_documents");
const QString kPages = QStringLiteral("locmap_pages");
const QString kAnns = QStringLiteral("locmap_annotations");
const QString kId = QStringLiteral("id");

// Used by fetchDoc, where export_meta arrives whole, with the logo that the list's columns leave
// out.
const QString kDocColumns =
    QStringLiteral("id, title, day_number, shoot_date, version, status, export_meta");
// The list's columns: the export settings key by key, leaving out the logo.
const QString kDocListColumns = QStringLiteral(
    "id, title, day_number, shoot_date, version, status, meta_theme:export_meta->theme, "
    "meta_cover:export_meta->cover, meta_h1:export_meta->h1, meta_set:export_meta->set, "
    "meta_loc:export_meta->loc");

// A list row: its export settings gathered back into one object (absent keys stay absent).
QJsonObject withListMeta(QJsonObject row) {
    // The keys here must match the meta_ columns of kDocListColumns. A row with meta_theme "x" and
    // the other four null ends with export_meta {"theme": "x"}; take() removes the helper columns
    // on the way, so the model sees the same shape as from fetchDoc.
    QJsonObject meta;
    for (const char *key : {"theme", "cover", "h1", "set", "loc"}) {
        const QString column = QStringLiteral("meta_") + QLatin1String(key);
        const QJsonValue v = row.take(column);
        if (!v.isNull() && !v.isUndefined()) meta.insert(QLatin1String(key), v);
    }
    row.insert(QStringLiteral("export_meta"), meta);
    return row;
}
const QString kPageColumns = QStringLiteral("id, page_type, title, viewport, sort_order");
// The location_id that addAnnotation writes is not read back here. The row-by-row copy selects "*"
// instead, so it carries that column along.
const QString kAnnColumns =
    QStringLiteral("id, kind, category, geometry, label_content, link_ids");

// The columns a copied row leaves to the backend: its key, its timestamps and its sequence.
QJsonObject withoutKeptByBackend(QJsonObject row) {
    // The row is taken by value, so the caller's source object keeps its id, which
    // duplicateStepByStep still needs for reading annotations and mapping links. Columns not named
    // here are copied as they are, among them a page's sort_order.
    for (const char *column : {"id", "created_at", "updated_at", "seq"})
        row.remove(QLatin1String(column));
    return row;
}

// Works on the reply of an insert that ended in select(kId). A missing, null or numeric id throws,
// so no caller goes on to attach pages or annotations to an empty id.
QString idOf(const QJsonObject &row) {
    const QJsonValue v = row.value(kId);
    if (!v.isString()) throw LocmapFormatError("the backend returned no id for the new row");
    return v.toString();
}

}  // namespace

// Called with the single argument p_doc_id; duplicateAsVersion expects the new document's id back
// as a plain JSON string, not as a row.
const QString LocmapService::kDuplicateProcedure = QStringLiteral("duplicate_locmap_version");

LocmapService::LocmapService() : LocmapService(BackendClient::instance()) {}

// Keeps the client's address, not a copy of it. Requests fetch it through client(), which passes
// the pointer through requireClient each time.
LocmapService::LocmapService(BackendClient &client) : client_(&client) {}

BackendClient &LocmapService::client() const {
    return backend::requireClient(client_);
}

// Sends just the columns named in `change`, so the row's other columns keep their values. A JSON
// column is replaced as a whole, not merged key by key. The id filter is what confines the update
// to one row.
QCoro::Task<> LocmapService::updateRow(QString table, QString id, QJsonObject change) {
    const Query query = client().from(table).update(change).eq(kId, id);
    co_await query.execute();
}

// ---- Documents.

QCoro::Task<QList<LocmapDoc>> LocmapService::fetchDocs() {
    Query query = client().from(kDocs).select(kDocListColumns);
    if (const std::optional<QString> project = currentProjectId()) {
        query.eq(QStringLiteral("project_id"), *project);
    } else {
        // Without a project only the documents of no project, never every team's list at once.
        query.isFilter(QStringLiteral("project_id"), QJsonValue::Null);
    }
    // The id breaks ties between documents with the same created_at, so the newest-first list has
    // the same order on every load.
    query.order(QStringLiteral("created_at"), Order::Descending)
        .order(kId, Order::Descending);
    const QJsonArray rows = co_await query.fetchAll();
    QList<LocmapDoc> out;
    out.reserve(rows.size());
    for (const QJsonValue &row : rows) out << LocmapDoc::fromMap(withListMeta(row.toObject()));
    co_return out;
}

// An unknown id gives nullopt, not an exception; a failed request still throws out of the
// co_await.
QCoro::Task<std::optional<LocmapDoc>> LocmapService::fetchDoc(QString docId) {
    const Query query = client().from(kDocs).select(kDocColumns).eq(kId, docId);
    const std::optional<QJsonObject> row = co_await query.maybeSingle();
    if (!row) co_return std::nullopt;
    co_return LocmapDoc::fromMap(*row);
}

QCoro::Task<QString> LocmapService::createDoc(QString title, std::optional<int> dayNumber) {
    QJsonObject row;
    // Without a project the column is left out of the row altogether, whereas an absent day number
    // or user is sent as an explicit null.
    if (const std::optional<QString> project = currentProjectId())
        row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("title"), title);
    row.insert(QStringLiteral("day_number"),
               dayNumber ? QJsonValue(*dayNumber) : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("shoot_date"), QJsonValue::Null);
    // The backend records the caller as the creator whatever is sent; a backend without that
    // rule gets the signed-in user from here.
    const backend::User &user = client().auth().currentUser();
    row.insert(QStringLiteral("created_by"),
               user.isValid() ? QJsonValue(user.id) : QJsonValue(QJsonValue::Null));
    // The document has to be inserted first, because the page row refers to its id. With no pages
    // there yet, addPage gives "MAP 1" the order 0.
    const Query insert = client().from(kDocs).insert(row).select(kId);
    const QString id = idOf(co_await insert.single());
    const QString firstTitle = QStringLiteral("MAP 1");
    co_await addPage(id, locmap_json::kPageMap, firstTitle);
    co_return id;
}

// Names only the document row. The clean-up in duplicateStepByStep counts on the pages and
// annotations going with it.
QCoro::Task<> LocmapService::deleteDoc(QString docId) {
    const Query query = client().from(kDocs).deleteRows().eq(kId, docId);
    co_await query.execute();
}

QCoro::Task<QString> LocmapService::duplicateAsVersion(QString docId) {
    // C++ does not allow co_await inside a catch block, so the handler only sets this flag and the
    // fallback runs after it. The try block otherwise returns or throws, so the code below is
    // reached just when the procedure is missing.
    bool noProcedure = false;
    try {
        const Query call =
            client().rpc(kDuplicateProcedure, QJsonObject{{QStringLiteral("p_doc_id"), docId}});
        const QJsonValue made = co_await call.value();
        if (!made.isString()) throw LocmapFormatError("the backend returned no id for the new row");
        co_return made.toString();
    } catch (const QueryError &e) {
        // A backend without the procedure: the same copy one request at a time.
        if (!e.isMissingProcedure()) throw;
        noProcedure = true;
    }
    Q_ASSERT(noProcedure);
    co_return co_await duplicateStepByStep(docId);
}

// Copies the document row, then each page with its annotations, and sets the links last. These are
// separate requests, so a failure after the document insert has to be undone by hand, which the
// lower half does.
QCoro::Task<QString> LocmapService::duplicateStepByStep(QString docId) {
    const Query readDoc = client().from(kDocs).select(QStringLiteral("*")).eq(kId, docId);
    QJsonObject doc = withoutKeptByBackend(co_await readDoc.single());
    const QJsonValue version = doc.value(QStringLiteral("version"));
    // Version 3 becomes 4; a version that is missing or not a number counts as 1, so the copy gets
    // 2.
    doc.insert(QStringLiteral("version"), (version.isDouble() ? version.toInt() : 1) + 1);
    doc.insert(QStringLiteral("parent_doc_id"), docId);
    doc.insert(QStringLiteral("status"), QStringLiteral("draft"));
    const Query insertDoc = client().from(kDocs).insert(doc).select(kId);
    const QString newDoc = idOf(co_await insertDoc.single());

    // Holds the error until the handler is left, since the clean-up needs a co_await and a catch
    // block cannot contain one.
    std::exception_ptr failure;
    try {
        // Old annotation id -> new one, and the copied labels with their source's links.
        QHash<QString, QString> copied;
        // Links wait for a second pass because a label may point at an annotation copied after it,
        // whose new id is not known yet. The map spans all pages of the document, so links across
        // pages are carried over too.
        QList<QPair<QString, QJsonArray>> labels;
        const Query readPages = client()
                                    .from(kPages)
                                    .select(QStringLiteral("*"))
                                    .eq(QStringLiteral("document_id"), docId)
                                    .order(QStringLiteral("created_at"))
                                    .order(kId);
        const QJsonArray pages = co_await readPages.fetchAll();
        for (const QJsonValue &pageValue : pages) {
            const QJsonObject source = pageValue.toObject();
            QJsonObject page = withoutKeptByBackend(source);
            page.insert(QStringLiteral("document_id"), newDoc);
            const Query insertPage = client().from(kPages).insert(page).select(kId);
            const QString newPage = idOf(co_await insertPage.single());

            const Query readAnns = client()
                                       .from(kAnns)
                                       .select(QStringLiteral("*"))
                                       .eq(QStringLiteral("page_id"), source.value(kId))
                                       .order(QStringLiteral("created_at"))
                                       .order(QStringLiteral("seq"));
            // Annotations are inserted one by one in the order fetchAnnotations sorts by, so the
            // timestamps and sequence the backend gives the copies follow the source's order.
            const QJsonArray anns = co_await readAnns.fetchAll();
            for (const QJsonValue &annValue : anns) {
                const QJsonObject sourceAnn = annValue.toObject();
                QJsonObject ann = withoutKeptByBackend(sourceAnn);
                // The old ids would point at the source version's annotations, so the copy starts
                // without links.
                ann.remove(QStringLiteral("link_ids"));
                ann.insert(QStringLiteral("page_id"), newPage);
                const Query insertAnn = client().from(kAnns).insert(ann).select(kId);
                const QString newId = idOf(co_await insertAnn.single());
                copied.insert(sourceAnn.value(kId).toString(), newId);
                const QJsonArray links = sourceAnn.value(QStringLiteral("link_ids")).toArray();
                if (!links.isEmpty()) labels.append({newId, links});
            }
        }
        // The links name the copies; a link to nothing copied is dropped.
        for (const auto &[label, links] : labels) {
            QJsonArray remapped;
            for (const QJsonValue &old : links) {
                // With links [a, b], where a was copied as a2 and b no longer exists, the label
                // gets [a2]. If nothing is left, the update is skipped and the row stays as it was
                // inserted.
                const auto it = copied.constFind(old.toString());
                if (it != copied.constEnd()) remapped.append(*it);
            }
            if (remapped.isEmpty()) continue;
            const QJsonObject change{{QLatin1String("link_ids"), remapped}};
            co_await updateRow(kAnns, label, change);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No partial copy stays: the new document goes, and its pages and annotations with it.
        try {
            // An error from this deletion is swallowed on purpose, so the caller gets the failure
            // that stopped the copy and not one from the clean-up.
            co_await deleteDoc(newDoc);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    co_return newDoc;
}

// Replaces the stored settings completely, so pass the full object from fetchDoc. One taken from a
// fetchDocs row lacks the logo and would erase it.
QCoro::Task<> LocmapService::updateExportMeta(QString docId, QJsonObject exportMeta) {
    const QJsonObject change{{QLatin1String("export_meta"), exportMeta}};
    co_await updateRow(kDocs, docId, change);
}

// ---- Pages.

QCoro::Task<QList<LocmapPage>> LocmapService::fetchPages(QString docId) {
    // Highest sort_order first: addPage hands out the highest plus one, so the newest page leads
    // the list. Pages without an order come last, and the id settles ties.
    const Query query = client()
                            .from(kPages)
                            .select(kPageColumns)
                            .eq(QStringLiteral("document_id"), docId)
                            .order(QStringLiteral("sort_order"), Order::Descending, Nulls::Last)
                            .order(kId);
    const QJsonArray rows = co_await query.fetchAll();
    QList<LocmapPage> out;
    out.reserve(rows.size());
    for (const QJsonValue &row : rows) out << LocmapPage::fromMap(row.toObject());
    co_return out;
}

QCoro::Task<std::optional<QList<LocmapPage>>> LocmapService::fetchPagesUnlessOvertaken(QString docId) {
    // The count must be taken before the read starts. If it differs afterwards, a write ended
    // while the read was under way and the rows may predate it, so nullopt is returned in place of
    // possibly stale pages.
    const quint64 writes = backend::writesEnded();
    QList<LocmapPage> pages = co_await fetchPages(std::move(docId));
    if (backend::writesEnded() != writes) co_return std::nullopt;
    co_return pages;
}

QCoro::Task<QList<LocmapPage>> LocmapService::fetchPagesSettled(QString docId) {
    // Writes come one per user action, so a read overtaken more than a few times in a row means
    // a stream of them; the last read is then as good as any.
    constexpr int kReads = 4;
    // Three checked reads at most, then a fourth that is returned unchecked, so the call ends even
    // under constant writes. The loop passes copies of docId because later reads need it; only the
    // last one moves it.
    for (int read = 1; read < kReads; ++read)
        if (std::optional<QList<LocmapPage>> pages = co_await fetchPagesUnlessOvertaken(docId))
            co_return std::move(*pages);
    co_return co_await fetchPages(std::move(docId));
}

QCoro::Task<QString> LocmapService::addPage(QString docId, QString pageType,
                                            std::optional<QString> title) {
    // The highest order in use, read as fetchPages orders (pages without an order last, so one
    // such page never makes the new page the second).
    const Query last = client()
                           .from(kPages)
                           .select(QStringLiteral("sort_order"))
                           .eq(QStringLiteral("document_id"), docId)
                           .order(QStringLiteral("sort_order"), Order::Descending, Nulls::Last)
                           .limit(1);
    const QJsonArray rows = co_await last.rows();
    // No pages gives 0 and a highest order of 4 gives 5. Nulls sort last, so a null in the first
    // row means that no page has an order, and the new page gets 1.
    int order = 0;
    if (!rows.isEmpty()) {
        const QJsonValue highest = rows.first().toObject().value(QStringLiteral("sort_order"));
        order = (highest.isDouble() ? highest.toInt() : 0) + 1;
    }
    const QJsonObject row{{QStringLiteral("document_id"), docId},
                          {QStringLiteral("page_type"), pageType},
                          {QStringLiteral("title"),
                           title ? QJsonValue(*title) : QJsonValue(QJsonValue::Null)},
                          {QStringLiteral("sort_order"), order}};
    const Query insert = client().from(kPages).insert(row).select(kId);
    co_return idOf(co_await insert.single());
}

QCoro::Task<> LocmapService::deletePage(QString pageId) {
    // Annotations go first: if that request fails, the exception leaves the page in place and the
    // deletion can be repeated.
    const Query anns = client().from(kAnns).deleteRows().eq(QStringLiteral("page_id"), pageId);
    co_await anns.execute();
    const Query page = client().from(kPages).deleteRows().eq(kId, pageId);
    co_await page.execute();
}

// Builds the new viewport from the one in `page`, so that should be the current state of the page.
// The stored object is returned so the caller can update its own copy without another read.
QCoro::Task<QJsonObject> LocmapService::saveViewport(LocmapPage page, double lat, double lng,
                                                     double zoom) {
    const QJsonObject viewport = locmap_json::withFixedView(page.viewport, lat, lng, zoom);
    co_await updateViewportRaw(page.id, viewport);
    co_return viewport;
}

QCoro::Task<> LocmapService::updateViewportRaw(QString pageId, QJsonObject viewport) {
    const QJsonObject change{{QLatin1String("viewport"), viewport}};
    co_await updateRow(kPages, pageId, change);
}

// ---- Annotations.

QCoro::Task<QList<LocmapAnnotation>> LocmapService::fetchAnnotations(QString pageId) {
    const Query query = client()
                            .from(kAnns)
                            .select(kAnnColumns)
                            .eq(QStringLiteral("page_id"), pageId)
                            .order(QStringLiteral("created_at"))
                            .order(QStringLiteral("seq"));
    const QJsonArray rows = co_await query.fetchAll();
    QList<LocmapAnnotation> out;
    out.reserve(rows.size());
    for (const QJsonValue &row : rows) out << LocmapAnnotation::fromMap(row.toObject());
    co_return out;
}

// Absent options are sent as explicit nulls. Links are not part of the insert; they are set
// afterwards with linkLabel, using the id returned here.
QCoro::Task<QString> LocmapService::addAnnotation(QString pageId, std::optional<QString> category,
                                                  QJsonObject geometry, QString kind,
                                                  std::optional<QJsonObject> labelContent,
                                                  std::optional<qint64> locationId) {
    const QJsonObject row{
        {QStringLiteral("page_id"), pageId},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("category"),
         category ? QJsonValue(*category) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("location_id"),
         locationId ? QJsonValue(*locationId) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("geometry"), geometry},
        {QStringLiteral("label_content"),
         labelContent ? QJsonValue(*labelContent) : QJsonValue(QJsonValue::Null)}};
    const Query insert = client().from(kAnns).insert(row).select(kId);
    co_return idOf(co_await insert.single());
}

QCoro::Task<> LocmapService::updateGeometry(QString annotationId, QJsonObject geometry) {
    const QJsonObject change{{QLatin1String("geometry"), geometry}};
    co_await updateRow(kAnns, annotationId, change);
}

QCoro::Task<> LocmapService::updateLabelContent(QString annotationId, QJsonObject labelContent) {
    const QJsonObject change{{QLatin1String("label_content"), labelContent}};
    co_await updateRow(kAnns, annotationId, change);
}

// Replaces the whole list, so ids to be kept must be passed again; an empty list stores an empty
// array and so clears the links.
QCoro::Task<> LocmapService::linkLabel(QString annotationId, QStringList linkIds) {
    const QJsonObject change{{QLatin1String("link_ids"), QJsonArray::fromStringList(linkIds)}};
    co_await updateRow(kAnns, annotationId, change);
}

// Leaves the link_ids of other labels alone. An id that remains there after its annotation is gone
// is dropped when duplicateStepByStep remaps the links.
QCoro::Task<> LocmapService::deleteAnnotation(QString annotationId) {
    const Query query = client().from(kAnns).deleteRows().eq(kId, annotationId);
    co_await query.execute();
}
