// The Timesheet tab against the local backend: whose rows show and who changes them, marking
// runs with their kept numbers, failures and the offline queue, the day editor, the date range,
// the zoom, the reload on a tab switch, the drawn cells and pictures.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "core/app_requests.h"
#include "core/ui_prefs.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/budget_zoom_host.h"
#include "screens/budget/timesheet/budget_timesheet_tab.h"
#include "services/budget/budget_fmt.h"
#include "screens/budget/timesheet/timesheet_invoices_dialog.h"
#include "screens/budget/timesheet/timesheet_screen.h"
#include "services/budget/crew/timesheet_invoice_service.h"
#include <QComboBox>
#include <QDesktopServices>
#include <QUrl>
#include <QPlainTextEdit>
#include "services/budget/crew/team_service.h"
#include "services/budget/crew/timesheet_service.h"
#include "services/frame/run_reported.h"
#include <QFile>
#include "services/offline/local_data_cache.h"
#include "services/offline/sync_queue.h"
#include "support/sync_replay.h"
#include "services/session/team_context.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "support/kept_lists.h"
#include <QJsonArray>
#include <QJsonObject>
#include "theme/theme.h"
#include "widgets/day_matrix.h"

using namespace budget_test;
using testing_support::spinUntil;

namespace {

// Fixture for the timesheet tests. The tab takes its project, dates, team, draft and zoom from
// process-wide values, so a test sets those and inserts its rows first and calls open() last; rows
// inserted by SQL afterwards show up once the tab loads again.
class TimesheetTabTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        // The static initialiser runs once per process, so fonts and the light theme are put in
        // place for the first test alone. A test that switches the theme therefore has to end on
        // light itself, as the later ones get no fresh start.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        // The zoom is a process-wide value that the buttons change, and the range test ends at
        // 1.4; the pixel arithmetic in cellPoint() counts on 1.0.
        timesheetZoom().set(1.0);
        // Fourteen days, Monday to Sunday twice, so index 0 is 2027-04-05 and 2027-04-06 has index
        // 1. A test that needs another range calls withDates() again before open().
        withDates(QDate(2027, 4, 5), QDate(2027, 4, 18));
    }
    // Shared values go back before the base class takes down what it set up.
    void TearDown() override {
        timesheetZoom().set(1.0);
        aktivFulKulcs().set(QString());
        BudgetTest::TearDown();
    }
    // Each call starts from a fresh projectValue(), so no date of an earlier call lingers. An
    // empty optional leaves that end of the project without a date, which differs from an invalid
    // date and is what makes the tab fall back on the phases.
    void withDates(std::optional<QDate> from, std::optional<QDate> to) {
        Project p = projectValue(project);
        p.kezdoDatum = from ? std::optional(QDateTime(*from, QTime(0, 0))) : std::nullopt;
        p.vegDatum = to ? std::optional(QDateTime(*to, QTime(0, 0))) : std::nullopt;
        currentProject().set(p);
    }
    // The crew plan: the signed-in user's own row, another member's, a lump sum and an inactive
    // row.
    void seedCrew() {
        // The crew rows below carry this draft's id, and the draft is also set as the current one,
        // so it has to exist before the inserts and before a tab opens.
        doc = draft(QStringLiteral("team"), true);
        foTeamDraft().set(doc);
        // Matching user_id with the signed-in user is what makes this row "own". The numbers feed
        // the money tests: one planned day at 60000 gives the plan of 60,000, and 100 per km
        // prices the driven distance.
        own = sqlId("insert into public.budget_team (project_id, draft_id, nev, pozicio, napidij, "
                    "fuel_per_km, user_id, sort_order, napszamok) values ($1, $2, 'Saját Sára', "
                    "'Location manager', 60000, 100, $3, 0, '{\"2027-04-08\": 1}') returning id",
                    {project, doc, userId});
        // An empty name makes the row show its position instead, and without user_id it belongs to
        // nobody signed in. It also has no day rate and no fuel rate, so its figures stay at zero.
        other = sqlId("insert into public.budget_team (project_id, draft_id, nev, pozicio, "
                      "sort_order) values ($1, $2, '', 'Location assistant', 1) returning id",
                      {project, doc});
        // A lump sum (atalany) row is not paid by days. The tests expect it to be absent from
        // crew(), which lists two people out of the four rows seeded here.
        sqlValue("insert into public.budget_team (project_id, draft_id, nev, pozicio, atalany, "
                 "sort_order) values ($1, $2, '', 'Kisbusz', 210000, 2)",
                 {project, doc});
        sqlValue("insert into public.budget_team (project_id, draft_id, nev, is_active, "
                 "sort_order) values ($1, $2, 'Inaktív Imre', false, 3)",
                 {project, doc});
    }
    // Writes straight to the table, past the tab and its cache. Each call is a plain insert, so
    // use it once per member and day and before the tab loads.
    void day(qint64 member, const QString &datum, bool worked, double ot, double km) {
        sqlValue("insert into public.timesheet_entries (project_id, member_id, datum, dolgozott, "
                 "tulora, km) values ($1, $2, $3::date, $4, $5, $6)",
                 {project, member, datum, worked, ot, km});
    }
    // "datum:worked:ot:km" of the member's stored days, in date order.
    QString stored(qint64 member) {
        // The float8 casts drop trailing zeros, so 2.00 reads as 2 and 1.50 as 1.5, and the
        // coalesce turns "no rows" into an empty string. A worked day with 2 hours and 10 km reads
        // "2027-04-06:true:2:10".
        return sqlValue("select coalesce(string_agg(datum::text || ':' || dolgozott || ':' || "
                        "tulora::float8 || ':' || km::float8, ',' order by datum), '') from "
                        "public.timesheet_entries where member_id = $1",
                        {member});
    }
    // Returns once the first load has ended, whether it succeeded or failed, so callers check
    // view() for "content" or "error". The tab is shown as its own window, which is where
    // snackText() looks for the snack bar.
    std::unique_ptr<BudgetTimesheetTab> open(int width = 1000, int height = 520) {
        auto tab = std::make_unique<BudgetTimesheetTab>(*client);
        tab->resize(width, height);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return tab->loadsFinished() >= 1; }));
        return tab;
    }
    // Mirrors the label rule for nameless crew: an empty name gives way to the position, so the
    // second seeded row is listed as "Location assistant".
    static QStringList names(const QList<TeamMember> &rows) {
        QStringList out;
        for (const TeamMember &m : rows) out << (m.nev.isEmpty() ? m.pozicio : m.nev);
        return out;
    }
    // Looks through members(), not through the filtered crew(), and gives a default TeamMember
    // when the id is absent.
    static TeamMember find(const BudgetTimesheetTab &tab, qint64 id) {
        for (const TeamMember &m : tab.members())
            if (m.id == id) return m;
        return {};
    }
    // The result follows the matrix's day order, not the order of the keys, and a key outside the
    // shown range is dropped without a word. Tests that index into the result rely on both their
    // keys and the range being in date order.
    static QList<DayCol> cols(const BudgetTimesheetTab &tab, const QStringList &keys) {
        QList<DayCol> out;
        for (const DayCol &d : tab.matrix()->config().days)
            if (keys.contains(d.key())) out.append(d);
        return out;
    }
    // The text of the snack bar shown now (an older one may still wait to be deleted).
    static QString snackText(QWidget *w) {
        auto *bar = w->window()->findChild<QWidget *>("snackBar", Qt::FindDirectChildrenOnly);
        auto *label = bar ? bar->findChild<QLabel *>("snackText") : nullptr;
        return label ? label->text() : QString();
    }
    // The point of a cell in the day area.
    static QPoint cellPoint(const BudgetTimesheetTab &tab, int row, int dayIndex) {
        // Day columns are 26 px wide at zoom 1.0, so 13 is the middle: index 1 unscrolled gives x
        // = 26 + 13 = 39. The scroll bar's value is taken off because the point is in the
        // coordinates of the visible day area.
        DayMatrix *m = tab.matrix();
        return {dayIndex * 26 + 13 - m->horizontalBar()->value(),
                DayMatrix::cellsTop + m->rowTop(row) + 18};
    }
    // Gives -1 for a day outside the range, which would put a point left of the first column;
    // callers pass days that the current range contains.
    static int dayIndex(const BudgetTimesheetTab &tab, const QString &key) {
        const QList<DayCol> &days = tab.matrix()->config().days;
        for (int i = 0; i < days.size(); ++i)
            if (days[i].key() == key) return i;
        return -1;
    }

    // Row ids filled in by seedCrew(); they stay 0 in a test that does not call it.
    qint64 doc = 0, own = 0, other = 0;
};

