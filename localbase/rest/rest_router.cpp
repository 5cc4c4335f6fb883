/*
 * Entry point of the REST service: it identifies the caller, checks the query, and sends the
 * request to a procedure or to the table handler for its method. The handlers report failures by
 * throwing RestError or PgError, and handle turns both into error replies. The query checks come
 * before the dispatch, so no handler sees a query that fails them.
 */
#include "localbase/rest/rest_api.h"

#include "localbase/rest/rest_handlers.h"
#include "localbase/rest/rest_query.h"
#include "localbase/rest/rest_reply.h"

namespace localbase {

namespace {

// The longest query a request may carry, as the hosted gateway limits its URLs.
constexpr qsizetype kMaxQueryLength = 16 * 1024;

const CatalogTable *findTable(BackendContext &ctx, const QString &name) {
    const CatalogTable *table = ctx.catalog.table(name);
    if (!table) {
        // A table made since the catalogue was read.
        ctx.catalog.load(ctx.db);
        // The lookup is repeated after the reload and may still give null, which handleTable
        // answers with 404.
        table = ctx.catalog.table(name);
    }
    return table;
}

HttpReply handleTable(BackendContext &ctx, const Caller &caller, const HttpRequest &req,
                      const QString &tableName) {
    const CatalogTable *table = findTable(ctx, tableName);
    if (!table)
        return errorReply(404, QStringLiteral("PGRST205"),
                          QStringLiteral("Could not find the table 'public.%1' in the schema cache")
                              .arg(tableName));
    // Parses the whole query, so a malformed one is reported before an unsupported method is. It
    // refers to caller, req and the table without owning them, and they outlive it here.
    TableRequest t(ctx, caller, req, *table);
    if (req.method == "GET" || req.method == "HEAD") return readRows(t);
    if (req.method == "POST") return insertRows(t);
    if (req.method == "PATCH") return updateRows(t);
    if (req.method == "DELETE") return deleteRows(t);
    return errorReply(
        405, QStringLiteral("PGRST117"),
        QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromUtf8(req.method)));
}

}  // namespace

HttpReply RestApi::handle(const HttpRequest &req, const QString &subPath) {
    CallerCheck who = identifyCaller(ctx_, req);
    if (!who.caller) return who.error;
    const Caller &caller = *who.caller;
    // PostgreSQL text cannot hold a NUL character, so such a query is refused before it reaches a
    // statement.
    for (const auto &[k, v] : req.query)
        if (k.contains(QChar(0)) || v.contains(QChar(0)))
            return errorReply(400, QStringLiteral("PGRST100"),
                              QStringLiteral("failed to parse query"),
                              QStringLiteral("NUL characters are not allowed"));
    qsizetype queryLength = 0;
    // The 2 stands for the "=" and "&" of each pair: id=eq.5 counts 2 + 4 + 2 = 8.
    for (const auto &[k, v] : req.query) queryLength += k.size() + v.size() + 2;
    if (queryLength > kMaxQueryLength)
        return errorReply(
            400, QStringLiteral("PGRST100"), QStringLiteral("failed to parse query"),
            QStringLiteral("the query is longer than %1 characters").arg(kMaxQueryLength));
    try {
        static const QString rpcPrefix = QStringLiteral("rpc/");
        // rpc/add calls the procedure add. Without the slash, "rpc" is taken as a table name.
        if (subPath.startsWith(rpcPrefix))
            return callProcedure(ctx_, caller, req, subPath.mid(rpcPrefix.size()));
        return handleTable(ctx_, caller, req, subPath);
    } catch (const RestError &e) {
        return errorReply(e.status, e.code, e.message, e.details, e.hint);
    } catch (const PgError &e) {
        // The role is passed along because a refused privilege answers 401 for anon and 403 for
        // others.
        return errorReply(statusForSqlState(e.sqlState, caller.role), e.sqlState, e.message,
                          e.detail, e.hint);
    }
}

}  // namespace localbase
