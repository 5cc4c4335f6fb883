/*
 * Builds the key from the date's numbers, padding with zeros, independent of locale.
 */
#include "models/day_key.h"

QString dayKey(const QDate &date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}
