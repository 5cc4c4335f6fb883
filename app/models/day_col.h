#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>

#include "models/budget_phase.h"

// One calendar day of a day range (a column of the day grids and the labour workbook): its date at local midnight, the phase that covers it and
// where it stands in the runs of phases and weeks.
struct DayCol {
    QDateTime date;
    QString phaseType;   // the covering phase's type, or "off"
    QString phaseLabel;  // its name, else its type upper-cased; empty when no phase covers the day
    int block = 0;       // index of the run of consecutive days with one phase type
    int week = 1;        // 1 on the block's first day, one more on every Monday after it
    bool weekend = false;
    bool holiday = false;
    std::optional<QString> holidayName;
    bool accent = false;

    QDate day() const { return date.date(); }
    // "yyyy-MM-dd" with the year padded to four digits.
    QString key() const { return dayKey(date.date()); }
    static QString dayKey(const QDate &date);

    bool operator==(const DayCol &) const = default;
};

// The columns of the days from `first` through `last` (calendar days, in date order; none when
// `last` is before `first`). A day takes the first phase in list order that covers it; a phase
// without a start or with fewer than one day covers nothing. `holidays` maps day keys to names,
// `accents` is a set of day keys.
QList<DayCol> buildDayCols(const QDate &first, const QDate &last, const QList<BudgetPhase> &phases,
                           const QMap<QString, QString> &holidays = {},
                           const QSet<QString> &accents = {});

