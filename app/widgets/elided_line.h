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
    // As wide as the whole text asks, whatever is shown now: once cut, the label can still grow
    // back when room comes.
    QSize sizeHint() const override {
        const QSize shown = QLabel::sizeHint();
        const int extra = fontMetrics().horizontalAdvance(full_) - fontMetrics().horizontalAdvance(text());
        return {shown.width() + (extra > 0 ? extra : 0), shown.height()};
    }
    QSize minimumSizeHint() const override {
        return {minWidth_, QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *e) override {
        QLabel::resizeEvent(e);
        refresh();
    }

private:
    void refresh() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width())); }
    int minWidth_;
    QString full_;
};
