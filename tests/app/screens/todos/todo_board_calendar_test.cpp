// The board and the calendar of the to-do tab, and the team strip above them: the month grid,
// the shoot phases and their guards, what a day cell and the day panel show, the phase read's
// race and failures, the board's drops and cards, the strip's counts and clicks, and pictures of
// the board and of a month with phases in both themes.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/screens/todos/todo_tab_fixture.h"
#include "app/services/recce/recce_fixture.h"
#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "screens/todos/todo_board_view.h"
#include "screens/todos/todo_calendar_view.h"
#include "screens/todos/todo_screen.h"
#include "screens/todos/todo_team_strip.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "services/offline/local_data_cache.h"
#include "services/recce/recce_service.h"
#include "widgets/elided_line.h"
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

// Checks the calendar's date logic and the board's sorting on hand-built values first, with no
// screen or database. The later tests insert rows by SQL, open the to-do screen on a signed-in
// client, and read the result from widgets found by object name. Where timing or failure matters,
// the client goes through a relay that can hold or drop chosen requests. Language, theme and the
// stored view outlive a single screen, so tests set them before opening one and put language and
// theme back at the end.
Location place(qint64 id, const QString &nev, std::optional<QDate> start, int prep, int shoot,
               int wrap, QStringList holds = {}) {
    Location l;
    l.id = id;
    l.nev = nev;
    l.shoot_start = start;
    l.prep_days = prep;
    l.shoot_days = shoot;
    l.wrap_days = wrap;
    l.hold_napok = holds;
    return l;
}

}  // namespace

TEST(TodoCalendar, MonthGridsHaveTheirBlanksAndRows) {
    // before and after are the blank cells around the month's days, and the three numbers add up
    // to whole weeks. March 2026 starts on a Sunday in a week that begins on Monday: 6 + 31 + 5 =
    // 42 cells, so 6 rows. February 2027 starts on a Monday and has 28 days, so it fills 4 rows
    // with no blanks.
    struct Case {
        QDate month;
        int before, days, after, rows;
    };
    for (const Case &c : {Case{QDate(2026, 6, 1), 0, 30, 5, 5}, Case{QDate(2027, 2, 1), 0, 28, 0, 4},
                          Case{QDate(2026, 3, 1), 6, 31, 5, 6}}) {
        SCOPED_TRACE(c.month.toString(Qt::ISODate).toStdString());
        // The 10th of the month is passed, not the 1st, so the grid has to find the start of the
        // month from a day inside it.
        const QList<std::optional<QDate>> cells = monthCells(c.month.addDays(9));
        // Leading blanks are counted up to the first filled cell, days over the whole list, and
        // the rest is taken as trailing blanks. A gap among the days would land in that rest and
        // break the count of after.
        int before = 0;
        while (before < cells.size() && !cells.at(before)) ++before;
        int days = 0;
        for (const auto &cell : cells)
            if (cell) ++days;
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(days, c.days);
        EXPECT_EQ(cells.size() - before - days, c.after);
        EXPECT_EQ(cells.size() / 7, c.rows);
        EXPECT_EQ(cells.at(before), c.month);
    }
}

