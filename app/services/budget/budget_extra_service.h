#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/budget_extra.h"

namespace backend {
class BackendClient;
}

// The top sheet's free extra lines (`budget_extras`) of the top-sheet document: the active one,
// else the main draft. Reads fall back to the rows last read for the same document; writes have
// no offline queue and raise every failure.
class BudgetExtraService {
public:
    explicit BudgetExtraService(backend::BackendClient &client);

    // Oldest first. On any failure the rows saved under cacheKey(draft) answer; with none saved
    // the failure is raised.
    QCoro::Task<QList<BudgetExtra>> fetchAll();
    // An empty line with amount 0; returns its id.
    QCoro::Task<qint64> addRow();
    // Writes the name, and the amount when one is given.
    QCoro::Task<> updateRow(qint64 id, QString megnevezes, std::optional<double> osszeg);
    QCoro::Task<> deleteRow(qint64 id);

    // "budgetextra_<project id, or np>_<draft, or 0>".
    static QString cacheKey(std::optional<qint64> draft);

private:
    backend::BackendClient &client() const;
    QCoro::Task<std::optional<qint64>> draft();

    QPointer<backend::BackendClient> client_;
};
