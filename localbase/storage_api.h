#pragma once

#include <QString>
#include <optional>

#include "localbase/backend_context.h"

namespace localbase {

// Object storage (/storage/v1): object rows in `storage.objects`, checked by row-level security as
// the caller's role; the bytes in files of the stand-in's data folder named by generated ids, so
// a key never becomes a file path. Errors answer as the hosted service does: HTTP 400 with the
// real status as `statusCode` in the body.
class StorageApi {
public:
    explicit StorageApi(BackendContext &ctx);

    // `subPath` is the part after "/storage/v1/".
    HttpReply handle(const HttpRequest &req, const QString &subPath);

    // Stores bytes under `bucket`/`key` as `caller` (the backend functions use the service
    // role). Returns the object's id; throws PgError when refused.
    QString putObject(const Caller &caller, const QString &bucket, const QString &key,
                      const QByteArray &bytes, const QString &mimeType, const QString &cacheControl,
                      bool upsert);

    // The same as putObject for bytes already in a file (an upload written to disk as it came):
    // the file becomes the stored object's bytes without ever being read into memory whole.
    QString putObjectFile(const Caller &caller, const QString &bucket, const QString &key,
                          UploadSpool &file, const QString &mimeType,
                          const QString &cacheControl, bool upsert);

    // Whether a request to `subPath` (the part after "/storage/v1/") uploads an object's bytes.
    static bool isUpload(const QByteArray &method, const QString &subPath);

    // Whether a key is acceptable: only the characters the hosted service allows, no empty,
    // "." or ".." folder, at most 1024 bytes.
    static bool isValidKey(const QString &key);

    // The folder the bytes are kept in.
    const QString &dataDir();

private:
    HttpReply upload(const HttpRequest &req, const Caller &caller, const QString &bucket,
                     const QString &key);
    HttpReply download(const HttpRequest &req, const std::optional<Caller> &caller,
                       const QString &bucket, const QString &key);
    HttpReply list(const HttpRequest &req, const Caller &caller, const QString &bucket);
    HttpReply removeMany(const HttpRequest &req, const Caller &caller, const QString &bucket);
    HttpReply removeOne(const Caller &caller, const QString &bucket, const QString &key);
    HttpReply moveOrCopy(const HttpRequest &req, const Caller &caller, bool copy);
    HttpReply sign(const HttpRequest &req, const Caller &caller, const QString &bucket,
                   const QString &key);
    HttpReply signedDownload(const HttpRequest &req, const QString &bucket, const QString &key);

    // Looks up a bucket: its `public` flag, or nothing when there is none.
    std::optional<bool> bucketIsPublic(const QString &bucket);
    QString blobPath(const QString &blob);
    QString writeBlob(const QByteArray &bytes);  // returns the new blob's name
    // Records the object's row for bytes already stored as `blob` (removed again when refused).
    QString recordObject(const Caller &caller, const QString &bucket, const QString &key,
                         const QString &blob, const QByteArray &md5, qint64 size,
                         const QString &mimeType, const QString &cacheControl, bool upsert);
    void removeBlob(const QString &blob);

    BackendContext &ctx_;
    QString dataDir_;
};

}  // namespace localbase
