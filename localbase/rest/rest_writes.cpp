/*
 * Inserts, updates and deletes rows of a table. Each handler checks its input and builds one SQL
 * statement without a RETURNING clause, then hands it to runMutation, which adds what the reply
 * needs, runs it in a transaction and commits or rolls back. Column names are checked against the
 * catalogue and quoted, while row values travel as one bound JSON document that PostgreSQL
 * converts to the column types.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "localbase/rest/rest_handlers.h"
#include "localbase/rest/rest_reply.h"

namespace localbase {

namespace {

RestError invalidJson() {
    return RestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
}

RestError keysDiffer() {
    return RestError(400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
}

RestError unknownColumn(const CatalogTable &table, const QString &column) {
    // Both values are filled in by one arg call, so a "%2" inside the column name is not taken for
    // a placeholder.
    return RestError(400, QStringLiteral("PGRST204"),
                     QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                         .arg(column, table.name));
}

QString target(const TableRequest &t) {
    return QStringLiteral("public.") + quoteIdent(t.table.name);
}

// The rows of an insert body: one object or an array of objects.
QJsonArray bodyRows(const HttpRequest &req) {
    QJsonParseError pe;
    QJsonDocument doc = QJsonDocument::fromJson(req.body, &pe);
    // An empty body is a parse error too and is refused here. An empty array passes, and
    // insertRows deals with it.
    if (pe.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray()))
        throw invalidJson();
    QJsonArray rows;
    if (doc.isObject())
        rows.append(doc.object());
    else
        rows = doc.array();
    for (const auto &v : rows)
        if (!v.isObject()) throw invalidJson();
    return rows;
}

// The inserted columns: the `columns` parameter, else the keys of the rows (equal in every row).
QStringList insertColumns(const TableRequest &t, const QJsonArray &rows) {
    QStringList columns;
    // With the columns parameter the rows need not have equal keys: keys not listed are ignored,
    // and a listed key that a row lacks becomes NULL, or the default under missing=default.
    if (t.req.hasQuery(QStringLiteral("columns"))) {
        columns = rest_syntax::parseColumnsList(t.req.queryValue(QStringLiteral("columns")));
    } else if (!rows.isEmpty()) {
        columns = rows.at(0).toObject().keys();
        // Compared as sets, so key order does not matter. [{"a":1},{"b":2}] is refused, since one
        // column list has to serve all rows.
        const QSet<QString> first(columns.begin(), columns.end());
        for (const auto &v : rows) {
            const QStringList keys = v.toObject().keys();
            if (QSet<QString>(keys.begin(), keys.end()) != first) throw keysDiffer();
        }
    }
    // insertStatement relies on this check: it uses the catalogue entry of each column without
    // testing for null.
    for (const auto &c : columns)
        if (!t.table.column(c)) throw unknownColumn(t.table, c);
    return columns;
}

QString insertStatement(TableRequest &t, const QJsonArray &rows, const QStringList &columns) {
    const QString into = target(t);
    if (columns.isEmpty()) {
        // "default values" inserts exactly one row, so it can stand for one empty object but not
        // for several.
        if (rows.size() != 1) throw keysDiffer();
        return QStringLiteral("insert into ") + into + QStringLiteral(" default values");
    }
    QStringList quoted;
    for (const auto &c : columns) quoted << quoteIdent(c);
    const QString cols = quoted.join(QStringLiteral(", "));
    // The body as it came (read by PostgreSQL, as PostgREST hands it over): numbers keep the
    // form they were written in (22.0 stays 22.0 in a jsonb column).
    const QByteArray body = t.req.body.trimmed();
    // Wraps a single object so that both forms are read as a set: {"a":1} becomes [{"a":1}]. The
    // first character tells them apart, which is why the body is trimmed, and bodyRows has already
    // checked that it is valid.
    const QByteArray json = body.startsWith('[') ? body : QByteArrayLiteral("[") + body + ']';
    if (!t.prefs.missingDefault)
        return QStringLiteral("insert into ") + into + QStringLiteral(" (") + cols +
               QStringLiteral(") select ") + cols +
               QStringLiteral(" from json_populate_recordset(null::") + into +
               QStringLiteral(", ") + t.sql.bindBytes(json) + QStringLiteral("::json) _j");
    // A key missing from a row takes the column's default (read from the catalogue), not NULL.
    QStringList exprs;
    for (const auto &c : columns) {
        const CatalogColumn *col = t.table.column(c);
        const QString value = QStringLiteral("_p.") + quoteIdent(c);
        // The test is whether the key is present, so an explicit null stays NULL and only a
        // missing key takes the default. A column without a default needs no test, as its missing
        // value is NULL anyway.
        exprs << (col->defaultExpr.isEmpty()
                      ? value
                      : QStringLiteral("case when _e.j ? ") + t.sql.bind(c) +
                            QStringLiteral("::text then ") + value + QStringLiteral(" else ") +
                            col->defaultExpr + QStringLiteral(" end"));
    }
    // Each array element is kept both as JSON (_e.j), to test its keys, and as a typed record
    // (_p), to read its values. The ordinality n keeps the rows in the order of the body.
    return QStringLiteral("insert into ") + into + QStringLiteral(" (") + cols +
           QStringLiteral(") select ") + exprs.join(QStringLiteral(", ")) +
           QStringLiteral(" from jsonb_array_elements(") + t.sql.bindBytes(json) +
           QStringLiteral(
               "::jsonb) with ordinality _e(j, n) cross join lateral "
               "jsonb_populate_record(null::") +
           into + QStringLiteral(", _e.j) _p order by _e.n");
}

// The ON CONFLICT clause of an upsert (Prefer: resolution=...).
QString conflictClause(TableRequest &t, const QStringList &columns) {
    // Without on_conflict the primary key decides what counts as a duplicate. A table without one
    // gets the error below.
    const QStringList conflict =
        t.req.hasQuery(QStringLiteral("on_conflict"))
            ? rest_syntax::parseColumnsList(t.req.queryValue(QStringLiteral("on_conflict")))
            : t.table.primaryKey;
    // PostgreSQL's own words for this error, as the hosted service passes them on.
    if (conflict.isEmpty())
        throw RestError(400, QStringLiteral("42P10"),
                        QStringLiteral("there is no unique or exclusion constraint matching the "
                                       "ON CONFLICT specification"));
    QStringList qc;
    for (const auto &c : conflict) {
        t.qb.checkColumn(t.table, c);
        qc << quoteIdent(c);
    }
    QString clause =
        QStringLiteral(" on conflict (") + qc.join(QStringLiteral(", ")) + QStringLiteral(") ");
    QStringList sets;
    // excluded is the row that was proposed for insertion. With key id and columns id and name,
    // the clause reads: on conflict (id) do update set id = excluded.id, name = excluded.name,
    // with the names quoted.
    for (const auto &c : columns)
        sets << quoteIdent(c) + QStringLiteral(" = excluded.") + quoteIdent(c);
    // An insert of default values has no columns, and "do update set" with an empty list would not
    // be valid SQL.
    if (t.prefs.resolution == QStringLiteral("ignore-duplicates") || sets.isEmpty())
        return clause + QStringLiteral("do nothing");
    return clause + QStringLiteral("do update set ") + sets.join(QStringLiteral(", "));
}

bool wantsRepresentation(const TableRequest &t) {
    return t.prefs.ret == QStringLiteral("representation");
}

// PATCH and DELETE need a filter: the WHERE clause of the root.
QString requiredWhere(TableRequest &t, const QString &refusal) {
    // The alias t0 is fixed here and must match the "as t0" in the statements of updateRows and
    // deleteRows.
    const QString where = t.qb.whereSql(t.root, QStringLiteral("t0"));
    // Tests the root's parsed filters, so an order or a limit alone does not satisfy it.
    if (t.root.where.isEmpty()) throw RestError(400, QStringLiteral("21000"), refusal);
    return where;
}

// Runs an insert, update or delete in one transaction as the caller and answers as asked: the
// changed rows in the shape of the select list (return=representation) or only their count.
HttpReply runMutation(TableRequest &t, const QString &mutation) {
    const HttpRequest &req = t.req;
    const bool representation = wantsRepresentation(t);
    const int okStatus = req.method == "POST" ? 201 : (representation ? 200 : 204);
    // An upsert that only merged existing rows answers 200: xmax is 0 only on rows the
    // statement inserted.
    const bool merging =
        req.method == "POST" && t.prefs.resolution == QStringLiteral("merge-duplicates");
    RequestTransaction tx(t.ctx.db, t.caller, req, false);
    HttpReply r;
    r.status = okStatus;
    // Stays -1 unless merging, and is only read when merging.
    qint64 inserted = -1;
    if (representation) {
        const QString a = t.qb.newAlias();
        QStringList tableColumns;
        // The columns are listed by name so that the helper column _lb_inserted does not reach the
        // select list or the reply.
        for (const auto &c : t.table.columns) tableColumns << quoteIdent(c.name);
        // An update also has the record _j in its FROM clause, and a plain * would return its
        // columns too. t0.* keeps to the changed table.
        const QString returning =
            (req.method == "POST" ? QStringLiteral(" returning *")
                                  : QStringLiteral(" returning t0.*")) +
            (merging ? QStringLiteral(", (xmax = 0) as _lb_inserted") : QString());
        // The change runs as the CTE _mut, and the select list is applied to the rows it returns
        // under the alias a, as if they were the table. One statement thus makes the change and
        // shapes the answer.
        const QString statement =
            QStringLiteral("with _mut as (") + mutation + returning +
            QStringLiteral(") select coalesce(json_agg(_r), '[]'::json)::text, count(*)") +
            (merging ? QStringLiteral(", (select count(*) from _mut where _lb_inserted)")
                     : QString()) +
            QStringLiteral(" from (select ") + t.qb.selectListSql(t.root, a) +
            QStringLiteral(" from (select ") + tableColumns.join(QStringLiteral(", ")) +
            QStringLiteral(" from _mut) as ") + a + QStringLiteral(") _r");
        PgResult res = t.ctx.db.exec(statement, t.sql.params);
        const qint64 rows = res.value(0, 1).toLongLong();
        if (merging) inserted = res.value(0, 2).toLongLong();
        // A single object was asked for but the change hit none or several rows. The change is
        // undone, and r already holds the 406 reply.
        if (!shapeBody(req, res.value(0, 0), rows, r)) {
            tx.rollback();
            return r;
        }
        tx.commit();
        r.addHeader("Content-Range", contentRange(0, rows, std::nullopt).toUtf8());
        // Three rows sent and all three merged gives 200. If one of them was new, inserted is 1
        // and the status stays 201.
        if (merging && rows > 0 && inserted == 0) r.status = 200;
    } else {
        qint64 affected = 0;
        if (merging) {
            // Merging needs the rows back to tell new from merged, so they are counted in the
            // database: column 0 holds all of them, column 1 the inserted ones.
            PgResult res =
                t.ctx.db.exec(QStringLiteral("with _mut as (") + mutation +
                                  QStringLiteral(" returning (xmax = 0) as i) select count(*), "
                                                 "count(*) filter (where i) from _mut"),
                              t.sql.params);
            affected = res.value(0, 0).toLongLong();
            inserted = res.value(0, 1).toLongLong();
        } else {
            affected = t.ctx.db.exec(mutation, t.sql.params).affected;
        }
        // The same rule as in shapeBody, checked here because no body is built. It must come
        // before the commit so that the change can still be undone.
        if (wantsObject(req) && affected != 1) {
            tx.rollback();
            return errorReply(406, QStringLiteral("PGRST116"),
                              QStringLiteral("Cannot coerce the result to a single JSON object"),
                              QStringLiteral("The result contains %1 rows").arg(affected));
        }
        tx.commit();
        r.addHeader("Content-Range", t.prefs.countExact
                                         ? QByteArray("*/") + QByteArray::number(affected)
                                         : QByteArray("*/*"));
        if (merging && affected > 0 && inserted == 0) r.status = 200;
    }
    if (!t.prefs.applied.isEmpty())
        r.addHeader("Preference-Applied", t.prefs.applied.join(QStringLiteral(", ")).toUtf8());
    return r;
}

}  // namespace

