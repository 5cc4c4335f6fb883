#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "platform/backend/query_builder.h"

namespace backend {

class BackendClient;
struct HttpResponse;

// One entry of a folder listing. Names are real names (mapped back from the stored keys).
struct StorageObject {
    QString name;  // relative to the listed folder
    QString id;    // empty for a folder
    bool isFolder = false;
    qint64 size = 0;  // from the metadata; 0 when absent
    QString mimeType;
    QString cacheControl;
    QDateTime createdAt, updatedAt, lastAccessedAt;  // invalid when absent
    QJsonObject metadata;

    static StorageObject fromJson(const QJsonObject &object);
};

struct UploadOptions {
    // The stored type; empty: derived from the name's extension.
    QString contentType;
    // Seconds ("3600", sent as "max-age=3600") or a whole header value; empty: not sent.
    QString cacheControl = QStringLiteral("3600");
    // Overwrite an object already stored under the key.
    bool upsert = false;
};

struct ListOptions {
    int limit = 100;
    int offset = 0;
    QString sortColumn = QStringLiteral("name");  // name, updated_at, created_at, last_accessed_at
    Order order = Order::Ascending;
    QString search;  // entries whose name starts with this (case-insensitive)
};

// One bucket of object storage (`/storage/v1`). Paths are real names with "/" between folders
// ("05_Maps & Logistics/Kertész udvar.pdf"); the client turns them into allowed keys with
// storage_keys::toKey() and listed names back with fromKey(), so callers never see a key.
//
//     auto bucket = client.storage().from("team-files");
//     co_await bucket.upload(team + "/" + project + "/Docs/a.pdf", bytes, {.upsert = true});
//     QList<StorageObject> entries = co_await bucket.listAll(team + "/" + project + "/Docs");
//     QUrl link = co_await bucket.createSignedUrl(path, 3600);
//
// Refusals are thrown as StorageError (status() is the service's real status: 404 for a
// missing object or bucket, 403 for access denied, 409 for an existing key, 400 for a refused
// key), an unreachable service as NetworkError.
class StorageBucket {
public:
    StorageBucket(BackendClient *client, QString bucket);

    const QString &bucket() const { return bucket_; }

    // Stores bytes under `path`; returns the stored key ("<bucket>/<key>").
    QCoro::Task<QString> upload(QString path, QByteArray bytes, UploadOptions options = {});
    // The stored bytes.
    QCoro::Task<QByteArray> download(QString path);
    // One page of the folder `prefix` ("" for the bucket's top): files and, without an id,
    // folders.
    QCoro::Task<QList<StorageObject>> list(QString prefix, ListOptions options = {});
    // Every entry of the folder, asking page after page of `pageSize` until a short page.
    QCoro::Task<QList<StorageObject>> listAll(QString prefix, int pageSize = 100,
                                              ListOptions options = {});
    // Removes the objects at the exact paths (no folder recursion; missing ones are no error),
    // in calls of at most 1000 keys. Returns the real names of the removed objects.
    QCoro::Task<QStringList> remove(QStringList paths);
    // Moves or copies an object inside the bucket (or to `targetBucket`).
    QCoro::Task<> move(QString from, QString to, QString targetBucket = {});
    QCoro::Task<> copy(QString from, QString to, QString targetBucket = {});
    // A link that reads the object without a token for `expiresInSecs` seconds.
    QCoro::Task<QUrl> createSignedUrl(QString path, int expiresInSecs);
    // The address of an object of a public bucket (no request is made).
    QUrl publicUrl(const QString &path) const;

private:
    QUrl objectUrl(const QString &route, const QString &path, bool forSigning = false) const;
    QCoro::Task<HttpResponse> call(QByteArray method, QUrl url, QByteArray body,
                                   QList<QPair<QByteArray, QByteArray>> headers = {});

    BackendClient *client_;
    QString bucket_;
};

// The storage part of the client, reached through BackendClient::storage().
class StorageClient {
public:
    explicit StorageClient(BackendClient *client) : client_(client) {}
    StorageBucket from(const QString &bucket) const { return StorageBucket(client_, bucket); }

private:
    BackendClient *client_;
};

// The type of a file by its name's extension ("application/octet-stream" when unknown).
QString contentTypeForName(const QString &name);

// Reads a storage error body ({"statusCode","code"/"error","message"}) into a StorageError.
class StorageError;
StorageError storageErrorFrom(const HttpResponse &response);

}  // namespace backend
