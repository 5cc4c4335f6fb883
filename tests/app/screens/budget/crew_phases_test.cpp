// Crew phases that make room for each other, the phase dialog, and the weekly view, against the
// local backend; pictures of the dialog and the weekly view.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/crew/budget_team_tab.h"
#include "screens/budget/crew/crew_weekly_view.h"
#include "screens/budget/crew/phase_dialog.h"
#include "services/budget/budget_fmt.h"
#include "services/frame/error_reporter.h"
#include "support/png.h"
#include "theme/theme.h"

using namespace budget_test;
using testing_support::spinUntil;

namespace {

// Drives a real BudgetTeamTab through applyPhase and compares the rows left in budget_phases as
// one string, so a neighbour's trim is checked together with the phase that caused it. SetUp
// creates the draft, makes it the one the tab opens and sets an April 2027 project; tests then
// insert rows straight into the database and open the tab, which has to come after those inserts
// because it reads them on its first load. The dialog and the week arithmetic are also tested
// directly, without a tab. Language and theme are process-wide, so whatever a test changes has to
// be put back.
class CrewPhasesTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        // A function-local static runs its initialiser once per process, so fonts and theme are
        // installed for the first test and shared by the later ones.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        kestrova::appLang().set("hu");
        sqlValue("update public.profiles set teljes_nev = null where id = $1", {userId});
        // The helpers insert rows under this id and the tab opens the draft held in foTeamDraft,
        // so both have to name the same draft.
        doc = draft(QStringLiteral("team"), true);
        foTeamDraft().set(doc);
        withStart(QDate(2027, 4, 1));
    }
    void TearDown() override {
        kestrova::appLang().set("en");
        BudgetTest::TearDown();
    }
    // An empty start leaves whatever date projectValue gave; the end is fixed at 30 April either
    // way.
    void withStart(std::optional<QDate> start) {
        Project p = projectValue(project);
        if (start) p.kezdoDatum = QDateTime(*start, QTime(0, 0));
        p.vegDatum = QDateTime(QDate(2027, 4, 30), QTime(0, 0));
        currentProject().set(p);
    }
    qint64 phase(const QString &nev, const QString &start, int days, const QString &tipus = "prep") {
        return sqlId("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, days) "
                     "values ($1, $2, $3, $4, $5::date, $6) returning id",
                     {project, doc, nev, tipus, start, days});
    }
    // Gives one string such as "X 04-05+3, Új 04-08+3", each entry being name, first day and
    // length. The id breaks ties between equal starts, and a project with no phases gives an empty
    // string instead of null.
    QString phases() const {
        return sqlValue("select coalesce(string_agg(nev || ' ' || to_char(start_date, 'MM-DD') || '+' || days, "
                        "', ' order by start_date, id), '') from public.budget_phases where project_id = $1",
                        {project});
    }
    // Returns after the first load has finished and the pending events have run, so callers can
    // use phases() and the child widgets at once. A load that times out fails the test but still
    // returns the tab.
    std::unique_ptr<BudgetTeamTab> open() {
        auto tab = std::make_unique<BudgetTeamTab>(*client);
        tab->resize(1200, 600);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return tab->loadsFinished() >= 1; }));
        QApplication::processEvents();
        return tab;
    }
    static PhaseResult answer(const QString &nev, const QDate &start, int days) {
        PhaseResult r;
        r.nev = nev;
        r.start = start;
        r.days = days;
        return r;
    }
    qint64 doc = 0;
};

