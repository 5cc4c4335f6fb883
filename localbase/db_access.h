#pragma once

#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <memory>
#include <vector>

#include "localbase/pg_connection.h"

namespace localbase {

// The database as the handlers reach it. The thread that owns the server (realtime, migrations,
// the outside stand-ins) uses the owner's own connection; a worker thread serving a request leases
// one connection of a small pool for the length of that request, and every statement of the
// handlers on that thread runs on it. So requests run side by side, each in its own session, and
// the code of the handlers does not change with the thread it runs on.
class DbAccess {
    struct Pooled {
        std::unique_ptr<PgConnection> conn;
        int appliedTimeoutMs = -1;
    };

public:
    DbAccess() = default;
    DbAccess(const DbAccess &) = delete;
    DbAccess &operator=(const DbAccess &) = delete;

    // Opens the owner's connection; throws PgError.
    void open(const QString &conninfo);
    bool isOpen() const { return owner_.isOpen(); }

    // Sets up the pool: at most `size` connections, opened as they are first needed, each with
    // the statement time-out (milliseconds, 0 = none).
    void configurePool(const QString &conninfo, int size, int statementTimeoutMs);
    int poolSize() const { return size_; }
    // Changes the statement time-out of the pool; each connection takes it at its next lease.
    void setStatementTimeout(int ms);

    // The connection of the calling thread: the leased one, else the owner's.
    PgConnection &current();
    operator PgConnection &() { return current(); }

    PgResult exec(const QString &sql, const PgParams &params = {}) {
        return current().exec(sql, params);
    }
    void execScript(const QString &sql) { current().execScript(sql); }

    // Holds one pooled connection for the calling thread while it lives. Waits while every
    // connection of the pool is leased. Throws PgError when no connection can be opened.
    class Lease {
    public:
        explicit Lease(DbAccess &db);
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

    private:
        DbAccess &db_;
        Pooled *pooled_ = nullptr;
        PgConnection *previous_ = nullptr;
    };

private:
    Pooled *take();
    void give(Pooled *pooled);

    PgConnection owner_;
    QString conninfo_;
    int size_ = 1;
    int timeoutMs_ = 0;
    QMutex mutex_;
    QWaitCondition freed_;
    std::vector<std::unique_ptr<Pooled>> all_;
    std::vector<Pooled *> idle_;
};

}  // namespace localbase
