#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The rules of a member's rights list (`team_members.jogok`), for the team a member is in and for
// the owner's access dialog. A list of none grants everything; an empty list grants nothing.
// The budget is one module ("budget") with six parts ("budget_loc", ...): once the list holds any
// part, each part needs itself; otherwise "budget" opens every part.
namespace team_rights {

inline const QString kBudget = QStringLiteral("budget");
inline const QString kBudgetPrefix = QStringLiteral("budget_");

// The six budget parts, in the dialog's order.
const QStringList &budgetPartKeys();
// The parts the budget screen shows as its tabs, by short name: "loc", "secu", "team", "petty",
// "topsheet" (the timesheet is a tab of the shell of its own).
const QStringList &budgetScreenParts();
// The view-all keys: "timesheet_all", "rates_all", "todo_all".
const QStringList &viewAllKeys();

bool anyBudgetPart(const QStringList &jogok);

// Whether the list grants `key`: none grants everything; a budget part needs itself once the
// list holds any part, else "budget"; any other key needs itself.
bool grants(const std::optional<QStringList> &jogok, const QString &key);

// What a member may open: the owner everything; others by their list.
bool canTab(bool owner, const std::optional<QStringList> &jogok, const QString &key);
// A budget part by its short name ("loc", "secu", "team", "timesheet", "petty", "topsheet").
bool canBudgetTab(bool owner, const std::optional<QStringList> &jogok, const QString &sub);
bool timesheetAll(bool owner, const std::optional<QStringList> &jogok);

// The list to edit: none becomes `everyKey`; "budget" without any part gains all six parts.
QStringList expanded(const std::optional<QStringList> &jogok, const QStringList &everyKey);
// The list after switching a module on or off ("budget" brings or takes all its parts).
QStringList withModule(const std::optional<QStringList> &jogok, const QStringList &everyKey,
                       const QString &key, bool on);
// The list after checking or unchecking a budget part or a view-all key (a budget part brings
// "budget" along; the last part unchecked takes it away).
QStringList withPart(const std::optional<QStringList> &jogok, const QStringList &everyKey,
                     const QString &key, bool on);

}  // namespace team_rights
