// The pool's selection and keys: the arrow-step and scroll tables, the key table with Control
// and Meta, and on a real screen against the local backend the click rules, the pill, select
// all, Enter, undo and redo through the application's undo stacks, the search field keeping its
// keys, the list rows (drops, address line, set box) and pictures.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_fixture.h"
#include "screens/pool/location_pool_screen.h"
#include "screens/pool/pool_grid.h"
#include "screens/pool/pool_list.h"
#include "screens/pool/pool_selection.h"
#include "services/files/upload_queue.h"
#include "services/frame/undo_service.h"
#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/local_backend.h"
#include "support/screen_signin_fixture.h"
#include "support/png.h"
#include "support/pool_rows.h"
#include "support/task_runner.h"
#include "theme/theme.h"

using backend_test::makeUser;
using backend_test::TestUser;
using pool_rows::loc;
using testing_support::LocalBackend;
using testing_support::runTask;
using testing_support::spin;
using testing_support::spinUntil;
using namespace std::chrono_literals;

namespace {

// Checks the pool's selection from the inside out. Table tests call the pure rules for arrow
// steps, scroll targets and key meanings; the fixture then sends real clicks and keys to a shown,
// active screen and reads the result from selectedIds(), the pill and the opened ids. Two more
// tests use the list widget alone, for drops and row layout. The screen tests need keyboard focus
// in the right widget before a key is sent, and they share global state with the rest of the
// application: preferences, language, current team, theme and undo stacks.
LocalBackend &lb() { return LocalBackend::shared(); }

// The ids run from 100 upwards, so an id gives its position at once: 104 stands at index 4.
QList<Location> rows(int n) {
    QList<Location> out;
    for (int i = 0; i < n; ++i) out << loc(100 + i, "x");
    return out;
}

// ---- Tables

TEST(PoolSelectionRules, ArrowSteps) {
    const QList<Location> ten = rows(10);
    // `target` is the expected index in the shown rows, not an id.
    struct Case {
        const char *what;
        bool grid;
        QList<qint64> sel;
        int dy, dx;
        std::optional<qsizetype> target;
    };
    // In the grid of 4 columns, down from index 1 gives 1 + 4 = 5, and up gives 1 - 4 = -3, held
    // at 0. With nothing selected, down and right start at the first row, up and left at the last.
    // Of several selected rows the first one shown counts: ids 107 and 102 start from index 2, and
    // a step right gives 3.
    const Case cases[] = {
        {"grid, none, down", true, {}, 1, 0, 0},
        {"grid, none, right", true, {}, 0, 1, 0},
        {"grid, none, up", true, {}, -1, 0, 9},
        {"grid, none, left", true, {}, 0, -1, 9},
        {"grid, down from 1", true, {101}, 1, 0, 5},
        {"grid, up from 1", true, {101}, -1, 0, 0},
        {"grid, right on the last", true, {109}, 0, 1, 9},
        {"grid, several from the first shown", true, {107, 102}, 0, 1, 3},
        {"grid, unknown id starts at 0", true, {5}, 0, 1, 1},
        {"list, none, left", false, {}, 0, -1, 9},
        {"list, right by one", false, {104}, 0, 1, 5},
        {"list, left by one", false, {104}, 0, -1, 3},
        {"list, down by one", false, {104}, 1, 0, 5},
    };
    // The column count 4 is passed for the list as well, whose cases show that it is ignored
    // there: down from 4 gives 5, not 8.
    for (const Case &c : cases)
        EXPECT_EQ(PoolSelection::step(ten, c.sel, c.grid, 4, c.dy, c.dx), c.target) << c.what;
    // With no rows there is no index to go to, so the answer is empty rather than 0.
    EXPECT_EQ(PoolSelection::step({}, {}, true, 4, 1, 0), std::nullopt);
}

// The arguments are the row index, the row height, the current offset, the height of the view and
// the largest offset. A row above the view is brought to its top edge and one below it to its
// bottom edge, both with 8 px to spare.
TEST(PoolSelectionRules, ScrollTargets) {
    // Rows of 92 px, a 300 px view at offset 460 (rows 5 … 8 in view).
    EXPECT_EQ(PoolSelection::scrollTarget(2, 92, 460, 300, 5000), 2 * 92 - 8);
    // The bottom of row 9 is at 920, and 920 - 300 + 8 = 628, which is the smallest move that
    // shows it whole with the margin.
    EXPECT_EQ(PoolSelection::scrollTarget(9, 92, 460, 300, 5000), 9 * 92 + 92 - 300 + 8);
    // Row 5 covers 460 to 552 and lies inside 460 to 760, so there is nothing to scroll.
    EXPECT_EQ(PoolSelection::scrollTarget(5, 92, 460, 300, 5000), std::nullopt);
    // Row 0 would need 0 - 8 = -8.
    EXPECT_EQ(PoolSelection::scrollTarget(0, 92, 40, 300, 5000), 0);     // clamped at 0
    // The wanted offset is 60 * 92 + 92 - 300 + 8 = 5320, far past the end of 1000.
    EXPECT_EQ(PoolSelection::scrollTarget(60, 92, 0, 300, 1000), 1000);  // at the end
}

TEST(PoolSelectionRules, KeysTakeControlOrMeta) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        PoolKey want;
    };
    // Either command modifier works, but the two together do not. Backspace deletes only with one
    // of them, while Delete must come without a modifier. The keypad flag is ignored for the
    // arrows and Enter, because Qt sets it on keys of the keypad.
    const Case cases[] = {
        {Qt::Key_A, Qt::ControlModifier, PoolKey::SelectAll},
        {Qt::Key_A, Qt::MetaModifier, PoolKey::SelectAll},
        {Qt::Key_A, Qt::ControlModifier | Qt::MetaModifier, PoolKey::None},
        {Qt::Key_A, Qt::NoModifier, PoolKey::None},
        {Qt::Key_Z, Qt::ControlModifier, PoolKey::Undo},
        {Qt::Key_Z, Qt::MetaModifier, PoolKey::Undo},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, PoolKey::Redo},
        {Qt::Key_Z, Qt::MetaModifier | Qt::ShiftModifier, PoolKey::Redo},
        {Qt::Key_Z, Qt::ShiftModifier, PoolKey::None},
        {Qt::Key_Backspace, Qt::ControlModifier, PoolKey::Delete},
        {Qt::Key_Backspace, Qt::MetaModifier, PoolKey::Delete},
        {Qt::Key_Backspace, Qt::NoModifier, PoolKey::None},
        {Qt::Key_Delete, Qt::NoModifier, PoolKey::Delete},
        {Qt::Key_Delete, Qt::ShiftModifier, PoolKey::None},
        {Qt::Key_Escape, Qt::NoModifier, PoolKey::Escape},
        {Qt::Key_Down, Qt::NoModifier, PoolKey::Down},
        {Qt::Key_Down, Qt::KeypadModifier, PoolKey::Down},
        {Qt::Key_Down, Qt::ShiftModifier, PoolKey::None},
        {Qt::Key_Left, Qt::NoModifier, PoolKey::Left},
        {Qt::Key_Return, Qt::NoModifier, PoolKey::Open},
        {Qt::Key_Enter, Qt::KeypadModifier, PoolKey::Open},
        {Qt::Key_Return, Qt::ControlModifier, PoolKey::None},
    };
    for (const Case &c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(poolKeyOf(e), c.want) << c.key << " " << int(c.mods);
        // The last argument marks the event as an auto-repeat: a key held down must mean the same
        // as its first press.
        QKeyEvent repeat(QEvent::KeyPress, c.key, c.mods, QString(), true);
        EXPECT_EQ(poolKeyOf(repeat), c.want);
    }
}

