// Planning the crew in the Team tab against the local backend: totals and the extras strip,
// painting days (saved in stroke order), the day header's choices, band drags over three phases,
// row heights and breakdown lines, the narrow layout, and pictures.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/crew/budget_team_tab.h"
#include "screens/budget/crew/crew_matrix_view.h"
#include "services/budget/budget_fmt.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"
#include "widgets/day_matrix.h"
#include "support/kept_lists.h"

using namespace budget_test;
using testing_support::spinUntil;
using testing_support::TcpRelay;

namespace {

// Works the Team tab with synthetic mouse strokes, day choices and band drags, then compares the
// rows in memory with those stored. This helper builds a member in memory, planned on consecutive
// days from 5 April 2027, for the calculations that need no tab; other rows are inserted by the
// fixture before the tab opens. A stroke returns before its write ends, so tests wait for
// pendingSaves() to reach 0 before reading the database. Where the order of requests matters, a
// TcpRelay holds one back. Rows changed by SQL after a read need forgetKeptLists() before the next
// one.
TeamMember member(qint64 id, double napidij, int days, bool active = true,
                  std::optional<double> atalany = std::nullopt) {
    TeamMember m;
    m.id = id;
    m.nev = QStringLiteral("M%1").arg(id);
    m.napidij = napidij;
    m.isActive = active;
    m.atalany = atalany;
    for (int d = 0; d < days; ++d) m.napszamok.append({QDate(2027, 4, 5).addDays(d).toString(Qt::ISODate), 1});
    return m;
}

// The project starts on Monday 5 April 2027 and that day is column 0 of the matrix, which the
// tests rely on when they give days as indices: 2 is the 7th, 4 is Friday the 9th and 7 is Monday
// the 12th. Changing the start date shifts them all.
class CrewPlanTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        sqlValue("update public.profiles set teljes_nev = null where id = $1", {userId});
        doc = draft(QStringLiteral("team"), true);
        foTeamDraft().set(doc);
        Project p = projectValue(project);
        p.kezdoDatum = QDateTime(QDate(2027, 4, 5), QTime(0, 0));  // a Monday
        p.vegDatum = QDateTime(QDate(2027, 4, 30), QTime(0, 0));
        currentProject().set(p);
    }
    // Extra columns come in `more` as "names=values", split at the first equals sign: "atalany,
    // is_active=210000, false" adds two columns and their two values. The values go into the SQL
    // as written, so text needs its own quotes and both lists need the same length. A row has a
    // day rate of 10000 unless a test updates it.
    qint64 crew(const QString &nev, const QString &days = "{}", const QString &more = {}) {
        return sqlId(QStringLiteral("insert into public.budget_team (project_id, draft_id, nev, pozicio, "
                                    "napidij, napszamok%1) values ($1, $2, $3, 'Poz', 10000, $4::jsonb%2) "
                                    "returning id")
                         .arg(more.isEmpty() ? QString() : ", " + more.section('=', 0, 0),
                              more.isEmpty() ? QString() : ", " + more.section('=', 1)),
                     {project, doc, nev, days});
    }
    qint64 phase(const QString &nev, const QString &tipus, const QString &start, int days) {
        return sqlId("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, days) "
                     "values ($1, $2, $3, $4, $5::date, $6) returning id",
                     {project, doc, nev, tipus, start, days});
    }
    QString phaseRow(qint64 id) const {
        return sqlValue("select start_date::text || '+' || days from public.budget_phases where id = $1", {id});
    }
    // Lists the planned days as sorted, comma-separated keys of the JSON object. The values are
    // not looked at, so a day counts as planned by being there, and an empty object gives an empty
    // string.
    QString daysOf(qint64 id) const {
        return sqlValue("select coalesce((select string_agg(k, ',' order by k) from "
                        "jsonb_object_keys(napszamok) k), '') from public.budget_team where id = $1",
                        {id});
    }
    std::unique_ptr<BudgetTeamTab> open(backend::BackendClient &c, int width = 1200) {
        auto tab = std::make_unique<BudgetTeamTab>(c);
        tab->resize(width, 640);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return tab->loadsFinished() >= 1; }));
        QApplication::processEvents();
        return tab;
    }
    std::unique_ptr<BudgetTeamTab> open(int width = 1200) { return open(*client, width); }
    // Follows Qt's convention for mouse events: a move has no button of its own but reports the
    // left one as held, and a release names the left button but no longer lists it as held.
    // sendEvent delivers at once, so the handler has run when this returns.
    static void mouse(QWidget *w, QEvent::Type type, QPoint pos) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // Paints from day `from` to day `to` (indices) on matrix row `row`.
    static void stroke(BudgetTeamTab &tab, int row, int from, int to) {
        DayMatrix *m = tab.matrix();
        QWidget *area = m->dayArea();
        // The point has to fall inside a cell: 10 below the row's top, and across at 26 per day
        // plus 13 for the middle, so day 4 is at 117. A single move jumps straight to the last
        // day, which leaves the days between for the matrix to fill in.
        const int y = DayMatrix::cellsTop + m->rowTop(row) + 10;
        mouse(area, QEvent::MouseButtonPress, {from * 26 + 13, y});
        mouse(area, QEvent::MouseMove, {to * 26 + 13, y});
        mouse(area, QEvent::MouseButtonRelease, {to * 26 + 13, y});
    }
    qint64 doc = 0;
};

