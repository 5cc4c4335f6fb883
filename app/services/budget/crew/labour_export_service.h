#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "models/budget_phase.h"
#include "models/day_col.h"
#include "models/team_member.h"
#include "platform/office/xlsx_sheet.h"

namespace backend {
class BackendClient;
}

// The crew plan as the one-sheet workbook "labour": every active crew row day by day over the
// project period with phase, week and month bands, rates, days, costs with live formulas, the
// extra items and TOTAL LABOUR.
class LabourExportService {
public:
    explicit LabourExportService(backend::BackendClient &client);

    // A sheet holds at most this many columns.
    static constexpr int kMaxColumns = 16384;

    // The project's dates widened by every dated phase; none unless both ends exist and the end
    // is not before the start. Then widened by every planned day (above 0, keyed by its date) of a
    // crew row the sheet lists (active, no lump sum), so each such day has its column.
    static std::optional<std::pair<QDate, QDate>> period(std::optional<QDate> start, std::optional<QDate> end,
                                                         const QList<BudgetPhase> &phases,
                                                         const QList<TeamMember> &members = {});
    // The sheet (not yet framed). A crew row's cached days and cost count only its planned days
    // that have a column, as its formulas do. Throws when the days do not fit a sheet.
    static XlsxSheet sheet(const QString &projectName, const QList<DayCol> &cols,
                           const QList<TeamMember> &members);
    // "<STAGE>_<PROJECT>_TEAM_PLAN[_<LABEL>]_<yyyy-mm-dd>.xlsx", every part cleaned.
    static QString fileName(const QString &stage, const QString &projectName, const QString &label,
                            const QDate &today);

    // Reads the plan and writes the workbook into the Downloads folder (and "02_Budget" while
    // uploads are on); none when there is no period.
    QCoro::Task<std::optional<QString>> exportPlan(QString stage, QString label);

private:
    backend::BackendClient &client_;
};
