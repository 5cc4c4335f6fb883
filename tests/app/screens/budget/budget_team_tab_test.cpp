// The Team tab against the local backend: the active crew document's phases and planned days in
// the day matrix over the project's dates, the no-range text without dates, and pictures.
#include <QApplication>
#include <QLabel>
#include <memory>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QPushButton>

#include "app/services/budget/budget_fixture.h"
#include "core/app_paths.h"
#include "core/ui_prefs.h"
#include "core/app_requests.h"
#include "services/budget/crew/team_service.h"
#include "services/frame/run_reported.h"
#include "services/offline/local_data_cache.h"
#include "services/session/team_context.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/crew/budget_team_tab.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"
#include "widgets/day_matrix.h"

using namespace budget_test;
using testing_support::spinUntil;

using testing_support::TcpRelay;

namespace {

// Runs the crew tab against the local backend: its day matrix, its range of dates, failed and
// competing loads, theme changes, and the dialog that offers new team members for the crew. A test
// seeds rows with SQL, sets the project's dates in memory and then opens the tab, whose first load
// has to find them. The tab's counters of loads and checks are what the tests wait on, since that
// work ends from the event loop. A second fixture builds on this one and adds three members who
// are not in the crew yet. Language, theme and active tab are app-wide, so tests that change them
// set them back.
class TeamTabTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        // A static is initialised once per process, so fonts and theme are set up for the first
        // test only. Later tests take the theme as the one before left it, which is why those that
        // go dark end by applying light.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        // The owner has no name, so no new-crew question comes up unless a test asks for one.
        sqlValue("update public.profiles set teljes_nev = null where id = $1", {userId});
    }
    // Changes only the project in memory, not its row. The tab takes its range from
    // currentProject(), so this is called before the tab is opened.
    void withDates(const QDate &from, const QDate &to) {
        Project p = projectValue(project);
        p.kezdoDatum = QDateTime(from, QTime(0, 0));
        p.vegDatum = QDateTime(to, QTime(0, 0));
        currentProject().set(p);
    }
    // A crew plan like the demo's: a document with phases and two crew rows and a lump sum,
    // beside another document's rows that must not show.
    qint64 seedPlan() {
        const qint64 doc = draft(QStringLiteral("team"), true);
        // The second document's phase starts on 1 April and runs for 30 days. If rows were read by
        // project alone, it would widen the range and change the bands, and its crew row would
        // show up among the members.
        const qint64 other = draft(QStringLiteral("team"));
        // The shoot phase has an empty name on purpose: its band must fall back to a label for the
        // type, SHOOT.
        sqlValue("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, "
                 "days) values ($1, $2, 'Előkészítés', 'prep', '2027-04-08', 3), "
                 "($1, $2, '', 'shoot', '2027-04-12', 5), ($1, $2, 'Bontás', 'wrap', "
                 "'2027-04-19', 2), ($1, $3, 'Más', 'shoot', '2027-04-01', 30)",
                 {project, doc, other});
        // The sort_order values 10, 0, 20 differ from the order of insertion, so the right order
        // can only come from that column. Réka's 14 April is stored as 0, which is not a planned
        // day, and the row with a lump sum has no days at all.
        sqlValue("insert into public.budget_team (project_id, draft_id, nev, pozicio, napidij, "
                 "napszamok, sort_order, atalany) values "
                 "($1, $2, 'Tóth Réka', 'Location assistant', 38000, "
                 "'{\"2027-04-12\": 1, \"2027-04-13\": 1, \"2027-04-14\": 0}', 10, null), "
                 "($1, $2, 'Nagy Péter', 'Location manager', 65000, "
                 "'{\"2027-04-11\": 1, \"2027-04-12\": 1}', 0, null), "
                 "($1, $2, '', 'Kisbusz bérlet', 0, '{}', 20, 210000), "
                 "($1, $3, 'Más dokumentum', '', 1, '{\"2027-04-12\": 1}', 0, null)",
                 {project, doc, other});
        // Selects the document the tab is to show, so it has to be set before a tab is opened.
        foTeamDraft().set(doc);
        return doc;
    }
    std::unique_ptr<BudgetTeamTab> open(int width = 1000) { return open(*client, width); }
    std::unique_ptr<BudgetTeamTab> open(backend::BackendClient &via, int width = 1000) {
        auto tab = std::make_unique<BudgetTeamTab>(via);
        tab->resize(width, 560);
        tab->show();
        // A failed load counts as finished too, so this wait ends either way and callers check
        // view() themselves.
        EXPECT_TRUE(spinUntil([&] { return tab->loadsFinished() >= 1; }));
        // Lets layout run before a caller measures or grabs the tab.
        QApplication::processEvents();
        return tab;
    }
};

