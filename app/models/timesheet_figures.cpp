/*
 * Sums a member's worked days into hours, kilometres and cost, next to the planned cost.
 */
#include "models/timesheet_figures.h"

TimesheetFigures TimesheetFigures::of(const TeamMember &member,
                                      const QMap<QString, TimesheetEntry> &days) {
    TimesheetFigures f;
    const double rate = member.napidij.value_or(0);
    f.planDays = member.napok();
    f.planCost = f.planDays * rate + member.plannedExtras();
    for (const TimesheetEntry &e : days) {
        // A day marked as not worked adds nothing, even if it holds overtime or kilometres.
        if (!e.dolgozott) continue;
        ++f.actualDays;
        f.otHours += e.tulora;
        f.kmTotal += e.km;
    }
    f.fuelCost = f.kmTotal * member.fuelPerKm.value_or(0);
    f.actualCost = f.actualDays * rate + f.otHours * member.overtimeRate() + f.fuelCost;
    return f;
}
