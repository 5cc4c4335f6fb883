// Editing crew rows in the Team tab against the local backend: the member editor, the row menu
// with pattern copy and fill by phase, and the lump-sum extras editor; pictures of the dialogs.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include <gtest/gtest.h>

#include "app/services/budget/budget_fixture.h"
#include "l10n/i18n_runtime.h"
#include "screens/budget/crew/budget_team_tab.h"
#include "screens/budget/crew/crew_dialogs.h"
#include "services/frame/run_reported.h"
#include "services/offline/sync_queue.h"
#include "support/png.h"
#include "theme/theme.h"

using namespace budget_test;
using testing_support::spinUntil;
namespace cd = crew_dialogs;

namespace {

// Shared steps of the tests: crew() writes rows straight into the database, open() loads a tab on
// them, launchBound starts a dialog, dialog() finds it, and daysOf() or column() reads back what
// was saved. Rows have to be inserted before open(), or the tab loaded again, for the tab to know
// them.
class CrewRowsTest : public BudgetTest {
protected:
    void SetUp() override {
        BudgetTest::SetUp();
        // The static local runs the lambda once per process, so fonts and the light theme are set
        // for the first test and kept for the next ones. A test that changes the theme has to put
        // it back itself.
        static const bool themed = [] {
            KvoFonts::install();
            Kvo::apply(ThemeMode::Light);
            return true;
        }();
        (void)themed;
        // The texts the tests compare with are Hungarian.
        kestrova::appLang().set("hu");
        sqlValue("update public.profiles set teljes_nev = null where id = $1", {userId});
        // The same draft id goes into foTeamDraft and into each row that crew() inserts, so the
        // tab and the rows belong together.
        doc = draft(QStringLiteral("team"), true);
        foTeamDraft().set(doc);
        // The project runs from 5 to 25 April 2027. The row menu test relies on 20 May lying
        // outside this period.
        Project p = projectValue(project);
        p.kezdoDatum = QDateTime(QDate(2027, 4, 5), QTime(0, 0));  // a Monday
        p.vegDatum = QDateTime(QDate(2027, 4, 25), QTime(0, 0));
        currentProject().set(p);
    }
    // The extras test creates this function and a trigger on budget_team. Dropping it here with
    // cascade removes both even when that test stops early at a failed assertion; otherwise the
    // trigger would stay in the database.
    void TearDown() override {
        kestrova::appLang().set("en");
        LocalBackend::shared().sql("drop function if exists public.colleague_row() cascade");
        BudgetTest::TearDown();
    }
    // Inserts a row with position 'Poz' and a day rate of 10000 and returns its id. The last
    // argument adds columns as "names=values", split at the first '=': "expected_ot, ot_rate=2.5,
    // 70" extends the column list with ", expected_ot, ot_rate" and the values with ", 2.5, 70".
    // These values become SQL text and are not bound, so the caller writes the quotes around
    // strings.
    qint64 crew(const QString &nev, const QString &days = "{}", const QString &more = {}) {
        return sqlId(QStringLiteral("insert into public.budget_team (project_id, draft_id, nev, pozicio, "
                                    "napidij, napszamok%1) values ($1, $2, $3, 'Poz', 10000, $4::jsonb%2) "
                                    "returning id")
                         .arg(more.isEmpty() ? QString() : ", " + more.section('=', 0, 0),
                              more.isEmpty() ? QString() : ", " + more.section('=', 1)),
                     {project, doc, nev, days});
    }
    // Gives the stored days as a sorted, comma-separated list of dates; the numbers kept under the
    // dates are left out. string_agg over no keys yields null, which coalesce turns into an empty
    // string for an empty day map.
    QString daysOf(qint64 id) const {
        return sqlValue("select coalesce((select string_agg(k, ',' order by k) from "
                        "jsonb_object_keys(napszamok) k), '') from public.budget_team where id = $1",
                        {id});
    }
    // Returns once the first load is through, so members(), crew() and extras() can be read at
    // once.
    std::unique_ptr<BudgetTeamTab> open() {
        auto tab = std::make_unique<BudgetTeamTab>(*client);
        tab->resize(1200, 640);
        tab->show();
        EXPECT_TRUE(spinUntil([&] { return tab->loadsFinished() >= 1; }));
        QApplication::processEvents();
        return tab;
    }
    // Returns a copy of the row as the tab holds it now. Ask again after a save or load, since an
    // older copy keeps its old values. An unknown id gives a default TeamMember.
    TeamMember row(const BudgetTeamTab &tab, qint64 id) const {
        for (const TeamMember &m : tab.members())
            if (m.id == id) return m;
        return {};
    }
    // Polls, because a launched dialog may appear later. Visibility counts as well as the name, so
    // a closed dialog of the same name that has not been destroyed yet is not taken. Gives null
    // when none shows up before spinUntil gives up.
    static QDialog *dialog(const QString &name) {
        QDialog *found = nullptr;
        spinUntil([&] {
            for (QWidget *w : QApplication::allWidgets())
                if (w->objectName() == name && w->isVisible()) found = qobject_cast<QDialog *>(w);
            return found != nullptr;
        });
        return found;
    }
    // Replaces the whole text of the field. The assertion leaves just this helper when the field
    // is missing; the calling test runs on.
    static void typeInto(QDialog *d, const QString &field, const QString &text) {
        auto *e = d->findChild<QLineEdit *>(field);
        ASSERT_TRUE(e) << field.toStdString();
        e->setText(text);
    }
    // Id of the draft made in SetUp; crew() files its rows under it.
    qint64 doc = 0;
};

TEST_F(CrewRowsTest, NumbersAndSuggestionsOfTheEditor) {
    struct Case {
        const char *text;
        // Passed on to readNumber: whether a decimal comma is accepted. "1,5" is 1.5 with it and
        // unreadable without it.
        bool comma;
        // nullopt stands for unreadable text. Empty text is readable and means 0.
        std::optional<double> value;
    };
    const QList<Case> cases = {{"1 500", false, 1500}, {"1,5", true, 1.5}, {"1,5", false, std::nullopt},
                               {"", false, 0},         {"abc", true, std::nullopt}, {"12500.4", false, 12500.4}};
    for (const Case &c : cases) EXPECT_EQ(cd::readNumber(c.text, c.comma), c.value) << c.text;
    // 450000.5 needs seven significant digits, one more than QString::number writes by default, so
    // a plain conversion would lose the half.
    EXPECT_EQ(cd::fieldText(12500.4), "12500.4");
    EXPECT_EQ(cd::fieldText(450000.5), "450000.5");
    EXPECT_EQ(cd::fieldText(2.5), "2.5");
    EXPECT_EQ(cd::fieldText(3), "3");
    // Zero and no value both show as an empty field, and readNumber turns an empty field into 0,
    // so an untouched zero stays zero.
    EXPECT_EQ(cd::fieldText(0), "");
    EXPECT_EQ(cd::fieldText(std::nullopt), "");
    // Kilometres are rounded to whole numbers, 120.6 to 121, while overtime keeps its fraction.
    EXPECT_EQ(cd::actualsLine(1.5, 120.6), "1.5 túlóra · 121 km");
    EXPECT_EQ(cd::actualsLine(0, 0), "Még nincs leadott túlóra/km a Timesheeten.");
    // Positions of crew rows and of extras are both suggested, with the spaces around them
    // trimmed. The search ignores case and also matches inside the text.
    TeamMember a, b, extra;
    a.pozicio = "  Scout Lead ";
    b.pozicio = "Location Scout";  // a preset, not repeated
    extra.pozicio = "Archive scouting";
    extra.atalany = 5000;
    EXPECT_EQ(cd::filterSuggestions(cd::positionSuggestions({a, b, extra}), "scout"),
              (QStringList{"Location Scout", "Scout Lead", "Archive scouting"}));
    // Without members the suggestions come from the presets alone, and an empty search gives
    // eight.
    EXPECT_EQ(cd::filterSuggestions(cd::positionSuggestions({}), "").size(), 8);
}

TEST_F(CrewRowsTest, TheEditorSavesWhatItShowsAndRefusesUnreadableNumbers) {
    // Two planned days and an overtime rate of its own, 70, which has to survive a save without
    // edits.
    const qint64 id = crew("Kovács", R"({"2027-04-05": 1, "2027-04-06": 1})", "expected_ot, ot_rate=2.5, 70");
    sqlValue("update public.budget_team set napidij = 12500.4 where id = $1", {id});
    auto tab = open();
    // Reads the row anew at each call, so the editor opens with the values of the last load. The
    // call comes back while the dialog is open, which lets the test work in it.
    const auto edit = [&] { launchBound(tab.get(), QString(), [&] { return tab->editMember(row(*tab, id)); }); };

    // Untouched: the same numbers come back, the empty fuel field stores 0.
    edit();
    QDialog *d = dialog("crewMemberEditor");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLineEdit *>("crewEditRate")->text(), "12500.4");
    EXPECT_EQ(d->findChild<QLineEdit *>("crewEditExpectedOt")->text(), "2.5");
    EXPECT_EQ(d->findChild<QLabel *>("crewEditActualLine")->text(), "Még nincs leadott túlóra/km a Timesheeten.");
    // The fuel field leads with the fuel pump.
    auto *pump = d->findChild<QAction *>("crewEditFuelIcon");
    ASSERT_TRUE(pump);
    EXPECT_FALSE(pump->icon().isNull());
    EXPECT_TRUE(d->findChild<QLineEdit *>("crewEditFuel")->actions().contains(pump));
    // Taken before the click. A save counts as finished when the tab has loaded once more, and a
    // count read after the click could already include that load.
    const int loads = tab->loadsFinished();
    d->findChild<QPushButton *>("crewEditSave")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() > loads; }));
    EXPECT_EQ(column("budget_team", id, "napidij"), "12500.4");
    EXPECT_EQ(column("budget_team", id, "ot_rate"), "70");
    EXPECT_EQ(column("budget_team", id, "fuel_per_km"), "0");
    EXPECT_EQ(daysOf(id), "2027-04-05,2027-04-06");

    // "1,5" as a day rate: the error look, the dialog stays, nothing is written.
    edit();
    d = dialog("crewMemberEditor");
    typeInto(d, "crewEditRate", "1,5");
    d->findChild<QPushButton *>("crewEditSave")->click();
    // Lets a dialog that wrongly accepted the input close before its visibility is checked.
    QApplication::processEvents();
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->findChild<QLineEdit *>("crewEditRate")->property("kvoInvalid").toBool());
    // Put right: "1 500", "1,5" hours and an empty overtime rate (day rate / 12).
    typeInto(d, "crewEditRate", "1 500");
    typeInto(d, "crewEditOtRate", "");
    typeInto(d, "crewEditExpectedOt", "1,5");
    typeInto(d, "crewEditName", "  Kovács Béla ");
    const int loads2 = tab->loadsFinished();
    d->findChild<QPushButton *>("crewEditSave")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() > loads2; }));
    EXPECT_EQ(column("budget_team", id, "nev"), "Kovács Béla");
    EXPECT_EQ(column("budget_team", id, "napidij"), "1500");
    // An empty overtime rate is stored as 0, and the total still counts 1500 / 12 = 125 an hour:
    // 3000 for two days plus 187.5 for 1.5 hours.
    EXPECT_EQ(column("budget_team", id, "ot_rate"), "0");
    EXPECT_EQ(column("budget_team", id, "expected_ot"), "1.5");
    EXPECT_EQ(column("budget_team", id, "osszeg"), "3187.5");  // 2 × 1500 + 1.5 × 125

    // Cancelling after typing changes nothing.
    edit();
    d = dialog("crewMemberEditor");
    typeInto(d, "crewEditName", "Más");
    d->findChild<QPushButton *>("crewEditCancel")->click();
    QApplication::processEvents();
    // Checked in the database and in the tab's own copy, as either could have taken the typed
    // name.
    EXPECT_EQ(column("budget_team", id, "nev"), "Kovács Béla");
    EXPECT_EQ(row(*tab, id).nev, "Kovács Béla");
}