// Seeing and editing are separate rights. A fresh tab is opened for each case, because the team
// has to be in place before the load, and crew(), the matrix rows and editable() are compared with
// what that team should allow.
TEST_F(TimesheetTabTest, RowsAndRightsFollowTheTeam) {
    seedCrew();
    const Team owner = teamValue(team);
    ASSERT_TRUE(owner.isOwner());
    // Copies the owner's team and changes just the role and the rights, so nothing else can
    // explain a difference. A missing rights list is not the same as one without timesheet_all:
    // the first shows the whole crew, the second hides the others.
    const auto member = [&](std::optional<QStringList> jogok) {
        Team t = owner;
        t.szerep = QStringLiteral("member");
        t.jogok = jogok;
        return std::optional<Team>(t);
    };
    struct Case {
        const char *name;
        std::optional<Team> team;
        QStringList shown;
        QStringList editable;
    };
    // Without a team or without a rights list every row shows, yet editing stays with the own row;
    // the owner alone may edit somebody else's.
    const QList<Case> cases = {
        {"owner", owner, {"Saját Sára", "Location assistant"}, {"Saját Sára", "Location assistant"}},
        {"member with timesheet_all", member(QStringList{"budget", "timesheet_all"}),
         {"Saját Sára", "Location assistant"}, {"Saját Sára"}},
        {"member without it", member(QStringList{"budget"}), {"Saját Sára"}, {"Saját Sára"}},
        {"member without a rights list", member(std::nullopt), {"Saját Sára", "Location assistant"},
         {"Saját Sára"}},
        {"no team", std::nullopt, {"Saját Sára", "Location assistant"}, {"Saját Sára"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        currentTeam().set(c.team);
        auto tab = open();
        ASSERT_EQ(tab->view(), "content") << tab->error().value_or("").toStdString();
        EXPECT_EQ(names(tab->crew()), c.shown);
        // The matrix must draw exactly the filtered crew, otherwise a row index would point at
        // another person than the one the tab acts on.
        EXPECT_EQ(tab->matrix()->config().rows.size(), c.shown.size());
        QStringList editable;
        for (const TeamMember &m : tab->crew())
            if (tab->editable(m)) editable << (m.nev.isEmpty() ? m.pozicio : m.nev);
        EXPECT_EQ(editable, c.editable);
    }

    // Someone else's row, seen with timesheet_all: a tap tells and stores nothing, a long press
    // opens nothing.
    currentTeam().set(member(QStringList{"timesheet_all"}));
    auto tab = open();
    const TeamMember theirs = find(*tab, other);
    // Calling toggle() directly skips the pointer handling, so this proves that the tab itself
    // guards the row. The last argument is the value painted over the run: 1 marks the days, 0
    // unmarks them.
    runTask(tab->toggle(theirs, cols(*tab, {"2027-04-06"}), 1));
    EXPECT_EQ(snackText(tab.get()), "You can only mark your own row.");
    EXPECT_EQ(stored(other), "");
    EXPECT_TRUE(tab->entries().value(other).isEmpty());
    // A task that is ready straight after the call ended without waiting for a dialog, so no
    // editor can still be about to open.
    QCoro::Task<> edit = tab->editDay(theirs, cols(*tab, {"2027-04-06"})[0]);
    EXPECT_TRUE(edit.isReady());
    EXPECT_EQ(tab->dayEditor(), nullptr);
    currentTeam().set(owner);
}

// Unmarking has two outcomes: a day with overtime or km is kept as not worked, while a day holding
// nothing but the mark loses its row. The three days used here are one with numbers, one without
// and one with no row at all.
TEST_F(TimesheetTabTest, RunsKeepEachDaysNumbers) {
    seedCrew();
    day(own, "2027-04-06", true, 2, 10);
    day(own, "2027-04-07", true, 0, 0);
    auto tab = open();
    ASSERT_EQ(tab->view(), "content");
    const TeamMember me = find(*tab, own);
    const QStringList keys{"2027-04-06", "2027-04-07", "2027-04-08"};

    // Dragging from a worked day unmarks the run; the day with numbers stays as not worked.
    EXPECT_EQ(tab->matrix()->config().paintValue(tab->matrix()->config().rows[0], cols(*tab, keys)[0]),
              0.0);
    // 2027-04-06 holds 2 hours and 10 km and turns to false; 2027-04-07 holds zeros and its row
    // goes; 2027-04-08 had no row and gets none.
    runTask(tab->toggle(me, cols(*tab, keys), 0));
    EXPECT_EQ(stored(own), "2027-04-06:false:2:10");
    // The tab's own map has to follow the same rule as the table, since no reload comes after a
    // run to put a difference right.
    EXPECT_EQ(tab->entries().value(own).keys(), QStringList{"2027-04-06"});
    EXPECT_EQ(tab->matrix()->config().rows[0].value(cols(*tab, keys)[0]), 0.0);

    // From an unworked day the run marks every day and keeps the numbers it finds.
    runTask(tab->toggle(me, cols(*tab, keys), 1));
    // The first day gets its mark back with 2 and 10 untouched, and the other two are created with
    // zeros.
    EXPECT_EQ(stored(own), "2027-04-06:true:2:10,2027-04-07:true:0:0,2027-04-08:true:0:0");
    EXPECT_EQ(tab->entries().value(own).value("2027-04-06"), (TimesheetEntry{true, 2, 10}));
    EXPECT_EQ(tab->loadsStarted(), 1);  // no reload after a run

    // The pointer: a drag along the row over three days unmarks them all.
    QWidget *area = tab->matrix()->dayArea();
    // Both this index and the two columns after it lie inside the range, so the drag covers
    // 2027-04-06 to 2027-04-08.
    const int first = dayIndex(*tab, "2027-04-06");
    QTest::mousePress(area, Qt::LeftButton, {}, cellPoint(*tab, 0, first));
    // Built by hand because a drag needs the left button reported as held during the move: the
    // button that caused the event is none, the held buttons are left. The pointer jumps two
    // columns at once, so the day between is covered only if the matrix fills in the run.
    QMouseEvent move(QEvent::MouseMove, QPointF(cellPoint(*tab, 0, first + 2)),
                     QPointF(area->mapToGlobal(cellPoint(*tab, 0, first + 2))), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, cellPoint(*tab, 0, first + 2));
    // The release starts the write and returns before it is done; the matrix counts as waiting
    // until the run is finished, and the table may be read only then.
    ASSERT_TRUE(spinUntil([&] { return !tab->matrix()->isWaiting(); }));
    // The same end state as the direct toggle above, now reached through press, move and release:
    // the value painted came from the worked day under the press.
    EXPECT_EQ(stored(own), "2027-04-06:false:2:10");
}

// A run is written in one request: a day the backend refuses leaves the whole run unstored and
// unshown, never half of it.
TEST_F(TimesheetTabTest, ARefusedDayFailsTheWholeRunAndOfflineDaysAreQueued) {
    seedCrew();
    auto tab = open();
    const TeamMember me = find(*tab, own);
    // The trigger refuses the third of the four days. If the days were sent one by one, the first
    // two would already be stored when the error arrives, and that is what the empty result below
    // rules out.
    sqlValue("create or replace function public.test_refuse_day() returns trigger language plpgsql "
             "as $$ begin if new.datum = '2027-04-08' then raise exception 'refused day'; end if; "
             "return new; end $$");
    sqlValue("create trigger test_refuse_day before insert or update on public.timesheet_entries "
             "for each row execute function public.test_refuse_day()");
    const QStringList keys{"2027-04-06", "2027-04-07", "2027-04-08", "2027-04-09"};
    // The failure comes out of toggle() as an exception, so the caller is the one to report it;
    // the tab must not have shown the days beforehand and left them there.
    EXPECT_ANY_THROW(runTask(tab->toggle(me, cols(*tab, keys), 1)));
    // The trigger goes before its function, because PostgreSQL refuses to drop a function that a
    // trigger still depends on.
    sqlValue("drop trigger test_refuse_day on public.timesheet_entries");
    sqlValue("drop function public.test_refuse_day()");
    EXPECT_EQ(stored(own), "");
    EXPECT_TRUE(tab->entries().value(own).isEmpty());
    // The same tab goes on working after the refusal: an earlier error leaves no state that blocks
    // the next run.
    runTask(tab->toggle(me, cols(*tab, {"2027-04-06", "2027-04-07"}), 1));
    EXPECT_EQ(stored(own), "2027-04-06:true:0:0,2027-04-07:true:0:0");

    // Offline the days are queued, shown, and written when the backend is back.
    SyncQueue &queue = SyncQueue::instance();
    // The queue is a singleton, so it is given this test's client, through which the replay will
    // send the waiting writes.
    queue.setClient(client.get());
    // The queue may already hold operations, so the checks count from here rather than from zero.
    const int pending = int(queue.operations().size());
    LocalBackend::shared().stop();
    runTask(tab->toggle(me, cols(*tab, {"2027-04-12", "2027-04-13"}), 1));
    // An offline run is queued day by day: two days add two operations.
    EXPECT_EQ(int(queue.operations().size()), pending + 2);
    EXPECT_TRUE(tab->entries().value(own).contains("2027-04-13"));
    // A fresh tab reads them back from the cache while still offline.
    auto again = open();
    // The second tab finished its load while the backend was down, so the entries checked next can
    // only have come from the cache.
    LocalBackend::shared().start();
    EXPECT_TRUE(again->entries().value(own).contains("2027-04-12"));
    testing_support::replayQueue(queue);
    // Back at the starting count, nothing of this test is left waiting; the stored rows below show
    // that the two days were sent and not merely dropped.
    EXPECT_EQ(int(queue.operations().size()), pending);
    EXPECT_EQ(stored(own), "2027-04-06:true:0:0,2027-04-07:true:0:0,2027-04-12:true:0:0,"
                           "2027-04-13:true:0:0");
}

// Each case opens the editor on the same day, types two texts and saves. Accepted input must end
// the task, reload the tab and store the numbers; refused input must keep the dialog open with the
// stored days unchanged.
TEST_F(TimesheetTabTest, TheDayEditorStoresOnlyNumbers) {
    seedCrew();
    day(own, "2027-04-06", true, 2, 0);
    auto tab = open();
    const TeamMember me = find(*tab, own);
    // Whole numbers get one decimal, finer ones keep theirs, and zero leaves the field empty, so
    // an unused field does not have to be cleared before typing.
    EXPECT_EQ(BudgetTimesheetTab::prefill(2), "2.0");
    EXPECT_EQ(BudgetTimesheetTab::prefill(1.25), "1.25");
    EXPECT_EQ(BudgetTimesheetTab::prefill(0), "");
    struct Case {
        const char *ot;
        const char *km;
        std::optional<QString> expected;  // none: the error look, nothing stored
    };
    // A comma counts as the decimal sign and spaces are dropped, so "1 5" is 15. Empty means zero,
    // while letters and negative numbers are refused. Saving with both fields empty still marks
    // the day as worked.
    const QList<Case> cases = {
        {"", "", "true:0:0"},     {"1,5", "", "true:1.5:0"}, {"1 5", "120", "true:15:120"},
        {"abc", "", std::nullopt}, {"", "-2", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ot) + "|" + c.km);
        const QString before = stored(own);
        const int loads = tab->loadsFinished();
        // The task stays unfinished as long as the dialog is open, so isReady() below tells that
        // the editor has closed and its follow-up work is done.
        QCoro::Task<> edit = tab->editDay(me, cols(*tab, {"2027-04-07"})[0]);
        ASSERT_TRUE(spinUntil([&] { return tab->dayEditor() != nullptr; }));
        QDialog *d = tab->dayEditor();
        // The title joins the name with month and day without leading zeros, so 2027-04-07 reads
        // "4.7.".
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Saját Sára — 4.7."));
        EXPECT_TRUE(d->findChild<QLabel *>("fuelRate")->text().endsWith("100 HUF/km"));
        auto *ot = d->findChild<QLineEdit *>("overtimeField");
        auto *km = d->findChild<QLineEdit *>("kmField");
        ot->setText(QString::fromUtf8(c.ot));
        km->setText(QString::fromUtf8(c.km));
        // The click runs the check of the fields at once, so a refusal can be tested right
        // afterwards without running the event loop.
        d->findChild<QPushButton *>("dayEditorSave")->click();
        if (!c.expected) {
            EXPECT_TRUE(d->isVisible());
            // Either field may carry the error mark, as the cases put the bad text once in the
            // overtime and once in the km.
            EXPECT_TRUE(ot->property("error").toBool() || km->property("error").toBool());
            d->findChild<QPushButton *>("dayEditorCancel")->click();
            // Cancelling has to end the task too, otherwise the next case would find this editor
            // still open.
            ASSERT_TRUE(spinUntil([&] { return edit.isReady(); }));
            EXPECT_EQ(stored(own), before);
            continue;
        }
        ASSERT_TRUE(spinUntil([&] { return edit.isReady(); }));
        EXPECT_GT(tab->loadsFinished(), loads);  // saved, then reloaded
        EXPECT_EQ(sqlValue("select dolgozott || ':' || tulora::float8 || ':' || km::float8 from "
                           "public.timesheet_entries where member_id = $1 and datum = '2027-04-07'",
                           {own}),
                  *c.expected);
    }
    // The stored hours fill the field.
    QCoro::Task<> edit = tab->editDay(me, cols(*tab, {"2027-04-06"})[0]);
    ASSERT_TRUE(spinUntil([&] { return tab->dayEditor() != nullptr; }));
    EXPECT_EQ(tab->dayEditor()->findChild<QLineEdit *>("overtimeField")->text(), "2.0");
    EXPECT_EQ(tab->dayEditor()->findChild<QLineEdit *>("kmField")->text(), "");
    // Rejecting the dialog must leave the prefilled day as it was: "2.0" in the field is only a
    // way of showing the stored 2.
    tab->dayEditor()->reject();
    ASSERT_TRUE(spinUntil([&] { return edit.isReady(); }));
    // Days are joined by commas in date order, so section 0 is the first stored day, 2027-04-06.
    EXPECT_EQ(stored(own).section(',', 0, 0), "2027-04-06:true:2:0");

    // A long press on a cell opens the editor.
    QWidget *area = tab->matrix()->dayArea();
    // The press is left without a release on purpose. Waiting runs the event loop, which lets the
    // long press time out and open the editor.
    QTest::mousePress(area, Qt::LeftButton, {}, cellPoint(*tab, 0, dayIndex(*tab, "2027-04-09")));
    ASSERT_TRUE(spinUntil([&] { return tab->dayEditor() != nullptr; }));
    EXPECT_TRUE(tab->dayEditor()->windowTitle().endsWith("4.9."));
    tab->dayEditor()->reject();
    // The release arrives after the editor has closed and belongs to the long press. Were it taken
    // for a tap, 2027-04-09 would be marked, which the last check rules out.
    QTest::mouseRelease(area, Qt::LeftButton, {}, cellPoint(*tab, 0, dayIndex(*tab, "2027-04-09")));
    ASSERT_TRUE(spinUntil([&] { return !tab->matrix()->isWaiting(); }));
    EXPECT_FALSE(stored(own).contains("2027-04-09"));
}

// A theme switch with the tab open builds the legend again inside the toolkit's palette and
// style change, while the toolkit still walks the widgets it collected: the old parts leave the
// legend at once but are deleted only from the event loop, never during the switch.
TEST_F(TimesheetTabTest, ALiveThemeSwitchBuildsTheLegendAgain) {
    seedCrew();
    auto tab = open();
    ASSERT_EQ(tab->view(), "content");
    auto *legend = tab->findChild<QWidget *>("jelmagyarazat");
    ASSERT_NE(legend, nullptr);
    // Reads the labels that are direct children of the legend now, so parts already taken out of
    // it do not count even while they are still alive.
    const auto labels = [&] {
        QStringList out;
        for (QLabel *l : legend->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) out << l->text();
        return out;
    };
    const QStringList before = labels();
    // Five texts among ten direct child widgets; the comparisons after each switch need both
    // numbers to stay the same.
    ASSERT_EQ(before.size(), 5);
    // The fixture starts on light, so beginning with dark makes each of the four steps a real
    // change, and the last one leaves the light theme for the tests that follow.
    for (const ThemeMode mode : {ThemeMode::Dark, ThemeMode::Light, ThemeMode::Dark, ThemeMode::Light}) {
        // A QPointer turns null when its widget is destroyed, so counting nulls tells how many old
        // parts are gone without touching freed memory.
        QList<QPointer<QWidget>> old;
        for (QWidget *w : legend->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) old << w;
        ASSERT_EQ(old.size(), 10);
        Kvo::apply(mode);
        EXPECT_EQ(labels(), before);
        // Still ten and not twenty: the old parts have left the legend by the time apply()
        // returns, even though the next check finds them alive.
        EXPECT_EQ(legend->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 10);
        EXPECT_EQ(old.count(nullptr), 0) << "a part was deleted during the switch";
        // Handles just the pending deferred deletes, so the old parts go at a known point instead
        // of at some later turn of the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(old.count(nullptr), 10) << "the old parts are deleted after the switch";
    }
    // Painting the whole tab once more would touch any part that was deleted but is still referred
    // to.
    tab->grab();
}

TEST_F(TimesheetTabTest, RangeZoomAndTabSwitch) {
    const auto phase = [](QDate start, int days) {
        BudgetPhase p;
        p.startDate = start;
        p.days = days;
        return p;
    };
    // With no project dates the phases decide the range. Both ends count, so 5 days from
    // 2024-03-04 end on 2024-03-08, not on the 9th.
    withDates(std::nullopt, std::nullopt);
    auto r = BudgetTimesheetTab::range({phase(QDate(2024, 3, 4), 5)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, QDate(2024, 3, 4));
    EXPECT_EQ(r->second, QDate(2024, 3, 8));
    // An end before the start gives no range, and there are no phases to fall back on. The tab
    // must still load its content and keep the totals bar, with the matrix saying that there is no
    // range.
    withDates(QDate(2027, 4, 10), QDate(2027, 4, 5));
    EXPECT_FALSE(BudgetTimesheetTab::range({}));
    seedCrew();
    auto tab = open();
    ASSERT_EQ(tab->view(), "content");
    EXPECT_TRUE(tab->matrix()->showsNoRange());
    EXPECT_TRUE(tab->findChild<QWidget *>("totalsBar")->isVisibleTo(tab.get()));

    // Zoom: limits, steps and the stored preference.
    timesheetZoom().set(0.6);
    // 0.6 is the lower limit, so only the way in stays open.
    EXPECT_FALSE(tab->zoomOutButton()->isEnabled());
    EXPECT_TRUE(tab->zoomInButton()->isEnabled());
    tab->zoomResetButton()->click();
    EXPECT_EQ(timesheetZoom().value(), 1.0);
    // Five steps of 0.1 lead from 1.0 to the upper limit of 1.5, and each click is stored at once.
    // The comparison allows a tiny difference, because repeated steps of 0.1 are not exact in
    // floating point.
    for (int i = 0; i < 5; ++i) {
        tab->zoomInButton()->click();
        EXPECT_NEAR(AppPaths::settings()->value("timesheet_zoom").toDouble(), 1.0 + 0.1 * (i + 1), 1e-9);
    }
    // The reset button doubles as the display of the zoom, and the host has to follow the shared
    // value as well.
    EXPECT_EQ(tab->zoomResetButton()->text(), "150%");
    EXPECT_FALSE(tab->zoomInButton()->isEnabled());
    EXPECT_NEAR(tab->zoomHost()->zoom(), 1.5, 1e-9);
    tab->zoomOutButton()->click();
    EXPECT_NEAR(timesheetZoom().value(), 1.4, 1e-9);

    // Coming back to the tab reloads; another tab does not.
    const int before = tab->loadsStarted();
    // Setting the key starts a load within the call itself, so the counter can be compared
    // straight away without waiting.
    aktivFulKulcs().set(QStringLiteral("budget"));
    EXPECT_EQ(tab->loadsStarted(), before);
    aktivFulKulcs().set(QStringLiteral("timesheet"));
    EXPECT_EQ(tab->loadsStarted(), before + 1);
    // This load has to end before the next part, which counts loads from a settled state.
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() == before + 1; }));

    // Two loads at once: only the later-started one is shown. The row is renamed first, through
    // the program's client: a write of the program's own, so both loads, begun after it, wait for
    // the backend's answer, where a list kept before it could otherwise answer a slow read (and
    // nothing runs the event loop between the two starts, so both are under way together).
    backend::Query rename = client->from(QStringLiteral("budget_team"));
    rename.update(QJsonObject{{"nev", "Új név"}}).eq(QStringLiteral("id"), own);
    runTask(rename.execute());
    // Finished and applied loads are counted apart: a load that was overtaken still finishes, but
    // its result is thrown away.
    const int applied = tab->loadsApplied();
    launchBound(tab.get(), QString(), [&] { return tab->load(); });
    launchBound(tab.get(), QString(), [&] { return tab->load(); });
    // Three more than before the tab switch: the reload that the switch caused and the two started
    // here.
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() == before + 3; }));
    EXPECT_EQ(tab->loadsApplied(), applied + 1);
    EXPECT_EQ(find(*tab, own).nev, "Új név");
}

