/*
 * Turns petty cash actions into backend queries and runs them for whichever project is current at
 * the moment of the call. A read copies the project id and a guarded client pointer into a
 * closure, hands it to the cache race under a key for the same project, and lets the record models
 * parse the rows. A write builds a JSON row or patch and ends in guarded(), often by way of
 * insert() or updateItem(). myName() stands apart: it bypasses the cache and swallows its errors.
 * The service keeps no state but the client pointer, so callers read again to see what a write
 * changed.
 */
#include "services/budget/petty_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <exception>
#include <memory>
#include <vector>

#include "platform/backend/backend_client.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_writes.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/offline_util.h"
#include "services/session/project_context.h"

namespace {

const QString kHeader = QStringLiteral("petty_header");
const QString kAdvances = QStringLiteral("petty_advances");
const QString kHandovers = QStringLiteral("petty_handovers");
const QString kItems = QStringLiteral("budget_items");
// Stored as plain text in the rows, both as an advance's source and as a handover's giver;
// changing it leaves the rows already saved with the old word.
const QString kProd = QStringLiteral("Produkció");

// Runs one write under a budget-write guard, so the budget screen's save waits for it and learns
// when it failed; the failure is raised to the caller.
QCoro::Task<> guarded(backend::Query query) {
    // Lives in the coroutine frame, so it covers the whole wait for the backend and not just the
    // start of the request.
    BudgetWrites::Guard running;
    try {
        co_await query.execute();
    } catch (const std::exception &e) {
        // The failure has to be noted before the rethrow, because unwinding destroys the guard.
        running.fail(errorText(e));
        throw;
    }
}

// The network reads of the three tables. Free functions taking their arguments by value: the
// disk-cache race may give up on a read and let it run on after the caller has gone.
QCoro::Task<QJsonArray> readHeader(QPointer<backend::BackendClient> client, QString project) {
    // The pointer turns null when the client is destroyed, so it is resolved here, when the read
    // runs, and not when the closure was made.
    backend::Query query = backend::requireClient(client).from(kHeader);
    // One row is enough: saveHeader() upserts on project_id, which keeps a single header per
    // project.
    query.select(QStringLiteral("nev, datum, athozat, sorszam, jovahagyo"))
        .eq(QStringLiteral("project_id"), project)
        .limit(1);
    co_return co_await query.rows();
}

QCoro::Task<QJsonArray> readAdvances(QPointer<backend::BackendClient> client,
                                     std::optional<QString> project) {
    backend::Query query = backend::requireClient(client).from(kAdvances);
    query.select(QStringLiteral("id, honnan, mikor, osszeg"));
    if (project) query.eq(QStringLiteral("project_id"), *project);
    // The id settles ties: of two advances with the same sorrend, id 9 comes before id 7, so the
    // list does not change order between reads.
    query.order(QStringLiteral("sorrend"), backend::Order::Descending, backend::Nulls::Last)
        .order(QStringLiteral("id"), backend::Order::Descending, backend::Nulls::Last);
    co_return co_await query.fetchAll();
}

QCoro::Task<QJsonArray> readHandovers(QPointer<backend::BackendClient> client,
                                      std::optional<QString> project) {
    backend::Query query = backend::requireClient(client).from(kHandovers);
    query.select(QStringLiteral("id, szemely, kitol, datum, osszeg, megjegyzes"));
    if (project) query.eq(QStringLiteral("project_id"), *project);
    query.order(QStringLiteral("datum"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("id"), backend::Order::Descending, backend::Nulls::Last);
    co_return co_await query.fetchAll();
}

// Without a project the key is left out of the row altogether; no null is written.
void putProject(QJsonObject &row) {
    if (const auto project = currentProjectId()) row.insert(QStringLiteral("project_id"), *project);
}

}  // namespace

PettyService::PettyService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &PettyService::client() const {
    return backend::requireClient(client_);
}

// Takes the id as an argument, unlike the other two keys, because fetchHeader() returns before it
// needs a key when there is no project.
QString PettyService::headerKey(const QString &projectId) {
    return QStringLiteral("petty_header_") + projectId;
}

// Looks up the current project itself. fetchAdvances() calls it before its first suspension, so
// the key and the query's condition name the same project; building the key after a wait could
// file one project's rows under another.
QString PettyService::advancesKey() {
    return QStringLiteral("petty_advances_") + currentProjectId().value_or(QStringLiteral("np"));
}

QString PettyService::handoversKey() {
    return QStringLiteral("petty_handovers_") + currentProjectId().value_or(QStringLiteral("np"));
}

QCoro::Task<PettyHeader> PettyService::fetchHeader() {
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return PettyHeader{};
    const QPointer<backend::BackendClient> guard(&client());
    const QString pid = *project;
    // The lambda is no coroutine itself: it copies its captures into the parameters of
    // readHeader(), so a running read does not depend on the lambda staying alive.
    LocalDataCache::FetchFn load = [guard, pid]() { return readHeader(guard, pid); };
    const QJsonArray rows = co_await LocalDataCache::instance().racedRows(headerKey(pid), load);
    if (rows.isEmpty()) co_return PettyHeader{};
    co_return PettyHeader::fromMap(rows.first().toObject());
}

// A given but blank name is written as an empty string, which clears it; a field that is not given
// is left out of the row. With no field given, the upsert still goes out with project_id alone.
QCoro::Task<> PettyService::saveHeader(PettyHeaderFields fields) {
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return;
    QJsonObject row;
    row.insert(QStringLiteral("project_id"), *project);
    if (fields.nev) row.insert(QStringLiteral("nev"), fields.nev->trimmed());
    if (fields.datum) row.insert(QStringLiteral("datum"), petty_fields::dateText(*fields.datum));
    if (fields.athozat) row.insert(QStringLiteral("athozat"), *fields.athozat);
    if (fields.sorszam) row.insert(QStringLiteral("sorszam"), *fields.sorszam);
    if (fields.jovahagyo) row.insert(QStringLiteral("jovahagyo"), fields.jovahagyo->trimmed());
    backend::Query query = client().from(kHeader);
    // Columns left out of the row keep their stored values (and their defaults on a new row).
    query.upsert(row, QStringLiteral("project_id"), false);
    co_await guarded(query);
}

QCoro::Task<QList<PettyAdvance>> PettyService::fetchAdvances() {
    const std::optional<QString> project = currentProjectId();
    const QPointer<backend::BackendClient> guard(&client());
    LocalDataCache::FetchFn load = [guard, project]() { return readAdvances(guard, project); };
    const QJsonArray rows = co_await LocalDataCache::instance().racedRows(advancesKey(), load);
    co_return PettyAdvance::listFromRows(rows);
}

// Shared by new advances, handovers and receipt lines. The arguments are taken by value because
// the coroutine frame must own them across the wait.
QCoro::Task<> PettyService::insert(QString table, QJsonObject row) {
    backend::Query query = client().from(table);
    query.insert(row, false);
    co_await guarded(query);
}

// The date and the position are not sent; the user fills in the rest later through
// updateAdvance().
QCoro::Task<> PettyService::addAdvance() {
    QJsonObject row;
    putProject(row);
    row.insert(QStringLiteral("honnan"), QString());
    row.insert(QStringLiteral("osszeg"), 0);
    co_await insert(kAdvances, row);
}

QCoro::Task<> PettyService::updateAdvance(qint64 id, PettyAdvanceFields fields) {
    QJsonObject patch;
    if (fields.honnan) patch.insert(QStringLiteral("honnan"), fields.honnan->trimmed());
    if (fields.mikor) patch.insert(QStringLiteral("mikor"), petty_fields::dateText(*fields.mikor));
    if (fields.osszeg) patch.insert(QStringLiteral("osszeg"), *fields.osszeg);
    backend::Query query = client().from(kAdvances);
    // The id condition confines the update to one row; without it the patch would address the
    // whole table.
    query.update(patch).eq(QStringLiteral("id"), id);
    co_await guarded(query);
}

QCoro::Task<> PettyService::deleteAdvance(qint64 id) {
    backend::Query query = client().from(kAdvances);
    query.deleteRows().eq(QStringLiteral("id"), id);
    co_await guarded(query);
}

QCoro::Task<QList<PettyHandover>> PettyService::fetchHandovers() {
    const std::optional<QString> project = currentProjectId();
    const QPointer<backend::BackendClient> guard(&client());
    LocalDataCache::FetchFn load = [guard, project]() { return readHandovers(guard, project); };
    const QJsonArray rows = co_await LocalDataCache::instance().racedRows(handoversKey(), load);
    co_return PettyHandover::listFromRows(rows);
}

QCoro::Task<> PettyService::deleteHandover(qint64 id) {
    backend::Query query = client().from(kHandovers);
    query.deleteRows().eq(QStringLiteral("id"), id);
    co_await guarded(query);
}

QCoro::Task<> PettyService::transfer(QDate datum, QString kinek, QString kitol, QString megjegyzes,
                                     double osszeg) {
    const QString day = petty_fields::dateText(datum);
    QJsonObject row;
    putProject(row);
    // The marker is compared exactly and before any trimming, and it never reaches the table: both
    // branches below store a readable text in its place.
    const bool fromProd = kitol == QStringLiteral("__prod");
    // From "__prod" to "" with a blank note gives an advance whose honnan is "Produkció"; with the
    // note "bank" it is "bank". From "__prod" to a named person falls through to a handover with
    // "Produkció" as kitol. The early return keeps one movement from being booked in both tables.
    if (fromProd && kinek.isEmpty()) {
        const QString note = megjegyzes.trimmed();
        row.insert(QStringLiteral("honnan"), note.isEmpty() ? kProd : note);
        row.insert(QStringLiteral("mikor"), day);
        row.insert(QStringLiteral("osszeg"), osszeg);
        co_await insert(kAdvances, row);
        co_return;
    }
    row.insert(QStringLiteral("kitol"), fromProd ? kProd : kitol.trimmed());
    row.insert(QStringLiteral("szemely"), kinek.trimmed());
    row.insert(QStringLiteral("datum"), day);
    row.insert(QStringLiteral("osszeg"), osszeg);
    row.insert(QStringLiteral("megjegyzes"), megjegyzes.trimmed());
    co_await insert(kHandovers, row);
}

QCoro::Task<std::optional<QString>> PettyService::myName() {
    try {
        // Fetched inside the try, so an exception from getting the client also ends as no name.
        backend::BackendClient &c = client();
        const QString userId = c.auth().currentSession().user.id;
        if (userId.isEmpty()) co_return std::nullopt;
        backend::Query query = c.from(QStringLiteral("budget_team"));
        query.select(QStringLiteral("nev")).eq(QStringLiteral("user_id"), userId);
        if (const auto project = currentProjectId())
            query.eq(QStringLiteral("project_id"), *project);
        query.limit(1);
        const QJsonArray rows = co_await query.rows();
        if (rows.isEmpty()) co_return std::nullopt;
        const QString nev = petty_fields::text(rows.first().toObject().value(QStringLiteral("nev")))
                                .trimmed();
        if (nev.isEmpty()) co_return std::nullopt;
        co_return nev;
    } catch (...) {
        // The crew name only narrows the view; a failed read counts as no name.
    }
    co_return std::nullopt;
}

QCoro::Task<> PettyService::addQuickItem(QDate datum, QString elado, QString megnevezes,
                                         QString szemely, double brutto) {
    QJsonObject row;
    // The main location draft wins over the active one. With neither, draft_id is written as an
    // explicit null, whereas a missing project is left out of the row.
    std::optional<qint64> draft = foLocDraft().value();
    if (!draft) draft = aktivLocDraft().value();
    row.insert(QStringLiteral("draft_id"), draft ? QJsonValue(*draft) : QJsonValue(QJsonValue::Null));
    putProject(row);
    row.insert(QStringLiteral("megnevezes"), megnevezes.trimmed());
    row.insert(QStringLiteral("kategoria"), QStringLiteral("other"));
    row.insert(QStringLiteral("mennyiseg"), 1);
    row.insert(QStringLiteral("egyseg"), QStringLiteral("pc"));
    row.insert(QStringLiteral("szorzo"), 1);
    // With quantity and multiplier both 1, unit price and total are the same amount: a receipt of
    // 5000 stores 5000 in both, which agrees with what setBrutto() computes.
    row.insert(QStringLiteral("egysegar"), brutto);
    row.insert(QStringLiteral("osszeg"), brutto);
    row.insert(QStringLiteral("deviza"), QStringLiteral("HUF"));
    row.insert(QStringLiteral("petty"), true);
    if (!szemely.trimmed().isEmpty()) row.insert(QStringLiteral("petty_szemely"), szemely.trimmed());
    row.insert(QStringLiteral("petty_datum"), petty_fields::dateText(datum));
    if (!elado.trimmed().isEmpty()) row.insert(QStringLiteral("petty_elado"), elado.trimmed());
    co_await insert(kItems, row);
}

// The single path for changes to a receipt line: field edits, gross amount, position and removal
// all pass through it, and so each runs under its own write guard.
QCoro::Task<> PettyService::updateItem(qint64 id, QJsonObject patch) {
    backend::Query query = client().from(kItems);
    query.update(patch).eq(QStringLiteral("id"), id);
    co_await guarded(query);
}

QCoro::Task<> PettyService::updateItemFields(qint64 id, PettyItemFields f) {
    QJsonObject patch;
    if (f.elado) patch.insert(QStringLiteral("petty_elado"), f.elado->trimmed());
    if (f.szamlaszam) patch.insert(QStringLiteral("petty_szamlaszam"), f.szamlaszam->trimmed());
    if (f.szemely) patch.insert(QStringLiteral("petty_szemely"), f.szemely->trimmed());
    if (f.megnevezes) patch.insert(QStringLiteral("megnevezes"), f.megnevezes->trimmed());
    if (f.datum) patch.insert(QStringLiteral("petty_datum"), petty_fields::dateText(*f.datum));
    if (f.netto) patch.insert(QStringLiteral("petty_netto"), *f.netto);
    // Must stay after the netto line: inserting an existing key replaces its value, so with netto
    // 1000 and nettoTorles both set the patch carries null.
    if (f.nettoTorles) patch.insert(QStringLiteral("petty_netto"), QJsonValue(QJsonValue::Null));
    if (f.elkoltve) patch.insert(QStringLiteral("petty_elkoltve"), *f.elkoltve);
    if (patch.isEmpty()) co_return;
    co_await updateItem(id, patch);
}

QCoro::Task<> PettyService::setBrutto(qint64 id, double brutto, double mennyiseg, double szorzo) {
    // The zero replacement serves the division only; the stored quantity and multiplier are not
    // touched. A gross of 12000 with quantity 2 and multiplier 3 gives a unit price of 2000; with
    // quantity 0 it gives 12000 / (1 * 3) = 4000.
    const double q = mennyiseg == 0 ? 1 : mennyiseg;
    const double m = szorzo == 0 ? 1 : szorzo;
    QJsonObject patch;
    patch.insert(QStringLiteral("osszeg"), brutto);
    patch.insert(QStringLiteral("egysegar"), brutto / (q * m));
    co_await updateItem(id, patch);
}

QCoro::Task<> PettyService::setSorrend(QHash<qint64, int> sorrendek) {
    // Started together; each failure is kept until all have ended, then the first is raised.
    std::vector<QCoro::Task<>> tasks;
    // Sized in advance with one slot per line, so each task writes to its own slot and nothing is
    // moved. Shared ownership keeps the slots alive for as long as a task still needs them.
    auto failures = std::make_shared<std::vector<std::exception_ptr>>(sorrendek.size());
    int index = 0;
    for (auto it = sorrendek.constBegin(); it != sorrendek.constEnd(); ++it, ++index) {
        // The lambda captures nothing and gets everything as parameters: it is a temporary, and
        // captures would be gone once the coroutine resumes after its first wait. `position` is
        // the value to store, `at` the slot for a failure.
        tasks.push_back([](PettyService *self, qint64 id, int position, int at,
                           std::shared_ptr<std::vector<std::exception_ptr>> out) -> QCoro::Task<> {
            try {
                QJsonObject patch;
                patch.insert(QStringLiteral("petty_sorrend"), position);
                co_await self->updateItem(id, patch);
            } catch (...) {
                (*out)[at] = std::current_exception();
            }
        }(this, it.key(), it.value(), index, failures));
    }
    // QCoro tasks start when called, so the requests are already under way here and this loop only
    // waits. No task raises, since each catches its own failure, so the loop reaches the last one.
    for (QCoro::Task<> &t : tasks) co_await std::move(t);
    // The first failure is the one in the lowest slot, which follows the hash's iteration order
    // and not the time of failing. The updates that succeeded stay in place.
    for (const std::exception_ptr &f : *failures)
        if (f) std::rethrow_exception(f);
}

QCoro::Task<> PettyService::removeFromPetty(qint64 id) {
    QJsonObject patch;
    // Only the flag changes; the seller, date, person and other petty columns keep their values on
    // the line.
    patch.insert(QStringLiteral("petty"), false);
    co_await updateItem(id, patch);
}