TEST_F(CrewRowsTest, TheRowMenuOffersWhatTheRowAllows) {
    const qint64 empty = crew("Üres");
    // The first day lies in the shown range, the second after it. Planned days are enough to turn
    // deleting into hiding.
    const qint64 planned = crew("Tervezett", R"({"2027-04-05": 1, "2027-05-20": 1})");
    const qint64 worked = crew("Dolgozott");
    const qint64 hidden = crew("Rejtett", "{}", "is_active=false");
    const qint64 billed = crew("Számlázott");
    sqlValue("insert into public.timesheet_entries (project_id, member_id, datum) values ($1, $2, '2027-04-05')",
             {project, worked});
    sqlValue("insert into public.timesheet_invoices (project_id, member_id, datum, osszeg) values "
             "($1, $2, '2027-04-06', 50000)",
             {project, billed});
    auto tab = open();
    // Deleting and hiding share the key "hide", so the text alone tells which of the two the row
    // gets. An inactive row has "show" in its place.
    const auto hideText = [&](qint64 id) {
        for (const cd::Option &o : cd::rowMenuEntries(row(*tab, id)))
            if (o.key == "hide" || o.key == "show") return o.text;
        return QString();
    };
    EXPECT_EQ(hideText(empty), "Sor törlése");
    EXPECT_EQ(hideText(planned), "Elrejtés (a költség megmarad)");
    EXPECT_EQ(hideText(worked), "Elrejtés (a költség megmarad)");  // worked days hang on it
    EXPECT_EQ(hideText(billed), "Elrejtés (a költség megmarad)");  // and so do invoices
    EXPECT_EQ(hideText(hidden), "Visszaállítás (aktív)");

    const QList<DayCol> cols = tab->matrix()->config().days;
    // Through the dialog: "Sor törlése" on a row with a name asks first; "Mégse" keeps the row.
    const auto deleteThroughMenu = [&](qint64 id, const char *answer) {
        launchBound(tab.get(), QString(), [&tab, this, id, cols] { return tab->rowMenu(row(*tab, id), cols); });
        QDialog *menu = dialog("crewRowMenuDialog");
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->findChildren<QPushButton *>().size(), 6);
        const int loads = tab->loadsFinished();
        menu->findChild<QPushButton *>("choice_hide")->click();
        if (answer) {
            QDialog *ask = dialog("deleteDialog");
            ASSERT_TRUE(ask);
            // The question has to name the row it is about: name and position, "Üres" and "Poz".
            QStringList texts;
            for (QLabel *l : ask->findChildren<QLabel *>()) texts << l->text();
            EXPECT_TRUE(texts.contains("Üres — Poz")) << texts.join('|').toStdString();
            ask->findChild<QPushButton *>(QString::fromLatin1(answer))->click();
            // Cancelling causes no new load to wait for, so the closing of the question marks the
            // end.
            if (QByteArray(answer) == "cancelButton") {
                ASSERT_TRUE(spinUntil([&] { return !ask->isVisible(); }));
                return;
            }
        }
        ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() > loads; }));
    };
    deleteThroughMenu(empty, "cancelButton");
    EXPECT_EQ(count("budget_team", "id = $1", {empty}), 1);
    deleteThroughMenu(empty, "deleteButton");
    EXPECT_EQ(count("budget_team", "id = $1", {empty}), 0);
    // A row with nothing typed into it (a fresh "Új ember") goes at once.
    const int rows = int(tab->crew().size());
    tab->findChild<QPushButton *>("crewAddPerson")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->crew().size() == rows + 1; }));
    // The new row's id is not known here, so the row is found by its empty name and position. The
    // id stays 0 if there is none, which the assertion below catches.
    qint64 blank = 0;
    for (const TeamMember &m : tab->crew())
        if (m.nev.isEmpty() && m.pozicio.isEmpty()) blank = m.id;
    ASSERT_GT(blank, 0);
    deleteThroughMenu(blank, nullptr);
    EXPECT_EQ(count("budget_team", "id = $1", {blank}), 0);
    // These go to rowMenuChoice directly, without the dialog. The row remains in the table and
    // just becomes inactive.
    for (const qint64 id : {worked, billed}) {
        runTask(tab->rowMenuChoice(row(*tab, id), cols, "hide"));
        EXPECT_EQ(column("budget_team", id, "is_active"), "false");
    }
    runTask(tab->rowMenuChoice(row(*tab, hidden), cols, "show"));
    EXPECT_EQ(column("budget_team", hidden, "is_active"), "true");
    // "Összes nap törlése" clears the shown range only.
    runTask(tab->rowMenuChoice(row(*tab, planned), cols, "clear"));
    // Day changes are saved in the background, so the database is read after the last pending
    // save. Of the two planned days 5 April is gone and 20 May, outside the shown columns, is
    // kept.
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    EXPECT_EQ(daysOf(planned), "2027-05-20");
    // "dup": a second row of the same person.
    runTask(tab->rowMenuChoice(row(*tab, planned), cols, "dup"));
    EXPECT_EQ(count("budget_team", "nev = 'Tervezett' and project_id = $1", {project}), 2);
}

