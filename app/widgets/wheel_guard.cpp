#include "widgets/wheel_guard.h"

#include <QEvent>
#include <QWidget>

namespace {

// One filter for every guarded control: an unfocused control's wheel is left unhandled, so it
// goes on to the scroll area behind the control.
class WheelGuard : public QObject {
public:
    static WheelGuard *instance() {
        static WheelGuard *guard = new WheelGuard;
        return guard;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->hasFocus()) return false;
        event->ignore();
        return true;
    }
};

}  // namespace

void takeWheelOnlyWhenFocused(QWidget *control) {
    if (!control) return;
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(WheelGuard::instance());
}
