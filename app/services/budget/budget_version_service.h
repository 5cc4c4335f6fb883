#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/budget_doc.h"
#include "models/budget_version.h"
#include "platform/backend/backend_error.h"

namespace backend {
class BackendClient;
}

// The named options of closing a version: each optional; the custom name and the suffix are
// trimmed (blank counts as none), the note and the stage are used as given.
struct BudgetCloseOptions {
    std::optional<QString> customName;
    std::optional<int> major;
    std::optional<QString> note;
    std::optional<QString> stage;
    std::optional<QString> suffix;
};

// A copy of a closed version was made as a new document, but some of its rows could not be
// written (or the version could not be read): the document stays, with what went in.
class BudgetCopyError : public backend::BackendError {
public:
    BudgetCopyError(qint64 docId, const QString &message)
        : backend::BackendError(message), docId_(docId) {}
    qint64 docId() const { return docId_; }

private:
    qint64 docId_;
};

// The rows of `budget_versions` the budget screen works with: a module's budget documents
// (drafts) and its version numbers. Every operation reads the current project and team when it
// runs; "the project filter" means `project_id` = the current project when one is open.
class BudgetVersionService {
public:
    explicit BudgetVersionService(backend::BackendClient &client);

    // The module's documents of the project: the main one first, then by id; renames the main
    // document first when its name is automatic (renameFoToNext).
    QCoro::Task<QList<BudgetDoc>> listDocs(QString module);
    // A new open, non-main document: the trimmed name, else (without a version) tr("Új budget")
    // + " MM.DD.", else the version's label + " " + tr("másolat"). With `fromVersionId` the
    // version's rows are copied into it; when that read or one of its inserts fails the new
    // document stays and BudgetCopyError is raised.
    QCoro::Task<qint64> createDoc(QString module, std::optional<QString> nev = std::nullopt,
                                  std::optional<qint64> fromVersionId = std::nullopt);
    // The rows of a version's snapshot written into the document; every table is tried, then
    // the first failure is raised.
    QCoro::Task<> copyRowsFromSnapshot(qint64 sourceId, qint64 docId, QString module);
    QCoro::Task<> renameDoc(qint64 id, QString nev);
    // Takes the main mark off every draft of the module (project filter), then puts it on `id`.
    QCoro::Task<> setFoDoc(QString module, qint64 id);
    QCoro::Task<> setDocOpen(qint64 id, bool open);
    // The document's rows of every module table (security lines first), then its row; only the
    // last failure is raised.
    QCoro::Task<> deleteDoc(qint64 id);
    // The module's first draft, created (named "V<n>") when it has none.
    QCoro::Task<BudgetVersion> ensureDraft(QString module);
    // The module's rows of the project without a document go into `draft` (one call of
    // "budget_adopt_rows"; against a backend without it one update per table). Returns the
    // number of rows adopted, when the backend tells it.
    QCoro::Task<std::optional<int>> adoptRows(QString module, qint64 draft);

    // The closed versions of the current team of the module and of "all" (project filter),
    // highest major first; saved in the disk cache, which answers when the backend cannot.
    QCoro::Task<QList<BudgetVersion>> list(QString module);
    // The highest client number of the sent versions of the module and "all", plus one.
    QCoro::Task<int> nextSentNumber(QString module);
    // Closes a version of the module: with `draftId` a new closed row of the document's rows
    // (the document stays a draft, based on it); without one the module's draft itself is
    // closed and the next draft points at it. Returns "V<sent number>" when sent, else the
    // label "V<major><suffix>". A label the module already has fails with "23505".
    QCoro::Task<QString> closeDraft(QString module, std::optional<qint64> draftId,
                                    std::optional<QJsonObject> extra,
                                    std::optional<int> sentNumber, BudgetCloseOptions options = {});
    // New names and number of a closed version; the note as given (none clears it).
    QCoro::Task<> rename(qint64 id, QString customName, int major, std::optional<QString> note,
                         QString suffix);
    QCoro::Task<> deleteVersion(qint64 id);
    // The module's rows of the project (and of the document when given), table by table; a
    // table that cannot be read fails the snapshot, one the backend does not have is empty.
    QCoro::Task<QJsonObject> snapshot(QString module, std::optional<qint64> draftId = std::nullopt);
    // A row of budget_versions as the screen's record.
    static BudgetVersion versionFromRow(const QJsonObject &row);
    // "budgetver_<team>_<project|np>_<module>".
    static QString listCacheKey(const QString &module);

    // ---- Parked working copies
    // The document's rows (the module's rows of the project without one) kept as a new parked
    // copy named tr("Munkapéldány") + " MM.DD. HH:mm"; then the shelf: parked copies beyond the
    // third newest not in `keep` become "parked_old", old ones beyond the tenth are deleted
    // (failures there end the upkeep silently). Returns the name.
    QCoro::Task<QString> parkDraft(QString module, std::optional<qint64> draftId,
                                   QSet<qint64> keep);
    // The module's parked (older parked) copies of the project, newest first.
    QCoro::Task<QList<BudgetVersion>> listParked(QString module);
    QCoro::Task<QList<BudgetVersion>> listParkedOld(QString module);
    QCoro::Task<> archivePark(qint64 id);
    // Replaces the module's rows of the document (of the project without one) with the rows of
    // the snapshot of `loadedId`, in one transaction ("load_budget_snapshot"); against a backend
    // without it step by step, a failed insert raised. Refused with neither a project nor a
    // document. With `mark` the document is first marked as based on the loaded row.
    QCoro::Task<> loadIntoDraft(qint64 loadedId, QString module, std::optional<qint64> draftId,
                                bool mark);
    // tr("Munkapéldány") + " MM.DD. HH:mm" of a local time.
    static QString parkName(const QDateTime &local);

    // The highest closed version number of the module and of "all", plus one; 1 when none.
    QCoro::Task<int> nextMajor(QString module);
    // "V<major><suffix>" of a row; none without an id, without the row or on any failure.
    QCoro::Task<std::optional<QString>> labelOf(std::optional<qint64> id);
    // Gives the main document an automatic name the next version's label; failures are ignored.
    QCoro::Task<> renameFoToNext(QString module);

    // Whether a main document's name is automatic: empty, "Fő budget", "Main budget", "V$kov" or
    // "V" + digits + at most one lower-case letter.
    static bool isAutomaticName(const QString &nev);
    // The name of a new document without a given one: tr("Új budget") + " MM.DD." of `today`.
    static QString newDocName(const QDate &today);
    // The tables of each module's rows, in snapshot order.
    static QStringList moduleTables(const QString &module);

private:
    backend::BackendClient &client() const;
    QCoro::Task<QList<BudgetVersion>> listShelf(QString module, QString status);
    QCoro::Task<> loadStepByStep(QJsonObject snapshot, QString module,
                                 std::optional<qint64> draftId);
    QPointer<backend::BackendClient> client_;
};
