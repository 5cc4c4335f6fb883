#pragma once

#include "screens/budget/budget_module_placeholder.h"

// The budget screen's "Petty Cash" view; shows its name until the module is built.
class BudgetPettyTab : public BudgetModulePlaceholder {
    Q_OBJECT
public:
    explicit BudgetPettyTab(QWidget *parent = nullptr)
        : BudgetModulePlaceholder(QStringLiteral("Petty Cash"), QStringLiteral("BudgetPettyTab"), parent) {}
};
