/*
 * Turns an HTTP request on a table into the state its handler works from, and runs SQL under the
 * caller's identity. Building a TableRequest parses the Prefer header, then the select list into a
 * tree of nodes, and then hangs the filters, orders and limits on those nodes. RequestTransaction
 * opens a transaction and sets the role, claims and request details for that transaction only. A
 * handler must commit it to keep its changes.
 */
#include "localbase/rest/rest_request.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "localbase/rest/rest_query.h"

namespace localbase {

namespace {

// These keys are never read as column filters. applyQuery handles order, limit and offset itself
// and skips the others, of which the TableRequest constructor reads select and the insert code
// reads columns and on_conflict.
bool isReservedKey(const QString &key) {
    static const QSet<QString> reserved{QStringLiteral("select"),  QStringLiteral("order"),
                                        QStringLiteral("limit"),   QStringLiteral("offset"),
                                        QStringLiteral("columns"), QStringLiteral("on_conflict"),
                                        QStringLiteral("apikey")};
    return reserved.contains(key);
}

// Splits "a.b.col" at dots outside double quotes.
QStringList splitKey(const QString &key) {
    QStringList out;
    QString cur;
    bool quoted = false;
    for (const QChar c : key) {
        // The quotes stay in the part. A dot between them does not split, so "a.b".c gives two
        // parts, "a.b" and c.
        if (c == QLatin1Char('"')) quoted = !quoted;
        if (c == QLatin1Char('.') && !quoted) {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    // The last part is added even when empty, so the list always has at least one element and
    // applyQuery can take its last.
    out << cur;
    return out;
}

qint64 parseCount(const QString &text, const QString &what) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // Text that is not a whole number, a value beyond 64 bits and a negative value are all
    // refused. applyRange relies on the offset not being negative.
    if (!ok || n < 0)
        throw RestError(400, QStringLiteral("PGRST100"),
                        QStringLiteral("failed to parse %1 parameter (%2)").arg(what, text));
    return n;
}

}  // namespace

Preferences parsePrefer(const QByteArray &header) {
    Preferences p;
    // Unknown preferences are skipped and left out of applied, which is echoed in
    // Preference-Applied. If a preference is repeated with another value, the later one wins.
    for (const QByteArray &raw : header.split(',')) {
        const QString pref = QString::fromUtf8(raw).trimmed();
        if (pref.isEmpty()) continue;
        if (pref == QStringLiteral("return=representation") ||
            pref == QStringLiteral("return=minimal") ||
            pref == QStringLiteral("return=headers-only")) {
            // Cuts off the 7 characters of "return=", leaving "representation", for instance.
            p.ret = pref.mid(7);
            p.applied << pref;
        } else if (pref == QStringLiteral("count=exact") ||
                   pref == QStringLiteral("count=planned") ||
                   pref == QStringLiteral("count=estimated")) {
            // All three kinds of count are answered with an exact count.
            p.countExact = true;
            p.applied << pref;
        } else if (pref == QStringLiteral("missing=default")) {
            p.missingDefault = true;
            p.applied << pref;
        } else if (pref == QStringLiteral("resolution=merge-duplicates") ||
                   pref == QStringLiteral("resolution=ignore-duplicates")) {
            // Cuts off the 11 characters of "resolution=", leaving "merge-duplicates" or
            // "ignore-duplicates".
            p.resolution = pref.mid(11);
            p.applied << pref;
        }
    }
    return p;
}

// Applies the query parameters (filters, orders, limits) to the node tree.
void applyQuery(QueryBuilder &qb, Node &root, const HttpRequest &req) {
    // Filters add up when a key is repeated, while a later order, limit or offset replaces the
    // earlier one.
    for (const auto &[key, value] : req.query) {
        if (isReservedKey(key)) {
            if (key == QStringLiteral("order"))
                root.order = rest_syntax::parseOrder(value);
            else if (key == QStringLiteral("limit"))
                root.limit = parseCount(value, key);
            else if (key == QStringLiteral("offset"))
                root.offset = parseCount(value, key);
            continue;
        }
        // The last part says what to set and the parts before it name the embedded resource:
        // posts.limit sets the limit of the node posts, while a single part applies to the root.
        QStringList parts = splitKey(key);
        bool negLogic = false;
        QString last = parts.takeLast();
        // A "not" before the logic word is part of the operator and not of the path: not.or
        // negates an "or" on the root, and posts.not.or one on posts.
        if ((last == QStringLiteral("or") || last == QStringLiteral("and")) && !parts.isEmpty() &&
            parts.last() == QStringLiteral("not")) {
            parts.removeLast();
            negLogic = true;
        }
        if (parts.isEmpty()) {
            if (last == QStringLiteral("or") || last == QStringLiteral("and"))
                root.where << rest_syntax::parseLogic(last, negLogic, value);
            else
                root.where << rest_syntax::parseFilter(key, value);
            continue;
        }
        Node *n = qb.findNode(root, parts);
        if (last == QStringLiteral("order"))
            n->order = rest_syntax::parseOrder(value);
        else if (last == QStringLiteral("limit"))
            n->limit = parseCount(value, last);
        else if (last == QStringLiteral("offset"))
            n->offset = parseCount(value, last);
        else if (last == QStringLiteral("or") || last == QStringLiteral("and"))
            n->where << rest_syntax::parseLogic(last, negLogic, value);
        else
            n->where << rest_syntax::parseFilter(last, value);
    }
}

RequestTransaction::RequestTransaction(PgConnection &db, const Caller &caller,
                                       const HttpRequest &req, bool readOnly)
    : db_(db) {
    db_.execScript(readOnly ? QStringLiteral("begin read only") : QStringLiteral("begin"));
    open_ = true;
    QJsonObject headers;
    // The credentials are left out because SQL run in this transaction can read request.headers.
    for (auto it = req.headers.constBegin(); it != req.headers.constEnd(); ++it)
        if (it.key() != "authorization" && it.key() != "apikey")
            headers.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
    QJsonObject claims = caller.claims;
    // Overwrites any role claim from the token, so the claims agree with the role the transaction
    // runs as.
    claims.insert(QStringLiteral("role"), caller.role);
    // The true in each set_config makes the setting local to the transaction, so it ends with the
    // commit or rollback and does not reach the next request on this connection. The values are
    // bound as parameters and not pasted into the SQL.
    db_.exec(
        QStringLiteral("select set_config('role', $1, true), "
                       "set_config('request.jwt.claims', $2, true), "
                       "set_config('request.method', $3, true), "
                       "set_config('request.path', $4, true), "
                       "set_config('request.headers', $5, true), "
                       // auth.uid() reads the subject from here first, as the hosted service
                       // sets it, without decoding the claims for every row.
                       "set_config('request.jwt.claim.sub', $6, true), "
                       "set_config('search_path', 'public, extensions', true)"),
        {caller.role.toUtf8(), QJsonDocument(claims).toJson(QJsonDocument::Compact), req.method,
         req.path.toUtf8(), QJsonDocument(headers).toJson(QJsonDocument::Compact),
         claims.value(QStringLiteral("sub")).toString().toUtf8()});
}

RequestTransaction::~RequestTransaction() {
    // Undoes the work when a handler leaves by an exception or returns without finishing. A
    // failing rollback is swallowed because an exception leaving a destructor would end the
    // program.
    if (open_) {
        try {
            db_.execScript(QStringLiteral("rollback"));
        } catch (...) {
        }
    }
}

void RequestTransaction::commit() {
    db_.execScript(QStringLiteral("commit"));
    // Cleared only after the commit went through: if it throws, open_ is still true and the
    // destructor rolls back.
    open_ = false;
}

void RequestTransaction::rollback() {
    db_.execScript(QStringLiteral("rollback"));
    open_ = false;
}

TableRequest::TableRequest(BackendContext &ctx, const Caller &caller, const HttpRequest &req,
                           const CatalogTable &table)
    : ctx(ctx),
      caller(caller),
      req(req),
      table(table),
      prefs(parsePrefer(req.header("prefer"))),
      qb(ctx.catalog, sql) {
    // The order matters: buildEmbeds works on the parsed select list, and applyQuery then looks up
    // embedded resources by their path in that tree. root.table keeps a pointer, so the catalogue
    // table must outlive this request.
    root.table = &table;
    root.select = rest_syntax::parseSelect(req.queryValue(QStringLiteral("select")));
    qb.buildEmbeds(root);
    applyQuery(qb, root, req);
}

}  // namespace localbase
