#pragma once

#include <QJsonObject>
#include <QWidget>

#include "models/budget_version_data.h"

// The viewer window: one closed version read-only, in a process of its own that starts nothing
// else of the program. Its record comes from the start's arguments ({"data", "lang"}).
class BudgetViewerWindowApp : public QWidget {
public:
    explicit BudgetViewerWindowApp(const QJsonObject &args, QWidget *parent = nullptr);
    const BudgetVersionData &data() const { return data_; }

private:
    BudgetVersionData data_;
};
