/*
 * Covers the parent widget with an animated logo screen and calls a completion callback once the
 * run ends. A single animation drives everything: each tick reaches onFrame, which sets whether
 * the mouse passes through and requests a repaint, and paintEvent then derives all sizes, offsets
 * and opacities from phases(). The blurred tile shadow is costly, so the constructor renders it
 * once into an image that every frame reuses. When the animation finishes, finish() hands control
 * to the callback, which may delete the widget.
 */
#include "theme/intro_splash.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "theme/theme.h"
#include "theme/kvo_logo_painter.h"

namespace {

constexpr qreal kTile = 168;
constexpr qreal kTileRadius = 37;
constexpr qreal kShadowOffset = 14;
constexpr qreal kShadowBlur = 36;
constexpr qreal kGap = 34;
constexpr qreal kDot = 10;
constexpr qreal kDotGap = 12;
constexpr qreal kWordmarkSize = 19;
const QString kWordmark = QStringLiteral("KESTROVA");

// The standard deviation of a shadow of the given blur radius.
qreal sigmaFor(qreal blur) {
    // For the tile's blur radius of 36 this gives about 21.28.
    return blur * 0.57735 + 0.5;
}

// One pass of a box blur of the given radius along rows (or columns) of an 8-bit image.
void boxBlur(QImage &img, int radius, bool horizontal) {
    const int w = img.width(), h = img.height();
    const int lines = horizontal ? h : w, len = horizontal ? w : h;
    // The pixels are overwritten in place, so each line is read from this copy; otherwise already
    // blurred values would enter the sums.
    std::vector<int> src(len);
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uchar & {
            return horizontal ? img.scanLine(l)[i] : img.scanLine(i)[l];
        };
        for (int i = 0; i < len; ++i) src[i] = at(i);
        // The sum covers the 2 * radius + 1 pixels around i and slides by one pixel per step, so
        // the cost does not grow with the radius. Pixels beyond the ends count as zero while the
        // divisor stays the full window, which makes edges fade out.
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < len) ? src[i] : 0;
        for (int i = 0; i < len; ++i) {
            at(i) = static_cast<uchar>(sum / window);
            const int out = i - radius, in = i + radius + 1;
            if (out >= 0) sum -= src[out];
            if (in < len) sum += src[in];
        }
    }
}

// The tile's shadow: a rounded square blurred with three box passes, which approximate a
// gaussian of the shadow's sigma. Its centre is the tile's centre.
QImage makeShadow(const QColor &color) {
    const qreal sigma = sigmaFor(kShadowBlur);
    // With sigma 21.28 the margin is 64 px and the image 296 px wide. Three passes of radius 21
    // spread the shape by at most 63 px, so the shadow is not cut off at the border.
    const int pad = qCeil(3 * sigma);
    const int side = static_cast<int>(kTile) + 2 * pad;
    QImage alpha(side, side, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // The inner block ends this painter before boxBlur edits the same pixels directly.
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(pad, pad, kTile, kTile), kTileRadius, kTileRadius);
    }
    // A box of width w has variance (w * w - 1) / 12, so three passes reach sigma squared when w
    // is sqrt(4 * sigma * sigma + 1). Here w is about 42.6, which gives radius 21.
    const int radius = qMax(1, qRound((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, radius, true);
        boxBlur(alpha, radius, false);
    }
    QImage shadow(side, side, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(color);
    QPainter p(&shadow);
    // DestinationIn keeps the fill colour but multiplies it by the mask's alpha, so the colour's
    // own alpha sets the strongest shadow possible.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, alpha);
    return shadow;
}

}  // namespace

IntroSplash::IntroSplash(QWidget *parent, std::function<void()> onDone)
    : QWidget(parent),
      onDone_(std::move(onDone)),
      dark_(Kvo::platformIsDark()),
      controller_(new QVariantAnimation(this)) {
    shadow_ = makeShadow(QColor::fromRgba(dark_ ? 0x66041A18 : 0x2E0D453F));
    if (parent) {
        setGeometry(parent->rect());
        // The filter lets the splash follow later size changes of the parent; the geometry set
        // above only fits the current size.
        parent->installEventFilter(this);
    }
    raise();
    controller_->setStartValue(0.0);
    controller_->setEndValue(1.0);
    controller_->setDuration(durationMs);
    connect(controller_, &QVariantAnimation::valueChanged, this, [this] { onFrame(); });
    connect(controller_, &QAbstractAnimation::finished, this, [this] { finish(); });
    controller_->start();
}

IntroSplash::Phases IntroSplash::phasesAt(qreal t) {
    // The curves are static because this runs at least once per tick and again per paint. OutBack
    // and the elastic curve go past 1 on their way, so users of those values must clamp wherever
    // an overshoot is not wanted.
    static const QEasingCurve outBack(QEasingCurve::OutBack);
    static const QEasingCurve inOutCubic(QEasingCurve::InOutCubic);
    static const QEasingCurve outCubic(QEasingCurve::OutCubic);
    static const QEasingCurve inCubic(QEasingCurve::InCubic);
    static const QEasingCurve elasticOut = [] {
        QEasingCurve c(QEasingCurve::OutElastic);
        c.setAmplitude(1.0);
        c.setPeriod(0.4);
        return c;
    }();
    // The values fill Phases in the order its fields are declared, so the two must change
    // together.
    return {
        kvoInterval(outBack, 0.00, 0.20, t),    kvoInterval(inOutCubic, 0.10, 0.52, t),
        kvoInterval(outCubic, 0.46, 0.58, t),   kvoInterval(outCubic, 0.53, 0.65, t),
        kvoInterval(outCubic, 0.60, 0.72, t),   kvoInterval(outCubic, 0.62, 0.84, t),
        kvoInterval(elasticOut, 0.60, 0.74, t), kvoInterval(inCubic, 0.88, 1.00, t),
    };
}

