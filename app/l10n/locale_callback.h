#pragma once

#include <QLocale>
#include <functional>

// The root application's language switch, handed unchanged through the gates to the shell: every
// language toggle calls it with the chosen locale, and the root application applies and stores it.
using LocaleCallback = std::function<void(const QLocale &)>;
