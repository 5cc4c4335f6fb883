#include "widgets/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace {

// The property that marks a guarded screen's root widget.
constexpr char kGuardedRoot[] = "kvoWheelGuardedRoot";

// An unfocused control's wheel is left unhandled, so that it goes on to the scroll area behind
// the control.
bool keepWheelFrom(QWidget *widget, QEvent *event) {
    if (!widget || widget->hasFocus()) return false;
    event->ignore();
    return true;
}

// One filter for every control guarded one by one.
class WheelGuard : public QObject {
public:
    static WheelGuard *instance() {
        static WheelGuard *guard = new WheelGuard;
        return guard;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel) return false;
        return keepWheelFrom(qobject_cast<QWidget *>(watched), event);
    }
};

bool changesAValue(const QWidget *w) {
    if (qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w)) return true;
    return qobject_cast<const QAbstractSlider *>(w) && !qobject_cast<const QScrollBar *>(w);
}

bool insideGuardedRoot(const QWidget *w) {
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (p->property(kGuardedRoot).toBool()) return true;
    return false;
}

// Watches the whole application's wheel and show events (every other event returns at the first
// comparison) and keeps the wheels of value controls inside a guarded root. The toolkit hands
// the focus to a control of the "wheel focus" policy before its filters see the wheel, so such a
// control gets the "strong focus" policy when it is shown inside a guarded root, as one guarded
// alone.
class AreaWheelGuard : public QObject {
public:
    static void install() {
        static AreaWheelGuard *guard = [] {
            auto *g = new AreaWheelGuard;
            qApp->installEventFilter(g);
            return g;
        }();
        Q_UNUSED(guard);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Wheel && type != QEvent::Show) || !watched->isWidgetType()) return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (!changesAValue(widget) || !insideGuardedRoot(widget)) return false;
        if (type == QEvent::Show) {
            if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        return keepWheelFrom(widget, event);
    }
};

}  // namespace

void takeWheelOnlyWhenFocused(QWidget *control) {
    if (!control) return;
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(WheelGuard::instance());
}

void guardWheelsWithin(QWidget *root) {
    if (!root || !qApp) return;
    root->setProperty(kGuardedRoot, true);
    AreaWheelGuard::install();
}
