#pragma once

#include <QMap>
#include <QString>

#include "models/team_member.h"
#include "models/timesheet_entry.h"

// What one crew member was planned to cost and what the recorded days entitle them to. Only
// entries marked worked count; their overtime and kilometres too.
struct TimesheetFigures {
    int planDays = 0;
    double planCost = 0;    // plan days × day rate + the planned extras
    int actualDays = 0;
    double otHours = 0;
    double kmTotal = 0;
    double fuelCost = 0;    // kilometres × fuel money per km
    double actualCost = 0;  // actual days × day rate + hours × overtime rate + fuel: the entitlement

    static TimesheetFigures of(const TeamMember &member, const QMap<QString, TimesheetEntry> &days);
};