TEST(TodoCalendar, PhasesGuardsAndTheirBreakdown) {
    const QString lang = kestrova::appLang().value();
    kestrova::appLang().set(QStringLiteral("hu"));
    // Malom has 2 prep, 3 shoot and 1 wrap days with a hold on its second day. The hold uses a day
    // of the block without using up a shoot day, so shooting runs on the 10th, 12th and 13th and
    // the wrap moves to the 14th. The second place has its hold more than a month after its start.
    const QList<Location> places{
        place(1, "Malom", QDate(2026, 5, 10), 2, 3, 1, {"2026-05-11"}),
        place(2, "Fürdő", QDate(2026, 5, 20), 0, 1, 0, {"2026-06-30"}),
        place(3, "Nincs kezdet", std::nullopt, 3, 3, 3),
    };
    SecLocation s1;
    s1.id = 11;
    s1.locationId = 1;
    SecLocation free;
    free.id = 12;  // a freely named place stands for no location
    SecurityLine base;
    base.secLocationId = 11;
    base.guardType = "base";
    // The zero and the negative number check that neither becomes a guard count: the 13th has -1
    // here and is expected to show 0 base guards.
    base.napszamok = {{"2026-05-10", 1}, {"2026-05-12", 0}, {"2026-05-13", -1}};
    SecurityLine night;
    night.secLocationId = 11;
    night.guardType = "night";
    // Fractions are rounded to whole guards: 1.5 gives 2 on the 10th and 0.4 gives 0 on the 12th.
    night.napszamok = {{"2026-05-10", 1.5}, {"2026-05-12", 0.4}};
    SecurityLine elsewhere;
    elsewhere.secLocationId = 12;
    // These 5 guards fall on a day when Malom shoots. If they were joined by date alone, the 10th
    // would show 7 others instead of 2.
    elsewhere.napszamok = {{"2026-05-10", 5}};
    const GuardCounts guards = guardCounts({s1, free}, {base, night, elsewhere});
    const auto phases = buildForgatas(places, guards);
    // Gives the phase of the day's first entry, or an empty string for a day with no entry. The
    // first is enough here because the two places share no day.
    const auto phaseOn = [&](const char *key) {
        const QList<ForgatasNap> list = phases.value(QString::fromLatin1(key));
        return list.isEmpty() ? QString() : list.first().fazis;
    };
    EXPECT_EQ(phaseOn("2026-05-07"), "");
    EXPECT_EQ(phaseOn("2026-05-08"), "PREP");
    EXPECT_EQ(phaseOn("2026-05-09"), "PREP");
    EXPECT_EQ(phaseOn("2026-05-10"), "SHOOT");
    EXPECT_EQ(phaseOn("2026-05-11"), "HOLD");
    EXPECT_EQ(phaseOn("2026-05-12"), "SHOOT");
    EXPECT_EQ(phaseOn("2026-05-13"), "SHOOT");
    EXPECT_EQ(phaseOn("2026-05-14"), "WRAP");
    EXPECT_EQ(phaseOn("2026-05-15"), "");
    // A hold day outside the block only lengthens it.
    EXPECT_EQ(phaseOn("2026-05-20"), "SHOOT");
    EXPECT_EQ(phaseOn("2026-05-21"), "SHOOT");
    EXPECT_EQ(phaseOn("2026-06-30"), "");
    // Summing the entries of all days catches a stray one on a day not checked above. Malom gives
    // the 8th to the 14th, which is 7, and the second place gives the 20th and 21st, which is 2.
    int total = 0;
    for (const auto &list : phases) total += int(list.size());
    EXPECT_EQ(total, 7 + 2);  // nothing of the place without a shoot start

    const ForgatasNap first = phases.value("2026-05-10").first();
    EXPECT_EQ(first.base, 1);
    EXPECT_EQ(first.other, 2);  // 1.5 counts as 2
    EXPECT_EQ(phases.value("2026-05-12").first().other, 0);
    EXPECT_EQ(phases.value("2026-05-13").first().base, 0);
    // The first argument is the base count and the second the others, with their sum in front. A
    // part that is zero is left out of the brackets, and two zeros give an empty text, so no guard
    // text is shown for such a day.
    EXPECT_EQ(orBont(1, 2), "3 őr (1b+2f)");
    EXPECT_EQ(orBont(0, 2), "2 őr (2f)");
    EXPECT_EQ(orBont(3, 0), "3 őr (3b)");
    EXPECT_EQ(orBont(0, 0), "");
    // Only the word for the guards follows the language; the letters b and f stay the same.
    kestrova::appLang().set(QStringLiteral("en"));
    EXPECT_EQ(orBont(1, 2), "3 guard (1b+2f)");
    // The call prefix is cut in both language forms, whatever the interface shows.
    EXPECT_EQ(cellTitle("Lebeszélni: Malom"), "Malom");
    EXPECT_EQ(cellTitle(kestrova::tr("Lebeszélni: ") + "Malom"), "Malom");
    kestrova::appLang().set(QStringLiteral("hu"));
    EXPECT_EQ(cellTitle("To arrange: Malom"), "Malom");
    EXPECT_EQ(cellTitle("Malom"), "Malom");
    kestrova::appLang().set(lang);
}

