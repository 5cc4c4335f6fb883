#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "models/team_member.h"
#include "widgets/day_matrix.h"

class BudgetFmt;
class QPainter;
class QWidget;

// What the crew day matrix asks of its tab.
struct CrewMatrixHooks {
    std::function<void(const TeamMember &)> editMember;
    std::function<void(const TeamMember &)> rowMenu;
    std::function<QCoro::Task<>(TeamMember, QList<DayCol>, double)> setRange;
    std::function<QCoro::Task<>(DayCol)> headerMenu;
    std::function<QCoro::Task<>(int, int, DayMatrixBandDragMode)> bandDrag;
};

// One line of a crew row's cost breakdown: planned (amber) or actual (green).
struct CrewBreakdownLine {
    QString label, rate, quantity, amount;
    bool teny = false;
};

namespace crew_matrix {

constexpr int kDayWidth = 26;
constexpr int kRowHeight = 52;
constexpr int kNarrowBelow = 700;
constexpr int kWideName = 540;
constexpr int kNarrowName = 240;

// 52, plus 15 for each breakdown line the row has (expected and actual overtime and km).
int rowHeight(const TeamMember &m);
// The breakdown lines of a row, in the fixed order.
QList<CrewBreakdownLine> bontas(const TeamMember &m, const BudgetFmt &fmt, bool hu);
// Hours as written: whole without decimals, else the plain decimal number.
QString hours(double h);
// The name shown: nev, else pozicio, else "(új sor)" / "(new row)".
QString displayName(const TeamMember &m, bool hu);
// Every column of the row a name cell shows or acts on, as one text: equal texts, equal cells.
QString cellKey(const TeamMember &m);
// The same without the day plan: equal texts, cells that differ at most in the day count and
// the total.
QString fixedCellKey(const TeamMember &m);
// The property of a name cell holding the fixed key (with the shape) it was made for.
inline constexpr char kFixedKeyProperty[] = "crewFixedKey";
// Sets the day count and the total of a cell made for `fixedKey` to the row's; false (nothing
// changed) when the cell was made for another fixed key.
bool updateNameCell(QWidget *cell, const TeamMember &m, const BudgetFmt &fmt, const QString &fixedKey);
// Paints one day cell of a crew row.
void paintDay(QPainter &p, const DayCol &day, double value, const QRect &r);
// The name column's header.
QWidget *nameHeader(bool narrow, bool hu, int width);
// The name cell of a row.
QWidget *nameCell(const TeamMember &m, const BudgetFmt &fmt, bool narrow, bool hu, bool dark,
                  const CrewMatrixHooks &hooks, QWidget *parent);

}  // namespace crew_matrix

// The matrix of the crew rows: one line per row of `crew` (each drawn from `byId`, its day
// values from `days`, id → day key → value), the name cells, the day cells and the gestures
// handed to `hooks`. A change of `byId` or `days` shows at the next repaint or row refresh.
DayMatrixConfig crewMatrixConfig(const BudgetFmt &fmt, QList<DayCol> cols, int nameWidth, bool narrow,
                                 bool hu, bool dark, const QList<TeamMember> &crew,
                                 std::shared_ptr<const QHash<qint64, TeamMember>> byId,
                                 std::shared_ptr<const QHash<qint64, QHash<QString, double>>> days,
                                 CrewMatrixHooks hooks);
