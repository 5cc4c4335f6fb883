#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace backend {
class BackendClient;
}

// What the budget workbook exports (location, security, crew plan) share when they save: the
// cleaning of a file name part, the write into the exports folder and the copy in the project's
// "02_Budget" storage folder.
class BudgetExportFile {
public:
    // Upper case with every run of characters other than A-Z and 0-9 as one "_".
    static QString namePart(const QString &text);

    // Writes the bytes to the exports folder under `fileName`, whole or not at all, replacing a
    // file of that name; throws when it cannot (nothing is uploaded then). Then, while uploads are
    // on, stores a copy in "02_Budget" under the same name and waits for it; a refused or failed
    // upload is ignored. Returns the local path.
    static QCoro::Task<QString> save(backend::BackendClient &client, QString fileName, QByteArray bytes);

    // Where a saved export went: the local path, and whether the copy for the project's folder
    // was wanted but did not land (the local file stands all the same).
    struct Saved {
        QString path;
        bool uploadFailed = false;
        // The path, with a note for the user when the project's copy is missing.
        QString message() const;
    };
    // As `save`, telling also whether the upload failed.
    static QCoro::Task<Saved> store(backend::BackendClient &client, QString fileName, QByteArray bytes);
};
