/*
 * Answers the three public share addresses with HTML pages. A request is recognised by its path,
 * its token is checked for shape, and a database function run as the anonymous caller gives the
 * value that belongs to the token. For a budget that value is the finished page; for a map or a
 * recce it is JSON, which is rendered here as a list. The replies go out through one function that
 * sets the headers restricting what a page may do. A malformed token and an unknown one get the
 * same 404.
 */
#include "localbase/share_page.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <optional>

#include "localbase/caller_transaction.h"

namespace localbase {

namespace {

const QString kBudgetPath = QStringLiteral("/share/budget.html");
const QString kMapPath = QStringLiteral("/share/map.html");
const QString kReccePrefix = QStringLiteral("/megoszt/recce/");

HttpReply notFound() {
    HttpReply r;
    r.status = 404;
    r.addHeader("Content-Type", "text/html; charset=utf-8");
    r.body = "<!doctype html><html><body><p>Not found</p></body></html>";
    return r;
}

// The one value a share function gives for this token, read as the anonymous caller; none when
// the token is not of the share's shape or names no share.
std::optional<QByteArray> shareValue(BackendContext &ctx, const QString &function,
                                     const QString &token, const QRegularExpression &shape) {
    // A token of the wrong shape is turned away before any transaction is opened.
    if (!shape.match(token).hasMatch()) return std::nullopt;
    Caller anon;
    anon.role = QStringLiteral("anon");
    PgResult r;
    {
        CallerTransaction tx(ctx.db, anon, true);
        // Only the token is bound as a parameter. The function name becomes part of the statement
        // text, so callers pass fixed names and nothing taken from the request.
        r = tx.exec(QStringLiteral("select public.%1($1)").arg(function), {token.toUtf8()});
        tx.commit();
    }
    // No row and a null value both mean that the token names no share. An empty but non-null value
    // still counts as found.
    if (r.rows.empty() || r.isNull(0, 0)) return std::nullopt;
    return r.rows[0][0].value_or(QByteArray());
}

HttpReply page(const QByteArray &html) {
    HttpReply reply;
    reply.addHeader("Content-Type", "text/html; charset=utf-8");
    // A page may use its own inline style and the print button's one handler, nothing else.
    const QByteArray handler =
        QCryptographicHash::hash("window.print()", QCryptographicHash::Sha256).toBase64();
    // The hash covers exactly the text window.print(), so a handler that differs by even a space
    // or a semicolon is refused by the browser. 'unsafe-hashes' is what lets a hash allow an event
    // handler attribute instead of a script element.
    reply.addHeader("Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-hashes' "
                    "'sha256-" + handler + "'; base-uri 'none'; form-action 'none'; "
                    "frame-ancestors 'none'");
    reply.addHeader("X-Content-Type-Options", "nosniff");
    // The token is part of the address, so the browser is told not to pass that address on to
    // other sites, and by the next header not to store the page.
    reply.addHeader("Referrer-Policy", "no-referrer");
    reply.addHeader("Cache-Control", "no-store");
    reply.body = html;
    return reply;
}

// Every text of a stored row goes into the page escaped; a missing value is no text.
QString text(const QJsonValue &v) {
    // Up to 12 significant digits without trailing zeros: 3.0 gives "3" and 12.5 gives "12.5".
    // Values that are neither number nor string, such as null or true, end up as empty text below.
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', 12);
    return v.toString().toHtmlEscaped();
}

// Both arguments are inserted as HTML, so they have to be escaped already. Passing them in one
// arg() call replaces both places in a single pass; with two chained calls a "%2" inside the title
// would be taken for the body's place.
QString document(const QString &title, const QString &body) {
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
               "<style>body{font-family:sans-serif;margin:2em;color:#222}h1{font-size:1.4em}"
               "li{margin:.4em 0}.sub{color:#666}</style></head><body><h1>%1</h1>%2</body></html>")
        .arg(title, body);
}

// Expects escaped text in both arguments. An empty sub leaves out the span with its leading space.
QString item(const QString &main, const QString &sub) {
    return QStringLiteral("<li>") + main +
           (sub.isEmpty() ? QString() : QStringLiteral(" <span class=\"sub\">") + sub +
                                            QStringLiteral("</span>")) +
           QStringLiteral("</li>");
}

// Missing keys do no harm: without places the first list is empty, and without drawings the second
// section is left out together with its heading.
QString mapPage(const QJsonObject &o) {
    QString body = QStringLiteral("<h2>Helyszínek</h2><ul>");
    for (const QJsonValue &v : o.value(QStringLiteral("helyszinek")).toArray()) {
        const QJsonObject l = v.toObject();
        body += item(text(l.value(QStringLiteral("nev"))), text(l.value(QStringLiteral("cim"))));
    }
    body += QStringLiteral("</ul>");
    const QJsonArray drawn = o.value(QStringLiteral("rajzok")).toArray();
    if (!drawn.isEmpty()) {
        body += QStringLiteral("<h2>Rétegek és rajzok</h2><ul>");
        for (const QJsonValue &v : drawn) {
            const QJsonObject f = v.toObject();
            body += item(text(f.value(QStringLiteral("reteg"))) + QStringLiteral(": ") +
                             text(f.value(QStringLiteral("nev"))),
                         text(f.value(QStringLiteral("leiras"))));
        }
        body += QStringLiteral("</ul>");
    }
    return document(text(o.value(QStringLiteral("cim"))), body);
}

QString reccePage(const QJsonObject &o) {
    QString body;
    const QString from = text(o.value(QStringLiteral("datum")));
    const QString to = text(o.value(QStringLiteral("datum_vege")));
    // The end date is shown only when it is there and differs from the start, so a one-day trip
    // prints a single date.
    if (!from.isEmpty())
        body += QStringLiteral("<p>") + from +
                (to.isEmpty() || to == from ? QString() : QStringLiteral(" – ") + to) +
                QStringLiteral("</p>");
    body += QStringLiteral("<ol>");
    for (const QJsonValue &v : o.value(QStringLiteral("megallok")).toArray()) {
        const QJsonObject s = v.toObject();
        const QString time = text(s.value(QStringLiteral("ido")));
        // Day 2 with the time 08:30 and the name Gate gives "2. nap 08:30 Gate"; without a time it
        // gives "2. nap Gate".
        QString main = QStringLiteral("%1. nap ").arg(text(s.value(QStringLiteral("nap"))));
        if (!time.isEmpty()) main += time + QLatin1Char(' ');
        main += text(s.value(QStringLiteral("megnevezes")));
        QString sub = text(s.value(QStringLiteral("cim")));
        const QString km = text(s.value(QStringLiteral("travel_km")));
        const QString minutes = text(s.value(QStringLiteral("travel_perc")));
        // The separator is written only after an address. With an address, 12.5 km and 20 minutes
        // the text is the address followed by " · 12.5 km 20 perc"; with the minutes alone it is
        // "20 perc".
        if (!km.isEmpty() || !minutes.isEmpty())
            sub += (sub.isEmpty() ? QString() : QStringLiteral(" · ")) +
                   (km.isEmpty() ? QString() : km + QStringLiteral(" km ")) +
                   (minutes.isEmpty() ? QString() : minutes + QStringLiteral(" perc"));
        body += item(main, sub);
    }
    body += QStringLiteral("</ol>");
    const QString contacts = text(o.value(QStringLiteral("kontaktok")));
    // The pre-line style keeps the line breaks of the stored text, which HTML would otherwise fold
    // into spaces.
    if (!contacts.isEmpty())
        body += QStringLiteral("<h2>Kontaktok</h2><p style=\"white-space:pre-line\">") + contacts +
                QStringLiteral("</p>");
    return document(text(o.value(QStringLiteral("nev"))), body);
}

}  // namespace

