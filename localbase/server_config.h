#pragma once

#include <QByteArray>
#include <QString>

namespace localbase {

// The stand-in's own settings, kept in an INI file of its state folder. The secrets are generated
// on the first start and written with owner-only permissions; nothing secret is compiled in.
struct ServerConfig {
    QString path;           // the INI file
    QByteArray jwtSecret;   // "jwt/secret", at least 32 characters
    QByteArray anonKey;     // "keys/anon": HS256 JWT with role anon
    QByteArray serviceKey;  // "keys/service": HS256 JWT with role service_role
    int maxRows = 1000;     // "rest/max_rows": rows per REST response
    // "rest/max_body_bytes": the largest request body but of uploads and functions.
    qint64 maxBodyBytes = 4 * 1024 * 1024;
    // "storage/file_size_limit": the largest upload, the hosted service's default.
    qint64 maxUploadBytes = 50 * 1024 * 1024;
    // The HTTP front. "http/max_connections": open connections at once; one more is answered
    // 503 and closed before anything of it is read. "http/head_timeout_ms": a request head not
    // complete this long after its first byte is answered 408 and closed. "http/idle_timeout_ms":
    // a connection that sends nothing between requests, stops in the middle of a body or takes
    // nothing of a reply for this long is closed. "http/max_buffered_bytes": the request bodies
    // held in memory at once, all connections together; a body that does not fit waits unread
    // (the client's sending waits with it) until earlier ones are answered. A storage upload
    // sent as plain bytes is written to disk as it arrives and is not counted.
    int maxConnections = 512;
    int headTimeoutMs = 10 * 1000;
    int idleTimeoutMs = 60 * 1000;
    qint64 maxBufferedBytes = 64 * 1024 * 1024;
    // "db/pool_size": database connections (and worker threads) serving requests side by side.
    int dbPoolSize = 8;
    // "db/statement_timeout" (milliseconds): the longest any one statement may run, as the
    // hosted service's default role allows; a request past it answers 500 with code 57014.
    int statementTimeoutMs = 8000;
    // "realtime/max_frame_bytes" and "realtime/max_message_bytes": a socket sending more in one
    // frame or message is closed with 1009.
    qint64 maxWsFrameBytes = 1024 * 1024;
    qint64 maxWsMessageBytes = 1024 * 1024;
    // "realtime/heartbeat_timeout_ms": a socket that sends no heartbeat for this long is closed.
    int heartbeatTimeoutMs = 60 * 1000;
    // Realtime sockets. A socket is a signed-in user's when its upgrade carries the user's access
    // token (Authorization: Bearer) or, from then on, once a join carries one (the official client
    // sends the token only in its joins); else anonymous. "realtime/max_sockets": all sockets;
    // "realtime/max_anonymous_sockets": the anonymous ones together, so that they never fill the
    // room of signed-in users; "realtime/max_anonymous_sockets_per_address": anonymous ones from
    // one client address; "realtime/max_sockets_per_user": one user's.
    int maxSockets = 1000;
    int maxAnonymousSockets = 200;
    int maxAnonymousSocketsPerAddress = 50;  // below the global anonymous bound: one address never fills it
    int maxSocketsPerUser = 20;
    // "realtime/max_joins_per_second": the joins one user's sockets, or the anonymous sockets of
    // one client address, are answered at together (each costs the server work); the joins
    // past it wait their turn, with the messages sent after them.
    int maxJoinsPerSecond = 50;
    int accessTokenSeconds = 3600;  // "auth/jwt_expiry"
    int flowStateSeconds = 300;     // "auth/flow_state_expiry": PKCE code lifetime
    // "auth/refresh_reuse_interval": how long a spent refresh token still answers with the
    // session its first use made (a reply lost on the way, a client killed mid-refresh)
    int refreshReuseSeconds = 10;
    QString demoEmail;              // "demo/email": who the authorize page signs in
    QString siteUrl;                // "auth/site_url": the fallback redirect of the authorize page
    // The mail stand-in that the backend function "migadu" creates mailboxes in: its folder of
    // one passwd-file a user ("mail/users_dir") and the team mail domain ("mail/team_domain");
    // without both the function refuses every request.
    QString mailUsersDir;
    QString mailTeamDomain;

    // Reads the file, generating and saving whatever is missing. Throws std::runtime_error when
    // the file cannot be written.
    static ServerConfig loadOrCreate(const QString &path);
    // Writes one value into the file (used by the demo seeding for "demo/email").
    static void setValue(const QString &path, const QString &key, const QString &value);
};

}  // namespace localbase
