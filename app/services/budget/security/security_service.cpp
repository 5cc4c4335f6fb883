/*
 * Reads and writes the schedule places, guard lines and rates of one security document, picked by
 * the current project and its draft id. A read settles the document with draft(), then goes
 * through documentRows to one of the loaders; a write settles it too, then runs an OfflineWrite
 * step inside guarded. updateLine and updateLines first wait behind earlier updates of the same
 * lines, using gates in a static table shared by the service's instances, so their turn has to be
 * taken before the first co_await. updateParams goes its own way: lookup, update or insert, and on
 * a lost connection a queued upsert plus a cache patch.
 */
#include "services/budget/security/security_service.h"

#include <QJsonArray>
#include <QCoroSignal>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <exception>
#include <stdexcept>

#include "models/day_key.h"
#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "services/budget/budget_doc_context.h"
#include "services/budget/budget_writes.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/network_only_read.h"
#include "services/offline/offline_util.h"
#include "services/offline/offline_write.h"
#include "services/offline/sync_queue.h"
#include "services/session/project_context.h"

namespace {

// The document kind handed to draftIdOf and ensureFoDraft; both have to be asked with the same
// kind for draft() to give one consistent answer.
const QString kSecu = QStringLiteral("secu");
const QString kSchedTable = QStringLiteral("security_locations");
const QString kLinesTable = QStringLiteral("security_lines");
const QString kParamsTable = QStringLiteral("security_params");

// An absent value becomes an explicit JSON null, so the key is still sent and the column is set to
// null instead of being left out of the row or patch.
QJsonValue orNull(const std::optional<qint64> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
QJsonValue orNull(const std::optional<QString> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// The document filter: its id, or the rows without one.
void draftFilter(backend::Query &query, const QString &column, std::optional<qint64> draft) {
    // SQL equality with null matches no row, so rows without a document need the separate IS NULL
    // filter.
    if (draft)
        query.eq(column, *draft);
    else
        query.isFilter(column, QJsonValue::Null);
}

// Inserting a key again replaces its value, so a day listed twice with 2 and then 3 is stored as
// 3, not 5. An empty list gives an empty object, not null.
QJsonObject dayObject(const SecurityService::DayCounts &counts) {
    QJsonObject o;
    for (const auto &[day, count] : counts) o.insert(day, count);
    return o;
}

// `what` is the subject of the message: "a guard line" gives "no project is open: a guard line
// would belong to no project". The callers run this before draft(), so a refused write asks for no
// document.
void refuseWithoutProject(const std::optional<QString> &project, const char *what) {
    if (!project)
        throw std::runtime_error(std::string("no project is open: ") + what +
                                 " would belong to no project");
}

// The network reads (functions of their own: a coroutine lambda's captures would not outlive
// the lambda).
QCoro::Task<QJsonArray> loadSchedule(QPointer<backend::BackendClient> client, QString project,
                                     std::optional<qint64> draft) {
    // The pointer is a QPointer held by value in the coroutine frame, so it turns null by itself
    // if the client is destroyed, and the client is looked up when the load runs.
    backend::Query query = backend::requireClient(client).from(kSchedTable);
    query.select(SecurityService::kScheduleColumns).eq(QStringLiteral("project_id"), project);
    draftFilter(query, QStringLiteral("draft_id"), draft);
    // Start and creation time can be equal or null for several places; the id at the end gives
    // those rows a fixed order between reads.
    query.order(QStringLiteral("shoot_start"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("created_at"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("id"));
    co_return co_await query.fetchAll();
}

QCoro::Task<QJsonArray> loadLines(QPointer<backend::BackendClient> client, QString project,
                                  std::optional<qint64> draft) {
    backend::Query query = backend::requireClient(client).from(kLinesTable);
    // A line is matched to the project and document through its place, so these filters name
    // columns of the embedded security_locations and depend on kLineColumns embedding that table.
    query.select(SecurityService::kLineColumns)
        .eq(QStringLiteral("security_locations.project_id"), project);
    draftFilter(query, QStringLiteral("security_locations.draft_id"), draft);
    query.order(QStringLiteral("created_at"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("id"));
    co_return co_await query.fetchAll();
}

QCoro::Task<QJsonArray> loadParams(QPointer<backend::BackendClient> client, QString project,
                                   std::optional<qint64> draft) {
    backend::Query query = backend::requireClient(client).from(kParamsTable);
    query.select(SecurityService::kParamsColumns).eq(QStringLiteral("project_id"), project);
    draftFilter(query, QStringLiteral("draft_id"), draft);
    // At most one row comes back, the one with the lowest id. The lookup in updateParams uses the
    // same filter and order, so a save changes the row that is read here; keep the two alike.
    query.order(QStringLiteral("id")).limit(1);
    co_return co_await query.rows();
}

// Runs a write under a budget-write guard, so the screen's save can wait for it.
template <typename T>
QCoro::Task<T> guarded(QCoro::Task<T> write) {
    // Held in the coroutine frame, the guard stays alive across the co_await and goes when the
    // write has ended, whether by result or exception.
    BudgetWrites::Guard running;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(write);
            co_return;
        } else {
            co_return co_await std::move(write);
        }
    } catch (...) {
        // The guard gets the error text first, then the same exception travels on, so the
        // budget-write tracking and the caller both learn of the failure.
        running.fail(errorText(std::current_exception()));
        throw;
    }
}

// The writes of one guard line run one after another, in the order they were started, whoever
// starts them (typing, flush, paste, phase fill, rates save, annex fill) and also after the
// screen that started them is gone: an older day map never lands after a newer one.
class LineGate : public QObject {
    Q_OBJECT
public:
    // A signal reaches only those connected when it is emitted. This flag lets a latecomer see
    // that the gate has opened already and skip the wait.
    bool done = false;
    void open() {
        // Set before the signal goes out, so code resumed by the signal finds the gate marked as
        // done.
        done = true;
        emit opened();
    }
signals:
    void opened();
};

// Maps a line id to the gate of the newest update made for it; no entry means none is running. The
// table has no lock, so everything that uses it has to stay on one thread.
QHash<qint64, std::shared_ptr<LineGate>> &lineTails() {
    static QHash<qint64, std::shared_ptr<LineGate>> tails;
    return tails;
}

// A write's turns in the order of writes of the lines it writes: taken when it is made (so before
// the write's first wait), given back when it goes, however the write ended.
class LineTurns {
public:
    explicit LineTurns(const QList<qint64> &ids) {
        for (const qint64 id : ids) {
            // A repeated id would otherwise find the gate this object has just put in the table
            // and make the write wait for itself forever.
            if (mine_.contains(id)) continue;
            if (const std::shared_ptr<LineGate> previous = lineTails().value(id))
                before_.append(previous);
            const auto gate = std::make_shared<LineGate>();
            // Replaces the previous tail; the next write of this line will wait for this gate.
            lineTails().insert(id, gate);
            mine_.insert(id, gate);
        }
    }
    // A copy would open the same gates when it is destroyed, letting later writes start while this
    // one is still running.
    LineTurns(const LineTurns &) = delete;
    LineTurns &operator=(const LineTurns &) = delete;
    ~LineTurns() {
        for (auto it = mine_.cbegin(); it != mine_.cend(); ++it) {
            // The entry is removed only while it is still this write's gate; if a later write has
            // taken the tail, removing it would let the next one skip the queue. The table is
            // tidied before open(), because the signal may resume waiting code that looks at it.
            if (lineTails().value(it.key()) == it.value()) lineTails().remove(it.key());
            it.value()->open();
        }
    }
    // Waits until every write of these lines that was made before this one has ended.
    QCoro::Task<> waitForEarlierWrites() {
        // Waiting one gate after another is enough: a gate never closes again, so those that open
        // meanwhile are passed over by the check.
        for (const std::shared_ptr<LineGate> &gate : std::as_const(before_)) {
            // An open gate has already sent its signal, and waiting for it now would never end.
            if (gate->done) continue;
            co_await awaitSignal(gate.get(), &LineGate::opened);
        }
    }

private:
    // Shared ownership keeps an earlier write's gate alive while this one waits on it, even after
    // that write has dropped its own reference and its table entry.
    QList<std::shared_ptr<LineGate>> before_;
    QHash<qint64, std::shared_ptr<LineGate>> mine_;
};

// The backend procedure that updateLines names to OfflineWrite::updMany for writing many lines in
// one request.
const QString kLinesUpdateProcedure = QStringLiteral("security_lines_update");
// A line's own columns, as a read gives them without its place.
const QString kStoredLineColumns =
    QStringLiteral("id, sec_location_id, guard_type, muszakdij, napszamok, annex_auto_napok");

// The day map goes out whole, not as a difference, so a day missing from `napszamok` is missing
// from the value sent. An older map landing late would therefore undo newer days, which is why the
// updates using this patch run in turns.
QJsonObject linePatch(const QString &guardType, const SecurityService::DayCounts &napszamok,
                      double muszakdij) {
    QJsonObject patch;
    patch.insert(QStringLiteral("guard_type"), guardType);
    patch.insert(QStringLiteral("muszakdij"), muszakdij);
    patch.insert(QStringLiteral("napszamok"), dayObject(napszamok));
    return patch;
}

// Shared by addLine and addLines, so a line has the same columns whether it is added alone or in a
// batch. The annex days are not among them; setAnnexAutoNapok writes those.
QJsonObject newLineRow(const SecurityService::NewLine &line) {
    QJsonObject row;
    row.insert(QStringLiteral("sec_location_id"), line.secLocationId);
    row.insert(QStringLiteral("guard_type"), line.guardType);
    row.insert(QStringLiteral("muszakdij"), line.muszakdij);
    row.insert(QStringLiteral("napszamok"), dayObject(line.napszamok));
    return row;
}

}  // namespace

// `locations(...)` embeds the pool place linked by location_id. It is not an inner embed, so a
// place without such a link is still returned.
const QString SecurityService::kScheduleColumns = QStringLiteral(
    "id, location_id, nev, shoot_start, prep_days, shoot_days, wrap_days, has_base, base_nev, "
    "hold_napok, locations(nev, hold_napok, set_nev)");
// `!inner` makes the place filters of loadLines drop the lines themselves; with a plain embed,
// lines of other documents would still come back, only without their place.
const QString SecurityService::kLineColumns = QStringLiteral(
    "id, sec_location_id, guard_type, muszakdij, napszamok, annex_auto_napok, "
    "security_locations!inner(project_id, draft_id)");
const QString SecurityService::kParamsColumns = QStringLiteral(
    "guard_fee, shift_hours, base_shift_hours, admin_total, admin_heti, permission_fee, admin_db, "
    "permission_db");

// Neither object is owned. The client is tracked by a QPointer, but the queue is a raw pointer and
// has to outlive the service.
SecurityService::SecurityService(backend::BackendClient &client, SyncQueue *queue)
    : client_(&client), queue_(queue) {}

backend::BackendClient &SecurityService::client() const {
    return backend::requireClient(client_);
}

// With prefix "seclines_", project "p1" and draft 42 the key is "seclines_p1_42"; without a draft
// it is "seclines_p1_fo", and with neither "seclines_np_fo". Reads and offline writes must build
// the same key, or a queued change would be mirrored into a list that is not read.
QString SecurityService::cacheKey(const QString &prefix, std::optional<qint64> draft) {
    return prefix + currentProjectId().value_or(QStringLiteral("np")) + QLatin1Char('_') +
           (draft ? QString::number(*draft) : QStringLiteral("fo"));
}

QCoro::Task<std::optional<qint64>> SecurityService::draft() {
    // A document already known to the draft context is returned without waiting; ensureFoDraft is
    // asked only when there is none.
    if (const std::optional<qint64> known = draftIdOf(kSecu)) co_return known;
    backend::BackendClient *c = &client();
    co_return co_await ensureFoDraft(kSecu, c);
}

QCoro::Task<QJsonArray> SecurityService::documentRows(RowsLoader load,
                                                      QString (*key)(std::optional<qint64>)) {
    // The result is dropped on purpose: the client is required even when no project is open and
    // the read would end with an empty list.
    client();
    const std::optional<QString> project = currentProjectId();
    if (!project) co_return QJsonArray();
    const std::optional<qint64> d = co_await draft();
    const QPointer<backend::BackendClient> guard(client_);
    const QString p = *project;
    // The lambda captures copies and not `this`, so a fetch still running after the service is
    // gone does not touch it. It is no coroutine itself; `load` takes the values into its own
    // frame.
    LocalDataCache::FetchFn fetch = [load, guard, p, d]() { return load(guard, p, d); };
    const QString rowsKey = key(d);
    QCoro::Task<QJsonArray> read = NetworkOnlyRead::rows(rowsKey, std::move(fetch), networkOnly_);
    co_return co_await std::move(read);
}

QCoro::Task<QList<SecLocation>> SecurityService::fetchSchedule() {
    QCoro::Task<QJsonArray> read = documentRows(loadSchedule, schedKey);
    const QJsonArray rows = co_await std::move(read);
    QList<SecLocation> out;
    out.reserve(rows.size());
    // The order of the rows is kept, so the sorting done by the query is the sorting the caller
    // sees.
    for (const QJsonValue &v : rows) out.append(SecLocation::fromMap(v.toObject()));
    co_return out;
}

QCoro::Task<QList<SecurityLine>> SecurityService::fetchLines() {
    QCoro::Task<QJsonArray> read = documentRows(loadLines, linesKey);
    const QJsonArray rows = co_await std::move(read);
    QList<SecurityLine> out;
    out.reserve(rows.size());
    for (const QJsonValue &v : rows) out.append(SecurityLine::fromMap(v.toObject()));
    co_return out;
}

QCoro::Task<SecurityParams> SecurityService::fetchParams() {
    QCoro::Task<QJsonArray> read = documentRows(loadParams, paramsKey);
    const QJsonArray rows = co_await std::move(read);
    if (rows.isEmpty()) co_return SecurityParams{};
    co_return SecurityParams::fromMap(rows.first().toObject());
}

QCoro::Task<qint64> SecurityService::addScheduleLocation(std::optional<QString> baseNev, bool hasBase,
                                                         QString nev, int prepDays, int shootDays,
                                                         QDate shootStart, int wrapDays,
                                                         std::optional<qint64> locationId,
                                                         QStringList holdNapok) {
    backend::BackendClient &c = client();
    const std::optional<QString> project = currentProjectId();
    refuseWithoutProject(project, "a schedule place");
    const std::optional<qint64> d = co_await draft();
    QJsonObject row;
    row.insert(QStringLiteral("draft_id"), orNull(d));
    row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("location_id"), orNull(locationId));
    row.insert(QStringLiteral("nev"), nev);
    row.insert(QStringLiteral("shoot_start"),
               shootStart.isValid() ? QJsonValue(dayKey(shootStart)) : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("prep_days"), prepDays);
    row.insert(QStringLiteral("shoot_days"), shootDays);
    row.insert(QStringLiteral("wrap_days"), wrapDays);
    row.insert(QStringLiteral("has_base"), hasBase);
    row.insert(QStringLiteral("base_nev"), orNull(baseNev));
    // No hold days are stored as null, not as an empty array.
    row.insert(QStringLiteral("hold_napok"), holdNapok.isEmpty()
                                                 ? QJsonValue(QJsonValue::Null)
                                                 : QJsonValue(QJsonArray::fromStringList(holdNapok)));
    // schedKey(d) names the cached list that belongs to this document, so a place queued offline
    // shows up in the list fetchSchedule reads.
    QCoro::Task<qint64> write = OfflineWrite::insReturning(c, kSchedTable, schedKey(d), row, queue_);
    QCoro::Task<qint64> run = guarded(std::move(write));
    co_return co_await std::move(run);
}

QCoro::Task<> SecurityService::updateScheduleLocation(qint64 id, std::optional<QString> baseNev,
                                                      bool hasBase, int prepDays, int shootDays,
                                                      QDate shootStart, int wrapDays) {
    backend::BackendClient &c = client();
    // The document only picks the cached list here; the row is addressed by its id alone, so no
    // project check is needed.
    const std::optional<qint64> d = co_await draft();
    QJsonObject patch;
    patch.insert(QStringLiteral("shoot_start"), dayKey(shootStart));
    patch.insert(QStringLiteral("prep_days"), prepDays);
    patch.insert(QStringLiteral("shoot_days"), shootDays);
    patch.insert(QStringLiteral("wrap_days"), wrapDays);
    patch.insert(QStringLiteral("has_base"), hasBase);
    patch.insert(QStringLiteral("base_nev"), orNull(baseNev));
    QCoro::Task<> write = OfflineWrite::upd(c, kSchedTable, schedKey(d), id, patch, queue_);
    QCoro::Task<> run = guarded(std::move(write));
    co_await std::move(run);
}

QCoro::Task<> SecurityService::updateScheduleBase(qint64 id, bool hasBase,
                                                  std::optional<QString> baseNev) {
    backend::BackendClient &c = client();
    const std::optional<qint64> d = co_await draft();
    QJsonObject patch;
    patch.insert(QStringLiteral("has_base"), hasBase);
    patch.insert(QStringLiteral("base_nev"), orNull(baseNev));
    QCoro::Task<> write = OfflineWrite::upd(c, kSchedTable, schedKey(d), id, patch, queue_);
    QCoro::Task<> run = guarded(std::move(write));
    co_await std::move(run);
}

QCoro::Task<> SecurityService::deleteScheduleLocation(qint64 id) {
    backend::BackendClient &c = client();
    const std::optional<qint64> d = co_await draft();
    QCoro::Task<> write = OfflineWrite::del(c, kSchedTable, schedKey(d), id, queue_);
    QCoro::Task<> run = guarded(std::move(write));
    co_await std::move(run);
}

QCoro::Task<> SecurityService::addLine(QString guardType, qint64 secLocationId, double muszakdij,
                                       DayCounts napszamok) {
    backend::BackendClient &c = client();
    refuseWithoutProject(currentProjectId(), "a guard line");
    const std::optional<qint64> d = co_await draft();
    const QJsonObject row = newLineRow({guardType, secLocationId, muszakdij, napszamok});
    QCoro::Task<> write = OfflineWrite::ins(c, kLinesTable, linesKey(d), row, queue_);
    QCoro::Task<> run = guarded(std::move(write));
    co_await std::move(run);
}

QCoro::Task<> SecurityService::updateLine(qint64 id, QString guardType, DayCounts napszamok,
                                          double muszakdij) {
    backend::BackendClient &c = client();
    // Take this write's place in the line's chain before the first wait.
    const QList<qint64> ids{id};
    // A QCoro task runs at once up to its first suspension, so turns taken here follow the order
    // of the calls. `turns` has to live to the end of the function: its destructor lets the next
    // write go, after success and after an exception alike.
    LineTurns turns(ids);
    QCoro::Task<> earlier = turns.waitForEarlierWrites();
    co_await std::move(earlier);
    const std::optional<qint64> d = co_await draft();
    const QJsonObject patch = linePatch(guardType, napszamok, muszakdij);
    QCoro::Task<> write = OfflineWrite::upd(c, kLinesTable, linesKey(d), id, patch, queue_);
    QCoro::Task<> run = guarded(std::move(write));
    co_await std::move(run);
}

QCoro::Task<std::optional<QList<SecurityLine>>> SecurityService::addLines(QList<NewLine> lines) {
    backend::BackendClient &c = client();
    refuseWithoutProject(currentProjectId(), "a guard line");
    // An empty list answers "nothing stored", which differs from the nullopt below meaning "queued
    // offline". The project check comes first, so even an empty call is refused without a project.
    if (lines.isEmpty()) co_return QList<SecurityLine>();
    const std::optional<qint64> d = co_await draft();
    QJsonArray rows;
    for (const NewLine &line : std::as_const(lines)) rows.append(newLineRow(line));
    QCoro::Task<std::optional<QJsonArray>> write =
        OfflineWrite::insMany(c, kLinesTable, linesKey(d), rows, queue_, kStoredLineColumns);
    QCoro::Task<std::optional<QJsonArray>> run = guarded(std::move(write));
    const std::optional<QJsonArray> stored = co_await std::move(run);
    // No stored rows means the lines were queued, so there are no real ids to hand out yet and the
    // insert into the cache below is skipped.
    if (!stored) co_return std::nullopt;
    // The kept lines take them too, so a read answered by the cache later shows them.
    co_await LocalDataCache::instance().insertRows(linesKey(d), *stored);
    QList<SecurityLine> out;
    out.reserve(stored->size());
    for (const QJsonValue &v : *stored) out.append(SecurityLine::fromMap(v.toObject()));
    co_return out;
}

QCoro::Task<> SecurityService::updateLines(QList<LineWrite> writes) {
    backend::BackendClient &c = client();
    // A line named twice is written once, with its last entry, in the place of its first.
    QList<qint64> ids;
    QHash<qint64, qsizetype> at;
    QList<LineWrite> unique;
    for (const LineWrite &w : std::as_const(writes)) {
        const auto known = at.constFind(w.id);
        if (known != at.constEnd()) {
            // The whole entry is replaced, withCounts included; nothing of the earlier entry is
            // merged in.
            unique[*known] = w;
            continue;
        }
        at.insert(w.id, unique.size());
        unique.append(w);
        ids.append(w.id);
    }
    // Leaves before any turn is taken or document asked for, so an empty call costs no wait and no
    // request.
    if (unique.isEmpty()) co_return;
    // Take this write's place in every line's chain before the first wait.
    LineTurns turns(ids);
    QCoro::Task<> earlier = turns.waitForEarlierWrites();
    co_await std::move(earlier);
    const std::optional<qint64> d = co_await draft();
    QList<QPair<qint64, QJsonObject>> patches;
    patches.reserve(unique.size());
    for (const LineWrite &w : std::as_const(unique)) {
        QJsonObject patch;
        // This is decided per line, so one request can mix full patches with patches that carry no
        // napszamok key.
        if (w.withCounts) {
            patch = linePatch(w.guardType, w.napszamok, w.muszakdij);
        } else {
            patch.insert(QStringLiteral("guard_type"), w.guardType);
            patch.insert(QStringLiteral("muszakdij"), w.muszakdij);
        }
        patches.append({w.id, patch});
    }
    QCoro::Task<> write = OfflineWrite::updMany(c, kLinesTable, linesKey(d), patches,
                                                kLinesUpdateProcedure, queue_);
    QCoro::Task<> run = guarded(std::move(write));
    co_await std::move(run);
}

QCoro::Task<> SecurityService::setAnnexAutoNapok(qint64 id, QStringList days) {
    backend::BackendClient &c = client();
    const std::optional<qint64> d = co_await draft();
    // The days are sorted as text. Duplicates are kept, and an empty list is stored as an empty
    // array.
    days.sort();
    QJsonObject patch;
    patch.insert(QStringLiteral("annex_auto_napok"), QJsonArray::fromStringList(days));
    QCoro::Task<> write = OfflineWrite::upd(c, kLinesTable, linesKey(d), id, patch, queue_);
    QCoro::Task<> run = guarded(std::move(write));
    co_await std::move(run);
}

QCoro::Task<> SecurityService::lineWritesSettled(QList<qint64> ids) {
    // The gates are collected before the first wait, so writes made later are not waited for. The
    // newest gate of a line covers the older ones, since its write waited for them. Holding shared
    // pointers keeps the gates alive once their writes leave the table.
    QList<std::shared_ptr<LineGate>> running;
    for (const qint64 id : ids)
        if (const std::shared_ptr<LineGate> gate = lineTails().value(id)) running.append(gate);
    for (const std::shared_ptr<LineGate> &gate : running) {
        if (gate->done) continue;
        // The limit counts anew for each gate, so three lines with stuck writes can hold the
        // caller for about 90 seconds.
        co_await awaitSignal(gate.get(), &LineGate::opened, std::chrono::seconds(30));
    }
}

QCoro::Task<> SecurityService::deleteLine(qint64 id) {
    backend::BackendClient &c = client();
    const std::optional<qint64> d = co_await draft();
    QCoro::Task<> write = OfflineWrite::del(c, kLinesTable, linesKey(d), id, queue_);
    QCoro::Task<> run = guarded(std::move(write));
    co_await std::move(run);
}

QCoro::Task<> SecurityService::updateParams(SecurityParamsChange change) {
    // Taken directly instead of through guarded, because a failure here has to be sorted first: a
    // lost connection is turned into a queued write and must not count as a failed one.
    BudgetWrites::Guard running;
    backend::BackendClient &c = client();
    const std::optional<QString> project = currentProjectId();
    try {
        refuseWithoutProject(project, "security rates");
    } catch (...) {
        running.fail(errorText(std::current_exception()));
        throw;
    }
    const std::optional<qint64> d = co_await draft();
    QJsonObject patch;
    patch.insert(QStringLiteral("guard_fee"), change.guardFee);
    patch.insert(QStringLiteral("shift_hours"), change.shiftHours);
    // Three cases: without the flag the key is absent and the stored hours stay; with the flag and
    // 8 they become 8; with the flag and no value they become null.
    if (change.setBaseShiftHours)
        patch.insert(QStringLiteral("base_shift_hours"),
                     change.baseShiftHours ? QJsonValue(*change.baseShiftHours)
                                           : QJsonValue(QJsonValue::Null));
    patch.insert(QStringLiteral("admin_heti"), change.adminHeti);
    patch.insert(QStringLiteral("permission_fee"), change.permissionFee);
    patch.insert(QStringLiteral("admin_total"), change.adminTotal);
    // `patch` holds the rates alone and updates an existing row; `full` adds project and document,
    // which a new row and the queued upsert need to be tied to the right document.
    QJsonObject full = patch;
    full.insert(QStringLiteral("project_id"), *project);
    full.insert(QStringLiteral("draft_id"), orNull(d));

    std::exception_ptr failure;
    try {
        // The lookup decides between update and insert. It runs inside the try with them, so a
        // connection lost at this step also ends in the queue.
        backend::Query lookup = c.from(kParamsTable);
        lookup.select(QStringLiteral("id")).eq(QStringLiteral("project_id"), *project);
        draftFilter(lookup, QStringLiteral("draft_id"), d);
        lookup.order(QStringLiteral("id")).limit(1);
        const QJsonArray found = co_await lookup.rows();
        if (found.isEmpty()) {
            backend::Query insert = c.from(kParamsTable);
            insert.insert(full);
            co_await insert.execute();
        } else {
            backend::Query update = c.from(kParamsTable);
            update.update(patch).eq(QStringLiteral("id"), found.first().toObject().value(QStringLiteral("id")));
            co_await update.execute();
        }
        // A save that reached the backend ends here; the queue and the cached rates are touched
        // only on the offline path.
        co_return;
    } catch (...) {
        // C++ forbids co_await inside a catch block, so the exception is carried out and the
        // offline work is done after it.
        failure = std::current_exception();
    }
    // Raises the failure again unless it is a lost connection, so the code below runs only when
    // offline.
    running.raiseUnlessOffline(failure);
    SyncQueue &queue = queue_ ? *queue_ : SyncQueue::instance();
    const QString conflict = QStringLiteral("project_id,draft_id");
    // Offline nobody can tell whether the row exists, so one upsert stands for both cases. It
    // needs `full`, which carries the two conflict columns.
    co_await queue.genUpsert(kParamsTable, conflict, full);
    // The cached rates take the change; a document never read before gets the row itself.
    LocalDataCache &cache = LocalDataCache::instance();
    const QString key = paramsKey(d);
    const std::optional<QJsonArray> cached = co_await cache.loadRaw(key);
    // A missing entry and an empty list are treated alike: neither has a row to patch, so the full
    // row is saved and fetchParams finds the new rates instead of falling back to the defaults.
    if (!cached || cached->isEmpty()) {
        QJsonArray rows;
        rows.append(full);
        co_await cache.saveRaw(key, rows);
    } else {
        // The empty match sets no condition, which suits a list that loadParams fills with at most
        // one row. Only `patch` is applied, so cached columns it lacks, such as admin_db, keep
        // their values.
        const QJsonObject everyRow;
        co_await cache.patchWhere(key, everyRow, patch);
    }
}

#include "security_service.moc"
