// The to-do tab: its filters, the shared view parts, the list's groups and rows, and the tab
// against the local backend (load, the change shown before it is written, quick-add, delete)
// with a picture of the list in both themes.
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QCoroTimer>
#include <ctime>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/screens/todos/todo_tab_fixture.h"
#include "app/services/recce/recce_fixture.h"
#include "core/app_paths.h"
#include "core/theme_mode.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/todos/todo_list_view.h"
#include "screens/todos/todo_screen.h"
#include "screens/todos/todo_view_parts.h"
#include "services/frame/error_reporter.h"
#include "support/png.h"
#include "support/signin_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_relay.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"

using namespace recce_test;
using namespace todo_test;
using testing_support::spinUntil;
using testing_support::TcpRelay;

namespace {

QStringList titles(const QList<Todo> &list) {
    QStringList out;
    for (const Todo &t : list) out << t.cim;
    return out;
}

}  // namespace

TEST(TodoFilters, EachFilterKeepsWhatPassesIt) {
    // Read once and passed to the filter as well, so the list and the filter agree on which day it
    // is.
    const QDate today = QDate::currentDate();
    const QDateTime tomorrow = today.addDays(1).startOfDay();
    // The title does not contain "malom"; only the description does. A search that looked at
    // titles alone would miss this to-do.
    Todo withNote = make(7, "Lebeszélni", "open", {}, "u2");
    withNote.leiras = QStringLiteral("Malom kulcs");
    withNote.kontakt = QStringLiteral("Béla");
    const QList<Todo> all{
        make(1, "Tegnapi", "open", today.addDays(-1).startOfDay(), "me", "hivas"),
        make(2, "Mai késő", "doing", today.startOfDay().addSecs(23 * 3600 + 59 * 60), "me"),
        make(3, "Holnapi", "open", tomorrow, "u2", "egyeb"),
        make(4, "Kész mai", "done", today.startOfDay(), "me", "recce"),
        make(5, "Dátum nélkül", "open", {}, {}),
        withNote,
    };
    struct Case {
        const char *what;
        TodoFilters f;
        QStringList shown;
    };
    // Starts from default filters and lets the case change just what it is about, so any other
    // filter stays off.
    const auto filter = [](auto set) {
        TodoFilters f;
        set(f);
        return f;
    };
    // Some edges are easy to miss. "egyeb" keeps to-dos without a category, but not "Holnapi",
    // whose category is that very word. "today" includes the overdue one and 23:59 today, leaves
    // out midnight tomorrow, and also drops done and undated ones. A trailing blank is part of the
    // search: "malom " is found in "Malom kulcs", while "béla " is found nowhere because the
    // contact ends at "Béla". A search of blanks alone filters nothing.
    const QList<Case> cases{
        {"none", {}, titles(all)},
        {"hide done", filter([](TodoFilters &f) { f.hideDone = true; }),
         {"Tegnapi", "Mai késő", "Holnapi", "Dátum nélkül", "Lebeszélni"}},
        {"egyeb: uncategorised only",
         filter([](TodoFilters &f) { f.category = QStringLiteral("egyeb"); }),
         {"Mai késő", "Dátum nélkül", "Lebeszélni"}},
        {"a category", filter([](TodoFilters &f) { f.category = QStringLiteral("hivas"); }),
         {"Tegnapi"}},
        {"today", filter([](TodoFilters &f) { f.today = true; }), {"Tegnapi", "Mai késő"}},
        {"mine", filter([](TodoFilters &f) { f.mine = true; }), {"Tegnapi", "Mai késő", "Kész mai"}},
        {"person", filter([](TodoFilters &f) { f.person = QStringLiteral("u2"); }),
         {"Holnapi", "Lebeszélni"}},
        {"blanks only", filter([](TodoFilters &f) { f.search = QStringLiteral("   "); }),
         titles(all)},
        {"description and contact, any case",
         filter([](TodoFilters &f) { f.search = QStringLiteral("MALOM"); }), {"Lebeszélni"}},
        {"trailing blank", filter([](TodoFilters &f) { f.search = QStringLiteral("malom "); }),
         {"Lebeszélni"}},
        {"trailing blank that no text has",
         filter([](TodoFilters &f) { f.search = QStringLiteral("béla "); }), {}},
        {"combined",
         filter([](TodoFilters &f) {
             // The filters narrow one another: mine leaves "Tegnapi", "Mai késő" and "Kész mai",
             // hiding done ones removes the last, and "mai" leaves "Mai késő".
             f.mine = true;
             f.hideDone = true;
             f.search = QStringLiteral("mai");
         }),
         {"Mai késő"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(titles(filterTodos(all, c.f, QStringLiteral("me"), today)), c.shown);
    }
    // Nobody signed in: "mine" keeps nothing.
    TodoFilters mine;
    // "Dátum nélkül" has no assignee. Comparing it with a missing user as two empty values would
    // make them equal and wrongly let it through.
    mine.mine = true;
    EXPECT_TRUE(filterTodos(all, mine, std::nullopt, today).isEmpty());
}

TEST(TodoFilters, TodayEndsAtTomorrowsLocalMidnightAcrossAClockChange) {
    // In a zone with summer time, the day the clocks go forward has 23 hours: midnight plus
    // 86,400 seconds would take in the first hour of the next day.
    qputenv("TZ", "Europe/Budapest");
    // The C library keeps the zone it has already read, so tzset() must follow the change of TZ.
    tzset();
    const QDate change(2026, 3, 29);
    TodoFilters f;
    f.today = true;
    // The first to-do is at 00:30 on 30 March. Midnight plus 86,400 seconds would be 01:00 that
    // day and take it in. The second lies 22 hours after midnight, which the clocks show as 23:00,
    // so it still belongs to the day.
    const QList<Todo> list{make(1, "Másnap hajnal", "open", change.addDays(1).startOfDay().addSecs(1800)),
                           make(2, "Aznap este", "open", change.startOfDay().addSecs(22 * 3600))};
    EXPECT_EQ(titles(filterTodos(list, f, std::nullopt, change)), QStringList{"Aznap este"});
    // With the variable gone tzset() has to run again, or the C library would stay on the Budapest
    // rules.
    qunsetenv("TZ");
    tzset();
}

TEST(TodoViewParts, StatusNamesMonogramsAndProgressColours) {
    // The colours below depend on this process-wide switch, so the test sets it first and returns
    // it to light at the end.
    KvoInk::setDark(false);
    // A status without an entry of its own is shown as open.
    EXPECT_EQ(statusOf(QStringLiteral("waiting")).key, "open");
    EXPECT_EQ(statusOf(QStringLiteral("doing")).color, QColor::fromRgba(0xFFB07B00));
    const QList<TeamPerson> people{{QStringLiteral("abcdef-1234"), QStringLiteral("Kiss Anna")}};
    EXPECT_EQ(nameFor(people, QStringLiteral("abcdef-1234")), "Kiss Anna");
    // An id that is not in the list of people is cut to its first six characters, and a shorter
    // one such as "abc" is shown whole.
    EXPECT_EQ(nameFor(people, QStringLiteral("1234567890")), "123456");
    EXPECT_EQ(nameFor(people, QStringLiteral("abc")), "abc");
    EXPECT_EQ(monogram(QStringLiteral("  éva")), "É");
    EXPECT_EQ(monogram(QStringLiteral("   ")), "?");
    // Values outside 0 to 1 take the colour of the nearer end, so -1 looks like 0 and 2 looks like
    // 1.
    EXPECT_EQ(haladasSzin(-1), QColor::fromRgba(0xFFD64545));
    EXPECT_EQ(haladasSzin(0), QColor::fromRgba(0xFFD64545));
    EXPECT_EQ(haladasSzin(0.5), QColor::fromRgba(0xFFDFA51F));
    EXPECT_EQ(haladasSzin(1), QColor::fromRgba(0xFF2E7D4F));
    EXPECT_EQ(haladasSzin(2), QColor::fromRgba(0xFF2E7D4F));
    const QColor quarter = haladasSzin(0.25);
    // 0.25 lies halfway between the colours at 0 and at 0.5. The reds are 214 and 223, whose mean
    // of 218.5 rounds up to 219; the added 1 does that rounding in whole numbers.
    EXPECT_EQ(quarter.red(), (0xD6 + 0xDF + 1) / 2);
    KvoInk::setDark(true);
    EXPECT_EQ(haladasSzin(1), QColor::fromRgba(0xFF6FBF8A));
    EXPECT_EQ(statusOf(QStringLiteral("open")).color, QColor::fromRgba(0xFF9FB3C0));
    KvoInk::setDark(false);
}

TEST(TodoListGroups, DatesStatusesAndPeopleInTheirOrder) {
    const QString lang = kestrova::appLang().value();
    kestrova::appLang().set(QStringLiteral("hu"));
    const QDateTime mar7 = QDate(2026, 3, 7).startOfDay(), mar8 = QDate(2026, 3, 8).startOfDay();
    // The rows are out of order on purpose, so the results can only come from grouping and
    // sorting. The last argument is the order number that sorts the undated rows.
    const QList<Todo> list{
        make(1, "Nyolcadika", "open", mar8, "u2"),
        make(2, "Kész hetedike", "done", mar7, "u1", {}, 0),
        make(3, "Dátum nélkül B", "waiting", {}, {}, {}, 5),
        make(4, "Hetedike", "open", mar7.addSecs(3600), "u1", {}, 3),
        make(5, "Dátum nélkül A", "doing", {}, {}, {}, 1),
    };
    const QList<TodoGroup> byDate = TodoListView::groups(list, "datum");
    ASSERT_EQ(byDate.size(), 3);
    EXPECT_EQ(byDate[0].key, "2026-03-07");
    EXPECT_EQ(TodoListView::dateLabel(byDate[0].key), "2026. március 7. · szombat");
    EXPECT_EQ(byDate[1].key, "2026-03-08");
    // The undated group's key sorts after every ISO date, as a letter comes after the digits,
    // which keeps this group last.
    EXPECT_EQ(byDate[2].key, "zzz");
    EXPECT_EQ(TodoListView::dateLabel("zzz"), "Dátum nélkül");
    // 30 February has the form of a date but is none, so it gets the undated label.
    EXPECT_EQ(TodoListView::dateLabel("2026-02-30"), "Dátum nélkül");
    // Done rows after open ones, numbered after them; undated ones by order, unnumbered.
    EXPECT_EQ(titles(TodoListView::sortedRows(byDate[0].todos)),
              (QStringList{"Hetedike", "Kész hetedike"}));
    EXPECT_TRUE(TodoListView::numbered("datum", "2026-03-07"));
    EXPECT_FALSE(TodoListView::numbered("datum", "zzz"));
    EXPECT_FALSE(TodoListView::numbered("status", "open"));
    EXPECT_EQ(titles(TodoListView::sortedRows(byDate[2].todos)),
              (QStringList{"Dátum nélkül A", "Dátum nélkül B"}));

    QStringList statusKeys;
    // "waiting" keeps a group of its own here, ahead of "open", although statusOf() shows such a
    // to-do as open.
    for (const TodoGroup &g : TodoListView::groups(list, "status")) statusKeys << g.key;
    EXPECT_EQ(statusKeys, (QStringList{"waiting", "open", "doing", "done"}));
    QStringList personKeys;
    // To-dos without an assignee share the key "zzz" with the undated group, and it puts them last
    // here as well.
    for (const TodoGroup &g : TodoListView::groups(list, "person")) personKeys << g.key;
    EXPECT_EQ(personKeys, (QStringList{"u1", "u2", "zzz"}));

    // A click goes round open, doing, done and back to open. "waiting" is outside that circle and
    // enters it at open.
    EXPECT_EQ(TodoListView::nextStatus("open"), "doing");
    EXPECT_EQ(TodoListView::nextStatus("doing"), "done");
    EXPECT_EQ(TodoListView::nextStatus("done"), "open");
    EXPECT_EQ(TodoListView::nextStatus("waiting"), "open");
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(TodoListView::dateLabel("2026-03-07"), "2026. March 7. · Saturday");
    kestrova::appLang().set(lang);
}

namespace {

// Adds inserts and widget look-ups to the tab fixture. A redraw can replace rows and quick-add
// fields, so tests look them up again after a change and do not rely on pointers taken before it.
class TodoScreenTest : public TodoTabTest {
protected:
    void SetUp() override {
        TodoTabTest::SetUp();
        // Start-up's list view, so the rows are there to use.
        const auto store = AppPaths::settings();
        store->setValue(QStringLiteral("todo_view"), QStringLiteral("list"));
        // With these keys removed the screen falls back to grouping by date and showing done
        // to-dos, whatever an earlier test has stored.
        store->remove(QStringLiteral("todo_group"));
        store->remove(QStringLiteral("todo_hide_done"));
        AppPaths::commitSettings(*store);
    }
    // Arguments left out go in as SQL null, so a to-do made from a title alone has neither date
    // nor status. The date and the subtasks are passed as text and cast in the statement.
    qint64 todo(const QString &cim, const QVariant &datum = {}, const QVariant &status = {},
                const QVariant &kategoria = {}, const QVariant &prioritas = {},
                const QString &resz = QStringLiteral("[]")) {
        return sqlId(QStringLiteral("insert into public.todos (team_id, project_id, cim, datum, "
                                    "status, kategoria, prioritas, reszfeladatok, assigned_to) "
                                    "values ($1, $2, $3, $4::date, $5, $6, $7, $8::jsonb, $9) "
                                    "returning id"),
                     {team, project, cim, datum, status, kategoria, prioritas, resz, userId});
    }
    QList<QWidget *> rows() const {
        return screen->findChildren<QWidget *>(QStringLiteral("todoRow"));
    }
    QWidget *row(qint64 id) const {
        // isVisible() is true only when all the parents show too, so a to-do in a collapsed group
        // gives null even if a widget for it exists.
        for (QWidget *w : rows())
            if (w->property("todoId").toLongLong() == id && w->isVisible()) return w;
        return nullptr;
    }
    // Finds the quick-add field of one group by the key the group carries, such as "done" or
    // "2026-03-07", and gives null when that group is not on screen.
    QuickAddField *field(const QString &key) const {
        for (QuickAddField *f : screen->findChildren<QuickAddField *>())
            if (f->property("groupKey").toString() == key && f->isVisible()) return f;
        return nullptr;
    }
};

}  // namespace

TEST_F(TodoScreenTest, AFirstStartShowsTheCalendarViewWithDoneToDosGroupedByDate) {
    const auto store = AppPaths::settings();
    // SetUp stored the list view. Only without that key does the screen start as it would the
    // first time.
    store->remove(QStringLiteral("todo_view"));
    AppPaths::commitSettings(*store);
    TodoScreen &s = open(*client);
    EXPECT_EQ(s.view(), "cal");
    EXPECT_EQ(s.group(), "datum");
    EXPECT_FALSE(s.filters().hideDone);
    s.setView(QStringLiteral("board"));
    EXPECT_EQ(AppPaths::settings()->value("todo_view").toString(), "board");
    s.setHideDone(true);
    EXPECT_TRUE(AppPaths::settings()->value("todo_hide_done").toBool());
    // The first screen must be gone before the second opens, so that what the second shows can
    // only have come from the stored settings. s is dead from here on.
    screen.reset();
    TodoScreen &again = open(*client);
    EXPECT_EQ(again.view(), "board");
    EXPECT_TRUE(again.filters().hideDone);
}

TEST_F(TodoScreenTest, LoadsTheTeamsToDosAndShowsAFailedReadUnderTheOldOnes) {
    todo(QStringLiteral("Engedély"), QStringLiteral("2026-03-07"));
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    TodoScreen &s = open(*viaRelay);
    ASSERT_EQ(s.todos().size(), 1);
    EXPECT_FALSE(s.error());
    relay.dropWhen = TcpRelay::startsWith("GET /rest/v1/todos");
    testing_support::runTask(s.load(true));
    // A failed read must not empty the tab: the to-do loaded earlier stays in the list next to the
    // error.
    EXPECT_EQ(s.todos().size(), 1);
    ASSERT_TRUE(s.error());
    // Only the start is compared, because the cause of the failure follows it.
    EXPECT_TRUE(s.error()->startsWith("Nem sikerült betölteni a feladatokat: "));
    EXPECT_TRUE(s.findChild<QLabel *>("todoError")->isVisible());
    relay.dropWhen = nullptr;
    testing_support::runTask(s.load(false));
    EXPECT_FALSE(s.error());

    currentTeam().set(std::nullopt);
    testing_support::runTask(s.load(false));
    EXPECT_EQ(s.error(), kestrova::tr("Nincs kiválasztott csapat."));
}

TEST_F(TodoScreenTest, AStatusChangeShowsAtOnceAndKeepsTheRestOfTheRow) {
    const qint64 id = todo(QStringLiteral("Engedély"), QStringLiteral("2026-03-07"), {},
                           QStringLiteral("hivas"), QStringLiteral("surgos"),
                           QStringLiteral(R"([{"s": "a", "k": true}, {"s": "b", "k": false}])"));
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    TodoScreen &s = open(*viaRelay);
    QWidget *r = row(id);
    ASSERT_TRUE(r);
    // The PATCH is stopped before it reaches the backend, which gives the test time to see the new
    // status on screen and the old one in the table.
    relay.holdNext(TcpRelay::startsWith("PATCH /rest/v1/todos"));
    QTest::mouseClick(r->findChild<QToolButton *>("statusToggle"), Qt::LeftButton);
    // The row was inserted with no status. That counts as open, so one click leads to "doing".
    ASSERT_TRUE(spinUntil([&] { return shown(id) && shown(id)->status == "doing"; }));
    // On screen before the backend has it.
    EXPECT_EQ(sqlValue("select coalesce(status, '-') from public.todos where id = $1", {id}), "-");
    // Only the status is sent, so the screen has to merge it into the to-do it holds. Replacing
    // the to-do with the sent fields would blank the category, priority, subtasks and date.
    EXPECT_EQ(shown(id)->kategoria, "hivas");
    EXPECT_EQ(shown(id)->prioritas, "surgos");
    EXPECT_EQ(shown(id)->reszfeladatok.size(), 2);
    EXPECT_EQ(shown(id)->datum->date(), QDate(2026, 3, 7));
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    relay.release();
    ASSERT_TRUE(spinUntil([&] {
        return sqlValue("select status from public.todos where id = $1", {id}) == "doing";
    }));

    // A refused write brings back what the backend holds.
    relay.dropWhen = TcpRelay::startsWith("PATCH /rest/v1/todos");
    s.patch(*shown(id), QJsonObject{{"status", "done"}});
    // Checked without waiting: patch() changes the list before it returns. The refusal arrives
    // later and the status goes back to "doing", the value the earlier click stored.
    EXPECT_EQ(shown(id)->status, "done");
    ASSERT_TRUE(spinUntil([&] { return shown(id)->status == "doing"; }));
    EXPECT_TRUE(reporter.queue().isEmpty());
}

TEST_F(TodoScreenTest, AChangeToARowAReloadRemovedIsStillSent) {
    const qint64 id = todo(QStringLiteral("Eltűnő"));
    TodoScreen &s = open(*client);
    // A copy, because after the reload the screen no longer has this to-do to hand out.
    const Todo gone = *shown(id);
    // Taking the row out of the project removes it from what the tab loads but keeps it in the
    // table, so a later update can still find it by id.
    sqlValue("update public.todos set project_id = null where id = $1 returning 1", {id});
    testing_support::runTask(s.load(true));
    ASSERT_FALSE(shown(id));
    s.patch(gone, QJsonObject{{"cim", "Átnevezve"}});
    // The change is sent, but it must not bring the to-do back into a list it has left.
    EXPECT_FALSE(shown(id));
    ASSERT_TRUE(spinUntil(
        [&] { return sqlValue("select cim from public.todos where id = $1", {id}) == "Átnevezve"; }));
}

TEST_F(TodoScreenTest, AssignDeleteAndCollapseFromTheList) {
    const qint64 id = todo(QStringLiteral("Parkolás"), QStringLiteral("2026-03-07"));
    const qint64 undated = todo(QStringLiteral("Fotók"));
    TodoScreen &s = open(*client);
    ASSERT_TRUE(row(id));

    // "Nincs gazdája" first: the to-do is left unassigned, its avatar shows "?".
    auto *avatar = row(id)->findChild<QToolButton *>("personChip");
    QMenu *menu = avatar->menu();
    ASSERT_GE(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().first()->text(), kestrova::tr("Nincs gazdája"));
    menu->actions().first()->trigger();
    // The list changes first and the row follows with the redraw. The avatar is therefore looked
    // up again below, since the earlier pointer may belong to a replaced row.
    ASSERT_TRUE(spinUntil([&] { return !shown(id)->assignedTo.has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return row(id) != nullptr; }));
    EXPECT_EQ(row(id)->findChild<QToolButton *>("personChip")->text(), "?");
    ASSERT_TRUE(spinUntil([&] {
        return sqlValue("select coalesce(assigned_to::text, '-') from public.todos where id = $1",
                        {id}) == "-";
    }));

    // The collapsed undated group collapses the unassigned one under "person".
    s.collapsed().insert(QStringLiteral("zzz"));
    // Changing the set of collapsed keys does not redraw anything by itself, whereas setGroup()
    // below does.
    s.rebuild();
    EXPECT_FALSE(row(undated));
    EXPECT_TRUE(row(id));
    s.setGroup(QStringLiteral("person"));
    // The set holds bare keys without the grouping they came from. By person, "zzz" means
    // unassigned, which now hides the first to-do, while the undated one belongs to the signed-in
    // user and shows.
    EXPECT_FALSE(row(id));
    EXPECT_TRUE(row(undated));
    s.collapsed().clear();
    s.setGroup(QStringLiteral("datum"));

    // Delete under the pointer, without a question.
    QWidget *r = row(undated);
    ASSERT_TRUE(r);
    static_cast<HoverRow *>(r)->setHovered(true);
    auto *del = r->findChild<QToolButton *>("todoDelete");
    ASSERT_TRUE(del->isVisible());
    QTest::mouseClick(del, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !shown(undated); }));
    // Read without a further wait: the row may leave the list only once the backend has deleted
    // it.
    EXPECT_EQ(sqlValue("select count(*) from public.todos where id = $1", {undated}), "0");
}

