#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <memory>
#include <stdexcept>

class QWidget;
class AppLocalizationsDelegate;

// The localisation objects carry no messages: a screen asks for the one of its place in the widget
// tree and picks the Hungarian or the English text of an inline pair by its class:
//     const bool hu = dynamic_cast<const AppLocalizationsHu *>(&AppLocalizations::of(this));
//     label->setText(hu ? QStringLiteral("Újra") : QStringLiteral("Retry"));
// Test the class, never localeName.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // The canonical name of the locale the object was made for: "en" or "hu".
    const QString localeName;

    // The localisation object of the nearest localisation scope at or above `context`. A scope is
    // a widget whose locale was set explicitly (QWidget::setLocale); the root application sets one
    // on its window. With no scope above `context` this is a programming error and throws
    // std::logic_error.
    // Defined on the interface side (widgets/widget_localizations.cpp).
    static const AppLocalizations &of(const QWidget *context);

    // The shared localisation object of a language: Hungarian for Hungarian, English otherwise.
    static const AppLocalizations &forLanguage(QLocale::Language language);

    // The program's localisation delegate.
    static const AppLocalizationsDelegate &delegate();

    // The supported locales, in order: "en", then "hu".
    static QList<QLocale> supportedLocales();

protected:
    explicit AppLocalizations(QString name) : localeName(std::move(name)) {}
};

class AppLocalizationsEn : public AppLocalizations {
public:
    AppLocalizationsEn() : AppLocalizations(QStringLiteral("en")) {}
};

class AppLocalizationsHu : public AppLocalizations {
public:
    AppLocalizationsHu() : AppLocalizations(QStringLiteral("hu")) {}
};

// The error of a localisation lookup for a locale the program does not support.
class UnsupportedLocaleError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// An AppLocalizationsEn for an English locale, an AppLocalizationsHu for a Hungarian one (country
// and script ignored); any other language throws UnsupportedLocaleError.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale &locale);

// Answers the questions the root application asks before it installs a locale. Stateless.
class AppLocalizationsDelegate {
public:
    // True exactly when the locale's language is English or Hungarian.
    bool isSupported(const QLocale &locale) const;
    // A new localisation object for a supported locale; nothing is read from disk.
    std::unique_ptr<AppLocalizations> load(const QLocale &locale) const;
    bool shouldReload(const AppLocalizationsDelegate &) const { return false; }
};
