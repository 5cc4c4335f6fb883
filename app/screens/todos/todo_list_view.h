#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <optional>

#include "models/todo.h"
#include "services/todos/todo_service.h"
#include "theme/kvo_icons.h"

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class TodoScreen;

// One group of the list: its key and its to-dos in the order of the filtered list.
struct TodoGroup {
    QString key;
    QList<Todo> todos;
};

// The "list" view of the to-do tab: the filtered to-dos in collapsible groups by date, status or
// person, a compact row per to-do and a quick-add field under every open group.
class TodoListView : public QWidget {
    Q_OBJECT
public:
    TodoListView(TodoScreen &screen, QWidget *parent = nullptr);

    // Fills the view again from the screen's state; typed quick-add texts stay.
    void rebuild();

    // The group key of a to-do: "yyyy-mm-dd" or "zzz" by date, the status as stored, the
    // assignee or "zzz" by person.
    static QString groupKey(const Todo &todo, const QString &group);
    // The groups in display order: by status "open", "doing", "done" after any unknown status;
    // by date and person by the key's text, so "zzz" comes last.
    static QList<TodoGroup> groups(const QList<Todo> &todos, const QString &group);
    // A group's rows: not done before done, then by date when both have one and they differ,
    // then by order.
    static QList<Todo> sortedRows(QList<Todo> todos);
    // Whether a group's rows are numbered: date groups with a real date.
    static bool numbered(const QString &group, const QString &key);
    // The heading of a date group ("2026. március 7. · szombat", "Dátum nélkül").
    static QString dateLabel(const QString &key);
    // The next status of the status button: open → doing → done; anything else → open.
    static QString nextStatus(const QString &status);
    // One row of a to-do as the list draws it, for the other views' lists (the calendar's day).
    QWidget *row(const Todo &todo, std::optional<int> number, QWidget *parent) {
        return listRow(todo, number, parent);
    }

private:
    QWidget *groupHeader(const TodoGroup &group, QWidget *parent);
    QWidget *listRow(const Todo &todo, std::optional<int> number, QWidget *parent);
    QWidget *statusToggle(const Todo &todo, QWidget *parent);
    void metaChips(const Todo &todo, QWidget *parent, QHBoxLayout *row);
    static QWidget *chip(KvoGlyph glyph, const QString &text, const QColor &background,
                         const QColor &foreground, QWidget *parent, int maxW = 120);
    QWidget *personChip(const Todo &todo, QWidget *parent);
    QCoro::Task<> addInGroup(QString group, QString key, QString cim);
    QWidget *emptyState(QWidget *parent);
    void deleteTodo(qint64 id);

    TodoScreen &screen_;
    QScrollArea *scroll_ = nullptr;
    QWidget *body_ = nullptr;
    QHash<QString, QString> typed_;  // quick-add texts by group, kept across rebuilds
};
