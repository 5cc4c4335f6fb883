#pragma once

#include <QLocale>

namespace kestrova {

// The locale of the interface language (appLang): Hungarian (Hungary) for "hu", English
// (United States) for every other code. Month and day names of the calendars come from it.
QLocale appLocale();

}  // namespace kestrova
