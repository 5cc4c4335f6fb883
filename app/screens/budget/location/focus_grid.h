#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

// The number of location budget cells in edit mode, for the whole application. The location
// budget's undo keys stay with the open text field while it is 1 or more.
int &openCellEditors();
// One cell entered edit mode / left it (never below 0).
void openCellEditorsUp();
void openCellEditorsDown();

// The keyboard grid of the shown sheet: every focusable control of its lines by line id and
// column, and the lines in the order shown, through which the arrow keys move the focus.
// Columns: 0 name, 1 quantity, 2 unit, 3 multiplier, 4 unit price, 5 currency, 6 petty cash.
class FocusGrid {
public:
    QHash<qint64, QMap<int, QPointer<QWidget>>> nodes;
    QList<qint64> order;
    bool keyboardActive = false;

    // Stores the line's control of the column (replacing an earlier one).
    void registerNode(qint64 lineId, int column, QWidget *node);
    void unregister(qint64 lineId);
    // Unregisters the line only while its controls are `owner`'s (a newer row of the same line
    // may have registered since).
    void unregister(qint64 lineId, const QWidget *owner);
    // The same column `step` lines away in `order`: no wrapping, no clamping, and a line without
    // that column stops the move. Whether the focus moved.
    bool move(qint64 lineId, int column, int step);
    // Another column of the same line. Whether the focus moved.
    bool moveCol(qint64 lineId, int column, int step);

private:
    bool focus(QWidget *node);
};
