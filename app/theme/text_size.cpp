/*
 * Applies the shared text scale to sizes set by hand, for fonts and for style sheets alike,
 * choosing pixels or points by whether the scaled size is whole.
 */
#include "theme/text_size.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "theme/theme.h"

namespace text_size {
namespace {

qreal logicalDpi() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

bool whole(qreal px) { return qFuzzyCompare(px, qreal(qRound(px))); }

}  // namespace

qreal scaled(qreal sizePx) { return sizePx * KvoFonts::textScale(); }

void apply(QFont &font, qreal sizePx) {
    const qreal px = scaled(sizePx);
    // QFont takes pixel sizes as integers, so a fractional size goes through points to avoid
    // rounding. At scale 1.25 and 96 dpi, 10 px becomes 12.5 px, set as 9.375 pt.
    if (whole(px))
        font.setPixelSize(qRound(px));
    else
        font.setPointSizeF(px * 72.0 / logicalDpi());
}

QFont sized(QFont font, qreal sizePx) {
    apply(font, sizePx);
    return font;
}

QString css(qreal sizePx) {
    const qreal px = scaled(sizePx);
    const QString size = whole(px) ? QStringLiteral("%1px").arg(qRound(px))
                                   : QStringLiteral("%1pt").arg(px * 72.0 / logicalDpi(), 0, 'f', 3);
    return QStringLiteral("font-size: %1;").arg(size);
}

}  // namespace text_size