// ---- The screen

class PoolSelectionScreen : public ::testing::Test {
protected:
    // Removing the stored view and sort puts the screen at its defaults, on which screen() relies
    // when it takes the grid as already shown. The pending counts are zeroed so that nothing is
    // carried over from an earlier test.
    void SetUp() override {
        screen_signin::lightLook(QStringLiteral("hu"));
        lb().start();
        user = makeUser(QStringLiteral("poolsel"));
        screen_signin::signInApp(user);
        SyncQueue::instance().pendingCount().set(0);
        UploadQueue::instance().pendingCount().set(0);
        AppPaths::settings()->remove(QStringLiteral("pool_view"));
        AppPaths::settings()->remove(QStringLiteral("pool_sort"));
    }
    // Puts back the global state that SetUp changed: no team, and English as the language.
    void TearDown() override {
        currentTeam().set(std::nullopt);
        LocalDataCache::instance().waitForIdle();
        kestrova::appLang().set(QStringLiteral("en"));
    }

    // An empty address is bound as a null value, so the row has no address rather than an empty
    // one.
    qint64 add(const QString &nev, const QString &hely = {}) {
        return lb()
            .sqlValue(QStringLiteral("insert into public.locations (team_id, nev, hely) values "
                                     "($1, $2, $3) returning id"),
                      {user.team, nev, hely.isEmpty() ? QVariant() : QVariant(hely)})
            .toLongLong();
    }