TEST(TodoBoard, ColumnsDateLabelsAndStripCounts) {
    const QString lang = kestrova::appLang().value();
    kestrova::appLang().set(QStringLiteral("hu"));
    const QDate today = QDate::currentDate();
    struct Label {
        QDate day;
        QString text;
    };
    // March 5 of next year is at least two months away whatever day the test runs, so it can't
    // fall on yesterday, today or tomorrow and must get the plain month and day form.
    const QDate mar5(today.year() + 1, 3, 5);
    for (const Label &l : {Label{today, "Ma"}, Label{today.addDays(1), "Holnap"},
                           Label{today.addDays(-1), "Tegnap"}, Label{mar5, "3.5."}})
        EXPECT_EQ(TodoBoardView::datumFelirat(l.day, today), l.text);

    QList<Todo> todos{make(1, "Tegnapi", "open", today.addDays(-1).startOfDay(), "u1"),
                      make(2, "Mai", "open", today.startOfDay(), "u1"),
                      make(3, "Holnapi", "open", today.addDays(1).startOfDay()),
                      make(4, "Dátum nélkül", "waiting"),
                      make(5, "Kész", "done", today.startOfDay(), "u9")};
    todos[1].sorrend = 2;
    QStringList open;
    for (const Todo &t : TodoBoardView::columnRows(todos, "open")) open << t.cim;
    EXPECT_EQ(open, (QStringList{"Tegnapi", "Mai", "Holnapi"}));
    EXPECT_TRUE(TodoBoardView::columnRows(todos, "doing").isEmpty());

    EXPECT_EQ(TodoTeamStrip::dueCount(todos, today), 2);
    EXPECT_EQ(TodoTeamStrip::todayLabel(2), "Ma (2)");
    EXPECT_EQ(TodoTeamStrip::todayLabel(0), "Ma");
    const QList<StripEntry> entries =
        TodoTeamStrip::entries(todos, {{"u1", "Anna"}, {"u2", "Béla"}});
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].total, 2);
    EXPECT_EQ(entries[1].total, 0);
    EXPECT_FALSE(entries[2].userId);
    EXPECT_EQ(entries[2].total, 2);  // "u9" is not a member: counted for everyone only
    EXPECT_TRUE(TodoTeamStrip::entries({make(1, "x", "open", {}, "u9")}, {}).isEmpty());
    kestrova::appLang().set(lang);
}

namespace {

// Each test starts with the board as the stored view. A test of the calendar stores "cal" itself
// before it opens the screen.
class TodoViewsTest : public TodoTabTest {
protected:
    void SetUp() override {
        TodoTabTest::SetUp();
        setView(QStringLiteral("board"));
    }
    // Writes the stored setting and leaves an open screen alone, so it has to run before open().
    // The hide-done setting is removed as well, so that a value left by an earlier test can't hide
    // done cards. The commit writes the change out before a screen reads it.
    static void setView(const QString &view) {
        const auto store = AppPaths::settings();
        store->setValue(QStringLiteral("todo_view"), view);
        store->remove(QStringLiteral("todo_hide_done"));
        AppPaths::commitSettings(*store);
    }
    qint64 todo(const QString &cim, const QVariant &datum = {}, const QString &extra = {}) {
        const qint64 id = sqlId("insert into public.todos (team_id, project_id, cim, datum, "
                                "assigned_to) values ($1, $2, $3, $4::date, $5) returning id",
                                {team, project, cim, datum, userId});
        if (!extra.isEmpty())
            sqlValue(QStringLiteral("update public.todos set %1 where id = $1 returning 1").arg(extra),
                     {id});
        return id;
    }
    TodoScreen &open(backend::BackendClient &c) { return TodoTabTest::open(c, {1200, 800}); }
    BoardColumn *column(const QString &status) const {
        return screen->findChild<BoardColumn *>(QStringLiteral("boardColumn_") + status);
    }
    // Searches the live widgets on each call, so a test needs to keep no card pointer across a
    // redraw. A status without a column gives an empty list, the same as a column without cards.
    QList<BoardCard *> cards(const QString &status) const {
        QList<BoardCard *> out;
        if (BoardColumn *c = column(status))
            for (BoardCard *card : c->findChildren<BoardCard *>(QStringLiteral("boardCard")))
                out << card;
        return out;
    }
};

}  // namespace