TEST_F(CrewRowsTest, PatternCopyReplacesTheWholeDayMap) {
    // A and B share no day, so a merge would show: B's 6 April has to disappear when A's pattern
    // is copied into it.
    const qint64 a = crew("A", R"({"2027-04-05": 1, "2027-04-09": 1})");
    const qint64 b = crew("B", R"({"2027-04-06": 1})");
    const qint64 c = crew("", "{}");
    auto tab = open();
    // Picks the option of the row with the given id, or closes the dialog when the id is empty,
    // and returns the option texts. gtest assertions need a function returning void, so a missing
    // dialog is reported as a marker text that matches no expected list.
    const auto copy = [&](qint64 into, const QString &from) {
        launchBound(tab.get(), QString(), [&tab, this, into] { return tab->copyPattern(row(*tab, into)); });
        QDialog *d = dialog("crewCopyPattern");
        if (!d) return QStringList{"<no dialog>"};
        QStringList options;
        for (auto *btn : d->findChildren<QPushButton *>()) options << btn->text();
        if (from.isEmpty()) d->reject();
        else d->findChild<QPushButton *>("choice_" + from)->click();
        return options;
    };
    // The row copied into is not offered as a source, and a row without a name gets a placeholder.
    EXPECT_EQ(copy(b, QString::number(a)), (QStringList{"A — 2 nap", "(névtelen) — 0 nap"}));
    // The tab shows the new days before they are saved, so this is checked ahead of the wait.
    EXPECT_EQ(row(*tab, b).napok(), 2);
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    EXPECT_EQ(daysOf(b), "2027-04-05,2027-04-09");
    copy(a, QString::number(c));  // from a row without days
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    // An empty pattern is a valid source and clears the two days A had.
    EXPECT_EQ(daysOf(a), "");
    // One crew row only: the dialog shows its title and no option.
    sqlValue("delete from public.budget_team where id in ($1, $2)", {b, c});
    // The rows were deleted behind the tab's back, so it has to load again before the dialog can
    // reflect that.
    runTask(tab->load());
    EXPECT_EQ(copy(a, QString()), QStringList{});
}

