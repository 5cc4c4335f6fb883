#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The signed-in user's membership of one team: the team's id and name, the user's role there and
// the module keys the user may open. Built from a `team_members` row joined with its `teams` row.
// An immutable value; two teams are equal when every field is.
struct Team {
    QString id;
    QString nev;
    QString szerep = QStringLiteral("member");  // "owner", "member", ...
    // The module keys ("pool", "budget", "budget_loc", "timesheet_all", ...). None means every
    // module; an empty list means none.
    std::optional<QStringList> jogok;

    bool isOwner() const;
    // An owner, or a member without a rights list, or one whose list holds `key`.
    bool canTab(const QString &key) const;
    // A budget part ("loc", "secu", "team", "timesheet", "petty", "topsheet"). Once any right
    // begins with "budget_", only "budget_<sub>" opens the part; otherwise "budget" opens all.
    bool canBudgetTab(const QString &sub) const;
    // Whether the shell shows the module tab `key`: "timesheet" by its budget part; "budget"
    // when the list holds it or opens any part the budget screen shows (a member with only
    // "budget_petty" reaches the petty cash tab); every other key by `canTab`.
    bool canShellTab(const QString &key) const;
    // Whether the member sees every crew member's timesheet.
    bool timesheetAll() const;

    // Membership rows, as the team list reads them ("szerep, jogok, teams(id, nev)"), to teams in
    // the rows' order. A row whose joined team is missing, not an object, or without an id is
    // skipped; so is a row that is not an object.
    static QList<Team> listFromRows(const QJsonArray &rows);

    bool operator==(const Team &) const = default;
};
