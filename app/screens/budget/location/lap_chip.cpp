/*
 * Draws the sheet chips, tells taps, long presses and drags on them apart, and lets a strip
 * reorder them by drag and drop. A left press starts a timer: a release in time is a tap, the
 * timeout opens the colour menu, and enough movement hands over to the strip's startDrag(). The
 * drag carries the chip's index, and dropEvent() reports it with the slot under the pointer. Taps,
 * toggles, colour choices and reorders just call back; a chip's state is fixed when it is built,
 * so a change shows once new chips are given to setChips().
 */
#include "screens/budget/location/lap_chip.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>

#include "l10n/i18n_runtime.h"
#include "screens/budget/location/glyphs.h"
#include "theme/kvo_icons.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace {

const char kChipMime[] = "application/x-kestrova-sheet-chip";

// A label that passes its clicks to the chip as a tap.
class TapLabel : public QLabel {
public:
    using QLabel::QLabel;
};

QPixmap dot(const QColor &color) {
    // 22 pixels at a ratio of 2 make a logical size of 11 by 11, which the circle fills.
    QPixmap pm(22, 22);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, 11, 11));
    return pm;
}

}  // namespace

// fillOf() and borderOf() compare against these same keys, so a key added here needs its colours
// in both.
QList<QPair<QString, QString>> LapChip::szinek() {
    return {{QStringLiteral("kesz"), QStringLiteral("Kész")},
            {QStringLiteral("dolgozni"), QStringLiteral("Dolgozni kell rajta")},
            {QStringLiteral("rossz"), QStringLiteral("Nem jó / újra kell")}};
}

// An unknown or empty key gives an invalid colour, which the constructor and paintEvent() read as
// no status.
QColor LapChip::fillOf(const QString &szin) {
    if (szin == QLatin1String("kesz")) return QColor::fromRgba(0xFFDDF2DE);
    if (szin == QLatin1String("dolgozni")) return QColor::fromRgba(0xFFFDF2CC);
    if (szin == QLatin1String("rossz")) return QColor::fromRgba(0xFFFBDDDD);
    return {};
}

QColor LapChip::borderOf(const QString &szin) {
    if (szin == QLatin1String("kesz")) return QColor::fromRgba(0xFF2E7D32);
    if (szin == QLatin1String("dolgozni")) return QColor::fromRgba(0xFFB98900);
    if (szin == QLatin1String("rossz")) return QColor::fromRgba(0xFFC62828);
    return {};
}

LapChip::LapChip(QString key, QString nev, bool selected, bool aktiv, QString szin,
                 QWidget *parent)
    : QFrame(parent), key_(std::move(key)), selected_(selected), aktiv_(aktiv),
      szin_(std::move(szin)) {
    setObjectName(QStringLiteral("chip-") + key_);
    setFixedHeight(34);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(4);

    // The status and selection fills are fixed light colours whatever the theme, so the text on
    // them takes the light theme's ink.
    const bool lightFill = fillOf(szin_).isValid() || selected_;
    const KvoTokens &tk = Kvo::t(this);
    QColor ink = lightFill ? QColor::fromRgba(kvoLightTokens.text) : QColor::fromRgba(tk.text);
    if (!aktiv_) ink.setAlphaF(0.45);

    name_ = new TapLabel(nev, this);
    name_->setObjectName(QStringLiteral("chipName"));
    QFont f = name_->font();
    text_size::apply(f, 13);
    f.setBold(selected_);
    f.setStrikeOut(!aktiv_);
    name_->setFont(f);
    QPalette pal = name_->palette();
    pal.setColor(QPalette::WindowText, ink);
    name_->setPalette(pal);
    // Presses on the name fall through to the chip, which needs them for tap, long press and drag.
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(name_);

    switch_ = new QToolButton(this);
    switch_->setObjectName(QStringLiteral("chipSwitch"));
    switch_->setAutoRaise(true);
    switch_->setIconSize(QSize(22, 22));
    switch_->setIcon(KvoIcons::icon(aktiv_ ? loc_glyph::toggleOn : loc_glyph::toggleOff,
                                    aktiv_ ? QColor::fromRgba(0xFFDFA047) : QColor(Qt::gray), 22));
    switch_->setToolTip(aktiv_ ? kestrova::tr(QStringLiteral("Lap kikapcsolása (nem számít bele)"))
                               : kestrova::tr(QStringLiteral("Lap visszakapcsolása")));
    switch_->setCursor(Qt::PointingHandCursor);
    connect(switch_, &QToolButton::clicked, this, [this] {
        if (onToggle) onToggle();
    });
    row->addWidget(switch_);

    longPress_.setSingleShot(true);
    longPress_.setInterval(500);
    connect(&longPress_, &QTimer::timeout, this, [this] {
        // Set before the menu opens, so that a later release is not taken for a tap as well.
        longPressed_ = true;
        szinMenu(mapToGlobal(pressAt_));
    });
}

void LapChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KvoTokens &tk = Kvo::t(this);
    QColor fill = fillOf(szin_);
    QColor border = borderOf(szin_);
    qreal width = 1.2;
    // A status fill wins over the selection fill, but the selection wins the border: a selected
    // chip with a status keeps its fill inside a 3 px line in the text colour.
    if (!fill.isValid()) {
        fill = selected_ ? QColor::fromRgba(0xFFDCEBE9) : QColor::fromRgba(tk.panel);
        border = QColor::fromRgba(tk.border);
        width = 1;
    }
    if (selected_) {
        border = QColor::fromRgba(tk.text);
        width = 3;
    }
    const QRectF r = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.setPen(QPen(border, width));
    p.setBrush(fill);
    p.drawRoundedRect(r, 10, 10);
}

QMenu *LapChip::szinMenu(const QPoint &globalPos) {
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("szinMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto &[k, text] : szinek()) {
        QAction *a = menu->addAction(QIcon(dot(borderOf(k))), kestrova::tr(text));
        a->setData(k);
    }
    if (!szin_.isEmpty()) {
        menu->addSeparator();
        QAction *clear = menu->addAction(kestrova::tr(QStringLiteral("Szín törlése")));
        clear->setData(QString());
    }
    QPointer<LapChip> self(this);
    connect(menu, &QMenu::triggered, this, [self](QAction *a) {
        if (self && self->onSzin) self->onSzin(a->data().toString());
    });
    menu->popup(globalPos);
    return menu;
}

void LapChip::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        pressAt_ = event->position().toPoint();
        pressed_ = true;
        longPressed_ = false;
        longPress_.start();
    }
    QFrame::mousePressEvent(event);
}