TEST_F(CrewPlanTest, TotalsCountActiveRowsAndFlatFees) {
    struct Case {
        const char *name;
        QList<TeamMember> rows;
        double labour, terv;
    };
    TeamMember withOt = member(4, 1200, 1);
    // An overtime hour pays a twelfth of the day rate, 1200 / 12 = 100. The actual value is set to
    // 0, which differs from leaving it unset: it replaces the planned hour, so labour is 1200
    // while the plan stays at 1300.
    withOt.expectedOt = 1;  // planned 1 h × 100
    withOt.actualOt = 0;    // the timesheet says none
    // The flag matters for crew rows and not for flat fees. The inactive member's 3 × 5000 is left
    // out of both sums, while the inactive fee of 900 is added to 2 × 1000 in both.
    const QList<Case> cases = {
        {"an inactive crew row counts in neither", {member(1, 1000, 2), member(2, 5000, 3, false)}, 2000, 2000},
        {"an inactive flat fee counts in both", {member(1, 1000, 2), member(3, 0, 0, false, 900)}, 2900, 2900},
        {"actual overtime replaces the planned", {withOt}, 1200, 1300},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BudgetTeamTab::totalLabour(c.rows), c.labour) << c.name;
        EXPECT_EQ(BudgetTeamTab::totalTerv(c.rows), c.terv) << c.name;
    }
    EXPECT_EQ(BudgetTeamTab::typeLabel(true, "off"), "Szünet");
    EXPECT_EQ(BudgetTeamTab::typeLabel(false, "off"), "Off");
    EXPECT_EQ(BudgetTeamTab::typeLabel(false, "soft_prep"), "Soft prep");
    // A type that is not known falls back to the label of prep.
    EXPECT_EQ(BudgetTeamTab::typeLabel(false, "valami"), "Prep");
}

TEST_F(CrewPlanTest, TheScreenShowsChipsExtrasAndTheTotalLine) {
    crew("Aktív", R"({"2027-04-05": 1, "2027-04-06": 1})");
    crew("Inaktív", R"({"2027-04-05": 1})", "is_active=false");
    // The flat fee puts this row among the extras instead of the crew, and being inactive does not
    // hide it there, so the extras hold one row before the filter is touched.
    const qint64 bus = crew("", "{}", "atalany, is_active=210000, false");
    phase("", "off", "2027-04-20", 2);
    auto tab = open();
    kestrova::appLang().set("en");
    ASSERT_EQ(tab->view(), "content");
    EXPECT_EQ(tab->crew().size(), 1);
    EXPECT_EQ(tab->extras().size(), 1);
    // Chips and the inactive filter.
    QStringList chips;
    for (auto *b : tab->findChildren<QPushButton *>("crewPhaseChip")) chips << b->text();
    // The phase has no name, so its chip shows the label of its type, followed by its length in
    // days.
    EXPECT_EQ(chips, QStringList{"Off · 2d"});
    auto *hidden = tab->findChild<QPushButton *>("crewShowHidden");
    ASSERT_TRUE(hidden);
    const QString before = tab->findChild<QLabel *>("crewTotalHuf")->text();
    hidden->click();
    ASSERT_TRUE(spinUntil([&] { return tab->crew().size() == 2; }));
    EXPECT_EQ(tab->matrix()->config().rows.size(), 2);
    EXPECT_EQ(tab->findChild<QLabel *>("crewTotalHuf")->text(), before);  // totals unchanged
    // The strip: the flat fee, counted although inactive; no difference line.
    auto *chip = tab->findChild<QPushButton *>("crewExtraChip");
    ASSERT_TRUE(chip);
    EXPECT_TRUE(chip->text().startsWith("Poz · 210")) << chip->text().toStdString();
    EXPECT_EQ(BudgetTeamTab::totalLabour(tab->members()), 20000 + 210000);
    EXPECT_FALSE(tab->findChild<QLabel *>("crewTotalDiff"));

    // The delete mark asks first; "Törlés" deletes and the reload drops the row.
    tab->findChild<QToolButton *>("crewExtraDelete")->click();
    QDialog *ask = nullptr;
    // The dialog comes up some time after the click, so the top-level windows are searched until a
    // visible one has the right name.
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "deleteDialog" && w->isVisible()) ask = qobject_cast<QDialog *>(w);
        return ask != nullptr;
    }));
    // The row is still there while the question is open; it goes after the confirming click.
    EXPECT_EQ(tab->extras().size(), 1);
    ask->findChild<QPushButton *>("deleteButton")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->extras().isEmpty(); }));
    EXPECT_EQ(count("budget_team", "id = $1", {bus}), 0);
}

