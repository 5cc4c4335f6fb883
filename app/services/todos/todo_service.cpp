/*
 * Keeps the to-dos of a team and carries their state to and from the recce stops they belong to. A
 * status written by update goes on to the stop through syncStop, while syncFromStop writes the
 * to-dos directly, so the two directions do not set each other off. Rows are made in bulk on two
 * paths: syncBatchForRecce matches a plan to the stored to-dos by location and inserts the rest
 * through createBatch, and createRecceTasks makes one to-do per day and person. The client is held
 * by a guarded pointer, and coroutines that need it again after a wait check it first.
 */
#include "services/todos/todo_service.h"

#include <QJsonDocument>
#include <QSet>
#include <stdexcept>

#include "platform/backend/auth_client.h"
#include "platform/backend/backend_client.h"
#include "services/frame/error_reporter.h"
#include "services/session/membership_service.h"
#include "services/session/project_context.h"

namespace {

const QString kTable = QStringLiteral("todos");

// Takes an id as a JSON number or as decimal text: 42 and "42" both give 42, while "4x", null and
// a missing key give none.
std::optional<qint64> idOf(const QJsonValue &v) {
    if (v.isDouble()) return qint64(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        const qint64 id = v.toString().toLongLong(&ok);
        if (ok) return id;
    }
    return std::nullopt;
}

// A value as JSON writes it ("null", "5", "true").
QString jsonText(const QJsonValue &v) {
    // A QJsonDocument takes an array or object at its top, so the value is wrapped in an array and
    // the two brackets are cut off again: 5 becomes "[5]", then "5".
    const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// QJsonObject::value gives undefined for a missing key and null for a stored null; both count as
// absent here. An empty string or 0 is present.
bool present(const QJsonValue &v) {
    return !v.isNull() && !v.isUndefined();
}

}  // namespace

// A null reporter means the shared one, so syncStop has somewhere to report to by default.
TodoService::TodoService(backend::BackendClient &client, ErrorReporter *reporter)
    : client_(&client), reporter_(reporter ? reporter : &ErrorReporter::instance()) {}

const QString &TodoService::columns() {
    static const QString list = QStringLiteral(
        "id,cim,leiras,kontakt,ido,datum,assigned_to,status,recce_id,location_id,sorrend,"
        "kategoria,prioritas,reszfeladatok");
    return list;
}

std::optional<QString> TodoService::uid() const {
    if (!client_) return std::nullopt;
    const QString id = client_->auth().currentUser().id;
    if (id.isEmpty()) return std::nullopt;
    return id;
}

QCoro::Task<QList<Todo>> TodoService::fetch(QString teamId) {
    backend::Query query = client().from(kTable).select(columns()).eq(QStringLiteral("team_id"), teamId);
    // Without an open project the list covers the whole team.
    if (const std::optional<QString> project = currentProjectId())
        query.eq(QStringLiteral("project_id"), *project);
    // The id last keeps the pages of a long list from overlapping.
    query.order(QStringLiteral("status"), backend::Order::Descending, backend::Nulls::Last)
        .order(QStringLiteral("datum"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("sorrend"), backend::Order::Ascending, backend::Nulls::Last)
        .order(QStringLiteral("id"));
    const QJsonArray rows = co_await query.fetchAll();
    QList<Todo> out;
    out.reserve(rows.size());
    for (const QJsonValue &row : rows) out.append(Todo::fromMap(row.toObject()));
    co_return out;
}

QCoro::Task<> TodoService::create(QString cim, QString teamId, TodoDraft draft) {
    // Fetched before the row is built, so a client that is gone throws at once.
    backend::BackendClient &c = client();
    const auto orNull = [](const std::optional<QString> &v) {
        return v ? QJsonValue(*v) : QJsonValue();
    };
    const std::optional<QString> me = uid();
    QJsonObject row;
    // Left out rather than sent empty or null, so the table's own default decides.
    if (draft.kategoria && !draft.kategoria->isEmpty())
        row.insert(QStringLiteral("kategoria"), *draft.kategoria);
    row.insert(QStringLiteral("team_id"), teamId);
    if (const std::optional<QString> project = currentProjectId())
        row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("cim"), cim);
    row.insert(QStringLiteral("datum"), draft.datum ? QJsonValue(dateText(*draft.datum)) : QJsonValue());
    row.insert(QStringLiteral("ido"), orNull(draft.ido));
    row.insert(QStringLiteral("kontakt"), orNull(draft.kontakt));
    row.insert(QStringLiteral("leiras"), orNull(draft.leiras));
    // A to-do without a chosen assignee falls to its creator; the column is null only when there
    // is no signed-in user either.
    row.insert(QStringLiteral("assigned_to"), orNull(draft.assignedTo ? draft.assignedTo : me));
    row.insert(QStringLiteral("created_by"), orNull(me));
    // fetch sorts ascending by sorrend within a status and date, so a new to-do lands behind those
    // with smaller numbers.
    row.insert(QStringLiteral("sorrend"), 9999);
    const backend::Query insert = c.from(kTable).insert(row);
    co_await insert.execute();
}

QCoro::Task<> TodoService::update(qint64 id, QJsonObject changes) {
    // Nothing to change means no request and no stop sync.
    if (changes.isEmpty()) co_return;
    const backend::Query write = client().from(kTable).update(changes).eq(QStringLiteral("id"), id);
    co_await write.execute();
    const QString statusKey = QStringLiteral("status");
    // Runs only after the write above has succeeded, so a failed update never reaches the stop.
    if (changes.contains(statusKey)) {
        const QJsonValue status = changes.value(statusKey);
        // A status that is not a string is passed on as its JSON text: null becomes "null", which
        // szervezesForStatus turns into "none".
        const QString text = status.isString() ? status.toString() : jsonText(status);
        co_await syncStop(id, text);
    }
}

QCoro::Task<> TodoService::deleteRow(qint64 id) {
    const backend::Query remove = client().from(kTable).deleteRows().eq(QStringLiteral("id"), id);
    co_await remove.execute();
}

// Replaces the stored list as a whole, so the caller passes every item that should remain; an
// empty list is stored as an empty array, not null.
QCoro::Task<> TodoService::setReszfeladatok(qint64 id, QList<Reszfeladat> list) {
    QJsonArray items;
    for (const Reszfeladat &r : list) items.append(r.toJson());
    const backend::Query write = client()
                                     .from(kTable)
                                     .update(QJsonObject{{QStringLiteral("reszfeladatok"), items}})
                                     .eq(QStringLiteral("id"), id);
    co_await write.execute();
}

// No key clears the priority to null.
QCoro::Task<> TodoService::setPrioritas(qint64 id, std::optional<QString> key) {
    const backend::Query write =
        client()
            .from(kTable)
            .update(QJsonObject{{QStringLiteral("prioritas"), key ? QJsonValue(*key) : QJsonValue()}})
            .eq(QStringLiteral("id"), id);
    co_await write.execute();
}

// "done" and "doing" mean the same on both sides; any other status, "open" included, becomes
// "none". statusForStop maps the other way, so "open" goes to "none" and back to "open".
QString TodoService::szervezesForStatus(const QString &status) {
    if (status == QLatin1String("done") || status == QLatin1String("doing")) return status;
    return QStringLiteral("none");
}

QCoro::Task<> TodoService::syncStop(qint64 todoId, QString status) {
    // The to-do's own write has landed: a stop that keeps its old state is reported, never
    // thrown, so the caller's update still counts as done.
    QPointer<ErrorReporter> reporter = reporter_;
    // client() is called inside the block too, so a client that is gone is reported like a failed
    // request.
    try {
        backend::BackendClient &c = client();
        // Used after the wait in place of client_; it turns null if the client is destroyed
        // meanwhile, and the sync then ends quietly.
        QPointer<backend::BackendClient> alive(&c);
        const backend::Query read = c.from(kTable)
                                        .select(QStringLiteral("recce_id,location_id"))
                                        .eq(QStringLiteral("id"), todoId);
        const std::optional<QJsonObject> link = co_await read.maybeSingle();
        if (!link || !alive) co_return;
        const auto recce = idOf(link->value(QStringLiteral("recce_id")));
        const auto location = idOf(link->value(QStringLiteral("location_id")));
        // A to-do without both ids is not tied to a stop, as with the recce-day tasks, which have
        // no location.
        if (!recce || !location) co_return;
        const backend::Query write =
            alive->from(QStringLiteral("recce_stops"))
                .update(QJsonObject{{QStringLiteral("szervezes"), szervezesForStatus(status)}})
                .eq(QStringLiteral("recce_id"), *recce)
                .eq(QStringLiteral("location_id"), *location);
        co_await write.execute();
    } catch (...) {
        if (reporter)
            reporter->reportEscaped(std::current_exception(),
                                    QStringLiteral("to-do status to its recce stops"));
    }
}

// Returns the number of rows sent. An empty list returns 0 before the client is looked at, so it
// succeeds even without one.
QCoro::Task<int> TodoService::createBatch(QJsonArray items, QString teamId) {
    if (items.isEmpty()) co_return 0;
    backend::BackendClient &c = client();
    const std::optional<QString> me = uid();
    const QJsonValue meValue = me ? QJsonValue(*me) : QJsonValue();
    const std::optional<QString> projectId = currentProjectId();
    QJsonArray rows;
    for (const QJsonValue &v : items) {
        QJsonObject row = v.toObject();
        // Team and creator overwrite what an item brings, and so does the project when one is
        // open; an assignee already named in the item is kept.
        row.insert(QStringLiteral("team_id"), teamId);
        if (projectId) row.insert(QStringLiteral("project_id"), *projectId);
        row.insert(QStringLiteral("created_by"), meValue);
        if (!present(row.value(QStringLiteral("assigned_to"))))
            row.insert(QStringLiteral("assigned_to"), meValue);
        rows.append(row);
    }
    // All rows go in one insert request rather than one per item.
    const backend::Query insert = c.from(kTable).insert(rows);
    co_await insert.execute();
    co_return int(rows.size());
}

backend::BackendClient &TodoService::client() const {
    if (!client_) throw std::runtime_error("the backend client is gone");
    return *client_;
}

QString TodoService::statusForStop(const QString &szervezes) {
    if (szervezes == QLatin1String("done") || szervezes == QLatin1String("doing")) return szervezes;
    return QStringLiteral("open");
}

// Zero-padded, so month 3 is written "03". createRecceTasks compares this text with stored dates,
// and an unpadded one would not match.
QString TodoService::dateText(const QDate &date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// Sets every to-do tied to the stop. It bypasses update, so syncStop does not write back to the
// stop the change came from; unlike there, a failure is thrown to the caller.
QCoro::Task<> TodoService::syncFromStop(qint64 recceId, qint64 locationId, QString szervezes) {
    const backend::Query query =
        client()
            .from(kTable)
            .update(QJsonObject{{QStringLiteral("status"), statusForStop(szervezes)}})
            .eq(QStringLiteral("recce_id"), recceId)
            .eq(QStringLiteral("location_id"), locationId);
    co_await query.execute();
}

// Brings the recce's to-dos in line with the plan in `rows`: locations already known are updated,
// others inserted, and those no longer named deleted. The steps are separate requests, so a
// failure part way leaves the earlier ones in place.
QCoro::Task<> TodoService::syncBatchForRecce(QJsonArray rows, qint64 recceId, QString teamId) {
    backend::BackendClient &c = client();
    QPointer<backend::BackendClient> alive(&c);
    const backend::Query read = c.from(kTable)
                                    .select(QStringLiteral("id,location_id"))
                                    .eq(QStringLiteral("recce_id"), recceId);
    const QJsonArray existingRows = co_await read.rows();
    if (!alive) throw std::runtime_error("the backend client is gone");
    // location id -> the recce's to-do at it (the first one read).
    QMap<qint64, qint64> existing;
    for (const QJsonValue &v : existingRows) {
        const QJsonObject row = v.toObject();
        const auto loc = idOf(row.value(QStringLiteral("location_id")));
        const auto id = idOf(row.value(QStringLiteral("id")));
        // Further to-dos at the same location are not updated below, but they do go with it in the
        // final delete, which filters by location.
        if (loc && id && !existing.contains(*loc)) existing.insert(*loc, *id);
    }

    // Locations the plan names. The set drops repeated rows during the loop and afterwards decides
    // which stored locations are stale.
    QSet<qint64> handled;
    QJsonArray inserts;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const auto loc = idOf(row.value(QStringLiteral("location_id")));
        if (loc) {
            // The first row of a location wins: rows at 7, 7 and 9 leave one for 7 and one for 9.
            // Rows without a location skip this check and are inserted.
            if (handled.contains(*loc)) continue;
            handled.insert(*loc);
        }
        if (loc && existing.contains(*loc)) {
            QJsonObject patch;
            // Texts are overwritten only when the plan brings a value, so a missing one keeps what
            // is stored.
            for (const char *key : {"cim", "leiras", "kontakt"}) {
                const QJsonValue value = row.value(QLatin1String(key));
                if (present(value)) patch.insert(QLatin1String(key), value);
            }
            // Time, date and order follow the plan strictly: a missing value clears the stored one
            // to null. Status and assignee are not in the patch and stay as they are.
            for (const char *key : {"ido", "datum", "sorrend"}) {
                const QJsonValue value = row.value(QLatin1String(key));
                patch.insert(QLatin1String(key), present(value) ? value : QJsonValue());
            }
            const backend::Query update =
                alive->from(kTable).update(patch).eq(QStringLiteral("id"), existing.value(*loc));
            co_await update.execute();
            if (!alive) throw std::runtime_error("the backend client is gone");
            continue;
        }
        // createBatch does not add recce_id, so the row itself has to carry it; otherwise the next
        // sync would not find the to-do.
        inserts.append(row);
    }
    // New rows go in before anything is deleted: a failed insert leaves the old to-dos.
    if (!inserts.isEmpty()) {
        co_await createBatch(inserts, teamId);
        if (!alive) throw std::runtime_error("the backend client is gone");
    }

    // Only to-dos at a location the plan no longer has go; the recce-day to-dos have no
    // location and stay.
    QJsonArray stale;
    // With stored locations 7, 9 and 12 and a plan naming 7 and 9, only 12 is stale. An empty plan
    // names none, so every location read above goes.
    for (auto it = existing.cbegin(); it != existing.cend(); ++it)
        if (!handled.contains(it.key())) stale.append(it.key());
    if (!stale.isEmpty()) {
        const backend::Query remove = alive->from(kTable)
                                          .deleteRows()
                                          .eq(QStringLiteral("recce_id"), recceId)
                                          .inFilter(QStringLiteral("location_id"), stale);
        co_await remove.execute();
    }
}

QCoro::Task<QList<TeamPerson>> TodoService::teamPeople(QString teamId) {
    MembershipService members(client());
    const QList<MemberRecord> records = co_await members.teamMembers(teamId);
    QList<TeamPerson> out;
    for (const MemberRecord &m : records) {
        // A member without a user id cannot be an assignee, so they are left out.
        if (m.userId.isEmpty()) continue;
        const QString name = m.nev.trimmed();
        // A blank name is replaced by the first six characters of the user id, so each entry has
        // something to show.
        out.append(TeamPerson{m.userId, name.isEmpty() ? m.userId.left(6) : name});
    }
    co_return out;
}

// Makes the missing recce-day to-dos and returns just those, not the ones already stored. The
// returned values are built locally and the insert is not asked for its rows, so no database id is
// filled in.
QCoro::Task<QList<Todo>> TodoService::createRecceTasks(QList<QPair<QDate, int>> days,
                                                       qint64 recceId, QString recceName,
                                                       QString teamId, QStringList userIds) {
    if (days.isEmpty() || userIds.isEmpty()) co_return QList<Todo>{};
    backend::BackendClient &c = client();
    QPointer<backend::BackendClient> alive(&c);
    const backend::Query read = c.from(kTable)
                                    .select(QStringLiteral("assigned_to,datum"))
                                    .eq(QStringLiteral("recce_id"), recceId)
                                    .eq(QStringLiteral("kategoria"), QStringLiteral("recce"));
    const QJsonArray had = co_await read.rows();
    if (!alive) throw std::runtime_error("the backend client is gone");
    QSet<QString> taken;  // "<user>|<date>"
    for (const QJsonValue &v : had) {
        const QJsonObject row = v.toObject();
        // Cut to ten characters, the length of dateText's form, so a stored value with a time part
        // still matches by its date.
        taken.insert(row.value(QStringLiteral("assigned_to")).toString() + QLatin1Char('|') +
                     row.value(QStringLiteral("datum")).toString().left(10));
    }
    const QString me = c.auth().currentUser().id;
    const std::optional<QString> projectId = currentProjectId();
    QJsonArray rows;
    QList<Todo> made;
    for (const auto &[date, day] : days) {
        const QString datum = dateText(date);
        for (const QString &user : userIds) {
            const QString key = user + QLatin1Char('|') + datum;
            if (taken.contains(key)) continue;
            // Also covers repeats within `days` and `userIds`. Two days and three people with one
            // pair already stored give five new rows.
            taken.insert(key);
            const QString title =
                QStringLiteral("Reccézés: %1 — %2. nap").arg(recceName).arg(day);
            // No location_id is set: that is what keeps these to-dos out of syncBatchForRecce's
            // matching and deleting.
            QJsonObject row{{QStringLiteral("team_id"), teamId},
                            {QStringLiteral("recce_id"), recceId},
                            {QStringLiteral("kategoria"), QStringLiteral("recce")},
                            {QStringLiteral("cim"), title},
                            {QStringLiteral("datum"), datum},
                            {QStringLiteral("assigned_to"), user},
                            {QStringLiteral("created_by"), me.isEmpty() ? QJsonValue() : QJsonValue(me)},
                            {QStringLiteral("sorrend"), 0}};
            if (projectId) row.insert(QStringLiteral("project_id"), *projectId);
            rows.append(row);
            Todo todo;
            todo.kategoria = QStringLiteral("recce");
            todo.cim = title;
            // The start of the day in local time; the calendar file takes only the date from it.
            todo.datum = date.startOfDay();
            todo.assignedTo = user;
            todo.recceId = recceId;
            made.append(todo);
        }
    }
    // Every pair was already there, so the empty list is returned without a request.
    if (rows.isEmpty()) co_return made;
    const backend::Query insert = alive->from(kTable).insert(rows);
    // Awaited before `made` is returned, so a failed insert throws and the caller never gets
    // to-dos that were not stored.
    co_await insert.execute();
    co_return made;
}