TEST_F(TeamTabTest, ShowsTheDocumentsPhasesAndPlannedDays) {
    seedPlan();
    withDates(QDate(2027, 4, 6), QDate(2027, 5, 3));
    const qint64 reka = sqlId("select id from public.budget_team where nev = 'Tóth Réka' and project_id = $1",
                              {project});
    // Two entries for one member, to be summed: overtime 2 + 1 = 3 and distance 15 + 0 = 15.
    sqlValue("insert into public.timesheet_entries (project_id, member_id, datum, tulora, km) "
             "values ($1, $2, '2027-04-12', 2, 15), ($1, $2, '2027-04-13', 1, 0)",
             {project, reka});
    sqlValue("insert into public.locations (team_id, project_id, nev, shoot_start, shoot_days) "
             "values ($1, $2, 'Udvar', '2027-04-15', 1)",
             {team, project});
    auto tab = open();
    ASSERT_EQ(tab->view(), "content") << tab->error().value_or("").toStdString();
    // Actuals from the timesheet, holidays and shoot days of the range.
    ASSERT_EQ(tab->members().size(), 3);
    // Réka is at index 1 because of her sort order. With value_or(-1) a missing sum fails as -1
    // and cannot be taken for a real 0.
    EXPECT_EQ(tab->members()[1].actualOt.value_or(-1), 3);
    EXPECT_EQ(tab->members()[1].actualKm.value_or(-1), 15);
    EXPECT_EQ(tab->holidays(), (QMap<QString, QString>{{"2027-05-01", "A munka ünnepe"}}));
    // Days are indexed from the range's first day, 6 April, so 1 May is index 25, and 15 April,
    // the location's shoot day checked below, is index 9.
    EXPECT_TRUE(tab->matrix()->config().days[25].holiday);
    EXPECT_EQ(tab->poolShootDays(), QSet<QString>{"2027-04-15"});
    EXPECT_TRUE(tab->matrix()->config().days[9].accent);
    DayMatrix *m = tab->matrix();
    ASSERT_FALSE(m->showsNoRange());
    const QList<DayCol> &days = m->config().days;
    // Both ends count: 25 days from 6 to 30 April and 3 in May make 28.
    ASSERT_EQ(days.size(), 28);
    // Bands: off 6-7, prep 8-10, off 11, shoot 12-16, off 17-18, wrap 19-20, off 21-24.
    QStringList bands;
    // Days off have no label, hence the double colon in off::2. The counts must cover the whole
    // range: 2 + 3 + 1 + 5 + 2 + 2 + 13 = 28.
    for (const DayMatrix::Block &b : m->blocks())
        bands << QStringLiteral("%1:%2:%3").arg(b.type, b.label).arg(b.count);
    EXPECT_EQ(bands.join(' '), "off::2 prep:Előkészítés:3 off::1 shoot:SHOOT:5 off::2 "
                               "wrap:Bontás:2 off::13");
    // Rows in the plan's order, each with its planned days.
    const QList<DayMatrixRow> &rows = m->config().rows;
    ASSERT_EQ(rows.size(), 2);  // the lump sum is an extra item, not a matrix row
    QStringList names;
    // The lump sum row has no name and is listed by its position. It belongs to the members
    // although the matrix leaves it out.
    for (const TeamMember &t : tab->members()) names << (t.nev.isEmpty() ? t.pozicio : t.nev);
    EXPECT_EQ(names.join('|'), "Nagy Péter|Tóth Réka|Kisbusz bérlet");
    QStringList planned;
    // Only values above 0 are listed, so Réka's stored 0 for 14 April drops out and 12,13 remains.
    for (const DayMatrixRow &r : rows) {
        QStringList d;
        for (const DayCol &c : days)
            if (r.value(c) > 0) d << QString::number(c.day().day());
        planned << d.join(',');
    }
    EXPECT_EQ(planned.join('|'), "11,12|12,13");
    // Labels: name and position.
    const QList<QLabel *> labels = m->labelColumn()->findChildren<QLabel *>("crewName");
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "Nagy Péter");
}

