#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

// One step of the location budget's own history: what the undo and redo messages call it, how
// to take it back, and (for the steps that can be done again) how to do it again.
struct UndoAkcio {
    QString label;
    std::function<QCoro::Task<>()> undo;
    std::function<QCoro::Task<>()> redo;  // empty for a step that cannot be redone
};
