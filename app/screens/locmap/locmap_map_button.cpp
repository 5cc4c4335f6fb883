/*
 * Draws a round icon button and tells a tap from a hold with two timers. A left press starts the
 * single-shot long-press timer; if that fires first, the press counts as held and the repeating
 * timer takes over. Release and hiding stop both timers, and only a release that was not held,
 * inside the widget, runs the tap action.
 */
#include "screens/locmap/locmap_map_button.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

#include "theme/kvo_ink.h"

LocmapMapButton::LocmapMapButton(QPainterPath icon, QColor iconColor, QString tooltip,
                                 Action onTap, Action onRepeat, bool flat, QWidget *parent)
    : QWidget(parent),
      icon_(std::move(icon)),
      iconColor_(std::move(iconColor)),
      onTap_(std::move(onTap)),
      onRepeat_(std::move(onRepeat)),
      flat_(flat) {
    setFixedSize(34, 34);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    longPress_.setSingleShot(true);
    longPress_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&longPress_, &QTimer::timeout, this, &LocmapMapButton::longPressed);
    repeat_.setInterval(kRepeatMs);
    connect(&repeat_, &QTimer::timeout, this, [this] {
        // Tested on each tick, since setOnRepeat() can replace or clear the action during a hold.
        if (onRepeat_) onRepeat_();
    });
}

LocmapMapButton::~LocmapMapButton() {
    stop();
}

void LocmapMapButton::setIcon(QPainterPath icon, QColor color) {
    icon_ = std::move(icon);
    iconColor_ = std::move(color);
    update();
}

void LocmapMapButton::stop() {
    repeat_.stop();
}

void LocmapMapButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (!flat_) {
        // A soft shadow from three stacked translucent discs, each 0.6 px wider per side than the
        // next and shifted 1 px down. The alpha is split between them: 0x44 / 3 gives 22 each.
        for (int i = 3; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 0x44 / 3));
            p.drawEllipse(r.adjusted(-i * 0.6, -i * 0.6 + 1, i * 0.6, i * 0.6 + 1));
        }
        p.setBrush(KvoInk::isDark() ? QColor::fromRgba(0xFF073B3B) : QColor(Qt::white));
        p.drawEllipse(r);
    }
    if (pressed_) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 0x18));
        p.drawEllipse(r);
    }
    // The icon path is expected to be drawn around (0, 0), which this moves to the middle of the
    // button.
    p.translate(QRectF(rect()).center());
    p.fillPath(icon_, iconColor_);
}

void LocmapMapButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = true;
    held_ = false;
    longPress_.start();
    update();
}

void LocmapMapButton::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    longPress_.stop();
    stop();
    update();
    if (!held_ && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    held_ = false;
}

void LocmapMapButton::hideEvent(QHideEvent *event) {
    // A release that arrives after hiding is then ignored and can't run the tap.
    pressed_ = false;
    longPress_.stop();
    stop();
    QWidget::hideEvent(event);
}

void LocmapMapButton::longPressed() {
    // Set even without a repeat action, so that the release doesn't count as a tap.
    held_ = true;
    if (!onRepeat_) return;
    stop();
    repeat_.start();
}
