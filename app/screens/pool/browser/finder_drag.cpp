// The folder browser's pointer: clicks and drags of entries, drops on entries and crumbs,
// spring-loaded folders and the rubber band over the content area.
#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_ink.h"
#include "screens/pool/browser/finder_browser.h"

namespace {

// Turns presses on the content area into a selection, a menu, a drag, a rubber band or a click
// that clears the selection. contentPress records what the press may become, contentMove starts
// the drag or band past a small distance, and contentRelease settles the rest. While ownDrag_ is
// set, moves and the release go to dragTo and dropAt, which find the target and use the same
// packOver and packDrop methods as the Qt drag events. Hover marks and the spring timer are shared
// state, so the old target is left before the next one is lit.
bool fromMouse(const QMouseEvent *event) {
    const QInputDevice *device = event->device();
    return !device || device->type() == QInputDevice::DeviceType::Mouse;
}

// The prefix keeps crumb keys apart from entry keys, since both share m_.springKey. A missing id
// gives "crumb:root".
QString crumbSpringKey(const std::optional<QString> &id) {
    return QStringLiteral("crumb:") + id.value_or(QStringLiteral("root"));
}

}  // namespace

FinderDragCard::FinderDragCard(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("finderDragCard"));
    // Targets under the card take the pointer; only the card's own pixels are drawn, so its
    // rounded corners and shadow show the browser behind them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FinderDragCard::setCard(const QPixmap &card) {
    card_ = card;
    // The pixmap counts device pixels and the widget logical ones: 300 px at a ratio of 2 gives a
    // card 150 wide.
    resize((QSizeF(card.size()) / card.devicePixelRatio()).toSize());
    update();
}

void FinderDragCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.drawPixmap(0, 0, card_);
}

// An entry outside the selection travels alone and leaves the selection as it is; a selected one
// brings the whole selection in the order of items_. A bad index gives an empty pack, on which
// startDrag gives up.
FinderDragPack FinderBrowser::packFor(int index) const {
    FinderDragPack pack;
    if (index < 0 || index >= items_.size()) return pack;
    if (!m_.sel.contains(items_.at(index).key)) {
        pack.items << items_.at(index);
        return pack;
    }
    for (const auto &it : items_)
        if (m_.sel.contains(it.key)) pack.items << it;
    return pack;
}

QString FinderBrowser::dragCardText(const FinderDragPack &pack) {
    if (pack.items.size() == 1) return pack.items.first().name;
    return QString::number(pack.items.size()) + QLatin1Char(' ') +
           kestrova::tr(QStringLiteral("elem"));
}

