#pragma once

#include <QWidget>
#include <functional>

#include "models/budget_version_data.h"

// One closed version, read-only, from its record alone: the locked-version bar over the
// module's rows (location lines by sheet, the top sheet's totals and extras, or one plain table
// per snapshot table). Amounts are HUF with the second figure at the record's rate. Nothing can
// be edited or selected.
class BudgetVersionView : public QWidget {
public:
    // `onClose`, when given, adds the bar's close button (the viewer window's).
    explicit BudgetVersionView(BudgetVersionData data, std::function<void()> onClose = {},
                               QWidget *parent = nullptr);

    const BudgetVersionData &data() const { return data_; }

    // "1 235 HUF" and "3 EUR" at the record's rate, in the Hungarian pattern.
    QString huf(double amount) const;
    QString fx(double amount) const;

private:
    QWidget *lockedBar();
    QWidget *locPage();
    QWidget *topPage();
    QWidget *tablesPage();

    BudgetVersionData data_;
    std::function<void()> onClose_;
};
