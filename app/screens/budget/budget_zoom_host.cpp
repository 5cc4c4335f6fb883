/*
 * Moves one content widget between two homes: the host's own layout at zoom 1.0, and a proxy in a
 * graphics scene at other zooms. setZoom() does the move and keeps view_, scene_ and proxy_ set or
 * null together; fit() then sizes the proxy and scales the view, and runs again on a resize.
 * Locale changes are passed on by hand while the content is out of the widget tree.
 */
#include "screens/budget/budget_zoom_host.h"

#include <QEvent>
#include <QLocale>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QVBoxLayout>

BudgetZoomHost::BudgetZoomHost(QWidget *content, QWidget *parent)
    : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("budgetZoomHost"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_->setParent(this);
    layout->addWidget(content_);
}

BudgetZoomHost::~BudgetZoomHost() {
    // The content goes with the host, not with the scene.
    if (proxy_) proxy_->setWidget(nullptr);
    delete view_;
    delete scene_;
}

void BudgetZoomHost::setZoom(double zoom) {
    if (zoom <= 0) zoom = 1.0;
    zoom_ = zoom;
    if (zoom == 1.0) {
        if (!view_) return;
        // The proxy lets go of the content before the scene is deleted, for a proxy deletes the
        // widget it still holds.
        proxy_->setWidget(nullptr);
        delete view_;
        delete scene_;
        view_ = nullptr;
        scene_ = nullptr;
        proxy_ = nullptr;
        content_->setParent(this);
        // Back in the widget tree, the content follows the screen's language again.
        content_->unsetLocale();
        layout()->addWidget(content_);
        content_->show();
        return;
    }
    if (!view_) {
        layout()->removeWidget(content_);
        // A scene's addWidget() takes only a top-level widget, so the content must lose its parent
        // first.
        content_->setParent(nullptr);
        scene_ = new QGraphicsScene(this);
        view_ = new QGraphicsView(scene_, this);
        view_->setObjectName(QStringLiteral("budgetZoomView"));
        view_->setFrameShape(QFrame::NoFrame);
        view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view_->setBackgroundBrush(palette().window());
        view_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                              QPainter::SmoothPixmapTransform);
        // Out of the widget tree the content carries the screen's language itself.
        content_->setLocale(locale());
        proxy_ = scene_->addWidget(content_);
        layout()->addWidget(view_);
        view_->show();
    }
    fit();
}

void BudgetZoomHost::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (view_) fit();
}

void BudgetZoomHost::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange && view_) content_->setLocale(locale());
}

void BudgetZoomHost::fit() {
    if (!view_) return;
    const QSize area = view_->viewport()->size().isEmpty() ? size() : view_->viewport()->size();
    // The content is laid out smaller or larger so that scaling fills the area: 1000 x 600 at zoom
    // 2.0 gives 500 x 300, drawn doubled to 1000 x 600.
    const QSizeF laid(area.width() / zoom_, area.height() / zoom_);
    proxy_->setPos(0, 0);
    proxy_->resize(laid);
    scene_->setSceneRect(QRectF(QPointF(0, 0), laid));
    view_->resetTransform();
    view_->scale(zoom_, zoom_);
    view_->centerOn(0, 0);
    view_->ensureVisible(QRectF(0, 0, 1, 1), 0, 0);
}
