/*
 * Loads a project's timesheet days into a map by member and day, and writes runs of days back.
 * fetchAll passes loadRows to the network or cached read, and fromRows checks and converts what
 * comes back. setDay is a run of one day given to setDays, which sends one upsert and one delete
 * at most. When the connection fails, setDays queues what was not confirmed and makes the same
 * change in the cached rows. Both directions use one cache key per project, so queued changes show
 * up in the rows that reads use.
 */
#include "services/budget/crew/timesheet_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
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

// The order is that of the values in a list day. asRows and fromRows both pick columns by this
// index, so moving a name would shift values into the wrong column.
const QString kColumns[] = {QStringLiteral("member_id"), QStringLiteral("datum"),
                            QStringLiteral("dolgozott"), QStringLiteral("tulora"),
                            QStringLiteral("km")};

// The days as the cache keeps them, rows of named columns: a day that came as the list of
// timesheet_day_list ([member_id, datum, dolgozott, tulora, km]) becomes its row.
QJsonArray asRows(const QJsonArray &days) {
    // [7, "2024-05-03", true, 2, 40] becomes a row with member_id 7 and km 40. The names are
    // needed because setDays later finds cached rows by member_id and datum.
    QJsonArray rows;
    for (const QJsonValue &v : days) {
        if (!v.isArray()) {
            rows.append(v);
            continue;
        }
        const QJsonArray day = v.toArray();
        QJsonObject row;
        for (int i = 0; i < 5; ++i) row.insert(kColumns[i], day.at(i));
        rows.append(row);
    }
    return rows;
}

