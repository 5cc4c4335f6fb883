#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/budget_version.h"

// The standalone page of a shared version: every text from the version, the project and the
// translations is escaped, and nothing is ever written into an attribute.
namespace BudgetSharePage {

// The whole page: `row` is the version's row ("snapshot, nev, custom_name, …, module"),
// `module` the caller's module, `projekt` the project's working title.
QString html(const BudgetVersion &version, const QString &module, const QJsonObject &row,
             const QJsonObject &snapshot, const QString &projekt);
// The sections of the module ("all": every section).
QString body(const QString &module, const QJsonObject &snapshot);
// One titled table; nothing without rows. With a total, a last "sum" row.
QString tabla(const QString &title, const QStringList &heads, const QList<QStringList> &rows,
              const QList<bool> &right, std::optional<double> total = std::nullopt);
// The sum of "osszeg" over the rows.
double sum(const QList<QJsonObject> &rows);
// 1234.5 → "1 234,50" (no-break spaces), negative with U+2212; a text that is no number escaped.
QString num(const QJsonValue &value);
QString esc(const QString &text);
// The module label of the page: "Location budget", "Secu budget", "Team / Labour",
// "Topsheet", "Teljes budget"; another key as it is.
QString moduleLabel(const QString &module);

}  // namespace BudgetSharePage
