#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track with a round thumb, in the theme's accent when on. A
// checkable button; `clicked(bool)` tells of the user's flips, setChecked() does not.
class KvoSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit KvoSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {38, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