QCoro::Task<QJsonArray> loadRows(QPointer<backend::BackendClient> client, QString project) {
    backend::BackendClient &c = backend::requireClient(client);
    // The days as lists in one request, else as objects in one request; a backend without
    // either procedure gives the same rows page by page.
    for (const QString &procedure : {QStringLiteral("timesheet_day_list"), QStringLiteral("timesheet_rows")}) {
        try {
            const QJsonObject args{{QStringLiteral("p_project"), project}};
            backend::Query call = c.rpc(procedure, args);
            const QJsonValue all = co_await call.value();
            // A null answer is let through and toArray() turns it into an empty list, meaning no
            // days.
            if (!all.isArray() && !all.isNull()) bad(QStringLiteral("the days came as no list"));
            co_return all.toArray();
        } catch (const backend::QueryError &e) {
            // Only a missing procedure leads on to the next way of reading. Another query error
            // ends the read, so a refusal is not hidden by a second attempt.
            if (!e.isMissingProcedure()) throw;
        }
    }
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

// Accepts both shapes, and one bad row fails the whole read, so totals are not worked out from
// part of the days.
Timesheet TimesheetService::fromRows(const QJsonArray &rows) {
    Timesheet out;
    for (const QJsonValue &v : rows) {
        // A day is a row of named columns, or the list [member_id, datum, dolgozott, tulora, km].
        const bool list = v.isArray();
        const QJsonArray day = list ? v.toArray() : QJsonArray();
        const QJsonObject row = list ? QJsonObject() : v.toObject();
        if (list && day.size() != 5) bad(QStringLiteral("a day came as no list of five"));
        // A missing key reads as undefined, which the checks below treat like null. Only a value
        // of the wrong type is an error.
        const auto column = [&](int i) { return list ? day.at(i) : row.value(kColumns[i]); };
        const QJsonValue member = column(0);
        if (!member.isDouble()) bad(QStringLiteral("member_id is no number"));
        const QJsonValue datum = column(1);
        TimesheetEntry e;
        const QJsonValue worked = column(2);
        if (worked.isBool()) e.dolgozott = worked.toBool();
        else if (!worked.isNull() && !worked.isUndefined()) bad(QStringLiteral("dolgozott is no boolean"));
        const auto number = [&](int i) {
            const QJsonValue n = column(i);
            if (n.isDouble()) return n.toDouble();
            if (!n.isNull() && !n.isUndefined()) bad(kColumns[i] + QStringLiteral(" is no number"));
            return 0.0;
        };
        e.tulora = number(3);
        e.km = number(4);
        const QString key = datum.isString() ? datum.toString() : datum.toVariant().toString();
        // A second row for the same member and day replaces the first, so the last one read wins.
        out[qint64(member.toDouble())].insert(key, e);
    }
    return out;
}

QCoro::Task<Timesheet> TimesheetService::fetchAll() {
    const std::optional<QString> project = currentProjectId();
    // Without a project there is nothing to read: every project's days would come back.
    if (!project) co_return Timesheet{};
    const QPointer<backend::BackendClient> guard(&client());
    // The project id and the cache key are both fixed before the first wait, so a change of
    // project during the read cannot store one project's days under another's key.
    const QString p = *project;
    LocalDataCache::FetchFn load = [guard, p]() { return loadRows(guard, p); };
    const QString key = cacheKey();
    QCoro::Task<QJsonArray> read = NetworkOnlyRead::rows(key, std::move(load), networkOnly_, asRows);
    const QJsonArray rows = co_await std::move(read);
    co_return fromRows(rows);
}

QCoro::Task<> TimesheetService::setDay(qint64 memberId, QString datum, bool dolgozott, double tulora,
                                       double km) {
    QList<TimesheetDayWrite> one{{datum, dolgozott, tulora, km}};
    QCoro::Task<> write = setDays(memberId, std::move(one));
    co_await std::move(write);
}

namespace {

const QString kOnConflict = QStringLiteral("member_id,datum");

// A day is stored when it was worked or carries hours or kilometres, else it is removed.
bool keepsRow(const TimesheetDayWrite &d) { return d.dolgozott || d.tulora != 0 || d.km != 0; }

}  // namespace

QCoro::Task<> TimesheetService::setDays(qint64 memberId, QList<TimesheetDayWrite> days) {
    const std::optional<QString> project = currentProjectId();
    if (!project) throw std::runtime_error("no project is open: a timesheet day needs its project");
    // A day named twice is written as it was asked last (one upsert may not touch a row twice).
    QSet<QString> seen;
    // Walks from the end so the last mention of a day is kept, and removing an entry does not
    // shift those still to be visited: 05-01, 05-02, 05-01 leaves 05-02 and the later 05-01.
    for (qsizetype i = days.size() - 1; i >= 0; --i)
        if (seen.contains(days[i].datum)) days.removeAt(i);
        else seen.insert(days[i].datum);
    if (days.isEmpty()) co_return;
    // Lives until the coroutine ends, so it spans the requests and the queueing after them.
    BudgetWrites::Guard running;
    backend::BackendClient &c = client();
    const QString key = cacheKey();
    const QString userId = c.auth().currentSession().user.id;
    // Each day as the row it stores, or the match of the row it removes.
    QList<QJsonObject> rows;
    QJsonArray stored, removed;
    for (const TimesheetDayWrite &d : days) {
        QJsonObject row;
        if (keepsRow(d)) {
            row.insert(QStringLiteral("project_id"), *project);
            row.insert(QStringLiteral("member_id"), memberId);
            row.insert(QStringLiteral("datum"), d.datum);
            row.insert(QStringLiteral("dolgozott"), d.dolgozott);
            row.insert(QStringLiteral("tulora"), d.tulora);
            row.insert(QStringLiteral("km"), d.km);
            row.insert(QStringLiteral("created_by"), userId.isEmpty() ? QJsonValue() : QJsonValue(userId));
            stored.append(row);
        } else {
            // Member and day are enough to find the row; the same object serves as the match for
            // the queued delete and for the cached one.
            row.insert(QStringLiteral("member_id"), memberId);
            row.insert(QStringLiteral("datum"), d.datum);
            removed.append(d.datum);
        }
        // Appended for kept and removed days alike, so rows[i] belongs to days[i]; the queueing
        // loop relies on that.
        rows.append(row);
    }
    // The kept days go first, then the removed ones; what did not reach the backend is queued.
    bool storedSent = stored.isEmpty();
    std::exception_ptr failure;
    try {
        if (!storedSent) {
            backend::Query query = c.from(kTable);
            query.upsert(stored, kOnConflict);
            co_await query.execute();
            // Set only once the upsert has gone through. If the delete then fails offline, a run
            // of 3 kept and 2 removed days queues just the 2 deletes; if the upsert itself fails,
            // all 5 are queued.
            storedSent = true;
        }
        if (!removed.isEmpty()) {
            backend::Query query = c.from(kTable);
            query.deleteRows().eq(QStringLiteral("member_id"), memberId).inFilter(QStringLiteral("datum"), removed);
            co_await query.execute();
        }
        co_return;
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the exception is kept and the
        // queueing happens after it.
        failure = std::current_exception();
    }
    // Only a lost connection gets past this line. Other failures, such as a refused write, go to
    // the caller before anything is queued or cached.
    running.raiseUnlessOffline(failure);
    SyncQueue &queue = queue_ ? *queue_ : SyncQueue::instance();
    const QStringList keyColumns{QStringLiteral("member_id"), QStringLiteral("datum")};
    for (qsizetype i = 0; i < days.size(); ++i) {
        const QJsonObject &row = rows[i];
        if (keepsRow(days[i])) {
            // These days already reached the backend; queueing them again would repeat the write.
            if (storedSent) continue;
            co_await queue.genUpsert(kTable, kOnConflict, row);
            co_await LocalDataCache::instance().upsertRow(key, keyColumns, row);
        } else {
            // The queue takes the change before the cached rows do, so if queueing throws, the
            // cache does not show a removal that nothing will send.
            co_await queue.genDeleteWhere(kTable, row);
            co_await LocalDataCache::instance().deleteWhere(key, row);
        }
    }
}