TEST_F(TimesheetTabTest, InvoicesFailingAloneLeaveTheGrid) {
    seedCrew();
    sqlValue("insert into public.timesheet_invoices (project_id, member_id, datum, osszeg) values "
             "($1, $2, '2027-04-07', 100)",
             {project, own});
    {
        // The inner scope destroys this tab before the rights change. Its successful read shows
        // that the row is visible to begin with, so the empty list later is due to the refusal.
        auto tab = open();
        EXPECT_EQ(tab->invoices().value(own).size(), 1);
    }
    sqlValue("revoke select on public.timesheet_invoices from authenticated");
    // The first tab's load may still be writing its cache. Removing the file before that write
    // ends could let it come back, and the refused read would then be answered from it.
    LocalDataCache::instance().waitForIdle();
    QFile::remove(LocalDataCache::fileFor(QStringLiteral("timesheet_invoices_") + project));
    auto tab = open();
    // The load has ended inside open(), so the right can be given back before the checks.
    sqlValue("grant select on public.timesheet_invoices to authenticated");
    EXPECT_EQ(tab->view(), "content");
    EXPECT_TRUE(tab->invoices().isEmpty());
    EXPECT_EQ(tab->crew().size(), 2);
    // Without the crew rows the tab shows the error.
    sqlValue("revoke select on public.budget_team from authenticated");
    // As with the invoices, the cached list has to go too, or the tab would show the crew from it
    // instead of the error.
    QFile::remove(LocalDataCache::fileFor(TeamService::cacheKey()));
    auto broken = open();
    sqlValue("grant select on public.budget_team to authenticated");
    EXPECT_EQ(broken->view(), "error");
    EXPECT_TRUE(broken->findChild<QLabel *>("errorText")->text().startsWith("Hiba: "));
}

