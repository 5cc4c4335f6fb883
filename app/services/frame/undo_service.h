#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/observable.h"

// One undoable change: the label shown after an undo or redo, and the two callbacks that revert
// and re-apply it. Either callback may fail by throwing.
struct UndoAction {
    QString label;
    std::function<QCoro::Task<>()> undo;
    std::function<QCoro::Task<>()> redo;
};

// The application's undo and redo stacks. They hold at most 50 actions together; a new action
// empties the redo stack. An action whose callback fails stays where it was, so that it can be
// tried again, and failure() tells why it failed.
class UndoService {
public:
    static UndoService &instance();
    // The program uses instance(); tests make their own.
    UndoService() = default;

    void push(UndoAction action);
    // Return the label of the undone / redone action, or nothing when the stack was empty or the
    // callback failed (failure() is then not empty).
    QCoro::Task<std::optional<QString>> undo();
    QCoro::Task<std::optional<QString>> redo();
    // The error text of the newest undo() or redo() whose callback failed; empty after one that
    // succeeded or found its stack empty.
    const QString &failure() const { return failure_; }
    // Forgets every action.
    void clear();

    // Labels of the newest action of each stack, or nothing while that stack is empty.
    Observable<std::optional<QString>> undoLabel;
    Observable<std::optional<QString>> redoLabel;

    int undoCount() const { return int(undoStack_.size()); }
    int redoCount() const { return int(redoStack_.size()); }

    static constexpr int kLimit = 50;

private:
    void updateLabels();
    std::vector<UndoAction> undoStack_;
    std::vector<UndoAction> redoStack_;
    QString failure_;
};
