#include "localbase/db_access.h"

namespace localbase {

namespace {
thread_local PgConnection *leased = nullptr;
}

void DbAccess::open(const QString &conninfo) {
    owner_.open(conninfo);
}

void DbAccess::configurePool(const QString &conninfo, int size, int statementTimeoutMs) {
    QMutexLocker lock(&mutex_);
    conninfo_ = conninfo;
    size_ = qMax(1, size);
    timeoutMs_ = qMax(0, statementTimeoutMs);
}

PgConnection &DbAccess::current() {
    return leased ? *leased : owner_;
}

void DbAccess::setStatementTimeout(int ms) {
    QMutexLocker lock(&mutex_);
    timeoutMs_ = qMax(0, ms);
}

DbAccess::Pooled *DbAccess::take() {
    QMutexLocker lock(&mutex_);
    Pooled *p = nullptr;
    for (;;) {
        if (!idle_.empty()) {
            p = idle_.back();
            idle_.pop_back();
            break;
        }
        if (int(all_.size()) < size_) {
            all_.push_back(std::make_unique<Pooled>());
            p = all_.back().get();
            p->conn = std::make_unique<PgConnection>();
            break;
        }
        freed_.wait(&mutex_);
    }
    const QString conninfo = conninfo_;
    const int timeout = timeoutMs_;
    // Connect and set up outside the lock: a slow connect must not hold up the others' returns.
    lock.unlock();
    try {
        if (!p->conn->isOpen()) {
            p->conn->open(conninfo);
            // JIT compiles a wide plan before it runs, and the statement time-out cannot cut the
            // compiling short: off for every session, whatever the cluster's own setting.
            p->conn->exec(QStringLiteral("select set_config('jit', 'off', false)"));
            p->appliedTimeoutMs = -1;
        }
        if (p->appliedTimeoutMs != timeout) {
            p->conn->exec(QStringLiteral("select set_config('statement_timeout', $1, false)"),
                          {QByteArray::number(timeout)});
            p->appliedTimeoutMs = timeout;
        }
    } catch (...) {
        p->conn->close();
        give(p);
        throw;
    }
    return p;
}

void DbAccess::give(Pooled *pooled) {
    QMutexLocker lock(&mutex_);
    idle_.push_back(pooled);
    freed_.wakeOne();
}

DbAccess::Lease::Lease(DbAccess &db) : db_(db), previous_(leased) {
    pooled_ = db_.take();
    leased = pooled_->conn.get();
}

DbAccess::Lease::~Lease() {
    leased = previous_;
    // A request that failed inside a transaction must not hand the next one an aborted session.
    try {
        pooled_->conn->execScript(QStringLiteral("rollback"));
    } catch (...) {
    }
    db_.give(pooled_);
}

}  // namespace localbase
