// The pool screen against the local backend: loading from the cache and fresh, the load-error
// view and its retry, superseded loads, the stored preferences, filter and sort controls, the
// drag reorder, the queue badges, new folders and new locations, and its pictures.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "screens/locations/location_form_dialog.h"
#include "screens/pool/browser/finder_browser.h"
#include "screens/pool/location_pool_screen.h"
#include "screens/pool/pool_grid.h"
#include "services/files/upload_queue.h"
#include "services/locations/location_service.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/local_backend.h"
#include "support/screen_signin_fixture.h"
#include "support/png.h"
#include "support/task_runner.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using backend_test::makeUser;
using backend_test::TestUser;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spin;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

// One backend serves all the tests here, so whatever a test stops or changes in its schema has to
// be put back.
LocalBackend &lb() { return LocalBackend::shared(); }

QStringList names(const QList<Location> &rows) {
    QStringList out;
    for (const Location &l : rows) out << l.displayNev();
    return out;
}

// Gives the object name of the stack's current page. The tests tell three apart: "poolView" for
// the rows, "poolEmpty" for the empty text and "poolHiba" for the load error.
QString page(LocationPoolScreen &s) {
    return s.findChild<QStackedWidget *>(QStringLiteral("poolContent"))
        ->currentWidget()
        ->objectName();
}

// Every content refresh of a screen: the page shown and the names shown.
struct Frames {
    // pages and shown grow together, so the same index in both describes one refresh. Recording
    // inside the signal catches frames that are gone again before a waiting loop would look.
    QStringList pages;
    QList<QStringList> shown;
    // The receiver of the connection: when Frames is destroyed, the connection goes with it, and
    // the slot cannot run on a dead object. Tests also hang their own slots on it.
    QObject context;
    explicit Frames(LocationPoolScreen &s) {
        QObject::connect(&s, &LocationPoolScreen::contentRefreshed, &context, [this, &s] {
            pages << page(s);
            shown << names(s.visibleRows());
        });
    }
};

class PoolScreen : public ::testing::Test {
protected:
    // Starts the backend in case it is down and signs in a user with a team, to which the tests
    // tie their rows. The queue counts belong to process-wide objects and would otherwise carry
    // over from another test, so they are set to 0.
    void SetUp() override {
        screen_signin::lightLook(QStringLiteral("en"));
        lb().start();
        user = makeUser(QStringLiteral("pool"));
        screen_signin::signInApp(user);
        SyncQueue::instance().pendingCount().set(0);
        UploadQueue::instance().pendingCount().set(0);
    }
    // A test may end with the backend stopped, also through a failed ASSERT, so it is started
    // again here. Waiting for the cache keeps a late write from reaching into the next test.
    void TearDown() override {
        lb().start();
        currentTeam().set(std::nullopt);
        LocalDataCache::instance().waitForIdle();
    }

    // Shorthand for a location in the signed-in user's own team.
    qint64 add(const QString &nev, std::optional<QString> status = std::nullopt,
               std::optional<int> order = std::nullopt, const QString &hely = {}) {
        return add(user.team, nev, status, order, hely);
    }
    // Writes the row by SQL, past the app's services, so neither the screen nor its cache hears of
    // it. An empty hely and a missing order are stored as null; the new row's id is returned.
    static qint64 add(const QString &team, const QString &nev, std::optional<QString> status,
                      std::optional<int> order, const QString &hely = {}) {
        const qint64 id =
            lb().sqlValue(QStringLiteral("insert into public.locations (team_id, nev, hely, "
                                         "pool_sorrend) values ($1, $2, $3, $4) returning id"),
                          {team, nev, hely.isEmpty() ? QVariant() : QVariant(hely),
                           order ? QVariant(*order) : QVariant()})
                .toLongLong();
        // The status lives in a table of its own. A location added without one gets no row there,
        // which is the state the filter chip "none" stands for.
        if (status)
            lb().sql(QStringLiteral("insert into public.location_status (location_id, status) "
                                    "values ($1, $2)"),
                     {id, *status});
        return id;
    }
    // Returns text, with "null" for a location that has no stored order, so that case cannot be
    // mistaken for position 0.
    static QString order(qint64 id) {
        return lb().sqlValue(QStringLiteral("select coalesce(pool_sorrend::text, 'null') from "
                                            "public.locations where id = $1"),
                             {id});
    }
    // The page is checked along with the names, because the rows alone would not tell whether they
    // are in front or hidden behind the error or empty page.
    static bool showsRows(LocationPoolScreen &s, const QStringList &expected) {
        return page(s) == QLatin1String("poolView") && names(s.visibleRows()) == expected;
    }
    // Has to be built from the same arguments as the screen's own list load. With others, the
    // tests that delete or read this cache entry would be looking at a different one.
    QString cacheKey(const QString &team) const {
        return LocationService::locationCacheKey(team, std::nullopt, true, true);
    }

    TestUser user;
};

// ---- Loading

