#pragma once

#include <QTimer>
#include <QWidget>

// A small turning ring in the muted ink, turning while it is shown.
class BusyRing : public QWidget {
public:
    BusyRing(int side, QWidget *parent);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int side_;
    int angle_ = 0;
    QTimer timer_;
};
