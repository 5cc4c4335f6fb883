#pragma once

// The local stand-in backend for tests that talk to the backend over real HTTP.
//
//     auto &lb = testing_support::LocalBackend::shared();
//     QString alice = lb.createUser("alice@example.org", "secret-pw");
//     QString team = lb.createTeam("Stáb A", alice);            // alice becomes its owner
//     lb.addMember(team, bob, "member", QStringList{"pool"});
//     QString project = lb.createProject(team, "Tavaszi forgatás");
//     // ... then point the client at lb.url() with lb.anonKey() and sign in as alice.
//
// shared() starts, once per test binary, the stand-in server (in this process, on a thread of
// its own, on 127.0.0.1 and a free port) against a database of its own: "kv_test_<binary>",
// created afresh from a migrated template database on the PostgreSQL cluster that scripts/test
// (or `scripts/localbase start`) runs. The cluster's socket folder comes from the environment
// variable KESTROVA_LOCALBASE_PGHOST or the file build/localbase-state/pghost; when neither leads
// to a running cluster, shared() throws std::runtime_error saying so. The database is dropped when
// the test binary ends.
//
// Every test of a binary shares the one database: make names (e-mail addresses, team names)
// unique per test, e.g. with uniqueEmail(). sql() runs as the superuser, outside row-level
// security, for set-up and for checking what a request really changed.
//
// stop() closes the listening socket and every open connection (clients then get "connection
// refused"); start() listens again on the same port, so offline tests can cut and restore the
// connection. The settings setters take effect at once.

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

#include "localbase/pg_connection.h"

namespace testing_support {

class LocalBackend {
public:
    static LocalBackend &shared();

    QString url() const;  // "http://127.0.0.1:<port>"
    quint16 port() const;
    QString anonKey() const;     // the anonymous key (HS256 JWT, role anon)
    QString serviceKey() const;  // the service key (role service_role; bypasses row security)
    QString jwtSecret() const;   // to mint tokens a test needs (e.g. an expired one)
    QString databaseName() const;
    // A libpq connection string for another database of the same cluster, as the superuser.
    QString connInfoFor(const QString &database) const;

    // Superuser SQL. Parameters bind to $1, $2, ...; a null QVariant binds NULL, a QStringList
    // binds a text array literal. Throws localbase::PgError.
    localbase::PgResult sql(const QString &statement, const QList<QVariant> &params = {});
    // The first cell of the first row ("" when there is none or it is NULL).
    QString sqlValue(const QString &statement, const QList<QVariant> &params = {});

    // A confirmed e-mail user with this password (bcrypt); returns the user id. A profile row is
    // created with it (teljes_nev = fullName when given).
    QString createUser(const QString &email, const QString &password, const QString &fullName = {});
    // A team owned by `ownerUserId` (who becomes its member with szerep "owner"); returns its id.
    QString createTeam(const QString &nev, const QString &ownerUserId);
    // Adds (or updates) a member; `jogok` none = NULL (every module).
    void addMember(const QString &teamId, const QString &userId,
                   const QString &szerep = QStringLiteral("member"),
                   const std::optional<QStringList> &jogok = std::nullopt);
    // The member's stored rights list: none when NULL (every module).
    std::optional<QStringList> memberRights(const QString &teamId, const QString &userId);
    // A project of the team; returns its id.
    QString createProject(const QString &teamId, const QString &munkacim);
    // An address not used before in this run ("<prefix>-<n>@example.org").
    QString uniqueEmail(const QString &prefix = QStringLiteral("user"));
    // An access token for the user with the given lifetime (negative = already expired), signed
    // with the server's secret; it belongs to no session.
    QString accessToken(const QString &userId, int lifetimeSeconds = 3600);

    // The environment in which the program's own executable runs against this backend: the
    // caller's, with the backend's address and key, the offscreen platform, and no desktop
    // credential store (a kept session is read from the home folder's file).
    QProcessEnvironment programEnvironment() const;

    // Cut and restore the HTTP side (same port); the database stays up.
    void stop();
    void start();
    bool isRunning() const;

    // Settings of the running server.
    void setMaxRows(int maxRows);              // default 1000
    void setStatementTimeout(int ms);          // default 8000
    void setAccessTokenLifetime(int seconds);  // default 3600
    void setRefreshReuseInterval(int seconds);  // default 10
    void setDemoUser(const QString &email);    // whom the PKCE authorize page signs in
    void setHeartbeatTimeout(int ms);          // default 60000
    // The mail stand-in that the function "migadu" creates mailboxes in, and the team mail
    // domain it serves (empty: the function refuses every request).
    void setMailHost(const QString &usersFolder, const QString &teamDomain);
    // Starts the server again (same database and port) with that many database connections and
    // request workers (default 8); open connections are cut.
    void setPoolSize(int size);
    // Realtime sockets: anonymous ones in all and per address, and per signed-in user
    // (defaults 200, 200, 20).
    void setRealtimeSocketLimits(int anonymous, int anonymousPerAddress, int perUser);

    ~LocalBackend();
    class Impl;

private:
    LocalBackend();
    std::unique_ptr<Impl> d;
};

}  // namespace testing_support
