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

PgConnection *DbAccess::take() {
    QMutexLocker lock(&mutex_);
    for (;;) {
        if (!idle_.empty()) {
            PgConnection *c = idle_.back();
            idle_.pop_back();
            return c;
        }
        if (int(all_.size()) < size_) break;
        freed_.wait(&mutex_);
    }
    // Open outside the lock: a slow connect must not hold up the others' returns.
    all_.push_back(std::make_unique<PgConnection>());
    PgConnection *c = all_.back().get();
    const QString conninfo = conninfo_;
    const int timeout = timeoutMs_;
    lock.unlock();
    try {
        c->open(conninfo);
        if (timeout > 0)
            c->exec(QStringLiteral("select set_config('statement_timeout', $1, false)"),
                    {QByteArray::number(timeout)});
    } catch (...) {
        QMutexLocker again(&mutex_);
        for (auto it = all_.begin(); it != all_.end(); ++it)
            if (it->get() == c) {
                all_.erase(it);
                break;
            }
        freed_.wakeOne();
        throw;
    }
    return c;
}

void DbAccess::give(PgConnection *conn) {
    QMutexLocker lock(&mutex_);
    idle_.push_back(conn);
    freed_.wakeOne();
}

DbAccess::Lease::Lease(DbAccess &db) : db_(db), previous_(leased) {
    conn_ = db_.take();
    leased = conn_;
}

DbAccess::Lease::~Lease() {
    leased = previous_;
    // A request that failed inside a transaction must not hand the next one an aborted session.
    try {
        conn_->execScript(QStringLiteral("rollback"));
    } catch (...) {
    }
    db_.give(conn_);
}

}  // namespace localbase
