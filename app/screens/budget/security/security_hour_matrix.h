#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <vector>
#include <optional>

#include "screens/budget/security/security_days.h"

class BudgetSecurityTab;
class QScrollBar;

namespace secu_matrix {

// The fixed left block: the header, the grey row beside the dates, one row per guard line with
// its place, pool name, cost, type, rate and shifts, the rules between places and the footer.
class LeftBlock : public QWidget {
    Q_OBJECT
public:
    explicit LeftBlock(BudgetSecurityTab &tab, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // Where the phase fill icon of a place's first row sits.
    QRect boltRect(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    BudgetSecurityTab &tab_;
};

// The day columns: labels and dates, the cells of every line, the rules and the totals row.
// Mouse presses select (Shift extends, a drag moves the end); touch and stylus select on a tap
// and drag the columns sideways.
class DayContent : public QWidget {
    Q_OBJECT
public:
    explicit DayContent(BudgetSecurityTab &tab, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    void touchPress(const QPointF &pos);
    void touchRelease(const QPointF &pos);
    BudgetSecurityTab &tab_;
    int touchScrollStart_ = 0;
    qreal touchGlobalX_ = 0;
};

// The day block's sideways scroller: a wheel turned mostly sideways scrolls it, any other wheel
// goes on to the page around the matrix.
class DayScroll : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent *event) override;
};

}  // namespace secu_matrix

// The security hour matrix: one row per guard line grouped by place, one 34-pixel column per day
// of the schedule. It reads everything from its tab, which holds the selection and the data.
class SecurityHourMatrix : public QWidget {
    Q_OBJECT
public:
    explicit SecurityHourMatrix(BudgetSecurityTab &tab, QWidget *parent = nullptr);

    // Takes the tab's current rows, days and counts (after a load or an edit of counts).
    void refresh();
    // Repaints the cells (after a selection change or a typed digit).
    void repaintCells();

    QScrollBar *hScroll() const;
    secu_matrix::DayContent *dayContent() const { return content_; }
    secu_matrix::LeftBlock *leftBlock() const { return left_; }
    secu_matrix::DayScroll *dayScroll() const { return scroll_; }

    // Data of the last refresh, read by the blocks.
    const QList<secu_days::Row> &rows() const { return rows_; }
    const QList<int> &blocks() const { return blocks_; }
    double count(int row, const QString &key) const;
    // The sum of a row's counts over the day columns `c0` to `c1` (inclusive), from running sums
    // kept at each refresh, so a large selection costs one step per row.
    double rangeCount(int row, int c0, int c1) const;
    // The day columns of the last refresh.
    int columnCount() const { return columns_; }
    double dayTotal(const QString &key) const;
    // 30 once a day's rounded total has more than 3 digits, else 24.
    int totalsHeight() const { return totalsHeight_; }
    int contentHeight() const;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    BudgetSecurityTab &tab_;
    secu_matrix::LeftBlock *left_ = nullptr;
    secu_matrix::DayScroll *scroll_ = nullptr;
    secu_matrix::DayContent *content_ = nullptr;
    QList<secu_days::Row> rows_;
    QList<int> blocks_;
    // The day columns' keys and their column.
    QHash<QString, int> column_;
    // Per row, its count of each day column, and its counts of days off the columns.
    QList<std::vector<double>> counts_;
    QList<QHash<QString, double>> offColumns_;
    // Per row, the running sum of its counts over the day columns (one more entry than columns).
    QList<std::vector<double>> runningCounts_;
    int columns_ = 0;
    // Every line's counts summed per day column, and per day off the columns.
    std::vector<double> columnTotals_;
    QHash<QString, double> offColumnTotals_;
    int totalsHeight_ = 24;
};
