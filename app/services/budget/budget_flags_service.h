#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include "models/budget_item.h"

namespace backend {
class BackendClient;
}

// The flags of one sheet of the location budget (a row of `budget_lap_flags`): whether it counts
// in the totals, which of its categories are switched off, and its colour. A sheet without a row
// counts whole and has no colour.
struct LapFlag {
    bool aktiv = true;
    QSet<QString> offSzekciok;
    QString szin;

    bool operator==(const LapFlag &) const = default;
};

// The sheet flags of the current project; every budget document of the project shares them.
// Reads fall back to the rows last read; writes raise every failure and do nothing without a
// project.
class BudgetFlagsService {
public:
    explicit BudgetFlagsService(backend::BackendClient &client);

    // Sheet key -> flag. Without a project an empty map and no request.
    QCoro::Task<QMap<QString, LapFlag>> fetchAll();
    // The lines that count, in order: a line is left out when its sheet has a flag that is off or
    // switches the line's category off (a line without a category counts as "other").
    static QList<BudgetItem> aktivak(const QList<BudgetItem> &items,
                                     const QMap<QString, LapFlag> &flags);
    // Switches one category of the sheet on (`on`) or off, starting from `current`.
    QCoro::Task<> setSzekcio(QString lapKulcs, QString kategoria, bool on, QSet<QString> current);
    QCoro::Task<> setSzin(QString lapKulcs, QString szin);
    QCoro::Task<> setLapAktiv(QString lapKulcs, bool aktiv);

    // The map of flag rows; a later row of a key replaces an earlier one.
    static QMap<QString, LapFlag> fromRows(const QJsonArray &rows);
    // "budgetflags_<project id>".
    static QString cacheKey(const QString &projectId);

private:
    // Writes the named columns of the sheet's row, leaving its others as they are.
    QCoro::Task<> upsert(QString lapKulcs, QJsonObject columns);

    QPointer<backend::BackendClient> client_;
};
