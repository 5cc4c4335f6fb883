#pragma once

#include <QList>
#include <QWidget>
#include <functional>

class QVBoxLayout;
class EditableRow;

// The lines of one category block, one under the other, with the separator lines of the
// preferences between them.
class RowList : public QWidget {
    Q_OBJECT
public:
    explicit RowList(QWidget *parent = nullptr);

    // Lays out these rows in this order (rows not listed are the caller's to delete).
    void setRows(const QList<EditableRow *> &rows);
    const QList<EditableRow *> &rows() const { return rows_; }

private:
    void relayout();

    QVBoxLayout *layout_ = nullptr;
    QList<EditableRow *> rows_;
    QList<QWidget *> separators_;
};
