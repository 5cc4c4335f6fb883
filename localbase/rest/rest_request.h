#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "localbase/backend_context.h"
#include "localbase/rest/sql_builder.h"

namespace localbase {

// The Prefer header of a request, as far as the REST service honours it.
struct Preferences {
    QString ret = QStringLiteral("minimal");
    bool countExact = false;
    QString resolution;
    bool missingDefault = false;
    QStringList applied;
};

Preferences parsePrefer(const QByteArray &header);

// Applies the query parameters (filters, orders, limits, also those of embedded resources) to the
// node tree of the select list.
void applyQuery(QueryBuilder &qb, Node &root, const HttpRequest &req);

// A transaction run as the caller's role with the token's claims and the request's method, path
// and headers set, as the REST service runs each request. Rolled back unless committed.
class RequestTransaction {
public:
    RequestTransaction(PgConnection &db, const Caller &caller, const HttpRequest &req,
                       bool readOnly);
    ~RequestTransaction();
    RequestTransaction(const RequestTransaction &) = delete;
    RequestTransaction &operator=(const RequestTransaction &) = delete;
    void commit();
    void rollback();

private:
    PgConnection &db_;
    bool open_ = false;
};

// One request on a table: who asks, the table, the preferences and the query parsed into the
// node tree, with the statement's parameters collected as the SQL is built.
struct TableRequest {
    TableRequest(BackendContext &ctx, const Caller &caller, const HttpRequest &req,
                 const CatalogTable &table);
    TableRequest(const TableRequest &) = delete;
    TableRequest &operator=(const TableRequest &) = delete;

    BackendContext &ctx;
    const Caller &caller;
    const HttpRequest &req;
    const CatalogTable &table;
    Preferences prefs;
    Sql sql;
    QueryBuilder qb;
    Node root;
};

}  // namespace localbase
