#pragma once

#include "localbase/backend_context.h"

namespace localbase {

// One transaction run as the caller's database role with the token's claims set (as the REST
// service does per request), so that row-level security decides what the statements see and
// change. Rolled back unless commit() is called.
class CallerTransaction {
public:
    CallerTransaction(PgConnection &db, const Caller &caller, bool readOnly = false);
    ~CallerTransaction();
    CallerTransaction(const CallerTransaction &) = delete;
    CallerTransaction &operator=(const CallerTransaction &) = delete;

    PgResult exec(const QString &sql, const PgParams &params = {}) { return db_.exec(sql, params); }
    void commit();

private:
    PgConnection &db_;
    bool open_ = false;
};

}  // namespace localbase
