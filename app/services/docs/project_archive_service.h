#pragma once

#include <QCoroTask>
#include <QDate>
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

private:
    backend::BackendClient &client() const;
    QCoro::Task<QJsonArray> readTable(QString table, QString projectId, std::optional<QString> teamId);

    QPointer<backend::BackendClient> client_;
};
