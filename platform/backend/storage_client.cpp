/*
 * Carries out the operations on a storage bucket as HTTP requests and turns the replies into plain
 * values. Real names become keys before they enter a URL or a JSON body, and listed or removed
 * names are mapped back. Each request passes through StorageBucket::call(), which throws for a
 * refusal, so the code after it handles accepted replies only. The bucket holds a plain pointer to
 * its client, which must outlive the bucket and its running coroutines.
 */
#include "platform/backend/storage_client.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/storage_keys.h"

namespace backend {
namespace {

QByteArray compact(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A key's folders percent-encoded one by one ("/" kept). For a signing request the characters
// the service leaves encoded when it checks the token go out literally.
QByteArray encodeKey(const QString &key, bool forSigning) {
    // "a&b" becomes "a&b" for signing and "a%26b" otherwise. "/" is in neither set; it survives
    // because the key is split at it first.
    const QByteArray keep = forSigning ? QByteArrayLiteral("!*'()&+,;:@=$") : QByteArray("!*'()");
    QByteArray out;
    const QStringList segments = key.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i) out += '/';
        out += QUrl::toPercentEncoding(segments[i], keep);
    }
    return out;
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

Headers jsonHeaders() {
    return {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
}

// A path's key, refusing "." and ".." folders: URL handling would resolve them as steps up the
// path and so address another object than the one named.
QString checkedKey(const QString &path) {
    const QString key = storage_keys::toKey(path);
    // Only whole folders count: "a/../b" is refused, while "a..b" passes. toKey() leaves dots and
    // slashes as they are, so checking the key also checks the path.
    for (const QString &segment : key.split(QLatin1Char('/'))) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw StorageError(400, QStringLiteral("InvalidKey"),
                               QStringLiteral("Invalid key: ") + path);
    }
    return key;
}

QDateTime parseTime(const QJsonValue &v) {
    // A null or missing time gives an invalid QDateTime rather than an error.
    if (!v.isString()) return {};
    QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(v.toString(), Qt::ISODate);
    return t;
}

QString cacheControlHeader(const QString &value) {
    bool numeric = false;
    // Only the success flag matters here: "3600" becomes "max-age=3600", while "no-cache" is no
    // number and passes unchanged.
    value.toLongLong(&numeric);
    return numeric ? QStringLiteral("max-age=") + value : value;
}

}  // namespace

StorageObject StorageObject::fromJson(const QJsonObject &o) {
    StorageObject s;
    s.name = storage_keys::fromKey(o.value(QStringLiteral("name")).toString());
    const QJsonValue id = o.value(QStringLiteral("id"));
    // A folder entry has a null id, which becomes an empty string here and so sets `isFolder`
    // below. An entry lacking the field altogether is treated the same way.
    s.id = id.isString() ? id.toString() : QString();
    s.isFolder = s.id.isEmpty();
    s.metadata = o.value(QStringLiteral("metadata")).toObject();
    const QJsonValue size = s.metadata.value(QStringLiteral("size"));
    s.size = size.isDouble() ? qint64(size.toDouble()) : 0;
    s.mimeType = s.metadata.value(QStringLiteral("mimetype")).toString();
    s.cacheControl = s.metadata.value(QStringLiteral("cacheControl")).toString();
    s.createdAt = parseTime(o.value(QStringLiteral("created_at")));
    s.updatedAt = parseTime(o.value(QStringLiteral("updated_at")));
    s.lastAccessedAt = parseTime(o.value(QStringLiteral("last_accessed_at")));
    return s;
}

QString contentTypeForName(const QString &name) {
    const QString suffix = QFileInfo(name).suffix();
    if (suffix.isEmpty()) return QStringLiteral("application/octet-stream");
    // Matching by extension looks at the name only, so the file need not exist on this machine and
    // its content is not read.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
    return type.name();
}

// Builds the error from whatever the body offers, so it also works for a body that is not JSON,
// such as a proxy's plain text.
StorageError storageErrorFrom(const HttpResponse &response) {
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    int status = response.status;
    QString code, message;
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        const QJsonValue sc = o.value(QStringLiteral("statusCode"));
        // The body's code may be text or a number and overrides the HTTP status when positive.
        // HTTP 400 with `statusCode` "404" gives status 404, and the 400 is still passed along as
        // the last argument.
        if (sc.isString() && sc.toString().toInt() > 0) status = sc.toString().toInt();
        if (sc.isDouble() && sc.toInt() > 0) status = sc.toInt();
        code = o.value(QStringLiteral("code")).toString();
        if (code.isEmpty()) code = o.value(QStringLiteral("error")).toString();
        message = o.value(QStringLiteral("message")).toString();
    }
    // The message falls back from the JSON field to the raw body, then to a text such as "HTTP
    // 502" for an empty body.
    if (message.isEmpty()) message = QString::fromUtf8(response.body).trimmed();
    if (message.isEmpty()) message = QStringLiteral("HTTP %1").arg(response.status);
    return StorageError(status, code, message, response.status);
}

