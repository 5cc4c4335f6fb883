#include "theme/kvo_ink.h"

#include <QEvent>
#include <QWidget>

namespace {

// Sets the watched widget's text colour from its ink whenever its palette changes (a theme
// switch changes the application palette, which reaches every widget).
class InkFollower : public QObject {
public:
    InkFollower(QWidget *widget, QColor (*ink)()) : QObject(widget), ink_(ink) {
        widget->installEventFilter(this);
        apply(widget);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::PaletteChange) apply(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void apply(QWidget *w) const {
        const QColor c = ink_();
        if (w->palette().color(QPalette::WindowText) == c) return;  // also ends the change it makes
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, c);
        w->setPalette(p);
    }
    QColor (*ink_)();
};

}  // namespace

void KvoInk::follow(QWidget *widget, QColor (*ink)()) {
    if (widget && ink) new InkFollower(widget, ink);
}

KvoTextStyle KvoInk::cimStilus(const QColor &color) {
    constexpr qreal size = 19, spacing = 0.665;
    return {color, KvoFonts::font(KvoFonts::condensed(), size, 700, spacing), size, spacing};
}