    // A shown screen in the given view, after `added` more locations, showing `n` in all.
    std::unique_ptr<LocationPoolScreen> screen(int added, const QString &view = "grid",
                                               int n = -1) {
        // The names differ by their number while the address is the same in each, so the rows
        // carry equally much information; the merge test needs such a tie.
        for (int i = 0; i < added; ++i)
            add(QStringLiteral("Hely %1").arg(i), QStringLiteral("Budapest"));
        // `n` differs from `added` when the team already has rows from an earlier pass.
        if (n < 0) n = added;
        auto s = std::make_unique<LocationPoolScreen>();
        s->resize(1100, 800);
        s->show();
        s->activateWindow();
        // Key events go to the focus widget, and Qt has one only while a window is active, so
        // showing the screen is not enough.
        QApplication::setActiveWindow(s.get());
        // EXPECT and not ASSERT, because this function returns a value.
        EXPECT_TRUE(spinUntil([&] { return s->visibleRows().size() == n; }));
        // The grid is the view after SetUp removed the stored one, so only another view needs a
        // click.
        if (view != QLatin1String("grid"))
            s->findChild<QToolButton *>("poolView_" + view)->click();
        QApplication::processEvents();
        return s;
    }
    // The page now shown in the stack, looked up anew on each call because a view switch changes
    // it. Null if that page is not a scroll area.
    static QAbstractScrollArea *view(LocationPoolScreen &s) {
        return qobject_cast<QAbstractScrollArea *>(
            s.findChild<QStackedWidget *>(QStringLiteral("poolContent"))->currentWidget());
    }
    static QWidget *pill(LocationPoolScreen &s) {
        return s.findChild<QWidget *>(QStringLiteral("poolSelPill"));
    }
    // The text starts with the number of selected rows, and the tests compare that part followed
    // by a space, so "1 " does not match a count of 10.
    static QString pillCount(LocationPoolScreen &s) {
        return s.findChild<QLabel *>(QStringLiteral("selPillCount"))->text();
    }
    // Asks the widget for the card or row at index i, so the tests need no layout numbers of their
    // own. Works for the grid and the list.
    static QPoint centreOf(LocationPoolScreen &s, qsizetype i) {
        if (auto *racs = qobject_cast<Racs *>(view(s))) return racs->cardRect(i).center().toPoint();
        return qobject_cast<Lista *>(view(s))->rowRect(i).center().toPoint();
    }
    // The press goes to the viewport, since a scroll area receives its mouse events there.
    static void click(LocationPoolScreen &s, qsizetype i, Qt::KeyboardModifiers m = {}) {
        QTest::mouseClick(view(s)->viewport(), Qt::LeftButton, m, centreOf(s, i));
    }
    // Sends the key to whatever has the focus, as a real keyboard would, so a test also checks
    // that the key finds its way to the pool. Falls back to the current view when nothing has the
    // focus.
    static void key(LocationPoolScreen &s, int k, Qt::KeyboardModifiers m = {}) {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : view(s);
        QTest::keyClick(target, Qt::Key(k), m);
    }
    // Turns positions into ids, in the order given. The indexes must exist in the rows shown at
    // the moment of the call.
    static QList<qint64> idsAt(LocationPoolScreen &s, std::initializer_list<int> indexes) {
        QList<qint64> out;
        for (int i : indexes) out << s.visibleRows().at(i).id;
        return out;
    }

    TestUser user;
};