TEST_F(TimesheetTabTest, CellsAndPng) {
    seedCrew();
    // 2027-04-10 is a Saturday; 2027-05-01 the 1st of a month.
    withDates(QDate(2027, 4, 5), QDate(2027, 5, 6));
    // The days cover the different looks: worked with overtime and km, worked without either, and
    // overtime on a day that is not marked as worked.
    day(own, "2027-04-10", true, 2, 40);
    day(own, "2027-04-12", true, 0, 0);
    day(own, "2027-04-13", false, 1.5, 0);
    day(other, "2027-04-12", true, 0, 15);
    // A day without an entry passes a null pointer and gets an empty tip.
    EXPECT_EQ(BudgetTimesheetTab::cellTip(nullptr), "");
    TimesheetEntry e{true, 1.5, 39.6};
    // The overtime keeps its decimal, while the km are rounded to whole numbers: 39.6 becomes 40.
    EXPECT_EQ(BudgetTimesheetTab::cellTip(&e), "1.5 overtime · 40 km");
    // Two themes, two languages and three widths make twelve pictures. Colours are sampled at the
    // middle width only, and the same values are expected in both themes, so these cells do not
    // follow the theme.
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            for (const int width : {660, 1000, 1600}) {
                auto tab = open(width, 420);
                ASSERT_EQ(tab->view(), "content");
                // Lets pending layout and scroll changes take effect, so that the picture and the
                // positions computed below agree.
                QApplication::processEvents();
                const QImage shot = tab->grab().toImage();
                // Takes an offset inside the 26 px wide cell of the first row, subtracts the
                // scrolling and maps the point from the day area to the tab, since the picture
                // shows the whole tab. Widget coordinates serve as image pixels, which holds at a
                // device pixel ratio of 1.
                const auto px = [&](const QString &key, int dx, int dy) {
                    const QPoint cell(dayIndex(*tab, key) * 26 + dx - tab->matrix()->horizontalBar()->value(),
                                      DayMatrix::cellsTop + tab->matrix()->rowTop(0) + dy);
                    return shot.pixelColor(tab->matrix()->dayArea()->mapTo(tab.get(), cell)).rgb();
                };
                const QString name = QStringLiteral("timesheet_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang)
                                         .arg(width);
                if (width == 1000) {
                    // A worked Saturday in teal, its overtime mark top-right, its km bottom-left.
                    EXPECT_EQ(px("2027-04-10", 4, 14), QColor(0x0E7C7B).rgb()) << name.toStdString();
                    // x = 24 of 26 and y = 1 is the top right corner, well away from the cell's
                    // own colour sampled at (4, 14).
                    EXPECT_EQ(px("2027-04-10", 24, 1), QColor(0xF5A800).rgb()) << name.toStdString();
                    EXPECT_EQ(px("2027-04-10", 1, 33), QColor(0xDA3B3B).rgb()) << name.toStdString();
                    // An unworked weekend in grey, a plain day white.
                    EXPECT_EQ(px("2027-04-11", 4, 14), QColor(0xE4EAE9).rgb()) << name.toStdString();
                    EXPECT_EQ(px("2027-04-09", 4, 8), QColor(Qt::white).rgb()) << name.toStdString();
                }
                testing_support::savePng(tab.get(), name);
            }
        }
    }
    // The 1st's left line, seen with the month in view.
    Kvo::apply(ThemeMode::Light);
    // 2027-05-01 has index 26, so its column starts 676 px into the days; the wide tab keeps it in
    // view next to the label column.
    auto tab = open(1600, 420);
    const QImage shot = tab->grab().toImage();
    const int first = dayIndex(*tab, "2027-05-01");
    // The leftmost pixel of the column, in the second row, which has no entry on that day to cover
    // the line.
    const QPoint at = tab->matrix()->dayArea()->mapTo(
        tab.get(), QPoint(first * 26 - tab->matrix()->horizontalBar()->value(),
                          DayMatrix::cellsTop + tab->matrix()->rowTop(1) + 8));
    // 2027-05-01 is a Saturday, so being other than white would also fit a plain weekend cell. The
    // second check settles it: three pixels further in, the colour is a different one, so there is
    // a line at the edge.
    EXPECT_NE(shot.pixelColor(at).rgb(), QColor(Qt::white).rgb());
    EXPECT_NE(shot.pixelColor(at + QPoint(3, 0)).rgb(), shot.pixelColor(at).rgb());
    // The language is process-wide, and other tests compare English texts.
    kestrova::appLang().set(QStringLiteral("en"));
    // The shell's page holds the tab.
    TimesheetScreen screen(*client);
    EXPECT_NE(screen.tab(), nullptr);
}

