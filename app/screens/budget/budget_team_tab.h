#pragma once

#include "screens/budget/budget_module_placeholder.h"

// The budget screen's "Crew budget" view; shows its name until the module is built.
class BudgetTeamTab : public BudgetModulePlaceholder {
    Q_OBJECT
public:
    explicit BudgetTeamTab(QWidget *parent = nullptr)
        : BudgetModulePlaceholder(QStringLiteral("Crew budget"), QStringLiteral("BudgetTeamTab"), parent) {}
};
