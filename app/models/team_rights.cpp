/*
 * Decides what a rights list opens and produces edited lists for the access dialog. The checks
 * read the list as stored, where "budget" alone implies all its parts. The editing functions first
 * call expanded, which writes the implied rights out, and then add or remove keys. They return a
 * new list and leave the stored one untouched.
 */
#include "models/team_rights.h"

#include <algorithm>

namespace team_rights {

namespace {

void appendAbsent(QStringList &list, const QString &key) {
    if (!list.contains(key)) list.append(key);
}

}  // namespace

const QStringList &budgetPartKeys() {
    static const QStringList keys{
        QStringLiteral("budget_loc"),   QStringLiteral("budget_secu"),
        QStringLiteral("budget_team"),  QStringLiteral("budget_timesheet"),
        QStringLiteral("budget_petty"), QStringLiteral("budget_topsheet"),
    };
    return keys;
}

const QStringList &budgetScreenParts() {
    static const QStringList keys{QStringLiteral("loc"), QStringLiteral("secu"),
                                  QStringLiteral("team"), QStringLiteral("petty"),
                                  QStringLiteral("topsheet")};
    return keys;
}

const QStringList &viewAllKeys() {
    static const QStringList keys{QStringLiteral("timesheet_all"), QStringLiteral("rates_all"),
                                  QStringLiteral("todo_all")};
    return keys;
}

bool anyBudgetPart(const QStringList &jogok) {
    // The prefix ends in an underscore, so the module key "budget" itself does not count as a
    // part.
    return std::any_of(jogok.cbegin(), jogok.cend(),
                       [](const QString &k) { return k.startsWith(kBudgetPrefix); });
}

bool grants(const std::optional<QStringList> &jogok, const QString &key) {
    if (!jogok) return true;
    if (key.startsWith(kBudgetPrefix)) {
        // With {"budget", "budget_loc"}, "budget_loc" is granted and "budget_secu" is not; with
        // {"budget"} alone both are.
        if (anyBudgetPart(*jogok)) return jogok->contains(key);
        return jogok->contains(kBudget);
    }
    return jogok->contains(key);
}

bool canTab(bool owner, const std::optional<QStringList> &jogok, const QString &key) {
    // A plain lookup without the part rule: a list of only {"budget_loc"} does not open "budget"
    // here.
    return owner || !jogok || jogok->contains(key);
}

bool canBudgetTab(bool owner, const std::optional<QStringList> &jogok, const QString &sub) {
    return owner || grants(jogok, kBudgetPrefix + sub);
}

bool timesheetAll(bool owner, const std::optional<QStringList> &jogok) {
    return owner || !jogok || jogok->contains(QStringLiteral("timesheet_all"));
}

QStringList expanded(const std::optional<QStringList> &jogok, const QStringList &everyKey) {
    QStringList list = jogok ? *jogok : everyKey;
    // Spelling the parts out lets one be removed while the others stay: {"budget"} without
    // "budget_loc" must leave five parts, not an unchanged "budget".
    if (list.contains(kBudget) && !anyBudgetPart(list)) list += budgetPartKeys();
    return list;
}

QStringList withModule(const std::optional<QStringList> &jogok, const QStringList &everyKey,
                       const QString &key, bool on) {
    QStringList list = expanded(jogok, everyKey);
    if (on) {
        appendAbsent(list, key);
        // Parts already in the list are not added twice, so {"budget_loc"} gains "budget" and the
        // five other parts.
        if (key == kBudget)
            for (const QString &part : budgetPartKeys()) appendAbsent(list, part);
    } else {
        list.removeOne(key);
        // The parts must go too, since a remaining "budget_loc" would still open its part without
        // "budget".
        if (key == kBudget)
            list.removeIf([](const QString &k) { return k.startsWith(kBudgetPrefix); });
    }
    return list;
}

QStringList withPart(const std::optional<QStringList> &jogok, const QStringList &everyKey,
                     const QString &key, bool on) {
    QStringList list = expanded(jogok, everyKey);
    const bool part = key.startsWith(kBudgetPrefix);
    if (on) {
        appendAbsent(list, key);
        if (part) appendAbsent(list, kBudget);
    } else {
        list.removeOne(key);
        // A "budget" left without parts would be read as granting all of them, so unchecking the
        // last part would reopen the whole budget.
        if (part && !anyBudgetPart(list)) list.removeOne(kBudget);
    }
    return list;
}

}  // namespace team_rights
