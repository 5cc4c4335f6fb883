/*
 * Turns a bare file name into an object path below the signed-in user's folder and passes the work
 * to the storage bucket. The upload, delete, link and copy calls build their path with pathOf, so
 * they reach the same object for the same name, while list reads the folder root() gives. The user
 * id is read anew on every call, so a change of user moves later calls to another folder.
 */
#include "services/files/user_library_service.h"

#include <algorithm>

#include "platform/backend/backend_client.h"
#include "platform/backend/storage_client.h"

UserLibraryService::UserLibraryService(backend::BackendClient &client) : client_(&client) {}

backend::BackendClient &UserLibraryService::client() const {
    return backend::requireClient(client_);
}

QString UserLibraryService::root() const {
    // The client is held weakly and may be gone; this check makes root() answer with an empty text
    // instead of reaching client().
    if (!client_) return {};
    const QString uid = client_->auth().currentUser().id;
    if (uid.isEmpty()) return {};
    return uid + QStringLiteral("/templates");
}

QString UserLibraryService::baseName(const QString &path) {
    // lastIndexOf gives -1 when a separator is absent, so a plain name has cut -1 and is kept
    // whole. For "C:\docs\a.docx" the results are -1 and 7, and mid(8) leaves "a.docx".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString UserLibraryService::pathOf(const QString &name) const {
    // One name, never a path into another folder.
    return root() + QLatin1Char('/') + StorageService::cleanSegment(baseName(name));
}

QCoro::Task<QList<StorageItem>> UserLibraryService::list() {
    const QString folder = root();
    if (folder.isEmpty()) co_return QList<StorageItem>{};
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QList<backend::StorageObject>> listing = bucket.listAll(folder, 100);
    const QList<backend::StorageObject> objects = co_await listing;
    QList<StorageItem> items;
    for (const backend::StorageObject &o : objects) {
        // Only real files become items: folders, entries without an id and the ".keep" object are
        // skipped.
        if (o.id.isEmpty() || o.isFolder || o.name == QLatin1String(".keep")) continue;
        StorageItem item;
        item.name = o.name;
        item.size = o.size;
        if (o.updatedAt.isValid()) item.updatedAt = o.updatedAt;
        items << item;
    }
    // Names that differ only in case compare equal, and the stable sort leaves them in the order
    // the listing gave.
    std::stable_sort(items.begin(), items.end(), [](const StorageItem &a, const StorageItem &b) {
        return a.name.toLower() < b.name.toLower();
    });
    co_return items;
}

// The parameters are taken by value because the coroutine may outlive the caller's own variables.
QCoro::Task<> UserLibraryService::upload(QString name, QByteArray bytes) {
    backend::UploadOptions options;
    options.upsert = true;
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QString> stored = bucket.upload(pathOf(name), bytes, options);
    co_await stored;
}

QCoro::Task<> UserLibraryService::deleteRow(QString name) {
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QStringList> removed = bucket.remove({pathOf(name)});
    co_await removed;
}

QCoro::Task<QUrl> UserLibraryService::signedUrl(QString name) {
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QUrl> link = bucket.createSignedUrl(pathOf(name), kSignedUrlSecs);
    co_return co_await link;
}

QCoro::Task<> UserLibraryService::copyToProjectDocs(QString name) {
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QByteArray> download = bucket.download(pathOf(name));
    const QByteArray bytes = co_await download;
    // The download has finished by now, so a failed one throws before anything in the project is
    // touched. The folder is then created before the file is stored in it.
    StorageService docs(client());
    const QString folder = QStringLiteral("Templates");
    co_await docs.createFolderPath(folder);
    co_await docs.uploadBytes(folder, baseName(name), bytes);
}
