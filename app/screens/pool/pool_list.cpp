/*
 * Draws locations as a vertical list of equally high rows and turns a drop on a row into a merge
 * request. Rows are not widgets: rowRect derives each position from the index and scroll value,
 * and painting, hit testing, the chip and the menu button all build on it. setArgs replaces the
 * data, then relayout refits the scroll range. A drag marks its source row through dragId_ and the
 * row under it through hoverId_; both hold location ids, while the mouse hover is kept as an
 * index. A valid drop ends in the onMerge callback.
 */
#include "screens/pool/pool_list.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <cmath>

#include "core/ui_prefs.h"
#include "screens/locations/picker_texts.h"
#include "screens/pool/pool_pointer.h"
#include "screens/pool/pool_selection.h"
#include "screens/pool/status_chip.h"
#include "services/files/local_image_store.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_ink.h"

namespace {

constexpr QRgb kAccentRgb = 0xFF0E7C7B;
constexpr QRgb kCoral = 0xFFFF6663;
// Inset of the photo from the row's left and top edges, and also part of the space kept free at
// the right of the text.
constexpr double kPad = 10;
constexpr double kPhoto = 64;
// Side of the square menu button, in pixels.
constexpr int kMenu = 28;

}  // namespace

Lista::Lista(QWidget *parent) : PoolPaintedView(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Without tracking, move events would come only while a button is held, and the hover wash in
    // paintRow would not follow the pointer.
    viewport()->setMouseTracking(true);
    // Rows take their width from the viewport, so there is nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    // Both listeners only repaint: neither a change of this setting nor a new version of the local
    // images alters row heights, so the scroll range stays.
    poolCardElsoSet().listen(this, [this] { viewport()->update(); });
    LocalImageStore::instance().version().listen(this, [this] { viewport()->update(); });
}

void Lista::setArgs(ListaArgs args) {
    // Stored first, because the steps below read the new selTick and locations.
    args_ = std::move(args);
    watchSelection(args_.selTick);
    // The merge highlight survives a reload as long as its location is still listed, even at
    // another index.
    if (hoverId_ && indexOfId(*hoverId_) < 0) hoverId_.reset();
    relayout();
    viewport()->update();
}

void Lista::relayout() {
    const qsizetype n = args_.locations.size();
    // Gaps lie only between rows, so one is taken off before the bottom space is added: three rows
    // give three heights, two gaps and kBottom.
    const double total = n > 0 ? n * (kRowHeight + kGap) - kGap + kBottom : 0;
    verticalScrollBar()->setPageStep(viewport()->height());
    // The range ends where the last content pixel meets the viewport's bottom. Content of 500 px
    // in an 800 px viewport gives -300, raised to 0, so a short list does not scroll.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(total)) - viewport()->height()));
}

void Lista::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// Repaints everything instead of shifting pixels, since row positions are computed from the scroll
// value at paint time.
void Lista::scrollContentsBy(int, int) { viewport()->update(); }

QRectF Lista::rowRect(qsizetype index) const {
    // Viewport coordinates: y turns negative for rows scrolled past the top.
    const double y = index * (kRowHeight + kGap) - verticalScrollBar()->value();
    return {kSide, y, std::max(1.0, viewport()->width() - 2 * kSide), kRowHeight};
}

QRect Lista::menuRect(qsizetype index) const {
    const QRectF r = rowRect(index);
    // Leaves 16 px to the row's right edge: with that edge at 400 the button spans 356 to 384.
    return QRect(int(r.right()) - 16 - kMenu, int(r.center().y()) - kMenu / 2, kMenu, kMenu);
}

QRect Lista::chipRect(qsizetype index) const {
    const QSize s = StatusChipFace::size(args_.locations.at(index), hu());
    const QRect menu = menuRect(index);
    // Anchored to the menu button with a 6 px space, so a wider chip grows to the left.
    return QRect(QPoint(menu.left() - 6 - s.width(), int(rowRect(index).center().y()) -
                                                         s.height() / 2),
                 s);
}

QRectF Lista::photoRect(qsizetype index) const {
    const QRectF r = rowRect(index);
    return {r.left() + kPad, r.top() + kPad, kPhoto, kPhoto};
}

qsizetype Lista::indexAt(const QPointF &pos) const {
    if (args_.locations.isEmpty()) return -1;
    const double y = pos.y() + verticalScrollBar()->value();
    // Division finds the row slot without a search, but a slot includes the gap below its row.
    const qsizetype index = qsizetype(std::floor(y / (kRowHeight + kGap)));
    if (index < 0 || index >= args_.locations.size()) return -1;
    // Rejects points in that gap or in the side margins, which belong to no row.
    return rowRect(index).contains(pos) ? index : -1;
}

// ---- Painting

void Lista::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    if (args_.locations.isEmpty()) return;
    const double top = verticalScrollBar()->value();
    const double extent = kRowHeight + kGap;
    const qsizetype first = qsizetype(std::max(0.0, std::floor(top / extent)));
    // The slot at the viewport's bottom edge counts too, so a partly visible last row is painted;
    // `end` then keeps the loop inside the list.
    const qsizetype last = qsizetype(std::floor((top + viewport()->height()) / extent));
    const qsizetype end = std::min(args_.locations.size(), last + 1);
    for (qsizetype i = first; i < end; ++i) paintRow(p, i);
}

