/*
 * Turns a folder and a name into a storage key under the current team and project, then runs one
 * kind of bucket operation on that key. Keys come from objectPath(); the calls that address a
 * single file reach it through fileKey(), which adds the refusal of an empty name. The ids are
 * read afresh for each key, and the key is built before the first wait, so a switch of project
 * during a transfer does not redirect it. The coroutines catch nothing, so a refused path or a
 * storage failure surfaces where the caller awaits the task.
 */
#include "services/files/storage_service.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>

#include "platform/backend/backend_client.h"
#include "platform/backend/storage_client.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

using backend::StorageError;

namespace {

// Written by createFolderPath() and skipped by list(); both must use the same name, or
// placeholders would show up as files.
const QString kKeep = QStringLiteral(".keep");

bool isDotName(const QString &segment) {
    return segment == QLatin1String(".") || segment == QLatin1String("..");
}

// A path refused here has the same exception type as a storage failure, so one handler covers
// both.
StorageError invalidPath(const QString &what) {
    return StorageError(400, QStringLiteral("InvalidKey"),
                        QStringLiteral("Érvénytelen tárhely-útvonal: ") + what);
}

}  // namespace

NoTeamError::NoTeamError() : std::runtime_error("Nincs kiválasztott csapat") {}

StorageService::StorageService() : StorageService(backend::BackendClient::instance()) {}

StorageService::StorageService(backend::BackendClient &client) : client_(&client) {}

// An empty function restores the default source for that id.
void StorageService::setScope(IdSource team, IdSource project) {
    teamSource_ = std::move(team);
    projectSource_ = std::move(project);
}

backend::BackendClient &StorageService::client() const {
    return *client_;
}

// A source that is set has the final word: when it returns no id, the current team is not used
// instead.
std::optional<QString> StorageService::teamId() const {
    if (teamSource_) return teamSource_();
    return currentTeamId();
}

std::optional<QString> StorageService::projectId() const {
    if (projectSource_) return projectSource_();
    return currentProjectId();
}

// Only the ends are trimmed: "/a/b/" gives "a/b", and "///" gives "" because both indexes meet.
QString StorageService::normalizePath(const QString &path) {
    qsizetype from = 0;
    qsizetype to = path.size();
    while (from < to && path[from] == QLatin1Char('/')) ++from;
    while (to > from && path[to - 1] == QLatin1Char('/')) --to;
    return path.mid(from, to - from);
}

// Slashes go first, so the dot test sees the final name: ".." becomes "__", while "../a" becomes
// "..-a" and keeps its dots.
QString StorageService::cleanSegment(const QString &name) {
    QString out = name;
    out.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (isDotName(out)) out.replace(QLatin1Char('.'), QLatin1Char('_'));
    return out;
}

// With team "t1" and project "p1", folder "/Plans/" and name "a/b.pdf" give "t1/p1/Plans/a-b.pdf".
QString StorageService::objectPath(const QString &folder, const QString &name) const {
    const std::optional<QString> team = teamId();
    if (!team || team->isEmpty()) throw NoTeamError();
    const QString rel = normalizePath(folder);
    if (!rel.isEmpty()) {
        const QStringList segments = rel.split(QLatin1Char('/'));
        // Whole segments are compared, so a folder named "v1..2" passes while "a/../b" is refused.
        if (std::any_of(segments.begin(), segments.end(), isDotName)) throw invalidPath(folder);
    }
    QStringList parts{*team};
    const std::optional<QString> project = projectId();
    if (project && !project->isEmpty()) parts << *project;
    if (!rel.isEmpty()) parts << rel;
    if (!name.isEmpty()) parts << cleanSegment(name);
    return parts.join(QLatin1Char('/'));
}

QString StorageService::fileKey(const QString &folder, const QString &name) const {
    // With an empty name objectPath() would return the folder's own path, and a move or removal
    // would be aimed at that.
    if (name.isEmpty()) throw invalidPath(QStringLiteral("(üres fájlnév)"));
    return objectPath(folder, name);
}