TEST_F(TeamTabTest, WithoutProjectDatesOnlyTheNoRangeTextShows) {
    seedPlan();
    // Dated phases would make a range of their own.
    sqlValue("delete from public.budget_phases where project_id = $1", {project});
    kestrova::appLang().set(QStringLiteral("hu"));
    auto tab = open();
    ASSERT_EQ(tab->view(), "content");
    EXPECT_TRUE(tab->matrix()->showsNoRange());
    EXPECT_EQ(tab->matrix()->noRangeLabel()->text(),
              "Nincs dátumtartomány — állítsd be a projekt kezdő/végdátumát.");
    // The missing range affects the matrix alone; the crew is loaded as usual.
    EXPECT_EQ(tab->members().size(), 3);
    // This fixture has no teardown of its own, so the language is put back by hand.
    kestrova::appLang().set(QStringLiteral("en"));
}

TEST_F(TeamTabTest, AFailedReadShowsTheError) {
    withDates(QDate(2027, 4, 6), QDate(2027, 4, 24));
    // A backend that does not answer.
    backend::ClientOptions options;
    options.storageFolder = AppPaths::appSupportDir();
    options.useKeychain = false;
    options.autoRefresh = false;
    // Bounds the wait for a backend that gives no answer, so that the failure arrives while the
    // test is still waiting for it.
    options.requestTimeoutMs = 3000;
    backend::BackendClient dead(QStringLiteral("http://127.0.0.1:9"),
                                LocalBackend::shared().anonKey(), options);
    runTask(dead.initialize());
    // Declared after the client it uses, so it is destroyed before it.
    BudgetTeamTab tab(dead);
    tab.show();
    // A failed load must raise loadsFinished() as well, or whoever waits on the counter would
    // hang.
    ASSERT_TRUE(spinUntil([&] { return tab.loadsFinished() == 1; }));
    EXPECT_EQ(tab.view(), "error");
    auto *text = tab.findChild<QLabel *>("errorText");
    ASSERT_TRUE(text);
    // Only the prefix is compared, because the rest of the text depends on the kind of network
    // error.
    EXPECT_TRUE(text->text().startsWith("Hiba: ")) << text->text().toStdString();
}

TEST_F(TeamTabTest, CrewPlanPng) {
    seedPlan();
    withDates(QDate(2027, 4, 6), QDate(2027, 5, 20));
    sqlValue("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, "
             "days) select $1, draft_id, 'Pótforgatás', 'shoot', '2027-04-30', 4 from "
             "public.budget_phases where project_id = $1 limit 1",
             {project});
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            for (const int width : {700, 1000, 1600}) {
                auto tab = open(width);
                ASSERT_EQ(tab->view(), "content");
                const QString name = QStringLiteral("budget_team_%1_%2_%3")
                                         .arg(dark ? "dark" : "light", lang)
                                         .arg(width);
                const QImage shot = tab->grab().toImage();
                DayMatrix *m = tab->matrix();
                // The prep band is drawn in its yellow.
                const int prepX = m->blocks()[1].first * 26 + 4;
                // The picture is of the whole tab, so the point is mapped from the day area to the
                // tab's coordinates.
                const QPoint at = m->dayArea()->mapTo(tab.get(), QPoint(prepX, 2));
                // The same yellow is expected in the light and the dark theme.
                EXPECT_EQ(shot.pixelColor(at).rgb(), QColor(0xFDF6C9).rgb()) << name.toStdString();
                testing_support::savePng(tab.get(), name);
            }
        }
    }
    kestrova::appLang().set(QStringLiteral("en"));
    // Applied by hand, since later tests of this fixture do not set the theme again.
    Kvo::apply(ThemeMode::Light);
}