// ---- Money: the rows' figures, the invoices button, the totals bar and the invoices dialog

class TimesheetMoneyTest : public TimesheetTabTest {
protected:
    // Inserts past the service, so the state (allapot) is stored exactly as given, without the
    // rights that the dialog applies. Call it before the tab or dialog loads.
    void invoice(qint64 member, const QString &datum, double osszeg, const QString &allapot) {
        sqlValue("insert into public.timesheet_invoices (project_id, member_id, datum, osszeg, "
                 "allapot) values ($1, $2, $3::date, $4, $5)",
                 {project, member, datum, osszeg, allapot});
    }
    // Each row's left part carries its member's id as a property. Gives null when the member has
    // no row; after a reload the part should be looked up again rather than kept.
    static QWidget *leftOf(BudgetTimesheetTab &tab, qint64 id) {
        for (QWidget *w : tab.matrix()->labelColumn()->findChildren<QWidget *>("timesheetLeft"))
            if (w->property("memberId").toLongLong() == id) return w;
        return nullptr;
    }
    static QString text(QWidget *w, const char *name) {
        auto *l = w->findChild<QLabel *>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    // The open invoices dialog of a tab.
    static TimesheetInvoicesDialog *dialogOf(QWidget *tab) {
        // Null until the tab has opened its dialog, which is why callers poll for it.
        return tab->findChild<TimesheetInvoicesDialog *>();
    }
};

TEST_F(TimesheetMoneyTest, RowsShowFiguresAndInvoiceStates) {
    seedCrew();
    // Saját: 60000 a day, 100 per km, one planned day; two worked days with 3 h and 150 km:
    // 120000 + 3 × 5000 + 15000 = 150000.
    day(own, "2027-04-06", true, 3, 100);
    day(own, "2027-04-07", true, 0, 50);
    invoice(own, "2027-04-08", 150000.5, "kifizetve");
    invoice(own, "2027-04-09", 999, "elutasitva");
    auto tab = open(1000);
    ASSERT_EQ(tab->view(), "content");
    const TeamMember me = find(*tab, own);
    // The later checks build on this number: the entitlement the invoices are measured against is
    // this actual cost, not the plan.
    EXPECT_NEAR(tab->figures(me).actualCost, 150000, 1e-9);
    QWidget *mine = leftOf(*tab, own);
    ASSERT_TRUE(mine);
    EXPECT_EQ(text(mine, "crewInfo"), QString::fromUtf8("terv 1 · tény 2 · +3 ó"));
    EXPECT_EQ(text(mine, "fuelBadge"), "150 km");
    EXPECT_TRUE(mine->findChild<QLabel *>("fuelBadge")->isVisibleTo(mine));
    // Actual minus plan: 150000 − 60000 = 90000, with a plus sign when the plan is exceeded.
    EXPECT_EQ(text(mine, "difference"), "+90,000 HUF");
    // Over by 0.5: red and "over-invoiced" although within 1 HUF; the rejected one counts in
    // the number only.
    auto *button = mine->findChild<QToolButton *>("invoicesButton");
    // Both amounts are rounded for display: 150000.5 is shown as 150,001 and the 0.5 over as 1.
    EXPECT_EQ(button->toolTip(), "Invoices: 2 · invoiced 150,001 HUF · over-invoiced 1 HUF");
    // The other row: no invoices (grey), no fuel rate (no badge), plan equals actual ("—").
    QWidget *theirs = leftOf(*tab, other);
    EXPECT_FALSE(theirs->findChild<QLabel *>("fuelBadge")->isVisibleTo(theirs));
    EXPECT_EQ(text(theirs, "difference"), QString::fromUtf8("—"));
    EXPECT_EQ(text(theirs, "crewInfo"), QString::fromUtf8("terv 0 · tény 0"));

    // Builds the summary of a single paid invoice, so the colour limits can be tried by the
    // difference alone.
    const auto summary = [](double entitlement, double paid) {
        TimesheetInvoice i;
        i.osszeg = paid;
        i.allapot = "kifizetve";
        return osszesitSzamlak({i}, entitlement);
    };
    // The tolerance works one way. Any excess is red, even 0.5; 0.5 missing still counts as
    // settled and is green; a full 1 missing is amber. With no invoices the button is grey, and
    // the last argument picks the shade for the dark theme.
    EXPECT_EQ(BudgetTimesheetTab::invoiceStateColor(0, {}, false), QColor::fromRgba(0x42000000));
    EXPECT_EQ(BudgetTimesheetTab::invoiceStateColor(0, {}, true), QColor(0x55807E));
    EXPECT_EQ(BudgetTimesheetTab::invoiceStateColor(1, summary(100, 100.5), false), QColor(0xC62828));
    EXPECT_EQ(BudgetTimesheetTab::invoiceStateColor(1, summary(100, 100.5), true), QColor(0xFF8A80));
    EXPECT_EQ(BudgetTimesheetTab::invoiceStateColor(1, summary(100, 99.5), false), QColor(0x1FA84F));
    EXPECT_EQ(BudgetTimesheetTab::invoiceStateColor(1, summary(100, 99), false), QColor(0xF5A800));

    // Totals: plan 60000, actual 150000, invoiced 150000.5 -> over-invoiced by 0.5 (shown 1).
    auto *bar = tab->findChild<QWidget *>("totalsBar");
    // The totals equal the own row's figures, because the other crew member has no day rate and
    // adds zero.
    EXPECT_EQ(text(bar, "totalPlan"), "TERV: 60,000 HUF");
    EXPECT_EQ(text(bar, "totalActual"), QString::fromUtf8("TÉNY: 150,000 HUF"));
    EXPECT_EQ(text(bar, "totalDifference"), QString::fromUtf8("KÜLÖNBSÉG: +90,000 HUF"));
    EXPECT_EQ(text(bar, "totalInvoiced"), "INVOICED: 150,001 HUF");
    EXPECT_EQ(text(bar, "totalRest"), "OVER-INVOICED: 1 HUF");
    // Marking a day updates the row and the totals at once.
    runTask(tab->toggle(me, cols(*tab, {"2027-04-08"}), 1));
    // The label is read through the pointer taken before the toggle, so marking a day changes the
    // row in place. The cost is now 3 × 60000 + 15000 + 15000 = 210000, and less 150000.5 that
    // leaves 59999.5.
    EXPECT_EQ(text(mine, "crewInfo"), QString::fromUtf8("terv 1 · tény 3 · +3 ó"));
    EXPECT_EQ(text(bar, "totalRest"), "TO INVOICE: 60,000 HUF");  // 59,999.5 rounded

    // Narrow: no difference column and no head.
    auto narrow = open(660);
    // In a narrow tab the row's difference label is not created at all, whereas the head exists
    // and is merely hidden, hence the two kinds of check.
    EXPECT_EQ(leftOf(*narrow, own)->findChild<QLabel *>("difference"), nullptr);
    EXPECT_FALSE(narrow->findChild<QLabel *>("differenceHead")->isVisibleTo(narrow.get()));
    EXPECT_TRUE(tab->findChild<QLabel *>("differenceHead")->isVisibleTo(tab.get()));

    // The invoices failing to read: grey buttons, nothing invoiced, all of it to invoice.
    sqlValue("revoke select on public.timesheet_invoices from authenticated");
    LocalDataCache::instance().waitForIdle();
    QFile::remove(LocalDataCache::fileFor(TimesheetInvoiceService::_cacheKey()));
    // The same tab loads again while the read is refused and no cached list is left, so invoices
    // shown earlier must disappear rather than linger.
    runTask(tab->load());
    sqlValue("grant select on public.timesheet_invoices to authenticated");
    // The load may have built the rows anew, so the earlier pointer is not used again.
    mine = leftOf(*tab, own);
    EXPECT_TRUE(mine->findChild<QToolButton *>("invoicesButton")->toolTip().startsWith("Invoices: 0"));
    EXPECT_EQ(text(bar, "totalInvoiced"), "INVOICED: 0 HUF");
    EXPECT_EQ(text(bar, "totalRest"), "TO INVOICE: 210,000 HUF");
}

TEST_F(TimesheetMoneyTest, TheInvoicesDialogKeepsInvoicesUnderTheRights) {
    seedCrew();
    // The tab serves only to read the member and is gone afterwards; the dialog works from the
    // TeamMember value and needs no tab.
    const TeamMember me = [&] {
        auto tab = open();
        return find(*tab, own);
    }();
    QWidget host;
    host.resize(900, 700);
    host.show();
    // A member with no invoices.
    {
        // The arguments after the member are the entitlement, 1000, and whether the user may edit.
        // With no invoices the whole entitlement remains, and the line for rejected sums is left
        // out.
        auto *d = new TimesheetInvoicesDialog(me, 1000, true, *client, &host);
        d->show();
        ASSERT_TRUE(spinUntil([&] { return !d->isLoading(); }));
        EXPECT_EQ(d->view(), "empty");
        EXPECT_EQ(text(d->findChild<QWidget *>("hatra"), "amount"), "1,000 HUF");
        EXPECT_EQ(d->findChild<QWidget *>("elutasitva"), nullptr);
        EXPECT_NE(d->findChild<QPushButton *>("newInvoice"), nullptr);
        d->close();
    }
    // New invoices through the form: amounts through evalSzam, errors keep the form open.
    auto *d = new TimesheetInvoicesDialog(me, 1000, true, *client, &host);
    QPointer<TimesheetInvoicesDialog> alive(d);
    d->show();
    ASSERT_TRUE(spinUntil([&] { return !d->isLoading(); }));
    // The owner's rights matter below: the form offers the choice of status, which the rejection
    // further down uses.
    ASSERT_TRUE(d->isOwner());
    struct Case {
        const char *amount;
        std::optional<double> stored;  // none: the error look, nothing saved
    };
    // Spaces are dropped and sums are worked out, so the first two texts both store 450000. An
    // empty amount is stored as 0, and a text that gives no number is refused.
    const QList<Case> cases = {{"450 000", 450000}, {"400000+50000", 450000}, {"", 0}, {"abc", std::nullopt}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amount);
        const int before = count("timesheet_invoices", "member_id = $1", {own});
        // The task ends after the form has closed and, on a save, after the write, so the table
        // can be read once it is ready.
        QCoro::Task<> add = d->uj();
        ASSERT_TRUE(spinUntil([&] { return d->form() != nullptr; }));
        QDialog *form = d->form();
        EXPECT_EQ(form->findChild<QPushButton *>("invoiceDate")->text(),
                  QDate::currentDate().toString("yyyy.MM.dd."));
        form->findChild<QLineEdit *>("invoiceAmount")->setText(QString::fromUtf8(c.amount));
        form->findChild<QPushButton *>("invoiceSave")->click();
        if (!c.stored) {
            EXPECT_TRUE(form->isVisible());
            EXPECT_TRUE(form->findChild<QLineEdit *>("invoiceAmount")->property("error").toBool());
            form->findChild<QPushButton *>("invoiceCancel")->click();
            ASSERT_TRUE(spinUntil([&] { return add.isReady(); }));
            EXPECT_EQ(count("timesheet_invoices", "member_id = $1", {own}), before);
            continue;
        }
        ASSERT_TRUE(spinUntil([&] { return add.isReady(); }));
        // The highest id is the invoice just added, since earlier cases left rows of their own.
        EXPECT_EQ(sqlValue("select osszeg::float8 from public.timesheet_invoices where member_id = $1 "
                           "order by id desc limit 1",
                           {own})
                      .toDouble(),
                  *c.stored);
    }
    EXPECT_TRUE(d->changed());
    // Three of the four cases were stored: 450000 + 450000 + 0 = 900000 against an entitlement of
    // 1000, hence "over-invoiced".
    EXPECT_EQ(d->invoices().size(), 3);
    EXPECT_EQ(d->view(), "list");
    EXPECT_EQ(text(d->findChild<QWidget *>("hatra"), "head"), QString::fromUtf8("OVER-INVOICED"));