TEST_F(CrewPhasesTest, ANewPhaseMakesRoom) {
    // The expected strings count both ends of a phase. A new phase on 8–10 April leaves X its days
    // before, 5–7, and the tail 11–14 is dropped rather than split off. A new phase on 5–7 pushes
    // X's start to the 8th, leaving 7 days up to the 14th.
    struct Case {
        const char *name;
        QDate start;
        int days;
        QString expected;
    };
    // X runs 5–14 April.
    const QList<Case> cases = {
        {"over its middle: cut to its days before", QDate(2027, 4, 8), 3, "X 04-05+3, Új 04-08+3"},
        {"same start, earlier end: starts the day after", QDate(2027, 4, 5), 3, "Új 04-05+3, X 04-08+7"},
        {"exactly on it: deleted", QDate(2027, 4, 5), 10, "Új 04-05+10"},
        {"wholly over it: deleted", QDate(2027, 4, 3), 15, "Új 04-03+15"},
        {"ending the day before: left", QDate(2027, 4, 1), 4, "Új 04-01+4, X 04-05+10"},
        {"starting the day after: left", QDate(2027, 4, 15), 2, "X 04-05+10, Új 04-15+2"},
    };
    for (const Case &c : cases) {
        sqlValue("delete from public.budget_phases where project_id = $1", {project});
        phase("X", "2027-04-05", 10);
        // The last case's tab kept its phases; this one must start from the rows just written.
        forgetKeptLists();
        auto tab = open();
        runTask(tab->applyPhase(std::nullopt, answer("Új", c.start, c.days)));
        EXPECT_EQ(phases(), c.expected) << c.name;
    }
}

TEST_F(CrewPhasesTest, EditingAndDeletingTouchOnlyWhatTheyShould) {
    const qint64 x = phase("X", "2027-04-05", 10);
    phase("Y", "2027-04-15", 3);
    auto tab = open();
    // Editing X's own dates over Y: X is stored, Y moves out of its way; X itself is never trimmed.
    runTask(tab->applyPhase(tab->phases()[0], answer("X", QDate(2027, 4, 3), 14)));
    // X now covers 3–16 April. Y ran 15–17, so it loses two days and keeps the 17th.
    EXPECT_EQ(phases(), "X 04-03+14, Y 04-17+1");
    // Deleting leaves the neighbour as it is.
    PhaseResult del;
    del.deleteRequested = true;
    runTask(tab->applyPhase(tab->phases()[0], del));
    // Y does not grow back to the 15th once X is gone: a trim is permanent, not a view of the
    // overlap.
    EXPECT_EQ(phases(), "Y 04-17+1");
    EXPECT_EQ(count("budget_phases", "id = $1", {x}), 0);
}

TEST_F(CrewPhasesTest, ATrimFailingAfterThePhaseIsStoredIsReportedAndReloaded) {
    const qint64 x = phase("X", "2027-04-05", 10);
    sqlValue(QStringLiteral("create function public.refuse_phase() returns trigger language plpgsql as "
                            "$$ begin raise exception 'refused' using errcode = '22023'; end $$"));
    // The trigger refuses updates of X alone, so the insert of the new phase succeeds and the trim
    // that follows it fails. The id is put into the text because a create statement takes no bound
    // parameters.
    sqlValue(QStringLiteral("create trigger refuse_phase before update on public.budget_phases for each "
                            "row when (old.id = %1) execute function public.refuse_phase()")
                 .arg(x));
    auto tab = open();
    KeptReports reports;
    ErrorReporter &reporter = reports.reporter;
    tab->setErrorReporter(&reporter);
    const int loads = tab->loadsStarted();
    runTask(tab->applyPhase(std::nullopt, answer("Új", QDate(2027, 4, 8), 3)));
    // The trigger goes first, since the function cannot be dropped while a trigger depends on it.
    // Both would otherwise stay in the database for the tests that follow.
    sqlValue("drop trigger refuse_phase on public.budget_phases");
    sqlValue("drop function public.refuse_phase()");
    EXPECT_EQ(phases(), "X 04-05+10, Új 04-08+3");  // the overlap shows; nothing in no phase
    EXPECT_EQ(tab->loadsStarted(), loads + 1);
    EXPECT_EQ(tab->phases().size(), 2);
    EXPECT_TRUE(spinUntil([&] { return reporter.queue().size() == 1; }));
}

