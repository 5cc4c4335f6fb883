#pragma once

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

#include "platform/backend/backend_client.h"

// What an archive of the project takes: eight data groups by key and the project's documents.
struct ArchiveOptions {
    bool pool = true;
    bool budget = true;
    bool secu = true;
    bool timesheet = true;
    bool recce = true;
    bool maps = true;
    bool todo = true;
    bool petty = true;
    bool documents = true;

    // The flag of a group key ("pool", "budget", "secu", "timesheet", "recce", "maps", "todo",
    // "petty"); false for any other key.
    bool group(const QString &key) const;
    void setGroup(const QString &key, bool on);
};

// What a restore made: the new project's id and working title as stored, and what it left out
// (table names, "docs", refused document entries), each name once in the order first met.
struct RestoreResult {
    QString projectId;
    QString munkacim;
    QStringList skipped;
};

// How much an archive may unpack to: one entry, and all entries together (declared or actually
// unpacked). An archive past either is refused before anything is written.
struct ArchiveLimits {
    qint64 entryBytes = 512LL * 1024 * 1024;
    qint64 totalBytes = 8LL * 1024 * 1024 * 1024;
};

// Writes the current project to one ZIP file in the downloads folder: "manifest.json",
// "data.json" (the project row and the rows of the chosen groups' tables, each taken whole) and,
// when asked, "Docs/<path>" for every file of the project's storage. The archive is whole or not
// written at all: a failed table read, a failed document download or a folder that cannot be
// listed fails the export with its name and leaves no file. Documents are streamed into the ZIP
// from a temporary file each; the ZIP is written beside the target and renamed into place.
class ProjectArchiveService {
public:
    using Progress = std::function<void(const QString &)>;

    explicit ProjectArchiveService(backend::BackendClient &client);

    // The data groups in their order, each with its tables in order.
    static const QList<std::pair<QString, QStringList>> &groups();
    // "<title>_archiv_<yyyymmdd>.zip": of the title only letters (Hungarian accented ones too),
    // digits, spaces, "_" and "-" stay, and each space becomes "_".
    static QString fileName(const QString &title, const QDate &day);

    // Writes the archive of the current project and returns the file's full path. Throws with
    // "Nincs megnyitott projekt." without a current project, and when documents are asked for
    // without a current team.
    QCoro::Task<QString> archive(ArchiveOptions options, Progress progress = {});

    // Loads an archive as a new project of the current team, titled "<title> (visszatöltött)".
    // The archive is read and checked whole before anything is written: no "data.json", no
    // project row, JSON that is not an object of row lists, entries past the limits, and a missing
    // team or user fail with their message. Rows keep only the known columns of their table; ids
    // between rows are translated to the new rows'; `team_id` is the current team's; user columns
    // name the caller or a member of the team, else are cleared. Team-wide folders and locations
    // that still exist in the team are reused, not copied. Rows whose insert is refused, document
    // entries with an unsafe path and rows whose parent is missing are named in `skipped`. A
    // failure after the project row exists removes everything the restore wrote, then throws
    // with the cause and that it was undone.
    QCoro::Task<RestoreResult> restore(QString path, Progress progress = {});

    // The crew invoices to insert for the new project: object rows without `id`, `created_at`
    // and `created_by`, with the project and the crew member translated through `crew`; rows
    // whose member is not in `crew` are left out.
    static QJsonArray szamlakVisszatoltesre(const QJsonArray &rows, const QString &projectId,
                                            const QHash<qint64, qint64> &crew);
    // The columns a restore writes into each table (beside `id` and `created_at`, never written).
    static const QHash<QString, QStringList> &knownColumns();
    // Whether a document path taken from an archive ("a/b.pdf") is one the storage may be given:
    // no empty, "." or ".." segment, no "\\" or control character, no leading "/".
    static bool safeDocumentPath(const QString &relative);

    void setLimits(ArchiveLimits limits) { limits_ = limits; }
    const ArchiveLimits &limits() const { return limits_; }

private:
    backend::BackendClient &client() const;
    QCoro::Task<QJsonArray> readTable(QString table, QString projectId, std::optional<QString> teamId);

    QPointer<backend::BackendClient> client_;
    ArchiveLimits limits_;
};
