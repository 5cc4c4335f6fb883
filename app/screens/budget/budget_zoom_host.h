#pragma once

#include <QWidget>

class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;

// Shows one content widget at a zoom: at exactly 1.0 the widget itself fills the host; at any
// other zoom it is laid out in the host's size divided by the zoom, drawn scaled about its
// top-left corner and clipped, and stays usable (clicks, keys, editing and popups land where
// they are drawn) through a graphics view holding it in a proxy.
class BudgetZoomHost : public QWidget {
    Q_OBJECT
public:
    BudgetZoomHost(QWidget *content, QWidget *parent = nullptr);
    ~BudgetZoomHost() override;

    void setZoom(double zoom);
    double zoom() const { return zoom_; }
    QWidget *content() const { return content_; }
    // The graphics view while zoomed, else none.
    QGraphicsView *view() const { return view_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit();

    QWidget *content_;
    double zoom_ = 1.0;
    QGraphicsScene *scene_ = nullptr;
    QGraphicsView *view_ = nullptr;
    QGraphicsProxyWidget *proxy_ = nullptr;
};
