#pragma once

#include <QJsonObject>
#include <QWidget>
#include <functional>

#include "models/budget_version_data.h"

class ProcessEndWatch;

// The viewer window: one closed version read-only, in a process of its own that starts nothing
// else of the program. Its record comes from the start's arguments ({"data", "lang", and the
// process id of the program that opened it under "opener"}).
//
// The view's close button hides the window. A hidden viewer that its opener can no longer show
// ends its process: once the opener has quit, hiding ends it, and so does the opener's quit
// while the window is hidden.
class BudgetViewerWindowApp : public QWidget {
public:
    explicit BudgetViewerWindowApp(const QJsonObject &args, QWidget *parent = nullptr);
    const BudgetVersionData &data() const { return data_; }
    // Whether the program that opened this viewer is known to have quit.
    bool openerGone() const;

    // What ends the viewer's process (the application's quit; tests put their own).
    static std::function<void()> &ender();

private:
    void hideByClose();

    BudgetVersionData data_;
    ProcessEndWatch *opener_ = nullptr;
    bool hiddenByClose_ = false;
};