TEST_F(CrewPlanTest, TheDifferenceLineShowsAboveHalfAForint) {
    // A day rate of 12 pays 1 an overtime hour; nothing planned, so the actual hours are the
    // difference between the two totals.
    const qint64 a = crew("A", R"({"2027-04-05": 1})");
    // The helper writes a rate of 10000, so it is lowered to 12 here. The plan is then 12 and the
    // actual 12.5, a difference of exactly 0.5, which is still on the hidden side of the limit;
    // 0.6 hours further down crosses it.
    sqlValue("update public.budget_team set napidij = 12 where id = $1", {a});
    sqlValue("insert into public.timesheet_entries (project_id, member_id, datum, tulora) values "
             "($1, $2, '2027-04-05', 0.5)",
             {project, a});
    auto tab = open();
    EXPECT_FALSE(tab->findChild<QLabel *>("crewTotalDiff"));  // 0.5 shows no line
    sqlValue("update public.timesheet_entries set tulora = 0.6 where member_id = $1", {a});
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    runTask(tab->load());
    auto *diff = tab->findChild<QLabel *>("crewTotalDiff");
    ASSERT_TRUE(diff);
    EXPECT_TRUE(diff->toolTip().contains("(+")) << diff->toolTip().toStdString();
    EXPECT_TRUE(diff->toolTip().startsWith("planned 12 HUF")) << diff->toolTip().toStdString();
}

TEST_F(CrewPlanTest, PaintingChangesTheRowAtOnceAndSavesIt) {
    const qint64 a = crew("A", R"({"2027-04-06": 1})");
    phase("Forgatás", "shoot", "2027-04-05", 10);
    // The calendar is not tied to a project, so the row is visible beyond this test and is deleted
    // by its name at the end. If that date already has a holiday the insert does nothing, and the
    // later check needs just some holiday on the 12th.
    sqlValue("insert into public.holiday_calendar (date, name) values ('2027-04-12', 'Próbaünnep') "
             "on conflict do nothing");
    auto tab = open();
    ASSERT_EQ(tab->matrix()->config().rows.size(), 1);
    // A planned day pressed and released: cleared, with one save.
    stroke(*tab, 0, 1, 1);
    // Read before any waiting: the row in memory changes during the release, ahead of the save.
    EXPECT_EQ(tab->members()[0].napok(), 0);
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    EXPECT_EQ(daysOf(a), "");
    // Friday 9 to Monday 12 (a holiday): every day planned, at once.
    stroke(*tab, 0, 4, 7);
    EXPECT_EQ(tab->members()[0].napok(), 4);
    EXPECT_EQ(BudgetTeamTab::totalLabour(tab->members()), 40000);
    const DayCol &holiday = tab->matrix()->config().days[7];
    EXPECT_TRUE(holiday.holiday);
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    EXPECT_EQ(daysOf(a), "2027-04-09,2027-04-10,2027-04-11,2027-04-12");
    // The stored sum has to follow the days, or other readers of the table would see the old
    // amount.
    EXPECT_EQ(column("budget_team", a, "osszeg"), "40000");
    sqlValue("delete from public.holiday_calendar where name = 'Próbaünnep'");
}

