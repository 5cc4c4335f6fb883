/*
 * Translates between the authentication service's JSON and the User and Session values the program
 * holds. A session saved through toJson() can be read back by Session::fromJson(), because both
 * use the same keys. The user is carried as its whole original object, so fields that are not read
 * out here survive the round trip.
 */
#include "platform/backend/session.h"

namespace backend {

User User::fromJson(const QJsonObject &object) {
    User u;
    u.id = object.value(QStringLiteral("id")).toString();
    u.email = object.value(QStringLiteral("email")).toString();
    u.json = object;
    return u;
}

Session Session::fromJson(const QJsonObject &object, qint64 nowSecs) {
    Session s;
    s.accessToken = object.value(QStringLiteral("access_token")).toString();
    s.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    s.tokenType = object.value(QStringLiteral("token_type")).toString(QStringLiteral("bearer"));
    s.expiresIn = object.value(QStringLiteral("expires_in")).toInteger();
    s.expiresAt = object.value(QStringLiteral("expires_at")).toInteger();
    // A positive `expires_at` wins, so reading a saved session later does not extend it. Otherwise
    // `expires_in` 3600 read at `nowSecs` 1000 gives 4600. With neither, the value stays 0 and
    // secondsLeft() is negative for any present-day clock.
    if (s.expiresAt <= 0 && s.expiresIn > 0) s.expiresAt = nowSecs + s.expiresIn;
    s.user = User::fromJson(object.value(QStringLiteral("user")).toObject());
    return s;
}

// The user is written from `user.json` alone: a change made only to `user.id` or `user.email` is
// lost here.
QJsonObject Session::toJson() const {
    return QJsonObject{
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("expires_in"), expiresIn},
        {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("user"), user.json},
    };
}

QString authEventName(AuthEvent event) {
    switch (event) {
        case AuthEvent::InitialSession:
            return QStringLiteral("INITIAL_SESSION");
        case AuthEvent::SignedIn:
            return QStringLiteral("SIGNED_IN");
        case AuthEvent::SignedOut:
            return QStringLiteral("SIGNED_OUT");
        case AuthEvent::TokenRefreshed:
            return QStringLiteral("TOKEN_REFRESHED");
        case AuthEvent::UserUpdated:
            return QStringLiteral("USER_UPDATED");
        case AuthEvent::UserDeleted:
            return QStringLiteral("USER_DELETED");
    }
    // Reached only by a value outside the enumerators, such as a bad cast; the name is then a null
    // string.
    return {};
}

}  // namespace backend
