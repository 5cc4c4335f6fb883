#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/budget_item.h"

class SyncQueue;

namespace backend {
class BackendClient;
}

// The optional values of a new line (BudgetService::addRow).
struct BudgetNewRow {
    std::optional<qint64> locationId = std::nullopt;
    std::optional<QString> lapNev = std::nullopt;
    std::optional<QString> megnevezes = std::nullopt;
    std::optional<double> mennyiseg = std::nullopt;
    std::optional<double> egysegar = std::nullopt;
};

// The optional values of a line update (BudgetService::updateRow).
struct BudgetRowOptions {
    std::optional<QString> deviza = std::nullopt;  // "HUF" when none
    std::optional<double> fxSzorzo = std::nullopt;  // HUF per unit of a foreign currency; 1 when none
    std::optional<QString> megjegyzes = std::nullopt;  // written only when given (an empty text clears)
};

// The lines of the location budget (`budget_items`), scoped by the current project and a
// location draft (budget_doc_context.h). Writes survive a lost connection: they are queued in the
// sync queue and mirrored in the disk cache list of their draft, and return as if they had
// worked; every other failure reaches the caller.
class BudgetService {
public:
    // `queue`: the sync queue offline writes go to (SyncQueue::instance() when none).
    explicit BudgetService(backend::BackendClient &client, SyncQueue *queue = nullptr);

    // The lines of the draft (`draftId`, else the active, else the main location draft, else
    // ensureFoDraft's answer), through the disk-cache race under cacheKey(draft), ordered by
    // location, line position and creation, empty values last.
    QCoro::Task<QList<BudgetItem>> fetchAll(std::optional<qint64> draftId = std::nullopt);

    using NewRow = BudgetNewRow;
    // A new line of the category: the given name (or empty), quantity (or 1) in "days",
    // multiplier 1, unit price (or 0) in HUF, on the given location's or free sheet. Returns the
    // new id (a temporary negative id when queued offline).
    QCoro::Task<std::optional<qint64>> addRow(QString kategoria, NewRow row = {});
    // The assistant's insert: every value given, the total their product, in HUF, not petty.
    QCoro::Task<> addItem(QString megnevezes, QString kategoria, double mennyiseg, QString egyseg,
                          double szorzo, double egysegar, std::optional<qint64> locationId);

    using RowOptions = BudgetRowOptions;
    // Writes the line's values and its HUF total: quantity × multiplier × unit price, times the
    // factor when the currency is not HUF.
    QCoro::Task<> updateRow(qint64 id, QString megnevezes, double mennyiseg, QString egyseg,
                            double szorzo, double egysegar, RowOptions options = {});
    // A copy of the line on its sheet (note, petty details and positions not copied), in the
    // line's own currency, its total (quantity or 1) × (multiplier or 1) × (unit price or 0),
    // converted with the project's rate when the currency is not HUF.
    QCoro::Task<> duplicateRow(BudgetItem item);
    // The line as it was read (every column but its id and position in the sheet), as a new
    // line: what undoing its deletion puts back. Returns the new id.
    QCoro::Task<std::optional<qint64>> restoreRow(BudgetItem item);
    QCoro::Task<> deleteRow(qint64 id);
    // Sets each line's position within its sheet; all writes run together, and the first
    // failure is raised once every one has ended.
    QCoro::Task<> setItemOrders(QList<QPair<qint64, int>> orders);
    // Sheet-wide writes of the current draft (or, without a known draft, of the current
    // project). With neither they are refused (std::runtime_error): they would reach every
    // project's lines. A sheet is a location's (`locationId`), else a free sheet's (`lapNev`),
    // else the general sheet.
    QCoro::Task<> setSheetOrder(int position, std::optional<qint64> locationId,
                                std::optional<QString> lapNev);
    QCoro::Task<> renameSheet(std::optional<QString> lapNev, std::optional<qint64> locationId,
                              QString newName);
    QCoro::Task<> deleteSheet(std::optional<QString> lapNev, std::optional<qint64> locationId);
    QCoro::Task<> setPetty(qint64 id, bool petty);

    // "budget_<project id, or np>_<draft, or 0>": the disk cache list of a draft's lines.
    static QString cacheKey(std::optional<qint64> draft);
    // The draft the writes target without asking the backend: active, else main, else none.
    static std::optional<qint64> draftId();
    // The filter of one sheet of the target draft; throws std::runtime_error with neither a
    // draft nor a project.
    static QJsonObject sheetWhere(std::optional<qint64> locationId, std::optional<QString> lapNev);

    // Reads from now on ask the network alone and raise when it does not answer, for figures
    // that are kept for good (an export, a closed version).
    void setNetworkOnly(bool on) { networkOnly_ = on; }

private:
    backend::BackendClient &client() const;
    QString ck() const;
    // The cache lists an offline write is mirrored in: the target draft's, and the one last read
    // when that was another.
    QStringList mirrorKeys() const;
    QCoro::Task<qint64> ins(QJsonObject row);
    QCoro::Task<> upd(qint64 id, QJsonObject patch);
    QCoro::Task<> del(qint64 id);
    QCoro::Task<> delWhere(QJsonObject where);
    QCoro::Task<> updWhere(QJsonObject where, QJsonObject patch);

    QPointer<backend::BackendClient> client_;
    bool networkOnly_ = false;
    SyncQueue *queue_;
    QString lastReadKey_;
};