    // The amount field starts from the stored amount as it is; an untouched save keeps it.
    const qint64 half = sqlId("update public.timesheet_invoices set osszeg = 450000.5, datum = null "
                              "where id = (select max(id) from public.timesheet_invoices where "
                              "member_id = $1) returning id",
                              {own});
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    runTask(d->load());
    // Copied out of the list after the reload, so it holds the changed amount and stays usable
    // while the list is loaded again.
    TimesheetInvoice target;
    for (const TimesheetInvoice &i : d->invoices())
        if (i.id == half) target = i;
    // A text that is no date is shown as it stands instead of being hidden.
    EXPECT_EQ(TimesheetInvoicesDialog::datumCimke("tbd"), "tbd");
    EXPECT_EQ(TimesheetInvoicesDialog::datumCimke("2027-04-05"), "2027.04.05.");
    QCoro::Task<> edit = d->szerkeszt(target);
    ASSERT_TRUE(spinUntil([&] { return d->form() != nullptr && d->form()->isVisible(); }));
    // The field shows the plain number, not the rounded and grouped 450,001 of the list. Filling
    // it with the display text would change the amount on an untouched save.
    EXPECT_EQ(d->form()->findChild<QLineEdit *>("invoiceAmount")->text(), "450000.5");
    // A date that is no date opens on today.
    EXPECT_EQ(d->form()->findChild<QPushButton *>("invoiceDate")->text(),
              QDate::currentDate().toString("yyyy.MM.dd."));
    d->form()->findChild<QComboBox *>("invoiceStatus")->setCurrentIndex(3);  // rejected
    d->form()->findChild<QPushButton *>("invoiceSave")->click();
    ASSERT_TRUE(spinUntil([&] { return edit.isReady(); }));
    EXPECT_EQ(column("timesheet_invoices", half, "osszeg"), "450000.5");
    EXPECT_EQ(column("timesheet_invoices", half, "allapot"), "elutasitva");
    // A rejected invoice shows its sum and leaves the remaining alone (1000 − 2 × 450000).
    EXPECT_EQ(text(d->findChild<QWidget *>("elutasitva"), "amount"), "450,001 HUF");
    // The amount carries no minus sign: 1000 − 900000 is −899000, and the heading tells that it is
    // too much.
    EXPECT_EQ(text(d->findChild<QWidget *>("hatra"), "amount"), "899,000 HUF");