StorageBucket::StorageBucket(BackendClient *client, QString bucket)
    : client_(client), bucket_(std::move(bucket)) {}

// Builds the address from encoded pieces. With bucket "docs", route "public" and path "a b.txt" it
// ends in "/storage/v1/object/public/docs/a%20b.txt". A bad path throws StorageError from
// checkedKey().
QUrl StorageBucket::objectUrl(const QString &route, const QString &path, bool forSigning) const {
    QByteArray encoded = client_->baseUrl().toEncoded() + "/storage/v1/object/";
    if (!route.isEmpty()) encoded += route.toUtf8() + '/';
    encoded += QUrl::toPercentEncoding(bucket_);
    // Null and empty differ: a null path addresses the bucket itself, as list() and remove() need,
    // while an empty one still adds the closing "/".
    if (!path.isNull()) encoded += '/' + encodeKey(checkedKey(path), forSigning);
    // The pieces are already encoded, so they are parsed as such; building from decoded text could
    // change which characters stay escaped.
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

// The arguments are taken by value because the coroutine may be suspended while the caller's
// temporaries are destroyed.
QCoro::Task<HttpResponse> StorageBucket::call(QByteArray method, QUrl url, QByteArray body,
                                              QList<QPair<QByteArray, QByteArray>> headers) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.headers = headers;
    HttpResponse response = co_await client_->send(request);
    if (response.status >= 400) throw storageErrorFrom(response);
    co_return response;
}

QCoro::Task<QString> StorageBucket::upload(QString path, QByteArray bytes, UploadOptions options) {
    QList<QPair<QByteArray, QByteArray>> headers;
    // The type comes from the real name, before it is mapped to a key.
    const QString type =
        options.contentType.isEmpty() ? contentTypeForName(path) : options.contentType;
    headers.append({"Content-Type", type.toUtf8()});
    if (!options.cacheControl.isEmpty())
        headers.append({"cache-control", cacheControlHeader(options.cacheControl).toUtf8()});
    headers.append({QByteArray("x-upsert"), QByteArray(options.upsert ? "true" : "false")});
    const HttpResponse r =
        co_await call(QByteArrayLiteral("POST"), objectUrl({}, path), bytes, headers);
    // Empty when the reply holds no "Key"; the upload itself was still accepted, since a refusal
    // would have thrown.
    co_return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("Key")).toString();
}

QCoro::Task<QByteArray> StorageBucket::download(QString path) {
    const HttpResponse r = co_await call(
        QByteArrayLiteral("GET"), objectUrl(QStringLiteral("authenticated"), path), QByteArray());
    co_return r.body;
}

QCoro::Task<QList<StorageObject>> StorageBucket::list(QString prefix, ListOptions options) {
    while (prefix.startsWith(QLatin1Char('/'))) prefix.remove(0, 1);
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
    // The outer slashes are gone by now: "/a/b/" is sent as "a/b", and "/" as the empty prefix of
    // the bucket's top. The prefix travels in the body, and the null path below keeps the URL at
    // the bucket.
    const QJsonObject body{{QStringLiteral("prefix"), storage_keys::toKey(prefix)},
                           {QStringLiteral("limit"), options.limit},
                           {QStringLiteral("offset"), options.offset},
                           {QStringLiteral("sortBy"),
                            QJsonObject{{QStringLiteral("column"), options.sortColumn},
                                        {QStringLiteral("order"), options.order == Order::Ascending
                                                                      ? QStringLiteral("asc")
                                                                      : QStringLiteral("desc")}}},
                           {QStringLiteral("search"), storage_keys::toKey(options.search)}};
    const HttpResponse r =
        co_await call(QByteArrayLiteral("POST"), objectUrl(QStringLiteral("list"), QString()),
                      compact(body), jsonHeaders());
    QList<StorageObject> out;
    // A body that is not an array yields an empty list, which listAll() takes as the last page.
    for (const QJsonValue &v : QJsonDocument::fromJson(r.body).array())
        out.append(StorageObject::fromJson(v.toObject()));
    co_return out;
}

QCoro::Task<QList<StorageObject>> StorageBucket::listAll(QString prefix, int pageSize,
                                                         ListOptions options) {
    // Replaces the caller's limit and offset. The minimum of 1 matters: with a limit of 0 an empty
    // page would not count as short and the loop would never end.
    options.limit = std::max(1, pageSize);
    options.offset = 0;
    QList<StorageObject> all;
    for (;;) {
        const QList<StorageObject> page = co_await list(prefix, options);
        all += page;
        // With pages of 100, 250 entries take three requests (100, 100, 50). Exactly 200 also take
        // three, the last one empty. A service that caps pages below `pageSize` would end the loop
        // early.
        if (page.size() < options.limit) break;
        options.offset += options.limit;
    }
    co_return all;
}