TEST_F(PoolSelectionScreen, ClickRulesAndThePill) {
    for (const QString viewName : {"grid", "list"}) {
        SCOPED_TRACE(viewName.toStdString());
        // The same four rows in both views, added once.
        auto s = screen(viewName == QLatin1String("grid") ? 4 : 0, viewName, 4);
        view(*s)->setFocus();
        EXPECT_FALSE(pill(*s)->isVisible());
        click(*s, 1);
        // The selection is compared by id, so the check holds whatever order the rows were loaded
        // in.
        EXPECT_EQ(s->selectedIds(), idsAt(*s, {1}));
        EXPECT_TRUE(pill(*s)->isVisible());
        EXPECT_TRUE(pillCount(*s).startsWith(QStringLiteral("1 ")));
        click(*s, 2, Qt::ControlModifier);
        click(*s, 3, Qt::MetaModifier);
        // A click with Control or Meta toggles one row: {1} becomes {1, 2, 3} by two clicks, and a
        // second click on 2 leaves {1, 3}.
        EXPECT_EQ(s->selectedIds(), idsAt(*s, {1, 2, 3}));
        click(*s, 2, Qt::MetaModifier);
        EXPECT_EQ(s->selectedIds(), idsAt(*s, {1, 3}));
        // The merge button only with two.
        EXPECT_TRUE(s->findChild<QPushButton *>(QStringLiteral("selPillMerge"))->isVisible());
        // Without a modifier and outside selection mode a click replaces the whole selection, here
        // two rows by one.
        click(*s, 0);
        EXPECT_EQ(s->selectedIds(), idsAt(*s, {0}));
        EXPECT_FALSE(s->findChild<QPushButton *>(QStringLiteral("selPillMerge"))->isVisible());
        // A press beside every card empties the selection; the mode stays as it was.
        QTest::mouseClick(view(*s)->viewport(), Qt::LeftButton, {},
                          QPoint(view(*s)->viewport()->width() - 4,
                                 view(*s)->viewport()->height() - 4));
        EXPECT_TRUE(s->selectedIds().isEmpty());
        EXPECT_FALSE(s->inSelectMode());
        EXPECT_FALSE(pill(*s)->isVisible());

        // In selection mode a plain click toggles; Escape leaves the pill at 0, disabled.
        s->findChild<QPushButton *>(QStringLiteral("poolSelect"))->click();
        ASSERT_TRUE(s->inSelectMode());
        click(*s, 0);
        click(*s, 2);
        click(*s, 0);
        // The three plain clicks switch 0 on, 2 on and 0 off again, which leaves 2.
        EXPECT_EQ(s->selectedIds(), idsAt(*s, {2}));
        view(*s)->setFocus();
        key(*s, Qt::Key_Escape);
        EXPECT_TRUE(s->selectedIds().isEmpty());
        EXPECT_TRUE(pill(*s)->isVisible());
        EXPECT_TRUE(pillCount(*s).startsWith(QStringLiteral("0 ")));
        // The pill stays because the mode is still on, but its actions have nothing to work on.
        EXPECT_FALSE(s->findChild<QPushButton *>(QStringLiteral("selPillFolder"))->isEnabled());
        EXPECT_FALSE(s->findChild<QPushButton *>(QStringLiteral("selPillDelete"))->isEnabled());
        // The pill's close ends the mode.
        s->findChild<QToolButton *>(QStringLiteral("selPillClose"))->click();
        EXPECT_FALSE(s->inSelectMode());
        EXPECT_FALSE(pill(*s)->isVisible());
        // With the mode off, Escape takes the pill away.
        click(*s, 1);
        key(*s, Qt::Key_Escape);
        EXPECT_FALSE(pill(*s)->isVisible());
    }
}