    // Deleting asks first: cancel and dismiss keep the invoice.
    for (const bool dismiss : {false, true}) {
        // Both ways out are tried, the cancel button and closing the question itself, because the
        // row has to survive either.
        QCoro::Task<> del = d->torol(target);
        ASSERT_TRUE(spinUntil([&] { return d->confirmation() != nullptr && d->confirmation()->isVisible(); }));
        // The question names the amount rounded but without a thousands separator, unlike the
        // list.
        EXPECT_TRUE(d->confirmation()->findChild<QLabel *>("deleteText")->text().endsWith("450001 HUF"));
        if (dismiss) d->confirmation()->reject();
        else d->confirmation()->findChild<QPushButton *>("deleteCancel")->click();
        ASSERT_TRUE(spinUntil([&] { return del.isReady(); }));
        EXPECT_EQ(count("timesheet_invoices", "id = $1", {half}), 1);
    }
    QCoro::Task<> del = d->torol(target);
    ASSERT_TRUE(spinUntil([&] { return d->confirmation() != nullptr && d->confirmation()->isVisible(); }));
    d->confirmation()->findChild<QPushButton *>("deleteYes")->click();
    ASSERT_TRUE(spinUntil([&] { return del.isReady(); }));
    EXPECT_EQ(count("timesheet_invoices", "id = $1", {half}), 0);

    // Offline a new invoice fails with its message and leaves the list as it was.
    const int shown = int(d->invoices().size());
    LocalBackend::shared().stop();
    QCoro::Task<> add = d->uj();
    ASSERT_TRUE(spinUntil([&] { return d->form() != nullptr && d->form()->isVisible(); }));
    d->form()->findChild<QLineEdit *>("invoiceAmount")->setText("5");
    d->form()->findChild<QPushButton *>("invoiceSave")->click();
    // Marked days are queued while offline, but an invoice is not: the task ends with an error
    // message and nothing is kept for later.
    ASSERT_TRUE(spinUntil([&] { return add.isReady(); }));
    LocalBackend::shared().start();
    // The dialog is a window of its own, so the message is looked up there and not on the host.
    EXPECT_TRUE(snackText(d).startsWith("Error: ")) << snackText(d).toStdString();
    EXPECT_EQ(int(d->invoices().size()), shown);
    d->close();
}

TEST_F(TimesheetMoneyTest, ClosingReportsAChangeEvenAfterAFailedReload) {
    seedCrew();
    // Reads of the invoices never get through; writes do. The cached copy holds a row that
    // cannot be read, so the reload after a save fails.
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    // This client reaches the backend through the relay, so the test can cut single requests while
    // the SQL helpers go on checking the table.
    auto relayed = signedInClient(relay.url());
    BudgetTimesheetTab tab(*relayed);
    tab.resize(1000, 500);
    tab.show();
    ASSERT_TRUE(spinUntil([&] { return tab.loadsFinished() >= 1; }));
    const TeamMember me = find(tab, own);
    // Counted before the dialog opens; the two checks at the end tell from it whether closing made
    // the tab load again.
    const int loads = tab.loadsStarted();
    QCoro::Task<> opened = tab.openInvoices(me);
    TimesheetInvoicesDialog *d = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (d = dialogOf(&tab)) && !d->isLoading(); }));
    // Set after the dialog has loaded. It matches the reading request alone, so the save still
    // reaches the backend and just the reload behind it is cut off.
    relay.dropWhen = testing_support::TcpRelay::startsWith("GET /rest/v1/timesheet_invoices");
    // When the request fails, the cached list would answer instead. A text in place of the numeric
    // id makes that copy unreadable as well, so the reload really fails.
    runTask(LocalDataCache::instance().saveRaw(TimesheetInvoiceService::_cacheKey(),
                                               QJsonArray{QJsonObject{{"id", "broken"}}}));
    QCoro::Task<> add = d->uj();
    ASSERT_TRUE(spinUntil([&] { return d->form() != nullptr && d->form()->isVisible(); }));
    d->form()->findChild<QLineEdit *>("invoiceAmount")->setText("100");
    d->form()->findChild<QPushButton *>("invoiceSave")->click();
    ASSERT_TRUE(spinUntil([&] { return add.isReady(); }));
    EXPECT_EQ(count("timesheet_invoices", "member_id = $1", {own}), 1);
    EXPECT_EQ(d->view(), "error");
    EXPECT_TRUE(d->findChild<QLabel *>("error")->text().startsWith("Error: "));
    // The change is noted for the save, not for the reload. Without that the tab would keep
    // showing figures from before the new invoice.
    EXPECT_TRUE(d->changed());
    // The relay passes reads again and the cache gets a readable list, so the tab's own reload is
    // not disturbed.
    relay.dropWhen = nullptr;
    runTask(LocalDataCache::instance().saveRaw(TimesheetInvoiceService::_cacheKey(), QJsonArray{}));
    d->findChild<QPushButton *>("closeInvoices")->click();
    ASSERT_TRUE(spinUntil([&] { return opened.isReady(); }));
    EXPECT_EQ(tab.loadsStarted(), loads + 1);  // the tab reloaded
    // Dismissed another way it reports nothing.
    QCoro::Task<> again = tab.openInvoices(me);
    ASSERT_TRUE(spinUntil([&] { return (d = dialogOf(&tab)) && !d->isLoading(); }));
    // Nothing was changed in this second dialog and it is rejected, not closed by its button, so
    // the count of loads must stay where it was.
    d->reject();
    ASSERT_TRUE(spinUntil([&] { return again.isReady(); }));
    EXPECT_EQ(tab.loadsStarted(), loads + 1);
}