void LapChip::mouseMoveEvent(QMouseEvent *event) {
    if (pressed_ && (event->position().toPoint() - pressAt_).manhattanLength() >=
                        QApplication::startDragDistance()) {
        // The press is cleared first because onDragStart runs the whole drag before it returns,
        // and a release after it must not be a tap. With a drag distance of 10, moving 6 right and
        // 4 down is enough to get here.
        pressed_ = false;
        longPress_.stop();
        if (onDragStart) onDragStart();
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void LapChip::mouseReleaseEvent(QMouseEvent *event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    longPress_.stop();
    if (event->button() == Qt::LeftButton && wasPressed && !longPressed_ &&
        rect().contains(event->position().toPoint()) && onTap)
        onTap();
    QFrame::mouseReleaseEvent(event);
}

void LapChip::contextMenuEvent(QContextMenuEvent *event) {
    szinMenu(event->globalPos());
    event->accept();
}

// ---- The strip

LapChipStrip::LapChipStrip(QWidget *parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("chipStrip"));
    setFixedHeight(40);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptDrops(true);
    row_ = new QWidget(this);
    row_->setAutoFillBackground(false);
    layout_ = new QHBoxLayout(row_);
    layout_->setContentsMargins(0, 3, 0, 3);
    layout_->setSpacing(6);
    // The stretch stays last and keeps the chips to the left; setChips() inserts each chip at its
    // own index, ahead of it.
    layout_->addStretch(1);
    setWidget(row_);
    viewport()->setAutoFillBackground(false);
    // A child of the row but outside its layout, so dragMoveEvent() can place it freely.
    marker_ = new QFrame(row_);
    marker_->setFixedSize(3, 30);
    marker_->setStyleSheet(QStringLiteral("background: #1A73E8; border: none;"));
    marker_->hide();
}

// The strip takes over the new chips and deletes the old ones, so a chip already in the strip must
// not be passed again.
void LapChipStrip::setChips(const QList<LapChip *> &chips) {
    for (LapChip *c : chips_) {
        layout_->removeWidget(c);
        c->hide();
        // Deferred, because the refill may come from a callback of this very chip while its event
        // handler is still running.
        c->deleteLater();
    }
    chips_ = chips;
    for (int i = 0; i < chips_.size(); ++i) {
        LapChip *c = chips_.at(i);
        c->setParent(row_);
        layout_->insertWidget(i, c);
        c->show();
        c->onDragStart = [this, c] { startDrag(c); };
    }
}

LapChip *LapChipStrip::chip(const QString &key) const {
    for (LapChip *c : chips_)
        if (c->key() == key) return c;
    return nullptr;
}

// With chip centres at 50, 150 and 250, x 160 gives slot 2 and x 300 gives slot 3, behind the last
// chip.
int LapChipStrip::slotAt(const QPoint &contentPos) const {
    for (int i = 0; i < chips_.size(); ++i) {
        const QRect g = chips_.at(i)->geometry();
        if (contentPos.x() < g.center().x()) return i;
    }
    return int(chips_.size());
}

void LapChipStrip::startDrag(LapChip *chip) {
    const int from = int(chips_.indexOf(chip));
    if (from < 0) return;
    auto *drag = new QDrag(chip);
    auto *mime = new QMimeData;
    mime->setData(kChipMime, QByteArray::number(from));
    drag->setMimeData(mime);
    drag->setPixmap(chip->grab());
    drag->setHotSpot(QPoint(chip->width() / 2, chip->height() / 2));
    // Returns when the drag has ended; after a drop on the strip, dropEvent() and onReorder have
    // already run by then.
    drag->exec(Qt::MoveAction);
}

void LapChipStrip::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasFormat(kChipMime)) event->acceptProposedAction();
}

void LapChipStrip::dragMoveEvent(QDragMoveEvent *event) {
    if (!event->mimeData()->hasFormat(kChipMime)) return;
    event->acceptProposedAction();
    // The event's point is relative to the viewport, and the mapping adds the scroll offset: 30 in
    // a strip scrolled by 120 is 150 in the row.
    const QPoint at = row_->mapFrom(viewport(), event->position().toPoint());
    const int slot = slotAt(at);
    int x = 0;
    // The 3 px marker sits in the 6 px gap between chips: before a chip that starts at 106 it
    // covers 102 to 104. Before a first chip at 0 the result is -4, which is raised to 0 below.
    if (slot < chips_.size()) x = chips_.at(slot)->geometry().left() - 4;
    else if (!chips_.isEmpty()) x = chips_.last()->geometry().right() + 2;
    marker_->move(qMax(0, x), 5);
    marker_->show();
    marker_->raise();
}

void LapChipStrip::dragLeaveEvent(QDragLeaveEvent *) { marker_->hide(); }

void LapChipStrip::dropEvent(QDropEvent *event) {
    marker_->hide();
    if (!event->mimeData()->hasFormat(kChipMime)) return;
    bool ok = false;
    const int from = event->mimeData()->data(kChipMime).toInt(&ok);
    if (!ok) return;
    const int slot = slotAt(row_->mapFrom(viewport(), event->position().toPoint()));
    event->acceptProposedAction();
    // Also called when the slot leaves the chip where it was: for a chip at index 1, slots 1 and 2
    // both mean no change.
    if (onReorder) onReorder(from, slot);
}
