#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace backend {

// The signed-in user as the authentication service describes it (`/auth/v1/user`).
struct User {
    QString id;        // the user's uuid (the `sub` of the access token, `auth.uid()` in SQL)
    QString email;     // empty when the account has none
    QJsonObject json;  // the whole object: app_metadata, user_metadata, identities, ...

    bool isValid() const { return !id.isEmpty(); }
    QJsonObject userMetadata() const {
        return json.value(QStringLiteral("user_metadata")).toObject();
    }
    QJsonObject appMetadata() const {
        return json.value(QStringLiteral("app_metadata")).toObject();
    }
    static User fromJson(const QJsonObject &object);
};

// A session: the short-lived access token sent as the bearer token, the refresh token that buys
// the next one (a credential: it is kept only in the secure store), and the user.
struct Session {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;  // seconds the access token was valid for when it was issued
    qint64 expiresAt = 0;  // Unix seconds when the access token stops being accepted
    User user;

    bool isValid() const { return !accessToken.isEmpty(); }
    // Seconds from `nowSecs` until the access token expires (negative once it has).
    qint64 secondsLeft(qint64 nowSecs) const { return expiresAt - nowSecs; }

    // The service's session JSON (`expires_at` computed from `expires_in` when absent).
    static Session fromJson(const QJsonObject &object, qint64 nowSecs);
    QJsonObject toJson() const;
};

// The kinds of authentication state change, as the hosted service's clients name them.
enum class AuthEvent {
    InitialSession,  // once for every new listener: the restored session, or none
    SignedIn,
    SignedOut,
    TokenRefreshed,
    UserUpdated,
    UserDeleted,  // the service no longer knows the user; the session is dropped
};

QString authEventName(AuthEvent event);  // "INITIAL_SESSION", "SIGNED_IN", ...

}  // namespace backend

Q_DECLARE_METATYPE(backend::Session)
Q_DECLARE_METATYPE(backend::AuthEvent)
