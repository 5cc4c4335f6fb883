#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

class QVariantAnimation;

// The intro that covers the whole window for 2.5 s at start and after a sign-in: the logo tile
// pops in, the mark draws itself, the red dot and the wordmark follow, then everything fades out.
// It fills its parent, follows the operating system's brightness (not the program's theme), and
// lets pointer input through to the window underneath once the fade-out has begun.
class IntroSplash : public QWidget {
    Q_OBJECT
public:
    static constexpr int durationMs = 2500;

    // onDone runs once, when the animation has completed. Starts at once.
    explicit IntroSplash(QWidget *parent, std::function<void()> onDone);

    // The eight phase values at animation value `t` (0..1 over the run).
    struct Phases {
        qreal a, b, c, d, e, f, g, h;
    };
    static Phases phasesAt(qreal t);

    Phases phases() const;
    QVariantAnimation *controller() const { return controller_; }

    // Input passes through once the exit phase h exceeds this.
    static constexpr qreal passThroughAfter = 0.05;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onFrame();
    void finish();

    std::function<void()> onDone_;
    bool done_ = false;
    bool dark_;
    QVariantAnimation *controller_;
    QImage shadow_;  // the tile's blurred shadow, drawn once
};
