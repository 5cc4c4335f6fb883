#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>

#include "platform/backend/auth_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/functions_client.h"
#include "platform/backend/query_builder.h"
#include "platform/backend/realtime_client.h"
#include "platform/backend/storage_client.h"

namespace backend {

// Settings of the client that are not configuration values of the backend itself.
struct ClientOptions {
    // Folder of the owner-only session file used where no credential store answers (the
    // program passes AppPaths::appSupportDir()). Empty: the session is kept in memory only.
    QString storageFolder;
    // Keep the session in the platform's credential store (QtKeychain) when one answers.
    bool useKeychain = true;
    // Service name of the credential store entries. The entry is tied to `storageFolder`
    // (a hash of it is appended), so a run with KESTROVA_HOME elsewhere (a demo, a test) never
    // reads or overwrites the user's own session.
    QString keychainService = QStringLiteral("Kestrova");
    // Every request fails with a NetworkError (kind TimeoutError) when no complete reply has
    // arrived within this time.
    int requestTimeoutMs = 30'000;
    // Automatic refresh: every tick, refresh when the access token expires within the margin.
    bool autoRefresh = true;
    int refreshTickMs = 30'000;
    int refreshMarginSecs = 90;
    // At start, initialize() waits at most this long for the refresh of a kept session that is
    // about to expire; a refresh still running then goes on in the background (its outcome
    // arrives as TokenRefreshed or SignedOut), so an unreachable host never holds up the start.
    int startRefreshWaitMs = 3'000;
};

// How a request authorises itself (besides the `apikey` header, which every request carries).
enum class Bearer {
    Session,  // the signed-in user's access token (refreshed first when expired), else the key
    AnonKey,  // the anonymous key
    None,     // no Authorization header
};

// One HTTP request to the backend, for services built on the client (storage, functions).
struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Bearer bearer = Bearer::Session;
    QString explicitToken;  // when set, sent as the bearer token instead of `bearer`'s choice
    int timeoutMs = 0;      // 0: ClientOptions::requestTimeoutMs
};

// The reply to an HttpRequest that reached the server (any status).
struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &name) const;  // case-insensitive; empty when absent
    bool isSuccess() const { return status >= 200 && status < 300; }
};

// The program's client of the hosted backend (a Supabase project, or the local stand-in):
// authentication (auth()), the REST data interface (from(), rpc()), and the plain request
// underneath them that the storage, function and realtime parts build on. It talks the hosted
// service's own protocol and works unchanged against a real project.
//
//     backend::ClientOptions options;
//     options.storageFolder = AppPaths::appSupportDir();
//     auto &client = backend::BackendClient::init(AppConfig::value("backend/url"),
//                                                 AppConfig::value("backend/anon_key"), options);
//     co_await client.initialize();   // restores the kept session, refreshes it when due
//     client.auth().onAuthStateChange(this, [](AuthEvent e, const Session &s) { ... });
//     co_await client.auth().signInWithPassword(email, password);
//     QJsonArray teams = co_await client.from("teams").select("id,nev").rows();
//
// Every request carries the `apikey` header and a bearer token (the user's access token when
// signed in, else the anonymous key) and fails after a time-out. Failures are thrown as the
// types of backend_error.h. Everything runs on the thread that owns the client.
class BackendClient : public QObject {
    Q_OBJECT
public:
    // `url` is the project's base address ("https://<ref>.supabase.co", a trailing slash is
    // dropped); `anonKey` its public anonymous (or publishable) key.
    BackendClient(const QString &url, const QString &anonKey, ClientOptions options = {},
                  QObject *parent = nullptr);
    ~BackendClient() override;

    // The program's one client: init() creates it (once; a second call replaces it), instance()
    // returns it (NoClientError before init()). Tests make their own clients instead.
    static BackendClient &init(const QString &url, const QString &anonKey,
                               ClientOptions options = {});
    static BackendClient &instance();
    static bool hasInstance();

    // Restores the kept session (refreshing it first when it expires within the margin; an
    // unreachable host keeps it as it is, so the program starts signed in offline), starts the
    // automatic refresh and then tells every listener the initial session.
    QCoro::Task<> initialize();

    AuthClient &auth() { return *auth_; }

    // A query on a table or view of the `public` schema.
    Query from(const QString &table) { return Query(this, table); }
    // A call of a remote procedure: POST /rest/v1/rpc/<name> with the named arguments. Use
    // value() for a scalar or JSON result, rows()/single() for a set of rows.
    Query rpc(const QString &function, const QJsonObject &params = {}) {
        return Query(this, function, true, params);
    }

    // Object storage (`/storage/v1`): client.storage().from("team-files").upload(...).
    StorageClient storage() { return StorageClient(this); }
    // Backend functions (`/functions/v1/<name>`).
    FunctionsClient functions() { return FunctionsClient(this); }
    // Realtime channels (`/realtime/v1/websocket`); made on first use.
    RealtimeClient &realtime();

    QUrl baseUrl() const { return baseUrl_; }
    const QString &anonKey() const { return anonKey_; }
    const ClientOptions &options() const { return options_; }
    // The base URL followed by `path` ("/rest/v1/locations") and an already encoded query.
    QUrl serviceUrl(const QString &path, const QByteArray &encodedQuery = {}) const;

    // Sends one request with the common headers and the time-out. Returns any reply that has
    // an HTTP status (also 4xx and 5xx); throws NetworkError when none arrived.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // Sends a REST request and turns an error status into QueryError. A 401 with PGRST301 or
    // PGRST303 while signed in refreshes the session and sends the request once more.
    QCoro::Task<HttpResponse> sendRest(HttpRequest request);

    QNetworkAccessManager &network() { return network_; }

private:
    QUrl baseUrl_;
    QString anonKey_;
    ClientOptions options_;
    QNetworkAccessManager network_;
    std::unique_ptr<AuthClient> auth_;
    RealtimeClient *realtime_ = nullptr;  // a child of the client
};

// Reads a PostgREST error body ({"code","message","details","hint"}) into a QueryError; a body
// that is not such an object becomes the message.
QueryError queryErrorFrom(const HttpResponse &response);

// The client a service was given, or NoClientError when it is gone (or was never there).
BackendClient &requireClient(const QPointer<BackendClient> &client);

}  // namespace backend
