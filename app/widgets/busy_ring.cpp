/*
 * Paints a three-quarter arc that moves 12 degrees every 40 ms, a full turn in 1.2 seconds, with
 * the timer started and stopped by the show and hide events.
 */
#include "widgets/busy_ring.h"

#include <QPainter>

#include "theme/kvo_ink.h"

BusyRing::BusyRing(int side, QWidget *parent) : QWidget(parent), side_(side) {
    setFixedSize(side, side);
    timer_.setInterval(40);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 12) % 360;
        update();
    });
}

void BusyRing::showEvent(QShowEvent *) { timer_.start(); }

void BusyRing::hideEvent(QHideEvent *) { timer_.stop(); }

void BusyRing::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(KvoInk::muted(), 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r(1, 1, side_ - 2, side_ - 2);
    // drawArc() counts sixteenths of a degree counter-clockwise, so the negated angle turns the
    // ring clockwise.
    p.drawArc(r, -angle_ * 16, 270 * 16);
}
