#include "platform/backend/auth_client.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QUrlQuery>
#include <optional>

#include "platform/async/signal_wait.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/pkce.h"
#include "platform/files/damaged_file.h"
#include "platform/backend/postgrest_encoding.h"
#include "platform/async/run_detached.h"

namespace backend {
namespace {

const QByteArray kApiVersion = QByteArrayLiteral("2024-01-01");

// 5xx statuses after which the hosted clients keep the session and try again later.
bool isRetryableStatus(int status) {
    return (status >= 500 && status <= 504) || (status >= 520 && status <= 530);
}

AuthError authErrorFrom(const HttpResponse &response) {
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    const QJsonObject o = doc.object();
    // The versioned, legacy and OAuth-style bodies name their fields differently.
    QString message;
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        message = o.value(QLatin1String(key)).toString();
        if (!message.isEmpty()) break;
    }
    QString code = o.value(QStringLiteral("code")).toString();
    if (code.isEmpty()) code = o.value(QStringLiteral("error_code")).toString();
    if (code.isEmpty()) code = o.value(QStringLiteral("error")).toString();
    if (code.isEmpty()) code = QString::fromUtf8(response.header("x-sb-error-code"));
    if (message.isEmpty()) {
        const QString text = QString::fromUtf8(response.body).trimmed();
        message = text.isEmpty() || doc.isObject() ? QStringLiteral("HTTP %1").arg(response.status)
                                                   : text;
    }
    return AuthError(response.status, code, message);
}

QString verifierKey(const QString &sessionKey) {
    return sessionKey + QStringLiteral("-code-verifier");
}

}  // namespace

AuthClient::AuthClient(BackendClient *client, std::unique_ptr<SecureStore> store)
    : client_(client), store_(std::move(store)) {
    qRegisterMetaType<backend::Session>();
    qRegisterMetaType<backend::AuthEvent>();
    refreshTimer_.setInterval(client_->options().refreshTickMs);
    connect(&refreshTimer_, &QTimer::timeout, this,
            [this] { runDetached(autoRefreshTick(), "session refresh"); });
}

AuthClient::~AuthClient() = default;

qint64 AuthClient::nowSecs() {
    return QDateTime::currentSecsSinceEpoch();
}

QString AuthClient::storageKey() const {
    const QString host = client_->baseUrl().host();
    QString label = host.section(QLatin1Char('.'), 0, 0);
    if (label.isEmpty()) label = QStringLiteral("local");
    // The stand-in runs on 127.0.0.1 with a port of its own: keep projects on other ports apart.
    if (client_->baseUrl().port() > 0)
        label += QLatin1Char('-') + QString::number(client_->baseUrl().port());
    return QStringLiteral("sb-%1-auth-token").arg(label);
}

QMetaObject::Connection AuthClient::onAuthStateChange(
    const QObject *context, std::function<void(AuthEvent, const Session &)> listener) {
    auto connection = connect(this, &AuthClient::authStateChanged, context, listener);
    if (initialized_) {
        QPointer<const QObject> guard(context);
        QTimer::singleShot(0, this, [this, guard, listener] {
            if (guard) listener(AuthEvent::InitialSession, session_);
        });
    } else {
        pendingInitial_.append({QPointer<const QObject>(context), std::move(listener)});
    }
    return connection;
}

