#pragma once

#include <QList>
#include <QString>

#include "models/team_member.h"
#include "widgets/day_matrix.h"

class BudgetFmt;
class QWidget;

// The crew plan week by week: one column per week of each phase band, one row per crew row with
// its plan days and their day-rate cost per week, and the weekly totals. Read-only.
namespace crew_weekly {

struct Week {
    int band = 0;
    int week = 0;
    int firstColumn = 0;
    bool operator==(const Week &) const = default;
};

// The weeks of the columns in order: "off" days are skipped, and so is a day of the same band
// and week as the last week found.
QList<Week> weeks(const QList<DayCol> &cols);
int weekDays(const TeamMember &m, const QList<DayCol> &cols, int band, int week);
double weekCost(const TeamMember &m, const QList<DayCol> &cols, int band, int week);

// The view: "Név" / "Name", a column per week ("<PHASE>\nW<n>"), "Összesen" / "Total"; the rows of
// `crew`, and "HETI ÖSSZESEN" / "WEEKLY TOTAL" with the week sums and `totalLabour`.
QWidget *view(const BudgetFmt &fmt, const QList<DayCol> &cols, const QList<TeamMember> &crew,
              double totalLabour, bool hu, QWidget *parent);

}  // namespace crew_weekly
