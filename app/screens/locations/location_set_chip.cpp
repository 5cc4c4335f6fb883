/*
 * Shows one set name as a pill that is both the source and the target of a drag. A left press arms
 * the drag, enough movement starts it with the name as payload, and the chip it lands on emits
 * dropped with both names. The chip changes no list itself: whoever handles the signal can compute
 * the new order with moveBefore.
 */
#include "screens/locations/location_set_chip.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

#include "theme/kvo_icons.h"
#include "theme/theme.h"

namespace {

// Returns an empty name when the payload is missing or of another kind, which accepts() then
// refuses, so the drag handlers need no check of their own.
QString draggedName(const QMimeData *mime) {
    if (!mime || !mime->hasFormat(QString::fromLatin1(LocationSetChip::kMime))) return {};
    return QString::fromUtf8(mime->data(QString::fromLatin1(LocationSetChip::kMime)));
}

}  // namespace

LocationSetChip::LocationSetChip(const QString &name, QWidget *parent)
    : QWidget(parent), name_(name) {
    setObjectName(QStringLiteral("setChip"));
    setAcceptDrops(true);
    setCursor(Qt::OpenHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 6, 5);
    row->setSpacing(0);
    icon_ = new QLabel(this);
    icon_->setPixmap(KvoIcons::pixmap(KvoGlyph::film, Qt::white, 13));
    row->addWidget(icon_);
    row->addSpacing(5);
    text_ = new QLabel(name, this);
    text_->setObjectName(QStringLiteral("setChipText"));
    text_->setFont(KvoFonts::font(KvoFonts::body(), 12, 600));
    QPalette pal = text_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    text_->setPalette(pal);
    row->addWidget(text_);
    row->addSpacing(4);
    remove_ = new QToolButton(this);
    remove_->setObjectName(QStringLiteral("setChipRemove"));
    remove_->setIcon(KvoIcons::icon(KvoGlyph::close, QColor(255, 255, 255, 138), 13));
    remove_->setIconSize(QSize(13, 13));
    remove_->setAutoRaise(true);
    remove_->setCursor(Qt::PointingHandCursor);
    remove_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(remove_, &QToolButton::clicked, this, [this] { emit removeAsked(name_); });
    row->addWidget(remove_);
}

QStringList LocationSetChip::moveBefore(QStringList sets, const QString &dragged,
                                        const QString &target) {
    // The dragged name leaves the list before the target is looked up, since its removal can shift
    // the target. With A, B, C and A dropped on C, C is found at 1 and the result is B, A, C.
    sets.removeOne(dragged);
    qsizetype at = sets.indexOf(target);
    if (at < 0) at = sets.size();
    sets.insert(at, dragged);
    return sets;
}

void LocationSetChip::setCel(bool on) {
    cel_ = on;
    update();
}

void LocationSetChip::setHalvany(bool on) {
    halvany_ = on;
    if (on) {
        auto *effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.35);
        // The widget owns the effect and deletes the old one whenever another, or null, is set.
        setGraphicsEffect(effect);
    } else {
        setGraphicsEffect(nullptr);
    }
}

void LocationSetChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 px keeps the 2 px border, which straddles the outline, inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = std::min<qreal>(20, box.height() / 2);
    p.setBrush(QColor::fromRgba(0xFF1F1F1F));
    p.setPen(cel_ ? QPen(QColor::fromRgba(0xFF0E7C7B), 2) : Qt::NoPen);
    p.drawRoundedRect(box, radius, radius);
}

void LocationSetChip::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressAt_ = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
    }
    QWidget::mousePressEvent(event);
}

void LocationSetChip::mouseMoveEvent(QMouseEvent *event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - pressAt_).manhattanLength() <
        QApplication::startDragDistance())
        return;
    // Disarmed before the drag starts, so later moves cannot start a second one from the same
    // press.
    pressed_ = false;
    // exec() runs its own event loop, and a drop handler may delete this chip meanwhile; members
    // are touched afterwards only if it still exists.
    QPointer<LocationSetChip> self(this);
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(kMime), name_.toUtf8());
    mime->setText(name_);
    drag->setMimeData(mime);
    // Grabbed before the chip is faded, so the picture under the pointer has full opacity.
    drag->setPixmap(grab());
    drag->setHotSpot(pressAt_);
    setHalvany(true);
    drag->exec(Qt::MoveAction);
    if (self) {
        setHalvany(false);
        setCursor(Qt::OpenHandCursor);
    }
}

void LocationSetChip::dragEnterEvent(QDragEnterEvent *event) {
    if (accepts(draggedName(event->mimeData()))) {
        event->acceptProposedAction();
        setCel(true);
    } else {
        event->ignore();
    }
}

void LocationSetChip::dragMoveEvent(QDragMoveEvent *event) {
    if (accepts(draggedName(event->mimeData()))) event->acceptProposedAction();
    else event->ignore();
}

void LocationSetChip::dragLeaveEvent(QDragLeaveEvent *) { setCel(false); }

void LocationSetChip::dropEvent(QDropEvent *event) {
    // A drop arrives without a leave event, so the border has to be cleared here too.
    setCel(false);
    const QString dragged = draggedName(event->mimeData());
    if (!accepts(dragged)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit dropped(dragged, name_);
}
