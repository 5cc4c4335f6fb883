/*
 * Serves the calls under the functions prefix: it picks a handler by the first segment of the path
 * and runs it, one call at a time. Public handlers are looked up first and run without a token.
 * The rest run only once the bearer token has been resolved to a caller, who is passed on to them.
 * The constructor registers the built-in functions, and an owner can add more before requests
 * arrive. Image upload is implemented here and writes through the shared storage service.
 */
#include "localbase/functions_api.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include "localbase/calendar_feed.h"
#include "localbase/pg_connection.h"
#include "localbase/storage_api.h"

namespace localbase {

namespace {

// Error shape of the dispatcher itself, with the status repeated in the body as "code"; a
// function's own refusals use functionError.
HttpReply platformError(int status, const QString &message) {
    return HttpReply::json(status, QJsonObject{{QStringLiteral("code"), status},
                                               {QStringLiteral("message"), message}});
}

HttpReply functionError(int status, const QString &message) {
    return HttpReply::json(status, QJsonObject{{QStringLiteral("error"), message}});
}

}  // namespace

// The registered lambdas capture this object, so they are valid only as long as it lives.
FunctionsApi::FunctionsApi(BackendContext &ctx, StorageApi &storage)
    : ctx_(ctx), storage_(storage), dropboxImages_(storage), mailProvision_(ctx) {
    add(QStringLiteral("upload-image"),
        [this](const HttpRequest &req, const Caller &caller) { return uploadImage(req, caller); });
    add(QStringLiteral("dropbox-images"), [this](const HttpRequest &req, const Caller &caller) {
        return dropboxImages_.handle(req, caller);
    });
    add(QStringLiteral("migadu"), [this](const HttpRequest &req, const Caller &caller) {
        return mailProvision_.handle(req, caller);
    });
    addPublic(QStringLiteral("calendar-feed"), [this](const HttpRequest &req) { return calendarFeed(ctx_, req); });
}

// Inserting a name again replaces its handler. A name in both tables is served by the public one,
// as handle looks there first.
void FunctionsApi::addPublic(const QString &name, std::function<HttpReply(const HttpRequest &)> handler) {
    publicHandlers_.insert(name, std::move(handler));
}

// Takes no lock, while handle reads the table under the mutex, so register before requests are
// served.
void FunctionsApi::add(const QString &name, Handler handler) {
    handlers_.insert(name, std::move(handler));
}

HttpReply FunctionsApi::handle(const HttpRequest &req, const QString &subPath) {
    // Held until the handler returns, so a slow function delays all others, and a handler that
    // called handle again would deadlock.
    QMutexLocker lock(&mutex_);
    static const QList<QByteArray> methods{"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    if (!methods.contains(req.method))
        return platformError(405, QStringLiteral("Method not allowed"));
    // Cuts at the first slash, then at a question mark: "calendar-feed/x" and "calendar-feed?x"
    // both give "calendar-feed".
    const auto open = publicHandlers_.constFind(subPath.section(QLatin1Char('/'), 0, 0).section(QLatin1Char('?'), 0, 0));
    if (open != publicHandlers_.constEnd()) return (*open)(req);
    if (req.header("authorization").isEmpty())
        return platformError(401, QStringLiteral("Missing authorization header"));
    CallerCheck check = identifyCaller(ctx_, req);
    if (!check.caller) {
        // A refusal carrying a PGRST code has the REST service's shape, so it is replaced by the
        // platform's own; other errors pass unchanged.
        if (check.error.body.contains("PGRST"))
            return platformError(401, QStringLiteral("Invalid JWT"));
        return check.error;
    }
    const QString name = subPath.section(QLatin1Char('/'), 0, 0);
    const auto it = handlers_.constFind(name);
    // Reached only with an accepted token, so an unknown name without an authorization header gets
    // 401, not 404.
    if (it == handlers_.constEnd())
        return platformError(404, QStringLiteral("Requested function was not found"));
    return (*it)(req, *check.caller);
}

HttpReply FunctionsApi::uploadImage(const HttpRequest &req, const Caller &caller) {
    if (req.method != "POST") return functionError(405, QStringLiteral("Use POST"));
    // The function stores on behalf of a user: the anonymous key alone is not enough.
    const QString userId = caller.claims.value(QStringLiteral("sub")).toString();
    // The id becomes a folder of the object key, so it must not be empty.
    if (caller.role != QLatin1String("authenticated") || userId.isEmpty())
        return functionError(401, QStringLiteral("Sign-in required"));
    const QString ext = req.queryValue(QStringLiteral("ext")).trimmed().toLower();
    static const QHash<QString, QString> types{
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")}};
    // A missing extension arrives here as an empty string and is refused too.
    if (!types.contains(ext))
        return functionError(400, QStringLiteral("Unsupported image type: ") + ext);
    if (req.body.isEmpty()) return functionError(400, QStringLiteral("Empty image"));
    // The image is stored with the caller's `ct` (as the hosted function does), which must name
    // one of the image types; without it the type follows the extension.
    QString contentType = types.value(ext);
    if (req.hasQuery(QStringLiteral("ct"))) {
        contentType = req.queryValue(QStringLiteral("ct")).trimmed().toLower();
        if (!QSet<QString>(types.cbegin(), types.cend()).contains(contentType))
            return functionError(400, QStringLiteral("Unsupported content type: ") + contentType);
    }
    // A caller's own object key (the upload queue fixes one per photo) names the object, and a
    // repeated upload under it replaces what the first stored; without one each upload gets a
    // new name. The key is a name, never a path: letters, digits and dashes only.
    QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool replace = false;
    if (req.hasQuery(QStringLiteral("key"))) {
        static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9-]{8,64}$"));
        const QString given = req.queryValue(QStringLiteral("key"));
        if (!safe.match(given).hasMatch())
            return functionError(400, QStringLiteral("Invalid object key"));
        name = given;
        replace = true;
    }
    // The extension is part of the key, so the same name sent as png and as jpg makes two objects.
    // The arg call with several values fills all places in one pass, so a percent sign in a value
    // is not expanded again.
    const QString key = QStringLiteral("images/%1/%2.%3").arg(userId, name, ext);
    const Caller service{QStringLiteral("service_role"), {}, {}};
    try {
        // Caught here so that a storage failure keeps the function's error shape instead of the
        // server's database one.
        storage_.putObject(service, QStringLiteral("public"), key, req.body, contentType,
                           QStringLiteral("max-age=31536000"), replace);
    } catch (const PgError &e) {
        return functionError(500, e.message);
    }
    // The first "public" belongs to the route, the second is the bucket. Slashes of the key stay
    // unescaped.
    const QString url = req.baseUrl + QStringLiteral("/storage/v1/object/public/public/") +
                        QString::fromUtf8(QUrl::toPercentEncoding(key, "/"));
    return HttpReply::json(200, QJsonObject{{QStringLiteral("url"), url}});
}

}  // namespace localbase