TEST_F(PoolScreen, CachedRowsGiveWayToFreshOnesWithoutALoader) {
    add(QStringLiteral("Régi név"));
    {
        // This first screen only fills the cache. It is gone before the second one is made, so the
        // old name can come from the cache alone.
        LocationPoolScreen first;
        ASSERT_TRUE(spinUntil([&] { return showsRows(first, {"Régi név"}); }));
    }
    // The cache has to be written before the name changes in the database; the update then
    // bypasses the app and leaves the old name in the cache.
    LocalDataCache::instance().waitForIdle();
    lb().sql(QStringLiteral("update public.locations set nev = 'Friss név' where team_id = $1"),
             {user.team});

    LocationPoolScreen screen;
    // Attached before the event loop runs again, so the frames that the load delivers through the
    // loop are all recorded.
    Frames frames(screen);
    ASSERT_TRUE(spinUntil([&] { return showsRows(screen, {"Friss név"}); }));
    ASSERT_TRUE(frames.shown.contains(QStringList{"Régi név"})) << "the cached rows came first";
    // From the first frame with rows on, each later frame has to stay on that page. A loader or
    // empty page between the cached and the fresh rows would fail here, even if it was shown for
    // one frame only.
    const qsizetype firstRows = frames.pages.indexOf(QStringLiteral("poolView"));
    ASSERT_GE(firstRows, 0);
    for (qsizetype i = firstRows; i < frames.pages.size(); ++i)
        EXPECT_EQ(frames.pages.at(i), QStringLiteral("poolView")) << "frame " << i;
}

// A refresh with the same rows, filter, search and sort (a reload's first frame, the folders'
// arrival) keeps the shown list as it is, never filtering and sorting it again; new rows or a new
// search make a new one.
TEST_F(PoolScreen, ARefreshOfTheSameRowsKeepsTheShownList) {
    // Sorting by name makes the expected order differ from both the order of insertion and newest
    // first, which would give Malom, Akácos, Villa.
    AppPaths::settings()->setValue("pool_sort", QStringLiteral("name"));
    add(QStringLiteral("Villa"));
    add(QStringLiteral("Akácos"));
    add(QStringLiteral("Malom"));
    lb().sql(QStringLiteral("insert into public.folders (team_id, nev) values ($1, 'Mappa')"),
             {user.team});
    LocationPoolScreen screen;
    // Waits for the rows, the folder and the finished state together, because each of them can
    // bring a refresh of its own. The cache wait and the short spin after it let the last of these
    // pass before the addresses are taken.
    ASSERT_TRUE(spinUntil([&] {
        return showsRows(screen, {"Akácos", "Malom", "Villa"}) && screen.folderRows().size() == 1 &&
               screen.jovoState().state == LocationPoolScreen::Jovo::State::Done;
    }));
    LocalDataCache::instance().waitForIdle();
    spin(50ms);
    // QList copies share one buffer until they are changed, so the same address means the same
    // list, while filtering and sorting again would put the rows into a new buffer.
    const Location *shown = screen.visibleRows().constData();
    const Location *loaded = screen.loadedRows()->constData();

    QList<const Location *> kept;
    QObject context;
    QObject::connect(&screen, &LocationPoolScreen::contentRefreshed, &context, [&] {
        // Only refreshes that still have the old loaded rows are of interest. Once the reload has
        // put in new rows, a new shown list is expected.
        if (screen.loadedRows() && screen.loadedRows()->constData() == loaded)
            kept << screen.visibleRows().constData();
    });
    screen.toltes();
    // The finished state alone could still be that of the first load, so the wait also asks for a
    // new buffer of loaded rows.
    ASSERT_TRUE(spinUntil([&] {
        return screen.jovoState().state == LocationPoolScreen::Jovo::State::Done &&
               screen.loadedRows()->constData() != loaded;
    }));
    // Without at least one recorded refresh the loop below would pass without checking anything.
    ASSERT_FALSE(kept.isEmpty());
    for (const Location *p : kept) EXPECT_EQ(p, shown);
    EXPECT_NE(screen.visibleRows().constData(), shown) << "new rows, a new list";
    EXPECT_TRUE(showsRows(screen, {"Akácos", "Malom", "Villa"}));

    const Location *before = screen.visibleRows().constData();
    // All three names contain an "a", so the rows stay equal and only the address can show that a
    // new search built a new list.
    screen.findChild<QLineEdit *>(QStringLiteral("poolSearch"))->setText(QStringLiteral("a"));
    EXPECT_NE(screen.visibleRows().constData(), before);
    EXPECT_TRUE(showsRows(screen, {"Akácos", "Malom", "Villa"}));
}

