#include "screens/budget/budget_module_placeholder.h"

#include <QLabel>
#include <QVBoxLayout>

#include "theme/theme.h"

BudgetModulePlaceholder::BudgetModulePlaceholder(const QString &label, const QString &module,
                                                 QWidget *parent)
    : QWidget(parent), module_(module) {
    setObjectName(QStringLiteral("budgetModulePlaceholder"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    auto *title = new QLabel(label, this);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(KvoFonts::font(KvoFonts::condensed(), 26, 700, 1.4));
    auto *name = new QLabel(module, this);
    name->setAlignment(Qt::AlignCenter);
    name->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(title);
    layout->addWidget(name);
    layout->addStretch();
}
