#pragma once

#include <QLabel>
#include <QResizeEvent>
#include <QSize>
#include <QString>

// A one-line label that cuts its full text with an ellipsis to its width and shows the whole
// text as its tooltip. It may shrink to `minWidth`.
class ElidedLine : public QLabel {
public:
    explicit ElidedLine(QWidget *parent, int minWidth = 20) : QLabel(parent), minWidth_(minWidth) {}
    void setFull(const QString &t) {
        full_ = t;
        setToolTip(t);
        refresh();
    }
    const QString &full() const { return full_; }
    QSize minimumSizeHint() const override {
        return {minWidth_, QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *e) override {
        QLabel::resizeEvent(e);
        refresh();
    }

private:
    void refresh() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, width())); }
    int minWidth_;
    QString full_;
};
