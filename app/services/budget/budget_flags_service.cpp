/*
 * Keeps per-project settings for budget sheets: whether a sheet counts, which of its sections are
 * off, and its szin value. Reading turns rows into a map by sheet key, and aktivak() uses that map
 * to filter budget items. The setters all go through upsert(), which writes only the columns it is
 * given and then merges them into the locally saved rows. That local copy is what fetchAll() falls
 * back on when the backend cannot be read.
 */
#include "services/budget/budget_flags_service.h"

#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <exception>

#include "platform/backend/backend_client.h"
#include "services/budget/budget_writes.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/offline_util.h"
#include "services/session/project_context.h"

namespace {
const QString kTable = QStringLiteral("budget_lap_flags");
}

BudgetFlagsService::BudgetFlagsService(backend::BackendClient &client) : client_(&client) {}

QString BudgetFlagsService::cacheKey(const QString &projectId) {
    return QStringLiteral("budgetflags_") + projectId;
}

// Tolerates missing or oddly typed columns by using defaults. If two rows have the same key, the
// later one wins.
QMap<QString, LapFlag> BudgetFlagsService::fromRows(const QJsonArray &rows) {
    QMap<QString, LapFlag> map;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const QJsonValue key = row.value(QStringLiteral("lap_kulcs"));
        LapFlag f;
        const QJsonValue aktiv = row.value(QStringLiteral("aktiv"));
        // Only an explicit false switches a sheet off; a missing, null or non-boolean value leaves
        // it on.
        f.aktiv = !(aktiv.isBool() && !aktiv.toBool());
        const QJsonValue off = row.value(QStringLiteral("off_szekciok"));
        // Anything but a list leaves no section off. Entries that are not strings are turned into
        // text, so that they can match a category name.
        if (off.isArray())
            for (const QJsonValue &k : off.toArray())
                f.offSzekciok.insert(k.isString() ? k.toString() : k.toVariant().toString());
        const QJsonValue szin = row.value(QStringLiteral("szin"));
        f.szin = szin.isNull() || szin.isUndefined() ? QString() : szin.toVariant().toString();
        map.insert(key.isString() ? key.toString() : key.toVariant().toString(), f);
    }
    return map;
}

QCoro::Task<QMap<QString, LapFlag>> BudgetFlagsService::fetchAll() {
    const std::optional<QString> project = currentProjectId();
    // With no project open the map is empty, which aktivak() takes as no filtering.
    if (!project) co_return {};
    const QString key = cacheKey(*project);
    std::exception_ptr failure;
    QJsonArray rows;
    try {
        backend::Query query = backend::requireClient(client_).from(kTable);
        query.select(QStringLiteral("lap_kulcs, aktiv, off_szekciok, szin"))
            .eq(QStringLiteral("project_id"), *project)
            .order(QStringLiteral("id"));
        rows = co_await query.fetchAll();
    } catch (...) {
        // Kept for later because the cache cannot be awaited inside the handler. It is thrown
        // again only when no saved rows exist.
        failure = std::current_exception();
    }
    if (failure) {
        const std::optional<QJsonArray> saved = co_await LocalDataCache::instance().loadRaw(key);
        if (!saved) std::rethrow_exception(failure);
        rows = *saved;
    } else {
        co_await LocalDataCache::instance().saveRaw(key, rows);
    }
    co_return fromRows(rows);
}

// An item is dropped when its sheet is off or its category is among the sheet's off sections; a
// sheet without an entry keeps all its items. With "x" off on a sheet, its "x" items go and its
// other items stay in their order.
QList<BudgetItem> BudgetFlagsService::aktivak(const QList<BudgetItem> &items,
                                              const QMap<QString, LapFlag> &flags) {
    if (flags.isEmpty()) return items;
    QList<BudgetItem> out;
    out.reserve(items.size());
    for (const BudgetItem &item : items) {
        const auto it = flags.constFind(item.sheetKey());
        if (it != flags.constEnd()) {
            if (!it->aktiv) continue;
            // An item without a category belongs to "other", so switching "other" off hides it
            // too.
            if (it->offSzekciok.contains(item.kategoria.value_or(QStringLiteral("other")))) continue;
        }
        out.append(item);
    }
    return out;
}

// Does nothing when no project is open. The local copy is touched only after the backend has
// accepted the write, so a failed write leaves it as it was.
QCoro::Task<> BudgetFlagsService::upsert(QString lapKulcs, QJsonObject columns) {
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return;
    columns.insert(QStringLiteral("project_id"), *project);
    columns.insert(QStringLiteral("lap_kulcs"), lapKulcs);
    BudgetWrites::Guard running;
    backend::Query query = backend::requireClient(client_).from(kTable);
    // Project and sheet key together identify the row, so writing the same sheet again updates its
    // row instead of adding a second one.
    query.upsert(columns, QStringLiteral("project_id,lap_kulcs"));
    try {
        co_await query.execute();
    } catch (const std::exception &e) {
        running.fail(errorText(e));
        throw;
    }
    // The rows kept for an offline read take the write too, so that they are never older than
    // it (a screen shows the written flag without reading the flags again).
    const QString key = cacheKey(*project);
    std::optional<QJsonArray> saved = co_await LocalDataCache::instance().loadRaw(key);
    // With nothing saved yet, nothing is started here: a list holding just this row would later
    // pass for the project's full set of flags.
    if (!saved) co_return;
    // fetchAll() does not select this column, so the saved rows do not carry it either.
    columns.remove(QStringLiteral("project_id"));
    bool found = false;
    for (qsizetype i = 0; i < saved->size(); ++i) {
        QJsonObject row = saved->at(i).toObject();
        if (row.value(QStringLiteral("lap_kulcs")).toString() != lapKulcs) continue;
        // Only the written columns are replaced; the row's other settings stay.
        for (auto it = columns.constBegin(); it != columns.constEnd(); ++it) row.insert(it.key(), it.value());
        saved->replace(i, row);
        found = true;
    }
    // The new row may hold a single setting. fromRows() fills in the rest, so a row without aktiv
    // reads as on.
    if (!found) saved->append(columns);
    co_await LocalDataCache::instance().saveRaw(key, *saved);
}

// The list stores the sections that are off, so switching one on removes it. The whole list is
// written each time, which means current must be the sheet's full set: with "a" and "b" off,
// switching "b" on writes just "a".
QCoro::Task<> BudgetFlagsService::setSzekcio(QString lapKulcs, QString kategoria, bool on,
                                             QSet<QString> current) {
    if (on)
        current.remove(kategoria);
    else
        current.insert(kategoria);
    QStringList list(current.begin(), current.end());
    // A QSet has no fixed order; sorting makes equal sets give the same stored list.
    std::sort(list.begin(), list.end());
    QJsonObject columns;
    columns.insert(QStringLiteral("off_szekciok"), QJsonArray::fromStringList(list));
    co_await upsert(lapKulcs, columns);
}

QCoro::Task<> BudgetFlagsService::setSzin(QString lapKulcs, QString szin) {
    QJsonObject columns;
    columns.insert(QStringLiteral("szin"), szin);
    co_await upsert(lapKulcs, columns);
}

// The off sections are not sent along, so they are still there when the sheet is switched on
// again.
QCoro::Task<> BudgetFlagsService::setLapAktiv(QString lapKulcs, bool aktiv) {
    QJsonObject columns;
    columns.insert(QStringLiteral("aktiv"), aktiv);
    co_await upsert(lapKulcs, columns);
}
