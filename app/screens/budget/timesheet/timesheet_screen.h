#pragma once

#include <QWidget>

class BudgetTimesheetTab;

namespace backend {
class BackendClient;
}

// The page of the shell's "timesheet" tab: a transparent page whose whole body is the tab.
class TimesheetScreen : public QWidget {
    Q_OBJECT
public:
    explicit TimesheetScreen(QWidget *parent = nullptr);
    TimesheetScreen(backend::BackendClient &client, QWidget *parent = nullptr);
    BudgetTimesheetTab *tab() const { return tab_; }

private:
    BudgetTimesheetTab *tab_ = nullptr;
};
