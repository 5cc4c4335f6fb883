/*
 * Turns the current interface language code into a fixed locale, reading the code afresh on each
 * call.
 */
#include "l10n/app_locale.h"

#include "l10n/i18n_runtime.h"

namespace kestrova {

QLocale appLocale() {
    if (appLang().value() == QLatin1String("hu")) return QLocale(QLocale::Hungarian, QLocale::Hungary);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

}  // namespace kestrova
