#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <optional>

#include "models/location.h"
#include "models/sec_location.h"
#include "models/security_line.h"
#include "models/todo.h"

class QGridLayout;
class QLabel;
class QVBoxLayout;
class TodoScreen;

// One shoot-phase entry of one location on one day.
struct ForgatasNap {
    QString nev;    // the code name when not blank, else the name (trimmed)
    QString fazis;  // "PREP", "SHOOT", "HOLD" or "WRAP"
    int base = 0;   // base-guard shifts booked that day
    int other = 0;  // every other guard shift booked that day
    QString set;    // the location's first set name

    bool operator==(const ForgatasNap &) const = default;
};

// Location id -> day key -> (base shifts, other shifts).
using GuardCounts = QHash<qint64, QHash<QString, QPair<int, int>>>;

// The cells of the month that `month` lies in: none for the blanks before the first (weeks
// start on Monday), one date per day, none for the blanks that fill the last week.
QList<std::optional<QDate>> monthCells(const QDate &month);
// "3 őr (1b+2f)"; empty below one shift.
QString orBont(int base, int other);
// The guard shifts of the lines of schedule places that stand for a pool location, per day;
// counts of 0 or less are left out, the others rounded (halves away from zero).
GuardCounts guardCounts(const QList<SecLocation> &schedule, const QList<SecurityLine> &lines);
// The phases of every location with a shoot start, in the list's order, by day key.
QHash<QString, QList<ForgatasNap>> buildForgatas(const QList<Location> &locations,
                                                 const GuardCounts &guards);
// A to-do's title in a day cell: the first "Lebeszélni: " (in either language's form) removed.
QString cellTitle(const QString &cim);
// Not done before done, each by order.
QList<Todo> sortedDay(QList<Todo> todos);

// The "cal" view of the to-do tab: a month grid with the filtered to-dos and the locations' shoot
// phases, and the selected day's panel with its phases, its to-dos and a quick-add for that day.
class TodoCalendarView : public QWidget {
    Q_OBJECT
public:
    explicit TodoCalendarView(TodoScreen &screen, QWidget *parent = nullptr);
    // Fills the view again from the screen's state; a typed quick-add text stays.
    void rebuild();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *dayCell(const std::optional<QDate> &day, const QHash<QDate, QList<Todo>> &byDay,
                     bool weekend, QWidget *parent);
    QWidget *dayPanel(const QHash<QDate, QList<Todo>> &byDay, QWidget *parent);
    QWidget *phaseChip(const ForgatasNap &f, bool full, QWidget *parent);

    TodoScreen &screen_;
    QWidget *body_ = nullptr;
    QString typed_;
    bool narrow_ = false;
};
