#pragma once

#include "screens/budget/budget_module_placeholder.h"

// The budget screen's "Location budget" view; shows its name until the module is built.
class BudgetLocationTab : public BudgetModulePlaceholder {
    Q_OBJECT
public:
    explicit BudgetLocationTab(QWidget *parent = nullptr)
        : BudgetModulePlaceholder(QStringLiteral("Location budget"), QStringLiteral("BudgetLocationTab"), parent) {}
};
