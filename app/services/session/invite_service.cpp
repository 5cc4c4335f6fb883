/*
 * Lists, creates and deletes rows of the team_invites table and turns their tokens into links.
 * Each request first resolves the guarded client pointer through need(), then builds its query and
 * waits for it. Rows arrive as JSON and are read leniently: a field that is missing or of an
 * unexpected kind becomes an empty text instead of an error.
 */
#include "services/session/invite_service.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <stdexcept>

#include "core/config.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/postgrest_encoding.h"

namespace {

// Numbers and booleans are accepted as well as strings, so an id reads the same whether it arrives
// as 42 or "42". Null, arrays and objects give an empty text.
QString textOf(const QJsonValue &value) {
    if (value.isString()) return value.toString();
    if (value.isDouble() || value.isBool()) return value.toVariant().toString();
    return {};
}

backend::BackendClient &need(const QPointer<backend::BackendClient> &client) {
    return backend::requireClient(client);
}

// Built outside the coroutines: GCC 12 cannot compile a braced object of string literals there.
QJsonObject inviteRow(const QString &teamId, const QString &email, const QJsonValue &invitedBy) {
    QJsonObject row;
    row.insert(QStringLiteral("team_id"), teamId);
    row.insert(QStringLiteral("email"), email);
    row.insert(QStringLiteral("szerep"), QStringLiteral("member"));
    // A JSON null keeps its key in the object, so the column is still sent when nobody is signed
    // in; an undefined value would drop the key.
    row.insert(QStringLiteral("invited_by"), invitedBy);
    return row;
}

}  // namespace

InviteService::InviteService(backend::BackendClient &client) : client_(&client) {}

QList<TeamInvite> InviteService::parseInvites(const QJsonArray &rows) {
    QList<TeamInvite> out;
    for (const QJsonValue &value : rows) {
        // Entries that are not objects are skipped, so the result can be shorter than the input.
        if (!value.isObject()) continue;
        const QJsonObject row = value.toObject();
        TeamInvite invite;
        invite.id = textOf(row.value(QStringLiteral("id")));
        invite.email = textOf(row.value(QStringLiteral("email")));
        invite.token = textOf(row.value(QStringLiteral("token")));
        const QJsonValue expires = row.value(QStringLiteral("expires_at"));
        if (expires.isString()) {
            const QDateTime at = QDateTime::fromString(expires.toString(), Qt::ISODateWithMs);
            // A missing and an unreadable date both leave expiresAt empty, and the invitation is
            // still listed.
            if (at.isValid()) invite.expiresAt = at;
        }
        out.append(std::move(invite));
    }
    return out;
}

QCoro::Task<QList<TeamInvite>> InviteService::pending(const QString &teamId) {
    backend::BackendClient &client = need(client_);
    // Expired ones are listed too: they can still be seen and revoked.
    const QJsonArray rows =
        co_await client.from(QStringLiteral("team_invites"))
            .select(QStringLiteral("id, email, szerep, token, status, expires_at"))
            .eq(QStringLiteral("team_id"), teamId)
            .eq(QStringLiteral("status"), QStringLiteral("pending"))
            .order(QStringLiteral("created_at"), backend::Order::Descending)
            .rows();
    co_return parseInvites(rows);
}

QCoro::Task<QString> InviteService::create(const QString &teamId, const QString &email) {
    backend::BackendClient &client = need(client_);
    const QString address = email.trimmed().toLower();
    // Checked after trimming, so a text of spaces alone is refused too, before a request is built.
    // Only emptiness is tested, not the form of the address.
    if (address.isEmpty()) throw std::invalid_argument("An e-mail address is needed");
    QJsonValue invitedBy = QJsonValue::Null;
    if (client.auth().isSignedIn()) invitedBy = client.auth().currentUser().id;
    const QJsonObject values = inviteRow(teamId, address, invitedBy);
    // The token is made by the backend during the insert, so the new row is asked back to build
    // the link.
    const QJsonObject row = co_await client.from(QStringLiteral("team_invites"))
                                .insert(values)
                                .select(QStringLiteral("token"))
                                .single();
    co_return linkForToken(textOf(row.value(QStringLiteral("token"))));
}

QCoro::Task<> InviteService::revoke(const QString &inviteId) {
    backend::BackendClient &client = need(client_);
    // The id filter confines the deletion; without it the request would address the whole table.
    co_await client.from(QStringLiteral("team_invites"))
        .deleteRows()
        .eq(QStringLiteral("id"), inviteId)
        .execute();
}

QString InviteService::linkForToken(const QString &token) {
    // The path brings its own leading slash, so the configured address has to end without one.
    return AppConfig::webPublicAddress() + QStringLiteral("/meghivo/") + token;
}

QString InviteService::linkFor(const TeamInvite &invite) {
    return linkForToken(invite.token);
}
