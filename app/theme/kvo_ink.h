#pragma once

#include <QColor>

#include "theme/theme.h"

class QWidget;

// Colour getters that follow one global dark flag, for screens that take their colours without
// looking the theme up. The flag is set from the theme in use (Kvo::apply sets it); the light
// values here are not the light tokens: both palettes are in use, each by its own callers.
class KvoInk {
public:
    static bool isDark() { return dark_; }
    static void setDark(bool dark) { dark_ = dark; }

    static QColor muted() { return QColor::fromRgba(dark_ ? 0xFF90A9A8 : 0x73000000); }
    static QColor text2() { return QColor::fromRgba(dark_ ? 0xFFC5D7D6 : 0x8A000000); }
    static QColor faint() { return QColor::fromRgba(dark_ ? 0xFF7B9493 : 0x61000000); }
    static QColor line() { return QColor::fromRgba(dark_ ? 0xFF2A6663 : 0xFFE4E0D2); }

    // The text of `widget` takes `ink()` (muted, faint, …) now and again after every theme
    // switch, so a screen that is not rebuilt on a switch keeps readable labels.
    static void follow(QWidget *widget, QColor (*ink)());

    // A section title: condensed, 19 px, bold, letter spacing 0.665.
    static KvoTextStyle cimStilus(const QColor &color);

private:
    static inline bool dark_ = false;
};