TEST_F(TodoViewsTest, ALongColumnDrawsItsCardsAPageAtATimeAndKeepsWhatWasOpened) {
    const QString lang = kestrova::appLang().value();
    kestrova::appLang().set(QStringLiteral("hu"));
    // Ten more than a page leaves a known rest for the button, whatever the page size is.
    const int count = TodoBoardView::kCardPage + 10;
    sqlValue("insert into public.todos (team_id, project_id, cim) select $1, $2, 'Feladat ' || g "
             "from generate_series(1, $3::int) g returning 1",
             {team, project, count});
    TodoScreen &s = open(*client);
    ASSERT_EQ(cards("open").size(), TodoBoardView::kCardPage);
    // The header counts the whole column, not just the cards drawn so far.
    EXPECT_EQ(column("open")->findChild<QLabel *>("columnCount")->text(), QString::number(count));
    auto *more = column("open")->findChild<QPushButton *>("boardMore");
    ASSERT_TRUE(more);
    EXPECT_EQ(more->text(), "Még 10 kártya");
    more->click();
    EXPECT_EQ(cards("open").size(), count);
    // The new cards are there right after the click, but the button's removal may need the event
    // loop, so it is waited for.
    ASSERT_TRUE(spinUntil([&] { return !column("open")->findChild<QPushButton *>("boardMore"); }));
    // A redraw keeps the opened page.
    s.rebuild();
    EXPECT_EQ(cards("open").size(), count);
    kestrova::appLang().set(lang);
}

TEST_F(TodoViewsTest, DropsMoveCardsAndARefusedOneComesBack) {
    const QDate today = QDate::currentDate();
    // One of the four subtasks is ticked, which the card shows as 1/4. Two days late and still
    // open, it gets the overdue label with its time behind the date.
    const qint64 late = todo("Lejárt", today.addDays(-2).toString(Qt::ISODate),
                             R"(ido = '09:30', reszfeladatok = '[{"s":"a","k":true},{"s":"b","k":false},{"s":"c","k":false},{"s":"d","k":false}]')");
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    TodoScreen &s = open(*viaRelay);
    ASSERT_EQ(cards("open").size(), 1);
    BoardCard *card = cards("open").first();
    EXPECT_TRUE(card->findChild<QLabel *>("cardDateOverdue"));
    EXPECT_EQ(card->findChild<QLabel *>("cardDateOverdue")->text(),
              TodoBoardView::datumFelirat(today.addDays(-2), today) + " · 09:30");
    EXPECT_EQ(card->findChild<QLabel *>("reszText")->text(), "1/4");
    EXPECT_EQ(column("open")->findChild<QLabel *>("columnCount")->text(), "1");

    // Its own column takes nothing and sends nothing.
    RequestLog log(*viaRelay);
    // The drop is refused by its return value. The log was started just before, so it counts
    // requests from this point on and leaves out those of opening the screen.
    EXPECT_FALSE(column("open")->dropTodo(*shown(late)));
    runTask(TodoService(*viaRelay).fetch(team));  // a marker: its reply comes after any write
    EXPECT_EQ(log.count("PATCH /rest/v1/todos"), 0);

    // Another column: the card moves at once, then the status is stored.
    relay.holdNext(TcpRelay::startsWith("PATCH /rest/v1/todos"));
    // The write is held at the relay, so a card seen in the done column here can come only from
    // the local change and not from the server's answer.
    EXPECT_TRUE(column("done")->dropTodo(*shown(late)));
    ASSERT_TRUE(spinUntil([&] { return cards("done").size() == 1; }));
    EXPECT_TRUE(cards("open").isEmpty());
    EXPECT_EQ(column("done")->findChild<QLabel *>("columnCount")->text(), "1");
    // Done, it is no longer overdue.
    EXPECT_FALSE(cards("done").first()->findChild<QLabel *>("cardDateOverdue"));
    // Waiting for the held request proves that the write was really sent. Only then is there
    // something to release, and the row in the database can change.
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    relay.release();
    ASSERT_TRUE(spinUntil([&] {
        return sqlValue("select status from public.todos where id = $1", {late}) == "done";
    }));

    // A refused drop goes back after the silent reload.
    relay.dropWhen = TcpRelay::startsWith("PATCH /rest/v1/todos");
    // The drop is still accepted, because the write fails after it has returned.
    EXPECT_TRUE(column("doing")->dropTodo(*shown(late)));
    // The move to "doing" has to be seen before the return to "done" is awaited. The card starts
    // out as "done", so the second wait alone could succeed before anything had happened.
    ASSERT_TRUE(spinUntil([&] { return shown(late)->status == "doing"; }));
    ASSERT_TRUE(spinUntil([&] { return shown(late)->status == "done" && cards("done").size() == 1; }));

    // Hide-done leaves the done column empty with 0.
    s.setHideDone(true);
    EXPECT_TRUE(cards("done").isEmpty());
    EXPECT_EQ(column("done")->findChild<QLabel *>("columnCount")->text(), "0");
}

