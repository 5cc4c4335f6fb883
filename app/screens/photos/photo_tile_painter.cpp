/*
 * Paints one network photo into a box and reports whether the picture, a spinner or a broken icon
 * was drawn. draw() asks the picture source at each call and keeps nothing between calls; without
 * an image it draws the spinner, unless the source reports that this address and width failed. The
 * spinner therefore turns only as long as the caller paints again with a newer phase.
 */
#include "screens/photos/photo_tile_painter.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPixmapCache>
#include <QScreen>

#include "services/photos/photo_picture_source.h"
#include "theme/kvo_icons.h"

namespace {
// The font's "image-broken-variant" glyph.
constexpr char16_t kBrokenGlyph = 0xF2EE;
}  // namespace

// One scale for both axes keeps the proportions: Cover takes the larger one, Contain the smaller.
// An image of 400x200 in a box of 100x100 has the scales 0.25 and 0.5, so Cover gives 200x100 and
// Contain 100x50, both centred. An empty image or box returns the box itself, which avoids a
// division by zero.
QRectF PhotoTilePainter::placed(const QSizeF &image, const QRectF &box, Fit fit) {
    if (image.isEmpty() || box.isEmpty()) return box;
    const qreal sx = box.width() / image.width();
    const qreal sy = box.height() / image.height();
    const qreal s = fit == Fit::Cover ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF size(image.width() * s, image.height() * s);
    return QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2,
                  size.width(), size.height());
}

void PhotoTilePainter::drawSpinner(QPainter &p, const QPointF &centre, qreal radius, qreal phase,
                                   const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The pen grows with the radius but not below 1.5: radius 14 gives 3.5, radius 4 gives 1.5.
    QPen pen(color, std::max<qreal>(1.5, radius / 4));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF r(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // QPainter counts angles in sixteenths of a degree, counter-clockwise, so the minus sign turns
    // the spinner clockwise. Phase 0.25 starts the arc at -1440, that is -90 degrees.
    p.drawArc(r, int(-phase * 360 * 16), 270 * 16);
    p.restore();
}

void PhotoTilePainter::drawBroken(QPainter &p, const QRectF &box, const QColor &color, int px) {
    // The glyph is drawn once per colour, size and pixel ratio: laying out the font's glyph for
    // every failed tile of every frame made a grid of failed photos slow to paint.
    const qreal ratio =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    const QString key =
        QStringLiteral("photo-tile-broken:%1:%2:%3").arg(color.rgba()).arg(px).arg(ratio);
    QPixmap icon;
    if (!QPixmapCache::find(key, &icon)) {
        icon = KvoIcons::pixmap(static_cast<KvoGlyph>(kBrokenGlyph), color, px);
        QPixmapCache::insert(key, icon);
    }
    // The logical size, as the pixmap has more pixels than this on a dense screen and would sit
    // off centre.
    const QSizeF size = icon.deviceIndependentSize();
    p.drawPixmap(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2),
                 icon);
}

qreal PhotoTilePainter::spinnerPhase() {
    // The fraction of the current second: 250 ms into it gives 0.25.
    return (QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0;
}

PhotoTilePainter::State PhotoTilePainter::draw(QPainter &p, const QRectF &box, const QString &url,
                                               int width, Fit fit, qreal radius,
                                               const QColor &faintBox, const QColor &iconColor,
                                               qreal spinnerPhase, int brokenIconPx) {
    PhotoPictureSource &source = PhotoPictureSource::instance();
    const QImage img = source.peek(url, width);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A Cover picture reaches past the box, so it has to be clipped. Intersecting keeps a clip the
    // caller has already set.
    if (radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(box, radius, radius);
        p.setClipPath(clip, Qt::IntersectClip);
    } else {
        p.setClipRect(box, Qt::IntersectClip);
    }
    State state = State::Ready;
    if (!img.isNull()) {
        p.drawImage(placed(img.size(), box, fit), img);
    } else {
        if (faintBox.alpha() > 0) p.fillRect(box, faintBox);
        if (source.failed(url, width)) {
            state = State::Failed;
            drawBroken(p, box, iconColor, brokenIconPx);
        } else {
            state = State::Loading;
            // A tenth of the shorter side, held between 6 and 14: 100x80 gives 8, 300x300 gives
            // 14.
            const qreal r = std::clamp<qreal>(std::min(box.width(), box.height()) / 10, 6, 14);
            drawSpinner(p, box.center(), r, spinnerPhase, iconColor);
        }
    }
    p.restore();
    return state;
}
