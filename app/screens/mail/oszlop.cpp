/*
 * Keeps a child widget at a width the user can drag, by turning the handle's mouse events into
 * calls on the pane. The width lives in one optional: while it is empty the default applies, and
 * each change to it is followed by apply(), which sizes the child and the pane around it. The
 * preference is read at the first show and written when a drag ends or the width is reset, so the
 * steps of a drag cost no write.
 */
#include "screens/mail/oszlop.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/app_paths.h"
#include "theme/theme.h"

// The handle: 6 pixels of full height, tinted while the pointer is over it.
class OszlopFogantyu : public QWidget {
public:
    explicit OszlopFogantyu(Oszlop *pane) : QWidget(pane), pane_(pane) {
        setObjectName(QStringLiteral("oszlopFogantyu"));
        setFixedWidth(Oszlop::kHandleWidth);
        setCursor(Qt::SizeHorCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void enterEvent(QEnterEvent *) override { pane_->setHover(true); }
    void leaveEvent(QEvent *) override { pane_->setHover(false); }
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton) return;
        dragging_ = true;
        // Global coordinates, because the handle moves with the pane's edge: a local x would shift
        // under a resting pointer.
        lastX_ = event->globalPosition().x();
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!dragging_) return;
        const double x = event->globalPosition().x();
        pane_->dragBy(x - lastX_);
        lastX_ = x;
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (!dragging_ || event->button() != Qt::LeftButton) return;
        dragging_ = false;
        pane_->dragEnded();
    }
    // Qt delivers the second press of a double click here and not to mousePressEvent(), so no drag
    // begins and the release after it is ignored.
    void mouseDoubleClickEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton) pane_->resetToDefault();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        QColor c = pane_->hover() ? palette().color(QPalette::Link) : QColor::fromRgba(Kvo::t(this).hairline);
        if (pane_->hover()) c.setAlphaF(0.35);
        p.fillRect(rect(), c);
    }

private:
    Oszlop *pane_;
    bool dragging_ = false;
    double lastX_ = 0;
};

Oszlop::Oszlop(QString prefKey, double defaultWidth, double minWidth, double maxWidth, QWidget *child, QWidget *parent)
    : QWidget(parent), prefKey_(std::move(prefKey)), defaultWidth_(defaultWidth), minWidth_(minWidth),
      maxWidth_(maxWidth), child_(child) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    child_->setParent(this);
    row->addWidget(child_);
    handle_ = new OszlopFogantyu(this);
    row->addWidget(handle_);
    apply();
}

// Bounds are applied on reading: with 200 to 500, a stored 900 stays in width_ but shows as 500.
double Oszlop::shownWidth() const { return std::clamp(width_.value_or(defaultWidth_), minWidth_, maxWidth_); }

void Oszlop::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (loaded_) return;
    loaded_ = true;
    // A dragged width wins over one read later; a stored value that is no number is none.
    const std::unique_ptr<QSettings> prefs = AppPaths::settings();
    const QVariant stored = prefs->value(prefKey_);
    bool ok = false;
    const double value = stored.toDouble(&ok);
    // Text such as "nan" converts to a double without an error, and std::lround() has no usable
    // result for it.
    if (stored.isValid() && ok && std::isfinite(value) && !width_) {
        width_ = value;
        apply();
    }
}

void Oszlop::dragBy(double dx) {
    // Starts from the shown width, so a stored 900 shown as 500 goes to 480 on a step of -20,
    // without first using up the hidden 400.
    width_ = std::clamp(shownWidth() + dx, minWidth_, maxWidth_);
    apply();
}

void Oszlop::dragEnded() { store(shownWidth()); }

void Oszlop::resetToDefault() {
    width_ = defaultWidth_;
    apply();
    store(defaultWidth_);
}

void Oszlop::setHover(bool on) {
    if (hover_ == on) return;
    hover_ = on;
    handle_->update();
}

void Oszlop::apply() {
    // Rounding happens only here; width_ keeps its fraction so that small steps add up: three of
    // 0.4 from 240 give 241.2, shown as 241, with the pane at 247.
    child_->setFixedWidth(int(std::lround(shownWidth())));
    setFixedWidth(int(std::lround(shownWidth())) + kHandleWidth);
}

void Oszlop::store(double value) const {
    AppPaths::saveSetting(prefKey_, value);  // failures are reported by the store and otherwise ignored
}