TEST_F(TodoScreenTest, QuickAddLandsInItsGroupAndIgnoresASecondEnterWhileBusy) {
    // A quick-add field belongs to a group on screen, so each group used below needs a to-do that
    // brings it up.
    todo(QStringLiteral("Kész dolog"), {}, QStringLiteral("done"));
    todo(QStringLiteral("Nyitott dolog"), QStringLiteral("2026-03-07"));
    TodoScreen &s = open(*client);
    s.setGroup(QStringLiteral("status"));
    QuickAddField *done = field(QStringLiteral("done"));
    ASSERT_TRUE(done);
    done->setText(QStringLiteral("  Szerződés lefűzve "));
    QTest::keyClick(done, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] {
        for (const Todo &t : s.todos())
            if (t.cim == "Szerződés lefűzve") return t.status == "done";
        return false;
    }));
    // Looked up by key on each try, since the reload after adding may have put a new field in
    // place of the old one.
    ASSERT_TRUE(spinUntil([&] { return field("done") && field("done")->text().isEmpty(); }));

    s.setGroup(QStringLiteral("datum"));
    QuickAddField *day = field(QStringLiteral("2026-03-07"));
    ASSERT_TRUE(day);
    day->setText(QStringLiteral("Parkolás"));
    QTest::keyClick(day, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] {
        return sqlValue("select datum::text from public.todos where cim = 'Parkolás' and "
                        "team_id = $1", {team}) == "2026-03-07";
    }));

    // A field of its own: the second Enter during the first submission does nothing.
    int calls = 0;
    // The submission checks this flag every 5 ms and cannot end before the test sets it, so the
    // second submitText() is certain to fall within the first. The flag is shared, so it lives as
    // long as the callback that reads it.
    auto gate = std::make_shared<bool>(false);
    QuickAddField busy(QStringLiteral("+"), [&, gate](QString) -> QCoro::Task<> {
        ++calls;
        while (!*gate) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }, nullptr, &reporter);
    busy.setText(QStringLiteral("egy"));
    busy.submitText();
    // The field is busy and disabled as soon as submitText() returns, with no turn of the event
    // loop in between. A later switch would leave a gap for a second Enter.
    EXPECT_TRUE(busy.busy());
    EXPECT_FALSE(busy.isEnabled());
    busy.submitText();
    *gate = true;
    ASSERT_TRUE(spinUntil([&] { return !busy.busy(); }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(busy.text().isEmpty());
}

TEST_F(TodoScreenTest, AFailedQuickAddKeepsTheTextAndSaysSo) {
    todo(QStringLiteral("Nyitott dolog"), QStringLiteral("2026-03-07"));
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    TodoScreen &s = open(*viaRelay);
    relay.dropWhen = TcpRelay::startsWith("POST /rest/v1/todos");
    QuickAddField *day = field(QStringLiteral("2026-03-07"));
    ASSERT_TRUE(day);
    day->setText(QStringLiteral("Elveszne"));
    QTest::keyClick(day, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !reporter.queue().isEmpty(); }));
    // The text stays and the field is enabled again, so the same entry can be sent once more with
    // Enter.
    EXPECT_EQ(day->text(), "Elveszne");
    EXPECT_TRUE(day->isEnabled());
    // The message is searched for from the top window, as it need not be a child of the tab.
    auto *snack = s.window()->findChild<QLabel *>(QStringLiteral("snackText"));
    ASSERT_TRUE(snack);
    EXPECT_EQ(snack->text(), kestrova::tr("A feladatot nem sikerült menteni."));
    // A redraw keeps the typed text.
    s.rebuild();
    // The field is fetched again by its group key, because the typed text has to survive even if
    // the redraw built a new field.
    EXPECT_EQ(field(QStringLiteral("2026-03-07"))->text(), "Elveszne");
}

