#pragma once

#include <QString>

class QWidget;

namespace PickerTexts {

// Whether the Hungarian text of an inline pair is shown at `context`: the localisation class of
// its scope is the Hungarian one. A dialog opened outside any localisation scope (no window
// above it set a locale) follows the interface language instead of failing.
bool hungarianAt(const QWidget *context);

inline QString pick(bool hu, const char *hungarian, const char *english) {
    return QString::fromUtf8(hu ? hungarian : english);
}

}  // namespace PickerTexts
