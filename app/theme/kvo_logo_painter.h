#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QLineF>
#include <QPainterPath>
#include <QSizeF>

class QPainter;

// The value of an animation at `t` (0..1 over the whole run) seen through the interval from
// `begin` to `end`: 0 before it, 1 after it, and the eased fraction inside it.
qreal kvoInterval(const QEasingCurve &curve, qreal begin, qreal end, qreal t);

// The logo mark: a pin outline with three rising strokes inside its head, drawn on a design square
// of 1024 units scaled to the canvas width. Each part is drawn up to its progress (0..1); with the
// underlay flag the whole mark is first laid down faintly in the ink colour.
class KvoLogoPainter {
public:
    KvoLogoPainter(qreal outline, qreal stroke1, qreal stroke2, qreal stroke3, bool underlay,
                   const QColor &ink)
        : outline_(outline),
          stroke1_(stroke1),
          stroke2_(stroke2),
          stroke3_(stroke3),
          underlay_(underlay),
          ink_(ink) {}

    void paint(QPainter *painter, const QSizeF &size) const;

    // True when any field differs from the previous painter's (colours compared by value).
    bool shouldRepaint(const KvoLogoPainter &previous) const { return !(*this == previous); }
    bool operator==(const KvoLogoPainter &other) const = default;

    static constexpr qreal designSize = 1024;
    static constexpr qreal lineWidth = 34;
    static constexpr int underlayAlpha = 0x29;

    // The pin outline in design units, one closed contour.
    static QPainterPath outlinePath();
    // Stroke 0, 1 or 2 in design units.
    static QLineF stroke(int index);
    // The first `fraction` of the length of every contour of `path`, from its start.
    static QPainterPath leadingPart(const QPainterPath &path, qreal fraction);

private:
    qreal outline_;
    qreal stroke1_;
    qreal stroke2_;
    qreal stroke3_;
    bool underlay_;
    QColor ink_;
};
