#pragma once

#include "screens/budget/budget_module_placeholder.h"

// The budget screen's "Security budget" view; shows its name until the module is built.
class BudgetSecurityTab : public BudgetModulePlaceholder {
    Q_OBJECT
public:
    explicit BudgetSecurityTab(QWidget *parent = nullptr)
        : BudgetModulePlaceholder(QStringLiteral("Security budget"), QStringLiteral("BudgetSecurityTab"), parent) {}
};
