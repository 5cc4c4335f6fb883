/*
 * Gives a test process its own backend: a database cloned from a migrated template in a PostgreSQL
 * cluster that must already be running, and an HTTP server that lives on a thread of its own. The
 * constructor prepares the database, then the configuration, the admin connection and the server;
 * the destructor ends the server and its thread before it drops the database. Whatever touches the
 * server goes through a blocking call onto its thread. The SQL helpers bypass the server and use
 * the admin connection on the caller's thread.
 */
#include "support/local_backend.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <stdexcept>

#include "localbase/jwt.h"
#include "localbase/localbase_server.h"
#include "localbase/migrator.h"
#include "support/build_paths.h"

namespace testing_support {

namespace {

// Put unquoted into the SQL below, so it must stay a plain lower-case identifier.
const char *kTemplate = "kv_template";

// The environment variable wins over the file in the build folder. With neither, the result is
// empty and the constructor refuses to go on.
QString clusterSocketDir() {
    QString dir = qEnvironmentVariable("KESTROVA_LOCALBASE_PGHOST");
    if (dir.isEmpty()) {
        QFile f(testing_support::binaryDir() + QStringLiteral("/localbase-state/pghost"));
        if (f.open(QIODevice::ReadOnly)) dir = QString::fromUtf8(f.readAll()).trimmed();
    }
    return dir;
}

QString connInfo(const QString &host, const QString &db) {
    return localbase::pgConnInfo({{QStringLiteral("host"), host},
                                  {QStringLiteral("user"), QStringLiteral("postgres")},
                                  {QStringLiteral("dbname"), db}});
}

// A digest of every migration file, so that an edited file rebuilds the template.
QString migrationsDigest() {
    QCryptographicHash h(QCryptographicHash::Sha256);
    QDir dir(testing_support::localbaseSqlDir());
    // Sorted by name, so that the same files give the same digest on each run.
    for (const QString &f : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(f));
        if (file.open(QIODevice::ReadOnly)) {
            // The name counts as well as the content, so renaming a migration also rebuilds the
            // template.
            h.addData(f.toUtf8());
            h.addData(file.readAll());
        }
    }
    return QString::fromLatin1(h.result().toHex());
}

// Turns the values into PostgreSQL's text form. A string list becomes an array literal: the items
// a and b"c give {"a","b\"c"}. Each item is quoted, so that commas, empty strings and the word
// NULL stay plain text.
localbase::PgParams toParams(const QList<QVariant> &params) {
    localbase::PgParams out;
    for (const QVariant &v : params) {
        // In Qt 6 a QVariant that holds a null QString is not itself null and goes out as empty
        // text. Pass a bare QVariant() for an SQL NULL.
        if (v.isNull() || !v.isValid()) {
            out.emplace_back(std::nullopt);
        } else if (v.typeId() == QMetaType::QStringList) {
            QStringList items;
            for (QString s : v.toStringList()) {
                // Backslashes go first; the other way round, those added before the quotes would
                // be doubled too.
                s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
                s.replace(QLatin1Char('"'), QStringLiteral("\\\""));
                items << QLatin1Char('"') + s + QLatin1Char('"');
            }
            out.emplace_back(
                (QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8());
        } else if (v.typeId() == QMetaType::Bool) {
            out.emplace_back(v.toBool() ? QByteArray("true") : QByteArray("false"));
        } else {
            out.emplace_back(v.toString().toUtf8());
        }
    }
    return out;
}

}  // namespace

class LocalBackend::Impl {
public:
    QString host;
    QString dbName;
    QTemporaryDir stateDir;
    localbase::ServerConfig config;
    // Connected to this process's test database as postgres, and used by sql() on the calling
    // thread.
    localbase::PgConnection admin;
    QThread thread;
    // Lives on the server's thread and serves only as the target of the calls sent there.
    QObject *threadContext = nullptr;
    localbase::LocalbaseServer *server = nullptr;
    quint16 port = 0;
    bool running = false;
    std::atomic<int> emailCounter{0};

