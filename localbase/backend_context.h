#pragma once

#include <QJsonObject>
#include <QMutex>
#include <optional>

#include "localbase/http_types.h"
#include "localbase/db_access.h"
#include "localbase/schema_catalog.h"
#include "localbase/server_config.h"

namespace localbase {

// What every handler shares: the settings, the database (the calling thread's connection, see
// DbAccess) and the catalogue.
struct BackendContext {
    ServerConfig config;
    DbAccess db;
    SchemaCatalog catalog;

    // A setting that may be given anew while the server runs (a test changes the demo user, the
    // mail host or a limit between requests): the requests that read it run on the workers, so it
    // is read as a copy and written under one lock. The other settings stay as the server started.
    template <typename T>
    T live(T ServerConfig::*setting) const {
        QMutexLocker lock(&liveMutex_);
        return config.*setting;
    }
    template <typename T>
    void setLive(T ServerConfig::*setting, T value) {
        QMutexLocker lock(&liveMutex_);
        config.*setting = std::move(value);
    }

private:
    mutable QMutex liveMutex_;
};

// Who is calling: the database role and the token's claims.
struct Caller {
    QString role;  // "anon", "authenticated" or "service_role"
    QJsonObject claims;
    QByteArray token;  // the bearer token as sent, when it is a user token
};

// Checks the `apikey` header (or parameter) and the bearer token as the gateway and the REST
// service do. On failure `error` holds the reply to send.
struct CallerCheck {
    std::optional<Caller> caller;
    HttpReply error;
};
CallerCheck identifyCaller(const BackendContext &ctx, const HttpRequest &req);

// Checks only the `apikey` (header or parameter): the gateway's refusal, or none when the key is
// one of ours; `role` receives the key's role.
std::optional<HttpReply> checkApiKey(const BackendContext &ctx, const HttpRequest &req,
                                     QString *role = nullptr, QJsonObject *claims = nullptr);

}  // namespace localbase