TEST_F(TodoScreenTest, CreateAndGetBackPicksItsOwnTitleWhenAnotherMemberAddsOne) {
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    int reads = 0;
    // Between the insert and the second read, another member's to-do lands with a higher id.
    relay.onRequest = [&](const QByteArray &bytes) {
        // Only reads of the to-dos count. The first comes before the insert and the second after
        // it, so the other member's row is in the table when the second is answered. Picking the
        // highest id would then return "Másé".
        if (!bytes.startsWith("GET /rest/v1/todos")) return;
        if (++reads == 2)
            sqlValue("insert into public.todos (team_id, project_id, cim) values ($1, $2, "
                     "'Másé') returning id", {team, project});
    };
    TodoService service(*viaRelay, &reporter);
    const std::optional<Todo> made = testing_support::runTask(
        createEsVisszaad(service, QStringLiteral("Enyém"), team, TodoDraft{}));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->cim, "Enyém");
    EXPECT_EQ(reads, 2);
}

TEST_F(TodoScreenTest, ListPicture) {
    signin_test::applyTheme();
    const QString lang = kestrova::appLang().value();
    kestrova::appLang().set(QStringLiteral("hu"));
    const QDate today = QDate::currentDate();
    // The dates are relative to today so that the picture always has one overdue, one open and one
    // done for today, and one undated to-do. These are the four rows counted below.
    todo(QStringLiteral("Lebeszélni: Széchenyi fürdő"), today.addDays(-2).toString(Qt::ISODate),
         QStringLiteral("doing"), QStringLiteral("hivas"));
    todo(QStringLiteral("Engedély a Gozsdu-udvarra"), today.toString(Qt::ISODate));
    todo(QStringLiteral("Tulajdonosi szerződés aláírva"), today.toString(Qt::ISODate),
         QStringLiteral("done"));
    todo(QStringLiteral("Fotók a hátsó bejáratról"));
    for (const bool dark : {false, true}) {
        // The theme is applied before the screen is built, and the screen is dropped at the end of
        // each round, so no widget carries colours over from the other theme.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        TodoScreen &s = open(*client);
        ASSERT_EQ(rows().size(), 4);
        const QString path = testing_support::savePng(
            &s, dark ? QStringLiteral("todo_list_dark") : QStringLiteral("todo_list_light"));
        const QImage picture(path);
        ASSERT_FALSE(picture.isNull());
        // The number disc of the first row is drawn in the accent colour.
        QWidget *first = rows().first();
        const QImage grab = first->grab().toImage();
        bool accentSeen = false;
        const QColor accent = QColor::fromRgba(dark ? 0xFF5FC7C7 : 0xFF0E7C7B);
        // Searches only the left 40 pixels, where the disc is drawn. An exact match is enough,
        // since the disc's smoothed edge is mixed with the background but its inside is plain
        // accent colour.
        for (int x = 0; x < 40 && !accentSeen; ++x)
            for (int y = 0; y < grab.height() && !accentSeen; ++y)
                accentSeen = grab.pixelColor(x, y) == accent;
        EXPECT_TRUE(accentSeen);
        screen.reset();
    }
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(lang);
}
