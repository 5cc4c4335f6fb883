#pragma once

#include "theme/kvo_icons.h"

// Glyphs of the icon font that only the location budget uses.
namespace loc_glyph {
inline constexpr KvoGlyph toggleOn = KvoGlyph(0xF521);    // toggle-switch
inline constexpr KvoGlyph toggleOff = KvoGlyph(0xF522);   // toggle-switch-off
inline constexpr KvoGlyph tune = KvoGlyph(0xF62E);        // tune
inline constexpr KvoGlyph summary = KvoGlyph(0xF56E);     // view-dashboard
inline constexpr KvoGlyph eyeOff = KvoGlyph(0xF209);      // eye-off
inline constexpr KvoGlyph arrowUp = KvoGlyph(0xF05D);     // arrow-up
inline constexpr KvoGlyph arrowDown = KvoGlyph(0xF045);   // arrow-down
inline constexpr KvoGlyph chevronLeft = KvoGlyph(0xF141); // chevron-left
inline constexpr KvoGlyph chevronRight = KvoGlyph(0xF142);// chevron-right
inline constexpr KvoGlyph drag = KvoGlyph(0xF1DB);        // drag
inline constexpr KvoGlyph warning = KvoGlyph(0xF026);     // alert
}  // namespace loc_glyph