// Looks at the path alone; the method and the token are left to sharePage().
bool isSharePage(const HttpRequest &req) {
    return req.path == kBudgetPath || req.path == kMapPath || req.path.startsWith(kReccePrefix);
}

// To be called for paths that isSharePage() accepted: a path that is neither the budget's nor the
// map's is treated as a recce link, and what follows the prefix length is taken as its token.
HttpReply sharePage(BackendContext &ctx, const HttpRequest &req) {
    if (req.method != "GET" && req.method != "HEAD") return HttpReply::empty(405);
    if (req.path == kBudgetPath) {
        static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{24}$"));
        const auto html = shareValue(ctx, QStringLiteral("budget_share_page"),
                                     req.queryValue(QStringLiteral("t")), shape);
        // The stored value is sent as it is, without the escaping that the two rendered pages
        // apply to their texts.
        return html ? page(*html) : notFound();
    }
    const bool map = req.path == kMapPath;
    // Map tokens have 32 lowercase hex digits, the other two kinds 24, so a token of the wrong
    // length never reaches the database function.
    static const QRegularExpression mapShape(QStringLiteral("^[0-9a-f]{32}$"));
    static const QRegularExpression recceShape(QStringLiteral("^[0-9a-f]{24}$"));
    const auto value =
        map ? shareValue(ctx, QStringLiteral("map_share_page"), req.queryValue(QStringLiteral("t")),
                         mapShape)
            : shareValue(ctx, QStringLiteral("recce_share_page"), req.path.mid(kReccePrefix.size()),
                         recceShape);
    if (!value) return notFound();
    // A value that is no JSON object reads as an empty one and gives a page without title and
    // entries.
    const QJsonObject o = QJsonDocument::fromJson(*value).object();
    return page((map ? mapPage(o) : reccePage(o)).toUtf8());
}

}  // namespace localbase
