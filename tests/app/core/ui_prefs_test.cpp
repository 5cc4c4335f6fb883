/*
 * Runs the shared UI preferences through a real settings store. Values travel from the store
 * through loadUiPrefs into preference objects that outlive a single test, and uiPrefsToMap gives
 * them out as a JSON snapshot. applyUiPrefsFromMap goes the other way: it sets the objects from a
 * snapshot and writes the result to the store, while set on one object changes only the live
 * value. Some extra keys have no place among the 50 listed preferences; they are kept in the store
 * and join the snapshot from there. The tests also count change notices and follow the image cache
 * size into Qt's pixmap cache.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QPixmapCache>
#include <QSettings>
#include <memory>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/ui_prefs.h"

namespace {

// Counts the change notices of every shared preference, by key.
class ChangeCounter {
public:
    // The macro turns each entry of the two preference lists into one listen call, and
    // QStringLiteral(key) makes the store key the counter's name. The theme mode is added by hand:
    // it has its own accessor and is not an entry of those lists.
    ChangeCounter() {
#define KESTROVA_COUNT_UI_PREF(type, name, key, def) \
    name().listen(&context_, [this] { ++counts_[QStringLiteral(key)]; });
        KESTROVA_UI_PREFS_HEAD(KESTROVA_COUNT_UI_PREF)
        KESTROVA_UI_PREFS_TAIL(KESTROVA_COUNT_UI_PREF)
#undef KESTROVA_COUNT_UI_PREF
        themeModePref().listen(&context_, [this] { ++counts_[QStringLiteral("theme_mode")]; });
    }
    // Holds only the keys that fired, so comparing the whole map with an expected one also proves
    // that no other preference sent a notice.
    const QMap<QString, int> &counts() const {
        return counts_;
    }

private:
    // Given to listen as the context of every callback. The callbacks capture this, so they must
    // not run once the counter is gone.
    QObject context_;
    // operator[] creates an entry at 0 on the first notice, so a preference that stayed silent has
    // no key here at all.
    QMap<QString, int> counts_;
};

// Each test starts in a fresh KESTROVA_HOME; loading from its empty store resets every value.
struct UiPrefsTest : testing::Test {
    // The preference objects keep their values between tests of one process, so without this load
    // a test would start from whatever the one before it had set.
    void SetUp() override { loadUiPrefs(); }
};

}  // namespace

// The count of 50 includes theme_mode. A preference added to the lists changes it here and in the
// snapshot sizes checked further down.
TEST_F(UiPrefsTest, FreshStoreGivesEveryDefault) {
    EXPECT_EQ(uiPrefKeys().size(), 50);
    EXPECT_EQ(uiTextScale().value(), 1.0);
    EXPECT_EQ(poolCardWidth().value(), 300.0);
    EXPECT_EQ(themeModePref().value(), ThemeMode::System);
    EXPECT_EQ(imageCacheMb().value(), 512);
    EXPECT_EQ(budgetRowLineWidth().value(), 0.9);
    EXPECT_FALSE(poEnabled().value());
    EXPECT_EQ(emailFontSize().value(), 13.5);
    EXPECT_EQ(emailMarkReadSec().value(), 0);
    EXPECT_EQ(emailQuoteColors().value(), "1E88E5,2E7D32,C62828");
    EXPECT_EQ(emailColumns().value(), "flag,attach,from,subject,date,size");
    EXPECT_EQ(emailColWidths().value(), "");
    EXPECT_TRUE(emailShowAvatar().value());
    EXPECT_FALSE(emailShowMuted().value());
    // Loading also sets Qt's pixmap cache limit, which is counted in kilobytes: 512 * 1024 =
    // 524288.
    EXPECT_EQ(QPixmapCache::cacheLimit(), 512 * 1024) << "512 MB in kilobytes";

    const QJsonObject snapshot = uiPrefsToMap();
    // The store is empty, so no extra key joins and the snapshot has exactly the listed
    // preferences.
    EXPECT_EQ(snapshot.size(), 50);
    // The enum leaves as a word, not as its number, so reordering ThemeMode would not change the
    // meaning of a saved snapshot.
    EXPECT_EQ(snapshot.value("theme_mode"), "system");
    EXPECT_EQ(snapshot.value("image_cache_mb"), 512);
    EXPECT_EQ(snapshot.value("email_sort_key"), "date");
}

// Each key is judged by itself: a value that cannot be read as the preference's type gives that
// preference its default and leaves the others as stored.
TEST_F(UiPrefsTest, StoredValuesLoadWithTheirTypeAndBadOnesGiveTheDefault) {
    {
        // The block lets go of this store before loadUiPrefs opens the settings, so the load does
        // not lean on a handle that is still open.
        const auto store = AppPaths::settings();
        store->setValue("ui_text_scale", 1.15);
        store->setValue("image_cache_mb", 1024);
        store->setValue("email_threading", false);
        store->setValue("email_sort_key", "subject");
        store->setValue("theme_mode", "dark");
        store->setValue("pool_card_width", "wide");  // not a number
        store->setValue("email_compact", "yes");     // not a boolean
        store->setValue("budget_zoom", "nan");       // not a usable number
        store->setValue("email_quote_colors", "FF0000, 00FF00");
    }
    loadUiPrefs();
    EXPECT_EQ(uiTextScale().value(), 1.15);
    EXPECT_EQ(imageCacheMb().value(), 1024);
    EXPECT_EQ(QPixmapCache::cacheLimit(), 1024 * 1024);
    EXPECT_FALSE(emailThreading().value());
    EXPECT_EQ(emailSortKey().value(), "subject");
    EXPECT_EQ(themeModePref().value(), ThemeMode::Dark);
    EXPECT_EQ(poolCardWidth().value(), 300.0);
    EXPECT_FALSE(emailCompact().value());
    EXPECT_EQ(budgetZoom().value(), 1.0);
    // The text is kept as stored, space included; cleaning up the pieces is left to
    // emailQuoteColorList.
    EXPECT_EQ(emailQuoteColors().value(), "FF0000, 00FF00");

    // The live value is Dark at this point. Ending at System shows that a load puts an unknown
    // text back to the default instead of leaving the current value in place.
    AppPaths::settings()->setValue("theme_mode", "Dark");
    loadUiPrefs();
    EXPECT_EQ(themeModePref().value(), ThemeMode::System) << "the text is matched exactly";
}

TEST_F(UiPrefsTest, SnapshotEntriesApplyOnlyWithTheRightKind) {
    // The default is true, so moving it to false first tells two outcomes apart: the refused text
    // "true" below must leave the current false, neither applying nor resetting to the default.
    emailThreading().set(false);
    const struct {
        const char *key;
        QJsonValue given;
        QJsonValue after;  // the snapshot's value afterwards
    } cases[] = {
        {"ui_text_scale", 1, 1.0},  // any number, as a real
        {"budget_zoom", 1.25, 1.25},
        {"image_cache_mb", 700.9, 700},      // truncated
        {"email_check_min", -1.5, -1},       // towards zero
        {"email_threading", "true", false},  // a text is not a boolean
        {"email_compact", true, true},
        {"po_enabled", 1, false},  // nor is a number
        {"email_sort_key", "from", "from"},
        {"email_columns", 7, "flag,attach,from,subject,date,size"},
        {"theme_mode", "Dark", "system"},  // only the three texts
        {"pool_card_width", QJsonValue(), 300.0},
        {"timesheet_zoom", QJsonArray{2}, 1.0},
    };
    // All cases go in as one snapshot, so a refused entry is also shown not to stop the entries
    // around it. The unknown key must be passed over in the same way.
    QJsonObject snapshot;
    for (const auto &c : cases) snapshot.insert(c.key, c.given);
    snapshot.insert("no_such_pref", 3);
    applyUiPrefsFromMap(snapshot);

    const QJsonObject after = uiPrefsToMap();
    // For a refused entry the expected value is the one held before the call, which is the default
    // for all of them except email_threading.
    for (const auto &c : cases) EXPECT_EQ(after.value(c.key), c.after) << c.key;
    EXPECT_FALSE(after.contains("no_such_pref"));
    EXPECT_EQ(imageCacheMb().value(), 700);
    // Applying moves the pixmap cache limit as loading does, and from the truncated number: 700 *
    // 1024 = 716800.
    EXPECT_EQ(QPixmapCache::cacheLimit(), 700 * 1024);

    // A snapshot may hold a single key. The exact text works where "Dark" was refused just before.
    applyUiPrefsFromMap(QJsonObject{{"theme_mode", "dark"}});
    EXPECT_EQ(themeModePref().value(), ThemeMode::Dark);
}

// Applying writes all 50 listed preferences, also those the snapshot does not name. An extra key
// is written only when the snapshot has it with the right kind, and a stored one is otherwise left
// alone.
TEST_F(UiPrefsTest, ApplyingStoresWhatTheValuesShowAndTheExtraKeysOfTheRightKind) {
    {
        const auto store = AppPaths::settings();
        store->setValue("pool_sort", "name");
        store->setValue("todo_view", "board");
    }
    applyUiPrefsFromMap(QJsonObject{{"image_cache_mb", 700.9},
                                    {"theme_mode", "light"},
                                    {"map_style", "dark-v11"},
                                    {"todo_hide_done", true},
                                    {"route_visit_min", 20},
                                    {"todo_view", 3},            // wrong kind: stored value stays
                                    {"start_tab_key", false}});  // wrong kind: not stored
    const auto store = AppPaths::settings();
    for (const QString &key : uiPrefKeys()) EXPECT_TRUE(store->contains(key)) << key.toStdString();
    // The store gets the value the preference really took, 700, and not the 700.9 of the snapshot.
    EXPECT_EQ(store->value("image_cache_mb").toString(), "700");
    EXPECT_EQ(store->value("theme_mode").toString(), "light");
    // Not in the snapshot, yet stored: the default is written out like every other listed value.
    EXPECT_EQ(store->value("ui_text_scale").toDouble(), 1.0);
    EXPECT_EQ(store->value("pool_sort").toString(), "name") << "absent from the snapshot";
    EXPECT_EQ(store->value("todo_view").toString(), "board");
    EXPECT_FALSE(store->contains("start_tab_key"));
    EXPECT_EQ(store->value("map_style").toString(), "dark-v11");

    const QJsonObject snapshot = uiPrefsToMap();
    EXPECT_EQ(snapshot.size(), 50 + 5);
    EXPECT_EQ(snapshot.value("map_style"), "dark-v11");
    EXPECT_EQ(snapshot.value("todo_hide_done"), true) << "read back as a boolean";
    EXPECT_EQ(snapshot.value("route_visit_min"), 20.0) << "read back as a number";
    EXPECT_EQ(snapshot.value("pool_sort"), "name");
}

// A plain TEST, because the fixture's SetUp would call loadUiPrefs and so end the very state that
// is checked first.
TEST(UiPrefsStore, ExtraKeysJoinTheSnapshotOnlyOnceTheStoreIsOpened) {
    // This test's home is fresh and loadUiPrefs has not run in it.
    {
        const auto store = AppPaths::settings();
        store->setValue("pool_view", "list");
        store->setValue("todo_hide_done", "maybe");  // not a boolean: left out
    }
    QJsonObject snapshot = uiPrefsToMap();
    // pool_view is already in the store, but without a load the snapshot does not look there and
    // has only the listed preferences.
    EXPECT_EQ(snapshot.size(), 50);
    EXPECT_FALSE(snapshot.contains("pool_view"));
    loadUiPrefs();
    snapshot = uiPrefsToMap();
    EXPECT_EQ(snapshot.value("pool_view"), "list");
    EXPECT_FALSE(snapshot.contains("todo_hide_done"));
}

TEST_F(UiPrefsTest, ValuesRoundTripThroughTheSettingsFile) {
    // The values cover each kind, a negative number and texts with commas. In an ini file
    // QSettings reads an unquoted comma as a list separator, so such texts come back whole only if
    // they were written quoted.
    const QJsonObject changed{{"ui_text_scale", 0.9},
                              {"pool_card_width", 240},
                              {"theme_mode", "dark"},
                              {"image_cache_mb", 256},
                              {"email_mark_read_sec", -1},
                              {"email_threading", false},
                              {"email_col_widths", "from:180,subject:420"},
                              {"email_quote_colors", "1E88E5, #2E7D32"}};
    applyUiPrefsFromMap(changed);
    const QJsonObject saved = uiPrefsToMap();

    // Move the values away without storing them, then read the store back.
    uiTextScale().set(1.15);
    themeModePref().set(ThemeMode::Light);
    emailThreading().set(true);
    imageCacheMb().set(1024);
    emailColWidths().set("");
    // An invalid QVariant must neither write nor remove a key. If it did either, the stored values
    // would be lost here and the comparison after the load would fail.
    for (const QString &key : uiPrefKeys()) saveUiPref(key, QVariant());  // stores nothing
    loadUiPrefs();
    // Compares the whole snapshot, so a listed preference that is not named above is checked for
    // the round trip too.
    EXPECT_EQ(uiPrefsToMap(), saved) << QJsonDocument(uiPrefsToMap()).toJson().constData();
    EXPECT_EQ(uiTextScale().value(), 0.9);
    EXPECT_EQ(emailMarkReadSec().value(), -1);
    EXPECT_EQ(themeModePref().value(), ThemeMode::Dark);

    // Reads the raw file to pin the stored form: the theme as its word and the number as plain
    // digits, not in an encoded QVariant form.
    QFile file(AppPaths::settings()->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("theme_mode=dark")) << text.constData();
    EXPECT_TRUE(text.contains("image_cache_mb=256")) << text.constData();
}

// A real, a whole number, a boolean and a text are written; a list or an invalid value is dropped
// without creating the key.
TEST_F(UiPrefsTest, SaveChoosesTheStoreCallByTheValueType) {
    saveUiPref("budget_zoom", 1.0);
    saveUiPref("email_check_min", 15);
    saveUiPref("po_enabled", true);
    saveUiPref("email_sort_key", QStringLiteral("size"));
    saveUiPref("timesheet_zoom", QVariantList{1.0, 2.0});
    saveUiPref("pool_show_cim", QVariant());
    const auto store = AppPaths::settings();
    // The real is compared as a number, so its spelling in the store stays free, while the whole
    // number and the boolean are held to an exact text.
    EXPECT_EQ(store->value("budget_zoom").toDouble(), 1.0);
    EXPECT_EQ(store->value("email_check_min").toString(), "15");
    EXPECT_EQ(store->value("po_enabled").toString(), "true");
    EXPECT_EQ(store->value("email_sort_key").toString(), "size");
    EXPECT_FALSE(store->contains("timesheet_zoom"));
    EXPECT_FALSE(store->contains("pool_show_cim"));
}

TEST_F(UiPrefsTest, EveryValueFiresOncePerRealChange) {
    // Created after SetUp has loaded the defaults, so notices from that load are not counted.
    ChangeCounter counter;
    const QJsonObject snapshot{{"ui_text_scale", 1.15},       {"theme_mode", "dark"},
                               {"image_cache_mb", 1024},      {"email_threading", false},
                               {"email_sort_key", "subject"}, {"pool_card_width", 300},  // same
                               {"email_compact", false}};                                // same
    applyUiPrefsFromMap(snapshot);
    const QMap<QString, int> once{{"ui_text_scale", 1},
                                  {"theme_mode", 1},
                                  {"image_cache_mb", 1},
                                  {"email_threading", 1},
                                  {"email_sort_key", 1}};
    // pool_card_width and email_compact were given their current values, so they must be missing
    // from the map and not merely be low.
    EXPECT_EQ(counter.counts(), once);

    applyUiPrefsFromMap(snapshot);  // nothing new
    loadUiPrefs();                  // the store equals the values
    EXPECT_EQ(counter.counts(), once);

    // Every one of the 50 fires exactly once when each changes.
    QJsonObject all = uiPrefsToMap();
    // Gives every preference a different value of its own kind. The theme comes first because a
    // text with "x" added would be refused. Adding 3 keeps whole numbers whole; a fraction such as
    // 0.5 on 1024 would be truncated away and count as no change.
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonValue v = it.value();
        if (it.key() == "theme_mode")
            it.value() = "light";
        else if (v.isBool())
            it.value() = !v.toBool();
        else if (v.isDouble())
            it.value() = v.toDouble() + 3;
        else
            it.value() = v.toString() + "x";
    }
    applyUiPrefsFromMap(all);
    // once.value gives 0 for a key it lacks. So image_cache_mb, already changed to 1024 and now to
    // 1027, must stand at 2, and budget_zoom, changed only now, at 1.
    for (const QString &key : uiPrefKeys())
        EXPECT_EQ(counter.counts().value(key), once.value(key) + 1) << key.toStdString();
}

// The text is split at commas, and each piece loses its edge spaces and # signs. In the first case
// 12345 is too short and GHIJKL is not hexadecimal, so two colours are left. "0x1E88" has six
// characters but x is no hex digit. When no piece survives, the list is the single blue 1E88E5 and
// never empty.
TEST_F(UiPrefsTest, QuoteColorsKeepOnlySixHexDigitPieces) {
    const struct {
        const char *value;
        QList<QRgb> colors;
    } cases[] = {
        {" #FF0000 ,12345,GHIJKL,00ff00", {0xFFFF0000, 0xFF00FF00}},
        {"", {0xFF1E88E5}},
        {"0x1E88,zzzzzz", {0xFF1E88E5}},
        {"1E88E5,2E7D32,C62828", {0xFF1E88E5, 0xFF2E7D32, 0xFFC62828}},
        {"##C62828#", {0xFFC62828}},
    };
    for (const auto &c : cases) {
        emailQuoteColors().set(QString::fromUtf8(c.value));
        QList<QRgb> got;
        // rgba includes the alpha byte, so the 0xFF at the front of each expected value also
        // checks that the colours are opaque.
        for (const QColor &color : emailQuoteColorList()) got << color.rgba();
        EXPECT_EQ(got, c.colors) << c.value;
    }
}

// A settings file the store cannot read is kept aside, whole, before the first save, and the log
// says so; what could be read stays, and saves work again (QSettings alone would refuse them all).
TEST(UiPrefsStore, AnUnreadableSettingsFileIsKeptAsACopy) {
    const QString file = QDir(AppPaths::configDir()).filePath(QStringLiteral("settings.ini"));
    // The section header without its closing bracket makes QSettings report a format error, while
    // the pool_sort line before it can still be read.
    const QByteArray damaged = "[General]\npool_sort=name\n[broken\npool_view=list\n";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    // Static because the message handler is a plain function pointer: its lambda can capture
    // nothing and reaches only variables of static storage.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &msg) { lines << msg; });
    {
        auto store = AppPaths::settings();
        EXPECT_EQ(store->value(QStringLiteral("pool_sort")).toString(), QStringLiteral("name"));
        store->setValue(QStringLiteral("pool_view"), QStringLiteral("grid"));
        ASSERT_TRUE(AppPaths::commitSettings(*store));
    }
    // A store opened anew reads both keys: the new value was saved, and pool_sort survived
    // although the file was damaged when it was read.
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("pool_view")).toString(),
              QStringLiteral("grid"));
    EXPECT_EQ(AppPaths::settings()->value(QStringLiteral("pool_sort")).toString(),
              QStringLiteral("name"));
    qInstallMessageHandler(previous);
    // The part of the name after the dash is not fixed, hence the wildcard. Exactly one match
    // means that opening the settings again afterwards made no second copy.
    const QStringList aside = QDir(AppPaths::configDir())
                                  .entryList({QStringLiteral("settings.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QDir(AppPaths::configDir()).filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Byte for byte the damaged text, including the lines that the store could not use.
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_FALSE(lines.filter(QStringLiteral("[prefs] unreadable file")).isEmpty())
        << lines.join('\n').toStdString();
}
