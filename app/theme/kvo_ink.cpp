#include "theme/kvo_ink.h"

KvoTextStyle KvoInk::cimStilus(const QColor &color) {
    constexpr qreal size = 19, spacing = 0.665;
    return {color, KvoFonts::font(KvoFonts::condensed(), size, 700, spacing), size, spacing};
}
