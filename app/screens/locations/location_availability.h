#pragma once

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// The rules of a location's availability list: ranges {"from", "to", "status", optional "note"}
// with day keys yyyy-mm-dd (see AvailabilityCalendar).
namespace LocationAvailability {

// Noted ranges first, unchanged and in their order; then the ranges without a note laid day by
// day (a later range wins a day), merged into sorted, non-overlapping ranges {"from", "to",
// "status"} where neighbours of one status touching each other become one. Ranges without a
// note whose dates cannot be read are dropped; a missing status is "ok", any other value is
// read as its text.
QList<QJsonObject> normalize(const QList<QJsonObject> &ranges);

// The list after a click on `day`: the day steps "ok" -> "no" -> "maybe" -> none -> "ok". A day
// with its own single-day entry changes that entry; a day covered by a longer range without a
// note gets an entry of its own, or for none is cut out of that range. Where only a noted range
// decides the day, none cannot be expressed and the day steps on to "ok". Not normalised.
QList<QJsonObject> cycleDay(QList<QJsonObject> ranges, QDate day);

// The status the list gives the day: that of the last range containing it, "" when none does.
QString statusOf(const QList<QJsonObject> &ranges, QDate day);

// The short label of a range: "máj 5.", "máj 5–9.", "máj 30. – jún 2.", "dec 30. – 2026. jan 2.",
// with the year first ("2024. máj 5–9.") when the start is not in `currentYear`; month names
// through the translation table. "from → to" when a date cannot be read.
QString fmtRange(const QString &from, const QString &to, int currentYear);

QList<QVariantMap> toVariant(const QList<QJsonObject> &ranges);

// The day the range dialog's picker opens on: `wanted` moved into [first, last].
QDate clampPick(QDate wanted, QDate first, QDate last);

}  // namespace LocationAvailability
