#pragma once

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QVariant>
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

// What a wheel could change of `control`: a drop-down's index, a spin box's text or a slider's
// value (a scroll bar's is the page's to change); invalid for any other widget.
inline QVariant wheelableValue(QWidget *control) {
    if (auto *c = qobject_cast<QComboBox *>(control)) return c->currentIndex();
    if (auto *s = qobject_cast<QAbstractSpinBox *>(control)) return s->text();
    if (qobject_cast<QScrollBar *>(control)) return {};
    if (auto *s = qobject_cast<QAbstractSlider *>(control)) return s->value();
    return {};
}

}  // namespace testing_support