TEST_F(PoolScreen, OfflineWithoutCacheShowsTheErrorAndRetryLoads) {
    add(QStringLiteral("Kertház"));
    // Stopped before the screen exists, and no screen has loaded this new team yet, so the load
    // finds neither a backend nor cached rows.
    lb().stop();
    LocationPoolScreen screen;
    ASSERT_TRUE(spinUntil([&] { return page(screen) == QLatin1String("poolHiba"); }));
    auto *message = screen.findChild<QLabel *>(QStringLiteral("hibaMessage"));
    // The message is matched in Hungarian although the screen runs in English, while the button's
    // caption is translated.
    EXPECT_TRUE(message->text().contains(QStringLiteral("offline és nincs mentett adat")))
        << message->text().toStdString();
    auto *retry = screen.findChild<QPushButton *>(QStringLiteral("hibaRetry"));
    EXPECT_EQ(retry->text(), QStringLiteral("Retry"));

    // The backend has to be up before the click, since the button starts one new load.
    lb().start();
    retry->click();
    EXPECT_TRUE(spinUntil([&] { return showsRows(screen, {"Kertház"}); }));
}

TEST_F(PoolScreen, AFailedReloadKeepsTheRowsShown) {
    add(QStringLiteral("Malom"));
    LocationPoolScreen screen;
    ASSERT_TRUE(spinUntil([&] { return showsRows(screen, {"Malom"}); }));
    LocalDataCache::instance().waitForIdle();
    // With the cached rows left in place, the reload could be answered from them and would not
    // fail. The wait before this makes sure that a late write does not bring the file back.
    QFile::remove(LocalDataCache::fileFor(cacheKey(user.team)));
    lb().stop();
    // Attached after the first load, so it records the frames of the reload only.
    Frames frames(screen);
    screen.findChild<QToolButton *>(QStringLiteral("poolRefresh"))->click();
    // The test waits for the failed state because rows and page look the same before and after;
    // checking at once would prove nothing.
    ASSERT_TRUE(spinUntil(
        [&] { return screen.jovoState().state == LocationPoolScreen::Jovo::State::Failed; }));
    EXPECT_EQ(page(screen), QStringLiteral("poolView"));
    EXPECT_EQ(names(screen.visibleRows()), QStringList{"Malom"});
    // Looks at all the frames of the reload, so an error page shown briefly and then replaced
    // would be noticed too.
    EXPECT_FALSE(frames.pages.contains(QStringLiteral("poolHiba")));
}

// A status chosen on a card's chip is kept in the screen's rows: a redraw before the reload (here
// a search typed at once) still shows it; a write the backend refuses shows the old status
// again, also after a redraw, and says why.
TEST_F(PoolScreen, AChipStatusSurvivesARedrawAndARefusedOneGoesBack) {
    const qint64 id = add(QStringLiteral("Malom"));
    LocationPoolScreen screen;
    // The grid needs a real size and has to be shown, because the status is chosen by a mouse
    // click on the chip's rectangle.
    screen.resize(1100, 700);
    screen.show();
    ASSERT_TRUE(spinUntil([&] { return showsRows(screen, {"Malom"}); }));
    screen.findChild<QToolButton *>(QStringLiteral("poolView_grid"))->click();
    Racs *grid = screen.findChild<Racs *>();
    ASSERT_TRUE(grid);
    auto *search = screen.findChild<QLineEdit *>(QStringLiteral("poolSearch"));
    // Reads the status from the screen's rows, not from the picture. "-" stands for no status and
    // "?" for any number of rows other than one, so a lost row cannot pass as a missing status.
    const auto shownStatus = [&] {
        const QList<Location> rows = screen.visibleRows();
        return rows.size() == 1 ? rows.first().status.value_or(QStringLiteral("-"))
                                : QStringLiteral("?");
    };
    // Opens the menu by a click on the first card's chip and picks the entry by the key in its
    // data, which does not depend on the language. The lambda returns nothing because gtest's
    // ASSERT macros need a void function; a failed one leaves only the lambda.
    const auto choose = [&](const QString &key) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->chipRect(0).center());
        QMenu *menu = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            menu = screen.findChild<QMenu *>(QStringLiteral("statusChipMenu"));
            return menu != nullptr;
        }));
        for (QAction *a : menu->actions())
            if (a->data().toString() == key) a->trigger();
        // Triggering an action from code does not close the menu as a click would, so it is closed
        // by hand.
        menu->close();
    };
    // Reads the status straight from the database, with "-" when the location has no status row,
    // as in shownStatus.
    const auto stored = [&] {
        return lb().sqlValue(QStringLiteral("select coalesce((select status from "
                                            "public.location_status where location_id = $1), '-')"),
                             {id});
    };

    choose(QStringLiteral("yes"));
    // The event loop is not run between the choice and this search, so the redraw comes from the
    // rows the screen already holds, before any reload could have brought the new status.
    search->setText(QStringLiteral("Mal"));
    EXPECT_EQ(shownStatus(), QStringLiteral("yes"));
    ASSERT_TRUE(spinUntil([&] { return stored() == QStringLiteral("yes"); }));
    // The stored value alone is not enough: once the load is finished too, the status has to be
    // the same in the rows shown.
    ASSERT_TRUE(spinUntil([&] {
        return screen.jovoState().state == LocationPoolScreen::Jovo::State::Done &&
               shownStatus() == QStringLiteral("yes");
    }));

    // Makes the database itself refuse each write to the status table. The text raised here is the
    // one the message at the bottom has to carry.
    lb().sql(QStringLiteral("create function public.chip_refuse() returns trigger language plpgsql "
                            "as $$ begin raise exception 'státusz tiltva'; end $$"));
    lb().sql(QStringLiteral("create trigger chip_refuse before insert or update on "
                            "public.location_status for each row execute function "
                            "public.chip_refuse()"));
    choose(QStringLiteral("no"));
    // The new status is shown at once, before the backend has answered; it goes back only when the
    // refusal arrives.
    EXPECT_EQ(shownStatus(), QStringLiteral("no"));
    ASSERT_TRUE(spinUntil([&] {
        const auto labels = screen.findChildren<QLabel *>(QStringLiteral("snackText"));
        return !labels.isEmpty() && labels.last()->text().contains(QStringLiteral("státusz tiltva"));
    }));
    // The trigger would refuse status writes for all teams of this shared database, so it is
    // dropped, and before the function because it depends on it.
    lb().sql(QStringLiteral("drop trigger chip_refuse on public.location_status"));
    lb().sql(QStringLiteral("drop function public.chip_refuse()"));
    // A changed search redraws the rows while still matching "Malom". The old status has to be
    // back in the rows themselves, not just on the card.
    search->setText(QStringLiteral("Malo"));
    EXPECT_EQ(shownStatus(), QStringLiteral("yes"));
    EXPECT_EQ(stored(), QStringLiteral("yes"));
}