TEST_F(CrewPlanTest, TwoStrokesOnARowAreStoredInStrokeOrder) {
    const qint64 a = crew("A");
    TcpRelay relay(LocalBackend::shared().port());
    auto relayed = signedInClient(relay.url());
    auto tab = open(*relayed);
    // Armed after the tab has opened and before the stroke, so the request caught is the first
    // stroke's write.
    relay.holdNext(TcpRelay::startsWith("PATCH /rest/v1/budget_team"));
    stroke(*tab, 0, 0, 1);  // plans the 5th and 6th; its write is held
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    // The 6th was planned by the first stroke, so pressing it clears it. If this write overtook
    // the held one, the held one would land last and put the 6th back.
    stroke(*tab, 0, 1, 1);  // clears the 6th
    EXPECT_EQ(tab->members()[0].napok(), 1);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    EXPECT_EQ(daysOf(a), "2027-04-05");
}

TEST_F(CrewPlanTest, ADayForEverybodyWritesEachListedRowOnce) {
    const qint64 a = crew("A", R"({"2027-04-07": 1})");
    const qint64 b = crew("B", R"({"2027-04-07": 1, "2027-04-08": 1})");
    const qint64 off = crew("Inaktív", R"({"2027-04-07": 1})", "is_active=false");
    const qint64 flat = crew("", R"({"2027-04-07": 1})", "atalany=5000");
    TcpRelay relay(LocalBackend::shared().port());
    QStringList writes;
    // Records the method and path of writes to the crew table. Searching from position 6 skips the
    // space after PATCH or POST, so the cut falls at the space behind the path.
    relay.onRequest = [&](const QByteArray &bytes) {
        if (bytes.startsWith("PATCH /rest/v1/budget_team") || bytes.startsWith("POST /rest/v1/rpc/budget_team"))
            writes << QString::fromLatin1(bytes.left(bytes.indexOf(' ', 6)));
    };
    auto relayed = signedInClient(relay.url());
    auto tab = open(*relayed);
    const int loads = tab->loadsStarted();
    // The dialog: its title and the "nobody" choice.
    const DayCol day = tab->matrix()->config().days[2];
    // Launched rather than run to its end, because the task waits for the dialog's answer and the
    // test has to give that answer itself.
    launchBound(tab.get(), QString(), [&] { return tab->headerColumnMenu(day); });
    QDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = tab->findChild<QDialog *>("crewDayDialog");
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->findChild<QLabel *>("crewDayTitle")->text(), "2027. 4. 7.");
    dialog->findChild<QPushButton *>("crewDayAllOff")->click();
    // pendingSaves() is also 0 before the write has started, so a recorded request is awaited as
    // well.
    ASSERT_TRUE(spinUntil([&] { return !writes.isEmpty() && tab->pendingSaves() == 0; }));
    // Both listed rows go in one request that names only the day, and the rows shown are not
    // read again after it.
    EXPECT_EQ(writes, QStringList{"POST /rest/v1/rpc/budget_team_set_day"});
    EXPECT_EQ(tab->loadsStarted(), loads);
    EXPECT_EQ(daysOf(a), "");
    EXPECT_EQ(daysOf(b), "2027-04-08");
    // Rows that the matrix does not list keep their day: the inactive member is filtered out, and
    // the flat fee belongs to the extras.
    EXPECT_EQ(daysOf(off), "2027-04-07");
    EXPECT_EQ(daysOf(flat), "2027-04-07");
    // "Everybody" plans it again.
    runTask(tab->applyDay(day, "all_on"));
    EXPECT_EQ(daysOf(a), "2027-04-07");
    EXPECT_EQ(daysOf(b), "2027-04-07,2027-04-08");
}

