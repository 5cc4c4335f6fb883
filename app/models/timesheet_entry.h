#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>

// One day of a crew member's timesheet (a row of `timesheet_entries`): whether the member
// worked, the overtime hours and the kilometres driven.
struct TimesheetEntry {
    bool dolgozott = true;
    double tulora = 0;
    double km = 0;

    bool operator==(const TimesheetEntry &) const = default;
};

// A project's timesheet: crew row id -> day key -> entry. A day without an entry is not worked.
using Timesheet = QHash<qint64, QMap<QString, TimesheetEntry>>;