void Lista::paintRow(QPainter &p, qsizetype index) {
    const Location &l = args_.locations.at(index);
    const QRectF r = rowRect(index);
    p.save();
    // Fades the row being dragged; an empty dragId_ equals no id.
    if (dragId_ == l.id) p.setOpacity(0.4);
    // The body: a panel with a 1 px line, the hover and press feedback of a clickable surface.
    p.setPen(QPen(KvoInk::line(), 1));
    p.setBrush(PoolCard::surface());
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (mouseOver_ == index || press_.index() == index) {
        QColor wash = KvoInk::isDark() ? QColor(255, 255, 255) : QColor(0, 0, 0);
        // A press outweighs a hover, with twice the alpha.
        wash.setAlpha(press_.index() == index ? 20 : 10);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 9, 9);
    }
    thumb_.paint(p, photoRect(index), l, 8);
    const double x0 = r.left() + kPad + kPhoto + 12;
    // Keeps 118 px plus the padding free at the right for the chip and the button. In a row from 0
    // to 400 the text starts at 86 and gets 186 px; in a very narrow row the width stops at 0.
    const double w = std::max(0.0, r.right() - kPad - 118 - x0);
    // Centres the text block in the row: a 26 px name line, 2 px of space and an 18 px address
    // line.
    const double y0 = r.top() + (kRowHeight - (26 + 2 + 18)) / 2;
    PoolCard::paintNameLine(p, QRectF(x0, y0, w, 26), l, hu());
    QFont f;
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(KvoInk::text2());
    p.drawText(QRectF(x0, y0 + 28, w, 18), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(l.cimKijelzo(), Qt::ElideRight, int(w)));
    StatusChipFace::paint(p, chipRect(index).topLeft(), l, hu());
    PoolCard::paintMenuButton(p, menuRect(index));
    // Ends the drag fade here, so the frames below keep full strength on a dragged row as well.
    p.setOpacity(1);
    // The selection frame and wash.
    if (args_.selected && args_.selected(l.id)) {
        QPainterPath path;
        path.addRoundedRect(r, 10, 10);
        p.fillPath(path, QColor::fromRgba(0x1AF97068));
        p.setPen(QPen(QColor::fromRgba(kCoral), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 10, 10);
    }
    // The merge target's frame and wash.
    if (hoverId_ == l.id) {
        QPainterPath path;
        path.addRoundedRect(r, 10, 10);
        p.fillPath(path, QColor::fromRgba(0x220E7C7B));
        p.setPen(QPen(QColor::fromRgba(kAccentRgb), 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1.25, 1.25, -1.25, -1.25), 10, 10);
    }
    p.restore();
}

// ---- Pointer

void Lista::mouseMoveEvent(QMouseEvent *event) {
    const qsizetype over = indexAt(event->position());
    // Repaints only when the pointer reaches another row, not on each move.
    if (over != mouseOver_) {
        mouseOver_ = over;
        viewport()->update();
    }
    dragOnMove(event);
}

void Lista::leaveEvent(QEvent *event) {
    QAbstractScrollArea::leaveEvent(event);
    mouseOver_ = -1;
    viewport()->update();
}

void Lista::startDrag(qsizetype index) {
    // A copy, not a reference: a setArgs call during the drag would replace the list it came from.
    const Location l = args_.locations.at(index);
    dragId_ = l.id;
    viewport()->update();
    // The widget may be destroyed before the drag call returns; the guard then stops any further
    // use of its members.
    QPointer<Lista> self(this);
    execLocationDrag(this, l);
    if (!self) return;
    self->dragId_.reset();
    // Clears a merge highlight left over when the drag ends over this list.
    self->setHover(std::nullopt);
    self->viewport()->update();
}

// ---- Drops: the whole row merges

void Lista::setHover(std::optional<qint64> id) {
    // Move events repeat while the pointer stays on one row; an unchanged target costs no repaint.
    if (hoverId_ == id) return;
    hoverId_ = id;
    viewport()->update();
}

void Lista::dragEnterEvent(QDragEnterEvent *event) {
    if (draggedOf(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Lista::dragMoveEvent(QDragMoveEvent *event) {
    const auto dragged = draggedOf(event->mimeData());
    const qsizetype i = indexAt(event->position());
    // Refuses foreign data, points outside the rows and the dragged location's own row, as a
    // location cannot merge with itself. The highlight goes too, so it shows only where a drop
    // would be accepted.
    if (!dragged || i < 0 || args_.locations.at(i).id == *dragged) {
        setHover(std::nullopt);
        event->ignore();
        return;
    }
    setHover(args_.locations.at(i).id);
    event->acceptProposedAction();
}

void Lista::dragLeaveEvent(QDragLeaveEvent *) { setHover(std::nullopt); }

void Lista::dropEvent(QDropEvent *event) {
    const auto dragged = draggedOf(event->mimeData());
    const qsizetype i = indexAt(event->position());
    // Cleared before the checks, so the highlight disappears whether the drop is accepted or
    // refused.
    setHover(std::nullopt);
    if (!dragged || i < 0 || args_.locations.at(i).id == *dragged) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const Location source = args_.locations.at(indexOfId(*dragged));
    const Location target = args_.locations.at(i);
    if (args_.onMerge) runReported(args_.onMerge(source, target), QStringLiteral("merge"));
}
