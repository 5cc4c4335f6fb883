/*
 * Builds the user's memberships from joined rows and answers what each membership may open. The
 * access checks hold no rules of their own: they pass the owner flag and jogok to team_rights, and
 * canShellTab combines the module and budget part checks for the shell. listFromRows reads
 * leniently, so a malformed row is dropped instead of failing the list.
 */
#include "models/team.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <algorithm>

#include "models/team_rights.h"

namespace {

QString textForm(const QJsonValue &value) {
    if (value.isString()) return value.toString();
    if (value.isNull() || value.isUndefined()) return QStringLiteral("null");
    if (value.isBool() || value.isDouble()) return value.toVariant().toString();
    return QString::fromUtf8(QJsonDocument(value.isArray() ? QJsonDocument(value.toArray())
                                                           : QJsonDocument(value.toObject()))
                                 .toJson(QJsonDocument::Compact));
}

}  // namespace

bool Team::isOwner() const {
    return szerep == QStringLiteral("owner");
}

bool Team::canTab(const QString &key) const {
    return team_rights::canTab(isOwner(), jogok, key);
}

bool Team::canBudgetTab(const QString &sub) const {
    return team_rights::canBudgetTab(isOwner(), jogok, sub);
}

bool Team::canShellTab(const QString &key) const {
    if (key == QLatin1String("timesheet")) return canBudgetTab(key);
    if (key == team_rights::kBudget) {
        // A list of only {"budget_petty"} fails this test but passes the part test below. One of
        // only {"budget_timesheet"} fails both, as the budget screen has no timesheet tab.
        if (canTab(key)) return true;
        const QStringList &screenParts = team_rights::budgetScreenParts();
        return std::any_of(screenParts.cbegin(), screenParts.cend(),
                           [this](const QString &sub) { return canBudgetTab(sub); });
    }
    return canTab(key);
}

bool Team::timesheetAll() const {
    return team_rights::timesheetAll(isOwner(), jogok);
}

QList<Team> Team::listFromRows(const QJsonArray &rows) {
    QList<Team> out;
    for (const QJsonValue &value : rows) {
        if (!value.isObject()) continue;
        const QJsonObject row = value.toObject();
        const QJsonValue joined = row.value(QStringLiteral("teams"));
        if (!joined.isObject()) continue;
        const QJsonObject team = joined.toObject();
        const QJsonValue id = team.value(QStringLiteral("id"));
        if (id.isNull() || id.isUndefined()) continue;
        Team t;
        t.id = textForm(id);
        const QJsonValue nev = team.value(QStringLiteral("nev"));
        // The null test comes first because textForm would turn a null name into the text "null".
        t.nev = (nev.isNull() || nev.isUndefined()) ? QString() : textForm(nev);
        const QJsonValue szerep = row.value(QStringLiteral("szerep"));
        // Without a stored role the default "member" stays, so the row never counts as owner.
        if (!szerep.isNull() && !szerep.isUndefined()) t.szerep = textForm(szerep);
        const QJsonValue jogok = row.value(QStringLiteral("jogok"));
        // Anything but an array leaves jogok as none, which is not the same as an empty array.
        if (jogok.isArray()) {
            QStringList keys;
            for (const QJsonValue &j : jogok.toArray()) keys.append(textForm(j));
            t.jogok = keys;
        }
        out.append(std::move(t));
    }
    return out;
}
