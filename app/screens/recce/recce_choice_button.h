#pragma once

#include <QString>

#include "theme/kvo_icons.h"

class QDialog;
class QPushButton;

// One entry of a dialog's short list of choices (the day of a stop, the day of an export, a new
// stop's kind): the icon, the text (bold for the leading entry) and an optional muted detail in a
// flat button that closes `dialog` with `value`. Added to the dialog's layout.
QPushButton *recceChoiceButton(QDialog *dialog, const QString &name, KvoGlyph glyph,
                               const QString &text, const QString &detail, bool bold, int value);
