/*
 * Checks how a language is chosen for the interface texts: the delegate accepts a locale and loads
 * the matching English or Hungarian object, and of finds the one that applies to a widget.
 */
#include <QWidget>
#include <memory>

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

namespace {

// The cast on a pointer gives null for another type, where a cast on the reference would throw.
bool isHu(const AppLocalizations &l) {
    return dynamic_cast<const AppLocalizationsHu *>(&l);
}

}  // namespace

TEST(AppLocalizations, DelegateSupportsEnglishAndHungarianWithAnyCountry) {
    const AppLocalizationsDelegate &d = AppLocalizations::delegate();
    for (const char *name : {"en", "en_US", "en_GB", "hu", "hu_HU", "hu_RO"})
        EXPECT_TRUE(d.isSupported(QLocale(QString::fromLatin1(name)))) << name;
    EXPECT_FALSE(d.isSupported(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_FALSE(d.shouldReload(d));

    const auto en = d.load(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_TRUE(dynamic_cast<AppLocalizationsEn *>(en.get()));
    // Only the language is kept: the country of en_GB does not reach localeName.
    EXPECT_EQ(en->localeName, "en");
    const auto hu = d.load(QLocale(QLocale::Hungarian, QLocale::Hungary));
    EXPECT_TRUE(isHu(*hu));
    EXPECT_EQ(hu->localeName, "hu");

    const auto supported = AppLocalizations::supportedLocales();
    ASSERT_EQ(supported.size(), 2);
    EXPECT_EQ(supported[0].language(), QLocale::English);
    EXPECT_EQ(supported[1].language(), QLocale::Hungarian);
}

TEST(AppLocalizations, LookupOfAnUnsupportedLocaleThrowsTheToolMessage) {
    try {
        lookupAppLocalizations(QLocale(QLocale::German, QLocale::Germany));
        FAIL() << "no error";
    } catch (const UnsupportedLocaleError &e) {
        // Compares just the start of the message, up to the locale's name and the hint after it.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
            "AppLocalizations.delegate failed to load unsupported locale \"de_DE\". This is likely "
            "an issue with the localizations generation tool."))
            << e.what();
    }
}

TEST(AppLocalizations, OfFindsTheNearestScopeAbove) {
    QWidget root;
    root.setLocale(QLocale(QLocale::Hungarian));
    auto *page = new QWidget(&root);
    auto *label = new QWidget(page);
    // Neither label nor page has set a locale, so the search climbs to root.
    EXPECT_TRUE(isHu(AppLocalizations::of(label)));
    EXPECT_TRUE(isHu(AppLocalizations::of(&root)));

    page->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_FALSE(isHu(AppLocalizations::of(label)));
    EXPECT_EQ(AppLocalizations::of(label).localeName, "en");

    QWidget orphan;
    // Every QWidget returns some locale(), so only one that was set explicitly counts; this widget
    // has none on itself or above.
    EXPECT_THROW(AppLocalizations::of(&orphan), std::logic_error);
}
