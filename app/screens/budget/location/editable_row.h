#pragma once

#include <QWidget>
#include <functional>

#include "models/budget_item.h"
#include "screens/budget/location/sheet_context.h"

class QHBoxLayout;
class QLabel;

// One line of a location budget sheet in the columns of the block's header.
class EditableRow : public QWidget {
    Q_OBJECT
public:
    EditableRow(BudgetItem item, SheetContext context, QWidget *parent = nullptr);
    ~EditableRow() override;

    // The line as reloaded.
    void setItem(BudgetItem item);
    const BudgetItem &item() const { return item_; }

    std::function<void(int)> onMove;
    void setMovable(bool up, bool down);
    bool canMoveUp() const { return canUp_; }
    bool canMoveDown() const { return canDown_; }

private:
    void show_();

    BudgetItem item_;
    SheetContext ctx_;
    bool canUp_ = false, canDown_ = false;
    QList<QLabel *> cells_;
};
