#pragma once

#include <QDate>
#include <QString>

// The day key of a calendar day: the year padded to four digits, the month and the day to two,
// joined by hyphens (1 May 2026 is "2026-05-01"). Every day map of the budget (guard shifts, hold
// days, crew plan days, day columns) is keyed by it; sorting the keys as text sorts them by date.
QString dayKey(const QDate &date);
