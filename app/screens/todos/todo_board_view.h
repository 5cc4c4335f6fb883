#pragma once

#include <QDate>
#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

#include "models/todo.h"
#include "screens/todos/todo_view_parts.h"

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class TodoScreen;

// The "board" view of the to-do tab: one column per status ("open", "doing", "done") with the
// filtered to-dos as cards; a card dragged onto another column takes its status.
class TodoBoardView : public QWidget {
    Q_OBJECT
public:
    explicit TodoBoardView(TodoScreen &screen, QWidget *parent = nullptr);
    // Cards a column draws at first, and again on each press of its "more" button.
    static constexpr int kCardPage = 60;
    // A column's width when the board is too narrow for three.
    static constexpr int kColumnWidth = 290;

    // Fills the columns again from the screen's state; typed quick-add texts stay, and so do
    // the pages of cards each column has opened.
    void rebuild();

    // The to-dos of one column in their order: dated before undated, by date, then by order.
    static QList<Todo> columnRows(const QList<Todo> &todos, const QString &status);
    // "Ma", "Holnap", "Tegnap" (translated) or "<month>.<day>." by the calendar days from today.
    static QString datumFelirat(const QDate &date, const QDate &today);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    TodoScreen &screen_;
    QScrollArea *scroll_ = nullptr;
    QWidget *body_ = nullptr;
    QHash<QString, QString> typed_;  // quick-add texts by column
    QHash<QString, int> pages_;      // pages of cards shown, by column (1 when missing)
    bool narrow_ = false;
};

// One column of the board, a drop target for the cards of the other columns.
class BoardColumn : public QFrame {
    Q_OBJECT
public:
    BoardColumn(TodoScreen &screen, const StatusDef &def, QWidget *parent);
    const QString &status() const { return status_; }
    // Whether a dragged to-do of this status may be dropped here (only from another column).
    bool accepts(const QString &todoStatus) const { return todoStatus != status_; }
    // The drop: the to-do takes this column's status through the screen's change; false (and
    // nothing sent) for a card of this column.
    bool dropTodo(const Todo &todo);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setHighlighted(bool on);
    TodoScreen &screen_;
    QString status_;
    StatusDef def_;
};

// One card of the board: title, description, subtask progress, date, category, contact and
// assignee; it toggles done, deletes under the pointer, opens on a click and is dragged.
class BoardCard : public HoverRow {
    Q_OBJECT
public:
    BoardCard(TodoScreen &screen, const Todo &todo, QWidget *parent);
    const Todo &todo() const { return todo_; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void restyle(bool hovered);
    TodoScreen &screen_;
    Todo todo_;
    QPoint pressAt_;
    bool pressed_ = false;
};
