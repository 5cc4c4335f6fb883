#pragma once

#include "localbase/backend_context.h"

namespace localbase {

// The authentication service (/auth/v1): password sign-in, rotating refresh tokens, PKCE
// authorize and code exchange, the current user, sign-out and the password-recovery mail, with
// HS256 access tokens.
class AuthApi {
public:
    explicit AuthApi(BackendContext &ctx) : ctx_(ctx) {}

    // `subPath` is the part after "/auth/v1/".
    HttpReply handle(const HttpRequest &req, const QString &subPath);

private:
    HttpReply token(const HttpRequest &req);
    HttpReply authorize(const HttpRequest &req);
    HttpReply user(const HttpRequest &req);
    HttpReply logout(const HttpRequest &req);
    HttpReply recover(const HttpRequest &req);

    QJsonObject userJson(const QString &userId);
    QJsonObject newSession(const QString &userId, const QString &method, const QString &baseUrl);
    // A session reply. Without `refresh` a new refresh token is made and stored; with one, that
    // (already stored) token is handed out.
    QJsonObject sessionFor(const QString &userId, const QString &sessionId, const QString &method,
                           const QString &baseUrl, QByteArray refresh = {});
    HttpReply refresh(const HttpRequest &req, const QByteArray &token);
    // The token that replaces `token` when it is spent: derived from it with the server's
    // secret, so a reuse within the interval can hand out the same successor without the
    // server keeping any token in clear.
    QByteArray successorOf(const QByteArray &token) const;

    BackendContext &ctx_;
};

}  // namespace localbase
