#include "services/budget/crew/timesheet_service.h"

#include <QJsonObject>
#include <stdexcept>

#include "models/budget_format_error.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_writes.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/network_only_read.h"
#include "services/offline/sync_queue.h"
#include "services/session/project_context.h"

namespace {

const QString kTable = QStringLiteral("timesheet_entries");

[[noreturn]] void bad(const QString &what) {
    throw BudgetFormatError(QStringLiteral("timesheet entry: %1").arg(what).toStdString());
}

QCoro::Task<QJsonArray> loadRows(QPointer<backend::BackendClient> client, QString project) {
    backend::BackendClient &c = backend::requireClient(client);
    backend::Query query = c.from(kTable);
    query.select(QStringLiteral("member_id, datum, dolgozott, tulora, km"))
        .eq(QStringLiteral("project_id"), project)
        .order(QStringLiteral("id"));
    co_return co_await query.fetchAll();
}

}  // namespace

TimesheetService::TimesheetService(backend::BackendClient &client, SyncQueue *queue)
    : client_(&client), queue_(queue) {}

backend::BackendClient &TimesheetService::client() const { return backend::requireClient(client_); }

QString TimesheetService::cacheKey() {
    return QStringLiteral("timesheet_") + currentProjectId().value_or(QStringLiteral("np"));
}

Timesheet TimesheetService::fromRows(const QJsonArray &rows) {
    Timesheet out;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const QJsonValue member = row.value(QStringLiteral("member_id"));
        if (!member.isDouble()) bad(QStringLiteral("member_id is no number"));
        const QJsonValue datum = row.value(QStringLiteral("datum"));
        TimesheetEntry e;
        const QJsonValue worked = row.value(QStringLiteral("dolgozott"));
        if (worked.isBool()) e.dolgozott = worked.toBool();
        else if (!worked.isNull() && !worked.isUndefined()) bad(QStringLiteral("dolgozott is no boolean"));
        const auto number = [&row](const QString &column) {
            const QJsonValue n = row.value(column);
            if (n.isDouble()) return n.toDouble();
            if (!n.isNull() && !n.isUndefined()) bad(column + QStringLiteral(" is no number"));
            return 0.0;
        };
        e.tulora = number(QStringLiteral("tulora"));
        e.km = number(QStringLiteral("km"));
        const QString key = datum.isString() ? datum.toString() : datum.toVariant().toString();
        out[qint64(member.toDouble())].insert(key, e);
    }
    return out;
}

QCoro::Task<Timesheet> TimesheetService::fetchAll() {
    const std::optional<QString> project = currentProjectId();
    // Without a project there is nothing to read: every project's days would come back.
    if (!project) co_return Timesheet{};
    const QPointer<backend::BackendClient> guard(&client());
    const QString p = *project;
    LocalDataCache::FetchFn load = [guard, p]() { return loadRows(guard, p); };
    const QString key = cacheKey();
    QCoro::Task<QJsonArray> read = NetworkOnlyRead::rows(key, std::move(load), networkOnly_);
    const QJsonArray rows = co_await std::move(read);
    co_return fromRows(rows);
}

QCoro::Task<> TimesheetService::setDay(qint64 memberId, QString datum, bool dolgozott, double tulora,
                                       double km) {
    const std::optional<QString> project = currentProjectId();
    if (!project) throw std::runtime_error("no project is open: a timesheet day needs its project");
    BudgetWrites::Guard running;
    backend::BackendClient &c = client();
    const QString key = cacheKey();
    const bool store = dolgozott || tulora != 0 || km != 0;
    QJsonObject row;
    row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("member_id"), memberId);
    row.insert(QStringLiteral("datum"), datum);
    row.insert(QStringLiteral("dolgozott"), dolgozott);
    row.insert(QStringLiteral("tulora"), tulora);
    row.insert(QStringLiteral("km"), km);
    const QString userId = c.auth().currentSession().user.id;
    row.insert(QStringLiteral("created_by"), userId.isEmpty() ? QJsonValue() : QJsonValue(userId));
    QJsonObject where;
    where.insert(QStringLiteral("member_id"), memberId);
    where.insert(QStringLiteral("datum"), datum);
    std::exception_ptr failure;
    try {
        backend::Query query = c.from(kTable);
        if (store) query.upsert(row, QStringLiteral("member_id,datum"));
        else query.deleteRows().eq(QStringLiteral("member_id"), memberId).eq(QStringLiteral("datum"), datum);
        co_await query.execute();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    running.raiseUnlessOffline(failure);
    SyncQueue &queue = queue_ ? *queue_ : SyncQueue::instance();
    if (store) {
        co_await queue.genUpsert(kTable, QStringLiteral("member_id,datum"), row);
        const QStringList keyColumns{QStringLiteral("member_id"), QStringLiteral("datum")};
        co_await LocalDataCache::instance().upsertRow(key, keyColumns, row);
    } else {
        co_await queue.genDeleteWhere(kTable, where);
        co_await LocalDataCache::instance().deleteWhere(key, where);
    }
}
