/*
 * Builds a transparent page whose zero-margin layout is filled by one timesheet tab, made as the
 * page's child with or without a backend client.
 */
#include "screens/budget/timesheet/timesheet_screen.h"

#include <QVBoxLayout>

#include "screens/budget/timesheet/budget_timesheet_tab.h"

namespace {
// Both constructors call this first, so the object name and the unpainted background are the same
// whichever one ran.
void transparent(QWidget *w) {
    w->setObjectName(QStringLiteral("TimesheetScreen"));
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setAutoFillBackground(false);
}
}  // namespace

TimesheetScreen::TimesheetScreen(QWidget *parent) : QWidget(parent) {
    transparent(this);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    tab_ = new BudgetTimesheetTab(this);
    l->addWidget(tab_);
}

TimesheetScreen::TimesheetScreen(backend::BackendClient &client, QWidget *parent) : QWidget(parent) {
    transparent(this);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    tab_ = new BudgetTimesheetTab(client, this);
    l->addWidget(tab_);
}
