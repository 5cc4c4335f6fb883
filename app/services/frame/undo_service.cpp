#include "services/frame/undo_service.h"

#include <QDebug>

UndoService &UndoService::instance() {
    static UndoService *self = new UndoService;
    return *self;
}

void UndoService::push(UndoAction action) {
    undoStack_.push_back(std::move(action));
    if (int(undoStack_.size()) > kLimit) undoStack_.erase(undoStack_.begin());
    redoStack_.clear();
    updateLabels();
}

void UndoService::updateLabels() {
    undoLabel.set(undoStack_.empty() ? std::nullopt : std::optional(undoStack_.back().label));
    redoLabel.set(redoStack_.empty() ? std::nullopt : std::optional(redoStack_.back().label));
}

namespace {
// Runs one callback of an action taken off its stack; true when it succeeded.
QCoro::Task<bool> runStep(const std::function<QCoro::Task<>()> &step) {
    try {
        if (step) co_await step();
        co_return true;
    } catch (const std::exception &e) {
        qDebug().noquote() << "[undo]" << e.what();
    } catch (...) {
    }
    co_return false;
}
}  // namespace

QCoro::Task<std::optional<QString>> UndoService::undo() {
    if (undoStack_.empty()) co_return std::nullopt;
    UndoAction action = std::move(undoStack_.back());
    undoStack_.pop_back();
    // While the callback runs the action is in neither stack.
    const bool ok = co_await runStep(action.undo);
    if (!ok) {
        updateLabels();
        co_return std::nullopt;
    }
    QString label = action.label;
    redoStack_.push_back(std::move(action));
    updateLabels();
    co_return label;
}

QCoro::Task<std::optional<QString>> UndoService::redo() {
    if (redoStack_.empty()) co_return std::nullopt;
    UndoAction action = std::move(redoStack_.back());
    redoStack_.pop_back();
    const bool ok = co_await runStep(action.redo);
    if (!ok) {
        updateLabels();
        co_return std::nullopt;
    }
    QString label = action.label;
    undoStack_.push_back(std::move(action));
    updateLabels();
    co_return label;
}
