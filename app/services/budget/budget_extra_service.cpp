/*
 * Reads and writes the extra lines of the top sheet directly on the backend. Reading and adding
 * first settle which draft is meant, while updating and deleting need only the row's id. A
 * successful read is saved locally under a key made of project and draft, and that copy answers
 * when a later read fails. Writes leave the copy alone, so it changes only with the next
 * successful read.
 */
#include "services/budget/budget_extra_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <exception>

#include "platform/backend/backend_client.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_writes.h"
#include "services/offline/offline_util.h"
#include "services/offline/local_data_cache.h"
#include "services/session/project_context.h"

namespace {
const QString kTable = QStringLiteral("budget_extras");
}

BudgetExtraService::BudgetExtraService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &BudgetExtraService::client() const {
    return backend::requireClient(client_);
}

QString BudgetExtraService::cacheKey(std::optional<qint64> draft) {
    // Draft 42 of project p1 gives "budgetextra_p1_42".
    return QStringLiteral("budgetextra_") + currentProjectId().value_or(QStringLiteral("np")) +
           QLatin1Char('_') + QString::number(draft.value_or(0));
}

QCoro::Task<std::optional<qint64>> BudgetExtraService::draft() {
    if (const auto known = draftIdOf(QStringLiteral("top"))) co_return known;
    co_return co_await ensureFoDraft(QStringLiteral("top"), &client());
}

QCoro::Task<QList<BudgetExtra>> BudgetExtraService::fetchAll() {
    backend::BackendClient &c = client();
    const std::optional<qint64> d = co_await draft();
    // Taken after the draft lookup, which may wait. Nothing is awaited between this line and the
    // key, so the filter and the cache key name the same project.
    const std::optional<QString> project = currentProjectId();
    const QString key = cacheKey(d);
    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and the fallback has to await the cache.
    std::exception_ptr failure;
    QJsonArray rows;
    try {
        backend::Query query = c.from(kTable);
        query.select(QStringLiteral("id, megnevezes, osszeg"));
        // With no draft known the filter is left out, and the rows are limited by project alone.
        if (d) query.eq(QStringLiteral("draft_id"), *d);
        if (project) query.eq(QStringLiteral("project_id"), *project);
        // The id settles the order of rows with the same creation time.
        query.order(QStringLiteral("created_at")).order(QStringLiteral("id"));
        rows = co_await query.fetchAll();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const std::optional<QJsonArray> saved = co_await LocalDataCache::instance().loadRaw(key);
        if (!saved) std::rethrow_exception(failure);
        rows = *saved;
    } else {
        // An empty result is saved as well, so a later failed read then gives an empty list
        // instead of an error.
        co_await LocalDataCache::instance().saveRaw(key, rows);
    }
    QList<BudgetExtra> out;
    for (const QJsonValue &v : rows) out.append(BudgetExtra::fromMap(v.toObject()));
    co_return out;
}

QCoro::Task<qint64> BudgetExtraService::addRow() {
    // Held from before the draft lookup until the insert is done. A failed insert hands its text
    // to the guard and is thrown on to the caller.
    BudgetWrites::Guard running;
    backend::BackendClient &c = client();
    const std::optional<qint64> d = co_await draft();
    QJsonObject row;
    row.insert(QStringLiteral("draft_id"), d ? QJsonValue(*d) : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("megnevezes"), QString());
    row.insert(QStringLiteral("osszeg"), 0);
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
    backend::Query query = c.from(kTable);
    // Asking for the id makes the insert return the new row, which single() then reads.
    query.insert(row).select(QStringLiteral("id"));
    QJsonObject inserted;
    try {
        inserted = co_await query.single();
    } catch (const std::exception &e) {
        running.fail(errorText(e));
        throw;
    }
    co_return inserted.value(QStringLiteral("id")).toInteger();
}

QCoro::Task<> BudgetExtraService::updateRow(qint64 id, QString megnevezes,
                                            std::optional<double> osszeg) {
    QJsonObject patch;
    patch.insert(QStringLiteral("megnevezes"), megnevezes);
    // Without an amount the column stays out of the patch, so the stored amount is not
    // overwritten.
    if (osszeg) patch.insert(QStringLiteral("osszeg"), *osszeg);
    BudgetWrites::Guard running;
    backend::Query query = client().from(kTable);
    // The row is found by id alone, whichever document is active by now.
    query.update(patch).eq(QStringLiteral("id"), id);
    try {
        co_await query.execute();
    } catch (const std::exception &e) {
        running.fail(errorText(e));
        throw;
    }
}

// Like updateRow, this goes by the id alone and throws on failure after telling the guard.
QCoro::Task<> BudgetExtraService::deleteRow(qint64 id) {
    BudgetWrites::Guard running;
    backend::Query query = client().from(kTable);
    query.deleteRows().eq(QStringLiteral("id"), id);
    try {
        co_await query.execute();
    } catch (const std::exception &e) {
        running.fail(errorText(e));
        throw;
    }
}
