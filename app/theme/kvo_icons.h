#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The program's icons: glyphs of the compiled-in icon font (Material Design Icons, shipped as
// ":/assets/fonts/MaterialDesignIcons.ttf"), drawn in one colour.
enum class KvoGlyph : char16_t {
    photoLibrary = 0xF2F9,   // image-multiple
    map = 0xF34D,            // map
    noteCalendar = 0xF0F5,   // calendar-text
    layers = 0xF328,         // layers
    envelope = 0xF1F0,       // email-outline
    wallet = 0xF584,         // wallet
    clock = 0xF150,          // clock
    folder = 0xF256,         // folder-outline
    checklist = 0xF139,      // checkbox-multiple-marked-outline
    person = 0xF013,         // account-outline
    film = 0xF381,           // movie
    chevronDown = 0xF140,    // chevron-down
    chevronUpDown = 0xF54F,  // unfold-more
    sun = 0xF5A8,            // white-balance-sunny
    moon = 0xF594,           // weather-night
    gear = 0xF493,           // settings
    logout = 0xF343,         // logout
    robot = 0xF032,          // android
    menu = 0xF35C,           // menu
    chevronUp = 0xF143,      // chevron-up
    verified = 0xF565,       // verified (shield with a check mark)
};

namespace KvoIcons {

// The font's family name (the font is registered on first use); empty when it cannot be loaded.
QString family();

// The glyph in `color`, `px` logical pixels square, sharp on the primary screen.
QPixmap pixmap(KvoGlyph glyph, const QColor &color, int px);
QIcon icon(KvoGlyph glyph, const QColor &color, int px = 22);

}  // namespace KvoIcons