QCoro::Task<QStringList> StorageBucket::remove(QStringList paths) {
    QStringList removed;
    // 2500 paths go out as 1000, 1000 and 500; an empty list sends nothing. If a later batch is
    // refused the exception discards `removed`, though the earlier batches are already deleted.
    for (qsizetype from = 0; from < paths.size(); from += 1000) {
        QJsonArray keys;
        for (const QString &p : paths.mid(from, 1000)) keys.append(storage_keys::toKey(p));
        QJsonObject body;
        body.insert(QStringLiteral("prefixes"), keys);
        const HttpResponse r =
            co_await call(QByteArrayLiteral("DELETE"), objectUrl(QString(), QString()),
                          compact(body), jsonHeaders());
        for (const QJsonValue &v : QJsonDocument::fromJson(r.body).array())
            removed << storage_keys::fromKey(v.toObject().value(QStringLiteral("name")).toString());
    }
    co_return removed;
}

QCoro::Task<> StorageBucket::move(QString from, QString to, QString targetBucket) {
    // Both paths are checked while the body is built, so a bad one throws before anything is sent.
    QJsonObject body{{QStringLiteral("bucketId"), bucket_},
                     {QStringLiteral("sourceKey"), checkedKey(from)},
                     {QStringLiteral("destinationKey"), checkedKey(to)}};
    if (!targetBucket.isEmpty()) body.insert(QStringLiteral("destinationBucket"), targetBucket);
    co_await call(QByteArrayLiteral("POST"),
                  client_->serviceUrl(QStringLiteral("/storage/v1/object/move")), compact(body),
                  jsonHeaders());
}

QCoro::Task<> StorageBucket::copy(QString from, QString to, QString targetBucket) {
    QJsonObject body{{QStringLiteral("bucketId"), bucket_},
                     {QStringLiteral("sourceKey"), checkedKey(from)},
                     {QStringLiteral("destinationKey"), checkedKey(to)}};
    // Without a target the field is left out and the copy stays in this bucket.
    if (!targetBucket.isEmpty()) body.insert(QStringLiteral("destinationBucket"), targetBucket);
    co_await call(QByteArrayLiteral("POST"),
                  client_->serviceUrl(QStringLiteral("/storage/v1/object/copy")), compact(body),
                  jsonHeaders());
}

QCoro::Task<QUrl> StorageBucket::createSignedUrl(QString path, int expiresInSecs) {
    QJsonObject body;
    // Zero or a negative lifetime is raised to one second.
    body.insert(QStringLiteral("expiresIn"), std::max(1, expiresInSecs));
    const HttpResponse r =
        co_await call(QByteArrayLiteral("POST"), objectUrl(QStringLiteral("sign"), path, true),
                      compact(body), jsonHeaders());
    const QString signedUrl =
        QJsonDocument::fromJson(r.body).object().value(QStringLiteral("signedURL")).toString();
    // The last match is taken because "?" and "=" are allowed in keys: an object named "a?token=b"
    // keeps that text in its path.
    const qsizetype q = signedUrl.lastIndexOf(QLatin1String("?token="));
    // An accepted reply without a usable link is turned into an error, so callers never receive a
    // link lacking its token.
    if (signedUrl.isEmpty() || q < 0)
        throw StorageError(r.status, QStringLiteral("InvalidResponse"),
                           QStringLiteral("The storage service returned no signed URL"), r.status);
    // The service gives the path relative to /storage/v1 with the name as stored, unencoded;
    // a path that already holds "%" (never part of a key) came encoded.
    const QString relative = signedUrl.left(q);
    QByteArray encodedPath;
    if (relative.contains(QLatin1Char('%'))) {
        // Encoding again would turn "%20" into "%2520" and name another object.
        encodedPath = relative.toUtf8();
    } else {
        for (const QString &segment : relative.split(QLatin1Char('/'))) {
            // The empty piece before a leading "/" is skipped, so "/object/x" and "object/x" both
            // come out as "/object/x".
            if (!encodedPath.isEmpty() || !segment.isEmpty()) encodedPath += '/';
            // A "?" within a name must become "%3F", or the rest of the name would be read as the
            // query.
            encodedPath += QUrl::toPercentEncoding(segment, "!*'()");
        }
        // Only an empty relative path gets here without its slash.
        if (!encodedPath.startsWith('/')) encodedPath.prepend('/');
    }
    co_return QUrl::fromEncoded(
        client_->baseUrl().toEncoded() + "/storage/v1" + encodedPath + signedUrl.mid(q).toUtf8(),
        QUrl::StrictMode);
}

// Sends nothing, but still throws StorageError for a path with a "." or ".." folder.
QUrl StorageBucket::publicUrl(const QString &path) const {
    return objectUrl(QStringLiteral("public"), path);
}

}  // namespace backend
