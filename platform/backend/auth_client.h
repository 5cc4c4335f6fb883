#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>

#include "platform/backend/secure_store.h"
#include "platform/backend/session.h"

namespace backend {

class BackendClient;
struct HttpRequest;
struct HttpResponse;

enum class SignOutScope { Global, Local, Others };

// The authentication part of the client (`/auth/v1`): password and PKCE browser sign-in, the
// session and its automatic refresh, sign-out, and the state-change events. Reached through
// BackendClient::auth(). The session is kept across runs in the secure store (the platform's
// credential store, else an owner-only file) and restored by BackendClient::initialize().
//
// Failures are thrown: AuthError when the service refuses (its `message()` is the service's
// text, "Invalid login credentials" for a wrong password), NetworkError when it cannot be
// reached.
class AuthClient : public QObject {
    Q_OBJECT
public:
    AuthClient(BackendClient *client, std::unique_ptr<SecureStore> store);
    ~AuthClient() override;

    // The current session (isValid() false when nobody is signed in) and its user.
    const Session &currentSession() const { return session_; }
    const User &currentUser() const { return session_.user; }
    bool isSignedIn() const { return session_.isValid(); }
    // A refresh is on its way.
    bool isRefreshing() const { return refreshing_; }

    // Listens to state changes with `context` as the connection's owner, and tells the listener
    // the initial session first (InitialSession, with the session or an invalid one) once
    // BackendClient::initialize() has finished. Returns the connection of the signal.
    QMetaObject::Connection onAuthStateChange(
        const QObject *context, std::function<void(AuthEvent, const Session &)> listener);

    // POST /token?grant_type=password. Emits SignedIn.
    QCoro::Task<Session> signInWithPassword(QString email, QString password);
    // Trades the refresh token for a new session (the refresh token rotates). Parallel calls
    // share one request. Emits TokenRefreshed. A refusal (the token ended, the session signed
    // out elsewhere) drops the session and emits SignedOut before the AuthError is thrown; an
    // unreachable host or a 5xx keeps it.
    QCoro::Task<Session> refreshSession();
    // Ends the session on the server (the refresh token stops working) and always drops it
    // here, emitting SignedOut (except for Others). The server's "already gone" answers
    // (401, 403, 404) count as done; other failures are thrown after the local sign-out.
    QCoro::Task<> signOut(SignOutScope scope = SignOutScope::Global);
    // GET /user: the user as the service knows it now. A user the service no longer knows
    // drops the session with UserDeleted; a session ended elsewhere, with SignedOut.
    QCoro::Task<User> getUser();
    // PUT /user with {"email"?, "password"?, "data"?}. Emits UserUpdated.
    QCoro::Task<User> updateUser(QJsonObject attributes);

    // PKCE browser sign-in (RFC 7636). getOAuthSignInUrl() makes and keeps a fresh verifier
    // and returns the authorize address with its S256 challenge and `redirect_to`;
    // signInWithOAuth() also opens it in the system browser. The browser comes back to
    // `redirectTo` with `code` in its query: hand that address to handleRedirect(), or the code
    // to exchangeCodeForSession(), which emits SignedIn.
    QCoro::Task<QUrl> getOAuthSignInUrl(QString provider, QString redirectTo, QString scopes = {});
    QCoro::Task<> signInWithOAuth(QString provider, QString redirectTo, QString scopes = {});
    QCoro::Task<Session> exchangeCodeForSession(QString authCode);
    // Reads `code` (or the service's `error`/`error_description`) from the redirect address.
    QCoro::Task<Session> handleRedirect(QUrl redirect);

    // The access token for a request: refreshed first when it has expired. Empty when signed
    // out. Throws what refreshSession() throws.
    QCoro::Task<QString> accessTokenForRequest();

    // Used by BackendClient::initialize(): restores the kept session and starts the timer.
    QCoro::Task<> restore();
    // One tick of the automatic refresh (public for tests).
    QCoro::Task<> autoRefreshTick();

    // The name of the kept session entry ("sb-<first label of the host>-auth-token").
    QString storageKey() const;

signals:
    void authStateChanged(backend::AuthEvent event, const backend::Session &session);
    // Internal: a shared refresh has finished (successfully or not).
    void refreshDone();

private:
    QCoro::Task<QJsonObject> authCall(QByteArray method, QString pathAndQuery, QJsonObject body,
                                      QString bearerToken);
    QCoro::Task<> setSession(Session session, AuthEvent event);
    QCoro::Task<> dropSession(AuthEvent event);
    QCoro::Task<Session> doRefresh();
    QCoro::Task<> persist();
    // refreshSession() run to its end by itself; its failure is only logged.
    QCoro::Task<> refreshInBackground();
    static qint64 nowSecs();

    BackendClient *client_;
    std::unique_ptr<SecureStore> store_;
    Session session_;
    QTimer refreshTimer_;
    bool initialized_ = false;
    bool refreshing_ = false;
    bool ticking_ = false;
    std::exception_ptr lastRefreshError_;
    struct PendingListener {
        QPointer<const QObject> context;
        std::function<void(AuthEvent, const Session &)> listener;
    };
    QList<PendingListener> pendingInitial_;
};

}  // namespace backend
