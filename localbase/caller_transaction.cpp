/*
 * Opens a transaction, switches it to the caller's role and claims, and ends it by commit() or,
 * failing that, in the destructor.
 */
#include "localbase/caller_transaction.h"

#include <QJsonDocument>

namespace localbase {

CallerTransaction::CallerTransaction(PgConnection &db, const Caller &caller, bool readOnly)
    : db_(db) {
    db_.execScript(readOnly ? QStringLiteral("begin read only") : QStringLiteral("begin"));
    open_ = true;
    QJsonObject claims = caller.claims;
    claims.insert(QStringLiteral("role"), caller.role);
    // The `true` arguments bind the settings to this transaction, so the session regains its own
    // role afterwards; this must therefore run after "begin".
    db_.exec(QStringLiteral("select set_config('role', $1, true), "
                            "set_config('request.jwt.claims', $2, true), "
                            "set_config('request.jwt.claim.sub', $3, true), "
                            "set_config('search_path', 'public, extensions', true)"),
             {caller.role.toUtf8(), QJsonDocument(claims).toJson(QJsonDocument::Compact),
              claims.value(QStringLiteral("sub")).toString().toUtf8()});
}

CallerTransaction::~CallerTransaction() {
    if (!open_) return;
    // A destructor must not throw, least of all while another exception unwinds the stack.
    try {
        db_.execScript(QStringLiteral("rollback"));
    } catch (...) {
    }
}

void CallerTransaction::commit() {
    db_.execScript(QStringLiteral("commit"));
    // Reached only if the commit did not throw; otherwise the destructor still rolls back.
    open_ = false;
}

}  // namespace localbase
