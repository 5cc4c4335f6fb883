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
    // The module key stays on the widget for the screen's lookups; a user sees only the title.
    layout->addWidget(title);
    layout->addStretch();
}
