/*
 * Moves actions between two stacks and publishes the label on top of each. undo() and redo() take
 * the newest action off its stack, await its callback through runStep, then put it on the other
 * stack, or back on its own when the callback failed. Failures travel as an error text instead of
 * an exception, and failure_ keeps that text until the next undo(), redo() or clear().
 */
#include "services/frame/undo_service.h"

#include <QDebug>

UndoService &UndoService::instance() {
    // Allocated once and not deleted, so no destructor runs for it at program exit.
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

void UndoService::clear() {
    undoStack_.clear();
    redoStack_.clear();
    failure_.clear();
    updateLabels();
}

namespace {
// Runs one callback of an action taken off its stack; the error text when it failed.
QCoro::Task<std::optional<QString>> runStep(const std::function<QCoro::Task<>()> &step) {
    try {
        // An empty callback counts as success, so its action simply changes stacks.
        if (step) co_await step();
        co_return std::nullopt;
    } catch (const std::exception &e) {
        qDebug().noquote() << "[undo]" << e.what();
        co_return QString::fromUtf8(e.what());
    } catch (...) {
    }
    co_return QStringLiteral("unknown error");
}
}  // namespace

QCoro::Task<std::optional<QString>> UndoService::undo() {
    failure_.clear();
    if (undoStack_.empty()) co_return std::nullopt;
    // The action is moved into the coroutine before the await, because a push() or clear() during
    // the callback may change the vector.
    UndoAction action = std::move(undoStack_.back());
    undoStack_.pop_back();
    // While the callback runs the action is in neither stack.
    const std::optional<QString> error = co_await runStep(action.undo);
    if (error) {
        // Kept on top of its stack, to be tried again.
        failure_ = *error;
        undoStack_.push_back(std::move(action));
        // Actions pushed while the callback ran may have filled the stack, so putting this one
        // back can exceed kLimit.
        if (int(undoStack_.size()) > kLimit) undoStack_.erase(undoStack_.begin());
        updateLabels();
        co_return std::nullopt;
    }
    // Copied first, since the next line moves the action away.
    QString label = action.label;
    redoStack_.push_back(std::move(action));
    updateLabels();
    co_return label;
}

QCoro::Task<std::optional<QString>> UndoService::redo() {
    failure_.clear();
    if (redoStack_.empty()) co_return std::nullopt;
    UndoAction action = std::move(redoStack_.back());
    redoStack_.pop_back();
    const std::optional<QString> error = co_await runStep(action.redo);
    if (error) {
        failure_ = *error;
        redoStack_.push_back(std::move(action));
        updateLabels();
        co_return std::nullopt;
    }
    QString label = action.label;
    undoStack_.push_back(std::move(action));
    updateLabels();
    co_return label;
}