// A load replaced by a newer one may still deliver its fresh rows; they are not shown.
TEST_F(PoolScreen, ASupersededLoadsLateDeliveryIsDropped) {
    // The same user owns both teams, so one session can load either list.
    const QString second = lb().createTeam(QStringLiteral("Másik stáb"), user.id);
    add(QStringLiteral("Első csapat"));
    add(second, QStringLiteral("Második csapat"), std::nullopt, std::nullopt);
    {
        // Both teams' lists cached.
        LocationPoolScreen warm;
        ASSERT_TRUE(spinUntil([&] { return showsRows(warm, {"Első csapat"}); }));
        // The screen is told to load by hand after the team changes, here and in the switch below.
        currentTeam().set(screen_signin::ownTeam(second));
        warm.toltes();
        ASSERT_TRUE(spinUntil([&] { return showsRows(warm, {"Második csapat"}); }));
    }
    LocalDataCache::instance().waitForIdle();
    // The first team's refresh will bring a name its cache does not hold.
    lb().sql(QStringLiteral("update public.locations set nev = 'Első, frissen' where team_id = $1"),
             {user.team});
    // Back to the first team, whose cache still has the old name: the next screen shows "Első
    // csapat" first and asks the backend for the rest.
    currentTeam().set(screen_signin::ownTeam(user.team));

    LocationPoolScreen screen;
    Frames frames(screen);
    bool switched = false;
    // Connected after the slot in Frames, and Qt calls slots in the order of connection, so the
    // frame with the cached rows is recorded before the newer load starts.
    QObject::connect(&screen, &LocationPoolScreen::contentRefreshed, &frames.context, [&] {
        // Lets the switch happen once only, on the first frame that shows the cached rows. The
        // flag is set before toltes, so a refresh that comes out of that call returns here at
        // once.
        if (switched || names(screen.visibleRows()) != QStringList{"Első csapat"}) return;
        // The cached rows are shown and their refresh is on its way: a newer load starts.
        switched = true;
        currentTeam().set(screen_signin::ownTeam(second));
        screen.toltes();
    });
    ASSERT_TRUE(spinUntil([&] { return switched; }));
    // Frames from this index on come after the switch, so none of them may hold the first team's
    // fresh name.
    const qsizetype after = frames.shown.size();
    // The marker: the first team's refresh has saved its rows (it delivers right after).
    ASSERT_TRUE(spinUntil([&] {
        const auto cached = runTask(LocalDataCache::instance().loadRaw(cacheKey(user.team)));
        return cached && QJsonDocument(*cached).toJson().contains("Első, frissen");
    }));
    // That something does not happen cannot be waited for by a condition, so the late delivery is
    // given a fixed time to show up.
    spin(300ms);
    // The newer load shows its rows, however long it takes on a loaded machine.
    EXPECT_TRUE(spinUntil([&] { return showsRows(screen, {"Második csapat"}); }));
    // Each frame is checked, not just the last, because the wrong rows could be shown for a moment
    // and then be replaced by the second team's.
    for (qsizetype i = after; i < frames.shown.size(); ++i)
        EXPECT_FALSE(frames.shown.at(i).contains(QStringLiteral("Első, frissen"))) << i;
}

// ---- Preferences

