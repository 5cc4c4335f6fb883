/*
 * Serves the object storage routes: uploads, downloads, listing, moving, copying, deleting and
 * signed links. An object is a row in storage.objects plus a file in the data folder, and the
 * row's version column holds the UUID that names the file. Signed and public downloads are routed
 * before the caller is identified; the other routes run their statements in a CallerTransaction,
 * so row security decides what they may touch. New bytes are written before their row, and old
 * bytes are removed only after the commit, so an interruption in between leaves a stray file and
 * not a row without bytes.
 */
#include "localbase/storage_api.h"

#include <QUrl>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QUuid>

#include "localbase/caller_transaction.h"
#include "localbase/jwt.h"
#include "localbase/upload_spool.h"

namespace localbase {

namespace {

// The reply of a refused call: HTTP 400 for client errors (500 for faults), the real status in
// the body as text.
HttpReply storageError(int status, const QString &code, const QString &error,
                       const QString &message) {
    // A missing object thus goes out as HTTP 400 with "404" as its statusCode, while a 500 is 500
    // in both places.
    return HttpReply::json(status >= 500 ? status : 400,
                           QJsonObject{{QStringLiteral("statusCode"), QString::number(status)},
                                       {QStringLiteral("code"), code},
                                       {QStringLiteral("error"), error},
                                       {QStringLiteral("message"), message}});
}

HttpReply noSuchKey() {
    return storageError(404, QStringLiteral("NoSuchKey"), QStringLiteral("not_found"),
                        QStringLiteral("Object not found"));
}

HttpReply noSuchBucket() {
    return storageError(404, QStringLiteral("NoSuchBucket"), QStringLiteral("Bucket not found"),
                        QStringLiteral("Bucket not found"));
}

HttpReply invalidKey(const QString &key) {
    return storageError(400, QStringLiteral("InvalidKey"), QStringLiteral("InvalidKey"),
                        QStringLiteral("Invalid key: ") + key);
}

// 23505 is PostgreSQL's unique violation and 42501 its insufficient privilege. The second is also
// thrown by the code below when an insert returns no row. Other states become a 500 with the
// database's message.
HttpReply fromPgError(const PgError &e) {
    if (e.sqlState == QLatin1String("23505"))
        return storageError(409, QStringLiteral("Duplicate"), QStringLiteral("Duplicate"),
                            QStringLiteral("The resource already exists"));
    if (e.sqlState == QLatin1String("42501"))
        return storageError(403, QStringLiteral("AccessDenied"), QStringLiteral("Unauthorized"),
                            QStringLiteral("new row violates row-level security policy"));
    return storageError(500, QStringLiteral("InternalError"), QStringLiteral("internal"),
                        e.message);
}

HttpReply jsonReply(const QByteArray &body) {
    HttpReply r;
    r.addHeader("Content-Type", "application/json; charset=utf-8");
    r.body = body;
    return r;
}

// The object row as the hosted service lists it; `o` is the table alias.
const char *kTimestamp = "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'";

// The column is placed into the SQL text, so only fixed names may be passed. The result has
// milliseconds and a closing Z, the form that download() parses back with Qt::ISODateWithMs.
QString isoExpr(const QString &column) {
    return QStringLiteral("to_char(%1 at time zone 'UTC', %2)")
        .arg(column, QLatin1String(kTimestamp));
}

QString httpDate(const QDateTime &t) {
    // The C locale keeps the day and month names English whatever the machine's language, as HTTP
    // dates require. The conversion to UTC has to come first because GMT is written as fixed text.
    return QLocale::c().toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

// Words that stand for a route when they are the first segment after "object/". An upload,
// download or single deletion addressed directly by bucket and key is not accepted for a bucket of
// such a name.
bool isPublicPrefix(const QString &s) {
    return s == QLatin1String("public") || s == QLatin1String("authenticated") ||
           s == QLatin1String("sign") || s == QLatin1String("list") || s == QLatin1String("move") ||
           s == QLatin1String("copy");
}

}  // namespace

StorageApi::StorageApi(BackendContext &ctx) : ctx_(ctx) {}

// The data folder: "storage/dir" of the configuration file, else "storage" beside it. Read on
// first use, since the settings are filled in after the services are made.
const QString &StorageApi::dataDir() {
    // The answer is kept after the first call, so a later change of "storage/dir" does not reach
    // this instance.
    if (dataDir_.isEmpty()) {
        QString dir;
        if (!ctx_.config.path.isEmpty())
            dir = QSettings(ctx_.config.path, QSettings::IniFormat)
                      .value(QStringLiteral("storage/dir"))
                      .toString();
        dataDir_ = dir.isEmpty() ? QDir(QFileInfo(ctx_.config.path).absolutePath())
                                       .filePath(QStringLiteral("storage"))
                                 : dir;
    }
    return dataDir_;
}

bool StorageApi::isValidKey(const QString &key) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_/!\\-.*'() &$@=;:+,?]+$"));
    // The length limit counts UTF-8 bytes, not characters.
    if (key.isEmpty() || key.toUtf8().size() > 1024 || !allowed.match(key).hasMatch()) return false;
    // "/a", "a//b" and "a/" each split into an empty segment and are refused, as are "." and ".."
    // anywhere in the key. A name such as "a..b" passes.
    for (const QString &segment : key.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

// The result has three states: no value for an unknown bucket, else whether it is public. Callers
// that write !bucketIsPublic(bucket) therefore test whether the bucket exists, not whether it is
// private. The query runs outside any CallerTransaction.
std::optional<bool> StorageApi::bucketIsPublic(const QString &bucket) {
    PgResult r = ctx_.db.exec(QStringLiteral("select public from storage.buckets where id = $1"),
                              {bucket.toUtf8()});
    if (r.rows.empty()) return std::nullopt;
    return r.value(0, 0) == "t";
}

QString StorageApi::blobPath(const QString &blob) {
    return QDir(dataDir()).filePath(blob);
}

// Returns the UUID to be stored in the row's version column. Until a row refers to it the file
// belongs to the caller, who has to remove it when recording fails.
QString StorageApi::writeBlob(const QByteArray &bytes) {
    QDir().mkpath(dataDir());
    const QString blob = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // QSaveFile writes to a temporary file and renames it on commit(), so after a short write or a
    // full disk nothing incomplete appears under the blob's name.
    QSaveFile f(blobPath(blob));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error("cannot write the object's bytes");
    return blob;
}

void StorageApi::removeBlob(const QString &blob) {
    // Accepts only the 36 characters of a UUID, so a version value of another form, one with a
    // slash for example, cannot lead to a file outside the data folder. Such a value is passed
    // over silently.
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f-]{36}$"));
    if (uuid.match(blob).hasMatch()) QFile::remove(blobPath(blob));
}

// Fixed routes are tried first and the plain bucket and key form last. Database errors raised
// after the caller check become storage replies here, so the handlers need not catch them for
// that.
HttpReply StorageApi::handle(const HttpRequest &req, const QString &subPath) {
    if (!subPath.startsWith(QLatin1String("object/"))) return noSuchKey();
    // For "object/photos/a/b.png" the rest is "photos/a/b.png": the first part is the bucket
    // photos, and the parts after it are joined again to the key a/b.png.
    const QString rest = subPath.mid(7);
    QStringList parts = rest.split(QLatin1Char('/'));
    const QString first = parts.value(0);

    // Signed and public downloads need neither a token nor the key.
    if (first == QLatin1String("sign") && (req.method == "GET" || req.method == "HEAD")) {
        // At least three parts are needed: the route word, the bucket and one segment of the key.
        if (parts.size() < 3) return noSuchKey();
        return signedDownload(req, parts[1], parts.mid(2).join(QLatin1Char('/')));
    }
    if (first == QLatin1String("public") && (req.method == "GET" || req.method == "HEAD")) {
        if (parts.size() < 3) return noSuchKey();
        // Passing no caller makes download() serve public buckets only.
        return download(req, std::nullopt, parts[1], parts.mid(2).join(QLatin1Char('/')));
    }

    CallerCheck check = identifyCaller(ctx_, req);
    if (!check.caller) {
        // A 401 whose body carries a PGRST code is rewritten in the storage form, keeping its
        // message; other refusals are returned as they came.
        if (check.error.status != 401 || !check.error.body.contains("PGRST")) return check.error;
        return storageError(403, QStringLiteral("InvalidJWT"), QStringLiteral("Unauthorized"),
                            QJsonDocument::fromJson(check.error.body)
                                .object()
                                .value(QStringLiteral("message"))
                                .toString());
    }
    const Caller &caller = *check.caller;
    try {
        if (first == QLatin1String("list") && req.method == "POST" && parts.size() == 2)
            return list(req, caller, parts[1]);
        if ((first == QLatin1String("move") || first == QLatin1String("copy")) &&
            req.method == "POST" && parts.size() == 1)
            return moveOrCopy(req, caller, first == QLatin1String("copy"));
        if (first == QLatin1String("sign") && req.method == "POST" && parts.size() >= 3)
            return sign(req, caller, parts[1], parts.mid(2).join(QLatin1Char('/')));
        if (first == QLatin1String("authenticated") && parts.size() >= 3 &&
            (req.method == "GET" || req.method == "HEAD"))
            return download(req, caller, parts[1], parts.mid(2).join(QLatin1Char('/')));
        // With only the bucket in the path, the keys to delete come from the request body.
        if (parts.size() == 1 && req.method == "DELETE") return removeMany(req, caller, first);
        if (parts.size() >= 2 && !isPublicPrefix(first)) {
            const QString key = parts.mid(1).join(QLatin1Char('/'));
            if (req.method == "POST" || req.method == "PUT") return upload(req, caller, first, key);
            if (req.method == "GET" || req.method == "HEAD")
                return download(req, caller, first, key);
            if (req.method == "DELETE") return removeOne(caller, first, key);
        }
    } catch (const PgError &e) {
        // Catches database errors alone. The runtime_error thrown when bytes cannot be written or
        // read goes on to whoever called handle().
        return fromPgError(e);
    }
    return storageError(404, QStringLiteral("NotFound"), QStringLiteral("not_found"),
                        QStringLiteral("Route not found"));
}

// Stores bytes held in memory. Neither the bucket nor the key is checked here; upload() does that
// before it calls.
QString StorageApi::putObject(const Caller &caller, const QString &bucket, const QString &key,
                              const QByteArray &bytes, const QString &mimeType,
                              const QString &cacheControl, bool upsert) {
    const QString blob = writeBlob(bytes);
    return recordObject(caller, bucket, key, blob,
                        QCryptographicHash::hash(bytes, QCryptographicHash::Md5), bytes.size(),
                        mimeType, cacheControl, upsert);
}

// Stores a body that is already on disk by renaming the spool's file into the data folder, so the
// content is never loaded as a whole. Bucket and key have to be checked beforehand, as for
// putObject().
QString StorageApi::putObjectFile(const Caller &caller, const QString &bucket, const QString &key,
                                  UploadSpool &spool, const QString &mimeType,
                                  const QString &cacheControl, bool upsert) {
    QTemporaryFile &file = spool.file();
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Hashing reads from the current position to the end, so the file is rewound first; without
    // that the checksum would miss what lies before the position.
    if (!spool.finish() || !file.seek(0) || !md5.addData(&file))
        throw std::runtime_error("cannot read the uploaded bytes");
    const qint64 size = file.size();
    const QString blob = QUuid::createUuid().toString(QUuid::WithoutBraces);
    file.close();
    if (!file.rename(blobPath(blob))) throw std::runtime_error("cannot store the uploaded bytes");
    // Switched off only once the rename has succeeded. Until then a failure still lets the
    // temporary file delete itself; left on afterwards, it would delete the stored object when the
    // spool goes away.
    file.setAutoRemove(false);
    return recordObject(caller, bucket, key, blob, md5.result(), size, mimeType, cacheControl,
                        upsert);
}

// Tells from method and path alone whether handle() would route the request to upload(). The
// conditions repeat those of handle(), including the 7 characters of "object/", and have to change
// along with them.
bool StorageApi::isUpload(const QByteArray &method, const QString &subPath) {
    if (method != "POST" && method != "PUT") return false;
    if (!subPath.startsWith(QLatin1String("object/"))) return false;
    const QStringList parts = subPath.mid(7).split(QLatin1Char('/'));
    return parts.size() >= 2 && !isPublicPrefix(parts[0]);
}

// Takes over the blob: if anything fails the new file is deleted, and on success the file it
// replaces is. Returns the id of the row.
QString StorageApi::recordObject(const Caller &caller, const QString &bucket, const QString &key,
                                 const QString &blob, const QByteArray &md5, qint64 size,
                                 const QString &mimeType, const QString &cacheControl,
                                 bool upsert) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // download() sends these values back as headers, which is why the eTag is stored with its
    // quotes.
    const QJsonObject metadata{
        {QStringLiteral("eTag"),
         QStringLiteral("\"%1\"").arg(QString::fromLatin1(md5.toHex()))},
        {QStringLiteral("size"), double(size)},
        {QStringLiteral("mimetype"), mimeType},
        {QStringLiteral("cacheControl"), cacheControl},
        {QStringLiteral("lastModified"), now.toString(Qt::ISODateWithMs)},
        {QStringLiteral("contentLength"), double(size)},
        {QStringLiteral("httpStatusCode"), 200}};
    const QByteArray metaJson = QJsonDocument(metadata).toJson(QJsonDocument::Compact);
    QString id, oldBlob;
    try {
        CallerTransaction tx(ctx_.db, caller);
        // Remembers which file the row points to now, since the upsert below overwrites the
        // version. The lookup runs as the caller, in the same transaction as the write.
        PgResult old = tx.exec(QStringLiteral("select version from storage.objects "
                                              "where bucket_id = $1 and name = $2"),
                               {bucket.toUtf8(), key.toUtf8()});
        if (!old.rows.empty()) oldBlob = old.text(0, 0);
        // On a conflict the existing row keeps its id and owner; only the metadata, the version
        // and the times change. Without upsert the conflict raises 23505, which reaches the client
        // as Duplicate.
        const QString sql =
            upsert ? QStringLiteral(
                         "insert into storage.objects (bucket_id, name, owner, metadata, version) "
                         "values ($1, $2, auth.uid(), $3::jsonb, $4) "
                         "on conflict (bucket_id, name) do update set metadata = "
                         "excluded.metadata, version = excluded.version, updated_at = now(), "
                         "last_accessed_at = now() returning id")
                   : QStringLiteral(
                         "insert into storage.objects (bucket_id, name, owner, metadata, version) "
                         "values ($1, $2, auth.uid(), $3::jsonb, $4) returning id");
        PgResult r = tx.exec(sql, {bucket.toUtf8(), key.toUtf8(), metaJson, blob.toUtf8()});
        // A statement that returns no row without raising an error is treated as a refusal, which
        // fromPgError() reports as AccessDenied.
        if (r.rows.empty()) throw PgError(QStringLiteral("42501"), QStringLiteral("refused"));
        id = r.text(0, 0);
        tx.commit();
    } catch (...) {
        // No committed row refers to the new file at this point, so it is removed before the error
        // goes on.
        removeBlob(blob);
        throw;
    }
    // Has to wait for the commit: removed earlier, a rollback would leave the old row pointing to
    // a file that is gone.
    if (!oldBlob.isEmpty()) removeBlob(oldBlob);
    return id;
}

namespace {

// The file of a multipart upload form (as the hosted service's JavaScript client sends one): the
// bytes and type of the part carrying a file name (or the unnamed part), and the form's
// "cacheControl" field. Empty when the body is not such a form.
struct UploadForm {
    // Tells a form with an empty file apart from a body that holds no file at all.
    bool found = false;
    QByteArray bytes;
    QString type;
    QString cacheControl;
};

// Walks the body from delimiter to delimiter. At a part that is cut short it stops and returns
// what it has collected so far.
UploadForm parseUploadForm(const HttpRequest &req) {
    UploadForm form;
    const QByteArray contentType = req.header("content-type");
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data")) return form;
    // The lowercase copy serves only to find the position. The boundary itself is cut from the
    // original header, since its case has to match the body; 9 is the length of "boundary=".
    const qsizetype at = contentType.toLower().indexOf("boundary=");
    if (at < 0) return form;
    // Further parameters and surrounding quotes are dropped: boundary="abc"; charset=utf-8 gives
    // abc.
    QByteArray boundary = contentType.mid(at + 9).split(';').value(0).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    if (boundary.isEmpty()) return form;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray &body = req.body;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--") break;  // the closing delimiter
        if (body.mid(pos, 2) == "\r\n") pos += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        if (headersEnd < 0) break;
        // The line break before a delimiter belongs to the delimiter and not to the content, so it
        // is part of the search text. For an empty part the match lies directly at headersEnd + 4
        // and the content has length 0.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headersEnd + 4);
        // A part without a following delimiter is not taken, so a body that breaks off in the
        // middle of the file does not count as a found file.
        if (next < 0) break;
        QByteArray disposition, type;
        for (const QByteArray &line : body.mid(pos, headersEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            // 20 and 13 are the lengths of the two header names with their colons.
            if (l.toLower().startsWith("content-disposition:")) disposition = l.mid(20).trimmed();
            if (l.toLower().startsWith("content-type:")) type = l.mid(13).trimmed();
        }
        const QByteArray content = body.mid(headersEnd + 4, next - headersEnd - 4);
        // A part with name="" counts as unnamed and can so be the file even without a file name.
        const bool named = disposition.contains("name=\"") && !disposition.contains("name=\"\"");
        if (disposition.contains("name=\"cacheControl\"")) {
            form.cacheControl = QString::fromUtf8(content).trimmed();
        } else if (!form.found && (disposition.contains("filename=") || !named)) {
            // The first fitting part wins; later ones are ignored.
            form.found = true;
            form.bytes = content;
            form.type = QString::fromUtf8(type);
        }
        // next stands on the line break before the delimiter. Skipping those 2 bytes puts pos on
        // the delimiter itself, where the loop expects it.
        pos = next + 2;
    }
    return form;
}

}  // namespace

// Checks the bucket, the key and the metadata before any bytes are stored in the data folder, then
// hands over to one of the two put methods. The type and cache control come from the request
// headers unless the body is a form with a file.
HttpReply StorageApi::upload(const HttpRequest &req, const Caller &caller, const QString &bucket,
                             const QString &key) {
    const auto isPublic = bucketIsPublic(bucket);
    if (!isPublic) return noSuchBucket();
    if (!isValidKey(key)) return invalidKey(key);
    QString mime = QString::fromUtf8(req.header("content-type")).trimmed();
    if (mime.isEmpty()) mime = QStringLiteral("application/octet-stream");
    QString cache = QString::fromUtf8(req.header("cache-control")).trimmed();
    if (cache.isEmpty()) cache = QStringLiteral("no-cache");
    // PUT replaces an existing object without asking; POST does so only with the header x-upsert:
    // true and is otherwise answered with Duplicate.
    const bool upsert = req.method == "PUT" ||
                        req.header("x-upsert").trimmed().toLower() == QByteArrayLiteral("true");
    const UploadForm form = parseUploadForm(req);
    if (form.found) {
        // For a form the request's own content type describes the envelope, so the type of the
        // part is used instead.
        mime = form.type.isEmpty() ? QStringLiteral("application/octet-stream") : form.type;
        if (!form.cacheControl.isEmpty()) {
            // A plain number is taken as seconds: "3600" becomes "max-age=3600", while "no-store"
            // is kept as it is.
            bool seconds = false;
            form.cacheControl.toLongLong(&seconds);
            cache = seconds ? QStringLiteral("max-age=") + form.cacheControl : form.cacheControl;
        }
    }
    // Both are sent back as headers of every download: a line break or NUL in them would let an
    // uploader add headers of its own to another user's download.
    const auto hasControl = [](const QString &v) {
        // Covers the characters below 0x20, among them tab, line feed and carriage return, and
        // 0x7f.
        for (const QChar ch : v)
            if (ch.unicode() < 0x20 || ch.unicode() == 0x7f) return true;
        return false;
    };
    if (hasControl(mime) || hasControl(cache))
        return storageError(400, QStringLiteral("InvalidRequest"), QStringLiteral("invalid_metadata"),
                            QStringLiteral("The content type and cache control may not hold "
                                           "control characters"));
    // A body spooled to disk is moved into place as a file. A file taken from a form exists only
    // as a piece of the body in memory, so it goes through putObject(), like a plain body without
    // a spool.
    const QString id =
        req.bodyFile && !form.found
            ? putObjectFile(caller, bucket, key, *req.bodyFile, mime, cache, upsert)
            : putObject(caller, bucket, key, form.found ? form.bytes : req.body, mime, cache, upsert);
    return HttpReply::json(
        200, QJsonObject{{QStringLiteral("Id"), id}, {QStringLiteral("Key"), bucket + '/' + key}});
}

// Shared by the public, signed and caller's own downloads. With a caller, row security decides
// whether the object is found; without one, the bucket being public is what permits the read.
HttpReply StorageApi::download(const HttpRequest &req, const std::optional<Caller> &caller,
                               const QString &bucket, const QString &key) {
    const auto isPublic = bucketIsPublic(bucket);
    // A private bucket asked for without a caller gets the same answer as one that does not exist.
    if (!isPublic || (!caller && !*isPublic)) return noSuchBucket();
    if (!isValidKey(key)) return invalidKey(key);
    const QString sql = QStringLiteral(
                            "select version, metadata::text, %1 from storage.objects "
                            "where bucket_id = $1 and name = $2")
                            .arg(isoExpr(QStringLiteral("updated_at")));
    PgResult r;
    if (caller) {
        CallerTransaction tx(ctx_.db, *caller, true);
        r = tx.exec(sql, {bucket.toUtf8(), key.toUtf8()});
        tx.commit();
    } else {
        r = ctx_.db.exec(sql, {bucket.toUtf8(), key.toUtf8()});
    }
    // A row hidden by row security looks the same as a missing one, so the reply does not reveal
    // that the object exists.
    if (r.rows.empty()) return noSuchKey();
    // Opened here, so a blob replaced while the reply goes out still sends what was found.
    auto f = std::make_shared<QFile>(blobPath(r.text(0, 0)));
    // A row whose file cannot be opened is also answered as a missing object.
    if (!f->open(QIODevice::ReadOnly)) return noSuchKey();
    const QJsonObject meta = QJsonDocument::fromJson(r.value(0, 1)).object();
    HttpReply reply;
    reply.addHeader("Content-Type", meta.value(QStringLiteral("mimetype")).toString().toUtf8());
    reply.addHeader("Cache-Control",
                    meta.value(QStringLiteral("cacheControl")).toString().toUtf8());
    reply.addHeader("ETag", meta.value(QStringLiteral("eTag")).toString().toUtf8());
    reply.addHeader("Last-Modified",
                    httpDate(QDateTime::fromString(r.text(0, 2), Qt::ISODateWithMs)).toUtf8());
    // With an empty "download" parameter the last segment of the key is used: a/b.pdf is offered
    // as b.pdf. The name is percent-encoded, so accents, quotes and line breaks in it cannot break
    // the header.
    if (req.hasQuery(QStringLiteral("download"))) {
        QString name = req.queryValue(QStringLiteral("download"));
        if (name.isEmpty()) name = key.section(QLatin1Char('/'), -1);
        reply.addHeader("Content-Disposition",
                        "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(name));
    }
    // The size has to be read before the next line, which moves the file pointer away and leaves f
    // null.
    reply.streamLength = f->size();
    reply.stream = std::move(f);
    return reply;
}

// The listing of a folder under the caller's row security. In a public bucket (whose objects
// anyone reads by their exact address) it shows only the objects of uploaders who share a team
// with the signed-in caller: an anonymous caller or a stranger lists nothing.
HttpReply StorageApi::list(const HttpRequest &req, const Caller &caller, const QString &bucket) {
    const auto isPublic = bucketIsPublic(bucket);
    // Anonymous callers are stopped here only for private buckets. For public ones the query
    // filters the rows through may_list_public_object().
    if (!isPublic || (caller.role == QLatin1String("anon") && !*isPublic)) return noSuchBucket();
    const QJsonObject body = QJsonDocument::fromJson(req.body).object();
    // Brought to the form of a folder: "/a/b" becomes "a/b/", and an empty prefix means the top of
    // the bucket. Without the closing slash the prefix "a" would also match "ab/c".
    QString prefix = body.value(QStringLiteral("prefix")).toString();
    while (prefix.startsWith(QLatin1Char('/'))) prefix.remove(0, 1);
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    // A missing limit means 100; 5000 is cut to 1500 and -1 raised to 0.
    const int limit = std::clamp(body.value(QStringLiteral("limit")).toInt(100), 0, 1500);
    const int offset = std::max(0, body.value(QStringLiteral("offset")).toInt(0));
    const QJsonObject sortBy = body.value(QStringLiteral("sortBy")).toObject();
    QString column = sortBy.value(QStringLiteral("column")).toString(QStringLiteral("name"));
    // The column name is put into the SQL text, so only these four are accepted; any other request
    // sorts by name.
    static const QStringList columns{QStringLiteral("name"), QStringLiteral("updated_at"),
                                     QStringLiteral("created_at"),
                                     QStringLiteral("last_accessed_at")};
    if (!columns.contains(column)) column = QStringLiteral("name");
    const bool desc =
        sortBy.value(QStringLiteral("order")).toString().toLower() == QLatin1String("desc");
    const QString dir = desc ? QStringLiteral("desc") : QStringLiteral("asc");
    // Folders have no id, and false sorts before true, so they come first when sorting by a time.
    // The name as last key gives entries with equal times a fixed order, which keeps pages with an
    // offset consistent.
    const QString order =
        column == QLatin1String("name")
            ? QStringLiteral("name collate \"C\" %1").arg(dir)
            : QStringLiteral("(id is not null), %1 %2, name collate \"C\" asc").arg(column, dir);
    const QString search = body.value(QStringLiteral("search")).toString();

    // Objects below the prefix lose it, then those with a further slash are folded into one folder
    // entry. With prefix docs/ the names docs/a.txt, docs/x/1 and docs/x/2 give the file a.txt and
    // one folder x. Limit and offset apply after the folding, so a folder counts once. Comparing
    // with left() instead of like means that % and _ in a prefix or search are ordinary
    // characters. The search matches the start of an entry's name without regard to case.
    const QString sql =
        QStringLiteral(
            "with o as (select substr(name, length($2) + 1) as rest, id, created_at, updated_at, "
            " last_accessed_at, metadata from storage.objects "
            " where bucket_id = $1 and left(name, length($2)) = $2 and length(name) > length($2) "
            " and (not $6::boolean or private.may_list_public_object(owner, name))), "
            "e as (select split_part(rest, '/', 1) as name, null::uuid as id, "
            " null::timestamptz as created_at, null::timestamptz as updated_at, "
            " null::timestamptz as last_accessed_at, null::jsonb as metadata "
            " from o where position('/' in rest) > 0 group by 1 "
            " union all select rest, id, created_at, updated_at, last_accessed_at, metadata "
            " from o where position('/' in rest) = 0) "
            "select json_build_object('name', name, 'id', id, 'updated_at', %1, "
            " 'created_at', %2, 'last_accessed_at', %3, 'metadata', metadata)::text "
            "from e where lower(left(name, length($3))) = lower($3) "
            "order by %4 limit $4 offset $5")
            .arg(isoExpr(QStringLiteral("updated_at")), isoExpr(QStringLiteral("created_at")),
                 isoExpr(QStringLiteral("last_accessed_at")), order);
    CallerTransaction tx(ctx_.db, caller, true);
    PgResult r = tx.exec(sql, {bucket.toUtf8(), prefix.toUtf8(), search.toUtf8(),
                               QByteArray::number(limit), QByteArray::number(offset),
                               QByteArray(*isPublic ? "true" : "false")});
    tx.commit();
    // Each row is already a JSON object as text, so the array is joined by hand; no rows give
    // "[]".
    QByteArray out = "[";
    for (size_t i = 0; i < r.rows.size(); ++i) {
        if (i) out += ',';
        out += r.value(int(i), 0);
    }
    out += ']';
    return jsonReply(out);
}

// Deletes the listed keys in one statement. Keys that do not exist or that row security hides are
// not reported as errors; they are just missing from the returned list.
HttpReply StorageApi::removeMany(const HttpRequest &req, const Caller &caller,
                                 const QString &bucket) {
    if (!bucketIsPublic(bucket)) return noSuchBucket();
    // A body without "prefixes" gives an empty array, which deletes nothing and answers "[]".
    const QJsonArray prefixes =
        QJsonDocument::fromJson(req.body).object().value(QStringLiteral("prefixes")).toArray();
    if (prefixes.size() > 1000)
        return storageError(400, QStringLiteral("InvalidRequest"), QStringLiteral("InvalidRequest"),
                            QStringLiteral("At most 1000 keys can be deleted at once"));
    CallerTransaction tx(ctx_.db, caller);
    // The version is returned on its own to find the file and taken out of the row that is sent to
    // the client.
    PgResult r = tx.exec(
        QStringLiteral("delete from storage.objects o where bucket_id = $1 and name in "
                       "(select jsonb_array_elements_text($2::jsonb)) "
                       "returning version, (to_jsonb(o) - 'version' - 'path_tokens')::text"),
        {bucket.toUtf8(), QJsonDocument(prefixes).toJson(QJsonDocument::Compact)});
    // The files go only after this commit, because a rollback could bring back the rows but not
    // the bytes.
    tx.commit();
    QByteArray out = "[";
    for (size_t i = 0; i < r.rows.size(); ++i) {
        removeBlob(r.text(int(i), 0));
        if (i) out += ',';
        out += r.value(int(i), 1);
    }
    out += ']';
    return jsonReply(out);
}

HttpReply StorageApi::removeOne(const Caller &caller, const QString &bucket, const QString &key) {
    if (!bucketIsPublic(bucket)) return noSuchBucket();
    if (!isValidKey(key)) return invalidKey(key);
    CallerTransaction tx(ctx_.db, caller);
    PgResult r = tx.exec(QStringLiteral("delete from storage.objects where bucket_id = $1 and "
                                        "name = $2 returning version"),
                         {bucket.toUtf8(), key.toUtf8()});
    tx.commit();
    // Unlike in removeMany(), a key that matched nothing is an error here, whether it is absent or
    // the caller may not delete it.
    if (r.rows.empty()) return noSuchKey();
    removeBlob(r.text(0, 0));
    return HttpReply::json(
        200, QJsonObject{{QStringLiteral("message"), QStringLiteral("Successfully deleted")}});
}

// A move changes only the row, since the file's name does not depend on bucket or key. A copy
// writes a second file, because each row owns its own: with a shared one, deleting either object
// would take the bytes of the other.
HttpReply StorageApi::moveOrCopy(const HttpRequest &req, const Caller &caller, bool copy) {
    const QJsonObject body = QJsonDocument::fromJson(req.body).object();
    const QString bucket = body.value(QStringLiteral("bucketId")).toString();
    const QString source = body.value(QStringLiteral("sourceKey")).toString();
    const QString target = body.value(QStringLiteral("destinationKey")).toString();
    QString targetBucket = body.value(QStringLiteral("destinationBucket")).toString();
    // Without a destination bucket the object stays in its own.
    if (targetBucket.isEmpty()) targetBucket = bucket;
    if (!bucketIsPublic(bucket) || !bucketIsPublic(targetBucket)) return noSuchBucket();
    if (!isValidKey(source)) return invalidKey(source);
    if (!isValidKey(target)) return invalidKey(target);
    if (!copy) {
        CallerTransaction tx(ctx_.db, caller);
        PgResult r = tx.exec(
            QStringLiteral("update storage.objects set bucket_id = $3, name = $4, "
                           "updated_at = now() where bucket_id = $1 and name = $2 returning id"),
            {bucket.toUtf8(), source.toUtf8(), targetBucket.toUtf8(), target.toUtf8()});
        // Nothing was updated, so there is nothing to commit. A target that already exists raises
        // 23505 instead and is answered as Duplicate.
        if (r.rows.empty()) return noSuchKey();
        tx.commit();
        return HttpReply::json(
            200, QJsonObject{{QStringLiteral("message"), QStringLiteral("Successfully moved")},
                             {QStringLiteral("Id"), r.text(0, 0)},
                             {QStringLiteral("Key"), targetBucket + '/' + target}});
    }
    // Declared outside the try block so that the handler can tell whether a file had been written
    // before the failure.
    QString blob;
    try {
        CallerTransaction tx(ctx_.db, caller);
        PgResult src = tx.exec(QStringLiteral("select version from storage.objects "
                                              "where bucket_id = $1 and name = $2"),
                               {bucket.toUtf8(), source.toUtf8()});
        if (src.rows.empty()) return noSuchKey();
        // The bytes are read only after the caller's own query has found the source row, so a copy
        // needs the right to see the source.
        QFile f(blobPath(src.text(0, 0)));
        if (!f.open(QIODevice::ReadOnly)) return noSuchKey();
        blob = writeBlob(f.readAll());
        // The metadata is taken over from the source row, while the owner becomes the caller.
        // There is no upsert, so an existing target ends as Duplicate.
        PgResult r = tx.exec(
            QStringLiteral("insert into storage.objects (bucket_id, name, owner, metadata, "
                           "version) select $3, $4, auth.uid(), metadata, $5 from storage.objects "
                           "where bucket_id = $1 and name = $2 returning id"),
            {bucket.toUtf8(), source.toUtf8(), targetBucket.toUtf8(), target.toUtf8(),
             blob.toUtf8()});
        if (r.rows.empty()) throw PgError(QStringLiteral("42501"), QStringLiteral("refused"));
        tx.commit();
        return HttpReply::json(200,
                               QJsonObject{{QStringLiteral("Id"), r.text(0, 0)},
                                           {QStringLiteral("Key"), targetBucket + '/' + target}});
    } catch (...) {
        // An empty name means the failure came before writeBlob() returned, so there is no file of
        // this copy to remove.
        if (!blob.isEmpty()) removeBlob(blob);
        throw;
    }
}

// Issues a link that works without a login until it expires. The caller has to be able to see the
// object now; the download itself no longer asks for the caller's rights.
HttpReply StorageApi::sign(const HttpRequest &req, const Caller &caller, const QString &bucket,
                           const QString &key) {
    if (!bucketIsPublic(bucket)) return noSuchBucket();
    if (!isValidKey(key)) return invalidKey(key);
    // A missing value or one that is not a whole number reads as 0 and is refused below.
    const int expiresIn =
        QJsonDocument::fromJson(req.body).object().value(QStringLiteral("expiresIn")).toInt(0);
    if (expiresIn < 1)
        return storageError(400, QStringLiteral("InvalidRequest"), QStringLiteral("InvalidRequest"),
                            QStringLiteral("expiresIn must be at least 1"));
    CallerTransaction tx(ctx_.db, caller, true);
    PgResult r =
        tx.exec(QStringLiteral("select 1 from storage.objects where bucket_id = $1 and name = $2"),
                {bucket.toUtf8(), key.toUtf8()});
    tx.commit();
    if (r.rows.empty()) return noSuchKey();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The claim holds bucket and key in the form that signedDownload() compares against, so both
    // have to build it alike. With expiresIn 60 the token ends 60 seconds after now.
    const QByteArray token =
        jwt::sign(QJsonObject{{QStringLiteral("url"), bucket + '/' + key},
                              {QStringLiteral("iat"), double(now)},
                              {QStringLiteral("exp"), double(now + expiresIn)}},
                  ctx_.config.jwtSecret);
    // As the hosted service answers: the bucket and the key as stored, unencoded. Its clients
    // encode the path themselves (the official one with encodeURI), so an encoded answer would
    // come back encoded twice and fail its signature.
    return HttpReply::json(200, QJsonObject{{QStringLiteral("signedURL"),
                                             QStringLiteral("/object/sign/%1/%2?token=%3")
                                                 .arg(bucket, key, QString::fromLatin1(token))}});
}

// Checks the token in order: present, not expired, signature valid, made for this very object.
// Only then does it look at the bucket.
HttpReply StorageApi::signedDownload(const HttpRequest &req, const QString &bucket,
                                     const QString &key) {
    const QByteArray token = req.queryValue(QStringLiteral("token")).toUtf8();
    if (token.isEmpty())
        return storageError(400, QStringLiteral("InvalidJWT"), QStringLiteral("InvalidJWT"),
                            QStringLiteral("Missing token"));
    const auto v = jwt::verify(token, ctx_.config.jwtSecret, QDateTime::currentSecsSinceEpoch());
    // The token's own expiry is exact: no skew for signed links.
    const qint64 exp = qint64(v.claims.value(QStringLiteral("exp")).toDouble());
    // The link is already expired in the second that equals exp. A token without that claim reads
    // as 0 and so counts as expired too.
    if (v.error == jwt::VerifyError::Expired ||
        (v.error == jwt::VerifyError::None && exp <= QDateTime::currentSecsSinceEpoch()))
        return storageError(400, QStringLiteral("InvalidJWT"), QStringLiteral("ExpiredToken"),
                            QStringLiteral("The provided token has expired."));
    if (v.error != jwt::VerifyError::None)
        return storageError(400, QStringLiteral("InvalidJWT"), QStringLiteral("InvalidJWT"),
                            QStringLiteral("invalid signature"));
    // Ties the token to one object. The API keys are signed with the same secret, but they carry
    // no url claim and so fail here.
    if (v.claims.value(QStringLiteral("url")).toString() != bucket + '/' + key)
        return storageError(400, QStringLiteral("InvalidSignature"),
                            QStringLiteral("InvalidSignature"),
                            QStringLiteral("The url do not match the signature"));
    if (!bucketIsPublic(bucket)) return noSuchBucket();
    // The token grants the read: look the object up outside row-level security.
    Caller service{QStringLiteral("service_role"), {}, {}};
    // Because a caller is passed, private buckets are served as well; download() still checks that
    // the key is valid.
    return download(req, service, bucket, key);
}

}  // namespace localbase