    // Runs f on the server's thread and waits for it, so f may capture the caller's locals by
    // reference. An exception must not escape into that thread's event loop, so it is caught there
    // and thrown again here. Calling this from the server's thread itself would deadlock.
    template <typename F>
    void onServerThread(F &&f) {
        std::exception_ptr error;
        QMetaObject::invokeMethod(
            threadContext,
            [&]() {
                try {
                    f();
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error) std::rethrow_exception(error);
    }

    // Rebuilds the template if the migrations changed, then clones it. Test processes run side by
    // side, so an advisory lock lets one at a time do this. Such locks belong to one database,
    // which is why each process takes it while connected to "postgres".
    void prepareDatabase() {
        localbase::PgConnection pg(connInfo(host, QStringLiteral("postgres")));
        pg.exec(QStringLiteral("select pg_advisory_lock(727401)"));
        try {
            const QString digest = migrationsDigest();
            // The template carries its migrations' digest as the database comment. No row means no
            // template; a template without a comment reads as an empty string, which matches no
            // digest and so is rebuilt.
            localbase::PgResult t = pg.exec(
                QStringLiteral(
                    "select coalesce(shobj_description(oid, 'pg_database'), '') from pg_database "
                    "where datname = $1"),
                {QByteArray(kTemplate)});
            const bool exists = !t.rows.empty();
            if (exists && t.text(0, 0) != digest) {
                pg.exec(QStringLiteral("drop database %1 with (force)")
                            .arg(QString::fromLatin1(kTemplate)));
            }
            if (!exists || t.text(0, 0) != digest) {
                pg.exec(QStringLiteral("create database %1").arg(QString::fromLatin1(kTemplate)));
                {
                    // The inner block closes this connection before the clone: PostgreSQL refuses
                    // to copy a template that another session is connected to.
                    localbase::PgConnection tdb(connInfo(host, QString::fromLatin1(kTemplate)));
                    localbase::Migrator(testing_support::localbaseSqlDir()).migrate(tdb);
                }
                // Written last, so that a template whose migration failed halfway has no digest
                // and the next run builds it anew.
                pg.exec(QStringLiteral("comment on database %1 is '%2'")
                            .arg(QString::fromLatin1(kTemplate), digest));
            }
            // Process ids are used again, so a run that ended without cleaning up may have left a
            // database of this name.
            pg.exec(QStringLiteral("drop database if exists %1 with (force)")
                        .arg(localbase::quoteIdent(dbName)));
            pg.exec(QStringLiteral("create database %1 template %2")
                        .arg(localbase::quoteIdent(dbName), QString::fromLatin1(kTemplate)));
        } catch (...) {
            pg.exec(QStringLiteral("select pg_advisory_unlock(727401)"));
            throw;
        }
        pg.exec(QStringLiteral("select pg_advisory_unlock(727401)"));
    }

    // Called from the destructor, where an exception would end the program, so a failure only
    // leaves the database behind. The force option ends sessions that are still connected to it.
    void dropDatabase() {
        try {
            admin.close();
            localbase::PgConnection pg(connInfo(host, QStringLiteral("postgres")));
            pg.exec(QStringLiteral("drop database if exists %1 with (force)")
                        .arg(localbase::quoteIdent(dbName)));
        } catch (...) {
        }
    }
};

LocalBackend::LocalBackend() : d(std::make_unique<Impl>()) {
    d->host = clusterSocketDir();
    if (d->host.isEmpty() || !QFileInfo::exists(d->host))
        throw std::runtime_error(
            "the local PostgreSQL cluster is not running: run the tests through scripts/test, or "
            "start it with scripts/localbase start");
    // A binary called Sync-Tests with process id 4242 gets the database kv_test_sync_tests_4242.
    QString binary = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    binary.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
    // The process id keeps two runs of one binary at once (its picture tests and the rest) apart.
    d->dbName = QStringLiteral("kv_test_%1_%2").arg(binary.toLower()).arg(QCoreApplication::applicationPid());
    try {
        d->prepareDatabase();
    } catch (const localbase::PgError &e) {
        // SQLSTATE class 08 is for connection errors, where the advice to start the cluster helps.
        // Other errors, such as a failing migration, keep their own message.
        if (e.sqlState.startsWith(QStringLiteral("08")))
            throw std::runtime_error(("the local PostgreSQL cluster is not running (" + e.message +
                                      "): run the tests through scripts/test, or start it with "
                                      "scripts/localbase start")
                                         .toStdString());
        throw std::runtime_error(("cannot prepare the test database: " + e.message).toStdString());
    }
    // The state folder is new and temporary, so the keys belong to this instance and go away with
    // it.
    d->config = localbase::ServerConfig::loadOrCreate(
        d->stateDir.filePath(QStringLiteral("localbase.conf")));
    d->admin.open(connInfo(d->host, d->dbName));

    d->thread.setObjectName(QStringLiteral("localbase"));
    d->thread.start();
    // Made without a parent, since Qt does not move an object that has one to another thread.
    d->threadContext = new QObject;
    d->threadContext->moveToThread(&d->thread);
    const QString conninfo = connInfo(d->host, d->dbName);
    // The server is made on its own thread because Qt objects belong to the thread that creates
    // them. Port 0 asks for any free port, and a returned 0 is taken as failure below.
    d->onServerThread([&]() {
        d->server =
            new localbase::LocalbaseServer(d->config, conninfo, testing_support::localbaseSqlDir());
        d->port = d->server->startListening(0);
    });
    if (d->port == 0) throw std::runtime_error("the local backend server could not listen");
    d->running = true;
}

// The server must be deleted on its own thread while that thread's event loop still runs, hence
// before quit(). The database goes last, when nothing of the server uses it any more.
LocalBackend::~LocalBackend() {
    if (d->threadContext) {
        d->onServerThread([&]() {
            delete d->server;
            d->server = nullptr;
            d->threadContext->deleteLater();
        });
        d->threadContext = nullptr;
    }
    d->thread.quit();
    d->thread.wait();
    d->dropDatabase();
}

// Built at the first call, which needs the application object to exist, since the database name
// comes from it. The pointer is cleared at teardown, so a later application object in the same
// process gets a fresh backend.
LocalBackend &LocalBackend::shared() {
    static LocalBackend *instance = nullptr;
    if (!instance) {
        instance = new LocalBackend();
        // Torn down with the application object, while Qt is still up.
        qAddPostRoutine([] {
            delete instance;
            instance = nullptr;
        });
    }
    return *instance;
}

QString LocalBackend::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port);
}
quint16 LocalBackend::port() const {
    return d->port;
}
QString LocalBackend::anonKey() const {
    return QString::fromUtf8(d->config.anonKey);
}
QString LocalBackend::serviceKey() const {
    return QString::fromUtf8(d->config.serviceKey);
}
QString LocalBackend::jwtSecret() const {
    return QString::fromUtf8(d->config.jwtSecret);
}
QString LocalBackend::databaseName() const {
    return d->dbName;
}
QString LocalBackend::connInfoFor(const QString &database) const {
    return connInfo(d->host, database);
}

localbase::PgResult LocalBackend::sql(const QString &statement, const QList<QVariant> &params) {
    return d->admin.exec(statement, toParams(params));
}

// First column of the first row. No row and an SQL NULL both come back as a null string, so a
// caller cannot tell them apart.
QString LocalBackend::sqlValue(const QString &statement, const QList<QVariant> &params) {
    localbase::PgResult r = sql(statement, params);
    if (r.rows.empty() || r.columns.isEmpty() || r.isNull(0, 0)) return {};
    return r.text(0, 0);
}

QString LocalBackend::createUser(const QString &email, const QString &password,
                                 const QString &fullName) {
    // Inserts the row directly, with the address already confirmed, so no sign-up or mail is
    // needed. Cost 4 is the lowest that bcrypt allows and keeps the hashing quick. An empty full
    // name goes out as NULL and leaves the metadata an empty object.
    const QString id = sqlValue(
        QStringLiteral(
            "insert into auth.users (email, encrypted_password, email_confirmed_at, "
            "raw_user_meta_data) "
            "values (lower($1), extensions.crypt($2, extensions.gen_salt('bf', 4)), now(), "
            "case when $3::text is null then '{}'::jsonb else jsonb_build_object('full_name', "
            "$3::text) end) "
            "returning id"),
        {email, password, fullName.isEmpty() ? QVariant() : QVariant(fullName)});
    return id;
}

QString LocalBackend::createTeam(const QString &nev, const QString &ownerUserId) {
    return sqlValue(
        QStringLiteral(
            "insert into public.teams (nev, owner_id) values ($1, $2::uuid) returning id"),
        {nev, ownerUserId});
}

// Adding someone who is already a member updates the role and rights instead of failing. No jogok
// is stored as NULL, which differs from an empty list; memberRights() keeps the two apart when
// reading.
void LocalBackend::addMember(const QString &teamId, const QString &userId, const QString &szerep,
                             const std::optional<QStringList> &jogok) {
    sql(QStringLiteral("insert into public.team_members (team_id, user_id, szerep, jogok) "
                       "values ($1::uuid, $2::uuid, $3, $4::text[]) "
                       "on conflict (team_id, user_id) do update set szerep = excluded.szerep, "
                       "jogok = excluded.jogok"),
        {teamId, userId, szerep, jogok ? QVariant(*jogok) : QVariant()});
}

QString LocalBackend::createProject(const QString &teamId, const QString &munkacim) {
    return sqlValue(
        QStringLiteral(
            "insert into public.projects (team_id, munkacim) values ($1::uuid, $2) returning id"),
        {teamId, munkacim});
}

std::optional<QStringList> LocalBackend::memberRights(const QString &teamId,
                                                      const QString &userId) {
    const auto r =
        sql(QStringLiteral("select jogok is null, array_to_string(jogok, ',') from team_members "
                           "where team_id = $1::uuid and user_id = $2::uuid"),
            {teamId, userId});
    // PostgreSQL writes a true boolean as "t" in text form.
    if (r.text(0, 0) == QStringLiteral("t")) return std::nullopt;
    const QString joined = r.text(0, 1);
    // Splitting an empty string would give a list with one empty item, so an empty array is
    // handled apart. The items must not contain commas, which separate them here.
    return joined.isEmpty() ? QStringList{} : joined.split(QLatin1Char(','));
}

// Starts from this process's environment, so variables set by a test are passed on. The offscreen
// platform needs no display, and without the bus address the program is not pointed at the
// desktop's session bus.
QProcessEnvironment LocalBackend::programEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTROVA_BACKEND_URL"), url());
    env.insert(QStringLiteral("KESTROVA_BACKEND_ANON_KEY"), anonKey());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

QString LocalBackend::uniqueEmail(const QString &prefix) {
    return QStringLiteral("%1-%2-%3@example.org")
        .arg(prefix)
        .arg(QCoreApplication::applicationPid())
        .arg(++d->emailCounter);
}

// Signs a token with the server's own secret, without a login.
QString LocalBackend::accessToken(const QString &userId, int lifetimeSeconds) {
    const QString email =
        sqlValue(QStringLiteral("select email from auth.users where id = $1::uuid"), {userId});
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A negative lifetime makes a token that has already expired. With -60, it expires at now - 60
    // and was issued at now - 3660, so the issue time still comes an hour before the expiry.
    const qint64 iat = lifetimeSeconds < 0 ? now + lifetimeSeconds - 3600 : now;
    QJsonObject claims{{QStringLiteral("iss"), url() + QStringLiteral("/auth/v1")},
                       {QStringLiteral("sub"), userId},
                       {QStringLiteral("aud"), QStringLiteral("authenticated")},
                       {QStringLiteral("exp"), double(now + lifetimeSeconds)},
                       {QStringLiteral("iat"), double(iat)},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("phone"), QString()},
                       {QStringLiteral("role"), QStringLiteral("authenticated")},
                       {QStringLiteral("app_metadata"),
                        QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")}}},
                       {QStringLiteral("user_metadata"), QJsonObject()},
                       {QStringLiteral("aal"), QStringLiteral("aal1")},
                       {QStringLiteral("is_anonymous"), false}};
    return QString::fromUtf8(localbase::jwt::sign(claims, d->config.jwtSecret));
}

// Only the listening ends: the server object and the port number are kept for start().
void LocalBackend::stop() {
    d->onServerThread([&]() { d->server->stopListening(); });
    d->running = false;
}

void LocalBackend::start() {
    quint16 got = 0;
    d->onServerThread([&]() { got = d->server->startListening(d->port); });
    // url() has already been handed out with the old port, so coming back on another one counts as
    // a failure.
    if (got != d->port)
        throw std::runtime_error("the local backend server could not listen on its port again");
    d->running = true;
}

bool LocalBackend::isRunning() const {
    return d->running;
}

void LocalBackend::setStatementTimeout(int ms) {
    d->onServerThread([&]() {
        d->server->context().config.statementTimeoutMs = ms;
        d->server->context().db.setStatementTimeout(ms);
    });
}

// Replaces the whole server with one built from the changed configuration. The old one is deleted
// first, since it holds the port that the new one asks for. The new server listens at once, even
// if stop() was called before.
void LocalBackend::setPoolSize(int size) {
    const QString conninfo = connInfo(d->host, d->dbName);
    d->onServerThread([&]() {
        delete d->server;
        d->server = nullptr;
        d->config.dbPoolSize = size;
        d->server =
            new localbase::LocalbaseServer(d->config, conninfo, testing_support::localbaseSqlDir());
        d->port = d->server->startListening(d->port);
    });
    if (d->port == 0) throw std::runtime_error("the local backend server could not listen again");
    d->running = true;
}

// Written on the server's thread, like the settings below, so the change cannot race with code
// running there.
void LocalBackend::setHeartbeatTimeout(int ms) {
    d->onServerThread([&]() { d->server->context().config.heartbeatTimeoutMs = ms; });
}

void LocalBackend::setRealtimeSocketLimits(int anonymous, int anonymousPerAddress, int perUser) {
    d->onServerThread([&]() {
        auto &config = d->server->context().config;
        config.maxAnonymousSockets = anonymous;
        config.maxAnonymousSocketsPerAddress = anonymousPerAddress;
        config.maxSocketsPerUser = perUser;
    });
}

void LocalBackend::setMaxRows(int maxRows) {
    d->onServerThread([&]() { d->server->context().setLive(&localbase::ServerConfig::maxRows, maxRows); });
}

void LocalBackend::setAccessTokenLifetime(int seconds) {
    d->onServerThread([&]() { d->server->context().setLive(&localbase::ServerConfig::accessTokenSeconds, seconds); });
}

void LocalBackend::setRefreshReuseInterval(int seconds) {
    d->onServerThread([&]() { d->server->context().setLive(&localbase::ServerConfig::refreshReuseSeconds, seconds); });
}

void LocalBackend::setDemoUser(const QString &email) {
    d->onServerThread([&]() { d->server->context().setLive(&localbase::ServerConfig::demoEmail, email); });
}

void LocalBackend::setMailHost(const QString &usersFolder, const QString &teamDomain) {
    // Both values are set in one call, so no event on the server's thread can come between them.
    // The domain is trimmed and put in lower case, the folder passed on as given.
    d->onServerThread([&]() {
        d->server->context().setLive(&localbase::ServerConfig::mailUsersDir, usersFolder);
        d->server->context().setLive(&localbase::ServerConfig::mailTeamDomain,
                                     teamDomain.trimmed().toLower());
    });
}

}  // namespace testing_support
