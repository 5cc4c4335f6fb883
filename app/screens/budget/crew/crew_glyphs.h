#pragma once

#include "theme/kvo_icons.h"

// Glyphs of the icon font that only the crew plan and the timesheet use.
namespace crew_glyph {
inline constexpr KvoGlyph fuelPump = KvoGlyph(0xF298);  // gas-station
}  // namespace crew_glyph