TEST_F(CrewRowsTest, FillByPhaseSkipsWeekendsAndHolidays) {
    // Thursday 8 April to Tuesday 13 April 2027 in one run, Monday the 12th a holiday.
    BudgetPhase s1, s2;
    // The first phase covers 8, 9 and 10 April, the second 11, 12 and 13. They touch without a
    // gap, and the 10th and 11th are the weekend.
    s1.nev = "Forgatás";
    s1.tipus = "shoot";
    s1.startDate = QDate(2027, 4, 8);
    s1.days = 3;
    s2.nev = "Pót";
    s2.tipus = "shoot";
    s2.startDate = QDate(2027, 4, 11);
    s2.days = 3;
    const QMap<QString, QString> holidays{{"2027-04-12", "Ünnep"}};
    const QList<DayCol> cols = buildDayCols(QDate(2027, 4, 5), QDate(2027, 4, 20), {s1, s2}, holidays);
    const auto runs = cd::phaseRuns(cols);
    ASSERT_EQ(runs.size(), 1);  // two adjacent shoots, one item
    // Both ends count: the 8th to the 13th makes six days.
    EXPECT_EQ(cd::runLabel(runs[0]), "FORGATÁS (4.8. – 4.13., 6 nap)");
    const auto keys = [](const QList<DayCol> &days) {
        QStringList out;
        for (const DayCol &d : days) out << QString::number(d.day().day());
        return out.join(',');
    };
    // With both flags set the 10th and 11th drop out as weekend and the 12th as holiday. With both
    // off all six days remain, although the holidays are still passed in.
    EXPECT_EQ(keys(cd::fillDays(runs[0], true, true, holidays)), "8,9,13");
    EXPECT_EQ(keys(cd::fillDays(runs[0], false, false, holidays)), "8,9,10,11,12,13");
    // A phase of type "off" gives no run to fill, just like having no phases at all.
    BudgetPhase off = s1;
    off.tipus = "off";
    EXPECT_TRUE(cd::phaseRuns(buildDayCols(QDate(2027, 4, 5), QDate(2027, 4, 20), {off})).isEmpty());
    EXPECT_TRUE(cd::phaseRuns(buildDayCols(QDate(2027, 4, 5), QDate(2027, 4, 20), {})).isEmpty());

    // Through the dialog, with the weekends kept.
    const qint64 a = crew("A", R"({"2027-04-05": 2})");
    sqlValue("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, days) values "
             "($1, $2, 'Forgatás', 'shoot', '2027-04-08', 6)",
             {project, doc});
    auto tab = open();
    launchBound(tab.get(), QString(), [&] { return tab->fillPhase(row(*tab, a), tab->matrix()->config().days); });
    QDialog *d = dialog("crewFillPhase");
    ASSERT_TRUE(d);
    // A ticked box skips the weekends, so unticking it brings in the 10th and 11th.
    d->findChild<QCheckBox *>("crewFillWeekends")->setChecked(false);
    d->findChild<QPushButton *>("crewFillOk")->click();
    // The one day from before plus the six of the phase. napok() counts days here: adding up their
    // values would take the 2 of 5 April as two.
    ASSERT_TRUE(spinUntil([&] { return row(*tab, a).napok() == 7; }));
    ASSERT_TRUE(spinUntil([&] { return tab->pendingSaves() == 0; }));
    EXPECT_EQ(daysOf(a), "2027-04-05,2027-04-08,2027-04-09,2027-04-10,2027-04-11,2027-04-12,2027-04-13");
}