// A refused whole-day write is reported, and the tab reloads: the rows show what is stored.
TEST_F(CrewPlanTest, ARefusedDayForEverybodyIsReportedAndReloaded) {
    const qint64 a = crew("A", R"({"2027-04-07": 1})");
    sqlValue("create function public.refuse_crew() returns trigger language plpgsql as "
             "$$ begin raise exception 'refused' using errcode = '22023'; end $$");
    // With no condition on the row, the trigger refuses every update of the table. Inserts are
    // untouched, but rows still have to be written before the tab is used, as in crew() above.
    sqlValue("create trigger refuse_crew before update on public.budget_team for each row "
             "execute function public.refuse_crew()");
    auto tab = open();
    KeptReports reports;
    ErrorReporter &reporter = reports.reporter;
    tab->setErrorReporter(&reporter);
    const int loads = tab->loadsStarted();
    runTask(tab->applyDay(tab->matrix()->config().days[2], "all_off"));
    sqlValue("drop trigger refuse_crew on public.budget_team");
    sqlValue("drop function public.refuse_crew()");
    EXPECT_EQ(daysOf(a), "2027-04-07");
    // Exactly one more load: the failure causes a reload, and that brings back the day the choice
    // had cleared.
    EXPECT_EQ(tab->loadsStarted(), loads + 1);
    EXPECT_EQ(tab->members()[0].napok(), 1);
    EXPECT_TRUE(spinUntil([&] { return reporter.queue().size() == 1; }));
}

// A stroke builds no name cell (its row's day count and total change in place), and a reload
// builds only the cells of rows that changed: the others keep their views, and no cell shows a
// row as it was before.
TEST_F(CrewPlanTest, NameCellsAreBuiltAnewOnlyForChangedRows) {
    const qint64 a = crew("A");
    const qint64 b = crew("B");
    auto tab = open();
    const auto cell = [&](qint64 id) { return tab->findChild<QWidget *>(QStringLiteral("crewName_%1").arg(id)); };
    const auto shownDays = [&](qint64 id) { return cell(id)->findChild<QLabel *>("crewDays")->text(); };
    // QPointer turns null when its widget is destroyed, so the comparisons below tell a kept cell
    // from a rebuilt one without holding a dangling pointer.
    const QPointer<QWidget> cellA = cell(a), cellB = cell(b);
    ASSERT_TRUE(cellA && cellB);
    stroke(*tab, 0, 0, 1);
    QApplication::processEvents();
    EXPECT_EQ(cell(a), cellA.data());
    EXPECT_EQ(shownDays(a), "2");
    // Two days at 10000, formatted with the tab's own locale so that the text matches whatever the
    // separators are.
    EXPECT_EQ(cell(a)->findChild<QLabel *>("crewTotal")->text(), BudgetFmt(tab->locale()).huf(20000));
    EXPECT_EQ(cell(b), cellB.data());
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    // The kept cell opens the row as it is now: the editor's save keeps the stroke's days.
    mouse(cell(a), QEvent::MouseButtonPress, {200, 10});
    mouse(cell(a), QEvent::MouseButtonRelease, {200, 10});
    QDialog *editor = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "crewMemberEditor" && w->isVisible()) editor = qobject_cast<QDialog *>(w);
        return editor != nullptr;
    }));
    const int edits = tab->loadsFinished();
    // Saving writes the row the editor was opened with. Had the kept cell still held the row from
    // before the stroke, this would store it without its two days.
    editor->findChild<QPushButton *>("crewEditSave")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() > edits; }));
    EXPECT_EQ(daysOf(a), "2027-04-05,2027-04-06");

    sqlValue("update public.budget_team set napszamok = '{\"2027-04-07\": 1}' where id = $1", {b});
    // Read again through the program: the list the last read kept does not hold this.
    testing_support::forgetKeptLists();
    // Taken again because the editor's save caused a reload, which may have replaced the cell for
    // A.
    const QPointer<QWidget> strokedA = cell(a);
    runTask(tab->load());
    QApplication::processEvents();
    EXPECT_EQ(cell(a), strokedA.data());
    // B changed in the database, so its cell has to be a new one. If the old cell is already
    // destroyed, its pointer is null and still differs from the new cell.
    EXPECT_NE(cell(b), cellB.data());
    EXPECT_EQ(shownDays(b), "1");
    EXPECT_EQ(shownDays(a), "2");
    // Two rows, two cells: a replaced cell must be gone from the tree, not merely hidden. The
    // underscore keeps the header's crewNameHeader out of the match.
    EXPECT_EQ(tab->findChildren<QWidget *>(QRegularExpression("^crewName_")).size(), 2);
}

