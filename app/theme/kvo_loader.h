#pragma once

#include <QWidget>

class QVariantAnimation;

// The program's busy indicator: the logo mark drawing itself over its faint underlay, holding,
// fading out and starting again, in a 3 s cycle. Screens show it centred in place of content
// that is still loading.
class KvoLoader : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultSide = 82;
    static constexpr int cycleMs = 3000;

    explicit KvoLoader(QWidget *parent = nullptr, int side = defaultSide);

    // The eased values of one cycle at animation value `t` (0..1).
    struct Frame {
        qreal outline, stroke1, stroke2, stroke3, opacity;
    };
    static Frame frameAt(qreal t);

    // The ink of the mark in the theme in effect here.
    QColor ink() const;

    // The running cycle (runs while the loader is shown).
    QVariantAnimation *controller() const { return controller_; }

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int side_;
    QVariantAnimation *controller_;
};
