#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "models/budget_item.h"

class QGridLayout;
class QLabel;

// The overview of the location budget: one row per sheet with its sums in the four main
// categories and in total, and the "LOCATIONS TOTAL" row. Nothing in it can be edited.
class OverviewSheet : public QWidget {
    Q_OBJECT
public:
    explicit OverviewSheet(QWidget *parent = nullptr);

    // The lines that count (switched-off sheets and categories left out).
    void setItems(QList<BudgetItem> items);

    struct Row {
        QString key;
        QString nev;
        int sorrend = 9999;
        double sums[4] = {0, 0, 0, 0};
        double total = 0;
    };
    // The sheets in the order shown, named and ordered by each sheet's last line.
    static QList<Row> rows(const QList<BudgetItem> &items, bool hu);
    // The text of a cell (row 0 is the header, the last the totals row).
    QString cellText(int row, int column) const;
    int rowCount() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    QList<BudgetItem> items_;
    QWidget *table_ = nullptr;
    QGridLayout *grid_ = nullptr;
};
