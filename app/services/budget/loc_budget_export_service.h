#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/budget_item.h"
#include "platform/office/xlsx_sheet.h"

namespace backend {
class BackendClient;
}

// The location budget as a workbook: a sheet "TOP" and one sheet per budget sheet with active
// lines, laid out like a paper location budget with live formulas and their cached results.
class LocBudgetExportService {
public:
    explicit LocBudgetExportService(backend::BackendClient &client);

    // The project's values the workbook uses.
    struct Project {
        QString name;           // "projekt" when there is no project
        double rate = 330;      // HUF per unit; 330 when none or not above 0
        QString currency;       // upper case, "USD" when none
        static Project current();
    };

    // Loads the flags and the active lines of the location document and writes the workbook
    // into the Downloads folder (and the project's "02_Budget" folder while uploads are on).
    // None when no line is active (nothing written).
    QCoro::Task<std::optional<QString>> exportBudget(QString stage, QString label);

    // The sheets of the workbook, TOP first (not yet framed).
    static QList<XlsxSheet> sheets(const QList<BudgetItem> &active, const QString &stage,
                                   const QString &label, const Project &project, const QDate &today);
    // The worksheet names of the groups, in order (upper case, the seven characters to blanks,
    // 26 characters, "LAP<n>", "_<k>" for a name taken; "TOP" is taken).
    static QStringList sheetCodes(const QStringList &groups);
    // "<STAGE>_<PROJECT>_LOC_BUDGET[_<LABEL>]_<yyyy-mm-dd>.xlsx", every part cleaned.
    static QString fileName(const QString &stage, const QString &projectName, const QString &label,
                            const QDate &today);
    // TOP's title: the stage (or "PRELIMINARY"), " LOCATION BUDGET", the label, d/m/yy.
    static QString title(const QString &stage, const QString &label, const QDate &today);
    // "'<name>'" with apostrophes doubled, as formulas name sheets.
    static QString quoted(const QString &sheet);

    // Saves the bytes under `fileName` through BudgetExportFile::save. Returns the local path.
    QCoro::Task<QString> save(QByteArray bytes, QString projectName, QString stage, QString label);

private:
    backend::BackendClient &client_;
};
