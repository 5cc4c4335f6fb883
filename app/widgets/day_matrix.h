#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "models/budget_phase.h"
#include "models/day_col.h"

class QLabel;
class QPainter;
class QScrollArea;
class QScrollBar;
class QStackedWidget;
class QTimer;
class DayMatrixCanvas;

// One row of a day matrix: the caller's key and its number for each day (0 when none).
struct DayMatrixRow {
    qint64 id = 0;
    std::function<double(const DayCol &)> value;
};

// What a band drag changes: the whole phase, its first day or its last day.
enum class DayMatrixBandDragMode { move, start, end };

// What a day matrix shows and whom it tells about the user's edits. Callbacks that return a task
// are awaited; the matrix takes no new gesture until the task ends.
struct DayMatrixConfig {
    QList<DayCol> days;
    QList<DayMatrixRow> rows;
    int labelWidth = 220;
    int dayWidth = 26;
    int rowHeight = 36;
    // The view shown in the label column for a row (the matrix owns it).
    std::function<QWidget *(const DayMatrixRow &, QWidget *parent)> labelBuilder;
    // Paints one cell: the row, the day, the value to show and the cell's rectangle.
    std::function<void(QPainter &, const DayMatrixRow &, const DayCol &, double, const QRect &)>
        cellBuilder;
    // Painting worked days is on only with this: the row, the consecutive days painted, the value.
    std::function<QCoro::Task<>(const DayMatrixRow &, QList<DayCol>, double)> onPaint;
    // The value a stroke starting on the row and day writes, or none (then the stroke toggles).
    std::function<std::optional<double>(const DayMatrixRow &, const DayCol &)> paintValue;
    // A long press on a day's header.
    std::function<QCoro::Task<>(const DayCol &)> onDayMenu;
    // Band dragging is on only with this: the block index, the step in days and the mode.
    std::function<QCoro::Task<>(int, int, DayMatrixBandDragMode)> onBand;
    // Shown above the label column level with the day headers (the matrix owns it).
    QWidget *corner = nullptr;
    // A row's height, or none for the default.
    std::function<std::optional<int>(const DayMatrixRow &)> rowHeightOf;
    // A long press on a cell (the stroke it began is dropped).
    std::function<QCoro::Task<>(const DayMatrixRow &, const DayCol &)> onCellLongPress;
    // A cell's tooltip text (none when empty).
    std::function<QString(const DayMatrixRow &, const DayCol &)> cellTip;
    // What a row's label shows, as a key: a row whose key is unchanged keeps the label view it
    // has when the matrix is given new data (none: every label is built anew).
    std::function<QString(const DayMatrixRow &)> labelKey;
    // Brings a row's label view up to date in place when only what it can change differs
    // (true), so that a row refresh builds nothing; false: the view is built anew.
    std::function<bool(QWidget *label, const DayMatrixRow &)> labelUpdate;
};

// What the matrix is doing with the pointer: the hovered and the dragged band, the painted row.
struct DayMatrixState {
    std::optional<int> hoverBlock;
    bool hoverEdge = false;
    std::optional<int> dragBlock;
    double dragDistance = 0;
    DayMatrixBandDragMode dragMode = DayMatrixBandDragMode::move;
    int dragStep = 0;
    std::optional<qint64> paintRow;  // the painted row's id
    int paintStart = 0;
    int paintEnd = 0;
    double paintValue = 0;
};

// The days-by-rows grid of the budget: one 26-wide column per day, one line per row, the phases
// as coloured bands over week numbers and day headers. Only the columns in view are painted, so
// a range of years scrolls like one of weeks. Edits reach the caller only through the callbacks.
class DayMatrix : public QWidget {
    Q_OBJECT
public:
    static constexpr int bandHeight = 22;
    static constexpr int weekHeight = 18;
    static constexpr int headerHeight = 34;
    static constexpr int headTop = bandHeight + weekHeight;  // the rows above the day headers
    static constexpr int cellsTop = headTop + headerHeight;
    static constexpr int edgeZone = 14;

    explicit DayMatrix(DayMatrixConfig config, QWidget *parent = nullptr);
    ~DayMatrix() override;

    // Shows other days and rows (the callbacks stay); labels are built anew.
    void setData(QList<DayCol> days, QList<DayMatrixRow> rows);
    // Shows another configuration of the same label width: the views of rows whose label key
    // is unchanged are kept, the rest are built anew.
    void setConfig(DayMatrixConfig config);
    // Shows the row's changed values: its label is updated in place where labelUpdate can, else
    // built anew, and its line repainted (every row is laid out again when its height changed).
    void refreshRow(qint64 id);

    const DayMatrixConfig &config() const { return config_; }
    const DayMatrixState &state() const { return state_; }
    // Blocks: the first day index and the day count of each.
    struct Block {
        int first = 0;
        int count = 0;
        QString type;
        QString label;
    };
    const std::vector<Block> &blocks() const { return blocks_; }
    int rowHeight(int row) const;
    int rowTop(int row) const;  // from the top of the cell lines

    // The parts, for tests and callers.
    QWidget *dayArea() const;
    QScrollBar *horizontalBar() const { return hbar_; }
    QScrollBar *verticalBar() const;
    QLabel *noRangeLabel() const { return noRange_; }
    bool showsNoRange() const;
    QWidget *labelColumn() const { return labels_; }
    // Whether a callback is still being awaited.
    bool isWaiting() const { return waiting_ > 0; }
    // Ends a drag or stroke without telling anyone.
    void cancelGesture();
    // Scrolls to these positions, also once the ranges that allow them exist.
    void restoreScroll(int horizontal, int vertical);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class DayMatrixCanvas;
    void rebuild();
    void retext();
    void updateRange();
    void setHover(std::optional<int> block, bool edge);
    void await(QCoro::Task<> task);

    DayMatrixConfig config_;
    DayMatrixState state_;
    std::vector<Block> blocks_;
    std::vector<int> rowTops_{0};  // one more than rows: the running tops
    std::vector<QPointer<QWidget>> rowLabels_;  // each row's label, as built
    std::vector<QString> rowLabelKeys_;         // and its key (empty: not to be kept)
    int waiting_ = 0;
    std::optional<int> pendingH_, pendingV_;

    QStackedWidget *pages_ = nullptr;
    QLabel *noRange_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    QWidget *labels_ = nullptr;
    QWidget *cornerBox_ = nullptr;
    DayMatrixCanvas *canvas_ = nullptr;
    QWidget *barRow_ = nullptr;
    QScrollBar *hbar_ = nullptr;
    QTimer *tipTimer_ = nullptr;
};