QCoro::Task<QJsonObject> AuthClient::authCall(QByteArray method, QString pathAndQuery,
                                              QJsonObject body, QString bearerToken) {
    const int q = pathAndQuery.indexOf(QLatin1Char('?'));
    const QString path = QStringLiteral("/auth/v1") + (q < 0 ? pathAndQuery : pathAndQuery.left(q));
    const QByteArray query = q < 0 ? QByteArray() : pathAndQuery.mid(q + 1).toUtf8();
    HttpRequest request;
    request.method = method;
    request.url = client_->serviceUrl(path, query);
    request.headers = {{"X-Supabase-Api-Version", kApiVersion}, {"Accept", "application/json"}};
    if (method != "GET") {
        request.headers.append(
            qMakePair(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")));
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    request.bearer = Bearer::AnonKey;
    request.explicitToken = bearerToken;
    const HttpResponse response = co_await client_->send(request);
    if (!response.isSuccess()) throw authErrorFrom(response);
    co_return QJsonDocument::fromJson(response.body).object();
}

QCoro::Task<> AuthClient::persist() {
    try {
        if (session_.isValid()) {
            co_await store_->write(storageKey(),
                                   QJsonDocument(session_.toJson()).toJson(QJsonDocument::Compact));
        } else {
            co_await store_->remove(storageKey());
        }
    } catch (const std::exception &e) {
        // The session still works for this run; it just will not survive a restart.
        qWarning() << "could not keep the session:" << e.what();
    }
}

QCoro::Task<> AuthClient::setSession(Session session, AuthEvent event) {
    session_ = std::move(session);
    co_await persist();
    emit authStateChanged(event, session_);
}

QCoro::Task<> AuthClient::dropSession(AuthEvent event) {
    const bool had = session_.isValid();
    session_ = Session();
    co_await persist();
    if (had) emit authStateChanged(event, session_);
}

QCoro::Task<Session> AuthClient::signInWithPassword(QString email, QString password) {
    // (Bodies are built before the co_await: g++ 12 cannot keep a braced list across one.)
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    body.insert(QStringLiteral("password"), password);
    const QJsonObject json =
        co_await authCall("POST", QStringLiteral("/token?grant_type=password"), body, {});
    Session s = Session::fromJson(json, nowSecs());
    if (!s.isValid()) throw AuthError(0, {}, QStringLiteral("The sign-in reply held no session"));
    co_await setSession(s, AuthEvent::SignedIn);
    co_return Session(session_);  // a copy: g++ 12 moves from a co_returned member
}

QCoro::Task<Session> AuthClient::refreshSession() {
    if (refreshing_) {
        // Parallel refreshes share one request: the refresh token is single-use. The wait ends
        // also when the client is destroyed meanwhile; its session is gone with it then.
        const QPointer<AuthClient> self(this);
        co_await awaitSignal(this, &AuthClient::refreshDone);
        if (!self) throw NoClientError();
        if (lastRefreshError_) std::rethrow_exception(lastRefreshError_);
        co_return Session(session_);  // a copy: g++ 12 moves from a co_returned member
    }
    refreshing_ = true;
    lastRefreshError_ = nullptr;
    try {
        Session s = co_await doRefresh();
        refreshing_ = false;
        emit refreshDone();
        co_return s;
    } catch (...) {
        lastRefreshError_ = std::current_exception();
    }
    refreshing_ = false;
    emit refreshDone();
    std::rethrow_exception(lastRefreshError_);
}

QCoro::Task<Session> AuthClient::doRefresh() {
    if (session_.refreshToken.isEmpty()) {
        throw AuthError(0, QStringLiteral("session_not_found"),
                        QStringLiteral("Auth session missing!"));
    }
    std::optional<AuthError> refused;
    try {
        QJsonObject body;
        body.insert(QStringLiteral("refresh_token"), session_.refreshToken);
        const QJsonObject json =
            co_await authCall("POST", QStringLiteral("/token?grant_type=refresh_token"), body, {});
        Session s = Session::fromJson(json, nowSecs());
        if (!s.isValid())
            throw AuthError(0, {}, QStringLiteral("The refresh reply held no session"));
        co_await setSession(s, AuthEvent::TokenRefreshed);
        co_return Session(session_);  // a copy: g++ 12 moves from a co_returned member
    } catch (const AuthError &e) {
        // No verdict on the token: a server error, a time-out, too many requests, or a parallel
        // refresh (409). The session stays and a later try uses the token it holds (a reply
        // lost after the rotation is answered within the server's reuse interval).
        if (isRetryableStatus(e.status()) || e.status() == 408 || e.status() == 409 ||
            e.status() == 429)
            throw;
        refused = e;
    }
    // The refresh token is no longer accepted: the session has ended.
    qInfo() << "session ended by the server:" << refused->code() << refused->message();
    co_await dropSession(AuthEvent::SignedOut);
    throw *refused;
}

QCoro::Task<> AuthClient::signOut(SignOutScope scope) {
    const QString scopeName = scope == SignOutScope::Local    ? QStringLiteral("local")
                              : scope == SignOutScope::Others ? QStringLiteral("others")
                                                              : QStringLiteral("global");
    const QString token = session_.accessToken;
    std::exception_ptr failure;
    if (!token.isEmpty()) {
        try {
            co_await authCall("POST", QStringLiteral("/logout?scope=") + scopeName, {}, token);
        } catch (const AuthError &e) {
            // Gone already (signed out elsewhere, token expired, user removed): nothing to end.
            if (e.status() != 401 && e.status() != 403 && e.status() != 404) {
                failure = std::current_exception();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (scope != SignOutScope::Others) {
        // The local copy goes in every case, so nobody here holds the refresh token any more.
        co_await dropSession(AuthEvent::SignedOut);
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<User> AuthClient::getUser() {
    const QString token = co_await accessTokenForRequest();
    if (token.isEmpty())
        throw AuthError(0, QStringLiteral("session_not_found"),
                        QStringLiteral("Auth session missing!"));
    std::optional<AuthError> gone;
    try {
        const QJsonObject json = co_await authCall("GET", QStringLiteral("/user"), {}, token);
        User u = User::fromJson(json);
        if (session_.isValid() && u.id == session_.user.id && u.json != session_.user.json) {
            session_.user = u;
            co_await persist();
        }
        co_return u;
    } catch (const AuthError &e) {
        if (e.code() != QLatin1String("user_not_found") &&
            e.code() != QLatin1String("session_not_found")) {
            throw;
        }
        gone = e;
    }
    // The account was removed, or the session was ended elsewhere.
    co_await dropSession(gone->code() == QLatin1String("user_not_found") ? AuthEvent::UserDeleted
                                                                         : AuthEvent::SignedOut);
    throw *gone;
}

QCoro::Task<User> AuthClient::updateUser(QJsonObject attributes) {
    const QString token = co_await accessTokenForRequest();
    if (token.isEmpty())
        throw AuthError(0, QStringLiteral("session_not_found"),
                        QStringLiteral("Auth session missing!"));
    const QJsonObject json = co_await authCall("PUT", QStringLiteral("/user"), attributes, token);
    User u = User::fromJson(json);
    Session s = session_;
    s.user = u;
    co_await setSession(s, AuthEvent::UserUpdated);
    co_return u;
}

QCoro::Task<QUrl> AuthClient::getOAuthSignInUrl(QString provider, QString redirectTo,
                                                QString scopes) {
    const QString verifier = pkce::generateVerifier();
    co_await store_->write(verifierKey(storageKey()), verifier.toLatin1());
    QList<QPair<QString, QString>> params = {
        {QStringLiteral("provider"), provider},
        {QStringLiteral("redirect_to"), redirectTo},
        {QStringLiteral("code_challenge"), pkce::challengeS256(verifier)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("s256")},
        // The page is opened by the browser, which sends no headers of ours: the gateway takes
        // the (public) anonymous key as a parameter.
        {QStringLiteral("apikey"), client_->anonKey()},
    };
    if (!scopes.isEmpty()) params.append({QStringLiteral("scopes"), scopes});
    co_return client_->serviceUrl(QStringLiteral("/auth/v1/authorize"),
                                  postgrest::encodeQuery(params));
}

QCoro::Task<> AuthClient::signInWithOAuth(QString provider, QString redirectTo, QString scopes) {
    const QUrl url = co_await getOAuthSignInUrl(provider, redirectTo, scopes);
    if (!QDesktopServices::openUrl(url)) {
        throw AuthError(0, QStringLiteral("browser_unavailable"),
                        QStringLiteral("The system browser could not be opened"));
    }
}

QCoro::Task<Session> AuthClient::exchangeCodeForSession(QString authCode) {
    const QString key = verifierKey(storageKey());
    const std::optional<QByteArray> verifier = co_await store_->read(key);
    if (!verifier || verifier->isEmpty()) {
        throw AuthError(0, QStringLiteral("pkce_verifier_missing"),
                        QStringLiteral("No sign-in was started from this program"));
    }
    QJsonObject body;
    body.insert(QStringLiteral("auth_code"), authCode);
    body.insert(QStringLiteral("code_verifier"), QString::fromLatin1(*verifier));
    const QJsonObject json =
        co_await authCall("POST", QStringLiteral("/token?grant_type=pkce"), body, {});
    co_await store_->remove(key);  // a verifier serves one sign-in
    Session s = Session::fromJson(json, nowSecs());
    if (!s.isValid()) throw AuthError(0, {}, QStringLiteral("The sign-in reply held no session"));
    co_await setSession(s, AuthEvent::SignedIn);
    co_return Session(session_);  // a copy: g++ 12 moves from a co_returned member
}

QCoro::Task<Session> AuthClient::handleRedirect(QUrl redirect) {
    QUrlQuery query(redirect);
    if (!query.hasQueryItem(QStringLiteral("code")) && redirect.hasFragment()) {
        query = QUrlQuery(redirect.fragment());
    }
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    if (!error.isEmpty()) {
        QString description =
            query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        const QString code = query.queryItemValue(QStringLiteral("error_code"), QUrl::FullyDecoded);
        throw AuthError(0, code.isEmpty() ? error : code,
                        description.isEmpty() ? error : description);
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        throw AuthError(0, QStringLiteral("validation_failed"),
                        QStringLiteral("The sign-in address holds no code"));
    }
    co_return co_await exchangeCodeForSession(code);
}

QCoro::Task<QString> AuthClient::accessTokenForRequest() {
    if (!session_.isValid()) co_return QString();
    // A few seconds of slack so the token does not expire on the way.
    if (session_.secondsLeft(nowSecs()) <= 10) co_await refreshSession();
    co_return QString(session_.accessToken);
}

QCoro::Task<> AuthClient::restore() {
    // A client destroyed while its start waits (for the credential store, or for the refresh of
    // a kept session) ends the start: nothing of it may be touched after that.
    const QPointer<AuthClient> self(this);
    std::optional<QByteArray> stored;
    try {
        stored = co_await store_->read(storageKey());
    } catch (const std::exception &e) {
        if (!self) throw NoClientError();
        qWarning() << "could not read the kept session:" << e.what();
    }
    if (!self) throw NoClientError();
    if (stored) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(*stored, &error);
        Session s = Session::fromJson(doc.object(), nowSecs());
        if (s.isValid() && !s.refreshToken.isEmpty()) {
            session_ = s;
        } else {
            // A damaged session signs the user out: never without a word, and never by writing
            // over it before it has been looked at.
            const QString why = stored->isEmpty() ? QStringLiteral("it is empty")
                                : error.error != QJsonParseError::NoError || !doc.isObject()
                                    ? QStringLiteral("it is not a JSON object")
                                    : QStringLiteral("it holds no usable tokens");
            const QString file = store_->filePath(storageKey());
            QString aside;
            if (QFileInfo::exists(file)) aside = kept_file::setAside(file, QStringLiteral("[auth] "));
            qWarning().noquote()
                << QStringLiteral("[auth] the kept session cannot be used (%1); signed out%2")
                       .arg(why, aside.isEmpty() ? QString()
                                                 : QStringLiteral(", the file kept as ") +
                                                       QFileInfo(aside).fileName());
        }
    }
    if (session_.isValid() &&
        session_.secondsLeft(nowSecs()) <= client_->options().refreshMarginSecs) {
        runDetached(refreshInBackground(), "session refresh");
        if (refreshing_) {
            co_await awaitSignal(this, &AuthClient::refreshDone,
                                 std::chrono::milliseconds(client_->options().startRefreshWaitMs));
            if (!self) throw NoClientError();
        }
    }
    if (client_->options().autoRefresh) refreshTimer_.start();
    initialized_ = true;
    const auto pending = std::move(pendingInitial_);
    pendingInitial_.clear();
    for (const PendingListener &p : pending) {
        if (p.context) p.listener(AuthEvent::InitialSession, session_);
    }
}

QCoro::Task<> AuthClient::refreshInBackground() {
    try {
        co_await refreshSession();
    } catch (const std::exception &e) {
        // Offline or a 5xx: the session stays and the next tick tries again; a refusal has
        // already dropped it.
        qInfo() << "refresh at start failed:" << e.what();
    }
}

QCoro::Task<> AuthClient::autoRefreshTick() {
    if (ticking_ || !session_.isValid()) co_return;
    if (session_.secondsLeft(nowSecs()) > client_->options().refreshMarginSecs) co_return;
    const QPointer<AuthClient> self(this);
    ticking_ = true;
    try {
        co_await refreshSession();
    } catch (const std::exception &e) {
        if (!self) co_return;
        qInfo() << "automatic refresh failed:" << e.what();
    }
    if (self) ticking_ = false;
}

}  // namespace backend