TEST_F(TimesheetMoneyTest, AMemberSubmitsAndKeepsHandsOffDecidedInvoices) {
    seedCrew();
    invoice(own, "2027-04-05", 100, "jovahagyva");
    invoice(own, "2027-04-06", 50, "beadva");
    // A member with a rights list, not an owner: such a user submits invoices, while deciding
    // about them is left to the owner.
    Team member = teamValue(team);
    member.szerep = QStringLiteral("member");
    member.jogok = QStringList{"timesheet"};
    currentTeam().set(member);
    QWidget host;
    host.show();
    auto tab = open();
    auto *d = new TimesheetInvoicesDialog(find(*tab, own), 1000, true, *client, &host);
    d->show();
    ASSERT_TRUE(spinUntil([&] { return !d->isLoading(); }));
    EXPECT_FALSE(d->isOwner());
    const QList<QWidget *> rows = d->findChildren<QWidget *>("invoiceRow");
    // The indexes below need both rows, so the test stops here if one is missing. The order is by
    // date: 2027-04-05 is approved, 2027-04-06 submitted.
    ASSERT_EQ(rows.size(), 2);
    // The approved one (first by date) has no edit or delete; the submitted one has both.
    EXPECT_FALSE(rows[0]->findChild<QToolButton *>("editInvoice")->isVisibleTo(rows[0]));
    EXPECT_FALSE(rows[0]->findChild<QToolButton *>("deleteInvoice")->isVisibleTo(rows[0]));
    EXPECT_TRUE(rows[1]->findChild<QToolButton *>("editInvoice")->isVisibleTo(rows[1]));
    // The form shows the status, offers no choice, and a new invoice is submitted.
    QCoro::Task<> add = d->uj();
    ASSERT_TRUE(spinUntil([&] { return d->form() != nullptr && d->form()->isVisible(); }));
    // The status is shown as a label instead of a box to choose from, so a member cannot approve
    // an invoice through the form.
    EXPECT_EQ(d->form()->findChild<QComboBox *>("invoiceStatus"), nullptr);
    EXPECT_NE(d->form()->findChild<QLabel *>("statusPill"), nullptr);
    d->form()->findChild<QLineEdit *>("invoiceAmount")->setText("10");
    d->form()->findChild<QPushButton *>("invoiceSave")->click();
    ASSERT_TRUE(spinUntil([&] { return add.isReady(); }));
    // The amount 10 occurs once, so it is enough to find the new row.
    EXPECT_EQ(sqlValue("select allapot from public.timesheet_invoices where osszeg = 10"), "beadva");
    d->close();
    // Without the right to edit, no new, edit or delete buttons.
    auto *view = new TimesheetInvoicesDialog(find(*tab, other), 0, false, *client, &host);
    view->show();
    ASSERT_TRUE(spinUntil([&] { return !view->isLoading(); }));
    EXPECT_EQ(view->findChild<QPushButton *>("newInvoice"), nullptr);
    EXPECT_EQ(view->findChild<QToolButton *>("editInvoice"), nullptr);
    view->close();
    currentTeam().set(teamValue(team));
}

TEST_F(TimesheetMoneyTest, InvoicesPng) {
    seedCrew();
    day(own, "2027-04-06", true, 3, 100);
    day(own, "2027-04-07", true, 0, 50);
    // One invoice in each of the four states, so the pictures show them side by side.
    invoice(own, "2027-04-08", 65000, "kifizetve");
    invoice(own, "2027-04-09", 40000, "jovahagyva");
    invoice(own, "2027-04-10", 12000, "elutasitva");
    invoice(own, "2027-04-11", 20000, "beadva");
    // The id gives each invoice a number of its own, and the long note with accented letters shows
    // how the row deals with more text than usual.
    sqlValue("update public.timesheet_invoices set szamlaszam = 'KVO-2027/0' || id, megjegyzes = "
             "'Első hét, a helyszíni bejárással és két nap parkolással együtt' where member_id = $1",
             {own});
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            const QString suffix = QStringLiteral("%1_%2").arg(dark ? "dark" : "light", lang);
            auto tab = open(1000, 420);
            // The locale is set on the tab and not on the dialog; over the two languages the check
            // of the amounts below passes only if the dialog follows it.
            tab->setLocale(QLocale(lang));
            testing_support::savePng(tab.get(), "timesheet_money_" + suffix);
            QCoro::Task<> opened = tab->openInvoices(find(*tab, own));
            TimesheetInvoicesDialog *d = nullptr;
            ASSERT_TRUE(spinUntil([&] { return (d = dialogOf(tab.get())) && !d->isLoading(); }));
            QApplication::processEvents();
            // The dialog writes its amounts in the screen's language, as the tab does.
            QStringList texts;
            for (QLabel *l : d->findChildren<QLabel *>()) texts << l->text();
            // The expected text comes from the same formatter with the same locale, so separators
            // and currency need not be spelled out for each language.
            EXPECT_TRUE(texts.contains(BudgetFmt(QLocale(lang)).huf(65000))) << texts.join(" | ").toStdString();
            testing_support::savePng(d, "timesheet_invoices_" + suffix);
            QCoro::Task<> edit = d->szerkeszt(d->invoices()[0]);
            ASSERT_TRUE(spinUntil([&] { return d->form() != nullptr && d->form()->isVisible(); }));
            QApplication::processEvents();
            testing_support::savePng(d->form(), "timesheet_invoice_form_" + suffix);
            // Closed from the inside out, first the form and then the dialog, with each task
            // awaited, so nothing is still open when the next round makes a new tab.
            d->form()->reject();
            ASSERT_TRUE(spinUntil([&] { return edit.isReady(); }));
            d->reject();
            ASSERT_TRUE(spinUntil([&] { return opened.isReady(); }));
        }
    }
    // Theme and language are process-wide, so the defaults go back for the tests that follow.
    Kvo::apply(ThemeMode::Light);
    kestrova::appLang().set(QStringLiteral("en"));
}

// ---- The "my days" export

// Records what the program hands to the system's handler of files instead of opening it.
class FileOpener : public QObject {
    Q_OBJECT
public:
    // Qt keeps one handler per scheme for the whole process and calls it by the slot's name, so
    // "open" has to match the slot below.
    FileOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Without this Qt would go on calling a destroyed object for later file links.
    ~FileOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QStringList opened;
public slots:
    void open(const QUrl &url) { opened << url.toLocalFile(); }
};

// One button is driven through four situations: nothing to export, a press while an export runs, a
// good export and one that cannot write its file. In each the button has to be usable again at the
// end.
TEST_F(TimesheetTabTest, ExportMyDays) {
    seedCrew();
    auto tab = open();
    QPushButton *button = tab->exportButton();
    EXPECT_EQ(button->text(), "Export my days");
    // Nothing worked yet.
    button->click();
    // Having nothing to export ends the run like any other: the flag is cleared and a message
    // takes the place of a file.
    ASSERT_TRUE(spinUntil([&] { return !tab->isExporting(); }));
    EXPECT_EQ(snackText(tab.get()), "No days to export.");

    runTask(tab->toggle(find(*tab, own), cols(*tab, {"2027-04-06"}), 1));
    // A double press starts one export; the button waits meanwhile.
    button->click();
    // The flag is set and the button disabled within the click itself, before the event loop runs,
    // so a second press finds no gap.
    EXPECT_TRUE(tab->isExporting());
    EXPECT_FALSE(button->isEnabled());
    // Calls the export past the disabled button. Being ready at once shows that the running flag
    // alone turns the second start away.
    QCoro::Task<> second = tab->exportDays();
    EXPECT_TRUE(second.isReady());
    ASSERT_TRUE(spinUntil([&] { return !tab->isExporting(); }));
    EXPECT_TRUE(button->isEnabled());
    const QString saved = snackText(tab.get());
    ASSERT_TRUE(saved.startsWith("Timesheet saved: ")) << saved.toStdString();
    // The message is the only place the test learns the path from, so it cuts off the fixed
    // beginning.
    const QString path = saved.mid(QStringLiteral("Timesheet saved: ").size());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("TIMESHEET_"));
    // The message stays until used; its action opens the file.
    EXPECT_NE(tab->window()->findChild<QPushButton *>("snackClose"), nullptr);
    FileOpener opener;
    // The recording handler has to be in place before this click, as the request to open the file
    // is passed on during it.
    tab->window()->findChild<QPushButton *>("snackAction")->click();
    EXPECT_EQ(opener.opened, QStringList{path});

    // A file that cannot be written: the error, and the button usable again.
    QFile::remove(path);
    // The next export uses the same name, so a folder of that name makes opening the file for
    // writing fail.
    ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file belongs
    button->click();
    ASSERT_TRUE(spinUntil([&] { return !tab->isExporting(); }));
    // Removed before the checks, so the folder does not stay behind if one of them fails.
    QDir(path).removeRecursively();
    EXPECT_TRUE(snackText(tab.get()).startsWith("Export error: ")) << snackText(tab.get()).toStdString();
    EXPECT_TRUE(button->isEnabled());
}

}  // namespace

#include "budget_timesheet_tab_test.moc"
