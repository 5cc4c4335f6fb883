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

// What the pool screen hands the list: what both views take.
struct ListaArgs : PoolViewArgs {};

// The pool's list view: one compact row per location, painted, only those in view. A row is a
// drag source of its location and, as a whole, a merge target of any other; at its right sit the
// status chip and the card menu button.
class Lista : public PoolPaintedView {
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
    QRect chipRect(qsizetype index) const override;
    QRect menuRect(qsizetype index) const;
    QRect menuButtonRect(qsizetype index) const override { return menuRect(index); }
    QRectF photoRect(qsizetype index) const;
    qsizetype indexAt(const QPointF &pos) const override;
    // The row a drag hovers (its merge target), and the dragged row.
    std::optional<qint64> hoverId() const { return hoverId_; }
    std::optional<qint64> dragId() const { return dragId_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void setHover(std::optional<qint64> id);
    PoolViewArgs &viewArgs() override { return args_; }
    void startDrag(qsizetype index) override;
    void paintRow(QPainter &p, qsizetype index);

    ListaArgs args_;
    PoolThumb thumb_{viewport(), 128, 100};
    std::optional<qint64> hoverId_, dragId_;
    qsizetype mouseOver_ = -1;
};
