/*
 * Animates the logo mark in an endless loop. A value running from 0 to 1 asks for repaints, and
 * each paint turns the current value into part progress and opacity for KvoLogoPainter.
 */
#include "theme/kvo_loader.h"

#include <QPainter>
#include <QVariantAnimation>

#include "theme/theme.h"
#include "theme/kvo_logo_painter.h"

KvoLoader::KvoLoader(QWidget *parent, int side)
    : QWidget(parent), side_(side), controller_(new QVariantAnimation(this)) {
    setFixedSize(side_, side_);
    setAttribute(Qt::WA_TranslucentBackground);
    controller_->setStartValue(0.0);
    controller_->setEndValue(1.0);
    controller_->setDuration(cycleMs);
    controller_->setLoopCount(-1);
    connect(controller_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// The parts overlap, each starting shortly before the previous one ends. At t = 0.5 the outline is
// complete, stroke 1 is 0.83 through its interval, stroke 2 is 0.17 through, and stroke 3 has not
// begun.
KvoLoader::Frame KvoLoader::frameAt(qreal t) {
    static const QEasingCurve inOut(QEasingCurve::InOutCubic);
    static const QEasingCurve out(QEasingCurve::OutCubic);
    return {
        kvoInterval(inOut, 0.00, 0.46, t),     kvoInterval(out, 0.40, 0.52, t),
        kvoInterval(out, 0.48, 0.60, t),       kvoInterval(out, 0.56, 0.68, t),
        1 - kvoInterval(inOut, 0.84, 1.00, t),
    };
}

QColor KvoLoader::ink() const {
    return QColor::fromRgba(Kvo::isDarkAt(this) ? 0xFF5FC7C7 : 0xFF064444);
}

void KvoLoader::paintEvent(QPaintEvent *) {
    const Frame f = frameAt(controller_->currentValue().toReal());
    QPainter painter(this);
    painter.setOpacity(f.opacity);
    KvoLogoPainter(f.outline, f.stroke1, f.stroke2, f.stroke3, true, ink())
        .paint(&painter, QSizeF(side_, side_));
}

void KvoLoader::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Hiding pauses instead of stopping, so a later show continues the cycle where it was; only a
    // stopped animation starts from the beginning.
    if (controller_->state() == QAbstractAnimation::Paused) {
        controller_->resume();
    } else if (controller_->state() == QAbstractAnimation::Stopped) {
        controller_->start();
    }
}

void KvoLoader::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (controller_->state() == QAbstractAnimation::Running) controller_->pause();
}
