#include "localbase/share_page.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include "localbase/caller_transaction.h"

namespace localbase {

namespace {

HttpReply notFound() {
    HttpReply r;
    r.status = 404;
    r.addHeader("Content-Type", "text/html; charset=utf-8");
    r.body = "<!doctype html><html><body><p>Not found</p></body></html>";
    return r;
}

}  // namespace

bool isSharePage(const HttpRequest &req) {
    return req.path == QLatin1String("/share/budget.html");
}

HttpReply sharePage(BackendContext &ctx, const HttpRequest &req) {
    if (req.method != "GET" && req.method != "HEAD") return HttpReply::empty(405);
    const QString token = req.queryValue(QStringLiteral("t"));
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{24}$"));
    if (!shape.match(token).hasMatch()) return notFound();
    Caller anon;
    anon.role = QStringLiteral("anon");
    PgResult r;
    {
        CallerTransaction tx(ctx.db, anon, true);
        r = tx.exec(QStringLiteral("select public.budget_share_page($1)"), {token.toUtf8()});
        tx.commit();
    }
    if (r.rows.empty() || r.isNull(0, 0)) return notFound();
    HttpReply reply;
    reply.addHeader("Content-Type", "text/html; charset=utf-8");
    // The page may use its own inline style and the print button's one handler, nothing else.
    const QByteArray handler =
        QCryptographicHash::hash("window.print()", QCryptographicHash::Sha256).toBase64();
    reply.addHeader("Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-hashes' "
                    "'sha256-" + handler + "'; base-uri 'none'; form-action 'none'; "
                    "frame-ancestors 'none'");
    reply.addHeader("X-Content-Type-Options", "nosniff");
    reply.addHeader("Referrer-Policy", "no-referrer");
    reply.addHeader("Cache-Control", "no-store");
    reply.body = r.rows[0][0].value_or(QByteArray());
    return reply;
}

}  // namespace localbase
