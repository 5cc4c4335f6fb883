#pragma once

// Light, dark, or the platform's brightness: the one theme mode of the program, stored by the
// preferences as "light", "dark" or "system" and applied by the theme builder.
enum class ThemeMode { Light, Dark, System };
