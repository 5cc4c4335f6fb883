#pragma once

#include <QPointF>
#include <QRect>
#include <functional>
#include <optional>

#include "models/location.h"

class QAbstractScrollArea;
class QMimeData;
struct StatusFields;
class QMouseEvent;
class QPixmap;
class QWidget;

// Pointer handling shared by the pool's painted grid and list.

// Whether a mouse event comes from a mouse, rather than from a touch screen, a pen or a touchpad
// whose presses Qt delivers as mouse events.
bool isMousePointer(const QMouseEvent &event);

// One press on a card or row, from the press to its release or to the drag it becomes. A mouse
// press selects at once; a tap with any other pointer selects when it is released, unless it
// became a drag first, so the release of a mouse click never selects a second time.
class PoolPress {
public:
    // Starts a press of location `id`, shown at `index`. Returns true when the press selects now.
    bool begin(const QMouseEvent &event, qsizetype index, qint64 id);
    // The index of the pressed card or row once a held-button move has gone far enough to drag;
    // the press then ends.
    std::optional<qsizetype> dragFrom(const QMouseEvent &event);
    // Ends the press. Returns the location id to select now: a tap of another pointer that did
    // not become a drag.
    std::optional<qint64> release();
    void reset();

    bool active() const { return pos_.has_value(); }
    qsizetype index() const { return pos_ ? index_ : -1; }

private:
    std::optional<QPointF> pos_;
    qsizetype index_ = -1;
    qint64 id_ = 0;
    bool selectOnRelease_ = false;
};

// Opens the status chip's menu for location `id` under `chip` (viewport coordinates of `view`).
// A choice is written through the chip's rule: `find` gives the location as the view holds it
// at that moment (none when it has gone), the change is shown there at once and the view
// repainted, and `shown` (when set) gets the same fields for the screen's own rows; a failed
// write shows the old fields again through both. `onChanged` runs after the write.
void popupStatusChip(QAbstractScrollArea *view, const QRect &chip, qint64 id, bool hu,
                     std::function<Location *(qint64)> find, std::function<void()> onChanged,
                     std::function<void(qint64, const StatusFields &)> shown = {});

// Runs the drag of one location as the pool's views start it: the location id under the pool's
// mime type and the name chip at the pointer, 12 px right and down. Returns when the drag ends.
void execLocationDrag(QWidget *source, const Location &location);

// The dragged location's id in a drag's data, if it carries one.
std::optional<qint64> draggedLocationId(const QMimeData *mime);