TEST_F(TeamTabTest, ANewThemeRecoloursTheOpenPlanAsIfMadeInIt) {
    seedPlan();
    withDates(QDate(2027, 4, 6), QDate(2027, 5, 3));
    // Maps the text of each shown label to its colour, so two tabs can be compared without pairing
    // their widgets. Labels with the same text share one entry, and the last one found wins.
    // Labels hidden inside the tab are left out.
    const auto colours = [](QWidget &tab) {
        QMap<QString, QRgb> out;
        for (QLabel *l : tab.findChildren<QLabel *>())
            if (l->isVisibleTo(&tab) && !l->text().isEmpty())
                out.insert(l->text(), l->palette().color(QPalette::WindowText).rgba());
        return out;
    };
    Kvo::apply(ThemeMode::Light);
    themeModePref().set(ThemeMode::Light);
    auto switched = open();
    ASSERT_EQ(switched->view(), "content");
    // The theme changes while the first tab is open. Pending events then run, so that updates it
    // has posted are done before the colours are compared.
    Kvo::apply(ThemeMode::Dark);
    themeModePref().set(ThemeMode::Dark);
    QApplication::processEvents();
    // A second tab, made wholly in the dark theme, supplies the expected colours, so the test
    // names none itself and survives a change of palette.
    auto fresh = open();
    const QMap<QString, QRgb> want = colours(*fresh);
    // Two empty maps would be equal, so a known name has to be there before the comparison means
    // anything.
    ASSERT_TRUE(want.contains(QStringLiteral("Nagy Péter")));
    EXPECT_EQ(colours(*switched), want);
    themeModePref().set(ThemeMode::Light);
    Kvo::apply(ThemeMode::Light);
}

TEST_F(TeamTabTest, TheRangeIsTheProjectsDatesWidenedByThePhases) {
    // The start day counts as the first of a phase's days: 3 days from 8 April end on 10 April,
    // and 5 days from 29 April end on 3 May.
    const auto phase = [](std::optional<QDate> start, int days) {
        BudgetPhase p;
        p.startDate = start;
        p.days = days;
        return p;
    };
    using R = std::optional<std::pair<QDate, QDate>>;
    struct Case {
        const char *name;
        std::optional<QDate> from, to;
        QList<BudgetPhase> phases;
        R expected;
    };
    const QDate a(2027, 4, 6), b(2027, 4, 30);
    // The project's dates count only as a pair in the right order; a start alone, or an end before
    // the start, gives no range. The undated phase is 50 days long, so counting its length by
    // mistake would visibly widen the range.
    const QList<Case> cases = {
        {"no dates, no phases", {}, {}, {}, std::nullopt},
        {"the project's dates", a, b, {}, R{{a, b}}},
        {"a phase before the start widens", a, b, {phase(QDate(2027, 4, 1), 2)}, R{{QDate(2027, 4, 1), b}}},
        {"a phase past the end widens", a, b, {phase(QDate(2027, 4, 29), 5)}, R{{a, QDate(2027, 5, 3)}}},
        {"an undated phase changes nothing", a, b, {phase(std::nullopt, 50)}, R{{a, b}}},
        {"phases alone", {}, {}, {phase(QDate(2027, 4, 8), 3)}, R{{QDate(2027, 4, 8), QDate(2027, 4, 10)}}},
        {"only a start", a, {}, {}, std::nullopt},
        {"the end before the start", b, a, {}, std::nullopt},
    };
    // No tab is opened: range() takes the phases as an argument and the dates from
    // currentProject(). Starting each time from a fresh project value keeps one case's dates out
    // of the next.
    for (const Case &c : cases) {
        Project p = projectValue(project);
        if (c.from) p.kezdoDatum = QDateTime(*c.from, QTime(0, 0));
        if (c.to) p.vegDatum = QDateTime(*c.to, QTime(0, 0));
        currentProject().set(p);
        EXPECT_EQ(BudgetTeamTab::range(c.phases), c.expected) << c.name;
    }
}

