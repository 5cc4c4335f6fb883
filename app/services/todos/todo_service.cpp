#include "services/todos/todo_service.h"

#include <QSet>
#include <stdexcept>

#include "platform/backend/auth_client.h"
#include "platform/backend/backend_client.h"
#include "services/session/membership_service.h"
#include "services/session/project_context.h"

namespace {

const QString kTable = QStringLiteral("todos");

std::optional<qint64> idOf(const QJsonValue &v) {
    if (v.isDouble()) return qint64(v.toDouble());
    if (v.isString()) {
        bool ok = false;
        const qint64 id = v.toString().toLongLong(&ok);
        if (ok) return id;
    }
    return std::nullopt;
}

bool present(const QJsonValue &v) {
    return !v.isNull() && !v.isUndefined();
}

}  // namespace

TodoService::TodoService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &TodoService::client() const {
    if (!client_) throw std::runtime_error("the backend client is gone");
    return *client_;
}

QString TodoService::statusForStop(const QString &szervezes) {
    if (szervezes == QLatin1String("done") || szervezes == QLatin1String("doing")) return szervezes;
    return QStringLiteral("open");
}

QString TodoService::dateText(const QDate &date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QCoro::Task<> TodoService::syncFromStop(qint64 recceId, qint64 locationId, QString szervezes) {
    const backend::Query query =
        client()
            .from(kTable)
            .update(QJsonObject{{QStringLiteral("status"), statusForStop(szervezes)}})
            .eq(QStringLiteral("recce_id"), recceId)
            .eq(QStringLiteral("location_id"), locationId);
    co_await query.execute();
}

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
        if (loc && id && !existing.contains(*loc)) existing.insert(*loc, *id);
    }

    const QString userId = c.auth().currentUser().id;
    const std::optional<QString> projectId = currentProjectId();
    QSet<qint64> handled;
    QJsonArray inserts;
    for (const QJsonValue &v : rows) {
        const QJsonObject row = v.toObject();
        const auto loc = idOf(row.value(QStringLiteral("location_id")));
        if (loc) {
            if (handled.contains(*loc)) continue;
            handled.insert(*loc);
        }
        if (loc && existing.contains(*loc)) {
            QJsonObject patch;
            for (const char *key : {"cim", "leiras", "kontakt"}) {
                const QJsonValue value = row.value(QLatin1String(key));
                if (present(value)) patch.insert(QLatin1String(key), value);
            }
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
        QJsonObject insert = row;
        insert.insert(QStringLiteral("team_id"), teamId);
        if (projectId) insert.insert(QStringLiteral("project_id"), *projectId);
        insert.insert(QStringLiteral("created_by"),
                      userId.isEmpty() ? QJsonValue() : QJsonValue(userId));
        if (!present(insert.value(QStringLiteral("assigned_to"))))
            insert.insert(QStringLiteral("assigned_to"),
                          userId.isEmpty() ? QJsonValue() : QJsonValue(userId));
        inserts.append(insert);
    }
    if (!inserts.isEmpty()) {
        const backend::Query insert = alive->from(kTable).insert(inserts);
        co_await insert.execute();
        if (!alive) throw std::runtime_error("the backend client is gone");
    }

    // Only to-dos at a location the plan no longer has go; the recce-day to-dos have no
    // location and stay.
    QJsonArray stale;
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
        if (m.userId.isEmpty()) continue;
        const QString name = m.nev.trimmed();
        out.append(TeamPerson{m.userId, name.isEmpty() ? m.userId.left(6) : name});
    }
    co_return out;
}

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
            taken.insert(key);
            const QString title =
                QStringLiteral("Reccézés: %1 — %2. nap").arg(recceName).arg(day);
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
            todo.datum = date;
            todo.assignedTo = user;
            todo.recceId = recceId;
            made.append(todo);
        }
    }
    if (rows.isEmpty()) co_return made;
    const backend::Query insert = alive->from(kTable).insert(rows);
    co_await insert.execute();
    co_return made;
}