TEST_F(PoolScreen, StoredViewAndSort) {
    struct Case {
        const char *name;
        // An invalid QVariant means that the key is not stored at all, which is a different case
        // from a stored false.
        QVariant poolView, poolGrid, poolSort;
        QString view, sort;
    };
    // Where pool_view is missing, the older flag decides: false gives the list and true the grid.
    // With neither, the view is the grid, and a missing sort gives "recent".
    const QList<Case> cases{
        {"view stored", QStringLiteral("list"), false, {}, "list", "recent"},
        {"older grid flag false", {}, false, QStringLiteral("status"), "list", "status"},
        {"older grid flag true", {}, true, {}, "grid", "recent"},
        {"nothing stored", {}, {}, {}, "grid", "recent"},
        {"unknown view kept, no segment", QStringLiteral("wall"), {}, {}, "wall", "recent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto store = AppPaths::settings();
            // Each case writes only its own keys, so those of the case before have to go first.
            store->clear();
            if (c.poolView.isValid()) store->setValue("pool_view", c.poolView);
            if (c.poolGrid.isValid()) store->setValue("pool_grid", c.poolGrid);
            if (c.poolSort.isValid()) store->setValue("pool_sort", c.poolSort);
        }
        LocationPoolScreen screen;
        // The stored preferences are applied only after construction, so a new screen starts as a
        // grid in each case; the wait that follows is for the stored view.
        EXPECT_EQ(screen.currentView(), QStringLiteral("grid")) << "first frames";
        ASSERT_TRUE(spinUntil([&] { return screen.currentView() == c.view; }));
        EXPECT_EQ(screen.currentSort(), c.sort);
        int pressed = 0;
        for (const QString v : {"grid", "list", "browser"})
            pressed += screen.findChild<QToolButton *>("poolView_" + v)->isChecked() ? 1 : 0;
        // A known view has exactly one button pressed. "wall" fits none of the three, so none is
        // pressed, though the screen keeps the name.
        EXPECT_EQ(pressed, c.view == QLatin1String("wall") ? 0 : 1);
    }
}

TEST_F(PoolScreen, ViewSwitchIsStoredAndSortMenuIsNot) {
    {
        LocationPoolScreen screen;
        // The stored preferences arrive a little after construction, as StoredViewAndSort shows,
        // so they are given time to settle before the buttons are used.
        spin(20ms);
        screen.findChild<QToolButton *>(QStringLiteral("poolView_browser"))->click();
        EXPECT_EQ(screen.currentView(), QStringLiteral("browser"));
        auto *menu = screen.findChild<QMenu *>(QStringLiteral("poolSortMenu"));
        menu->actions().at(1)->trigger();  // "Név szerint"
        EXPECT_EQ(screen.currentSort(), QStringLiteral("name"));
        EXPECT_TRUE(menu->actions().at(1)->isChecked());
    }
    // Read once the first screen is gone: the view was written to the settings, while a sort from
    // the menu holds for that screen alone. The reopened screen is therefore back at "recent".
    EXPECT_EQ(AppPaths::settings()->value("pool_view").toString(), QStringLiteral("browser"));
    EXPECT_FALSE(AppPaths::settings()->contains("pool_sort"));
    LocationPoolScreen reopened;
    ASSERT_TRUE(spinUntil([&] { return reopened.currentView() == QLatin1String("browser"); }));
    EXPECT_EQ(reopened.currentSort(), QStringLiteral("recent"));
}

// ---- Filters