TEST_F(TeamTabTest, ReloadsKeepThePlanAndTheLatestLoadWins) {
    seedPlan();
    withDates(QDate(2027, 4, 6), QDate(2027, 4, 24));
    // The tab's client goes through the relay while the test's SQL goes directly to the backend,
    // so rows can still be changed while an answer to the tab is held.
    TcpRelay relay(LocalBackend::shared().port());
    auto relayed = signedInClient(relay.url());
    auto tab = open(*relayed);
    ASSERT_EQ(tab->view(), "content");
    EXPECT_EQ(tab->loadsApplied(), 1);

    // A reload of a filled tab shows no loader; a failed one shows its error.
    sqlValue("revoke select on public.budget_team from authenticated");
    // With a cache file the load could show stored rows instead of the error, so the file has to
    // go. The wait comes first because a cache write still under way could put the file back.
    LocalDataCache::instance().waitForIdle();
    QFile::remove(LocalDataCache::fileFor(TeamService::cacheKey()));
    runTask(tab->load());
    // The right belongs to a database role, not to this test's rows, so it is granted again before
    // anything is checked.
    sqlValue("grant select on public.budget_team to authenticated");
    EXPECT_FALSE(tab->isLoading());
    EXPECT_EQ(tab->view(), "error");
    EXPECT_TRUE(tab->findChild<QLabel *>("errorText")->text().startsWith("Hiba: "));
    // An error is not final: the next load that succeeds brings the content back.
    runTask(tab->load());
    EXPECT_EQ(tab->view(), "content");
    EXPECT_EQ(tab->members().size(), 3);

    // Leaving the budget tab and coming back reloads.
    const int before = tab->loadsStarted();
    // Leaving for another tab starts nothing; coming back to budget does. The started count is
    // checked directly after set, so the load begins within that call.
    aktivFulKulcs().set(QStringLiteral("pool"));
    EXPECT_EQ(tab->loadsStarted(), before);
    aktivFulKulcs().set(QStringLiteral("budget"));
    EXPECT_EQ(tab->loadsStarted(), before + 1);
    // With this load finished none is open, so the counts below, before + 2 and before + 3, belong
    // to the two competing loads.
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() == before + 1; }));

    // Two loads at once: only the later-started one is shown, also when the earlier one's rows
    // come last. No cached rows stand in for a slow answer.
    const int applied = tab->loadsApplied();
    LocalDataCache::instance().waitForIdle();
    QFile::remove(LocalDataCache::fileFor(TeamService::cacheKey()));
    // The answer is held, not the request, so the first load's rows were read before the rename
    // and still carry the old name.
    relay.holdNext(TcpRelay::startsWith("GET /rest/v1/budget_team?"), TcpRelay::Hold::Reply);
    launchBound(tab.get(), QString(), [&] { return tab->load(); });
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    // Renamed between the two loads, so the name shown tells whose rows the tab took.
    sqlValue("update public.budget_team set nev = 'Új név' where nev = 'Nagy Péter' and project_id = $1", {project});
    launchBound(tab.get(), QString(), [&] { return tab->load(); });
    // The first load is still held, so the one that finishes here is the second.
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() == before + 2; }));
    EXPECT_EQ(tab->members()[0].nev, "Új név");
    // Released only after the newer load is shown. The older one then counts as finished but not
    // as applied, so two loads raise loadsApplied() by one.
    relay.release();
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() == before + 3; }));
    EXPECT_EQ(tab->loadsApplied(), applied + 1);
    EXPECT_EQ(tab->members()[0].nev, "Új név");
    // The key of the active tab is app-wide, so it is emptied for later tests.
    aktivFulKulcs().set(QString());
}

// ---- The new-crew check

