#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/observable.h"
#include "models/location.h"

class QKeyEvent;
class QLabel;
class QPushButton;
class QToolButton;

// The pool screen's keys. A modified key takes Control or Meta (Command on macOS arrives as
// Control), alone or with Shift where named; the others take no modifier at all.
enum class PoolKey {
    None,
    SelectAll,   // Ctrl/Meta+A
    Delete,      // Delete, Ctrl/Meta+Backspace
    Escape,      // Escape
    Undo,        // Ctrl/Meta+Z
    Redo,        // Ctrl/Meta+Shift+Z
    Right,
    Left,
    Down,
    Up,
    Open,        // Enter, keypad Enter
};
PoolKey poolKeyOf(const QKeyEvent &event);

// The selection rules of the grid and list views, free of widgets.
namespace PoolSelection {
// A click on a location: with the mode on or Control or Meta held it toggles the id, else the
// selection becomes just that id.
void tap(QList<qint64> &selIds, qint64 id, bool selectMode, Qt::KeyboardModifiers modifiers);
// The index an arrow step moves the selection to, or none (no rows, or the browser view).
// `grid` steps rows by `cols`; the list moves by one for every arrow.
std::optional<qsizetype> step(const QList<Location> &visible, const QList<qint64> &selIds,
                              bool grid, int cols, int dy, int dx);
// The scroll offset that brings row `row` of extent `h` into a view at offset `offset` and of
// height `viewport`, clamped to 0 … `maximum`; none when it is in view already.
std::optional<int> scrollTarget(qsizetype row, double h, int offset, int viewport, int maximum);
// The ids select-all adds: those of `visible`, else those of `loaded`.
QList<qint64> allIds(const QList<Location> &visible, const std::optional<QList<Location>> &loaded);
}  // namespace PoolSelection

// The floating selection pill: "<n> selected", to a folder, merge (only with two), delete and
// close. It reads the count through `count` and redraws on every change of `selTick`.
class SelPill : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onFolder, onMerge, onDelete, onClose;
    };
    SelPill(std::function<int()> count, Observable<int> *selTick, Actions actions,
            QWidget *parent = nullptr);
    // Texts and enabled states from the count.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<int()> count_;
    Actions actions_;
    QLabel *countText_ = nullptr;
    QPushButton *folder_ = nullptr;
    QPushButton *merge_ = nullptr;
    QPushButton *delete_ = nullptr;
    QToolButton *close_ = nullptr;
};