TEST_F(PoolScreen, SearchStatusesAndTheEmptyText) {
    const qint64 villa =
        add(QStringLiteral("Villa"), QStringLiteral("yes"), std::nullopt, QStringLiteral("budai kert"));
    const qint64 gyar = add(QStringLiteral("Gyár"), QStringLiteral("other"));
    // Both in one folder, for the browser's count at the end.
    const QString folder = lb().sqlValue(
        QStringLiteral("insert into public.folders (team_id, nev) values ($1, 'Mappa') returning id"),
        {user.team});
    // Both locations go into the folder while only one will pass the filters later, so the
    // browser's count can tell a filtered number from a full one.
    lb().sql(QStringLiteral("update public.locations set folder_id = $1 where id in ($2, $3)"),
             {folder, villa, gyar});
    LocationPoolScreen screen;
    ASSERT_TRUE(spinUntil([&] { return screen.visibleRows().size() == 2; }));
    // The search ignores case and the blank in front, and it looks beyond the name: "kert" is only
    // in the villa's hely, "budai kert".
    screen.findChild<QLineEdit *>(QStringLiteral("poolSearch"))->setText(QStringLiteral(" KERT"));
    EXPECT_TRUE(showsRows(screen, {"Villa"}));
    // Loaded rows that the search hides all: the no-match text, never the first-use hint.
    auto *empty = screen.findChild<QLabel *>(QStringLiteral("poolEmpty"));
    for (const char *view : {"grid", "list"}) {
        screen.findChild<QToolButton *>(QStringLiteral("poolView_") + QLatin1String(view))->click();
        screen.findChild<QLineEdit *>(QStringLiteral("poolSearch"))->setText(QStringLiteral("zzz"));
        EXPECT_EQ(page(screen), QStringLiteral("poolEmpty")) << view;
        EXPECT_EQ(empty->text(), QStringLiteral("No match")) << view;
    }
    screen.findChild<QLineEdit *>(QStringLiteral("poolSearch"))->clear();

    // The filters row opens to the chips; its closed line counts the statuses.
    auto *count = screen.findChild<QLabel *>(QStringLiteral("poolFiltersCount"));
    // All five statuses are chosen at the start: yes, maybe, no, other and none.
    EXPECT_EQ(count->text(), QStringLiteral("5 ") + kestrova::tr(QStringLiteral("státusz")));
    QWidget *line = screen.findChild<QWidget *>(QStringLiteral("poolFiltersLine"));
    QTest::mouseClick(line, Qt::LeftButton);
    EXPECT_TRUE(screen.filtersExpanded());
    auto *filter = screen.findChild<QToolButton *>(QStringLiteral("poolFilterButton"));
    // The button is accented only while the filters hold something back; with all the statuses
    // chosen it is plain.
    EXPECT_FALSE(filter->property("accent").toBool());
    // The chips start pressed, so one click on each turns all five off, and no row can pass.
    for (const QString key : {"yes", "maybe", "no", "other", "none"})
        screen.findChild<QPushButton *>("poolChip_" + key)->click();
    EXPECT_EQ(page(screen), QStringLiteral("poolEmpty"));
    EXPECT_EQ(empty->text(), QStringLiteral("No match"));
    EXPECT_TRUE(filter->property("accent").toBool());
    // The menu and the chips change the same set.
    screen.findChild<QMenu *>(QStringLiteral("poolFilterMenu"))->actions().at(3)->trigger();
    EXPECT_TRUE(showsRows(screen, {"Gyár"}));
    EXPECT_TRUE(screen.findChild<QPushButton *>(QStringLiteral("poolChip_other"))->isChecked());
    // The line is closed again before the count is read: one status, "other", is left.
    QTest::mouseClick(line, Qt::LeftButton);
    EXPECT_EQ(count->text(), QStringLiteral("1 ") + kestrova::tr(QStringLiteral("státusz")));

    // The browser's folder count covers only what the filters let through: one of its two.
    // Shown, the screen needs the localisation scope the window gives: until the folders have
    // loaded, Gyár stands at the top level and its row's status text is drawn.
    screen.setLocale(QLocale(QLocale::English));
    screen.resize(1100, 800);
    screen.show();
    screen.findChild<QToolButton *>(QStringLiteral("poolView_browser"))->click();
    auto *browser = screen.findChild<FinderBrowser *>(QStringLiteral("finderBrowser"));
    ASSERT_NE(browser, nullptr);
    browser->setView(QStringLiteral("list"));
    // Stays at -1 until the folder is among the browser's entries, since folders load apart from
    // the locations. The folder is found by its key, "f:" and its id, so the sort order does not
    // matter.
    int row = -1;
    ASSERT_TRUE(spinUntil([&] {
        for (int i = 0; i < browser->shownItems().size(); ++i)
            if (browser->shownItems().at(i).key == QStringLiteral("f:") + folder) row = i;
        return row >= 0;
    }));
    EXPECT_EQ(browser->rowTexts(row).at(1), QStringLiteral("1 ") + kestrova::tr(QStringLiteral("elem")));
}

// ---- Reorder

TEST_F(PoolScreen, ReorderRenumbersTheShownRowsOnly) {
    // The stored orders are 50, 7, 40 and none, so each value the reorder writes differs from what
    // was there before. "Rejtett" lacks the word "kert" and drops out of the search below.
    const qint64 a = add(QStringLiteral("Alma kert"), std::nullopt, 50);
    const qint64 hidden = add(QStringLiteral("Rejtett"), std::nullopt, 7);
    const qint64 b = add(QStringLiteral("Bodza kert"), std::nullopt, 40);
    const qint64 c = add(QStringLiteral("Cser kert"), std::nullopt, std::nullopt);
    LocationPoolScreen screen;
    ASSERT_TRUE(spinUntil([&] { return screen.visibleRows().size() == 4; }));
    screen.findChild<QLineEdit *>(QStringLiteral("poolSearch"))->setText(QStringLiteral("kert"));
    const QList<Location> shown = screen.visibleRows();  // newest first: c, b, a
    ASSERT_EQ(shown.size(), 3);
    const Location moved = shown.at(0);
    runTask(screen.reorderAt(shown, moved, 99));  // past the end: last
    // Moving c past the end gives the order b, a, c, and the rows are numbered in steps of ten
    // from 0: b gets 0, a 10 and c 20. The hidden row keeps its 7.
    EXPECT_EQ(order(b), "0");
    EXPECT_EQ(order(a), "10");
    EXPECT_EQ(order(c), "20");
    EXPECT_EQ(order(hidden), "7");
    EXPECT_EQ(screen.currentSort(), QStringLiteral("manual"));
    // Reordering switches the sort to "manual" and stores it, unlike a sort picked from the menu,
    // which ViewSwitchIsStoredAndSortMenuIsNot shows is not kept.
    EXPECT_EQ(AppPaths::settings()->value("pool_sort").toString(), QStringLiteral("manual"));
    const auto actions = screen.findChild<QMenu *>(QStringLiteral("poolSortMenu"))->actions();
    EXPECT_TRUE(actions.at(2)->isChecked());
    EXPECT_EQ(actions.at(2)->text(), kestrova::tr(QStringLiteral("Kézi sorrend (húzás)")));
    // The search is still set, so the reloaded list holds the three "kert" rows in their new
    // order, without the hidden one.
    EXPECT_TRUE(spinUntil([&] { return showsRows(screen, {"Bodza kert", "Alma kert", "Cser kert"}); }));

    // A row the backend refuses to renumber: the stored order stays as it was.
    const TestUser other = makeUser(QStringLiteral("pool-other"));
    Location foreign;
    foreign.id = add(other.team, QStringLiteral("Idegen"), std::nullopt, 3);
    // The foreign row belongs to a team the signed-in user is not in. Put first, it would push b,
    // a and c to 10, 20 and 30; that they stay at 0, 10 and 20 shows that a refused row leaves the
    // others unwritten as well.
    EXPECT_ANY_THROW(runTask(screen.reorderAt(screen.visibleRows(), foreign, 0)));
    EXPECT_EQ(order(b), "0");
    EXPECT_EQ(order(a), "10");
    EXPECT_EQ(order(c), "20");
    EXPECT_EQ(order(foreign.id), "3");
}

