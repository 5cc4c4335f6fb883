#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "models/budget_phase.h"
#include "models/day_col.h"
#include "models/team_member.h"
#include "platform/office/xlsx_sheet.h"

namespace backend {
class BackendClient;
}

// The crew plan as a one-sheet workbook "labour": every active crew member day by day over the
// project's period, with phase, week and month bands, rates, day counts, costs and TOTAL LABOUR,
// as live formulas with their cached results. The workbook import reads the same layout back.
class LabourExportService {
public:
    explicit LabourExportService(backend::BackendClient &client);

    // Reads the project, the crew rows with their actuals, the phases and the period's holidays
    // and saves the workbook (uploading a copy to "02_Budget" while uploads are on). None when
    // there is no period. A period wider than a sheet's columns fails.
    QCoro::Task<std::optional<QString>> exportPlan(std::optional<QString> stage,
                                                   std::optional<QString> label);

    // The sheet of the plan (not yet framed).
    static XlsxSheet sheet(const QString &projectName, const QList<TeamMember> &rows,
                           const QList<DayCol> &days);
    // "<STAGE>_<PROJECT>_TEAM_PLAN[_<LABEL>]_<yyyy-mm-dd>.xlsx", every part cleaned.
    static QString fileName(const std::optional<QString> &stage, const QString &projectName,
                            const std::optional<QString> &label, const QDate &today);
    // The project's dates widened by every dated phase; none unless both ends exist in order.
    static std::optional<std::pair<QDate, QDate>> period(std::optional<QDate> start,
                                                         std::optional<QDate> end,
                                                         const QList<BudgetPhase> &phases);
    // The most day columns a sheet holds beside A to E.
    static constexpr int kMaxDays = 16384 - 5;

private:
    backend::BackendClient &client_;
};
