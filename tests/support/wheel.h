#pragma once

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace testing_support {

// Delivers a wheel notch at `pos` of `root` as the window system does: to the widget under the
// point, then up its parents until one takes it.
inline void wheelAt(QWidget *root, QPoint pos, int delta) {
    QWidget *target = root->childAt(pos);
    if (!target) target = root;
    for (QWidget *w = target; w; w = w->parentWidget()) {
        const QPointF local = w->mapFrom(root, QPointF(pos));
        QWheelEvent wheel(local, root->mapToGlobal(QPointF(pos)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        wheel.ignore();
        QApplication::sendEvent(w, &wheel);
        if (wheel.isAccepted() || w->isWindow()) return;
    }
}

// The same over the middle of `control`, in its window.
inline void wheelOver(QWidget *control, int delta) {
    QWidget *window = control->window();
    wheelAt(window, control->mapTo(window, control->rect().center()), delta);
}

}  // namespace testing_support
