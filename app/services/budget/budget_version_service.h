#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/budget_doc.h"
#include "models/budget_version.h"

namespace backend {
class BackendClient;
}

// The rows of `budget_versions` the budget screen works with: a module's budget documents
// (drafts) and its version numbers. Every operation reads the current project and team when it
// runs; "the project filter" means `project_id` = the current project when one is open.
class BudgetVersionService {
public:
    explicit BudgetVersionService(backend::BackendClient &client);

    // The module's documents of the project: the main one first, then by id; renames the main
    // document first when its name is automatic (renameFoToNext).
    QCoro::Task<QList<BudgetDoc>> listDocs(QString module);
    // A new open, non-main, empty document: the trimmed name, or tr("Új budget") + " MM.DD.".
    QCoro::Task<qint64> createDoc(QString module, std::optional<QString> nev = std::nullopt);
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
    QPointer<backend::BackendClient> client_;
};