// ---- Badges, new folder, new location

TEST_F(PoolScreen, BadgesFollowTheQueueCounts) {
    LocationPoolScreen screen;
    screen.resize(1400, 700);
    // isVisible is true only for a widget whose window is shown, so without this the checks after
    // the counts are set could not succeed.
    screen.show();
    auto *upload = screen.findChild<QWidget *>(QStringLiteral("poolUploadBadge"));
    auto *offline = screen.findChild<QWidget *>(QStringLiteral("poolOfflineBadge"));
    EXPECT_FALSE(upload->isVisible());
    EXPECT_FALSE(offline->isVisible());
    UploadQueue::instance().pendingCount().set(4);
    SyncQueue::instance().pendingCount().set(2);
    // Checked without running the event loop, so the badges have to follow the counts at once.
    EXPECT_TRUE(upload->isVisible());
    EXPECT_TRUE(offline->isVisible());
    EXPECT_EQ(upload->findChildren<QLabel *>().last()->text(),
              QStringLiteral("4 kép töltése a felhőbe…"));
    EXPECT_EQ(offline->findChildren<QLabel *>().last()->text(),
              QStringLiteral("2 offline módosítás szinkronra vár"));
    UploadQueue::instance().pendingCount().set(0);
    SyncQueue::instance().pendingCount().set(0);
    EXPECT_FALSE(upload->isVisible());
    EXPECT_FALSE(offline->isVisible());
}

TEST_F(PoolScreen, NewFolderOnlyWithAName) {
    LocationPoolScreen screen;
    screen.show();
    // Counts in the database rather than on the screen, so a folder that was saved but not yet
    // shown would be noticed.
    const auto folders = [&] {
        return lb().sqlValue(QStringLiteral("select count(*) from public.folders where team_id = $1"),
                             {user.team});
    };
    struct Step {
        const char *name;
        QString typed;
        bool save;
        QString count;
    };
    // The steps share one screen and one team, so each count includes the steps before: a
    // cancelled name and a blank one leave it at 0, and only the third makes it 1.
    const QList<Step> steps{{"cancelled", QStringLiteral("Kert"), false, "0"},
                            {"blank", QStringLiteral("   "), true, "0"},
                            {"named", QStringLiteral("  Külső helyek "), true, "1"}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        // The task is started here and awaited only after the click, because it stays suspended
        // while the dialog is open. Waiting for it at once would leave nobody to fill in the name.
        auto task = std::make_shared<std::optional<QCoro::Task<>>>(screen.ujMappa(std::nullopt));
        QDialog *dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            // Dialogs of earlier steps may still be children of the screen, so only a visible one
            // is taken.
            for (QDialog *d : screen.findChildren<QDialog *>(QStringLiteral("poolNewFolderDialog")))
                if (d->isVisible()) dialog = d;
            return dialog != nullptr;
        }));
        dialog->findChild<QLineEdit *>(QStringLiteral("folderName"))->setText(s.typed);
        dialog->findChild<QPushButton *>(s.save ? "folderSave" : "folderCancel")->click();
        // Waits until ujMappa has finished, so the count below is read after the folder was saved
        // or given up.
        runTask(std::move(**task));
        EXPECT_EQ(folders(), s.count);
    }
    // The blanks around the typed name are gone in the stored one.
    EXPECT_EQ(lb().sqlValue(QStringLiteral("select nev from public.folders where team_id = $1"),
                            {user.team}),
              QStringLiteral("Külső helyek"));
    EXPECT_TRUE(spinUntil([&] { return screen.folderRows().size() == 1; }));
}

