/*
 * Reads, adds, changes and deletes crew invoices, keeping the backend table and the local cached
 * rows in step. Reads go through the cache with loadRows as the network side, and byMember then
 * groups the rows by member in date order. The three writes share one order: take the cache key,
 * send the request, check the answer, and only then touch the cache. A request that throws
 * therefore leaves the cached rows as they were.
 */
#include "services/budget/crew/timesheet_invoice_service.h"

#include <QJsonObject>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/backend/backend_client.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"

namespace {

const QString kTable = QStringLiteral("timesheet_invoices");

// An absent text becomes an explicit JSON null, so an update clears the column; leaving the key
// out would keep the old value.
QJsonValue orNull(const std::optional<QString> &t) { return t ? QJsonValue(*t) : QJsonValue(); }

// The client pointer and project id are taken by value, so the suspended coroutine owns them even
// after the lambda that started it is gone.
QCoro::Task<QJsonArray> loadRows(QPointer<backend::BackendClient> client,
                                 std::optional<QString> project) {
    backend::BackendClient &c = backend::requireClient(client);
    backend::Query query = c.from(kTable);
    query.select(TimesheetInvoiceService::columns());
    if (project) query.eq(QStringLiteral("project_id"), *project);
    query.order(QStringLiteral("id"));
    co_return co_await query.fetchAll();
}

// Each member's invoices by date text; equal dates keep their read order.
InvoiceMap byMember(const QList<TimesheetInvoice> &invoices) {
    // Sorts positions instead of the invoices themselves. Dates 05-10, 05-02, 05-10 give the order
    // 1, 0, 2, so the two equal dates stay as read.
    std::vector<int> order(invoices.size());
    for (int i = 0; i < int(order.size()); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&invoices](int a, int b) { return invoices[a].datum < invoices[b].datum; });
    InvoiceMap out;
    for (const int i : order) out[invoices[i].member_id].append(invoices[i]);
    return out;
}

}  // namespace

TimesheetInvoiceService::TimesheetInvoiceService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &TimesheetInvoiceService::client() const {
    return backend::requireClient(client_);
}

QString TimesheetInvoiceService::_cacheKey() {
    return QStringLiteral("timesheet_invoices_") + currentProjectId().value_or(QStringLiteral("np"));
}

// fetchAll and create ask for the same columns, so a row added to the cache has the same shape as
// the rows read into it.
const QString &TimesheetInvoiceService::columns() {
    static const QString c =
        QStringLiteral("id, member_id, datum, osszeg, szamlaszam, allapot, megjegyzes");
    return c;
}

// Text of white space alone counts as none, so create and update store null for it and not an
// empty string.
std::optional<QString> TimesheetInvoiceService::_ures(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

QCoro::Task<InvoiceMap> TimesheetInvoiceService::fetchAll() {
    // The QPointer turns null if the client is destroyed, so a late load goes through
    // requireClient and not through a dangling pointer.
    const QPointer<backend::BackendClient> guard(&client());
    const std::optional<QString> project = currentProjectId();
    LocalDataCache::FetchFn load = [guard, project]() { return loadRows(guard, project); };
    const QJsonArray rows = co_await LocalDataCache::instance().racedRows(_cacheKey(), std::move(load));
    co_return byMember(TimesheetInvoice::fromRows(rows));
}

QCoro::Task<TimesheetInvoice> TimesheetInvoiceService::create(qint64 memberId, QString datum,
                                                              double osszeg,
                                                              std::optional<QString> szamlaszam,
                                                              QString allapot,
                                                              std::optional<QString> megjegyzes) {
    // Taken before the request is awaited: if the open project changes meanwhile, the row still
    // goes to the cached rows of the project it was created under.
    const QString key = _cacheKey();
    QJsonObject row;
    if (const std::optional<QString> project = currentProjectId())
        row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("member_id"), memberId);
    row.insert(QStringLiteral("datum"), datum);
    row.insert(QStringLiteral("osszeg"), osszeg);
    row.insert(QStringLiteral("szamlaszam"), orNull(_ures(szamlaszam)));
    row.insert(QStringLiteral("allapot"), allapot);
    row.insert(QStringLiteral("megjegyzes"), orNull(_ures(megjegyzes)));
    backend::Query query = client().from(kTable);
    query.insert(row).select(columns());
    const QJsonObject stored = co_await query.single();
    // Parsed before the cache is touched, so a row that fails to parse is not added there.
    const TimesheetInvoice invoice = TimesheetInvoice::fromRow(stored);
    co_await LocalDataCache::instance().insertRow(key, stored);
    co_return invoice;
}

QCoro::Task<> TimesheetInvoiceService::update(qint64 id, QString datum, double osszeg,
                                              std::optional<QString> szamlaszam, QString allapot,
                                              std::optional<QString> megjegyzes) {
    const QString key = _cacheKey();
    // Holds no member_id, so an invoice stays with its member. The same patch later goes to the
    // cached row, with the texts already trimmed.
    QJsonObject patch;
    patch.insert(QStringLiteral("datum"), datum);
    patch.insert(QStringLiteral("osszeg"), osszeg);
    patch.insert(QStringLiteral("szamlaszam"), orNull(_ures(szamlaszam)));
    patch.insert(QStringLiteral("allapot"), allapot);
    patch.insert(QStringLiteral("megjegyzes"), orNull(_ures(megjegyzes)));
    backend::Query query = client().from(kTable);
    query.update(patch).eq(QStringLiteral("id"), id);
    // A row the caller may not change updates nothing without an error: ask for it back.
    query.select(QStringLiteral("id"));
    const QJsonArray changed = co_await query.rows();
    if (changed.isEmpty())
        throw std::runtime_error("the invoice was not changed: it is gone or may not be changed");
    co_await LocalDataCache::instance().patchRow(key, QJsonValue(id), patch);
}

QCoro::Task<> TimesheetInvoiceService::remove(qint64 id) {
    const QString key = _cacheKey();
    backend::Query query = client().from(kTable);
    // Asks for the deleted ids back, because a delete that matches no row is not an error by
    // itself; an empty answer is how the failure below is noticed.
    query.deleteRows().eq(QStringLiteral("id"), id).select(QStringLiteral("id"));
    const QJsonArray gone = co_await query.rows();
    if (gone.isEmpty())
        throw std::runtime_error("the invoice was not deleted: it is gone or may not be deleted");
    // Runs only after the backend has confirmed the delete, so a refused one leaves the invoice in
    // the cached rows.
    co_await LocalDataCache::instance().deleteRow(key, QJsonValue(id));
}