TEST_F(CrewRowsTest, ExtrasAreKeptThroughTheirEditor) {
    // The lump sum in atalany makes this row an extra. It also has a day and a day rate, which the
    // change back to a crew row has to clear.
    const qint64 old = crew("", R"({"2027-04-05": 1})", "atalany=90000");
    auto tab = open();
    // A new extra: "12 500" fills the row the insert made, not the newest row: a colleague's row
    // is inserted right after it.
    LocalBackend::shared().sql(
        "create function public.colleague_row() returns trigger language plpgsql security definer as $$ "
        "begin insert into public.budget_team (project_id, draft_id, nev, pozicio) values "
        "(new.project_id, new.draft_id, 'Kolléga', 'Kolléga sora'); return new; end $$");
    // The condition limits the trigger to the extra under test. The colleague's row has another
    // position, so its own insert does not fire the trigger again.
    LocalBackend::shared().sql(
        "create trigger colleague_row after insert on public.budget_team for each row "
        "when (new.pozicio = 'Archívum') execute function public.colleague_row()");
    launchBound(tab.get(), QString(), [&] { return tab->editExtraDialog(std::nullopt); });
    QDialog *d = dialog("crewExtraEditor");
    ASSERT_TRUE(d);
    typeInto(d, "crewExtraLabel", "  Archívum ");
    typeInto(d, "crewExtraAmount", "12 500");
    const int loads = tab->loadsFinished();
    d->findChild<QPushButton *>("crewExtraSave")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() > loads; }));
    LocalBackend::shared().sql("drop function if exists public.colleague_row() cascade");
    // concat_ws leaves out nulls but keeps empty strings, so the leading '|' shows that the name
    // is empty and not null.
    EXPECT_EQ(sqlValue("select concat_ws('|', nev, pozicio, atalany, napidij) from public.budget_team "
                       "where pozicio = 'Archívum'"),
              "|Archívum|12500|0");
    // coalesce keeps the third field in the result: a null amount would be skipped along with its
    // separator.
    EXPECT_EQ(sqlValue("select concat_ws('|', nev, pozicio, coalesce(atalany, 0)) from public.budget_team "
                       "where pozicio = 'Kolléga sora'"),
              "Kolléga|Kolléga sora|0");
    // Removed so that the counts of extras and crew rows further down are not raised by it.
    sqlValue("delete from public.budget_team where pozicio = 'Kolléga sora'");
    // An unreadable amount keeps the dialog open.
    launchBound(tab.get(), QString(), [&] { return tab->editExtraDialog(row(*tab, old)); });
    d = dialog("crewExtraEditor");
    EXPECT_EQ(d->findChild<QLineEdit *>("crewExtraAmount")->text(), "90000");
    typeInto(d, "crewExtraAmount", "sok");
    d->findChild<QPushButton *>("crewExtraSave")->click();
    QApplication::processEvents();
    EXPECT_TRUE(d->isVisible());
    // Amount 0: a nameless crew row in the matrix, its days and day rate cleared.
    typeInto(d, "crewExtraAmount", "0");
    const int loads2 = tab->loadsFinished();
    d->findChild<QPushButton *>("crewExtraSave")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() > loads2; }));
    EXPECT_EQ(daysOf(old), "");
    EXPECT_EQ(column("budget_team", old, "napidij"), "0");
    // "Archívum" is the one extra left, and the old extra has moved over to the crew rows.
    EXPECT_EQ(tab->extras().size(), 1);
    EXPECT_EQ(tab->crew().size(), 1);

    // Offline a new extra fills its temporary row.
    LocalBackend::shared().stop();
    launchBound(tab.get(), QString(), [&] { return tab->editExtraDialog(std::nullopt); });
    d = dialog("crewExtraEditor");
    typeInto(d, "crewExtraLabel", "Offline");
    typeInto(d, "crewExtraAmount", "700");
    const int loads3 = tab->loadsFinished();
    d->findChild<QPushButton *>("crewExtraSave")->click();
    ASSERT_TRUE(spinUntil([&] { return tab->loadsFinished() > loads3; }));
    bool found = false;
    for (const TeamMember &m : tab->extras())
        if (m.pozicio == "Offline" && m.id < 0 && m.atalany.value_or(0) == 700) found = true;
    EXPECT_TRUE(found);
    // The backend is shared, so it is started again before the test ends.
    LocalBackend::shared().start();
}