TEST_F(TodoViewsTest, TheStripSetsThePersonMineAndTodayFilters) {
    const QDate today = QDate::currentDate();
    todo("Tegnapi", today.addDays(-1).toString(Qt::ISODate));
    todo("Mai", today.toString(Qt::ISODate));
    todo("Holnapi", today.addDays(1).toString(Qt::ISODate));
    TodoScreen &s = open(*client);
    auto *strip = s.findChild<TodoTeamStrip *>("todoTeamStrip");
    ASSERT_TRUE(strip && strip->isVisible());
    auto *todayCard = strip->findChild<QWidget *>("stripToday");
    ASSERT_TRUE(todayCard);
    // The label counts what is due, yesterday's and today's, and leaves out tomorrow's. The count
    // below it reads done of due, 0 of 2.
    EXPECT_EQ(todayCard->findChild<ElidedLine *>("progressLabel")->full(), kestrova::tr("Ma") + " (2)");
    EXPECT_EQ(todayCard->findChild<QLabel *>("progressCount")->text(), "0/2");
    QTest::mouseClick(todayCard, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return s.filters().today; }));
    EXPECT_EQ(s.filtered().size(), 2);

    // Looks the card up again for each use, since setting a filter may redraw the strip. Hidden
    // cards are skipped, and a null result means that the user has no visible card.
    const auto personCard = [&] {
        for (QWidget *w : s.findChildren<QWidget *>("stripPerson"))
            if (w->property("userId").toString() == userId && w->isVisible()) return w;
        return static_cast<QWidget *>(nullptr);
    };
    ASSERT_TRUE(personCard());
    QTest::mouseClick(personCard(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return s.filters().person == userId; }));
    // A second click on the same person takes the filter off again.
    QTest::mouseClick(personCard(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !s.filters().person; }));
}

