#pragma once

#include <QString>
#include <QWidget>

// A budget module view that is not built yet: its name and its class, centred.
class BudgetModulePlaceholder : public QWidget {
    Q_OBJECT
public:
    BudgetModulePlaceholder(const QString &label, const QString &module, QWidget *parent = nullptr);
    const QString &module() const { return module_; }

private:
    QString module_;
};
