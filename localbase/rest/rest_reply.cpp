/*
 * Builds the parts of a reply that reads and writes share: error bodies, the status for a database
 * error, the body in the requested shape and the Content-Range text. The functions keep no state.
 * shapeBody replaces the whole reply when it fails, so callers add their own headers after it.
 */
#include "localbase/rest/rest_reply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace localbase {

namespace {

// An empty string becomes JSON null, so details and hint are present in the body even when not
// given.
QJsonValue nullable(const QString &s) {
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

}  // namespace

HttpReply errorReply(int status, const QString &code, const QString &message,
                     const QString &details, const QString &hint) {
    HttpReply r =
        HttpReply::json(status, QJsonObject{{QStringLiteral("code"), code},
                                            {QStringLiteral("details"), nullable(details)},
                                            {QStringLiteral("hint"), nullable(hint)},
                                            {QStringLiteral("message"), message}});
    r.addHeader("Proxy-Status", "PostgREST; error=" + code.toUtf8());
    return r;
}

int statusForSqlState(const QString &state, const QString &role) {
    if (state == QStringLiteral("23505") || state == QStringLiteral("23503")) return 409;
    if (state == QStringLiteral("42P01") || state == QStringLiteral("42883")) return 404;
    // Insufficient privilege: anon gets 401, since signing in may help, and other roles get 403.
    if (state == QStringLiteral("42501")) return role == QStringLiteral("anon") ? 401 : 403;
    // A write attempted in a read-only transaction, such as the one readRows opens.
    if (state == QStringLiteral("25006")) return 405;
    if (state == QStringLiteral("57014")) return 500;
    if (state.startsWith(QStringLiteral("08"))) return 503;
    // SQL code can choose the status by raising a state of PT and three digits: PT402 answers 402.
    // Outside 100 to 599, or without a number, it falls through to 400.
    if (state.startsWith(QStringLiteral("PT"))) {
        bool ok = false;
        const int code = state.mid(2).toInt(&ok);
        if (ok && code >= 100 && code <= 599) return code;
    }
    return 400;
}

bool wantsObject(const HttpRequest &req) {
    // A substring test, so the type is also found among several accepted types.
    return req.header("accept").contains("application/vnd.pgrst.object+json");
}

bool shapeBody(const HttpRequest &req, const QByteArray &array, qint64 rows, HttpReply &reply) {
    if (wantsObject(req)) {
        if (rows != 1) {
            reply = errorReply(406, QStringLiteral("PGRST116"),
                               QStringLiteral("Cannot coerce the result to a single JSON object"),
                               QStringLiteral("The result contains %1 rows").arg(rows));
            return false;
        }
        // rows is 1 here, so the array's first element is the object to return.
        const QJsonArray a = QJsonDocument::fromJson(array).array();
        reply.body = QJsonDocument(a.at(0).toObject()).toJson(QJsonDocument::Compact);
        reply.setHeader("Content-Type", "application/vnd.pgrst.object+json; charset=utf-8");
        return true;
    }
    reply.body = array;
    reply.setHeader("Content-Type", "application/json; charset=utf-8");
    return true;
}

QString contentRange(qint64 offset, qint64 rows, std::optional<qint64> total) {
    const QString tot = total ? QString::number(*total) : QStringLiteral("*");
    if (rows <= 0) return QStringLiteral("*/") + tot;
    return QStringLiteral("%1-%2/%3").arg(offset).arg(offset + rows - 1).arg(tot);
}

}  // namespace localbase
