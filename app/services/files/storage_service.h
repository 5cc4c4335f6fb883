#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <stdexcept>

namespace backend {
class BackendClient;
}

// One entry of a project folder listing.
struct StorageItem {
    QString name;  // inside the listed folder
    bool isFolder = false;
    qint64 size = 0;                     // bytes; 0 when the storage gave none
    std::optional<QDateTime> updatedAt;  // none when absent or unreadable

    bool operator==(const StorageItem &) const = default;
};

// A storage call that needs the team's prefix while no team is chosen.
class NoTeamError : public std::runtime_error {
public:
    NoTeamError();
};

// A project's stored documents: a folder tree in the bucket "team-files" under
// "<team id>/<project id>/" ("<team id>/" alone while no project is open). Folders exist only
// through the objects below them; an empty one keeps a one-byte ".keep" object, which listings
// hide.
//
//     StorageService storage;
//     QList<StorageItem> entries = co_await storage.list(QStringLiteral("03_Permits"));
//     co_await storage.uploadBytes(QStringLiteral("03_Permits"), QStringLiteral("a.pdf"), bytes);
//     QUrl link = co_await storage.signedUrl(QStringLiteral("03_Permits"),
//     QStringLiteral("a.pdf"));
//
// Folder arguments are paths relative to the project: their leading and trailing slashes are
// dropped, and a path with a "." or ".." folder is refused (it would reach outside the project).
// Name arguments are single names: a "/" in them becomes "-", so a name never addresses another
// folder. Failures of the storage reach the caller unchanged (nothing is retried or queued);
// every call but list() throws NoTeamError while no team is chosen.
class StorageService {
public:
    static constexpr const char *kBucket = "team-files";
    static constexpr int kSignedUrlSecs = 3600;

    // The application's backend client.
    StorageService();
    explicit StorageService(backend::BackendClient &client);

    // Where the team and project ids come from: currentTeam and currentProject, read at each call,
    // unless set otherwise.
    using IdSource = std::function<std::optional<QString>()>;
    void setScope(IdSource team, IdSource project);

    // ---- Paths
    // The folder path without leading and trailing slashes ("" is the project folder itself).
    static QString normalizePath(const QString &path);
    // User text as one name: every "/" becomes "-", and a name "." or ".." has its dots written
    // as "_" (paths give those names a meaning of their own).
    static QString cleanSegment(const QString &name);
    // The path of a folder and name under the prefix (the name cleaned), or of the folder alone
    // when `name` is empty. Throws NoTeamError without a team and backend::StorageError (400,
    // "InvalidKey") for a folder path with a "." or ".." folder in it.
    QString objectPath(const QString &folder, const QString &name = {}) const;

    // ---- Operations
    // The entries of the folder, folders first, then by lower-cased name; the whole folder
    // however many entries it holds. Empty without a team (and nothing is sent).
    QCoro::Task<QList<StorageItem>> list(QString path);
    // Stores the bytes, replacing any object of that name. Without a content type the name's
    // extension decides it.
    QCoro::Task<> uploadBytes(QString folder, QString name, QByteArray bytes,
                              QString contentType = {});
    // Stores a PDF for the assistant in the folder "AI" as "<ms since epoch>_<name>" (characters
    // other than A-Z, a-z, 0-9, ".", "_" and "-" of the name written as "_") and returns a link
    // to it valid for an hour.
    QCoro::Task<QUrl> uploadForAi(QString name, QByteArray bytes);
    // Makes the folder, and every missing one above it, exist by storing its ".keep".
    QCoro::Task<> createFolderPath(QString path);
    QCoro::Task<> move(QString folder, QString name, QString targetFolder, QString targetName);
    QCoro::Task<> deleteFile(QString folder, QString name);
    QCoro::Task<QByteArray> download(QString folder, QString name);
    // A link that reads the object without signing in, valid for an hour.
    QCoro::Task<QUrl> signedUrl(QString folder, QString name);

    // The listing's order of two entries: folders first, then by lower-cased name.
    static bool listsBefore(const StorageItem &a, const StorageItem &b);
    // The cleaned name uploadForAi stores under (without the time prefix).
    static QString aiFileName(const QString &name);

private:
    backend::BackendClient &client() const;
    // objectPath() of a file; an empty name is refused.
    QString fileKey(const QString &folder, const QString &name) const;
    std::optional<QString> teamId() const;
    std::optional<QString> projectId() const;

    backend::BackendClient *client_;
    IdSource teamSource_;
    IdSource projectSource_;
};