TEST_F(CrewRowsTest, DialogsPng) {
    // The user id is quoted by hand because crew() puts extra values into the SQL as text. It
    // links the row to a user, which the check for "crewEditLinked" below needs.
    const qint64 id = crew("Nagy Péter", R"({"2027-04-05": 1})", "expected_ot, user_id=2.5, '" + userId + "'");
    sqlValue("insert into public.timesheet_entries (project_id, member_id, datum, tulora, km) values "
             "($1, $2, '2027-04-05', 1.5, 120.6)",
             {project, id});
    crew("Tóth Réka");
    // Gives the fill dialog a phase to offer.
    sqlValue("insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, days) values "
             "($1, $2, 'Forgatás', 'shoot', '2027-04-08', 6)",
             {project, doc});
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            kestrova::appLang().set(lang);
            // Opened anew for each theme and language, after both are set, so the tab and its
            // dialogs are built with them.
            auto tab = open();
            const QString suffix = QStringLiteral("%1_%2").arg(dark ? "dark" : "light", lang);
            // Starts a dialog, saves its picture under a name such as "crewMemberEditor_dark_en"
            // and closes it. Events are processed before the picture so the new size takes effect,
            // and after closing so the dialog is finished before the next one starts.
            const auto shoot = [&](const QString &name, std::function<void()> start) {
                start();
                QDialog *d = dialog(name);
                ASSERT_TRUE(d) << name.toStdString();
                d->adjustSize();
                QApplication::processEvents();
                testing_support::savePng(d, name + "_" + suffix);
                d->reject();
                QApplication::processEvents();
            };
            shoot("crewMemberEditor", [&] { launchBound(tab.get(), QString(), [&] { return tab->editMember(row(*tab, id)); }); });
            shoot("crewRowMenuDialog", [&] {
                launchBound(tab.get(), QString(), [&] { return tab->rowMenu(row(*tab, id), tab->matrix()->config().days); });
            });
            shoot("crewFillPhase", [&] {
                launchBound(tab.get(), QString(), [&] { return tab->fillPhase(row(*tab, id), tab->matrix()->config().days); });
            });
            shoot("crewExtraEditor", [&] { launchBound(tab.get(), QString(), [&] { return tab->editExtraDialog(std::nullopt); }); });
            // The text checks run once, in the Hungarian light pass, as the expected line is
            // Hungarian. The numbers come from the timesheet entry above: 1.5 hours, and 120.6 km
            // shown as 121.
            if (lang == "hu" && !dark) {
                launchBound(tab.get(), QString(), [&] { return tab->editMember(row(*tab, id)); });
                QDialog *d = dialog("crewMemberEditor");
                EXPECT_EQ(d->findChild<QLabel *>("crewEditActualLine")->text(), "1.5 túlóra · 121 km");
                EXPECT_TRUE(d->findChild<QLabel *>("crewEditLinked"));
                d->reject();
                QApplication::processEvents();
            }
        }
    }
    // SetUp applies the light theme just once per process, so without this the tests that follow
    // would run in the dark one.
    kestrova::appLang().set("hu");
    Kvo::apply(ThemeMode::Light);
}

}  // namespace