TEST_F(CrewPlanTest, AReloadDuringARowsSaveKeepsItsDays) {
    const qint64 a = crew("A");
    TcpRelay relay(LocalBackend::shared().port());
    auto relayed = signedInClient(relay.url());
    auto tab = open(*relayed);
    relay.holdNext(TcpRelay::startsWith("PATCH /rest/v1/budget_team"));
    stroke(*tab, 0, 0, 1);  // plans the 5th and 6th; its write is held
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    // The held write has not reached the database, so this load reads a row with no days. The tab
    // has to keep its own unsaved days over what it read.
    runTask(tab->load());
    EXPECT_EQ(tab->members()[0].napok(), 2);
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    stroke(*tab, 0, 3, 4);  // plans the 8th and 9th with the row as shown
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    // Had the reload emptied the row, the second stroke would have started from no days and the
    // 5th and 6th could be lost on saving.
    EXPECT_EQ(daysOf(a), "2027-04-05,2027-04-06,2027-04-08,2027-04-09");
}

TEST_F(CrewPlanTest, ADayForEverybodyWaitsBehindTheRowsStrokes) {
    const qint64 a = crew("A");
    TcpRelay relay(LocalBackend::shared().port());
    auto relayed = signedInClient(relay.url());
    auto tab = open(*relayed);
    relay.holdNext(TcpRelay::startsWith("PATCH /rest/v1/budget_team"));
    stroke(*tab, 0, 0, 1);  // plans the 5th and 6th; its write is held
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    const int loads = tab->loadsFinished();
    const DayCol day = tab->matrix()->config().days[2];
    // Launched without waiting, since the task cannot finish while the stroke's write is held
    // back.
    launchBound(tab.get(), QString(), [&] { return tab->applyDay(day, "all_on"); });
    // A write of the choice that did not wait would land now, before the held stroke.
    spinUntil([&] { return relay.answeredCount("POST /rest/v1/rpc/budget_team_set_day") > 0; },
              std::chrono::milliseconds(800));
    relay.release();
    ASSERT_TRUE(spinUntil([&] {
        return relay.answeredCount("POST /rest/v1/rpc/budget_team_set_day") > 0 && tab->pendingSaves() == 0;
    }));
    // The choice is saved without a reload, even though it had to wait for the stroke.
    EXPECT_EQ(tab->loadsFinished(), loads);
    EXPECT_EQ(daysOf(a), "2027-04-05,2027-04-06,2027-04-07");
}

TEST_F(CrewPlanTest, BandDragsReshapeThePhases) {
    // A move shifts B and keeps its length: B becomes 11–15, A stretches to the 10th and C is
    // pushed to the 16th with its two days. Dragging an edge keeps the neighbour's far side in
    // place and leaves it at least one day, so B's end stops at the 13th with C on the 14th, and
    // B's start stops at the 6th with A on the 5th.
    struct Case {
        const char *name;
        int band;  // 0 A, 1 B, 2 C (adjacent prep, shoot, wrap)
        int delta;
        DayMatrixBandDragMode mode;
        QString a, b, c;
    };
    using M = DayMatrixBandDragMode;
    // A 5–7 (prep), B 8–12 (shoot), C 13–14 (wrap), then off.
    const QList<Case> cases = {
        {"move B by +3", 1, 3, M::move, "2027-04-05+6", "2027-04-11+5", "2027-04-16+2"},
        {"B's end far right stops before C's end", 1, 100, M::end, "2027-04-05+3", "2027-04-08+6", "2027-04-14+1"},
        {"B's start far left stops after A's start", 1, -100, M::start, "2027-04-05+1", "2027-04-06+7", "2027-04-13+2"},
        // (A is moved to the 7th for this one: an off band before it makes B the third band.)
        {"a move that comes to 0 writes nothing", 2, -5, M::move, "2027-04-05+3", "2027-04-08+5", "2027-04-13+2"},
        {"an off band writes nothing", 3, 2, M::move, "2027-04-05+3", "2027-04-08+5", "2027-04-13+2"},
    };
    for (const Case &c : cases) {
        sqlValue("delete from public.budget_phases where project_id = $1", {project});
        const qint64 a = phase("A", "prep", "2027-04-05", 3);
        const qint64 b = phase("B", "shoot", "2027-04-08", 5);
        const qint64 cc = phase("C", "wrap", "2027-04-13", 2);
        // With A on the 7th alone, the 5th and 6th form an off band at index 0, A is 1 and B is 2.
        // A has no day to give up, so a move to the left is cut down to nothing.
        if (QString(c.name).startsWith("a move that comes")) sqlValue("update public.budget_phases set days = 1, start_date = '2027-04-07' where id = $1", {a});
        // The last case's tab kept its phases; this one must start from the rows just written.
        forgetKeptLists();
        auto tab = open();
        runTask(tab->bandDrag(tab->matrix()->config().days, c.band, c.delta, c.mode));
        // The table holds A's usual dates, but this case rewrote A before opening, so its
        // unchanged value is a different one.
        if (QString(c.name).startsWith("a move that comes")) {
            EXPECT_EQ(phaseRow(a), "2027-04-07+1") << c.name;
        } else {
            EXPECT_EQ(phaseRow(a), c.a) << c.name;
        }
        EXPECT_EQ(phaseRow(b), c.b) << c.name;
        EXPECT_EQ(phaseRow(cc), c.c) << c.name;
    }
}

