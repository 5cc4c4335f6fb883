/*
 * Paints a two-state switch by hand over QAbstractButton, which supplies the toggling, the clicks
 * and the keyboard handling. The checked, enabled and focus states are read at each paint, so the
 * class keeps none of its own.
 */
#include "widgets/kvo_switch.h"

#include <QPainter>

#include "theme/theme.h"

KvoSwitch::KvoSwitch(QWidget *parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // A mouse click does not take the focus, so flipping with the mouse does not bring up the
    // focus ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KvoSwitch::paintEvent(QPaintEvent *) {
    const KvoTokens &t = Kvo::t(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    const qreal radius = track.height() / 2;
    QColor trackColor = isChecked() ? QColor::fromRgba(Kvo::accent) : QColor::fromRgba(t.surface2);
    QColor thumbColor = isChecked() ? QColor::fromRgba(Kvo::deepTeal) : QColor::fromRgba(t.faint);
    if (!isEnabled()) {
        trackColor.setAlpha(0x70);
        thumbColor.setAlpha(0x90);
    }
    p.setPen(isChecked() ? Qt::NoPen : QPen(QColor::fromRgba(t.border), 1));
    p.setBrush(trackColor);
    p.drawRoundedRect(track, radius, radius);
    // At 38x22 the track is 36x16 from x = 1, so the thumb is 10 wide and sits at x = 4 when off,
    // 24 when on.
    const qreal d = track.height() - 6;
    const qreal x = isChecked() ? track.right() - 3 - d : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(thumbColor);
    p.drawEllipse(QRectF(x, track.top() + 3, d, d));
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(Kvo::accent), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}
