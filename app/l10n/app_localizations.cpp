/*
 * Hands out localisation objects in two ways: forLanguage returns a reference to one of two shared
 * instances, while the delegate's load builds a new object that the caller owns. They also differ
 * for other languages: the first falls back to English, the second throws, so isSupported should
 * be asked before load.
 */
#include "l10n/app_localizations.h"

namespace {

const AppLocalizationsEn &englishInstance() {
    static const AppLocalizationsEn en;
    return en;
}

const AppLocalizationsHu &hungarianInstance() {
    static const AppLocalizationsHu hu;
    return hu;
}

}  // namespace

const AppLocalizations &AppLocalizations::forLanguage(QLocale::Language language) {
    if (language == QLocale::Hungarian) return hungarianInstance();
    // A scope always holds a supported locale; anything else resolves to the first one.
    return englishInstance();
}

const AppLocalizationsDelegate &AppLocalizations::delegate() {
    static const AppLocalizationsDelegate instance;
    return instance;
}

QList<QLocale> AppLocalizations::supportedLocales() {
    return {QLocale(QLocale::English), QLocale(QLocale::Hungarian)};
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale &locale) {
    // Only the language is compared: "en_GB" and "en_US" both give the English object, while
    // "de_AT" reaches the throw.
    switch (locale.language()) {
        case QLocale::English:
            return std::make_unique<AppLocalizationsEn>();
        case QLocale::Hungarian:
            return std::make_unique<AppLocalizationsHu>();
        default:
            break;
    }
    throw UnsupportedLocaleError(
        ("AppLocalizations.delegate failed to load unsupported locale \"" + locale.name() +
         "\". This is likely an issue with the localizations generation tool. Please report "
         "this problem to the developers of the program.")
            .toStdString());
}

bool AppLocalizationsDelegate::isSupported(const QLocale &locale) const {
    // Keep this in step with the cases of lookupAppLocalizations; a language accepted here without
    // a case there would make load throw.
    return locale.language() == QLocale::English || locale.language() == QLocale::Hungarian;
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const QLocale &locale) const {
    return lookupAppLocalizations(locale);
}
