/*
 * Reads and writes project notes straight through the backend client. fetchAll and create turn
 * rows into Note values, passing the user's id along; save, deleteRow and setFlag narrow a write
 * to one id and hand it to writeOne, which turns an empty result into an error. The current team
 * and project are looked up when fetchAll or create runs, not kept in the object.
 */
#include "services/todos/notes_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

namespace {
const QString kTable = QStringLiteral("notes");
const QString kColumns = QStringLiteral("id,title,body,pinned,updated_at,megosztott,owner_id");
}  // namespace

NotesService::NotesService()
    : client_(backend::BackendClient::hasInstance() ? &backend::BackendClient::instance() : nullptr) {}

// `what` is the participle of the error text: "deleted" gives "The note could not be deleted:
// ...".
QCoro::Task<> NotesService::writeOne(QString what, backend::Query query) {
    // Asks for the ids of the rows touched; without them a write that matched nothing would look
    // like one that worked.
    query.select(QStringLiteral("id"));
    const QJsonArray written = co_await query.rows();
    if (written.isEmpty())
        throw backend::QueryError(403, QStringLiteral("42501"),
                                  QStringLiteral("The note could not be %1: it is not yours or no longer there.").arg(what));
}

NotesService::NotesService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &NotesService::client() const {
    return backend::requireClient(client_);
}

// None both without a client and for an empty user id, so callers need no separate check; client()
// throws or returns and is not used here.
std::optional<QString> NotesService::uid() const {
    if (!client_) return std::nullopt;
    const QString id = client_->auth().currentUser().id;
    if (id.isEmpty()) return std::nullopt;
    return id;
}

QCoro::Task<QList<Note>> NotesService::fetchAll() {
    backend::Query query = client().from(kTable).select(kColumns);
    if (const std::optional<QString> team = currentTeamId()) query.eq(QStringLiteral("team_id"), *team);
    if (const std::optional<QString> project = currentProjectId())
        query.eq(QStringLiteral("project_id"), *project);
    // The id breaks ties between notes of equal pin and time, so the order is total and the pages
    // of a long list do not overlap.
    query.order(QStringLiteral("pinned"), backend::Order::Descending, backend::Nulls::Last)
        .order(QStringLiteral("updated_at"), backend::Order::Descending, backend::Nulls::Last)
        .order(QStringLiteral("id"), backend::Order::Descending);
    const QJsonArray rows = co_await query.fetchAll();
    const std::optional<QString> me = uid();
    QList<Note> out;
    out.reserve(rows.size());
    for (const QJsonValue &row : rows) out.append(Note::fromMap(row.toObject(), me));
    co_return out;
}

QCoro::Task<Note> NotesService::create() {
    const std::optional<QString> me = uid();
    QJsonObject row;
    const std::optional<QString> team = currentTeamId();
    row.insert(QStringLiteral("team_id"), team ? QJsonValue(*team) : QJsonValue());
    if (const std::optional<QString> project = currentProjectId())
        row.insert(QStringLiteral("project_id"), *project);
    row.insert(QStringLiteral("owner_id"), me ? QJsonValue(*me) : QJsonValue());
    row.insert(QStringLiteral("megosztott"), false);
    row.insert(QStringLiteral("title"), QString());
    row.insert(QStringLiteral("body"), QString());
    backend::Query insert = client().from(kTable).insert(row);
    // The same columns as fetchAll, so the stored row comes back complete, its new id included,
    // without a second read.
    insert.select(kColumns);
    const QJsonObject made = co_await insert.single();
    Note n = Note::fromMap(made, me);
    // Set whatever fromMap made of the row and `me`: a note just created here counts as the
    // caller's.
    n.sajat = true;
    co_return n;
}

// Each write is built into a local first: g++ 12 mishandles temporaries made inside a
// co_await expression.
QCoro::Task<> NotesService::save(qint64 id, QString title, QString body) {
    QJsonObject changes;
    changes.insert(QStringLiteral("title"), title);
    changes.insert(QStringLiteral("body"), body);
    // fetchAll sorts by this time, so a saved note moves to the front of its pinned or unpinned
    // group.
    changes.insert(QStringLiteral("updated_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    backend::Query write = client().from(kTable).update(changes);
    write.eq(QStringLiteral("id"), id);
    co_await writeOne(QStringLiteral("saved"), write);
}

QCoro::Task<> NotesService::deleteRow(qint64 id) {
    backend::Query write = client().from(kTable).deleteRows();
    write.eq(QStringLiteral("id"), id);
    co_await writeOne(QStringLiteral("deleted"), write);
}

QCoro::Task<> NotesService::setFlag(qint64 id, QString column, bool value, QString what) {
    // Only the flag is sent. With updated_at left out, sharing a note does not move it in
    // fetchAll's order, and pinning moves it only between the two groups.
    QJsonObject changes;
    changes.insert(column, value);
    backend::Query write = client().from(kTable).update(changes);
    write.eq(QStringLiteral("id"), id);
    co_await writeOne(what, write);
}

QCoro::Task<> NotesService::setPinned(qint64 id, bool pinned) {
    co_await setFlag(id, QStringLiteral("pinned"), pinned, QStringLiteral("pinned"));
}

QCoro::Task<> NotesService::setMegosztott(qint64 id, bool megosztott) {
    co_await setFlag(id, QStringLiteral("megosztott"), megosztott, QStringLiteral("shared"));
}