TEST_F(CrewPhasesTest, ThePhaseDialog) {
    PhaseDialog fresh(std::nullopt, QDate(2027, 4, 1), nullptr);
    EXPECT_EQ(fresh.startButton()->text(), "Mettől: 2027.4.1.");
    EXPECT_EQ(fresh.endButton()->text(), "Meddig");
    EXPECT_FALSE(fresh.saveButton()->isEnabled());
    EXPECT_FALSE(fresh.deleteButton());
    EXPECT_EQ(fresh.pickerSpan(true).minimum, QDate(2027, 4, 1));  // no day before the start
    // Both ends count, so an end equal to the start is a one-day phase and enough to enable
    // saving.
    fresh.setEnd(QDate(2027, 4, 1));
    EXPECT_TRUE(fresh.saveButton()->isEnabled());
    EXPECT_EQ(fresh.daysLabel()->text(), "1 nap");
    fresh.saveButton()->click();
    EXPECT_EQ(fresh.phaseResult().days, 1);
    EXPECT_EQ(fresh.phaseResult().tipus, "prep");

    // A start picked after the end moves the end.
    BudgetPhase p;
    p.id = 7;
    p.nev = "Forgatás";
    p.tipus = "shoot";
    p.startDate = QDate(2026, 5, 4);
    p.days = 3;
    PhaseDialog editing(p, std::nullopt, nullptr);
    EXPECT_EQ(editing.startButton()->text(), "Mettől: 2026.5.4.");
    // The end is the start plus days minus one: 4 May with 3 days ends on 6 May.
    EXPECT_EQ(editing.endButton()->text(), "Meddig: 2026.5.6.");
    EXPECT_TRUE(editing.deleteButton());
    editing.setStart(QDate(2026, 5, 10));
    EXPECT_EQ(*editing.end(), QDate(2026, 5, 10));

    // No project start: both buttons bare.
    PhaseDialog bare(std::nullopt, std::nullopt, nullptr);
    EXPECT_EQ(bare.startButton()->text(), "Mettől");
    EXPECT_EQ(bare.endButton()->text(), "Meddig");
    // A project starting before the picker's span: the picker opens inside it, the start stays.
    PhaseDialog early(std::nullopt, QDate(2019, 6, 1), nullptr);
    // The argument picks the button: true asks for the end's picker, false for the start's.
    EXPECT_EQ(early.pickerSpan(false).initial, QDate(2020, 1, 1));
    EXPECT_EQ(*early.start(), QDate(2019, 6, 1));
}

TEST_F(CrewPhasesTest, WeeksFollowThePhases) {
    const QDate wed(2027, 4, 7);
    ASSERT_EQ(wed.dayOfWeek(), Qt::Wednesday);
    BudgetPhase nine;
    nine.nev = "Forgatás";
    nine.tipus = "shoot";
    nine.startDate = wed;
    nine.days = 9;
    TeamMember all;
    all.napidij = 100;
    for (int d = 0; d < 9; ++d) all.napszamok.append({wed.addDays(d).toString(Qt::ISODate), 1});
    // Nine days from Wednesday the 7th run to Thursday the 15th: five days up to Sunday the 11th,
    // then four from Monday the 12th. The range goes on to the 25th, but the week of the 19th has
    // no phase and so adds no column.
    const QList<DayCol> cols = buildDayCols(QDate(2027, 4, 5), QDate(2027, 4, 25), {nine});
    const QList<crew_weekly::Week> ws = crew_weekly::weeks(cols);
    ASSERT_EQ(ws.size(), 2);
    EXPECT_EQ(crew_weekly::weekDays(all, cols, ws[0].band, ws[0].week), 5);
    EXPECT_EQ(crew_weekly::weekDays(all, cols, ws[1].band, ws[1].week), 4);
    EXPECT_EQ(crew_weekly::weekCost(all, cols, ws[1].band, ws[1].week), 400);
    // A shoot ending on a Tuesday and a wrap from Wednesday: two columns in that calendar week.
    BudgetPhase shoot = nine, wrap = nine;
    // Monday and Tuesday are shoot, Wednesday to Friday wrap. A column belongs to a band as well
    // as a calendar week, so the change of type splits the week.
    shoot.startDate = QDate(2027, 4, 5);
    shoot.days = 2;
    wrap.tipus = "wrap";
    wrap.startDate = QDate(2027, 4, 7);
    wrap.days = 3;
    EXPECT_EQ(crew_weekly::weeks(buildDayCols(QDate(2027, 4, 5), QDate(2027, 4, 11), {shoot, wrap})).size(), 2);
    // No phases: no weeks.
    EXPECT_TRUE(crew_weekly::weeks(buildDayCols(QDate(2027, 4, 5), QDate(2027, 4, 11), {})).isEmpty());
}

