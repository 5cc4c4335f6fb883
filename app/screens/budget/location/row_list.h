#pragma once

#include <QList>
#include <QSet>
#include <QWidget>
#include <functional>

class QFrame;
class QMimeData;
class QVBoxLayout;
class EditableRow;

// The lines of one category block, one under the other, with the separator lines of the
// preferences between them, and the drop slots of a dragged line (0 .. count: slot i above row
// i, the last below the last row). Only this block's lines are taken.
class RowList : public QWidget {
    Q_OBJECT
public:
    explicit RowList(QWidget *parent = nullptr);

    // Lays out these rows in this order (rows not listed are the caller's to delete).
    void setRows(const QList<EditableRow *> &rows);
    const QList<EditableRow *> &rows() const { return rows_; }

    // A line dropped on a slot: (line id, slot).
    std::function<void(qint64, int)> onDrop;
    // The slot a drag hovers, or -1.
    int hoveredSlot() const { return hovered_; }
    int slotAt(int y) const;
    // Whether a drag of this payload would be taken.
    bool accepts(const QMimeData *mime, qint64 *id = nullptr) const;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void relayout();
    void showSlot(int slot);

    QVBoxLayout *layout_ = nullptr;
    QList<EditableRow *> rows_;
    QList<QWidget *> separators_;
    QFrame *marker_ = nullptr;
    int hovered_ = -1;
};
