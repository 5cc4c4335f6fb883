/*
 * Runs a database function called over HTTP as one SQL statement and returns its result as a JSON
 * body. The keys of the request body choose the overload from the catalogue; the values become
 * bound parameters, each cast to its argument's declared type. Building the statement text and
 * filling the Sql's parameter list happen together, so the placeholder numbers hold only for that
 * pair. The statement runs inside a RequestTransaction made for the caller, and refusals found
 * before that point are returned as error replies without opening one.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "localbase/rest/rest_handlers.h"
#include "localbase/rest/rest_reply.h"

namespace localbase {

namespace {

// The procedures of that name whose arguments the body's keys fill: every argument without a
// default given, no key that is not an argument.
QList<const CatalogFunction *> matchingOverloads(BackendContext &ctx, const QString &name,
                                                 const QJsonObject &args) {
    QList<const CatalogFunction *> found = ctx.catalog.functions(name);
    // Only a name with no entry at all reloads the catalogue, once, which lets a function created
    // since the last load be found.
    if (found.isEmpty()) {
        ctx.catalog.load(ctx.db);
        found = ctx.catalog.functions(name);
    }
    QList<const CatalogFunction *> matching;
    for (const auto *f : found) {
        // Both directions must hold. For f(a, b default 1), the body {"a":1} matches, {"b":1}
        // fails because a is missing, and {"a":1,"c":2} fails in the second loop because c is no
        // argument.
        bool ok = true;
        QSet<QString> names;
        for (const auto &a : f->arguments) {
            names.insert(a.name);
            if (!a.hasDefault && !args.contains(a.name)) ok = false;
        }
        for (auto it = args.constBegin(); it != args.constEnd(); ++it)
            if (!names.contains(it.key())) ok = false;
        if (ok) matching.append(f);
    }
    return matching;
}

// The SQL expression of one argument's JSON value, bound as a parameter and cast to its type.
QString argumentExpr(Sql &sql, const CatalogArgument &a, const QJsonValue &v) {
    // A JSON null becomes a SQL NULL, for json arguments too. The parameter is appended before its
    // number is read, so size() is its 1-based position: with two already bound, this one is $3.
    // Below this point an array type is sure to hold a JSON array.
    if (v.isNull() || (a.type.endsWith(QStringLiteral("[]")) && !v.isArray())) {
        sql.params.emplace_back(std::nullopt);
        return QStringLiteral("$%1::%2").arg(sql.params.size()).arg(a.type);
    }
    // QJsonDocument takes only an object or an array at the top, so a scalar travels in a
    // one-element array and the database takes it out again: 5 is bound as [5] and read with -> 0.
    if (a.type == QStringLiteral("json") || a.type == QStringLiteral("jsonb")) {
        QByteArray j = v.isObject()  ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                       : v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                     : QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        if (!v.isObject() && !v.isArray())
            return QStringLiteral("(%1::jsonb -> 0)::%2").arg(sql.bindBytes(j), a.type);
        return sql.bindBytes(j) + QStringLiteral("::") + a.type;
    }
    // The whole array is bound as one parameter and unpacked by the database: [1,2] becomes the
    // texts 1 and 2, collected into an array and then cast, for example to integer[].
    if (a.type.endsWith(QStringLiteral("[]")))
        return QStringLiteral("array(select jsonb_array_elements_text(%1::jsonb))::%2")
            .arg(sql.bindBytes(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)), a.type);
    // A number is also printed through a one-element array, whose brackets are then cut off: [1.5]
    // gives 1.5. The cast to the argument's type is left to the database, so an unsuitable text
    // fails there and not here.
    QString text;
    if (v.isString())
        text = v.toString();
    else if (v.isBool())
        text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (v.isDouble())
        text = QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact))
                   .mid(1)
                   .chopped(1);
    else
        text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return sql.bind(text) + QStringLiteral("::") + a.type;
}

// The statement that calls `f` with the named arguments and returns its result as JSON text.
QString callStatement(Sql &sql, const CatalogFunction &f, const QJsonObject &args) {
    QStringList callArgs;
    // Arguments left out fall back to their defaults, which matchingOverloads has made sure they
    // have. The named form (name => value) lets one in the middle be skipped.
    for (const auto &a : f.arguments) {
        if (!args.contains(a.name)) continue;
        callArgs << quoteIdent(a.name) + QStringLiteral(" => ") +
                        argumentExpr(sql, a, args.value(a.name));
    }
    const QString call = QStringLiteral("public.") + quoteIdent(f.name) + QLatin1Char('(') +
                         callArgs.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (f.returnsVoid) return QStringLiteral("select ") + call;
    // json_agg over no rows is NULL, so the coalesce turns an empty set into [].
    if (f.returnsSet)
        return QStringLiteral("select coalesce(json_agg(_r), '[]'::json)::text from ") + call +
               QStringLiteral(" _r");
    // A JSON value is its own JSON text: wrapping it would only copy it once more.
    if (f.returnType == QLatin1String("json") || f.returnType == QLatin1String("jsonb"))
        return QStringLiteral("select (") + call + QStringLiteral(")::text");
    return QStringLiteral("select to_json(") + call + QStringLiteral(")::text");
}

}  // namespace

HttpReply callProcedure(BackendContext &ctx, const Caller &caller, const HttpRequest &req,
                        const QString &name) {
    if (req.method != "POST")
        return errorReply(405, QStringLiteral("PGRST101"),
                          QStringLiteral("Only POST is supported for this function"));
    QJsonObject args;
    // A blank body counts as no arguments, so a function whose arguments all have defaults can be
    // called without one. Any other body must be a JSON object; [1] is refused.
    if (!req.body.trimmed().isEmpty()) {
        QJsonParseError pe;
        QJsonDocument doc = QJsonDocument::fromJson(req.body, &pe);
        if (pe.error != QJsonParseError::NoError || !doc.isObject())
            return errorReply(400, QStringLiteral("PGRST102"),
                              QStringLiteral("Empty or invalid json"));
        args = doc.object();
    }
    const QList<const CatalogFunction *> matching = matchingOverloads(ctx, name, args);
    const QStringList argNames = args.keys();
    if (matching.isEmpty())
        return errorReply(
            404, QStringLiteral("PGRST202"),
            QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                .arg(name, argNames.join(QStringLiteral(", "))),
            QStringLiteral("Searched for the function public.%1 with parameters %2 or "
                           "with a single unnamed json/jsonb parameter, but no matches "
                           "were found in the schema cache.")
                .arg(name, argNames.join(QStringLiteral(", "))));
    // Defaults can make two overloads fit: f(a) and f(a, b default 1) both match {"a":1}.
    if (matching.size() > 1)
        return errorReply(300, QStringLiteral("PGRST203"),
                          QStringLiteral("Could not choose the best candidate function between "
                                         "the overloads of public.%1")
                              .arg(name));
    const CatalogFunction &f = *matching.first();
    Sql sql;
    const QString statement = callStatement(sql, f, args);
    // An error thrown by exec leaves this scope before commit is reached. The reply is built only
    // after the commit, so success is not reported for work that failed to commit.
    RequestTransaction tx(ctx.db, caller, req, false);
    PgResult res = ctx.db.exec(statement, sql.params);
    tx.commit();
    if (f.returnsVoid) return HttpReply::empty(204);
    HttpReply r;
    r.status = 200;
    r.addHeader("Content-Type", "application/json; charset=utf-8");
    // The rows are tested first, so that isNull looks at a row that exists. A NULL result is
    // answered as the JSON text null, since an empty body would not be valid JSON.
    r.body = res.rows.empty() || res.isNull(0, 0) ? QByteArray("null") : res.value(0, 0);
    return r;
}

}  // namespace localbase
