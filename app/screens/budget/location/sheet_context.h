#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>

#include "screens/budget/location/undo_akcio.h"

class BudgetService;
class PublicDomainService;
class FocusGrid;

// What the location budget tab hands down to its sheet, category blocks and lines: the line
// service (shared, so a write still running outlives a closed tab), the reload of the whole tab,
// the tab's keyboard grid and its history.
struct SheetContext {
    std::shared_ptr<BudgetService> service;
    std::shared_ptr<PublicDomainService> pdService;  // the public-space fee tables
    std::function<QCoro::Task<>()> onReload;
    FocusGrid *grid = nullptr;
    std::function<void(UndoAkcio)> onPushUndo;
};
