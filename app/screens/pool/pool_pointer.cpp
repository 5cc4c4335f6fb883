/*
 * Carries a press on a pool item from its start to a selection, a drag or nothing, and runs the
 * status menu and the location drag that the views start. `PoolPress` decides from the device
 * whether to select at the press or at the release; a drag clears the press, so the release that
 * follows finds nothing to select. The dragged id is written and read back as text under one mime
 * type.
 */
#include "screens/pool/pool_pointer.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>

#include "screens/pool/pool_grid.h"
#include "screens/pool/pool_painted_view.h"
#include "screens/pool/status_chip.h"
#include "services/frame/run_reported.h"

bool isMousePointer(const QMouseEvent &event) {
    const QPointingDevice *device = event.pointingDevice();
    return !device || device->type() == QInputDevice::DeviceType::Mouse;
}

bool PoolPress::begin(const QMouseEvent &event, qsizetype index, qint64 id) {
    pos_ = event.position();
    index_ = index;
    id_ = id;
    selectOnRelease_ = !isMousePointer(event);
    return !selectOnRelease_;
}

std::optional<qsizetype> PoolPress::dragFrom(const QMouseEvent &event) {
    if (!pos_ || !(event.buttons() & Qt::LeftButton)) return std::nullopt;
    // Horizontal and vertical travel are added: with a start distance of 10, 6 px right and 4 px
    // down are enough.
    if ((event.position() - *pos_).manhattanLength() < QApplication::startDragDistance())
        return std::nullopt;
    const qsizetype at = index_;
    reset();
    return at;
}

std::optional<qint64> PoolPress::release() {
    const bool tap = pos_ && selectOnRelease_;
    const qint64 id = id_;
    reset();
    if (!tap) return std::nullopt;
    return id;
}

void PoolPress::reset() {
    // An empty `pos_` marks the press as over; `id_` may stay stale, as `release()` returns it
    // only for a press that had a position.
    pos_.reset();
    index_ = -1;
    selectOnRelease_ = false;
}

void popupStatusChip(QAbstractScrollArea *view, const QRect &chip, qint64 id, bool hu,
                     std::function<Location *(qint64)> find, std::function<void()> onChanged,
                     std::function<void(qint64, const StatusFields &)> shown) {
    QPointer<QAbstractScrollArea> self(view);
    QMenu *menu = statusChipMenu(view, hu, [self, id, find, onChanged, shown](QString key) {
        if (!self) return;
        const Location *loc = find(id);
        if (!loc) return;
        auto change = [self, id, find, shown](const StatusFields &f) {
            if (!self) return;
            // The screen's rows first: a redraw from them keeps what the chip shows.
            if (shown) shown(id, f);
            Location *now = find(id);
            if (!now) return;
            f.applyTo(*now);
            self->viewport()->update();
        };
        // The fields to fall back on are those at the moment of the choice, not those when the
        // menu opened.
        runReported(statusChipSet(self.data(), id, StatusFields::of(*loc), key, change, onChanged),
                    QStringLiteral("status chip"));
    });
    menu->popup(view->viewport()->mapToGlobal(chip.bottomLeft()));
}

void execLocationDrag(QWidget *source, const Location &location) {
    auto *mime = new QMimeData;
    mime->setData(PoolPaintedView::kMime, QByteArray::number(location.id));
    auto *drag = new QDrag(source);
    drag->setMimeData(mime);
    drag->setPixmap(PoolCard::dragChip(location.displayNev(), source->devicePixelRatioF()));
    drag->setHotSpot(QPoint(-12, -12));
    // Runs its own event loop, in which the rows may change; `location` is not read after this
    // point.
    drag->exec(Qt::MoveAction);
}

std::optional<qint64> draggedLocationId(const QMimeData *mime) {
    if (!mime || !mime->hasFormat(PoolPaintedView::kMime)) return std::nullopt;
    bool ok = false;
    const qint64 id = mime->data(PoolPaintedView::kMime).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}