HttpReply insertRows(TableRequest &t) {
    const QJsonArray rows = bodyRows(t.req);
    const QStringList columns = insertColumns(t, rows);
    // An empty array inserts nothing and is answered without touching the database, though an
    // unknown name in the columns parameter has already been refused. If a single object was asked
    // for, shapeBody turns the reply into a 406.
    if (rows.isEmpty()) {
        HttpReply r;
        r.status = 201;
        if (wantsRepresentation(t)) shapeBody(t.req, "[]", 0, r);
        r.addHeader("Content-Range", "*/*");
        return r;
    }
    QString mutation = insertStatement(t, rows, columns);
    // resolution is empty unless the Prefer header named one, and a duplicate key is then an error
    // from the database, answered with 409.
    if (!t.prefs.resolution.isEmpty()) mutation += conflictClause(t, columns);
    return runMutation(t, mutation);
}

HttpReply updateRows(TableRequest &t) {
    // The filter is required before the body is read, so a request lacking both is told about the
    // filter.
    const QString where = requiredWhere(t, QStringLiteral("UPDATE requires a WHERE clause"));
    QJsonParseError pe;
    QJsonDocument doc = QJsonDocument::fromJson(t.req.body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) throw invalidJson();
    const QJsonObject patch = doc.object();
    QStringList sets;
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        if (!t.table.column(it.key())) throw unknownColumn(t.table, it.key());
        // Only the keys present in the body are set. The record _j has NULL for the absent ones,
        // so listing them would wipe those columns, while {"name":null} does set name to NULL.
        sets << quoteIdent(it.key()) + QStringLiteral(" = _j.") + quoteIdent(it.key());
    }
    // An empty object changes nothing, and "set" with an empty list would not be valid SQL, so the
    // reply is made without running a statement.
    if (sets.isEmpty()) {
        const bool representation = wantsRepresentation(t);
        HttpReply r = HttpReply::empty(representation ? 200 : 204);
        if (representation) shapeBody(t.req, "[]", 0, r);
        return r;
    }
    const QString into = target(t);
    // json_populate_record turns the body into one typed record of the table's row type, which
    // supplies the new values for every row the filter matches.
    return runMutation(t, QStringLiteral("update ") + into + QStringLiteral(" as t0 set ") +
                              sets.join(QStringLiteral(", ")) +
                              QStringLiteral(" from json_populate_record(null::") + into +
                              QStringLiteral(", ") +
                              t.sql.bindBytes(QJsonDocument(patch).toJson(QJsonDocument::Compact)) +
                              QStringLiteral("::json) _j where ") + where);
}

HttpReply deleteRows(TableRequest &t) {
    const QString where = requiredWhere(t, QStringLiteral("DELETE requires a WHERE clause"));
    // The body of the request is not read. Only the filter decides which rows go.
    return runMutation(
        t, QStringLiteral("delete from ") + target(t) + QStringLiteral(" as t0 where ") + where);
}

}  // namespace localbase
