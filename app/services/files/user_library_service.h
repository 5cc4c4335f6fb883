#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "platform/backend/backend_client.h"
#include "services/files/storage_service.h"

// The signed-in user's own template files, apart from any team or project: the objects of the
// folder "<uid>/templates" in the bucket "user-files". They are listed, uploaded, opened, removed
// and copied into the current project's folder "Templates". Failures reach the caller.
class UserLibraryService {
public:
    static constexpr const char *kBucket = "user-files";
    static constexpr int kSignedUrlSecs = 3600;

    explicit UserLibraryService(backend::BackendClient &client);

    // The templates by name regardless of case, the whole folder; empty without a signed-in user
    // (and nothing is sent).
    QCoro::Task<QList<StorageItem>> list();
    // Stores the bytes under the name, replacing a template of that name.
    QCoro::Task<> upload(QString name, QByteArray bytes);
    QCoro::Task<> deleteRow(QString name);
    // A link that reads the template without signing in, valid for an hour.
    QCoro::Task<QUrl> signedUrl(QString name);
    // Downloads the template and stores it in the current project's folder "Templates" under the
    // same name (a file of that name there is replaced).
    QCoro::Task<> copyToProjectDocs(QString name);

    // "<uid>/templates" of the signed-in user; empty without one.
    QString root() const;
    // The last part of a file path after its last "/" or "\" (a Windows path names its file the
    // same way).
    static QString baseName(const QString &path);

private:
    QString pathOf(const QString &name) const;
    backend::BackendClient &client() const;

    QPointer<backend::BackendClient> client_;
};
