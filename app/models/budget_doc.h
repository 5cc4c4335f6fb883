#pragma once

#include <QString>
#include <optional>

// One budget document of a module: a draft row of `budget_versions` shown as a tab (`nyitva`),
// one of them the module's main document (`fo`), with the label of the version it came from.
struct BudgetDoc {
    qint64 id = 0;
    QString nev;
    bool fo = false;
    bool nyitva = true;
    std::optional<QString> basedOnLabel;

    bool operator==(const BudgetDoc &) const = default;
};
