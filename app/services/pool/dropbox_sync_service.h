#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

namespace backend {
class BackendClient;
}

// One shared file that became a location photo. A pending record was written before its photo
// was appended: the photo may or may not be on the location yet.
struct DropboxSyncRecord {
    qint64 locationId = 0;
    QString url;
    bool pending = false;
};

// The live-synced shared folder link of a team (table dropbox_syncs) and the record of every
// shared file already turned into a location photo (dropbox_synced_files). The backend lets only
// the team's members read and change either table, and a record can only name one of the team's
// locations. Failures reach the caller.
class DropboxSyncService {
public:
    explicit DropboxSyncService(backend::BackendClient &client);

    QCoro::Task<std::optional<QString>> savedUrl(QString teamId);
    // Upserts the team's row with the trimmed link and the current time (UTC, ISO-8601).
    QCoro::Task<> saveUrl(QString teamId, QString link);
    // Forgets the link and the records in one transaction (the procedure unlink_dropbox_sync);
    // against a backend without it, the two deletes one after the other.
    QCoro::Task<> unlink(QString teamId);
    QCoro::Task<QHash<QString, DropboxSyncRecord>> records(QString teamId);
    QCoro::Task<> upsertRecord(QString teamId, QString dropboxId, qint64 locationId,
                               QString photoUrl, bool pending = false);
    // Marks the team's records of these files done (their photos are on their locations).
    QCoro::Task<> markDone(QString teamId, QStringList dropboxIds);
    QCoro::Task<> deleteRecord(QString teamId, QString dropboxId);

private:
    backend::BackendClient &client() const;
    QPointer<backend::BackendClient> client_;
};