TEST_F(CrewPlanTest, TwoAdjacentPhasesOfOneTypeActOnTheFirstDaysPhase) {
    const qint64 a = phase("A", "shoot", "2027-04-05", 2);
    const qint64 b = phase("B", "shoot", "2027-04-07", 2);
    auto tab = open();
    // Neighbouring phases of one type are drawn as a single band, here four days long, so a band
    // index does not always match a phase index.
    ASSERT_EQ(tab->matrix()->blocks()[0].count, 4);
    runTask(tab->bandDrag(tab->matrix()->config().days, 0, 1, DayMatrixBandDragMode::end));
    // The band's first day belongs to A, so A's end moves from the 6th to the 7th, even though the
    // edge dragged on screen is B's. B gives up its first day and keeps the 8th.
    EXPECT_EQ(phaseRow(a), "2027-04-05+3");
    EXPECT_EQ(phaseRow(b), "2027-04-08+1");
}

TEST_F(CrewPlanTest, AFailedSecondWriteIsReportedAndReloaded) {
    phase("A", "prep", "2027-04-05", 3);
    const qint64 b = phase("B", "shoot", "2027-04-08", 5);
    const qint64 c = phase("C", "wrap", "2027-04-13", 2);
    sqlValue(QStringLiteral("create function public.refuse_phase() returns trigger language plpgsql as "
                            "$$ begin raise exception 'refused' using errcode = '22023'; end $$"));
    sqlValue(QStringLiteral("create trigger refuse_phase before update on public.budget_phases for each "
                            "row when (old.id = %1) execute function public.refuse_phase()")
                 .arg(c));
    auto tab = open();
    KeptReports reports;
    ErrorReporter &reporter = reports.reporter;
    tab->setErrorReporter(&reporter);
    const int loads = tab->loadsStarted();
    // The drag asks for two days, but B may not swallow C's last day, the 14th, so its end moves
    // by one to the 13th. B's write goes through; the one that would cut C to the 14th is refused,
    // and the two are left overlapping on the 13th.
    runTask(tab->bandDrag(tab->matrix()->config().days, 1, 2, DayMatrixBandDragMode::end));
    sqlValue("drop trigger refuse_phase on public.budget_phases");
    sqlValue("drop function public.refuse_phase()");
    EXPECT_EQ(phaseRow(b), "2027-04-08+6");
    EXPECT_EQ(phaseRow(c), "2027-04-13+2");
    EXPECT_EQ(tab->loadsStarted(), loads + 1);
    EXPECT_EQ(tab->phases()[1].days, 6);  // the reload shows what is stored
    EXPECT_TRUE(spinUntil([&] { return reporter.queue().size() == 1; }));
}