TEST_F(PoolScreen, ASavedNewLocationReloadsAndSaysSo) {
    QWidget window;
    window.resize(1200, 800);
    // The screen sits inside a window that owns it, and the message about the save is looked up in
    // that window, not in the screen.
    auto *screen = new LocationPoolScreen(&window);
    // The window has no layout, so the screen would not take its size without this.
    screen->resize(window.size());
    window.show();
    ASSERT_TRUE(spinUntil([&] { return page(*screen) == QLatin1String("poolEmpty"); }));
    // An empty pool gives the first-use hint.
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("poolEmpty"))->text(),
              QStringLiteral("No locations yet. Add one with the \"New location\" button."));
    screen->findChild<QPushButton *>(QStringLiteral("poolNew"))->click();
    LocationFormDialog *form = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        form = screen->findChild<LocationFormDialog *>();
        return form && form->isVisible();
    }));
    form->findChild<QLineEdit *>(QStringLiteral("nev"))->setText(QStringLiteral("Új tanya"));
    // The form's save is called directly and awaited, so it has ended before the list is checked;
    // the reload that follows still needs the wait.
    runTask(form->ment());
    EXPECT_TRUE(spinUntil([&] { return showsRows(*screen, {"Új tanya"}); }));
    auto *snack = window.findChild<QLabel *>(QStringLiteral("snackText"));
    ASSERT_NE(snack, nullptr);
    EXPECT_EQ(snack->text(), QStringLiteral("Location saved."));
}

// ---- Pictures

TEST_F(PoolScreen, PicturesPng) {
    // Three locations with different statuses and one without any, so the pictures show both kinds
    // of row.
    add(QStringLiteral("Budai villa"), QStringLiteral("yes"));
    add(QStringLiteral("Régi malom"), QStringLiteral("maybe"));
    add(QStringLiteral("Gyárudvar"), QStringLiteral("no"));
    add(QStringLiteral("Kikötő"));
    for (const bool dark : {false, true}) {
        // The theme is applied before the screen is built, so each pass draws a new screen in its
        // own colours.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Counts above 0 bring both queue badges into the pictures and into the toolbar, where
        // they make the wrapping check harder.
        UploadQueue::instance().pendingCount().set(3);
        SyncQueue::instance().pendingCount().set(1);
        {
            LocationPoolScreen screen;
            screen.resize(1300, 620);
            ASSERT_TRUE(spinUntil([&] { return screen.visibleRows().size() == 4; }));
            QTest::mouseClick(screen.findChild<QWidget *>(QStringLiteral("poolFiltersLine")),
                              Qt::LeftButton);
            const QImage shot = screen.grab().toImage();
            testing_support::savePng(&screen, QStringLiteral("pool_rows_") + theme);
            // A point four pixels from the bottom right corner lies outside the rows, so it gives
            // the page's background. A lightness below 128 of 255 counts as dark.
            const QColor bg = shot.pixelColor(shot.width() - 4, shot.height() - 4);
            EXPECT_EQ(KvoInk::isDark(), dark);
            EXPECT_EQ(bg.lightness() < 128, dark) << bg.name().toStdString();
            // The toolbar wraps on narrow windows and nothing of it is cut off.
            for (const int width : {700, 1000, 1600}) {
                screen.resize(width, 620);
                // Lets the toolbar lay itself out for the new width before its children are
                // measured.
                QApplication::processEvents();
                auto *bar = screen.findChild<QWidget *>(QStringLiteral("poolToolbar"));
                // Only direct children are taken, because their geometry is relative to the
                // toolbar and can be compared with its width and height; that of deeper widgets is
                // relative to other parents.
                for (QWidget *w : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                    if (!w->isVisible()) continue;
                    EXPECT_LE(w->geometry().right(), bar->width()) << w->objectName().toStdString();
                    EXPECT_LE(w->geometry().bottom(), bar->height()) << w->objectName().toStdString();
                }
                testing_support::savePng(&screen, QStringLiteral("pool_rows_%1_%2").arg(theme).arg(width));
            }
            // Turning all five chips off hides the four rows and brings up the empty page for its
            // picture.
            for (const QString key : {"yes", "maybe", "no", "other", "none"})
                screen.findChild<QPushButton *>("poolChip_" + key)->click();
            ASSERT_EQ(page(screen), QStringLiteral("poolEmpty"));
            testing_support::savePng(&screen, QStringLiteral("pool_empty_") + theme);
        }
        UploadQueue::instance().pendingCount().set(0);
        SyncQueue::instance().pendingCount().set(0);
        lb().stop();
        {
            // A random team id has no cached list. With the backend stopped the load then has to
            // fail, where the user's own team would still show its cached rows.
            currentTeam().set(screen_signin::ownTeam(lb().sqlValue("select gen_random_uuid()::text")));
            LocationPoolScreen screen;
            screen.resize(1300, 620);
            ASSERT_TRUE(spinUntil([&] { return page(screen) == QLatin1String("poolHiba"); }));
            testing_support::savePng(&screen, QStringLiteral("pool_error_") + theme);
            // The next pass loads the four rows again, and they belong to this team.
            currentTeam().set(screen_signin::ownTeam(user.team));
        }
        lb().start();
    }
    // The theme outlives the test, so the light one is put back for those that run after it.
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
