/*
 * Tells whether Hungarian applies by the type of the widget's localisation object, or by the
 * language code when that lookup throws std::logic_error.
 */
#include "screens/locations/picker_texts.h"

#include <stdexcept>

#include "l10n/i18n_runtime.h"
#include "l10n/app_localizations.h"

namespace PickerTexts {

bool hungarianAt(const QWidget *context) {
    try {
        return dynamic_cast<const AppLocalizationsHu *>(&AppLocalizations::of(context)) != nullptr;
    } catch (const std::logic_error &) {
        return kestrova::appLang().value() == QLatin1String("hu");
    }
}

}  // namespace PickerTexts
