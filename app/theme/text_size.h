#pragma once

#include <QFont>
#include <QString>

// Every text size the interface sets by hand goes through here, so the text scale (the preference
// "ui_text_scale", KvoFonts::textScale()) reaches it as it reaches the fonts KvoFonts::font()
// makes and the application style sheet. Sizes are logical pixels at scale 1.
namespace text_size {

// The size at the current text scale, in pixels (fractions kept).
qreal scaled(qreal sizePx);
// Sets the font's size to `sizePx` at the current text scale: whole pixels when the scaled size
// is whole, else points at the screen's logical resolution.
void apply(QFont &font, qreal sizePx);
// A font with the size set as apply() does.
QFont sized(QFont font, qreal sizePx);
// "font-size: <size>;" at the current text scale, for a style sheet.
QString css(qreal sizePx);

}  // namespace text_size
