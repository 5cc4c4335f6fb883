#pragma once

#include <QAbstractScrollArea>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/observable.h"
#include "models/location.h"
#include "screens/pool/pool_pointer.h"
#include "screens/pool/pool_grid.h"

class QMimeData;
class QPainter;

// What the pool screen hands the list.
struct ListaArgs {
    QList<Location> locations;
    std::function<void()> onChanged;
    std::function<void(const Location &)> onOpen;
    std::function<QCoro::Task<>(Location, QString)> onAction;
    std::function<bool(qint64)> selected;
    Observable<int> *selTick = nullptr;
    // A press on a row, with the modifiers held.
    std::function<void(const Location &, Qt::KeyboardModifiers)> onSelect;
    std::function<QCoro::Task<>(Location, Location)> onMerge;
    // A press on the list that no row takes.
    std::function<void()> onBackgroundTap;
};

// The pool's list view: one compact row per location, painted, only those in view. A row is a
// drag source of its location and, as a whole, a merge target of any other; at its right sit the
// status chip and the card menu button.
class Lista : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit Lista(QWidget *parent = nullptr);

    static constexpr double kRowHeight = 84;  // 64 px photo and 10 px inside on both sides
    static constexpr double kGap = 8;
    static constexpr double kSide = 32;
    static constexpr double kBottom = 24;

    void setArgs(ListaArgs args);
    const ListaArgs &args() const { return args_; }
    // Rows and their regions in viewport coordinates.
    QRectF rowRect(qsizetype index) const;
    QRect chipRect(qsizetype index) const;
    QRect menuRect(qsizetype index) const;
    QRectF photoRect(qsizetype index) const;
    qsizetype indexAt(const QPointF &pos) const;
    // The row a drag hovers (its merge target), and the dragged row.
    std::optional<qint64> hoverId() const { return hoverId_; }
    std::optional<qint64> dragId() const { return dragId_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    bool hu() const;
    std::optional<qint64> draggedOf(const QMimeData *mime) const;
    qsizetype indexOfId(qint64 id) const;
    void setHover(std::optional<qint64> id);
    void startDrag(qsizetype index);
    void paintRow(QPainter &p, qsizetype index);

    ListaArgs args_;
    PoolThumb thumb_{viewport(), 128, 100};
    std::optional<qint64> hoverId_, dragId_;
    PoolPress press_;
    qsizetype mouseOver_ = -1;
    QMetaObject::Connection tickConnection_;
};