// A location deleted elsewhere leaves the selection at the next load: the pill counts what is
// left, and with nothing left it goes away.
TEST_F(PoolSelectionScreen, ADeletedLocationLeavesTheSelection) {
    // `selected` and `deleted` are row positions, and `left` is the number of selected rows that
    // survive.
    struct Case {
        const char *view;
        std::initializer_list<int> selected, deleted;
        int left;
    };
    const Case cases[] = {{"grid", {1, 2}, {1}, 1}, {"list", {0}, {0}, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.view);
        // Both cases use the same team and expect exactly three rows, so the ones left by the
        // previous case must go before screen() adds its own.
        lb().sql(QStringLiteral("delete from public.locations where team_id = $1"), {user.team});
        auto s = screen(3, QString::fromLatin1(c.view), 3);
        view(*s)->setFocus();
        bool first = true;
        for (int i : c.selected) {
            // The first click is plain and starts a new selection; the others hold Control to add
            // to it.
            click(*s, i, first ? Qt::KeyboardModifiers() : Qt::ControlModifier);
            first = false;
        }
        ASSERT_EQ(s->selectedIds().size(), qsizetype(c.selected.size()));
        QList<qint64> kept = s->selectedIds();
        // The ids are worked out once, before the first delete, and the screen is not reloaded in
        // between, so the positions still mean the rows that were clicked.
        for (const qint64 id : idsAt(*s, c.deleted)) {
            lb().sql(QStringLiteral("delete from public.locations where id = $1"), {id});
            kept.removeAll(id);
        }
        s->toltes();
        // The selection is read only after the shorter list has arrived; before that the screen
        // still holds the old rows.
        ASSERT_TRUE(spinUntil([&] {
            return s->visibleRows().size() == 3 - qsizetype(c.deleted.size());
        }));
        EXPECT_EQ(s->selectedIds(), kept);
        EXPECT_EQ(pill(*s)->isVisible(), c.left > 0);
        if (c.left > 0) {
            EXPECT_TRUE(pillCount(*s).startsWith(QString::number(c.left) + " "));
        }
    }
}

