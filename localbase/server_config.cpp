/*
 * Turns the INI file into a ServerConfig, first filling in the signing secret, the two API keys
 * and the row limit where they are missing. The order matters: the keys are signed with the
 * secret, so the secret is settled before them, and the file is saved before the settings are read
 * into the struct. Settings absent from the file fall back to defaults, and many numbers are held
 * within bounds on the way in. A single value can also be written on its own, without a load.
 */
#include "localbase/server_config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSettings>
#include <stdexcept>

#include "localbase/jwt.h"

namespace localbase {

namespace {

// The key runs for ten years of 365 days, which is 315,360,000 seconds from now. It verifies only
// against the secret it was signed with.
QByteArray apiKey(const QByteArray &secret, const QString &role) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject claims{{QStringLiteral("iss"), QStringLiteral("localbase")},
                       {QStringLiteral("ref"), QStringLiteral("localbase")},
                       {QStringLiteral("role"), role},
                       {QStringLiteral("iat"), double(now)},
                       {QStringLiteral("exp"), double(now + 10LL * 365 * 24 * 3600)}};
    return jwt::sign(claims, secret);
}

}  // namespace

ServerConfig ServerConfig::loadOrCreate(const QString &path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings s(path, QSettings::IniFormat);
    bool changed = false;
    QByteArray secret = s.value(QStringLiteral("jwt/secret")).toByteArray();
    // An absent secret reads as empty and so counts as too short. The new one is 48 random bytes,
    // which base64url turns into 64 characters. The stored keys carry signatures of the old
    // secret, so they are removed here and signed again by the two blocks below.
    if (secret.size() < 32) {
        secret = jwt::base64Url(jwt::randomBytes(48));
        s.setValue(QStringLiteral("jwt/secret"), secret);
        s.remove(QStringLiteral("keys/anon"));
        s.remove(QStringLiteral("keys/service"));
        changed = true;
    }
    if (!s.contains(QStringLiteral("keys/anon"))) {
        s.setValue(QStringLiteral("keys/anon"), apiKey(secret, QStringLiteral("anon")));
        changed = true;
    }
    if (!s.contains(QStringLiteral("keys/service"))) {
        s.setValue(QStringLiteral("keys/service"), apiKey(secret, QStringLiteral("service_role")));
        changed = true;
    }
    // Of the limits read below this is the one written back when absent; the others take their
    // default without appearing in the file.
    if (!s.contains(QStringLiteral("rest/max_rows"))) {
        s.setValue(QStringLiteral("rest/max_rows"), 1000);
        changed = true;
    }
    if (changed) {
        // Forces the write now, so that a failure shows in status(); QSettings would otherwise put
        // it off and the error would go unnoticed.
        s.sync();
        if (s.status() != QSettings::NoError)
            throw std::runtime_error("cannot write the configuration file");
        // Comes after sync(), since on a first start the file does not exist before it.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ServerConfig c;
    c.path = path;
    c.jwtSecret = secret;
    c.anonKey = s.value(QStringLiteral("keys/anon")).toByteArray();
    c.serviceKey = s.value(QStringLiteral("keys/service")).toByteArray();
    c.maxRows = s.value(QStringLiteral("rest/max_rows"), 1000).toInt();
    // The struct's own initial value serves as the default, so these defaults are kept in the
    // header alone.
    c.maxBodyBytes = s.value(QStringLiteral("rest/max_body_bytes"), c.maxBodyBytes).toLongLong();
    c.maxUploadBytes =
        s.value(QStringLiteral("storage/file_size_limit"), c.maxUploadBytes).toLongLong();
    // Text that is no number reads as 0, so the lower bound also catches a mistyped entry: "abc"
    // gives 1 connection, not the default 512.
    c.maxConnections =
        qMax(1, s.value(QStringLiteral("http/max_connections"), c.maxConnections).toInt());
    c.headTimeoutMs =
        qMax(1, s.value(QStringLiteral("http/head_timeout_ms"), c.headTimeoutMs).toInt());
    c.idleTimeoutMs =
        qMax(1, s.value(QStringLiteral("http/idle_timeout_ms"), c.idleTimeoutMs).toInt());
    c.maxBufferedBytes =
        qMax<qint64>(1, s.value(QStringLiteral("http/max_buffered_bytes"), c.maxBufferedBytes)
                            .toLongLong());
    // Held between 1 and 64: 0 becomes 1 and 200 becomes 64.
    c.dbPoolSize = qBound(1, s.value(QStringLiteral("db/pool_size"), c.dbPoolSize).toInt(), 64);
    // Zero is kept here, unlike for the HTTP timeouts above; a negative value becomes 0.
    c.statementTimeoutMs =
        qMax(0, s.value(QStringLiteral("db/statement_timeout"), c.statementTimeoutMs).toInt());
    c.maxWsFrameBytes =
        s.value(QStringLiteral("realtime/max_frame_bytes"), c.maxWsFrameBytes).toLongLong();
    c.maxWsMessageBytes =
        s.value(QStringLiteral("realtime/max_message_bytes"), c.maxWsMessageBytes).toLongLong();
    c.heartbeatTimeoutMs = qMax(
        1, s.value(QStringLiteral("realtime/heartbeat_timeout_ms"), c.heartbeatTimeoutMs).toInt());
    // For the socket counts 0 is a valid setting, so only negative values are raised.
    c.maxSockets = qMax(0, s.value(QStringLiteral("realtime/max_sockets"), c.maxSockets).toInt());
    c.maxAnonymousSockets = qMax(
        0, s.value(QStringLiteral("realtime/max_anonymous_sockets"), c.maxAnonymousSockets).toInt());
    c.maxAnonymousSocketsPerAddress =
        qMax(0, s.value(QStringLiteral("realtime/max_anonymous_sockets_per_address"),
                        c.maxAnonymousSocketsPerAddress)
                    .toInt());
    c.maxSocketsPerUser = qMax(
        0, s.value(QStringLiteral("realtime/max_sockets_per_user"), c.maxSocketsPerUser).toInt());
    c.maxJoinsPerSecond = qMax(
        1, s.value(QStringLiteral("realtime/max_joins_per_second"), c.maxJoinsPerSecond).toInt());
    // The defaults 3600, 300 and 10 repeat those of the header, so a change has to be made in both
    // places.
    c.accessTokenSeconds = s.value(QStringLiteral("auth/jwt_expiry"), 3600).toInt();
    c.flowStateSeconds = s.value(QStringLiteral("auth/flow_state_expiry"), 300).toInt();
    c.refreshReuseSeconds =
        s.value(QStringLiteral("auth/refresh_reuse_interval"), 10).toInt();
    c.demoEmail = s.value(QStringLiteral("demo/email")).toString();
    c.siteUrl = s.value(QStringLiteral("auth/site_url")).toString();
    c.mailUsersDir = s.value(QStringLiteral("mail/users_dir")).toString();
    // Brought to one form, so that " Example.ORG " and "example.org" give the same domain.
    c.mailTeamDomain = s.value(QStringLiteral("mail/team_domain")).toString().trimmed().toLower();
    return c;
}

// Changes the file only: a ServerConfig loaded earlier keeps its old value.
void ServerConfig::setValue(const QString &path, const QString &key, const QString &value) {
    QSettings s(path, QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
}

}  // namespace localbase
