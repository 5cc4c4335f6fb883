/*
 * Reads and writes the crew plan of the open project and its document, along with the phases,
 * holidays and shoot days drawn around it. Reads build a loader that captures its values and hand
 * it to a cache layer, which gets JSON rows that are then mapped to models. Crew writes build a
 * patch under a BudgetWrites::Guard and go out through OfflineWrite, while phase writes go
 * straight to the backend. The many-row day saves try one procedure call first, then fall back to
 * row-by-row saves or to the offline queue. The cost is worked out with the same formula in
 * updateRow and daysPatch, so a change to one must be made in the other.
 */
#include "services/budget/crew/team_service.h"

#include "services/budget/crew/timesheet_invoice_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <stdexcept>

#include "models/day_key.h"
#include "models/project.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_writes.h"
#include "services/budget/crew/timesheet_service.h"
#include "services/frame/error_reporter.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/network_only_read.h"
#include "services/offline/offline_write.h"
#include "services/offline/sync_queue.h"
#include "services/session/project_context.h"

namespace {

const QString kTeam = QStringLiteral("budget_team");
const QString kPhases = QStringLiteral("budget_phases");

// An empty optional becomes JSON null, not a missing key, so a write that uses it clears the
// column instead of leaving the old value.
QJsonValue orNull(const std::optional<qint64> &v) { return v ? QJsonValue(*v) : QJsonValue(); }
QJsonValue orNull(const std::optional<double> &v) { return v ? QJsonValue(*v) : QJsonValue(); }

// The positive days of a day map as a JSON object, and their number.
QJsonObject positiveDays(const QList<QPair<QString, double>> &napszamok, int *count) {
    QJsonObject days;
    for (const auto &[key, value] : napszamok)
        if (value > 0) days.insert(key, value);
    // The number is the object's size, so a key given twice counts once, with its last positive
    // value. A part day counts as one: values 1, 0 and 0.5 on three dates give 2.
    if (count) *count = int(days.size());
    return days;
}

// Callers run this before they open their write guard or build a row, so a missing project ends
// the call with nothing written. The result holds a value whenever it returns, which is why
// callers dereference it unchecked.
std::optional<QString> requireProject() {
    std::optional<QString> project = currentProjectId();
    if (!project) throw std::runtime_error("no project is open: the crew plan needs its project");
    return project;
}

// In SQL an equality test with null matches no row, so rows without a document need the separate
// "is null" filter.
void filterDraft(backend::Query &q, const std::optional<qint64> &draft) {
    if (draft) q.eq(QStringLiteral("draft_id"), *draft);
    else q.isFilter(QStringLiteral("draft_id"), QJsonValue());
}

// The arguments are taken by value because the coroutine's frame must keep them across its
// suspensions. The client comes as a QPointer and is resolved when the load runs, which can be
// later than when fetchAll built the closure.
QCoro::Task<QJsonArray> loadTeam(QPointer<backend::BackendClient> client, QString project,
                                 std::optional<qint64> draft) {
    backend::BackendClient &c = backend::requireClient(client);
    backend::Query q = c.from(kTeam);
    q.select(TeamService::columns()).eq(QStringLiteral("project_id"), project);
    filterDraft(q, draft);
    // Rows can share a sort_order, since duplicateRow gives the copy its original's number plus
    // one. The creation time and then the id settle such ties, so the same rows come back in the
    // same order on each read.
    q.order(QStringLiteral("sort_order"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("created_at"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("id"));
    co_return co_await q.fetchAll();
}

QCoro::Task<QJsonArray> loadPhases(QPointer<backend::BackendClient> client, QString project,
                                   std::optional<qint64> draft) {
    backend::BackendClient &c = backend::requireClient(client);
    backend::Query q = c.from(kPhases);
    q.select(QStringLiteral("id, nev, tipus, start_date, days")).eq(QStringLiteral("project_id"), project);
    filterDraft(q, draft);
    // Phases without a start date go to the end. The creation time and the id settle equal dates,
    // as in loadTeam.
    q.order(QStringLiteral("start_date"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("created_at"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("id"));
    co_return co_await q.fetchAll();
}

QCoro::Task<QJsonArray> loadHolidays(QPointer<backend::BackendClient> client, QString from, QString to) {
    backend::BackendClient &c = backend::requireClient(client);
    backend::Query q = c.from(QStringLiteral("holiday_calendar"));
    // Both ends of the range are included, and entries of the calendar with another type than
    // "holiday" are left out.
    q.select(QStringLiteral("date, name, type"))
        .eq(QStringLiteral("country"), QStringLiteral("HU"))
        .eq(QStringLiteral("type"), QStringLiteral("holiday"))
        .gte(QStringLiteral("date"), from)
        .lte(QStringLiteral("date"), to)
        .order(QStringLiteral("date"));
    co_return co_await q.fetchAll();
}

QCoro::Task<QJsonArray> loadShoots(QPointer<backend::BackendClient> client, QString project) {
    backend::BackendClient &c = backend::requireClient(client);
    backend::Query q = c.from(QStringLiteral("locations"));
    // A location without a shoot start has no first day to count from, so it is already left out
    // in the query.
    q.select(QStringLiteral("id, shoot_start, shoot_days, hold_napok"))
        .eq(QStringLiteral("project_id"), project)
        .notFilter(QStringLiteral("shoot_start"), QStringLiteral("is"), QJsonValue())
        .order(QStringLiteral("id"));
    co_return co_await q.fetchAll();
}

}  // namespace

TeamService::TeamService(backend::BackendClient &client, SyncQueue *queue, ErrorReporter *reporter)
    : client_(&client), queue_(queue), reporter_(reporter) {}

// client_ is a QPointer, which turns null when the client object is destroyed. The methods take
// the client through here so that this is checked at each use, not just at construction.
backend::BackendClient &TeamService::client() const { return backend::requireClient(client_); }

// TeamMember::fromMap sees just these columns when fetchAll reads, so a new model field has to be
// named here as well. The saved napok and osszeg are not among them: the saves write both, but
// this read does not bring them back.
const QString &TeamService::columns() {
    static const QString c = QStringLiteral(
        "id, nev, pozicio, napidij, ot_rate, fuel_per_km, expected_ot, expected_km, actual_ot, "
        "actual_km, atalany, napszamok, user_id, is_active, sort_order");
    return c;
}

QString TeamService::cacheKey() {
    const std::optional<qint64> d = draftIdOf(QStringLiteral("team"));
    // Project "p7" with document 12 gives "team_p7_12"; with neither known it is "team_np_fo". The
    // key follows the project and document open at the moment of the call, so a method that must
    // stay with one plan takes it once and keeps it.
    return QStringLiteral("team_") + currentProjectId().value_or(QStringLiteral("np")) +
           QLatin1Char('_') + (d ? QString::number(*d) : QStringLiteral("fo"));
}

QString TeamService::phasesKey() {
    const std::optional<qint64> d = draftIdOf(QStringLiteral("team"));
    return QStringLiteral("phases_") + currentProjectId().value_or(QStringLiteral("np")) +
           QLatin1Char('_') + (d ? QString::number(*d) : QStringLiteral("fo"));
}

// A document that is already known is used at once, and only otherwise is ensureFoDraft awaited.
// The answer can still be empty, and filterDraft then picks the rows that have no document.
QCoro::Task<std::optional<qint64>> TeamService::draft() {
    if (const std::optional<qint64> d = draftIdOf(QStringLiteral("team"))) co_return d;
    co_return co_await ensureFoDraft(QStringLiteral("team"), &client());
}

QCoro::Task<QList<TeamMember>> TeamService::fetchAll() {
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return QList<TeamMember>{};
    const QString key = cacheKey();
    const std::optional<qint64> d = co_await draft();
    const QPointer<backend::BackendClient> guard(&client());
    const QString p = *project;
    // The loader captures copies and a guarded pointer instead of `this`, so it does not depend on
    // this service or this call still existing when the cache layer runs it.
    LocalDataCache::FetchFn load = [guard, p, d]() { return loadTeam(guard, p, d); };
    QCoro::Task<QJsonArray> read = NetworkOnlyRead::rows(key, std::move(load), networkOnly_);
    const QJsonArray rows = co_await std::move(read);
    QList<TeamMember> out;
    out.reserve(rows.size());
    for (const QJsonValue &v : rows) out.append(TeamMember::fromMap(v.toObject()));
    co_return out;
}

QCoro::Task<QList<TeamMember>> TeamService::fetchWithActuals() {
    // The three reads run side by side; each is awaited, whatever the others did.
    TimesheetService timesheet(client(), queue_);
    // The timesheet read has to follow the same rule as the crew rows; otherwise an export could
    // mix fresh rows with cached days.
    timesheet.setNetworkOnly(networkOnly_);
    TimesheetInvoiceService invoiceService(client());
    // A QCoro task starts running when it is called, so all three reads are under way before the
    // first co_await below, which merely collects a result.
    QCoro::Task<QList<TeamMember>> rowsRead = fetchAll();
    QCoro::Task<Timesheet> daysRead = timesheet.fetchAll();
    QCoro::Task<InvoiceMap> invoicesRead = invoiceService.fetchAll();
    QList<TeamMember> members;
    // Failures are held back until all three reads have ended, because the reads use the local
    // service objects above. Leaving at the first exception would destroy those objects while a
    // read could still be running.
    std::exception_ptr rowsFailure, daysFailure, invoicesFailure;
    try {
        members = co_await std::move(rowsRead);
    } catch (...) {
        rowsFailure = std::current_exception();
    }
    Timesheet actuals;
    try {
        actuals = co_await std::move(daysRead);
    } catch (...) {
        daysFailure = std::current_exception();
    }
    // The rows that invoices hang on; when the invoices cannot be read, every row counts.
    std::optional<InvoiceMap> invoices;
    try {
        invoices = co_await std::move(invoicesRead);
    } catch (...) {
        invoicesFailure = std::current_exception();
    }
    // Without members there is nothing to return, so this failure ends the call. The other two
    // only reduce the detail and are reported while the members still go out.
    if (rowsFailure) std::rethrow_exception(rowsFailure);
    // The members keep their stored actuals; the failure is not hidden.
    ErrorReporter &r = reporter_ ? *reporter_ : ErrorReporter::instance();
    if (daysFailure) r.reportEscaped(daysFailure, QStringLiteral("crew plan: timesheet read"));
    if (invoicesFailure) r.reportEscaped(invoicesFailure, QStringLiteral("crew plan: invoice read"));
    // With the invoices read, a row counts as invoiced only when it has a non-empty entry. With
    // the read failed, `invoices` is empty and each row is marked.
    for (TeamMember &m : members) m.invoiced = !invoices || !invoices->value(m.id).isEmpty();
    for (TeamMember &m : members) {
        const auto it = actuals.constFind(m.id);
        if (it == actuals.constEnd()) continue;
        double ot = 0, km = 0;
        // Tells "worked, but without overtime" from "no worked day". The first replaces the stored
        // actuals with zeros, the second leaves them alone.
        bool any = false;
        for (const TimesheetEntry &e : *it) {
            // Entries not marked as worked add nothing, even if they carry figures. Worked days of
            // 2 h and 10 km and of 1 h and 5 km, plus an unworked day with 30 km, give 3 h and 15
            // km.
            if (!e.dolgozott) continue;
            any = true;
            ot += e.tulora;
            km += e.km;
        }
        if (any) m = m.withActual(ot, km);
    }
    co_return members;
}

QCoro::Task<qint64> TeamService::addRow(QString nev, QString pozicio, std::optional<QString> userId) {
    const std::optional<QString> project = requireProject();
    BudgetWrites::Guard running;
    QJsonObject row;
    // The document is awaited before cacheKey() is called below, as finding it may first need
    // ensureFoDraft.
    row.insert(QStringLiteral("draft_id"), orNull(co_await draft()));
    row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("nev"), nev);
    row.insert(QStringLiteral("pozicio"), pozicio);
    if (userId) row.insert(QStringLiteral("user_id"), *userId);
    // A new row starts with a day rate of 0 and an empty day map, so it has no planned days until
    // updateRow or a day save fills them in.
    row.insert(QStringLiteral("napidij"), 0);
    row.insert(QStringLiteral("napszamok"), QJsonObject());
    QCoro::Task<qint64> write = OfflineWrite::insReturning(client(), kTeam, cacheKey(), row, queue_);
    // The message is handed to the guard and the exception goes on to the caller, so both learn of
    // the failure. The other guarded single-row writes follow the same pattern.
    try {
        co_return co_await std::move(write);
    } catch (const std::exception &e) {
        running.fail(QString::fromUtf8(e.what()));
        throw;
    }
}

QCoro::Task<> TeamService::updateRow(qint64 id, QString nev, QString pozicio, double napidij,
                                     std::optional<double> atalany,
                                     QList<QPair<QString, double>> napszamok, TeamRowChange change) {
    BudgetWrites::Guard running;
    int napok = 0;
    const QJsonObject days = positiveDays(napszamok, &napok);
    QJsonObject patch;
    patch.insert(QStringLiteral("nev"), nev);
    patch.insert(QStringLiteral("pozicio"), pozicio);
    patch.insert(QStringLiteral("napidij"), napidij);
    // A value that is not given stays out of the patch, so its stored column is untouched. The
    // lump sum below differs: it is written each time, and none given means null.
    if (change.otRate) patch.insert(QStringLiteral("ot_rate"), *change.otRate);
    if (change.fuelPerKm) patch.insert(QStringLiteral("fuel_per_km"), *change.fuelPerKm);
    if (change.expectedOt) patch.insert(QStringLiteral("expected_ot"), *change.expectedOt);
    if (change.expectedKm) patch.insert(QStringLiteral("expected_km"), *change.expectedKm);
    patch.insert(QStringLiteral("atalany"), orNull(atalany));
    patch.insert(QStringLiteral("napok"), double(napok));
    // The cost is reckoned from the arguments alone, without reading the stored row. A lump sum
    // above 0 replaces the whole sum. Otherwise, with a day rate of 120, no overtime rate, 3
    // overtime hours, 100 km at 0.5 and 4 days, the hour costs 120 / 12 = 10 and the total is 30 +
    // 50 + 480 = 560.
    double osszeg = 0;
    if (atalany && *atalany > 0) {
        osszeg = *atalany;
    } else {
        const double otRate = change.otRate && *change.otRate > 0 ? *change.otRate : napidij / 12;
        osszeg = change.expectedOt.value_or(0) * otRate +
                 change.expectedKm.value_or(0) * change.fuelPerKm.value_or(0) + napidij * napok;
    }
    patch.insert(QStringLiteral("osszeg"), osszeg);
    patch.insert(QStringLiteral("napszamok"), days);
    QCoro::Task<> write = OfflineWrite::upd(client(), kTeam, cacheKey(), id, patch, queue_);
    try {
        co_await std::move(write);
    } catch (const std::exception &e) {
        running.fail(QString::fromUtf8(e.what()));
        throw;
    }
}

namespace {

// The cached crew rows by id, whose rates a save reckons with when the backend does not answer.
QCoro::Task<QHash<qint64, QJsonObject>> cachedRows(QString key) {
    QHash<qint64, QJsonObject> out;
    // A plan that was never cached gives an empty map. ratesOf then finds nothing, and daysPatch
    // falls back to the given day rate alone.
    const std::optional<QJsonArray> cached = co_await LocalDataCache::instance().loadRaw(key);
    if (cached)
        for (const QJsonValue &v : *cached) {
            const QJsonObject row = v.toObject();
            // A row whose id is missing or not a whole number is filed under -1, and of two rows
            // with the same id the later one stays.
            out.insert(row.value(QStringLiteral("id")).toInteger(-1), row);
        }
    co_return out;
}

std::optional<QJsonObject> ratesOf(const QHash<qint64, QJsonObject> &rows, qint64 id) {
    const auto it = rows.constFind(id);
    if (it == rows.constEnd()) return std::nullopt;
    return *it;
}

// The patch of a row's day plan: the positive days, their number and the row's cost by its
// rates (none known: the given day rate times the days).
QJsonObject daysPatch(qint64 id, const QList<QPair<QString, double>> &napszamok,
                      const std::optional<double> &atalany, const std::optional<double> &napidij,
                      const std::optional<QJsonObject> &rates) {
    int napok = 0;
    const QJsonObject days = positiveDays(napszamok, &napok);
    double rate = napidij.value_or(0);
    double extras = 0;
    if (rates) {
        QJsonObject r = *rates;
        // The single-row read in setDays does not select the id, while a cached row has it.
        // Setting it here gives fromMap the same shape from both sources.
        r.insert(QStringLiteral("id"), id);
        const TeamMember row = TeamMember::fromMap(r);
        // A day rate given by the caller wins over the stored one, and the overtime fallback below
        // divides whichever rate won.
        if (!napidij) rate = row.napidij.value_or(0);
        // With a given day rate of 240, no stored overtime rate, 2 expected hours, 50 expected km
        // at 1 and 3 days, the hour costs 20, the extras are 40 + 50 = 90 and the cost is 720 + 90
        // = 810.
        const double otRate = row.otRate && *row.otRate > 0 ? *row.otRate : rate / 12;
        extras = row.expectedOt * otRate + row.expectedKm * row.fuelPerKm.value_or(0);
    }
    QJsonObject patch;
    patch.insert(QStringLiteral("napszamok"), days);
    patch.insert(QStringLiteral("napok"), double(napok));
    // A lump sum above 0 stands for the entire cost, extras included; a lump sum of 0 counts as
    // none.
    patch.insert(QStringLiteral("osszeg"), atalany && *atalany > 0 ? *atalany : rate * napok + extras);
    return patch;
}

// How a many-row procedure call ended: landed, refused for want of the procedure (an older
// backend), or failed otherwise (offline among them).
struct BulkCall {
    // callBulk sets exactly one of the three, so callers can test them in turn and treat what
    // remains as a failure.
    bool landed = false;
    bool noProcedure = false;
    std::exception_ptr failure;
};

QCoro::Task<BulkCall> callBulk(backend::BackendClient &client, QString procedure, QJsonObject args) {
    BulkCall out;
    // Exceptions come back as data because C++ does not allow co_await inside a catch block, and
    // the callers' fallbacks have to await further writes.
    try {
        backend::Query call = client.rpc(procedure, args);
        co_await call.value();
        out.landed = true;
    } catch (const backend::QueryError &e) {
        if (e.isMissingProcedure()) out.noProcedure = true;
        else out.failure = std::current_exception();
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

}  // namespace

QCoro::Task<> TeamService::setDays(qint64 id, QList<QPair<QString, double>> napszamok,
                                   std::optional<double> atalany, std::optional<double> napidij) {
    BudgetWrites::Guard running;
    // The key is taken before the first await, so the cache read and the write below use the same
    // plan even if another project is opened in the meantime.
    const QString key = cacheKey();
    std::optional<QJsonObject> rates;
    try {
        backend::Query q = client().from(kTeam);
        q.select(QStringLiteral("napidij, ot_rate, fuel_per_km, expected_ot, expected_km"))
            .eq(QStringLiteral("id"), id);
        rates = co_await q.single();
    } catch (...) {
        // Whatever stopped the read, the save goes on with the cached rates. Those are read after
        // the handler because co_await is not allowed inside it.
        rates.reset();
    }
    // Without the backend's answer the rates come from the row as last read or written here.
    if (!rates) {
        QCoro::Task<QHash<qint64, QJsonObject>> read = cachedRows(key);
        rates = ratesOf(co_await std::move(read), id);
    }
    const QJsonObject patch = daysPatch(id, napszamok, atalany, napidij, rates);
    QCoro::Task<> write = OfflineWrite::upd(client(), kTeam, key, id, patch, queue_);
    try {
        co_await std::move(write);
    } catch (const std::exception &e) {
        running.fail(QString::fromUtf8(e.what()));
        throw;
    }
}

QCoro::Task<> TeamService::setDaysMany(QList<TeamDaysWrite> rows) {
    // An empty list sends no request and opens no guard.
    if (rows.isEmpty()) co_return;
    BudgetWrites::Guard running;
    QJsonArray payload;
    for (const TeamDaysWrite &r : rows) {
        QJsonObject row;
        row.insert(QStringLiteral("id"), r.id);
        // The number of days is not sent, as the procedure reckons it, along with the cost, from
        // the plan.
        row.insert(QStringLiteral("napszamok"), positiveDays(r.napszamok, nullptr));
        row.insert(QStringLiteral("atalany"), orNull(r.atalany));
        row.insert(QStringLiteral("napidij"), orNull(r.napidij));
        payload.append(row);
    }
    const QJsonObject args{{QStringLiteral("p_rows"), payload}};
    QCoro::Task<BulkCall> call = callBulk(client(), QStringLiteral("budget_team_set_days"), args);
    const BulkCall outcome = co_await std::move(call);
    if (outcome.landed) co_return;
    // If one of these saves throws, the loop ends there: the rows before it are already written
    // and the rows after it are not tried.
    if (outcome.noProcedure) {
        // A backend without the procedure: the rows one after another, as single saves.
        for (const TeamDaysWrite &r : std::as_const(rows)) {
            QCoro::Task<> one = setDays(r.id, r.napszamok, r.atalany, r.napidij);
            co_await std::move(one);
        }
        co_return;
    }
    // Control gets past this line only for a failure that counts as offline; any other is raised
    // here, so a refused write does not end up in the queue.
    running.raiseUnlessOffline(outcome.failure);
    QCoro::Task<> queued = queueDaysOffline(std::move(rows));
    co_await std::move(queued);
}

QCoro::Task<> TeamService::setDayMany(QList<TeamDaysWrite> rows, QString day, double value) {
    if (rows.isEmpty()) co_return;
    BudgetWrites::Guard running;
    QJsonArray ids;
    // Only the ids go into this request. The whole plans in `rows` are kept for the two fallbacks
    // below, so callers must fill them with the day already changed.
    for (const TeamDaysWrite &r : std::as_const(rows)) ids.append(r.id);
    const QJsonObject args{{QStringLiteral("p_ids"), ids}, {QStringLiteral("p_day"), day},
                           {QStringLiteral("p_value"), value}};
    QCoro::Task<BulkCall> call = callBulk(client(), QStringLiteral("budget_team_set_day"), args);
    const BulkCall outcome = co_await std::move(call);
    if (outcome.landed) co_return;
    if (outcome.noProcedure) {
        // A backend without the procedure: the rows' whole plans, in one request or one after
        // another.
        QCoro::Task<> whole = setDaysMany(std::move(rows));
        co_await std::move(whole);
        co_return;
    }
    running.raiseUnlessOffline(outcome.failure);
    QCoro::Task<> queued = queueDaysOffline(std::move(rows));
    co_await std::move(queued);
}

QCoro::Task<> TeamService::queueDaysOffline(QList<TeamDaysWrite> rows) {
    // Each row is queued and mirrored as its own save would have been, in order.
    const QString key = cacheKey();
    SyncQueue &queue = queue_ ? *queue_ : SyncQueue::instance();
    QCoro::Task<QHash<qint64, QJsonObject>> read = cachedRows(key);
    // One read of the cache serves all the rows. The patches change the day map, the day count and
    // the cost but none of the rates, so this snapshot stays right even if an id occurs twice.
    const QHash<qint64, QJsonObject> cached = co_await std::move(read);
    for (const TeamDaysWrite &r : std::as_const(rows)) {
        const QJsonObject patch = daysPatch(r.id, r.napszamok, r.atalany, r.napidij, ratesOf(cached, r.id));
        // The queue comes before the mirror: if queueing throws, the cached plan does not show an
        // edit that will never be sent.
        co_await queue.genUpdate(kTeam, r.id, patch);
        const QJsonValue cachedId(r.id);
        co_await LocalDataCache::instance().patchRow(key, cachedId, patch);
    }
}

QCoro::Task<> TeamService::deleteRow(qint64 id) {
    BudgetWrites::Guard running;
    QCoro::Task<> write = OfflineWrite::del(client(), kTeam, cacheKey(), id, queue_);
    try {
        co_await std::move(write);
    } catch (const std::exception &e) {
        running.fail(QString::fromUtf8(e.what()));
        throw;
    }
}

QCoro::Task<> TeamService::setActive(qint64 id, bool active) {
    BudgetWrites::Guard running;
    // Only the flag is written, so a row that is switched off keeps its days and cost for when it
    // is switched on again.
    QJsonObject patch;
    patch.insert(QStringLiteral("is_active"), active);
    QCoro::Task<> write = OfflineWrite::upd(client(), kTeam, cacheKey(), id, patch, queue_);
    try {
        co_await std::move(write);
    } catch (const std::exception &e) {
        running.fail(QString::fromUtf8(e.what()));
        throw;
    }
}

QCoro::Task<> TeamService::duplicateRow(TeamMember member) {
    const std::optional<QString> project = requireProject();
    BudgetWrites::Guard running;
    // The copy takes over the name, position, day rate and lump sum. Its day plan starts empty,
    // and the user id and the overtime and kilometre columns are not set.
    QJsonObject row;
    row.insert(QStringLiteral("draft_id"), orNull(co_await draft()));
    row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("nev"), member.nev);
    row.insert(QStringLiteral("pozicio"), member.pozicio);
    row.insert(QStringLiteral("napidij"), member.napidij.value_or(0));
    row.insert(QStringLiteral("atalany"), orNull(member.atalany));
    row.insert(QStringLiteral("napszamok"), QJsonObject());
    // The other rows are not renumbered, so the copy can share its number with the row that
    // followed the original; loadTeam then orders the two by creation time.
    row.insert(QStringLiteral("sort_order"), member.sortOrder + 1);
    QCoro::Task<> write = OfflineWrite::ins(client(), kTeam, cacheKey(), row, queue_);
    try {
        co_await std::move(write);
    } catch (const std::exception &e) {
        running.fail(QString::fromUtf8(e.what()));
        throw;
    }
}

QCoro::Task<QList<BudgetPhase>> TeamService::fetchPhases() {
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return QList<BudgetPhase>{};
    const QString key = phasesKey();
    const std::optional<qint64> d = co_await draft();
    const QPointer<backend::BackendClient> guard(&client());
    const QString p = *project;
    // As in fetchAll, the loader holds copies and a guarded pointer, not `this`.
    LocalDataCache::FetchFn load = [guard, p, d]() { return loadPhases(guard, p, d); };
    QCoro::Task<QJsonArray> read = NetworkOnlyRead::rows(key, std::move(load), networkOnly_);
    const QJsonArray rows = co_await std::move(read);
    QList<BudgetPhase> out;
    for (const QJsonValue &v : rows) out.append(BudgetPhase::fromMap(v.toObject()));
    co_return out;
}

QCoro::Task<qint64> TeamService::addPhase(int days, QString nev, QDate start, QString tipus) {
    const std::optional<QString> project = requireProject();
    // Phases bypass the offline queue and the write guard, so without a connection the call fails
    // and the caller gets the exception.
    QJsonObject row;
    row.insert(QStringLiteral("draft_id"), orNull(co_await draft()));
    row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("nev"), nev);
    row.insert(QStringLiteral("tipus"), tipus);
    row.insert(QStringLiteral("start_date"), dayKey(start));
    row.insert(QStringLiteral("days"), days);
    backend::Query q = client().from(kPhases);
    // Selecting the id makes the insert answer with the new row, from which the caller's return
    // value is taken.
    q.insert(row).select(QStringLiteral("id"));
    const QJsonObject inserted = co_await q.single();
    co_return inserted.value(QStringLiteral("id")).toInteger();
}

QCoro::Task<> TeamService::updatePhase(qint64 id, int days, QString nev, QDate start, QString tipus) {
    QJsonObject patch;
    patch.insert(QStringLiteral("nev"), nev);
    patch.insert(QStringLiteral("tipus"), tipus);
    patch.insert(QStringLiteral("start_date"), dayKey(start));
    patch.insert(QStringLiteral("days"), days);
    backend::Query q = client().from(kPhases);
    // The id filter is what confines the change to one phase; an update without a filter addresses
    // the whole table.
    q.update(patch).eq(QStringLiteral("id"), id);
    co_await q.execute();
}

QCoro::Task<> TeamService::deletePhase(qint64 id) {
    backend::Query q = client().from(kPhases);
    q.deleteRows().eq(QStringLiteral("id"), id);
    co_await q.execute();
}

QString TeamService::holidaysKey(const QDate &from, const QDate &to) {
    // Only the years count: January to March and April to June of 2025 both give
    // "holidays_2025_2025", so an answer from the cache can cover other months than the ones asked
    // for.
    return QStringLiteral("holidays_%1_%2").arg(from.year()).arg(to.year());
}

QCoro::Task<QMap<QString, QString>> TeamService::fetchHolidays(QDate from, QDate to) {
    QMap<QString, QString> out;
    try {
        const QString f = dayKey(from), t = dayKey(to);
        const QPointer<backend::BackendClient> guard(&client());
        LocalDataCache::FetchFn load = [guard, f, t]() { return loadHolidays(guard, f, t); };
        const QJsonArray rows =
            co_await LocalDataCache::instance().racedRows(holidaysKey(from, to), std::move(load));
        for (const QJsonValue &v : rows) {
            const QJsonObject row = v.toObject();
            // The date is compared with the range as text, which works only while both have a form
            // that sorts by date, such as yyyy-mm-dd.
            const QString date = row.value(QStringLiteral("date")).toString();
            // The cache is shared by every range of the same years: keep the asked range only.
            if (date < f || date > t) continue;
            const QJsonValue name = row.value(QStringLiteral("name"));
            // A holiday without a name is kept with an empty one, so the day itself is still in
            // the map.
            out.insert(date, name.isString() ? name.toString() : QString());
        }
    } catch (...) {
        // Drops what was gathered before the failure, so callers get the full answer or an empty
        // one, not a part of it.
        out.clear();
    }
    co_return out;
}

QSet<QString> TeamService::shootDaysOf(const QDate &start, int shootDays, const QSet<QString> &hold) {
    QSet<QString> out;
    // Adding days to an invalid QDate leaves it invalid, so the loop below would have no real days
    // to walk through.
    if (!start.isValid()) return out;
    // Hold days inside the shoot push it on; hold days elsewhere change nothing.
    int added = 0;
    // The loop ends on the number of days added, not on a date. From 10 June with 3 days and a
    // hold on 11 June it gives 10, 12 and 13 June; a hold on 9 or 20 June is not reached. A count
    // of 0 or less gives an empty set.
    for (QDate d = start; added < shootDays; d = d.addDays(1)) {
        const QString key = dayKey(d);
        if (hold.contains(key)) continue;
        out.insert(key);
        ++added;
    }
    return out;
}

QCoro::Task<QSet<QString>> TeamService::fetchPoolShootDays() {
    QSet<QString> out;
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return out;
    try {
        const QPointer<backend::BackendClient> guard(&client());
        const QString p = *project;
        LocalDataCache::FetchFn load = [guard, p]() { return loadShoots(guard, p); };
        // The key holds the project alone, as locations are read without regard to the crew
        // document.
        const QJsonArray rows = co_await LocalDataCache::instance().racedRows(
            QStringLiteral("poolshoot_") + p, std::move(load));
        for (const QJsonValue &v : rows) {
            const QJsonObject row = v.toObject();
            const std::optional<QDateTime> start =
                parseIsoDateTime(row.value(QStringLiteral("shoot_start")).toString());
            if (!start) continue;
            // A missing or non-numeric day count becomes 0, and the location then adds no days.
            const int n = int(row.value(QStringLiteral("shoot_days")).toDouble(0));
            QSet<QString> hold;
            const QJsonValue h = row.value(QStringLiteral("hold_napok"));
            // A value that is not an array counts as no holds. The entries must be written as
            // dayKey writes dates, or shootDaysOf will not recognise them.
            if (h.isArray())
                for (const QJsonValue &x : h.toArray()) hold.insert(x.toString());
            // The union counts a day once even when several locations shoot on it.
            out.unite(shootDaysOf(start->date(), n, hold));
        }
    } catch (...) {
        out.clear();
    }
    co_return out;
}

QCoro::Task<QList<MissingCrewMember>> TeamService::hianyzoStabtagok(QString teamId) {
    QList<MissingCrewMember> out;
    const std::optional<QString> project = currentProjectId();
    if (!project || teamId.isEmpty()) co_return out;
    try {
        backend::BackendClient &c = client();
        backend::Query members = c.from(QStringLiteral("team_members"));
        members.select(QStringLiteral("user_id, pozicio, profiles(teljes_nev)"))
            .eq(QStringLiteral("team_id"), teamId)
            .order(QStringLiteral("created_at"))
            .order(QStringLiteral("user_id"));
        // A team's members fit one answer; the table has no id to page by.
        const QJsonArray memberRows = co_await members.rows();
        backend::Query crew = c.from(kTeam);
        // Neither the document nor is_active is filtered, so a person in another document or in a
        // switched-off row still counts as present.
        crew.select(QStringLiteral("nev, user_id")).eq(QStringLiteral("project_id"), *project).order(QStringLiteral("id"));
        const QJsonArray crewRows = co_await crew.fetchAll();
        QSet<QString> ids, names;
        for (const QJsonValue &v : crewRows) {
            const QJsonObject r = v.toObject();
            const QJsonValue uid = r.value(QStringLiteral("user_id"));
            if (uid.isString() && !uid.toString().isEmpty()) ids.insert(uid.toString());
            // Names are trimmed and lowercased on both sides, so a crew row " crew a" without a
            // user id still matches the member "Crew A". A blank crew name adds an empty entry,
            // which matches nobody because members without a name are skipped below.
            names.insert(r.value(QStringLiteral("nev")).toString().trimmed().toLower());
        }
        for (const QJsonValue &v : memberRows) {
            const QJsonObject r = v.toObject();
            const QString uid = r.value(QStringLiteral("user_id")).toString();
            const QJsonValue profile = r.value(QStringLiteral("profiles"));
            const QString name = profile.isObject()
                                     ? profile.toObject().value(QStringLiteral("teljes_nev")).toString().trimmed()
                                     : QString();
            // Either match is enough to leave a member out: the user id finds a renamed row, and
            // the name finds a row typed in by hand without a user.
            if (uid.isEmpty() || name.isEmpty() || ids.contains(uid) || names.contains(name.toLower()))
                continue;
            out.append({uid, name, r.value(QStringLiteral("pozicio")).toString()});
        }
    } catch (...) {
        out.clear();
    }
    co_return out;
}
