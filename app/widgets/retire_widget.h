#pragma once

#include <QWidget>

// Takes `widget` out of its window at once (hidden, no parent, so no findChild or layout sees
// it) and deletes it from the event loop. For chrome that is built anew from a click on one of
// its own buttons: QToolButton goes on writing to itself after its clicked signal has returned,
// so a bar deleted from inside its button's click would be written to after it was freed.
inline void retireWidget(QWidget *widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}