IntroSplash::Phases IntroSplash::phases() const {
    return phasesAt(controller_->currentValue().toReal());
}

void IntroSplash::onFrame() {
    const bool through = phases().h > passThroughAfter;
    // The attribute is touched only when the threshold is crossed, not on each tick.
    if (through != testAttribute(Qt::WA_TransparentForMouseEvents)) {
        setAttribute(Qt::WA_TransparentForMouseEvents, through);
    }
    update();
}

void IntroSplash::finish() {
    if (done_) return;
    // Set before the callback runs, so a repeated or nested call returns at once.
    done_ = true;
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // The callback may delete the splash; nothing touches it afterwards.
    if (onDone_) {
        // Moved to a local because deleting the splash inside the call would otherwise destroy the
        // function object while it is running.
        auto callback = std::move(onDone_);
        callback();
    }
}

bool IntroSplash::event(QEvent *event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            // Absorbed while the splash still covers the window.
            event->accept();
            // Returning true with the event accepted keeps it from propagating to the parent
            // widget.
            return true;
        default:
            return QWidget::event(event);
    }
}

bool IntroSplash::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The resize is only observed: passing it on lets the parent still handle it.
    return QWidget::eventFilter(watched, event);
}

void IntroSplash::paintEvent(QPaintEvent *) {
    const Phases ph = phases();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    // Exit: the whole splash fades and grows slightly about the centre.
    const QPointF centre = QRectF(rect()).center();
    p.setOpacity(1 - ph.h);
    p.translate(centre);
    p.scale(1 + 0.06 * ph.h, 1 + 0.06 * ph.h);
    p.translate(-centre);
    const qreal grow = 0.1 * std::max(width(), height());
    p.fillRect(QRectF(rect()).adjusted(-grow, -grow, grow, grow),
               QColor::fromRgba(dark_ ? 0xFF042C2C : 0xFFF6F3EA));

    // The last argument falls from 12 to 4 as ph.f goes from 0 to 1. Metrics are taken from this
    // frame's font, so the row stays centred while its text width changes.
    QFont wordFont = KvoFonts::font(KvoFonts::condensed(), kWordmarkSize, 800, 12 - 8 * ph.f);
    const QFontMetricsF metrics(wordFont);
    const qreal rowHeight = std::max(kDot, metrics.height());
    // Tile, gap and row are centred as one block: a row height of 24 makes it 226 px tall, so the
    // tile starts 113 px above the centre.
    const qreal top = centre.y() - (kTile + kGap + rowHeight) / 2;
    const QRectF tile(centre.x() - kTile / 2, top, kTile, kTile);

    // The logo tile pops in.
    {
        p.save();
        const qreal scale = 0.6 + 0.4 * ph.a;
        // setOpacity replaces the old value, so multiplying by the current one preserves the exit
        // fade. The clamp applies to opacity only; the scale may overshoot, for example 1.04 at
        // ph.a = 1.1.
        p.setOpacity(p.opacity() * std::clamp<qreal>(ph.a, 0, 1));
        p.translate(tile.center());
        p.scale(scale, scale);
        p.translate(-tile.center());
        p.drawImage(QPointF(tile.center().x() - shadow_.width() / 2.0,
                            tile.center().y() + kShadowOffset - shadow_.height() / 2.0),
                    shadow_);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFF2EFE7));
        p.drawRoundedRect(tile, kTileRadius, kTileRadius);
        p.translate(tile.topLeft());
        KvoLogoPainter(ph.b, ph.c, ph.d, ph.e, false, QColor::fromRgba(0xFF064444))
            .paint(&p, tile.size());
        p.restore();
    }

    // The row of the red dot and the wordmark.
    const qreal textWidth = metrics.horizontalAdvance(kWordmark);
    const qreal rowWidth = kDot + kDotGap + textWidth;
    const qreal rowTop = tile.bottom() + kGap;
    const qreal rowLeft = centre.x() - rowWidth / 2;
    const QPointF dotCentre(rowLeft + kDot / 2, rowTop + rowHeight / 2);
    {
        // The elastic overshoot is let through up to 1.2, so the radius peaks at 6 px before
        // settling at 5.
        const qreal r = kDot / 2 * std::clamp<qreal>(ph.g, 0, 1.2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFFF6663));
        if (r > 0) p.drawEllipse(dotCentre, r, r);
    }
    {
        p.save();
        p.setOpacity(p.opacity() * std::clamp<qreal>(ph.f, 0, 1));
        p.setFont(wordFont);
        p.setPen(QColor::fromRgba(dark_ ? 0xFFEAF1EC : 0xFF12332F));
        // The text starts 10 px below its final baseline and rises into place as ph.f reaches 1.
        const qreal baseline =
            rowTop + (rowHeight - metrics.height()) / 2 + metrics.ascent() + (1 - ph.f) * 10;
        p.drawText(QPointF(rowLeft + kDot + kDotGap, baseline), kWordmark);
        p.restore();
    }
}
