#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

// How the photo screens draw one network photo in a box: the picture (cropped to fill the box
// or fitted inside it), a small spinner on a faint box while it loads, a broken-picture icon
// when it failed.
class PhotoTilePainter {
public:
    enum class Fit { Cover, Contain };
    enum class State { Ready, Loading, Failed };

    // Draws `url` decoded at `width` into `box` (clipped to it, with rounded corners of
    // `radius`); returns what it drew. `spinnerPhase` (0 … 1) turns the spinner.
    static State draw(QPainter &p, const QRectF &box, const QString &url, int width, Fit fit,
                      qreal radius, const QColor &faintBox, const QColor &iconColor,
                      qreal spinnerPhase, int brokenIconPx = 28);

    // The picture cropped to fill `box` (Cover) or fitted inside it (Contain).
    static QRectF placed(const QSizeF &image, const QRectF &box, Fit fit);
    static void drawSpinner(QPainter &p, const QPointF &centre, qreal radius, qreal phase,
                            const QColor &color);
    static void drawBroken(QPainter &p, const QRectF &box, const QColor &color, int px);
    // Phase of a spinner turning once a second.
    static qreal spinnerPhase();
};