class NewCrewTest : public TeamTabTest {
protected:
    // The base setup has removed the owner's name, so the three named members made here are the
    // ones who can be offered.
    void SetUp() override {
        TeamTabTest::SetUp();
        seedPlan();
        auto &lb = LocalBackend::shared();
        for (const auto &[name, pos] : {std::pair{"Kiss Anna", "Scout"}, std::pair{"Varga Béla", ""},
                                        std::pair{"Fekete Zoé", "Sofőr"}}) {
            const QString id = lb.createUser(lb.uniqueEmail(QStringLiteral("nc")), password,
                                             QString::fromUtf8(name));
            // The name is written to the profile as well, because a member without one is not
            // asked about.
            sqlValue("update public.profiles set teljes_nev = $2 where id = $1", {id, QString::fromUtf8(name)});
            sqlValue("insert into public.team_members (team_id, user_id, pozicio) values ($1, $2, $3)",
                     {team, id, QString::fromUtf8(pos)});
            // The ids stay in order of creation, which is also the order of the dialog's boxes:
            // box 2 belongs to ids[2].
            ids << id;
        }
        Team t = teamValue(team);
        // Only an owner is asked about new crew, so the role is set before a tab is opened.
        t.szerep = QStringLiteral("owner");
        currentTeam().set(t);
    }
    // Only a visible dialog counts, since a closed one can stay among the top-level widgets until
    // it is deleted.
    static QDialog *dialog() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "newCrewDialog" && w->isVisible()) return qobject_cast<QDialog *>(w);
        return nullptr;
    }
    // Counts them all, because dialog() stops at the first and would hide a second one opened by
    // mistake.
    static int dialogs() {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "newCrewDialog" && w->isVisible()) ++n;
        return n;
    }
    // The declined members are kept in the settings under a key of their own for the project.
    QStringList skipped() const {
        return AppPaths::settings()->value(BudgetTeamTab::skipKey(project)).toStringList();
    }
    // The rows from seedPlan() have no user_id, so this starts at 0 and counts just those the
    // dialog has added.
    int crewRows() const { return count("budget_team", "project_id = $1 and user_id is not null", {project}); }
    QStringList ids;
};

TEST_F(NewCrewTest, TicksDecideWhoIsAddedAndWhoIsDeclined) {
    auto tab = open();
    ASSERT_TRUE(spinUntil([] { return dialog() != nullptr; }));
    QDialog *d = dialog();
    const QList<QCheckBox *> boxes = d->findChildren<QCheckBox *>("newCrewCheck");
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_EQ(boxes[0]->text(), "Kiss Anna");
    for (QCheckBox *b : boxes) EXPECT_TRUE(b->isChecked());
    // While the dialog is open a reload's check asks nothing more.
    aktivFulKulcs().set(QStringLiteral("budget"));
    // The reload is over and its events are processed before the dialogs are counted, so a second
    // one would have had time to appear.
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() == 2; }));
    QApplication::processEvents();
    EXPECT_EQ(dialogs(), 1);
    // The two boxes left ticked become crew rows. The unticked member goes on the declined list,
    // so the next check does not offer them again.
    boxes[2]->setChecked(false);
    d->findChild<QPushButton *>("newCrewYes")->click();
    // checksDone() rises once the answer has been carried out, so the rows and the setting can be
    // read without a further wait.
    ASSERT_TRUE(spinUntil([&] { return tab->checksDone() == 1; }));
    EXPECT_EQ(crewRows(), 2);
    EXPECT_EQ(skipped(), QStringList{ids[2]});
    // Three seeded rows, the lump sum included, and two new ones make 5.
    EXPECT_EQ(tab->members().size(), 5);  // reloaded with the two new rows
    EXPECT_EQ(dialogs(), 0);
    // The new rows: name, position, link, day rate 0.
    EXPECT_EQ(sqlValue("select concat_ws('|', nev, pozicio, napidij, napszamok::text) from "
                       "public.budget_team where user_id = $1",
                       {ids[0]}),
              "Kiss Anna|Scout|0|{}");
    aktivFulKulcs().set(QString());
}

