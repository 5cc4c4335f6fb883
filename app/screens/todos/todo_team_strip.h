#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/todo.h"
#include "services/todos/todo_service.h"

class QHBoxLayout;
class TodoScreen;

// One card of the team strip: whose to-dos it counts, and how many of them are done.
struct StripEntry {
    std::optional<QString> userId;  // none: the unassigned to-dos
    QString nev;
    int done = 0;
    int total = 0;
};

// The row of progress cards above the to-do views: everyone, today, and one card per member
// (and the unassigned to-dos); a click sets the screen's person, "mine" and "today" filters.
class TodoTeamStrip : public QWidget {
    Q_OBJECT
public:
    explicit TodoTeamStrip(TodoScreen &screen, QWidget *parent = nullptr);
    // Fills the strip again from all loaded to-dos; false when there is no entry to show (then
    // the strip takes no room).
    bool rebuild();

    // The members in their order with their counts, then the unassigned entry when any to-do
    // has no assignee.
    static QList<StripEntry> entries(const QList<Todo> &todos, const QList<TeamPerson> &people);
    // The to-dos that are not done and dated today or earlier.
    static int dueCount(const QList<Todo> &todos, const QDate &today);
    // "Ma" or "Ma (<n>)".
    static QString todayLabel(int due);

private:
    QWidget *progressCard(QWidget *leading, int done, const QString &label,
                          std::function<void()> onTap, bool selected, int total);
    TodoScreen &screen_;
    QWidget *row_ = nullptr;
};
