/*
 * Keeps the count of open cell editors and moves the keyboard focus between controls registered by
 * line and column. A move looks its target up in `order` and `nodes` and ends in focus(), which
 * refuses a control that has been destroyed.
 */
#include "screens/budget/location/focus_grid.h"

int &openCellEditors() {
    static int count = 0;
    return count;
}

void openCellEditorsUp() { ++openCellEditors(); }

void openCellEditorsDown() {
    if (openCellEditors() > 0) --openCellEditors();
}

void FocusGrid::registerNode(qint64 lineId, int column, QWidget *node) {
    nodes[lineId][column] = node;
}

void FocusGrid::unregister(qint64 lineId) { nodes.remove(lineId); }

void FocusGrid::unregister(qint64 lineId, const QWidget *owner) {
    const auto line = nodes.constFind(lineId);
    if (line == nodes.constEnd()) return;
    // One live control under `owner` is enough to drop the whole line; controls of a newer row do
    // not match and stay. remove() invalidates `line`, hence the immediate return.
    for (const QPointer<QWidget> &node : *line)
        if (node && owner->isAncestorOf(node)) {
            nodes.remove(lineId);
            return;
        }
    // Nodes already gone count as the owner's too.
    bool anyAlive = false;
    for (const QPointer<QWidget> &node : *line) anyAlive = anyAlive || node;
    if (!anyAlive) nodes.remove(lineId);
}

bool FocusGrid::focus(QWidget *node) {
    if (!node) return false;
    keyboardActive = true;
    node->setFocus(Qt::OtherFocusReason);
    return true;
}

bool FocusGrid::move(qint64 lineId, int column, int step) {
    const qsizetype at = order.indexOf(lineId);
    if (at < 0) return false;
    // From the last of three lines, index 2, a step of +1 gives 3, which equals the size, so
    // nothing moves.
    const qsizetype target = at + step;
    if (target < 0 || target >= order.size()) return false;
    const auto line = nodes.constFind(order.at(target));
    if (line == nodes.constEnd()) return false;
    const auto node = line->constFind(column);
    if (node == line->constEnd()) return false;
    return focus(*node);
}

bool FocusGrid::moveCol(qint64 lineId, int column, int step) {
    const auto line = nodes.constFind(lineId);
    if (line == nodes.constEnd()) return false;
    const auto node = line->constFind(column + step);
    if (node == line->constEnd()) return false;
    return focus(*node);
}