TEST_F(CrewPhasesTest, TheWeeklyViewInTheTab) {
    phase("Forgatás", "2027-04-07", 9, "shoot");
    // The phase covers 7–15 April. The first member has one day in each of its two weeks; the
    // second has only 2 April, before the phase, so both week cells are dashes while the row total
    // still counts that day.
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, napidij, napszamok) values "
             "($1, $2, 'Tervezett', 100, '{\"2027-04-07\": 1, \"2027-04-12\": 1}'), "
             "($1, $2, 'Szünetes', 100, '{\"2027-04-02\": 1}')",
             {project, doc});
    sqlValue("insert into public.budget_team (project_id, draft_id, pozicio, atalany) values ($1, $2, 'Busz', 5000)",
             {project, doc});
    auto tab = open();
    tab->findChild<QToolButton *>("crewWeeklyView")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->isWeekly() && tab->findChild<QWidget *>("crewWeekly"); }));
    QWidget *view = tab->findChild<QWidget *>("crewWeekly");
    QStringList heads;
    for (QLabel *l : view->findChildren<QLabel *>("crewWeekHead")) heads << l->text();
    EXPECT_EQ(heads, (QStringList{"FORGATÁS\nW1", "FORGATÁS\nW2"}));
    QStringList names;
    for (QLabel *l : view->findChildren<QLabel *>("crewWeekName")) names << l->text();
    EXPECT_EQ(names, (QStringList{"Tervezett", "Szünetes"}));  // the flat fee is no row
    QStringList cells;
    // Only the first line of a cell is compared, the day count; what follows the line break is
    // left out.
    for (QLabel *l : view->findChildren<QLabel *>("crewWeekCell")) cells << l->text().section('\n', 0, 0);
    EXPECT_EQ(cells, (QStringList{"1 nap", "1 nap", "—", "—"}));
    QStringList totals;
    for (QLabel *l : view->findChildren<QLabel *>("crewWeekRowTotal")) totals << l->text();
    EXPECT_EQ(totals.size(), 2);
    EXPECT_TRUE(totals[1].startsWith("100")) << totals[1].toStdString();  // an off day still costs
    const QString grand = view->findChild<QLabel *>("crewWeekGrand")->text();
    // The sum is 5300. Checking the leading 5 and the 300 separately keeps the test independent of
    // the thousands separator.
    EXPECT_TRUE(grand.startsWith("5")) << grand.toStdString();  // 200 + 100 + the 5000 flat fee
    EXPECT_TRUE(grand.contains("300")) << grand.toStdString();
}

TEST_F(CrewPhasesTest, DialogAndWeeklyPng) {
    phase("Előkészítés", "2027-04-05", 3);
    phase("Forgatás", "2027-04-08", 9, "shoot");
    sqlValue("insert into public.budget_team (project_id, draft_id, nev, napidij, napszamok) values "
             "($1, $2, 'Nagy Péter', 65000, '{\"2027-04-08\": 1, \"2027-04-09\": 1, \"2027-04-12\": 1}'), "
             "($1, $2, 'Tóth Réka', 38000, '{\"2027-04-13\": 1}')",
             {project, doc});
    for (const bool dark : {false, true}) {
        // Theme and language are set before the tab and dialogs are built, so each picture is made
        // wholly under one combination.
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            const QString suffix = QStringLiteral("%1_%2").arg(dark ? "dark" : "light", lang);
            auto tab = open();
            {
                // The inner scope destroys both dialogs before the weekly view is shown, and
                // before the tab that is their parent.
                PhaseDialog fresh(std::nullopt, QDate(2027, 4, 1), tab.get());
                fresh.show();
                fresh.adjustSize();
                testing_support::savePng(&fresh, "crew_phase_new_" + suffix);
                PhaseDialog editing(tab->phases()[1], std::nullopt, tab.get());
                editing.show();
                editing.adjustSize();
                testing_support::savePng(&editing, "crew_phase_edit_" + suffix);
            }
            tab->setWeekly(true);
            QApplication::processEvents();
            testing_support::savePng(tab.get(), "crew_weekly_" + suffix);
        }
    }
    // The fixture applies the light theme once per process, so a dark theme left here would carry
    // over into later tests.
    kestrova::appLang().set("hu");
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
