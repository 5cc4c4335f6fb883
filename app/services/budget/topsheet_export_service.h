#pragma once

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QString>

#include "models/budget_extra.h"
#include "platform/office/xlsx_sheet.h"
#include "services/budget/budget_export_file.h"
#include "services/budget/loc_budget_export_service.h"
#include "services/budget/topsheet_totals.h"

namespace backend {
class BackendClient;
}

// The whole budget's top sheet as a workbook: the sheet "TOPSHEET" with every module's total,
// the extras and the full total in HUF and the project currency, and the sheet "LOCATIONS" with
// the location costs per location. Every formula cell carries its computed value.
class TopsheetExportService {
public:
    explicit TopsheetExportService(backend::BackendClient &client);

    // Reads the module totals (sheet flags, location lines, security rates, lines and fees, crew
    // plan) and the extras, one after the other, and writes the workbook into the exports folder
    // (and the project's "02_Budget" folder while uploads are on). A failed read ends the export
    // with its error (a TopsheetTotals::ReadError names the module).
    QCoro::Task<BudgetExportFile::Saved> exportWorkbook(QString stage, QString label);

    // The two sheets, not yet framed.
    static QList<XlsxSheet> sheets(const TopsheetTotals::Figures &figures, const QList<BudgetExtra> &extras,
                                   const LocBudgetExportService::Project &project, const QString &stage,
                                   const QString &label, const QDate &today);
    // "<STAGE|DRAFT>_<PROJECT>_TOPSHEET[_<LABEL>]_<yyyy-mm-dd>.xlsx", every part cleaned.
    static QString fileName(const QString &stage, const QString &projectName, const QString &label,
                            const QDate &today);

private:
    backend::BackendClient &client_;
};