QPixmap FinderBrowser::dragCard(const FinderDragPack &pack) const {
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(true);
    const QFontMetrics fm(f);
    const QString text = fm.elidedText(dragCardText(pack), Qt::ElideRight, 220);
    const int pad = 8;  // room for the shadow
    const QSize card(fm.horizontalAdvance(text) + 28, fm.height() + 18);
    const qreal dpr = devicePixelRatioF();
    // Allocated in device pixels, then given the ratio so that all drawing below stays in logical
    // units. A card of 100 by 34 needs 116 by 50 with its padding, which is 232 by 100 pixels at a
    // ratio of 2.
    QPixmap pm(QSize(card.width() + 2 * pad, card.height() + 2 * pad) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Four faint layers, for i of 8, 6, 4 and 2, overlap and darken towards the card. The largest
    // extends 4 px on each side and is shifted 2 px down, so it ends 6 px below the card, within
    // the 8 px of padding.
    for (int i = pad; i > 0; i -= 2) {  // a soft shadow
        QPainterPath shade;
        shade.addRoundedRect(QRectF(pad - i / 2.0, pad - i / 2.0 + 2, card.width() + i,
                                    card.height() + i),
                             10 + i / 2.0, 10 + i / 2.0);
        p.fillPath(shade, QColor(0, 0, 0, 10));
    }
    QPainterPath body;
    body.addRoundedRect(QRectF(pad, pad, card.width(), card.height()), 10, 10);
    const bool dark = KvoInk::isDark();
    p.fillPath(body, dark ? QColor::fromRgba(0xFF073B3B) : QColor(Qt::white));
    p.setFont(f);
    p.setPen(dark ? QColor(0xE8, 0xF0, 0xEF) : QColor(0x1F, 0x24, 0x24));
    p.drawText(QRectF(pad, pad, card.width(), card.height()), Qt::AlignCenter, text);
    return pm;
}

// Folders take any pack that does not hold them; a location takes only a single location, to merge
// with. An index of -1, meaning no entry under the pointer, is refused, so a drop on the empty
// area does nothing.
bool FinderBrowser::acceptsOnEntry(const FinderDragPack &pack, int index) const {
    if (index < 0 || index >= items_.size()) return false;
    const FinderItem &target = items_.at(index);
    if (pack.holds(target.key)) return false;  // never onto itself
    if (target.folder) return true;
    return pack.singleLoc();
}

// The open folder's own crumb refuses, as the entries are already there. Two empty ids compare
// equal, so this also covers the root crumb while the root is open.
bool FinderBrowser::acceptsOnCrumb(const std::optional<QString> &id) const { return id != m_.cur; }

void FinderBrowser::springArm(const QString &key, std::optional<QString> folderId) {
    // This runs on every move over a target; restarting the timer each time would keep a folder
    // from springing open under a slightly moving pointer.
    if (m_.springKey == key) return;
    m_.springKey = key;
    springFolder_ = std::move(folderId);
    springTimer_->start();
}

void FinderBrowser::springCancel(const QString &key) {
    // Only the target that armed the spring may stop it, so leaving one target cannot cancel a
    // spring that belongs to another.
    if (m_.springKey != key) return;
    m_.springKey.reset();
    springTimer_->stop();
}

// Takes back whatever hovering over this entry set, and repaints only if a drop or merge mark was
// really removed.
void FinderBrowser::leaveEntry(const QString &key) {
    springCancel(key);
    bool changed = false;
    if (m_.dropKey == key) {
        m_.dropKey.reset();
        changed = true;
    }
    if (m_.mergeKey == key) {
        m_.mergeKey.reset();
        changed = true;
    }
    if (changed) canvas_->update();
}

void FinderBrowser::contentDragMove(QDragMoveEvent *event) {
    const FinderDragPack *pack = FinderPackMime::of(event->mimeData());
    if (!pack) return event->ignore();
    const bool accepted = packOverContent(*pack, event->position().toPoint());
    event->setDropAction(Qt::MoveAction);
    event->setAccepted(accepted);
}

bool FinderBrowser::packOverContent(const FinderDragPack &pack, QPoint pos) {
    const int i = indexAt(pos);
    const std::optional<QString> over =
        i >= 0 ? std::optional<QString>(items_.at(i).key) : std::nullopt;
    // The previous entry is left before the new one is recorded. Moving from a folder into a gap
    // makes over empty, which clears the folder's mark and its spring.
    if (hoverKey_ && hoverKey_ != over) leaveEntry(*hoverKey_);
    hoverKey_ = over;
    // A refused pack gets no drop or merge look and arms no spring.
    if (!acceptsOnEntry(pack, i)) return false;
    const FinderItem &it = items_.at(i);
    if (it.loc) {
        // Moves arrive constantly, so the canvas is repainted only when the marked entry changes.
        if (m_.mergeKey != it.key) {
            m_.mergeKey = it.key;
            canvas_->update();
        }
    } else {
        if (m_.dropKey != it.key) {
            m_.dropKey = it.key;
            canvas_->update();
        }
        springArm(it.key, folderRowId(*it.folder));
    }
    return true;
}

void FinderBrowser::contentDragLeave() {
    if (hoverKey_) leaveEntry(*hoverKey_);
    hoverKey_.reset();
}

void FinderBrowser::contentDrop(QDropEvent *event) {
    const FinderDragPack *found = FinderPackMime::of(event->mimeData());
    if (!found) {
        const int i = indexAt(event->position().toPoint());
        hoverKey_.reset();
        if (i >= 0) leaveEntry(items_.at(i).key);
        return event->ignore();
    }
    if (!packDropOnContent(*found, event->position().toPoint())) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// Clears the hover state whether or not the drop is taken, then launches the merge or move and
// returns without waiting for it. The result tells only whether the target accepted the pack, not
// whether the operation succeeded.
bool FinderBrowser::packDropOnContent(const FinderDragPack &pack, QPoint pos) {
    const int i = indexAt(pos);
    hoverKey_.reset();
    if (!acceptsOnEntry(pack, i)) {
        if (i >= 0) leaveEntry(items_.at(i).key);
        return false;
    }
    const FinderItem target = items_.at(i);
    springCancel(target.key);
    m_.dropKey.reset();
    m_.mergeKey.reset();
    canvas_->update();
    if (target.loc) {
        // Without a merge handler the drop still counts as accepted, but nothing is launched.
        if (!onMerge_) return true;
        auto merge = onMerge_;
        // Relies on acceptsOnEntry, which lets a pack onto a location only when singleLoc() holds.
        // Both locations are copied because the launched task may run on after pack and target are
        // gone.
        const Location dragged = *pack.items.first().loc;
        const Location onto = *target.loc;
        launchBound(this, QStringLiteral("browser merge"),
                    [merge, dragged, onto] { return merge(dragged, onto); });
    } else {
        const auto to = folderRowId(*target.folder);
        launchBound(this, QStringLiteral("browser move"),
                    [this, pack, to] { return moveItems(pack, to); });
    }
    return true;
}

void FinderBrowser::crumbDragMove(QWidget *crumb, const std::optional<QString> &id,
                                  QDragMoveEvent *event) {
    if (!FinderPackMime::of(event->mimeData())) return event->ignore();
    const bool accepted = packOverCrumb(crumb, id);
    event->setDropAction(Qt::MoveAction);
    event->setAccepted(accepted);
}

bool FinderBrowser::packOverCrumb(QWidget *crumb, const std::optional<QString> &id) {
    if (!acceptsOnCrumb(id)) return false;
    // The property remembers whether the crumb is lit, so the style sheet is not set again on
    // every move.
    if (!crumb->property("dropHover").toBool()) {
        crumb->setProperty("dropHover", true);
        crumb->setStyleSheet(QStringLiteral("background: rgba(14, 124, 123, 46); border-radius: 6px;"));
    }
    springArm(crumbSpringKey(id), id);
    return true;
}

// Also called for crumbs that were never lit; both steps check their own state first and then
// change nothing.
void FinderBrowser::crumbDragLeave(QWidget *crumb, const std::optional<QString> &id) {
    springCancel(crumbSpringKey(id));
    if (crumb->property("dropHover").toBool()) {
        crumb->setProperty("dropHover", false);
        crumb->setStyleSheet(QString());
    }
}

void FinderBrowser::crumbDrop(QWidget *crumb, const std::optional<QString> &id,
                              QDropEvent *event) {
    const FinderDragPack *found = FinderPackMime::of(event->mimeData());
    if (!found) {
        crumbDragLeave(crumb, id);
        return event->ignore();
    }
    if (!packDropOnCrumb(crumb, id, *found)) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

bool FinderBrowser::packDropOnCrumb(QWidget *crumb, const std::optional<QString> &id,
                                    const FinderDragPack &pack) {
    // Comes before the acceptance check so that a refused drop also removes the highlight and
    // stops the spring.
    crumbDragLeave(crumb, id);
    if (!acceptsOnCrumb(id)) return false;
    launchBound(this, QStringLiteral("browser move"),
                [this, pack, id] { return moveItems(pack, id); });
    return true;
}

// The drag is the browser's own, not the window system's: the card is a widget of the browser
// that takes no pointer events (a card standing under the pointer as a window of its own would
// be what the window system reports the pointer over, and no target would light up), and the
// target under the pointer is found by its position. The press's implicit grab brings every
// move and the release to the content area, also over the crumbs.
void FinderBrowser::startDrag(int index, QPoint grab, QPoint global) {
    const FinderDragPack pack = packFor(index);
    if (pack.items.isEmpty()) return;
    const QPixmap card = dragCard(pack);
    // Held where the entry was grabbed, kept inside the card.
    const QPointF inEntry = QPointF(grab) - entryRect(index).topLeft();
    const QSizeF size = QSizeF(card.size()) / card.devicePixelRatio();
    // A wide list row may be grabbed at x = 180 while its card is only 150 wide; the hot spot then
    // becomes 149, so the pointer stays on the card.
    dragHotSpot_ = QPoint(int(std::clamp(inEntry.x(), 0.0, size.width() - 1)),
                          int(std::clamp(inEntry.y(), 0.0, size.height() - 1)));
    if (!dragCard_) dragCard_ = new FinderDragCard(this);
    dragCard_->setCard(card);
    // From here on a drag is running: contentMove, contentRelease, dragTo, dropAt and cancelDrag
    // all test this value.
    ownDrag_ = pack;
    for (const auto &it : pack.items) dragging_ << it.key;
    canvas_->update();
    // Shows the card and lights the target at once instead of waiting for the next move.
    dragTo(global);
}

// A crumb without an id is the root, given as an empty optional.
std::optional<QString> FinderBrowser::crumbIdOf(const QWidget *crumb) {
    const QVariant id = crumb->property("crumbId");
    if (!id.isValid() || id.isNull()) return std::nullopt;
    return id.toString();
}

// Climbs from the deepest widget under the pointer until it meets the canvas or a crumb. childAt
// skips the drag card because the card is transparent for mouse events. The ancestor check rejects
// crumbs that carry the same object name but lie outside this browser.
QWidget *FinderBrowser::dragTargetAt(QPoint global) const {
    QWidget *top = window();
    for (QWidget *w = top->childAt(top->mapFromGlobal(global)); w; w = w->parentWidget()) {
        if (w == canvas_) return w;
        if (w->objectName() == QLatin1String("finderCrumb") && isAncestorOf(w)) return w;
        if (w == this) break;
    }
    return nullptr;
}

void FinderBrowser::leaveDragTarget() {
    if (!dragOver_) return;
    if (dragOver_ == canvas_)
        contentDragLeave();
    else
        crumbDragLeave(dragOver_, crumbIdOf(dragOver_));
    dragOver_ = nullptr;
}

void FinderBrowser::dragTo(QPoint global) {
    if (!ownDrag_) return;
    dragCard_->move(mapFromGlobal(global) - dragHotSpot_);
    dragCard_->show();
    dragCard_->raise();
    QWidget *target = dragTargetAt(global);
    // Leaving comes first because it works on the old dragOver_, which the next line overwrites. A
    // target that refuses the pack is recorded too, so leaving it later takes the same path.
    if (dragOver_ != target) leaveDragTarget();
    dragOver_ = target;
    if (!target) return;
    if (target == canvas_)
        packOverContent(*ownDrag_, canvas_->mapFromGlobal(global));
    else
        packOverCrumb(target, crumbIdOf(target));
}

void FinderBrowser::dropAt(QPoint global) {
    if (!ownDrag_) return;
    // Copied because endDrag resets ownDrag_ before the pack is handed to the target.
    const FinderDragPack pack = *ownDrag_;
    QWidget *target = dragTargetAt(global);
    // If the target is unchanged, its highlight is left for the packDrop method, which clears it
    // itself.
    if (dragOver_ != target) leaveDragTarget();
    dragOver_ = nullptr;
    endDrag();
    if (target == canvas_)
        packDropOnContent(pack, canvas_->mapFromGlobal(global));
    else if (target)
        packDropOnCrumb(target, crumbIdOf(target), pack);
}

void FinderBrowser::cancelDrag() {
    if (!ownDrag_) return;
    leaveDragTarget();
    endDrag();
}

// Ends the drag's own state only. Hover marks must be cleared by the caller, through
// leaveDragTarget or the drop.
void FinderBrowser::endDrag() {
    ownDrag_.reset();
    if (dragCard_) dragCard_->hide();
    dragging_.clear();
    m_.itemDown = false;
    canvas_->update();
}

bool FinderBrowser::overItem(QPointF p) const {
    for (int i = 0; i < items_.size(); ++i) {
        const QRectF r = entryRect(i);
        // The right and bottom edges are excluded, so two entries that share an edge never both
        // claim a point on it.
        if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom())
            return true;
    }
    return false;
}

void FinderBrowser::bandUpdate(QPointF p) {
    if (!m_.bandStart) return;
    // Normalized so that a band drawn up or to the left has positive sides for the comparisons
    // below.
    const QRectF band = QRectF(*m_.bandStart, p).normalized();
    // Each update starts again from the base, so entries the band no longer touches drop out. With
    // A as the base, a band over B and C gives A, B, C; shrunk to B it gives A, B.
    QStringList sel = m_.bandBase;
    for (int i = 0; i < items_.size(); ++i) {
        const QRectF r = entryRect(i);
        if (r.right() > band.left() && r.left() < band.right() && r.bottom() > band.top() &&
            r.top() < band.bottom() && !sel.contains(items_.at(i).key))
            sel << items_.at(i).key;
    }
    m_.band = band;
    m_.sel = sel;
    refreshFrame();
    canvas_->update();
}

void FinderBrowser::contentPress(QMouseEvent *event) {
    cancelDrag();  // a drag whose release never came
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    const int i = indexAt(pos);
    if (i >= 0) {
        m_.itemDown = true;
        if (event->button() == Qt::LeftButton) {
            pressIndex_ = i;
            pressPos_ = pos;
            // A mouse selects as the button goes down, touch and pens as the tap is released.
            if (fromMouse(event))
                tapSelect(i, event->modifiers());
            else
                tapPending_ = true;
        } else if (event->button() == Qt::RightButton) {
            // Copied by value, as items_ may be rebuilt while the menu is open.
            const FinderItem entry = items_.at(i);
            const QPoint global = event->globalPosition().toPoint();
            launchBound(this, QStringLiteral("browser menu"),
                        [this, global, entry] { return contextMenu(global, entry); });
        }
        return;
    }
    if (event->button() == Qt::RightButton) {
        const QPoint global = event->globalPosition().toPoint();
        launchBound(this, QStringLiteral("browser menu"),
                    [this, global] { return contextMenu(global, std::nullopt); });
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Set before the check below, so a press that starts no band can still count as a background
    // click on release.
    backgroundPress_ = true;
    if (m_.itemDown || overItem(pos)) return;
    // Shift or Meta keep the earlier selection; Control does not.
    const bool add = event->modifiers() & (Qt::ShiftModifier | Qt::MetaModifier);
    m_.bandBase = add ? m_.sel : QStringList();
    m_.bandStart = QPointF(pos);
}

void FinderBrowser::contentMove(QMouseEvent *event) {
    if (ownDrag_) {
        dragTo(event->globalPosition().toPoint());
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint pos = event->position().toPoint();
    if (pressIndex_ >= 0) {
        // With a start distance of 10, a move of 6 and 3 adds up to 9 and stays a click, while 6
        // and 4 starts the drag.
        if ((pos - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
        const int index = pressIndex_;
        pressIndex_ = -1;
        // A touch drag drops its pending tap, so the selection does not change; an unselected
        // entry is then dragged alone.
        tapPending_ = false;
        startDrag(index, pressPos_, event->globalPosition().toPoint());
        return;
    }
    if (!m_.bandStart) return;
    // The distance counts only until a band exists: 3 and 2 px (about 3.6) waits, 3 and 3 (about
    // 4.2) starts it. After that the band may shrink below 4 px again.
    if (!m_.band && std::hypot(pos.x() - m_.bandStart->x(), pos.y() - m_.bandStart->y()) < 4)
        return;
    bandUpdate(QPointF(pos));
}

void FinderBrowser::contentRelease(QMouseEvent *event) {
    if (ownDrag_) {
        tapPending_ = false;
        pressIndex_ = -1;
        backgroundPress_ = false;
        dropAt(event->globalPosition().toPoint());
        return;
    }
    // The selection that contentPress put off for touch and pens happens here, unless a drag has
    // cleared the pending tap.
    if (tapPending_ && pressIndex_ >= 0) tapSelect(pressIndex_, event->modifiers());
    tapPending_ = false;
    m_.itemDown = false;
    pressIndex_ = -1;
    // Must be read before the band is reset below, or the end of every rubber band would count as
    // a click and wipe its selection.
    const bool click = backgroundPress_ && !m_.band;
    backgroundPress_ = false;
    if (m_.bandStart || m_.band) {
        m_.bandStart.reset();
        m_.band.reset();
        canvas_->update();
    }
    if (click) {
        m_.sel.clear();
        m_.anchor.reset();
        rebuild();
    }
}