TEST_F(TodoViewsTest, DayCellsAndTheDayPanel) {
    setView(QStringLiteral("cal"));
    const QString lang = kestrova::appLang().value();
    kestrova::appLang().set(QStringLiteral("en"));
    const QDate day = QDate::currentDate();
    for (int i = 1; i <= 5; ++i) todo(QStringLiteral("Lebeszélni: Malom %1").arg(i), day.toString(Qt::ISODate));
    todo("Kész", day.toString(Qt::ISODate), "status = 'done'");
    todo("Dátum nélkül");
    // Three locations shoot on the same day, one more than a cell has room for.
    for (int i = 0; i < 3; ++i)
        sqlValue("insert into public.locations (team_id, project_id, nev, shoot_start, shoot_days) "
                 "values ($1, $2, $3, $4::date, 1) returning id",
                 {team, project, QStringLiteral("Helyszín %1").arg(i), day.toString(Qt::ISODate)});
    TodoScreen &s = open(*client);
    ASSERT_TRUE(spinUntil([&] { return s.forgatasNapok().value(RecceService::dateKey(day)).size() == 3; }));
    const auto cell = [&] {
        for (QWidget *w : s.findChildren<QWidget *>("dayCell"))
            if (w->property("day").toDate() == day && w->isVisible()) return w;
        return static_cast<QWidget *>(nullptr);
    };
    // The phases arrive after the screen is open and are drawn later still, so the test waits for
    // the chips themselves. The cell stops at 2 of the 3, while the day panel further down has
    // them all.
    ASSERT_TRUE(spinUntil([&] { return cell() && cell()->findChildren<QLabel *>("phaseChip").size() == 2; }));
    EXPECT_EQ(cell()->findChildren<ElidedLine *>("cellTodo").size(), 3);
    EXPECT_EQ(cell()->findChild<QLabel *>("cellMore")->text(), "+3");
    // The call prefix is cut in the cells (in the frame's order, done ones among them).
    QStringList cellTitles;
    for (ElidedLine *chip : cell()->findChildren<ElidedLine *>("cellTodo")) cellTitles << chip->full();
    EXPECT_TRUE(cellTitles.contains("Malom 1")) << cellTitles.join(", ").toStdString();
    for (const QString &t : cellTitles) EXPECT_FALSE(t.contains("Lebeszélni"));
    // Nothing was clicked, so the panel shows today by itself when the calendar opens.
    auto *panel = s.findChild<QWidget *>("dayPanel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->findChildren<QLabel *>("phaseChip").size(), 3);
    int rows = 0;
    for (QWidget *w : panel->findChildren<QWidget *>("todoRow"))
        if (w->isVisible()) ++rows;
    EXPECT_EQ(rows, 6);  // the undated one nowhere
    s.setHideDone(true);
    ASSERT_TRUE(spinUntil([&] { return cell() != nullptr; }));
    EXPECT_EQ(cell()->findChild<QLabel *>("cellMore")->text(), "+2");
    // The day panel's rows (the only ones shown: the list is hidden in this view).
    EXPECT_TRUE(spinUntil([&] {
        int shownRows = 0;
        for (QWidget *w : s.findChildren<QWidget *>("todoRow"))
            if (w->isVisible()) ++shownRows;
        return shownRows == 5;
    }));
    kestrova::appLang().set(lang);
}

TEST_F(TodoViewsTest, AnOlderPhaseReadEndingLastIsDroppedAndAFailedGuardReadSaysSo) {
    setView(QStringLiteral("cal"));
    // Location, security location and guard line form the chain that the calendar follows to get 2
    // base guards on the day.
    const qint64 loc = sqlId("insert into public.locations (team_id, project_id, nev, shoot_start, "
                             "shoot_days) values ($1, $2, 'Malom', '2026-05-10', 1) returning id",
                             {team, project});
    const qint64 sec = sqlId("insert into public.security_locations (project_id, location_id, "
                             "shoot_start, shoot_days) values ($1, $2, '2026-05-10', 1) returning id",
                             {project, loc});
    sqlValue(R"(insert into public.security_lines (sec_location_id, guard_type, napszamok) values ($1, 'base', '{"2026-05-10": 2}') returning 1)",
             {sec});
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    TodoScreen &s = open(*viaRelay);
    ASSERT_TRUE(spinUntil([&] { return s.forgatasNapok().contains("2026-05-10"); }));
    EXPECT_EQ(s.forgatasNapok().value("2026-05-10").first().base, 2);
    EXPECT_FALSE(s.forgatasNote());

    // An older read held until a newer one has been shown.
    LocalDataCache::instance().waitForIdle();
    QFile::remove(LocalDataCache::fileFor(LocationService::locationCacheKey(team, project, true, false)));
    // The reply is held, not the request, so the older read has already picked up May 10 from the
    // server. A held request would arrive after the update below, bring May 20 as well, and prove
    // nothing.
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/locations"), TcpRelay::Hold::Reply);
    bool olderEnded = false;
    // Starts the older read without waiting for it. The screen and the flag are passed as
    // arguments because a coroutine keeps its parameters, while captures would live in the lambda
    // object, which is gone once this statement ends.
    runReported([](TodoScreen *screen, bool *ended) -> QCoro::Task<> {
        co_await screen->loadForgatas();
        *ended = true;
    }(&s, &olderEnded));
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    sqlValue("update public.locations set shoot_start = '2026-05-20' where id = $1 returning 1", {loc});
    // The hold took just one request, so this newer read runs through to its end while the older
    // one is still waiting.
    runTask(s.loadForgatas());
    EXPECT_TRUE(s.forgatasNapok().contains("2026-05-20"));
    relay.release();
    // The checks below mean something only after the older read has ended; before that May 20
    // would be shown in any case.
    ASSERT_TRUE(spinUntil([&] { return olderEnded; }));
    EXPECT_TRUE(s.forgatasNapok().contains("2026-05-20"));
    EXPECT_FALSE(s.forgatasNapok().contains("2026-05-10"));

    // Guards that cannot be read (and no copy of them on disk): the phases stay, without a
    // guard line, and a note says so.
    LocalDataCache::instance().waitForIdle();
    // The path of a made-up key is used just to find the folder of the cache files.
    const QDir support(QFileInfo(LocalDataCache::fileFor(QStringLiteral("x"))).absolutePath());
    for (const QString &f : support.entryList({QStringLiteral("cache_sec*")}))
        QFile::remove(support.filePath(f));
    // The prefix covers both the security locations and the guard lines.
    relay.dropWhen = TcpRelay::startsWith("GET /rest/v1/security_");
    // The date goes back to May 10 because May 20 is on screen now. Seeing May 10 proves that the
    // location read got through while the guards failed.
    sqlValue("update public.locations set shoot_start = '2026-05-10' where id = $1 returning 1", {loc});
    runTask(s.loadForgatas());
    ASSERT_TRUE(s.forgatasNapok().contains("2026-05-10"));
    EXPECT_EQ(s.forgatasNapok().value("2026-05-10").first().base, 0);
    ASSERT_TRUE(s.forgatasNote());
    EXPECT_TRUE(s.findChild<QLabel *>("forgatasNote")->isVisible());
}

TEST_F(TodoViewsTest, BoardAndMonthPictures) {
    signin_test::applyTheme();
    const QString lang = kestrova::appLang().value();
    kestrova::appLang().set(QStringLiteral("hu"));
    const QDate today = QDate::currentDate();
    todo("Lebeszélni: Széchenyi fürdő", today.addDays(-2).toString(Qt::ISODate),
         "kategoria = 'hivas', prioritas = 'surgos'");
    todo("Engedély a Gozsdu-udvarra", today.toString(Qt::ISODate),
         R"(status = 'doing', ido = '9:30', reszfeladatok = '[{"s":"a","k":true},{"s":"b","k":false}]')");
    todo("Tulajdonosi szerződés", today.addDays(1).toString(Qt::ISODate), "status = 'done'");
    // The start and the hold are set so that each kind of phase gets a day: prep on the first and
    // second day after today, shoot on the third, hold on the fourth, shoot on the fifth and
    // sixth, wrap on the seventh.
    sqlValue("insert into public.locations (team_id, project_id, nev, shoot_start, prep_days, "
             "shoot_days, wrap_days, hold_napok) values ($1, $2, 'Malom', $3::date, 2, 3, 1, "
             "array[$4::text]) returning id",
             {team, project, today.addDays(3).toString(Qt::ISODate),
              today.addDays(4).toString(Qt::ISODate)});
    for (const QString &view : {QStringLiteral("board"), QStringLiteral("cal")})
        for (const bool dark : {false, true}) {
            // View and theme are set before the screen is built, so each of the four pictures
            // comes from a fresh screen.
            setView(view);
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            TodoScreen &s = open(*client);
            if (view == QLatin1String("cal")) {
                // The phases are read after opening, and a picture taken earlier could show a
                // calendar without them.
                ASSERT_TRUE(spinUntil([&] { return !s.forgatasNapok().isEmpty(); }));
            }
            const QString path = testing_support::savePng(
                &s, QStringLiteral("todo_%1_%2").arg(view, dark ? "dark" : "light"));
            // The picture is loaded back from the file, so a failed save shows up as a null image.
            const QImage picture(path);
            ASSERT_FALSE(picture.isNull());
            // Something of the view's own colours is drawn: the accent of the strip's or the
            // calendar's today mark.
            const QColor accent = QColor::fromRgba(dark ? 0xFF5FC7C7 : 0xFF0E7C7B);
            bool seen = false;
            // Looks for one pixel of exactly the accent colour and stops at the first. Blended
            // edge pixels don't match, so the colour must be drawn solid somewhere.
            for (int x = 0; x < picture.width() && !seen; x += 1)
                for (int y = 0; y < picture.height() && !seen; y += 1)
                    seen = picture.pixelColor(x, y) == accent;
            EXPECT_TRUE(seen);
            // Destroys the screen before the next round changes the view or the theme; s must not
            // be used after this.
            screen.reset();
        }
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(lang);
}