// Names that differ only in case count as equal here, so the stable sort in list() leaves them in
// the order the storage gave.
bool StorageService::listsBefore(const StorageItem &a, const StorageItem &b) {
    if (a.isFolder != b.isFolder) return a.isFolder;
    return a.name.toLower() < b.name.toLower();
}

// Replaces one UTF-16 unit at a time, so the length stays the same: "Terv á.pdf" becomes
// "Terv__.pdf".
QString StorageService::aiFileName(const QString &name) {
    QString out = name;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                          (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-';
        if (!keep) c = QLatin1Char('_');
    }
    return out;
}

QCoro::Task<QList<StorageItem>> StorageService::list(QString path) {
    const std::optional<QString> team = teamId();
    // Tested before objectPath(), which would throw NoTeamError instead of giving an empty list.
    if (!team || team->isEmpty()) co_return QList<StorageItem>{};
    const QString prefix = objectPath(path);
    // The storage answers at most 100 entries a request: ask page after page, so a folder of any
    // size lists whole.
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QList<backend::StorageObject>> listing = bucket.listAll(prefix, 100);
    const QList<backend::StorageObject> objects = co_await listing;
    QList<StorageItem> items;
    items.reserve(objects.size());
    for (const backend::StorageObject &o : objects) {
        if (o.name == kKeep) continue;
        StorageItem item;
        item.name = o.name;
        item.isFolder = o.isFolder;
        item.size = o.size;
        if (o.updatedAt.isValid()) item.updatedAt = o.updatedAt;
        items << item;
    }
    std::stable_sort(items.begin(), items.end(), listsBefore);
    co_return items;
}

QCoro::Task<> StorageService::uploadBytes(QString folder, QString name, QByteArray bytes,
                                          QString contentType) {
    const QString path = fileKey(folder, name);
    backend::UploadOptions options;
    options.contentType = contentType;
    options.upsert = true;
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QString> upload = bucket.upload(path, bytes, options);
    co_await upload;
}

QCoro::Task<QUrl> StorageService::uploadForAi(QString name, QByteArray bytes) {
    // The time prefix keeps uploads of one name apart; only two within the same millisecond would
    // share a key, and the later would replace the earlier.
    const QString stored =
        QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_') + aiFileName(name);
    const QString path = fileKey(QStringLiteral("AI"), stored);
    backend::UploadOptions options;
    options.contentType = QStringLiteral("application/pdf");
    options.upsert = true;
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QString> upload = bucket.upload(path, bytes, options);
    co_await upload;
    // Signs the very key just stored, once the upload has succeeded; a failed upload throws above
    // and no link is made.
    QCoro::Task<QUrl> signing = bucket.createSignedUrl(path, kSignedUrlSecs);
    QUrl link = co_await signing;
    co_return link;
}

// Calling it again for the same folder just replaces the placeholder, since uploadBytes()
// overwrites.
QCoro::Task<> StorageService::createFolderPath(QString path) {
    const QByteArray placeholder(1, ' ');
    QCoro::Task<> upload = uploadBytes(path, kKeep, placeholder);
    co_await upload;
}

QCoro::Task<> StorageService::move(QString folder, QString name, QString targetFolder,
                                   QString targetName) {
    const QString from = fileKey(folder, name);
    // Both keys are built before the request, so an invalid target fails with nothing moved.
    const QString to = fileKey(targetFolder, targetName);
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<> moving = bucket.move(from, to);
    co_await moving;
}

QCoro::Task<> StorageService::deleteFile(QString folder, QString name) {
    const QString path = fileKey(folder, name);
    const QStringList paths{path};
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QStringList> removal = bucket.remove(paths);
    co_await removal;
}

QCoro::Task<QByteArray> StorageService::download(QString folder, QString name) {
    const QString path = fileKey(folder, name);
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QByteArray> download = bucket.download(path);
    QByteArray bytes = co_await download;
    co_return bytes;
}

QCoro::Task<QUrl> StorageService::signedUrl(QString folder, QString name) {
    const QString path = fileKey(folder, name);
    backend::StorageBucket bucket = client().storage().from(QLatin1String(kBucket));
    QCoro::Task<QUrl> signing = bucket.createSignedUrl(path, kSignedUrlSecs);
    QUrl link = co_await signing;
    co_return link;
}
