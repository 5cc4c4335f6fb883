#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <optional>

#include "models/sec_location.h"
#include "models/security_fee.h"
#include "models/security_line.h"
#include "models/security_params.h"
#include "platform/office/xlsx_sheet.h"

namespace backend {
class BackendClient;
}

// The security budget of the current project's security document as a workbook of three sheets:
// "TOPSHEET" (parameters and cost breakdown), "BUDGET" (every guard line day by day, the fees and
// the totals) and "LOCATIONS" (the places and their dates), with live formulas and their cached
// results, saved in the Downloads folder (and in "02_Budget" while uploads are on).
class SecuBudgetExportService {
public:
    explicit SecuBudgetExportService(backend::BackendClient &client);

    // Reads the rates, schedule, lines and fees and writes the workbook. None when the schedule is
    // empty or no place has a day. A failed read (fees included) ends it with that failure.
    QCoro::Task<std::optional<QString>> exportBudget(QString stage, QString label);

    struct Input {
        SecurityParams params;
        QList<SecLocation> locs;
        QList<SecurityLine> lines;
        QList<SecurityFee> fees;
        QString projectName = QStringLiteral("projekt");
        double fxRate = 330;  // above 0
        QString currency = QStringLiteral("USD");
    };
    // The three sheets in the order "TOPSHEET", "BUDGET", "LOCATIONS" (not yet framed); none when
    // nothing is to be exported. Throws when the day range is wider than a sheet.
    static std::optional<QList<XlsxSheet>> sheets(const Input &in, const QString &stage,
                                                  const QString &label, const QDate &today);
    // "<STAGE>_<PROJECT>_SECU_BUDGET[_<LABEL>]_<yyyy-mm-dd>.xlsx", every part cleaned.
    static QString fileName(const QString &stage, const QString &projectName, const QString &label,
                            const QDate &today);
    // "12", "7.5".
    static QString oraSzam(double hours);

    // Saves the bytes under `fileName` through BudgetExportFile::save. Returns the local path.
    QCoro::Task<QString> save(QByteArray bytes, QString projectName, QString stage, QString label);

private:
    backend::BackendClient &client_;
};