TEST_F(NewCrewTest, DismissingDeclinesEveryone) {
    // Stored before the tab is opened, because the check comes with the first load.
    AppPaths::saveSetting(BudgetTeamTab::skipKey(project), QStringList{ids[1]});
    auto tab = open();
    ASSERT_TRUE(spinUntil([] { return dialog() != nullptr; }));
    // The declined member is not offered.
    EXPECT_EQ(dialog()->findChildren<QCheckBox *>("newCrewCheck").size(), 2);
    dialog()->reject();
    ASSERT_TRUE(spinUntil([&] { return tab->checksDone() == 1; }));
    EXPECT_EQ(crewRows(), 0);
    // Newly declined members are added behind those already there, hence ids[1] first and then the
    // two just offered.
    EXPECT_EQ(skipped(), (QStringList{ids[1], ids[0], ids[2]}));
    EXPECT_EQ(tab->loadsStarted(), 1);  // no reload after "no"

    // With everybody declined no dialog comes.
    runTask(tab->load());
    // A check that finds nobody to offer is counted too. Waiting for it shows that the dialog is
    // absent because the check has ended, not because it has yet to run.
    ASSERT_TRUE(spinUntil([&] { return tab->checksDone() == 2; }));
    EXPECT_EQ(dialogs(), 0);
}

// The rows the check adds are linked to their users, and only the team's owner links rows: a
// member, with or without a rights list, is never asked.
TEST_F(NewCrewTest, OnlyTheOwnerIsAsked) {
    Team t = teamValue(team);
    t.szerep = QStringLiteral("member");
    t.jogok = QStringList{QStringLiteral("budget")};
    // Set before the tab is opened, so the check after the first load is covered as well as the
    // direct calls below.
    currentTeam().set(t);
    auto tab = open();
    for (const bool rights : {true, false}) {
        SCOPED_TRACE(rights ? "a member with a rights list" : "a member without one");
        // Absent rights give a member all the budget tabs, so this case shows that the role
        // decides and not the rights.
        if (!rights) t.jogok.reset();
        currentTeam().set(t);
        runTask(tab->ujStabtagokEllenorzes());
        QApplication::processEvents();
        // For a member the check leaves before it is counted, so checksDone() stays at 0 and
        // cannot be waited on here.
        EXPECT_EQ(tab->checksDone(), 0);
        EXPECT_EQ(dialogs(), 0);
    }
    // With the same tab and members the dialog now comes, which proves that the silence before was
    // due to the role and not to a lack of people to offer.
    t.szerep = QStringLiteral("owner");
    currentTeam().set(t);
    // Started without waiting, because the check does not end until the dialog is answered, and
    // the answer is given a few lines below.
    launchBound(tab.get(), QString(), [&] { return tab->ujStabtagokEllenorzes(); });
    ASSERT_TRUE(spinUntil([] { return dialog() != nullptr; }));
    dialog()->reject();
    ASSERT_TRUE(spinUntil([&] { return tab->checksDone() == 1; }));
}

TEST_F(NewCrewTest, DialogPng) {
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            // The reject that ends a round puts all three members on the declined list. Without
            // emptying it the next round would have nobody to offer and no dialog to picture.
            AppPaths::saveSetting(BudgetTeamTab::skipKey(project), QStringList());
            auto tab = open();
            ASSERT_TRUE(spinUntil([] { return dialog() != nullptr; }));
            QDialog *d = dialog();
            d->adjustSize();
            QApplication::processEvents();
            testing_support::savePng(d, QStringLiteral("budget_team_new_crew_%1_%2").arg(dark ? "dark" : "light", lang));
            EXPECT_EQ(d->findChild<QPushButton *>("newCrewYes")->text(), "Felveszem");
            d->reject();
            // The check must have stored its answer before the next round empties the list, or a
            // late write could fill it again.
            ASSERT_TRUE(spinUntil([&] { return tab->checksDone() == 1; }));
        }
    }
    kestrova::appLang().set(QStringLiteral("en"));
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
