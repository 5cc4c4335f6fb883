#pragma once

#include <QPainterPath>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

// A round 34 × 34 map control (or a flat one without background) showing a drawn icon: a tap runs
// its tap action; a press held past the long-press delay runs its repeat action every 70 ms until
// the press ends (without a repeat action a held press does nothing, and never runs the tap).
// The repeat stops when the press ends, when the button is hidden and when it is destroyed.
class LocmapMapButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRepeatMs = 70;

    using Action = std::function<void()>;
    LocmapMapButton(QPainterPath icon, QColor iconColor, QString tooltip, Action onTap,
                    Action onRepeat = {}, bool flat = false, QWidget *parent = nullptr);
    ~LocmapMapButton() override;

    void setIcon(QPainterPath icon, QColor color);
    void setOnRepeat(Action onRepeat) { onRepeat_ = std::move(onRepeat); }
    // Cancels the repeat.
    void stop();
    bool isRepeating() const { return repeat_.isActive(); }
    const QTimer &repeatTimer() const { return repeat_; }
    // The long-press delay (the platform's unless a test sets its own).
    void setLongPressDelay(int ms) { longPress_.setInterval(ms); }

    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void longPressed();

    QPainterPath icon_;
    QColor iconColor_;
    Action onTap_;
    Action onRepeat_;
    bool flat_;
    bool pressed_ = false;
    bool held_ = false;
    QTimer longPress_;
    QTimer repeat_;
};
