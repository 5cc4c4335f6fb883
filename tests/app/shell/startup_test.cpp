// Start-up: the command line's viewer-window branch, the main window's language, the root
// application's lifecycle flushes, language switch, text scale and theme, the trusted roots.
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "shell/kestrova_app.h"
#include "theme/kvo_ink.h"
#include "services/frame/autosave.h"
#include "shell/startup_args.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "services/frame/trusted_roots.h"
#include "core/ui_prefs.h"

namespace {

// Checks what happens between the command line and the first window by calling the start-up
// functions and building KestrovaApp in the test process, each time with a plain widget as home
// page. ArgsCase rows feed argument lists to viewerWindowArgs; the KestrovaApp cases change a
// value such as appLang, uiTextScale or themeModePref and read the effect off the live app. Those
// values are process-wide, so a case that sets one puts it back to English, 1.0 or Light. The last
// cases add certificates to Qt's default SSL configuration.
struct ArgsCase {
    const char *name;
    QStringList args;
    bool viewer;
    QString windowId;
    QJsonObject map;
    QString lang;
};

TEST(StartupArgs, ViewerWindowTable) {
    // The third argument counts only as a JSON object: an array or broken text gives an empty map
    // and the fallback hu. A lang of 2 becomes the text 2, while a null lang stays in the map but
    // still falls back to hu. multi_window must come first, and a missing id still makes a viewer,
    // with an empty windowId.
    const QList<ArgsCase> cases{
        {"id only", {"multi_window", "7"}, true, "7", {}, "hu"},
        {"json array", {"multi_window", "7", "[1,2]"}, true, "7", {}, "hu"},
        {"not json", {"multi_window", "7", "{nope"}, true, "7", {}, "hu"},
        {"numeric lang",
         {"multi_window", "3", R"({"lang":2})"},
         true,
         "3",
         QJsonObject{{"lang", 2}},
         "2"},
        {"null lang",
         {"multi_window", "3", R"({"lang":null,"v":1})"},
         true,
         "3",
         QJsonObject{{"lang", QJsonValue::Null}, {"v", 1}},
         "hu"},
        {"english",
         {"multi_window", "3", R"({"lang":"en","id":"x"})"},
         true,
         "3",
         QJsonObject{{"lang", "en"}, {"id", "x"}},
         "en"},
        {"no window id", {"multi_window"}, true, "", {}, "hu"},
        {"not first", {"--foo", "multi_window", "7"}, false, "", {}, ""},
        {"no arguments", {}, false, "", {}, ""},
    };
    for (const ArgsCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = viewerWindowArgs(c.args);
        ASSERT_EQ(got.has_value(), c.viewer);
        if (!got) continue;
        EXPECT_EQ(got->windowId, c.windowId);
        EXPECT_EQ(got->args, c.map);
        EXPECT_EQ(got->lang, c.lang);
    }
}

TEST(StartupArgs, MainWindowLanguageDefaultsToEnglishAndFollowsThePreference) {
    // Holds only while no other language is stored; the main window falls back to en where a
    // viewer window falls back to hu.
    EXPECT_EQ(storedAppLang(), QStringLiteral("en"));
    saveUiPref(QStringLiteral("app_lang"), QStringLiteral("hu"));
    EXPECT_EQ(storedAppLang(), QStringLiteral("hu"));
}

TEST(KestrovaApp, EveryLifecycleStateButResumedFlushesAutosave) {
    Autosave autosave;
    int saves = 0;
    autosave.registerSaver(&saves, QStringLiteral("counter"), [&saves]() -> QCoro::Task<> {
        ++saves;
        co_return;
    });
    KestrovaApp app(
        QStringLiteral("en"), [](auto, auto, QWidget *p) { return new QWidget(p); }, &autosave);
    // The numbers are running totals, so Resumed repeats the 3 of Paused.
    const QList<std::pair<AppLifecycleState, int>> steps{
        {AppLifecycleState::Inactive, 1}, {AppLifecycleState::Hidden, 2},
        {AppLifecycleState::Paused, 3},   {AppLifecycleState::Resumed, 3},
        {AppLifecycleState::Detached, 4},
    };
    for (const auto &[state, expected] : steps) {
        app.didChangeAppLifecycleState(state);
        // The saver is a coroutine run by the flush, so the count is read only once the flush has
        // ended.
        testing_support::spinUntil([&] { return !autosave.isFlushing(); });
        EXPECT_EQ(saves, expected) << int(state);
    }
}

TEST(KestrovaApp, LanguageSwitchIsStoredAtOnceAndReachesTheHomePage) {
    QWidget *page = nullptr;
    KestrovaApp app(QStringLiteral("en"), [&page](const QLocale &l, LocaleCallback, QWidget *p) {
        page = new QWidget(p);
        page->setLocale(l);  // a scope of its own, as the sign-in gate keeps one
        return page;
    });
    EXPECT_EQ(app.locale().language(), QLocale::English);
    app.setAppLocale(QLocale(QLocale::Hungarian));
    EXPECT_EQ(kestrova::appLang().value(), QStringLiteral("hu"));
    EXPECT_EQ(storedAppLang(), QStringLiteral("hu")) << "the next start opens in Hungarian";
    EXPECT_EQ(app.locale().language(), QLocale::Hungarian);
    // The page set its own locale, which stops Qt from passing the parent's down, so the app
    // itself has to bring the change here.
    EXPECT_EQ(page->locale().language(), QLocale::Hungarian);
    kestrova::appLang().set(QStringLiteral("en"));
}

TEST(KestrovaApp, UnsupportedStoredLanguageFallsBackToEnglish) {
    KestrovaApp app(QStringLiteral("de"), [](auto, auto, QWidget *p) { return new QWidget(p); });
    EXPECT_EQ(app.locale().language(), QLocale::English);
    KestrovaApp hu(QStringLiteral("hu"), [](auto, auto, QWidget *p) { return new QWidget(p); });
    EXPECT_EQ(hu.locale().language(), QLocale::Hungarian);
}

// A font set in points reports a pixel size of -1, so its points, 1/72 inch each, are converted
// with the screen's density: 9 pt at 96 dpi is 9 * 96 / 72 = 12 px. Needs a primary screen.
qreal pixelSizeOf(const QFont &font) {
    return font.pixelSize() > 0
               ? font.pixelSize()
               : font.pointSizeF() * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72.0;
}

TEST(KestrovaApp, TextScaleMultipliesEveryFontExactly) {
    uiTextScale().set(1.0);
    KestrovaApp app(QStringLiteral("en"), [](auto, auto, QWidget *p) { return new QWidget(p); });
    const qreal base = pixelSizeOf(QApplication::font());
    const qreal title = pixelSizeOf(KvoFonts::font(KvoFonts::condensed(), 19));
    uiTextScale().set(1.3);
    // The 0.01 tolerance leaves no room for whole-pixel rounding: a base of 13 must give 16.9, not
    // 17.
    EXPECT_NEAR(pixelSizeOf(QApplication::font()), base * 1.3, 0.01);
    EXPECT_NEAR(pixelSizeOf(KvoFonts::font(KvoFonts::condensed(), 19)), title * 1.3, 0.01);
    uiTextScale().set(1.0);
    // Going back to 1.0 must give the base again, which fails if each change scales the already
    // scaled font.
    EXPECT_NEAR(pixelSizeOf(QApplication::font()), base, 0.01);
}

TEST(KestrovaApp, ThemeModeSwitchesTheAppliedTheme) {
    themeModePref().set(ThemeMode::Light);
    KestrovaApp app(QStringLiteral("en"), [](auto, auto, QWidget *p) { return new QWidget(p); });
    EXPECT_FALSE(Kvo::isDarkAt(nullptr));
    themeModePref().set(ThemeMode::Dark);
    EXPECT_TRUE(Kvo::isDarkAt(nullptr));
    EXPECT_TRUE(KvoInk::isDark());
    EXPECT_EQ(KestrovaApp::sotetE(ThemeMode::System), Kvo::platformIsDark());
    themeModePref().set(ThemeMode::Light);
    EXPECT_FALSE(KvoInk::isDark());
}

TEST(KestrovaApp, SplashCoversTheWindowAtStartAndGoes) {
    KestrovaApp app(QStringLiteral("en"), [](auto, auto, QWidget *p) { return new QWidget(p); });
    app.resize(900, 600);
    app.show();
    ASSERT_TRUE(app.splashShown());
    EXPECT_EQ(app.splash()->geometry(), app.rect());
    EXPECT_TRUE(
        testing_support::spinUntil([&] { return !app.splashShown(); }, std::chrono::seconds(6)));
}

TEST(TrustedRoots, WholeBundleAndDamagedBlocks) {
    QFile file(QStringLiteral(":/assets/certs/cacert.pem"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bundle = file.readAll();
    const int blocks = int(bundle.count("-----BEGIN CERTIFICATE-----"));
    ASSERT_GT(blocks, 100);
    EXPECT_EQ(addTrustedRoots(bundle), blocks);

    // One block broken, one cut short: the others are still added.
    QList<QByteArray> parts = bundle.split('\n');
    QByteArray damaged = bundle;
    const qsizetype second = damaged.indexOf("-----BEGIN CERTIFICATE-----", 10);
    // The marker has 27 characters and its line break one more, so the bad line lands at the head
    // of the block's body.
    damaged.insert(second + 28, "!!!!not base64!!!!\n");
    damaged.append("-----BEGIN CERTIFICATE-----\nMIIB\n");
    const int added = addTrustedRoots(damaged);
    // The roots are already loaded from the first call, so the result counts the blocks read, not
    // the new ones: with 140 blocks, one broken and the cut one adding nothing, it is 139.
    EXPECT_EQ(added, blocks - 1);
    const auto cas = QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_GE(cas.size(), blocks);
}

TEST(TrustedRoots, LoadingTheShippedBundleNeverFails) {
    EXPECT_NO_THROW(loadTrustedRoots());
}

}  // namespace
