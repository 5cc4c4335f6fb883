#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "platform/backend/backend_client.h"

// One open invitation to a team.
struct TeamInvite {
    QString id;
    QString email;
    QString token;
    std::optional<QDateTime> expiresAt;

    bool operator==(const TeamInvite &) const = default;
};

// Invitations to a team (`team_invites`): the open ones, a new one with its link, revoking one.
// The backend makes the token, the status and the expiry; the page behind the link (on the
// public web site) accepts the invitation.
class InviteService {
public:
    explicit InviteService(backend::BackendClient &client);

    // The team's open invitations, newest first: status "pending", expired ones included (they
    // can still be seen and revoked). Backend errors reach the caller.
    QCoro::Task<QList<TeamInvite>> pending(const QString &teamId);
    // Invites the address (trimmed, lower-cased) to the team as a member, invited by the
    // signed-in user, and returns the invitation's link. Throws std::invalid_argument for an
    // empty address; backend errors reach the caller.
    QCoro::Task<QString> create(const QString &teamId, const QString &email);
    // Deletes the invitation.
    QCoro::Task<> revoke(const QString &inviteId);

    // The public web address, "/meghivo/" and the invitation's token.
    static QString linkFor(const TeamInvite &invite);
    static QString linkForToken(const QString &token);

    // Invitation rows ("id, email, szerep, token, status, expires_at") to invitations.
    static QList<TeamInvite> parseInvites(const QJsonArray &rows);

private:
    QPointer<backend::BackendClient> client_;
};