TEST_F(PoolSelectionScreen, ArrowsSelectAllEnterAndTheMergeFromThePill) {
    auto s = screen(6);
    QList<qint64> opened;
    // The hook records which location would be opened, so the test can count the openings.
    s->setOpenHook([&](const Location &l, const QJsonArray &) { opened << l.id; });
    view(*s)->setFocus();
    // The number of columns depends on the width of the screen, so it is read instead of assumed.
    const int cols = gridCols;
    ASSERT_GE(cols, 2);
    key(*s, Qt::Key_Down);
    EXPECT_EQ(s->selectedIds(), idsAt(*s, {0}));
    key(*s, Qt::Key_Down);
    // One row down from index 0 is index `cols`, held at 5, the last of the six. With 4 columns
    // that is index 4; with 7 it would be 5.
    EXPECT_EQ(s->selectedIds(), idsAt(*s, {std::min(cols, 5)}));
    key(*s, Qt::Key_Up);
    EXPECT_EQ(s->selectedIds(), idsAt(*s, {0}));
    key(*s, Qt::Key_Return);
    EXPECT_EQ(opened, idsAt(*s, {0}));
    // Several selected: Enter opens nothing.
    click(*s, 3, Qt::ControlModifier);
    key(*s, Qt::Key_Enter, Qt::KeypadModifier);
    // Still the one opening from before: Enter acts on a single selected row.
    EXPECT_EQ(opened.size(), 1);

    // Select all with Control and with Meta.
    key(*s, Qt::Key_Escape);
    key(*s, Qt::Key_A, Qt::MetaModifier);
    // Select all switches the selection mode on as well, so it is closed through the pill before
    // the next part.
    EXPECT_TRUE(s->inSelectMode());
    EXPECT_EQ(s->selectedIds().size(), 6);
    EXPECT_TRUE(pillCount(*s).startsWith(QStringLiteral("6 ")));
    EXPECT_TRUE(s->findChild<QPushButton *>(QStringLiteral("selPillDelete"))->isEnabled());
    s->findChild<QToolButton *>(QStringLiteral("selPillClose"))->click();
    // With the search hiding every row, select all takes the loaded rows.
    s->findChild<QLineEdit *>(QStringLiteral("poolSearch"))->setText(QStringLiteral("nincs ilyen"));
    ASSERT_TRUE(s->visibleRows().isEmpty());
    // Takes the focus to the screen itself; in the search field Control+A would select the field's
    // text.
    s->setFocus();
    key(*s, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(s->selectedIds().size(), 6);
    s->findChild<QToolButton *>(QStringLiteral("selPillClose"))->click();
    // The rows must be shown again, as the next clicks need cards to hit.
    s->findChild<QLineEdit *>(QStringLiteral("poolSearch"))->clear();

    // The pill's merge with exactly two, then the selection ends.
    click(*s, 1);
    click(*s, 4, Qt::ControlModifier);
    auto *merge = s->findChild<QPushButton *>(QStringLiteral("selPillMerge"));
    ASSERT_TRUE(merge->isVisible());
    merge->click();
    // The two have as much information each: the merge asks which stays; cancelling it still
    // ends the selection.
    QDialog *tie = nullptr;
    // The merge goes on in the background after the click, so its dialog is waited for. The lambda
    // keeps the pointer it found in `tie` for the click below.
    ASSERT_TRUE(spinUntil([&] {
        tie = s->findChild<QDialog *>(QStringLiteral("mergeKeepDialog"));
        return tie && tie->isVisible();
    }));
    tie->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    EXPECT_TRUE(spinUntil([&] { return s->selectedIds().isEmpty(); }));
    EXPECT_FALSE(s->inSelectMode());
    EXPECT_FALSE(pill(*s)->isVisible());

    // In the browser view the keys leave the pool's selection alone.
    click(*s, 2);
    s->findChild<QToolButton *>(QStringLiteral("poolView_browser"))->click();
    // The browser page may have taken the focus with it, so the keys are sent from the screen,
    // where the pool's own key handling would see them.
    s->setFocus();
    for (int k : {int(Qt::Key_Down), int(Qt::Key_Escape), int(Qt::Key_Return)}) key(*s, k);
    key(*s, Qt::Key_A, Qt::ControlModifier);
    // Neither the arrow, Escape, Return nor select all changed the selection made in the grid.
    EXPECT_EQ(s->selectedIds(), idsAt(*s, {2}));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(PoolSelectionScreen, ArrowsScrollTheListIntoView) {
    auto s = screen(30, "list");
    view(*s)->setFocus();
    QScrollBar *bar = view(*s)->verticalScrollBar();
    // The check means something only if the 30 rows do not fit in the view.
    ASSERT_GT(bar->maximum(), 0);
    // Nothing is selected yet, so Up starts from the end.
    key(*s, Qt::Key_Up);  // the last row
    EXPECT_EQ(s->selectedIds(), idsAt(*s, {29}));
    const int v = view(*s)->viewport()->height();
    // The bottom of row 29 is at 29 * 92 + 92 = 2760. In a view of 700 px the offset would be 2760
    // - 700 + 8 = 2068, held at the largest value of the bar.
    const int want = std::min(bar->maximum(), 29 * 92 + 92 - v + 8);
    // Waits instead of reading the bar once, so the scroll need not be finished when the key press
    // returns.
    EXPECT_TRUE(spinUntil([&] { return bar->value() == want; })) << bar->value() << " " << want;
}

// Takes its text by value, because a coroutine's frame must not depend on the caller's
// temporaries. It does its work at once and is a coroutine only because an undo step is made of
// functions that return a task.
QCoro::Task<> renameTo(qint64 id, QString to) {
    lb().sql(QStringLiteral("update public.locations set nev = $2 where id = $1"), {id, to});
    co_return;
}

TEST_F(PoolSelectionScreen, UndoAndRedoThroughTheUndoStacks) {
    auto s = screen(1);
    view(*s)->setFocus();
    // The newest snack bar (an older one goes on the next turn of the event loop).
    auto snack = [&] {
        const auto labels = s->window()->findChildren<QLabel *>(QStringLiteral("snackText"));
        return labels.isEmpty() ? QString() : labels.last()->text();
    };
    UndoService &undo = UndoService::instance();
    // The undo service is a single object for the whole program, so steps left by other tests
    // would hide the "nothing to undo" message.
    undo.clear();
    key(*s, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(spinUntil([&] { return snack() == QStringLiteral("Nincs mit visszavonni."); }));
    key(*s, Qt::Key_Z, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_TRUE(spinUntil([&] { return snack() == QStringLiteral("Nincs mit megismételni."); }));

    // A step that renames the location back and forth; the screen reloads after each.
    const qint64 id = s->visibleRows().first().id;
    // Puts the database in the state after the rename, as if the step had just been done. The
    // screen is not told; the reload after the undo shows the change.
    lb().sql(QStringLiteral("update public.locations set nev = 'Új' where id = $1"), {id});
    // The first function is the undo and restores "Régi", the second is the redo and sets "Új"
    // again.
    undo.push({QStringLiteral("Átnevezés"), [id] { return renameTo(id, QStringLiteral("Régi")); },
               [id] { return renameTo(id, QStringLiteral("Új")); }});
    key(*s, Qt::Key_Z, Qt::MetaModifier);
    EXPECT_TRUE(spinUntil([&] { return snack() == QStringLiteral("Visszavonva: Átnevezés"); }));
    // The snack bar and the reloaded name come at different times, so they are waited for
    // separately.
    EXPECT_TRUE(spinUntil([&] { return s->visibleRows().first().nev == QStringLiteral("Régi"); }));
    key(*s, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(spinUntil([&] { return snack() == QStringLiteral("Mégis: Átnevezés"); }));
    EXPECT_TRUE(spinUntil([&] { return s->visibleRows().first().nev == QStringLiteral("Új"); }));

    // In English the undo reads "Undone" and the redo "Redone" (the table's "Mégis" is the
    // snack bars' "Undo" button).
    kestrova::appLang().set(QStringLiteral("en"));
    key(*s, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(spinUntil([&] { return snack().endsWith(QStringLiteral(": Átnevezés")) &&
                                       !snack().startsWith(QStringLiteral("Visszavonva")); }))
        << snack().toStdString();
    key(*s, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(spinUntil([&] { return snack() == QStringLiteral("Redone: Átnevezés"); }))
        << snack().toStdString();
    kestrova::appLang().set(QStringLiteral("hu"));
}

TEST_F(PoolSelectionScreen, TheSearchFieldKeepsItsKeys) {
    auto s = screen(3);
    // A selection has to exist first, as otherwise the test could not see the field's keys
    // changing it.
    click(*s, 1);
    const QList<qint64> before = s->selectedIds();
    auto *search = s->findChild<QLineEdit *>(QStringLiteral("poolSearch"));
    search->setFocus();
    ASSERT_TRUE(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("hely"));
    for (int k : {int(Qt::Key_Left), int(Qt::Key_Down), int(Qt::Key_Up), int(Qt::Key_Right),
                  int(Qt::Key_Backspace), int(Qt::Key_Delete), int(Qt::Key_Escape),
                  int(Qt::Key_Return)})
        QTest::keyClick(search, Qt::Key(k));
    // Left and Right cancel out, so the cursor is at the end again when Backspace takes the "y";
    // Delete then finds nothing behind it. What remains is "hel".
    EXPECT_EQ(search->text(), QStringLiteral("hel"));
    QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(search->selectedText(), QStringLiteral("hel"));
    QTest::keyClick(search, Qt::Key_Delete);
    // Delete removed the selected text and not the selected location, which the two checks below
    // confirm for the pool.
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(s->selectedIds(), before);
    EXPECT_FALSE(s->inSelectMode());
}

// ---- List rows

struct Merges {
    // One pair for each merge asked for: the dragged id first, then the id of the row it was
    // dropped on.
    QList<std::pair<qint64, qint64>> calls;
};

TEST(PoolListRows, DropsMergeAnywhereButOnItself) {
    Kvo::apply(ThemeMode::Light);
    Lista lista;
    Merges merges;
    ListaArgs a;
    a.locations = {loc(1, "A"), loc(2, "B"), loc(3, "C")};
    // Notes the call and finishes at once, so no backend is needed.
    a.onMerge = [&merges](Location x, Location y) -> QCoro::Task<> {
        merges.calls.append({x.id, y.id});
        co_return;
    };
    lista.setArgs(std::move(a));
    lista.resize(700, 400);
    lista.show();
    // Lets the list lay itself out, since the drop positions are taken from its row rectangles.
    QApplication::processEvents();
    // Plays a whole drag on row `index`: enter, move, drop. `fx` is the horizontal place within
    // the row, from 0 at its left edge to 1 at its right.
    auto drop = [&lista](qint64 dragged, qsizetype index, double fx) {
        const QRectF r = lista.rowRect(index);
        const QPoint pos(qRound(r.left() + fx * r.width()), qRound(r.center().y()));
        QMimeData mime;
        // The payload is the dragged location's id as decimal text under the pool's own type.
        mime.setData(Racs::kMime, QByteArray::number(dragged));
        QDragEnterEvent enter(pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(lista.viewport(), &enter);
        QDragMoveEvent move(pos, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(lista.viewport(), &move);
        // Read between the move and the drop, because the mark exists only while the drag is over
        // the row; after the drop it must be gone.
        const bool hovered = lista.hoverId() == lista.args().locations.at(index).id;
        QDropEvent dropped(QPointF(pos), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(lista.viewport(), &dropped);
        EXPECT_FALSE(lista.hoverId());
        return move.isAccepted() && hovered && dropped.isAccepted() &&
               dropped.dropAction() == Qt::MoveAction;
    };
    // Near the left edge, in the middle and near the right edge: the whole width of a row takes a
    // drop.
    EXPECT_TRUE(drop(1, 1, 0.05));
    EXPECT_TRUE(drop(1, 2, 0.5));
    EXPECT_TRUE(drop(3, 0, 0.97));
    // Id 2 stands at index 1, so this drops a row on itself. It is refused and adds no fourth pair
    // below.
    EXPECT_FALSE(drop(2, 1, 0.5));
    const QList<std::pair<qint64, qint64>> want{{1, 2}, {1, 3}, {3, 1}};
    EXPECT_EQ(merges.calls, want);
}

TEST(PoolListRows, AddressLineSetBoxAndHeight) {
    Kvo::apply(ThemeMode::Light);
    // Both preferences are global, so their values are kept here and put back at the end.
    const bool oldCim = poolShowCim().value();
    const bool oldSet = poolCardElsoSet().value();
    Location withSet = loc(1, "Villa");
    withSet.set_nevek = QStringList{QStringLiteral("Konyha")};
    withSet.hely = QStringLiteral("Budapest");
    // No name, no set and no address: the row with the least to show.
    const Location bare = loc(2, "");
    // The card's name line and set box follow the preference; the list shares them.
    poolCardElsoSet().set(true);
    EXPECT_EQ(PoolCard::setOf(withSet), QStringLiteral("Konyha"));
    EXPECT_TRUE(PoolCard::setOf(bare).isEmpty());
    poolCardElsoSet().set(false);
    EXPECT_TRUE(PoolCard::setOf(withSet).isEmpty());
    EXPECT_EQ(PoolCard::nameOf(bare, true), QStringLiteral("Névtelen helyszín"));
    EXPECT_EQ(PoolCard::nameOf(bare, false), QStringLiteral("Unnamed location"));

    // The address line stays with poolShowCim off; a row without an address keeps its height.
    poolShowCim().set(false);
    Lista lista;
    ListaArgs a;
    a.locations = {withSet, bare};
    lista.setArgs(std::move(a));
    lista.resize(700, 300);
    lista.show();
    QApplication::processEvents();
    // Fixed row heights are what the scrolling arithmetic rests on: a row's top must follow from
    // its index alone.
    EXPECT_EQ(lista.rowRect(0).height(), lista.rowRect(1).height());
    EXPECT_EQ(lista.rowRect(1).top() - lista.rowRect(0).top(), Lista::kRowHeight + Lista::kGap);
    const QImage shot = lista.viewport()->grab().toImage();
    // Some text ink where the address line of the first row stands.
    const QRectF r = lista.rowRect(0);
    // Scans a patch 74 px wide and 18 px high, starting 86 px from the left and 47 px from the top
    // of the row, and stops at the first pixel with a lightness below 200 of 255. This relies on
    // the light theme, where text is darker than its background.
    bool inked = false;
    for (int x = int(r.left()) + 86; x < int(r.left()) + 160 && !inked; ++x)
        for (int y = int(r.top()) + 47; y < int(r.top()) + 65 && !inked; ++y)
            if (QColor(shot.pixel(x, y)).lightness() < 200) inked = true;
    EXPECT_TRUE(inked);
    poolShowCim().set(oldCim);
    poolCardElsoSet().set(oldSet);
}

// ---- Pictures

TEST_F(PoolSelectionScreen, ListAndGridSelectionPng) {
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The second pass adds no locations, as the five from the first still belong to the same
        // team.
        auto s = screen(dark ? 0 : 5, "list", 5);
        click(*s, 1);
        click(*s, 3, Qt::ControlModifier);
        // Lets the pending repaints happen before the picture is taken.
        QApplication::processEvents();
        testing_support::savePng(s.get(), "pool_list_selection_" + theme);
        s->findChild<QToolButton *>(QStringLiteral("poolView_grid"))->click();
        s->findChild<QPushButton *>(QStringLiteral("poolSelect"))->click();
        click(*s, 0);
        QApplication::processEvents();
        testing_support::savePng(s.get(), "pool_grid_selection_" + theme);
    }
    // The fixture's TearDown does not touch the theme, so the dark one would otherwise stay on for
    // later tests.
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
