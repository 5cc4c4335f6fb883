/*
 * Turns pointer and key events on a painted pool view into calls of the functions in its
 * arguments. A press goes to the background, the status chip, the menu button or the body, tried
 * in that order; only a body press is kept in `press_`, which later moves and the release use up.
 * The rows belong to the derived view and may be replaced during a callback, so work that comes
 * later finds its location again by id.
 */
#include "screens/pool/pool_painted_view.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include "screens/locations/picker_texts.h"
#include "screens/pool/pool_grid.h"
#include "screens/pool/pool_selection.h"

PoolPaintedView::PoolPaintedView(QWidget *parent) : QAbstractScrollArea(parent) {}

bool PoolPaintedView::hu() const { return PickerTexts::hungarianAt(this); }

qsizetype PoolPaintedView::indexOfId(qint64 id) const {
    const QList<Location> &rows = viewArgs().locations;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.at(i).id == id) return i;
    return -1;
}

const Location *PoolPaintedView::byId(qint64 id) const {
    const qsizetype i = indexOfId(id);
    // Points into the current list, so it is valid only until the rows change.
    return i < 0 ? nullptr : &viewArgs().locations.at(i);
}

std::optional<qint64> PoolPaintedView::draggedOf(const QMimeData *mime) const {
    const auto id = draggedLocationId(mime);
    if (!id || indexOfId(*id) < 0) return std::nullopt;
    return id;
}

void PoolPaintedView::watchSelection(Observable<int> *tick) {
    // Disconnecting first leaves a single listener when the counter is swapped, and none when
    // `tick` is null.
    QObject::disconnect(tickConnection_);
    if (tick) tickConnection_ = tick->listen(this, [this] { viewport()->update(); });
}

void PoolPaintedView::dragOnMove(QMouseEvent *event) {
    const auto from = press_.dragFrom(*event);
    // The index dates from the press; the rows may have shrunk since, hence the bound.
    if (from && *from < viewArgs().locations.size()) startDrag(*from);
}

void PoolPaintedView::mousePressEvent(QMouseEvent *event) {
    PoolViewArgs &args = viewArgs();
    const QPointF pos = event->position();
    const qsizetype i = indexAt(pos);
    press_.reset();
    if (event->button() != Qt::LeftButton) return;
    if (i < 0) {
        if (args.onBackgroundTap) args.onBackgroundTap();
        return;
    }
    // A copy, because `onSelect` may replace the list while `l` is still needed for the second
    // `begin`.
    const Location l = args.locations.at(i);
    if (chipRect(i).contains(pos.toPoint())) {
        popupStatusChip(
            this, chipRect(i), l.id, hu(),
            [this](qint64 id) -> Location * {
                const qsizetype at = indexOfId(id);
                return at < 0 ? nullptr : &viewArgs().locations[at];
            },
            args.onChanged, args.onStatusShown);
        return;
    }
    if (menuButtonRect(i).contains(pos.toPoint())) {
        // The press ends here even when the menu stays shut, so it never selects the row.
        if (menuOpens()) {
            QMenu *m = Racs::menu(this, l, args.onAction);
            m->popup(viewport()->mapToGlobal(menuButtonRect(i).bottomLeft()));
        }
        return;
    }
    if (press_.begin(*event, i, l.id) && args.onSelect) {
        args.onSelect(l, event->modifiers());
        // The selection may have rebuilt the view; the press still belongs to this location.
        press_.begin(*event, i, l.id);
    }
    viewport()->update();
}

void PoolPaintedView::mouseReleaseEvent(QMouseEvent *event) {
    const auto tapped = press_.release();
    viewport()->update();
    if (!tapped || !viewArgs().onSelect) return;
    if (const Location *l = byId(*tapped)) {
        const Location chosen = *l;
        viewArgs().onSelect(chosen, event->modifiers());
    }
}

void PoolPaintedView::mouseDoubleClickEvent(QMouseEvent *event) {
    const qsizetype i = indexAt(event->position());
    if (i < 0) return;
    const QPoint pos = event->position().toPoint();
    if (chipRect(i).contains(pos) || menuButtonRect(i).contains(pos)) return;
    if (viewArgs().onOpen) viewArgs().onOpen(viewArgs().locations.at(i));
}

void PoolPaintedView::keyPressEvent(QKeyEvent *event) {
    // The pool's keys belong to the screen.
    if (poolKeyOf(*event) != PoolKey::None) {
        // An ignored key event travels on to the parent widget.
        event->ignore();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
