// The settings dialog: the validation of the stored values it mirrors, what its rows write
// (observables and the store, or the store only), the rows that depend on the team and its
// rights, the language row and the tour, the settings snapshot against the local backend (also in
// the profile tab's block), and a picture of the dialog in both themes.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/services/recce/recce_fixture.h"
#include "core/app_paths.h"
#include "core/app_requests.h"
#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/profile/profile_screen.h"
#include "screens/settings/settings_dialog.h"
#include "services/files/net_picture_cache.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/session/team_context.h"
#include "support/png.h"
#include "support/signin_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"
#include "widgets/kvo_switch.h"

using namespace recce_test;
using testing_support::spinUntil;
using testing_support::TcpRelay;

namespace {

// Direct writes to the store in these tests end with commitSettings, here after the clear, so that
// a later read through AppPaths::settings() does not depend on this handle.
void clearStore() {
    const auto store = AppPaths::settings();
    store->clear();
    AppPaths::commitSettings(*store);
}

// Asks for the store anew on each call and so sees what the dialog has written. A missing key
// gives an invalid QVariant, which reads as false or 0; a check for false therefore also passes
// when nothing was stored.
QVariant stored(const QString &key) {
    return AppPaths::settings()->value(key);
}

}  // namespace

// A value that does not fit is replaced in the dialog's mirror only. The store keeps what it had,
// so opening the dialog does not change a setting the user never touched.
TEST(SettingsValues, StoredValuesAreValidatedWithoutBeingRewritten) {
    struct Case {
        const char *what;
        QList<std::pair<QString, QVariant>> store;
        std::function<void(const SettingsDialog::Mirrors &)> check;
    };
    // The older "start_tab" holds a number: 3 gives "email", and 9, which has no tab, falls back
    // to "pool". It counts only while "start_tab_key" is missing: with "profile" there and 3
    // beside it the result is "pool", not "email". In the same way an old "pool_grid" of false
    // gives the list view, while no value at all gives the grid.
    const QList<Case> cases{
        {"visit 44.6 kept", {{"route_visit_min", 44.6}}, [](auto &m) { EXPECT_DOUBLE_EQ(m.routeVisitMin, 44.6); }},
        {"visit 50 replaced", {{"route_visit_min", 50}}, [](auto &m) { EXPECT_DOUBLE_EQ(m.routeVisitMin, 45); }},
        {"visit missing", {}, [](auto &m) { EXPECT_DOUBLE_EQ(m.routeVisitMin, 45); }},
        {"legacy tab 3", {{"start_tab", 3}}, [](auto &m) { EXPECT_EQ(m.startTab, "email"); }},
        {"legacy tab 0", {{"start_tab", 0}}, [](auto &m) { EXPECT_EQ(m.startTab, "pool"); }},
        {"legacy tab 9", {{"start_tab", 9}}, [](auto &m) { EXPECT_EQ(m.startTab, "pool"); }},
        {"profile tab", {{"start_tab_key", "profile"}, {"start_tab", 3}}, [](auto &m) { EXPECT_EQ(m.startTab, "pool"); }},
        {"pool_grid false", {{"pool_grid", false}}, [](auto &m) { EXPECT_EQ(m.poolView, "list"); }},
        {"pool view missing", {}, [](auto &m) { EXPECT_EQ(m.poolView, "grid"); }},
        {"todo notes", {{"todo_view", "notes"}}, [](auto &m) { EXPECT_EQ(m.todoView, "cal"); }},
        {"todo contracts", {{"todo_view", "contracts"}}, [](auto &m) { EXPECT_EQ(m.todoView, "cal"); }},
        {"map style unknown", {{"map_style", "dark-v9"}}, [](auto &m) { EXPECT_EQ(m.mapStyle, "satellite-streets-v12"); }},
        {"pool sort", {{"pool_sort", "manual"}}, [](auto &m) { EXPECT_EQ(m.poolSort, "manual"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty store, or the cases for missing values would read what an
        // earlier one left.
        clearStore();
        auto store = AppPaths::settings();
        for (const auto &[key, value] : c.store) store->setValue(key, value);
        AppPaths::commitSettings(*store);
        c.check(SettingsDialog::mezokPrefbol(*store));
        // Reads each key back after the mirrors were made; a replaced value written to the store,
        // such as 45 over 50, would fail here.
        for (const auto &[key, value] : c.store) EXPECT_EQ(stored(key), value) << key.toStdString();
    }
    clearStore();
}

namespace {

// Adds to the base fixture an empty store, Hungarian as the language and a host window for the
// dialog. The tests take the client, team, project and user from the base, so its SetUp runs first
// and its TearDown last.
class SettingsDialogTest : public RecceTest {
protected:
    void SetUp() override {
        RecceTest::SetUp();
        clearStore();
        // The language is shared by the whole program, so it is kept here and put back in
        // TearDown. Hungarian is needed because the tests compare message texts literally.
        lang = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
        host = std::make_unique<QWidget>();
        host->resize(900, 900);
        // The host has to be shown: a child of a hidden window never counts as visible, and
        // snackText() looks for a visible label in it.
        host->show();
    }
    void TearDown() override {
        // The dialog is a child of the host but is owned by the unique_ptr. Destroying the host
        // first would delete the dialog with it, and the unique_ptr would then delete it a second
        // time.
        dialog.reset();
        host.reset();
        kestrova::appLang().set(lang);
        clearStore();
        RecceTest::TearDown();
    }
    SettingsDialog &open(QLocale locale = QLocale(QLocale::Hungarian), LocaleCallback onLocale = {}) {
        // The new dialog is built before the assignment destroys the old one, so for a moment both
        // exist. Tests that must not have two at once reset the dialog first.
        dialog = std::make_unique<SettingsDialog>(locale, std::move(onLocale), client.get(), host.get());
        dialog->show();
        return *dialog;
    }
    QWidget *shownRow(const QString &name) const {
        auto *w = dialog->findChild<QWidget *>(QStringLiteral("row_") + name);
        // Visibility is asked relative to the dialog, so the answer does not depend on the windows
        // around it. A row that was never made and one that is hidden both give null.
        return w && w->isVisibleTo(dialog.get()) ? w : nullptr;
    }
    // Messages appear in the host window and not in the dialog. Labels that are no longer visible
    // are passed over, and with none visible the text is empty.
    QString snackText() const {
        for (QLabel *label : host->findChildren<QLabel *>(QStringLiteral("snackText")))
            if (label->isVisible()) return label->text();
        return {};
    }
    QString lang;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<SettingsDialog> dialog;
};

}  // namespace

TEST_F(SettingsDialogTest, ObservableRowsSetTheObservableAndMirroredRowsOnlyTheStore) {
    const bool confirm = confirmDelete().value();
    SettingsDialog &d = open();
    d.findChild<KvoSwitch *>("switch_confirm_delete")->click();
    EXPECT_EQ(confirmDelete().value(), !confirm);
    EXPECT_EQ(stored("confirm_delete").toBool(), !confirm);

    const QString todoBefore = QStringLiteral("cal");
    auto *view = d.findChild<QComboBox *>("combo_todo_view");
    ASSERT_TRUE(view);
    const QJsonObject before = uiPrefsToMap();
    view->setCurrentIndex(view->findData("board"));
    // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex, so the
    // test emits it to reach the dialog's handler.
    emit view->activated(view->currentIndex());
    EXPECT_EQ(stored("todo_view").toString(), "board");
    EXPECT_EQ(d.mirrors().todoView, "board");
    // The observables did not move.
    QJsonObject after = uiPrefsToMap();
    // The one key that was meant to change is taken out of both maps; whatever is left has to be
    // equal.
    after.remove("todo_view");
    QJsonObject beforeNoTodo = before;
    beforeNoTodo.remove("todo_view");
    EXPECT_EQ(after, beforeNoTodo);

    // Row lines off hides the width at once; on shows it with the kept width.
    budgetRowLines().set(true);
    budgetRowLineWidth().set(1.5);
    // The two values were set from outside the dialog, so it is told to build its rows again
    // before they are checked.
    d.rebuild();
    ASSERT_TRUE(shownRow("budget_row_line_w"));
    d.findChild<KvoSwitch *>("switch_budget_row_lines")->click();
    EXPECT_FALSE(shownRow("budget_row_line_w"));
    EXPECT_FALSE(stored("budget_row_lines").toBool());
    // The switch is looked up again, so the test does not depend on the row's widgets surviving
    // the first click.
    d.findChild<KvoSwitch *>("switch_budget_row_lines")->click();
    ASSERT_TRUE(shownRow("budget_row_line_w"));
    EXPECT_TRUE(d.findChild<QToolButton *>("seg_budget_row_line_w_1.5")->isChecked());
    // These values outlive the test, so they are put back for the tests that follow.
    confirmDelete().set(confirm);
    budgetRowLineWidth().set(0.9);
}

// Each part closes its dialog before the team changes, so the next one is built from the new state
// and no open dialog has to follow the change.
TEST_F(SettingsDialogTest, TheProjectRowsFollowTheTeamAndItsRights) {
    // The owner: currency, fee table and access.
    open();
    EXPECT_TRUE(shownRow("fx"));
    // A row that can be tapped holds a "rowTap" button. The currency row exists for everyone here,
    // and this button is what tells the owner's row from the member's.
    EXPECT_TRUE(dialog->findChild<QWidget *>("row_fx")->findChild<QToolButton *>("rowTap"));
    EXPECT_TRUE(shownRow("fees"));
    EXPECT_TRUE(shownRow("access"));
    dialog.reset();

    // A member without budget rights: the currency shown, no fee table, no access.
    Team member = teamValue(team);
    // Only the program's copy of the team turns into a member's; the user remains the owner in the
    // backend.
    member.szerep = QStringLiteral("member");
    member.jogok = QStringList{"pool", "todo"};
    currentTeam().set(member);
    open();
    ASSERT_TRUE(shownRow("fx"));
    EXPECT_FALSE(dialog->findChild<QWidget *>("row_fx")->findChild<QToolButton *>("rowTap"));
    EXPECT_FALSE(shownRow("fees"));
    EXPECT_FALSE(shownRow("access"));
    dialog.reset();

    // Without a team and project: "—", USD and 330, no access.
    currentTeam().set(std::nullopt);
    currentProject().set(std::nullopt);
    open();
    EXPECT_EQ(dialog->findChild<QWidget *>("row_project")->findChild<QLabel *>("rowTitle")->text(), "—");
    EXPECT_EQ(dialog->findChild<QWidget *>("row_fx")->findChild<QLabel *>("rowTitle")->text(),
              "Deviza: 1 USD = 330 HUF");
    EXPECT_FALSE(shownRow("access"));
}

TEST_F(SettingsDialogTest, TheBackendRefusesAProjectRateFromAMemberWithoutBudgetRights) {
    const signin_test::User member = signin_test::newUser(QStringLiteral("ratemember"));
    // The member is inserted by SQL with "pool" as the only right. "returning 1" gives sqlValue a
    // result to read from a statement that would otherwise return none.
    sqlValue("insert into public.team_members (team_id, user_id, szerep, jogok) values ($1, $2, "
             "'member', array['pool']) returning 1",
             {team, member.id});
    auto memberClient = signin_test::signedIn(member);
    // The refusal must come from the backend, as this request does not pass through the dialog and
    // its hidden rows.
    EXPECT_ANY_THROW(runTask(memberClient->from("projects")
                                 .update(QJsonObject{{"fx_rate", 410.0}})
                                 .eq("id", project)
                                 .execute()));
    // Other columns stay open to the member; the owner sets the rate.
    runTask(memberClient->from("projects").update(QJsonObject{{"cegcim", "Budapest"}}).eq("id", project).execute());
    runTask(client->from("projects").update(QJsonObject{{"fx_rate", 400.0}}).eq("id", project).execute());
    // Reads both columns in one value. The address matters as much as the rate: an update that
    // matches no row need not raise an error, so only the stored "Budapest" proves that the
    // member's write took effect.
    EXPECT_EQ(sqlValue("select fx_rate::text || ' ' || cegcim from public.projects where id = $1", {project}),
              "400 Budapest");
}

TEST_F(SettingsDialogTest, TheLanguageRowCallsBackAndTheTourClosesTheDialogFirst) {
    // SetUp chose Hungarian, so the test moves to English first; otherwise picking "hu" would
    // change nothing.
    kestrova::appLang().set(QStringLiteral("en"));
    QWidget *scope = host.get();
    QStringList calls;
    // The callback does the work a language change needs: it applies the locale and stores the
    // key. The "app_lang" value checked below is written here.
    SettingsDialog &d = open(QLocale(QLocale::English), [&](const QLocale &l) {
        calls << l.name().left(2);
        signin_test::localeSetter(&scope)(l);
        saveUiPref(QStringLiteral("app_lang"), l.name().left(2));
    });
    d.findChild<QToolButton *>("seg_lang_hu")->click();
    EXPECT_EQ(calls, QStringList{"hu"});
    EXPECT_EQ(stored("app_lang").toString(), "hu");
    EXPECT_TRUE(d.isVisible());

    bool closedFirst = false;
    const int before = tourInditKeres().value();
    // Ties the connection to this test. The context is declared after the variables the lambda
    // refers to and is destroyed before them, so a later change of the counter cannot reach dead
    // locals.
    QObject context;
    QObject::connect(&tourInditKeres(), &ObservableBase::changed, &context,
                     [&] { closedFirst = !d.isVisible(); });
    // Lets events left over from the language change run before the tour row is looked up.
    QApplication::processEvents();
    d.findChild<QWidget *>("row_tour")->findChild<QToolButton *>("rowTap")->click();
    // The tour is requested by raising a counter, so one tap has to add exactly one. Whether the
    // dialog was closed is recorded inside the signal; looking only afterwards would not show the
    // order.
    EXPECT_EQ(tourInditKeres().value(), before + 1);
    EXPECT_TRUE(closedFirst);
}

TEST_F(SettingsDialogTest, TheImageCacheRowsBoundAndEmptyTheProgramsPictureCache) {
    const int before = imageCacheMb().value();
    // The cache is a single instance for the whole program, so the row's effect can be read from
    // it directly.
    NetPictureCache &pictures = NetPictureCache::instance();
    SettingsDialog &d = open();
    auto *size = d.findChild<QComboBox *>("combo_image_cache_mb");
    ASSERT_TRUE(size);
    size->setCurrentIndex(size->findData(256));
    emit size->activated(size->currentIndex());
    EXPECT_EQ(stored("image_cache_mb").toInt(), 256);
    // The row counts in megabytes and the cache in bytes: 256 gives 268,435,456.
    EXPECT_EQ(pictures.memoryLimitBytes(), 256LL * 1024 * 1024);
    // A refused address is remembered in memory until the cache is emptied.
    const QString refused = QStringLiteral("file:///x.png");
    pictures.peek(refused, 100);
    // This has to hold before the row is tapped, or the check after emptying the cache would pass
    // without proving anything.
    ASSERT_TRUE(pictures.failed(refused));
    d.findChild<QWidget *>("row_image_cache_clear")->findChild<QToolButton *>("rowTap")->click();
    EXPECT_FALSE(pictures.failed(refused));
    EXPECT_EQ(snackText(), "Kép-gyorsítótár ürítve.");
    imageCacheMb().set(before);
    saveUiPref(QStringLiteral("image_cache_mb"), before);
}

TEST_F(SettingsDialogTest, TheSnapshotRoundTripsAndAFailedOrEmptyLoadChangesNothing) {
    SettingsDialog &d = open();
    auto store = AppPaths::settings();
    // Both keys go straight to the store, without the dialog's rows, as if other screens had
    // written them.
    store->setValue("todo_view", "list");
    store->setValue("pool_sort", "name");
    AppPaths::commitSettings(*store);
    loadUiPrefs();  // as start-up does: from then on the snapshot carries the screens' own keys
    // Set after loadUiPrefs, which could otherwise replace it with a stored value.
    uiTextScale().set(1.15);
    const QJsonObject saved = uiPrefsToMap();
    // Makes sure the snapshot carries the key at all; without it the later check for "list" would
    // have nothing to restore.
    ASSERT_EQ(saved.value("todo_view").toString(), "list");
    runTask(d.profilbaMent());
    EXPECT_EQ(snackText(), "Beállítások elmentve a profilba.");
    dialog.reset();

    // A clean machine: the defaults, then the load.
    clearStore();
    // Clearing the store does not reset the running value, so the text scale is put back by hand.
    // The load then has to bring 1.15 from the profile, as nothing local holds it any more.
    uiTextScale().set(1.0);
    SettingsDialog &fresh = open();
    EXPECT_EQ(fresh.mirrors().todoView, "cal");
    runTask(fresh.profilbolBetolt());
    EXPECT_EQ(snackText(), "Beállítások betöltve.");
    EXPECT_DOUBLE_EQ(uiTextScale().value(), 1.15);
    EXPECT_EQ(fresh.mirrors().todoView, "list");
    EXPECT_EQ(fresh.findChild<QComboBox *>("combo_pool_sort")->currentData().toString(), "name");
    EXPECT_EQ(uiPrefsToMap(), saved);

    // An empty object: the message, nothing changed.
    sqlValue("update public.profiles set app_settings = '{}'::jsonb where id = $1 returning 1", {userId});
    // 0.9 is neither the 1.15 of the earlier snapshot nor the default 1.0, so a load that applied
    // either of them would be noticed.
    uiTextScale().set(0.9);
    runTask(fresh.profilbolBetolt());
    EXPECT_EQ(snackText(), "Nincs mentett beállítás a profilban.");
    EXPECT_DOUBLE_EQ(uiTextScale().value(), 0.9);
    // The name fresh refers to this dialog and must not be used from here on.
    dialog.reset();

    // A second press while a load runs does nothing; a refused read shows the failure message and
    // changes nothing.
    TcpRelay relay(LocalBackend::shared().port());
    // This client signs in through the relay, which can hold or drop single replies. The fixture's
    // own client stays connected directly.
    auto viaRelay = signedInClient(relay.url());
    // The step above left an empty object in the profile, so the full snapshot is put back for the
    // loads that follow.
    sqlValue("update public.profiles set app_settings = $2::jsonb where id = $1 returning 1",
             {userId, QString::fromUtf8(QJsonDocument(saved).toJson(QJsonDocument::Compact))});
    dialog = std::make_unique<SettingsDialog>(QLocale(QLocale::Hungarian), LocaleCallback{}, viaRelay.get(), host.get());
    dialog->show();
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/profiles"), TcpRelay::Hold::Reply);
    bool ended = false;
    // The dialog and the flag are passed as parameters because a coroutine copies its parameters
    // into its frame. Captures would live in the lambda object, which is gone by the time the
    // coroutine resumes.
    runReported([](SettingsDialog *dlg, bool *done) -> QCoro::Task<> {
        co_await dlg->profilbolBetolt();
        *done = true;
    }(dialog.get(), &ended));
    // From here the first load is certainly under way, with its reply held back, so the busy state
    // can be checked without a race.
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    EXPECT_TRUE(dialog->busy());
    EXPECT_FALSE(dialog->findChild<QWidget *>("row_snapshot_load")->isEnabled());
    runTask(dialog->profilbolBetolt());  // busy: nothing
    // The second call ended while the first was still waiting. After the release the count is 1
    // and not 2, which shows that it sent no request of its own.
    EXPECT_EQ(relay.answeredCount("GET /rest/v1/profiles"), 0);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_EQ(relay.answeredCount("GET /rest/v1/profiles"), 1);
    EXPECT_FALSE(dialog->busy());
    EXPECT_DOUBLE_EQ(uiTextScale().value(), 1.15);

    // Moves away from the loaded 1.15 again, so a failed read that still applied something would
    // show.
    uiTextScale().set(0.9);
    relay.dropWhen = TcpRelay::startsWith("GET /rest/v1/profiles");
    runTask(dialog->profilbolBetolt());
    EXPECT_EQ(snackText(), "A művelet nem sikerült — próbáld újra.");
    EXPECT_DOUBLE_EQ(uiTextScale().value(), 0.9);
    uiTextScale().set(1.0);
}

// The profile screen offers the same snapshot as the dialog. Its load button starts disabled, as
// this user has nothing saved, and the first save has to enable it on the same screen.
TEST_F(SettingsDialogTest, TheProfileBlockLoadsAfterAFirstSaveWithoutAReload) {
    // Declared before the screen, which receives its address, so that it is destroyed after it.
    ErrorReporter reporter;
    ProfileScreen profile(*client, &reporter);
    profile.show();
    ASSERT_TRUE(spinUntil([&] { return !profile.loading(); }));
    auto *load = profile.findChild<QPushButton *>("snapshotLoad");
    ASSERT_TRUE(load);
    EXPECT_FALSE(load->isEnabled());
    uiTextScale().set(1.15);
    runTask(profile.beallitasMent());
    EXPECT_TRUE(load->isEnabled());
    uiTextScale().set(0.9);
    load->click();
    // Checked straight after the click, with no event loop running: the block has to apply what it
    // already holds and not wait for the backend.
    EXPECT_DOUBLE_EQ(uiTextScale().value(), 1.15);
    uiTextScale().set(1.0);
}

TEST_F(SettingsDialogTest, PictureOfTheDialogInBothThemes) {
    for (const bool dark : {false, true}) {
        // The theme belongs to the whole program and is applied before the dialog is built. The
        // last line of the test puts the light one back.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        SettingsDialog &d = open();
        d.resize(584, 900);
        const QString path = testing_support::savePng(&d, QStringLiteral("settings_%1").arg(dark ? "dark" : "light"));
        const QImage picture(path);
        ASSERT_FALSE(picture.isNull());
        // Something is drawn: a pixel other than the first one.
        const QColor corner = picture.pixelColor(0, 0);
        // Looks at every third pixel of every third row and stops at the first that differs from
        // the corner. An evenly filled picture fails; the layout itself is not compared.
        bool seen = false;
        for (int y = 0; y < picture.height() && !seen; y += 3)
            for (int x = 0; x < picture.width() && !seen; x += 3) seen = picture.pixelColor(x, y) != corner;
        EXPECT_TRUE(seen);
        dialog.reset();
    }
    Kvo::apply(ThemeMode::Light);
}