TEST_F(CrewPlanTest, RowHeightsBreakdownLinesAndTheNarrowLayout) {
    TeamMember m = member(1, 1200, 1);
    EXPECT_EQ(crew_matrix::rowHeight(m), 52);
    m.expectedOt = 2.5;
    // The base height is 52 and a breakdown line adds 15. Planned overtime is one line, making 67;
    // two lines make 82 and four make 112.
    EXPECT_EQ(crew_matrix::rowHeight(m), 67);
    const BudgetFmt fmt{QLocale(QLocale::English)};
    QList<CrewBreakdownLine> lines = crew_matrix::bontas(m, fmt, false);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].quantity, "2.5 ó");
    // 2.5 hours at 100 an hour.
    EXPECT_EQ(lines[0].amount, "250 HUF");  // no actual: no parentheses
    // Zero is a value here, not a missing one: the planned amount goes into parentheses because an
    // actual exists, yet no line is added for the zero hours.
    m.actualOt = 0;  // timesheet entries exist, no hours
    lines = crew_matrix::bontas(m, fmt, false);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].amount, "(250 HUF)");
    m.actualOt = 3;
    m.expectedKm = 10;
    m.actualKm = 12;
    EXPECT_EQ(crew_matrix::rowHeight(m), 112);
    lines = crew_matrix::bontas(m, fmt, false);
    // Planned and actual overtime, then planned and actual distance. The actual line follows its
    // planned one, so index 1 is the 3 worked hours.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].teny);
    EXPECT_EQ(lines[1].quantity, "3 ó");
    EXPECT_EQ(crew_matrix::hours(2.5), "2.5");

    crew("A", R"({"2027-04-05": 1})", "expected_ot, expected_km, fuel_per_km=2, 10, 3");
    crew("B");
    // One pixel on either side of the limit: 700 is already the wide layout.
    for (const int width : {699, 700}) {
        auto tab = open(width);
        const bool narrow = width < 700;
        EXPECT_EQ(tab->isNarrow(), narrow);
        DayMatrix *mx = tab->matrix();
        EXPECT_EQ(mx->config().labelWidth, narrow ? 240 : 540);
        EXPECT_EQ(mx->rowHeight(0), 82) << width;
        EXPECT_EQ(mx->rowHeight(1), 52) << width;
        QStringList heads;
        // The matrix holds many labels, so just those sitting directly in the name header are
        // collected.
        for (QLabel *l : mx->findChildren<QLabel *>()) {
            if (l->parent() && l->parent()->objectName() == "crewNameHeader") heads << l->text();
        }
        const QStringList expected = narrow ? QStringList{"NAP"} : QStringList{"FEE", "QTY", "TOTAL"};
        EXPECT_EQ(heads, expected) << width;
        // The wide layout has one planned cell for each of the two crew rows; the narrow one
        // leaves that column out.
        EXPECT_EQ(mx->findChildren<QWidget *>("crewPlanned").size(), narrow ? 0 : 2) << width;
    }
}

TEST_F(CrewPlanTest, CrewPlanScreenPng) {
    const qint64 a = crew("Nagy Péter", R"({"2027-04-06": 1, "2027-04-07": 1, "2027-04-08": 1, "2027-04-12": 1})",
                          "expected_ot, ot_rate, user_id=4, 6000, '" + userId + "'");
    crew("Tóth Réka", R"({"2027-04-07": 1, "2027-04-08": 1})", "expected_km, fuel_per_km=120, 60");
    crew("", "{}", "atalany=210000");
    crew("Inaktív Ibolya", "{}", "is_active=false");
    sqlValue("insert into public.timesheet_entries (project_id, member_id, datum, tulora, km) values "
             "($1, $2, '2027-04-06', 2, 0)",
             {project, a});
    phase("Előkészítés", "prep", "2027-04-05", 3);
    phase("Forgatás", "shoot", "2027-04-08", 5);
    phase("", "wrap", "2027-04-13", 2);
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            // 600 gives the narrow layout and 700 the tightest wide one.
            for (const int width : {700, 1000, 1600, 600}) {
                // Built here instead of through open() because the locale has to be set before the
                // tab is shown and loads.
                auto tab = std::make_unique<BudgetTeamTab>(*client);
                tab->setLocale(QLocale(lang));
                tab->resize(width, 560);
                tab->show();
                ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() >= 1; }));
                QApplication::processEvents();
                ASSERT_EQ(tab->view(), "content");
                const QImage shot = tab->grab().toImage();
                auto *bar = tab->findChild<QWidget *>("crewTotalBar");
                // The picture covers the whole tab, so a point inside the bar has to be mapped to
                // the tab's coordinates. It lies 4 in from the left edge, halfway down.
                const QPoint inBar = bar->mapTo(tab.get(), QPoint(4, bar->height() / 2));
                // The total bar stays dark in the light theme too, so one limit on the 0–255 scale
                // serves both.
                EXPECT_LT(shot.pixelColor(inBar).lightness(), 60);
                testing_support::savePng(tab.get(), QStringLiteral("crew_plan_%1_%2_%3")
                                                        .arg(dark ? "dark" : "light", lang)
                                                        .arg(width));
            }
        }
    }
    // Language and theme outlive the test and this fixture has no TearDown, so they are put back
    // here for the tests that follow.
    kestrova::appLang().set("en");
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
