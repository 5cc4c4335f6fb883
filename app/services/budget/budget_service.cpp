/*
 * Reads and writes the `budget_items` lines of a location draft, and carries writes through a lost
 * connection. The public calls build a JSON row, patch or filter and pass it to private primitives
 * (ins, upd, del, delWhere, updWhere), which try the backend first. When that fails for lack of a
 * connection, the primitive puts the same change in the sync queue and then repeats it in the
 * cached lists. The cache key joins the two sides: fetchAll reads under it and remembers it, and
 * offline writes use it to find the lists to change.
 */
#include "services/budget/budget_service.h"

#include <QJsonArray>
#include <exception>
#include <memory>
#include <vector>
#include <stdexcept>

#include "platform/backend/backend_client.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_fmt.h"
#include "services/budget/budget_writes.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/network_only_read.h"
#include "services/offline/sync_queue.h"
#include "services/session/project_context.h"

namespace {

const QString kTable = QStringLiteral("budget_items");
// The filters and the ordering in loadItems also use project_id, draft_id and created_at, which
// are not read back here. The last entry asks for the nev of the related `locations` row, so a
// line arrives with its location's name.
const QString kColumns = QStringLiteral(
    "id, megnevezes, kategoria, mennyiseg, egyseg, szorzo, egysegar, osszeg, deviza, "
    "location_id, megjegyzes, petty, petty_elado, petty_szamlaszam, petty_datum, petty_netto, "
    "petty_szemely, petty_elkoltve, petty_sorrend, lap_nev, lap_sorrend, tetel_sorrend, "
    "locations(nev)");

// No value becomes an explicit JSON null, so the key stays in the row and the column is set to
// null; leaving the key out would not set the column at all.
QJsonValue orNull(const std::optional<QString> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
QJsonValue orNull(const std::optional<qint64> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Every entry asks for equality, a null one for the column to be null.
void applyWhere(backend::Query &query, const QJsonObject &where) {
    // {location_id: null, lap_nev: "Studio"} asks for lines without a location on the sheet
    // Studio. In SQL an equality with null matches nothing, which is why null takes the isFilter
    // branch.
    for (auto it = where.begin(); it != where.end(); ++it) {
        if (it.value().isNull())
            query.isFilter(it.key(), QJsonValue::Null);
        else
            query.eq(it.key(), it.value());
    }
}

// The network read of fetchAll (a function of its own: a coroutine lambda's captures would not
// outlive the lambda).
QCoro::Task<QJsonArray> loadItems(QPointer<backend::BackendClient> client,
                                  std::optional<qint64> draft, std::optional<QString> project) {
    backend::Query query = backend::requireClient(client).from(kTable);
    query.select(kColumns);
    // Project and draft narrow the read independently: with both known a line has to match both,
    // and a missing one adds no condition.
    if (project) query.eq(QStringLiteral("project_id"), *project);
    if (draft) query.eq(QStringLiteral("draft_id"), *draft);
    query.order(QStringLiteral("location_id"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("tetel_sorrend"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("created_at"), backend::Order::Ascending, backend::Nulls::Last)
        // A unique last key keeps the pages of a long read from overlapping.
        .order(QStringLiteral("id"));
    co_return co_await query.fetchAll();
}

}  // namespace

BudgetService::BudgetService(backend::BackendClient &client, SyncQueue *queue)
    : client_(&client), queue_(queue) {}

// Goes through requireClient at each use, because client_ is a QPointer and turns null once the
// client object is destroyed.
backend::BackendClient &BudgetService::client() const {
    return backend::requireClient(client_);
}

// Project p1 with draft 7 gives "budget_p1_7"; no project and no draft give "budget_np_0". Reads
// and offline mirroring both take their keys from here; if the two differed, an offline change
// would land in a list that no read opens.
QString BudgetService::cacheKey(std::optional<qint64> draft) {
    return QStringLiteral("budget_") + currentProjectId().value_or(QStringLiteral("np")) +
           QLatin1Char('_') + QString::number(draft.value_or(0));
}

std::optional<qint64> BudgetService::draftId() {
    return draftIdOf(QStringLiteral("loc"));
}

QString BudgetService::ck() const {
    return cacheKey(draftId());
}

// With draft 7 as the target and draft 5 read last, a change goes to both lists, the target's
// first. The contains check keeps one list from being changed twice when the two are the same.
QStringList BudgetService::mirrorKeys() const {
    QStringList keys{ck()};
    if (!lastReadKey_.isEmpty() && !keys.contains(lastReadKey_)) keys << lastReadKey_;
    return keys;
}

QJsonObject BudgetService::sheetWhere(std::optional<qint64> locationId,
                                      std::optional<QString> lapNev) {
    QJsonObject where;
    // The draft wins over the project, so the filter holds one of them and not both: draft 7 with
    // location 12 gives {draft_id: 7, location_id: 12}.
    if (const std::optional<qint64> draft = draftId()) {
        where.insert(QStringLiteral("draft_id"), *draft);
    } else if (const std::optional<QString> project = currentProjectId()) {
        where.insert(QStringLiteral("project_id"), *project);
    } else {
        throw std::runtime_error(
            "no budget document and no project is open: a sheet-wide change would reach every "
            "project's lines");
    }
    // A location names its sheet by itself, and lapNev is then ignored. Otherwise location_id must
    // be null too, or a free sheet's filter would also catch a location's lines with the same
    // lap_nev. With lapNev absent as well both are null, which is the general sheet.
    if (locationId) {
        where.insert(QStringLiteral("location_id"), *locationId);
    } else {
        where.insert(QStringLiteral("location_id"), QJsonValue::Null);
        where.insert(QStringLiteral("lap_nev"), orNull(lapNev));
    }
    return where;
}

QCoro::Task<QList<BudgetItem>> BudgetService::fetchAll(std::optional<qint64> draftIdArg) {
    backend::BackendClient *c = &client();
    std::optional<qint64> draft = draftIdArg;
    // This may suspend, so the project is read only afterwards; the key and the captured project
    // then come from the same moment, with no await between them.
    if (!draft) draft = co_await ensureFoDraft(QStringLiteral("loc"), c);
    const std::optional<QString> project = currentProjectId();
    const QString key = cacheKey(draft);
    // Set before the read starts, so an offline write made while it is still running is already
    // mirrored in this list.
    lastReadKey_ = key;
    // The load holds copies and a QPointer, not `this` or a reference, so it depends on neither
    // object staying alive; loadItems passes the pointer to requireClient when it runs.
    const QPointer<backend::BackendClient> guard(c);
    LocalDataCache::FetchFn load = [guard, draft, project]() {
        return loadItems(guard, draft, project);
    };
    QCoro::Task<QJsonArray> read = NetworkOnlyRead::rows(key, std::move(load), networkOnly_);
    const QJsonArray rows = co_await std::move(read);
    co_return BudgetItem::listFromRows(rows);
}

// Inserts the row and returns the backend's id, or, when offline, queues it and returns a
// temporary one. A missing or null draft_id is settled first, because the insert, the queue entry
// and the choice of cache list all depend on it.
QCoro::Task<qint64> BudgetService::ins(QJsonObject row) {
    BudgetWrites::Guard running;
    backend::BackendClient &c = client();
    const QJsonValue given = row.value(QStringLiteral("draft_id"));
    // This stands outside the try below, so a failure to find the draft goes straight to the
    // caller and nothing is queued.
    if (given.isUndefined() || given.isNull())
        row.insert(QStringLiteral("draft_id"), orNull(co_await ensureFoDraft(QStringLiteral("loc"), &c)));
    // C++ does not allow co_await in a catch handler, so the exception is kept and judged after
    // the block, where the queue and the cache can be awaited. The other primitives follow the
    // same shape.
    std::exception_ptr failure;
    try {
        backend::Query query = c.from(kTable);
        query.insert(row).select(QStringLiteral("id"));
        const QJsonObject inserted = co_await query.single();
        const QJsonValue id = inserted.value(QStringLiteral("id"));
        if (!id.isDouble()) throw std::runtime_error("the backend returned no id for the new line");
        co_return id.toInteger();
    } catch (...) {
        failure = std::current_exception();
    }
    // Raises the failure again unless it comes from being offline, so what follows runs for a lost
    // connection only.
    running.raiseUnlessOffline(failure);
    SyncQueue &queue = queue_ ? *queue_ : SyncQueue::instance();
    // One temporary id goes into the queue entry, the cached row and the return value, so a later
    // change made under that id still finds the line in the cache.
    const qint64 tempId = queue.newTempLocId();
    co_await queue.genInsert(kTable, tempId, row);
    QJsonObject cached = row;
    cached.insert(QStringLiteral("id"), tempId);
    // Mirrored in the list of the draft the line went into, which the next read of that draft
    // answers from while offline.
    const QJsonValue draft = row.value(QStringLiteral("draft_id"));
    // The key comes from the row and not from ck(), since the draft that ensureFoDraft gave need
    // not be the one draftId() names. A null draft_id leads to the key ending in 0.
    const QString key = cacheKey(draft.isDouble() ? std::optional<qint64>(draft.toInteger())
                                                  : std::nullopt);
    co_await LocalDataCache::instance().insertRow(key, cached);
    co_return tempId;
}

// An online success returns from inside the try and leaves the cached lists as they are; only the
// offline path queues the patch and applies it to each list of mirrorKeys().
QCoro::Task<> BudgetService::upd(qint64 id, QJsonObject patch) {
    BudgetWrites::Guard running;
    backend::BackendClient &c = client();
    std::exception_ptr failure;
    try {
        backend::Query query = c.from(kTable);
        query.update(patch).eq(QStringLiteral("id"), id);
        co_await query.execute();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    running.raiseUnlessOffline(failure);
    SyncQueue &queue = queue_ ? *queue_ : SyncQueue::instance();
    co_await queue.genUpdate(kTable, id, patch);
    for (const QString &key : mirrorKeys())
        co_await LocalDataCache::instance().patchRow(key, QJsonValue(id), patch);
}

// Takes the same two paths as upd. Offline the line also leaves the cached lists, or the next read
// answered from the cache would show it again.
QCoro::Task<> BudgetService::del(qint64 id) {
    BudgetWrites::Guard running;
    backend::BackendClient &c = client();
    std::exception_ptr failure;
    try {
        backend::Query query = c.from(kTable);
        query.deleteRows().eq(QStringLiteral("id"), id);
        co_await query.execute();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    running.raiseUnlessOffline(failure);
    SyncQueue &queue = queue_ ? *queue_ : SyncQueue::instance();
    co_await queue.genDelete(kTable, id);
    for (const QString &key : mirrorKeys())
        co_await LocalDataCache::instance().deleteRow(key, QJsonValue(id));
}

// The same filter object serves the backend query, the queue entry and the cache, so a null entry
// has to mean "the column is null" in all three. It is applied before execute(), since
// deleteRows() by itself names no lines.
QCoro::Task<> BudgetService::delWhere(QJsonObject where) {
    BudgetWrites::Guard running;
    backend::BackendClient &c = client();
    std::exception_ptr failure;
    try {
        backend::Query query = c.from(kTable);
        query.deleteRows();
        applyWhere(query, where);
        co_await query.execute();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    running.raiseUnlessOffline(failure);
    SyncQueue &queue = queue_ ? *queue_ : SyncQueue::instance();
    co_await queue.genDeleteWhere(kTable, where);
    for (const QString &key : mirrorKeys())
        co_await LocalDataCache::instance().deleteWhere(key, where);
}

// The patch may change a column that the filter tests, as renameSheet does with lap_nev, so the
// filter always describes the lines as they were before the change.
QCoro::Task<> BudgetService::updWhere(QJsonObject where, QJsonObject patch) {
    BudgetWrites::Guard running;
    backend::BackendClient &c = client();
    std::exception_ptr failure;
    try {
        backend::Query query = c.from(kTable);
        query.update(patch);
        applyWhere(query, where);
        co_await query.execute();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    running.raiseUnlessOffline(failure);
    SyncQueue &queue = queue_ ? *queue_ : SyncQueue::instance();
    co_await queue.genUpdateWhere(where, patch);
    for (const QString &key : mirrorKeys())
        co_await LocalDataCache::instance().patchWhere(key, where, patch);
}

QCoro::Task<std::optional<qint64>> BudgetService::addRow(QString kategoria, NewRow r) {
    QJsonObject row;
    // Without an open project the key is left out, not set to null; the draft is added later, in
    // ins.
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
    const double mennyiseg = r.mennyiseg.value_or(1);
    const double egysegar = r.egysegar.value_or(0);
    row.insert(QStringLiteral("megnevezes"), r.megnevezes.value_or(QString()));
    row.insert(QStringLiteral("kategoria"), kategoria);
    row.insert(QStringLiteral("mennyiseg"), mennyiseg);
    row.insert(QStringLiteral("egyseg"), QStringLiteral("days"));
    row.insert(QStringLiteral("szorzo"), 1);
    row.insert(QStringLiteral("egysegar"), egysegar);
    // The multiplier is fixed at 1 and so left out of the product: 3 at 5000 gives 15000, and with
    // neither value given 1 × 0 gives 0.
    row.insert(QStringLiteral("osszeg"), mennyiseg * egysegar);
    row.insert(QStringLiteral("deviza"), QStringLiteral("HUF"));
    row.insert(QStringLiteral("location_id"), orNull(r.locationId));
    row.insert(QStringLiteral("lap_nev"), orNull(r.lapNev));
    co_return co_await ins(row);
}

QCoro::Task<> BudgetService::addItem(QString megnevezes, QString kategoria, double mennyiseg,
                                     QString egyseg, double szorzo, double egysegar,
                                     std::optional<qint64> locationId) {
    QJsonObject row;
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("megnevezes"), megnevezes);
    row.insert(QStringLiteral("kategoria"), kategoria);
    row.insert(QStringLiteral("mennyiseg"), mennyiseg);
    row.insert(QStringLiteral("egyseg"), egyseg);
    row.insert(QStringLiteral("szorzo"), szorzo);
    row.insert(QStringLiteral("egysegar"), egysegar);
    // 2 × 1.5 × 10000 gives 30000. The id that ins returns is dropped below, so the caller learns
    // only that the insert went through or was queued.
    row.insert(QStringLiteral("osszeg"), mennyiseg * szorzo * egysegar);
    row.insert(QStringLiteral("deviza"), QStringLiteral("HUF"));
    row.insert(QStringLiteral("location_id"), orNull(locationId));
    row.insert(QStringLiteral("petty"), false);
    co_await ins(row);
}

QCoro::Task<> BudgetService::updateRow(qint64 id, QString megnevezes, double mennyiseg,
                                       QString egyseg, double szorzo, double egysegar,
                                       RowOptions options) {
    const QString deviza = options.deviza.value_or(QStringLiteral("HUF"));
    double osszeg = mennyiseg * szorzo * egysegar;
    // The total is kept in HUF whatever the currency: 2 × 1 × 100 in a foreign currency with a
    // factor of 400 gives 80000. For a HUF line a given factor is ignored.
    if (deviza != QLatin1String("HUF")) osszeg *= options.fxSzorzo.value_or(1);
    QJsonObject patch;
    patch.insert(QStringLiteral("megnevezes"), megnevezes);
    patch.insert(QStringLiteral("mennyiseg"), mennyiseg);
    patch.insert(QStringLiteral("egyseg"), egyseg);
    patch.insert(QStringLiteral("szorzo"), szorzo);
    patch.insert(QStringLiteral("egysegar"), egysegar);
    patch.insert(QStringLiteral("deviza"), deviza);
    patch.insert(QStringLiteral("osszeg"), osszeg);
    if (options.megjegyzes) patch.insert(QStringLiteral("megjegyzes"), *options.megjegyzes);
    co_await upd(id, patch);
}

QCoro::Task<> BudgetService::duplicateRow(BudgetItem item) {
    QJsonObject row;
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
    const double mennyiseg = item.mennyiseg.value_or(1);
    const double szorzo = item.szorzo.value_or(1);
    const double egysegar = item.egysegar.value_or(0);
    double osszeg = mennyiseg * szorzo * egysegar;
    // The total is worked out anew and not taken from item.osszeg, so a foreign line gets the
    // project's present rate, not the one it was saved with.
    if (item.deviza != QLatin1String("HUF")) osszeg *= projektFxRate();
    row.insert(QStringLiteral("megnevezes"), item.megnevezes);
    row.insert(QStringLiteral("kategoria"), orNull(item.kategoria));
    row.insert(QStringLiteral("mennyiseg"), mennyiseg);
    row.insert(QStringLiteral("egyseg"), item.egyseg.value_or(QStringLiteral("days")));
    row.insert(QStringLiteral("szorzo"), szorzo);
    row.insert(QStringLiteral("egysegar"), egysegar);
    row.insert(QStringLiteral("osszeg"), osszeg);
    row.insert(QStringLiteral("deviza"), item.deviza);
    row.insert(QStringLiteral("location_id"), orNull(item.locationId));
    row.insert(QStringLiteral("lap_nev"), orNull(item.lapNev));
    row.insert(QStringLiteral("petty"), item.petty);
    co_await ins(row);
}

// Unlike duplicateRow this keeps the values as they were: a missing number goes back as null, not
// as 1 or 0, and osszeg is copied without a new conversion. The row names no draft, so ins picks
// it.
QCoro::Task<std::optional<qint64>> BudgetService::restoreRow(BudgetItem item) {
    QJsonObject row;
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
    const auto number = [](const std::optional<double> &v) {
        return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
    };
    row.insert(QStringLiteral("megnevezes"), item.megnevezes);
    row.insert(QStringLiteral("kategoria"), orNull(item.kategoria));
    row.insert(QStringLiteral("mennyiseg"), number(item.mennyiseg));
    row.insert(QStringLiteral("egyseg"), orNull(item.egyseg));
    row.insert(QStringLiteral("szorzo"), number(item.szorzo));
    row.insert(QStringLiteral("egysegar"), number(item.egysegar));
    row.insert(QStringLiteral("osszeg"), number(item.osszeg));
    row.insert(QStringLiteral("deviza"), item.deviza);
    row.insert(QStringLiteral("location_id"), orNull(item.locationId));
    row.insert(QStringLiteral("megjegyzes"), orNull(item.megjegyzes));
    row.insert(QStringLiteral("petty"), item.petty);
    row.insert(QStringLiteral("petty_elado"), orNull(item.pettyElado));
    row.insert(QStringLiteral("petty_szamlaszam"), orNull(item.pettySzamlaszam));
    row.insert(QStringLiteral("petty_datum"),
               item.pettyDatum ? QJsonValue(item.pettyDatum->toString(Qt::ISODate))
                               : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("petty_netto"), number(item.pettyNetto));
    row.insert(QStringLiteral("petty_szemely"), orNull(item.pettySzemely));
    row.insert(QStringLiteral("petty_elkoltve"), item.pettyElkoltve);
    row.insert(QStringLiteral("petty_sorrend"),
               item.pettySorrend ? QJsonValue(*item.pettySorrend) : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("lap_nev"), orNull(item.lapNev));
    // 9999 stands for no sheet position and goes back as null; a position of 3 is written as 3.
    row.insert(QStringLiteral("lap_sorrend"),
               item.lapSorrend == 9999 ? QJsonValue(QJsonValue::Null) : QJsonValue(item.lapSorrend));
    co_return co_await ins(row);
}

QCoro::Task<> BudgetService::deleteRow(qint64 id) {
    co_await del(id);
}

QCoro::Task<> BudgetService::setItemOrders(QList<QPair<qint64, int>> orders) {
    // Started together; each one's failure is kept until all have ended.
    std::vector<QCoro::Task<>> tasks;
    auto failures = std::make_shared<QList<std::exception_ptr>>();
    // One slot per write is made in advance, so each task can store its failure under its own
    // index.
    for (int i = 0; i < orders.size(); ++i) failures->append(nullptr);
    for (int i = 0; i < orders.size(); ++i) {
        // The lambda captures nothing: its values are parameters, which are copied into the
        // coroutine's frame and so outlive the temporary lambda. `self` is a bare pointer, so the
        // service must live until the tasks have ended.
        tasks.push_back([](BudgetService *self, qint64 id, int position, int index,
                        std::shared_ptr<QList<std::exception_ptr>> out) -> QCoro::Task<> {
            try {
                QJsonObject patch;
                patch.insert(QStringLiteral("tetel_sorrend"), position);
                co_await self->upd(id, patch);
            } catch (...) {
                (*out)[index] = std::current_exception();
            }
        }(this, orders.at(i).first, orders.at(i).second, i, failures));
    }
    // Each task catches its own failure, so none throws here and the loop reaches the last one.
    // What is raised afterwards is the first failure in list order, not in time.
    for (QCoro::Task<> &t : tasks) co_await std::move(t);
    for (const std::exception_ptr &f : *failures)
        if (f) std::rethrow_exception(f);
}

QCoro::Task<> BudgetService::setSheetOrder(int position, std::optional<qint64> locationId,
                                           std::optional<QString> lapNev) {
    // The sheet's position is stored on each of its lines, so one filtered update sets it. When
    // sheetWhere throws, nothing has been sent yet, and the caller gets the exception on awaiting.
    const QJsonObject where = sheetWhere(locationId, lapNev);
    QJsonObject patch;
    patch.insert(QStringLiteral("lap_sorrend"), position);
    co_await updWhere(where, patch);
}

QCoro::Task<> BudgetService::renameSheet(std::optional<QString> lapNev,
                                         std::optional<qint64> locationId, QString newName) {
    const QJsonObject where = sheetWhere(locationId, lapNev);
    QJsonObject patch;
    // The filter above holds the old name and the patch the new one, trimmed: " Studio B " becomes
    // "Studio B".
    patch.insert(QStringLiteral("lap_nev"), newName.trimmed());
    co_await updWhere(where, patch);
}

QCoro::Task<> BudgetService::deleteSheet(std::optional<QString> lapNev,
                                         std::optional<qint64> locationId) {
    const QJsonObject where = sheetWhere(locationId, lapNev);
    co_await delWhere(where);
}

QCoro::Task<> BudgetService::setPetty(qint64 id, bool petty) {
    // Only the flag is in the patch, so the line's petty_ details stay stored when it is switched
    // off.
    QJsonObject patch;
    patch.insert(QStringLiteral("petty"), petty);
    co_await upd(id, patch);
}
