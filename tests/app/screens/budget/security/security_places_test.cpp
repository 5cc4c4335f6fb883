// Places on the security schedule: the schedule dialog, the annex fill rule and its memory, the
// base import and annex fill of every load, and the add, edit and delete flows.
#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "core/app_paths.h"
#include "screens/locations/location_picker_dialog.h"
#include "services/frame/error_reporter.h"
#include "services/offline/sync_queue.h"
#include "screens/budget/security/phase_fill_dialog.h"
#include "screens/budget/security/schedule_dialog.h"
#include "security_tab_fixture.h"
#include "services/budget/security/secu_annex_auto_memo.h"
#include "services/frame/run_reported.h"
#include "support/event_markers.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "widgets/kvo_switch.h"
#include "support/sync_replay.h"

using namespace security_tab_test;
using testing_support::TcpRelay;

namespace {

// Finds a top-level window by its object name, counting it only while it is visible. A dialog that
// was closed but not yet deleted reads as nullptr, so the tests use the same call to wait for a
// dialog to open and to wait for it to go.
QWidget *shown(const QString &name) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) return w;
    return nullptr;
}

// Fixture for the place flows. It reads stored rows straight from the database as text, so a check
// covers what was written and not what the tab believes it wrote.
class PlacesTest : public SecurityTabTest {
protected:
    void TearDown() override {
        // A failed ASSERT leaves the test body at once, possibly with a dialog still open. Such
        // dialogs are closed before the base fixture tears down, so the next test's search through
        // the top-level windows does not find them.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w) && w->isVisible()) w->close();
        SecurityTabTest::TearDown();
    }
    // The program's own client, signed in as the test's user (the location picker reads with it).
    void signInTheProgram() {
        auto &lb = LocalBackend::shared();
        // The session goes to the app's support folder, not to the system keychain, and no
        // automatic token refresh runs beside the test.
        backend::ClientOptions options;
        options.storageFolder = AppPaths::appSupportDir();
        options.useKeychain = false;
        options.autoRefresh = false;
        backend::BackendClient &app = backend::BackendClient::init(lb.url(), lb.anonKey(), options);
        runTask(app.initialize());
        runTask(app.auth().signInWithPassword(email, password));
    }
    // One place as text, fields parted by "|". concat_ws leaves out nulls, so the nullable fields
    // wrapped in coalesce show "-" and keep their position, while null day counts vanish
    // altogether: an undated place reads "u|-|t|…", with no slots for prep, shoot and wrap.
    QString placeRow(qint64 id) {
        return sqlValue("select concat_ws('|', nev, coalesce(shoot_start::text, '-'), prep_days, "
                        "shoot_days, wrap_days, has_base, coalesce(base_nev, '-'), "
                        "coalesce(hold_napok::text, '-'), coalesce(location_id::text, '-')) from "
                        "public.security_locations where id = $1",
                        {id});
    }
    // The day counts of a place's lines of one guard type, joined by spaces in id order. Two lines
    // of the same type would give two objects in the text, so an exact match with one object also
    // proves that there is just one line holding counts.
    QString countsOf(qint64 secLoc, const QString &type) {
        return sqlValue("select string_agg(napszamok::text, ' ' order by id) from public.security_lines "
                        "where sec_location_id = $1 and guard_type = $2",
                        {secLoc, type});
    }
};

}  // namespace

// Drives the dialog without running it modally: fields are set directly, the button is clicked and
// result() is read afterwards.
TEST_F(PlacesTest, TheScheduleDialogTable) {
    QWidget host;
    host.setLocale(QLocale(QStringLiteral("hu")));
    {
        // A new free place.
        ScheduleDialog d(std::nullopt, false, &host);
        EXPECT_EQ(d.dateLine()->text(), "Forgatás kezdete");
        EXPECT_EQ(d.prep()->text(), "0");
        EXPECT_EQ(d.shoot()->text(), "1");
        EXPECT_EQ(d.wrap()->text(), "0");
        EXPECT_FALSE(d.baseSwitch()->isChecked());
        EXPECT_FALSE(d.deleteButton());
        // The start is the one thing a new place lacks: the counts have defaults, so setting a
        // date alone turns the button on.
        EXPECT_FALSE(d.saveButton()->isEnabled());
        d.setStart(QDate(2026, 5, 1));
        EXPECT_EQ(d.dateLine()->text(), "Forgatás kezdete: 2026.5.1");
        EXPECT_TRUE(d.saveButton()->isEnabled());
        // Input that is not a number does not block saving, unlike a number out of range. The
        // cleared shoot count falls back to 1, the "x" under wrap to 0, and a name of blanks
        // becomes no name. Had the button gone off, click() would do nothing and there would be no
        // result.
        d.shoot()->clear();
        d.wrap()->setText("x");
        d.baseNev()->setText("  ");
        d.saveButton()->click();
        ASSERT_TRUE(d.result());
        // The fields in order: start, prep, shoot, wrap, base on or off, base name, delete.
        EXPECT_EQ(*d.result(), (SchedResult{QDate(2026, 5, 1), 0, 1, 0, false, std::nullopt, false}));
    }
    {
        // An existing place.
        SecLocation loc(7, 2, 5, QDate(2026, 5, 4), 1);
        loc.hasBase = true;
        loc.baseNev = QStringLiteral("B1");
        ScheduleDialog d(loc, false, &host);
        EXPECT_EQ(d.dateLine()->text(), "Forgatás kezdete: 2026.5.4");
        EXPECT_EQ(d.prep()->text(), "2");
        EXPECT_EQ(d.shoot()->text(), "5");
        EXPECT_EQ(d.wrap()->text(), "1");
        EXPECT_TRUE(d.baseSwitch()->isChecked());
        EXPECT_EQ(d.baseNev()->text(), "B1");
        ASSERT_TRUE(d.deleteButton());
        // A slip: a negative count or one above 999 keeps Mentés off, the field in its error look.
        for (const char *bad : {"-1", "1000"}) {
            // The limits are checked from both sides: 1000 is refused here and 999 accepted right
            // after, which also shows that the error does not stick once the text is valid again.
            d.shoot()->setText(bad);
            EXPECT_FALSE(d.saveButton()->isEnabled()) << bad;
            EXPECT_TRUE(d.shoot()->property("kvoInvalid").toBool());
        }
        d.shoot()->setText("999");
        EXPECT_TRUE(d.saveButton()->isEnabled());
        // The switch off keeps the name, and it comes back.
        d.baseSwitch()->setChecked(false);
        // The dialog is never shown here, so isVisible() would be false for the field in either
        // state. isVisibleTo asks whether it would show if the dialog did.
        EXPECT_FALSE(d.baseNev()->isVisibleTo(&d));
        d.saveButton()->click();
        EXPECT_EQ(*d.result(), (SchedResult{QDate(2026, 5, 4), 2, 999, 1, false, QString("B1"), false}));
    }
    {
        SecLocation loc(7, 2, 5, QDate(2026, 5, 4), 1);
        ScheduleDialog d(loc, false, &host);
        // Deleting also ends in a result. It keeps the start, but the counts 2, 5 and 1 come back
        // as 0 and the last flag is set, so a caller has to look at that flag before it uses the
        // numbers.
        d.deleteButton()->click();
        EXPECT_EQ(*d.result(), (SchedResult{QDate(2026, 5, 4), 0, 0, 0, false, std::nullopt, true}));
        // The same filled-in place, now flagged as new: prefilled dates alone do not bring the
        // delete button. The add flow from the pool relies on this.
        ScheduleDialog isNew(loc, true, &host);
        EXPECT_FALSE(isNew.deleteButton());
    }
    {
        // The picker: on the start or 1 May 2026, from 2020-01-01 to 2035-01-01; dismissed, no change.
        auto *d = new ScheduleDialog(std::nullopt, false, &host);
        d->show();
        // pickStart runs as a task and waits for the user, so the test launches it and then spins
        // the event loop until the calendar appears.
        launchBound(d, QString(), [d] { return d->pickStart(); });
        ASSERT_TRUE(spinUntil([] { return shown("scheduleDatePicker") != nullptr; }));
        auto *calendar = shown("scheduleDatePicker")->findChild<QCalendarWidget *>("calendar");
        EXPECT_EQ(calendar->selectedDate(), QDate(2026, 5, 1));
        EXPECT_EQ(calendar->minimumDate(), QDate(2020, 1, 1));
        EXPECT_EQ(calendar->maximumDate(), QDate(2035, 1, 1));
        shown("scheduleDatePicker")->findChild<QPushButton *>("cancel")->click();
        ASSERT_TRUE(spinUntil([] { return shown("scheduleDatePicker") == nullptr; }));
        // Cancelling leaves the start unset; the preselected 1 May is only where the calendar
        // opens and is not taken over as a choice.
        EXPECT_FALSE(d->start());
        launchBound(d, QString(), [d] { return d->pickStart(); });
        ASSERT_TRUE(spinUntil([] { return shown("scheduleDatePicker") != nullptr; }));
        shown("scheduleDatePicker")->findChild<QCalendarWidget *>("calendar")->setSelectedDate(QDate(2027, 2, 3));
        shown("scheduleDatePicker")->findChild<QPushButton *>("ok")->click();
        // The start is set when the waiting task resumes, which may come after the click returns,
        // hence the wait. It also means the task has taken its answer before the dialog is
        // deleted.
        ASSERT_TRUE(spinUntil([&] { return d->start() == QDate(2027, 2, 3); }));
        delete d;
    }
}

TEST_F(PlacesTest, TheAnnexFillRuleAndItsMemory) {
    using Counts = QList<QPair<QString, double>>;
    // Each case gives the memory and the counts before the fill, then the counts and the memory
    // after it. The flag at the end speaks of the counts only: in the last case the memory grows
    // from one day to two and it is still false.
    const struct {
        const char *name;
        QSet<QString> remembered;
        Counts counts;
        Counts after;
        QSet<QString> rememberedAfter;
        bool changed;
    } cases[] = {
        {"new days get 1 and are remembered", {}, {}, {{"2026-05-10", 1}, {"2026-05-11", 1}},
         {"2026-05-10", "2026-05-11"}, true},
        {"remembered days are never filled again", {"2026-05-10", "2026-05-11"}, {{"2026-05-10", 0}},
         {{"2026-05-10", 0}}, {"2026-05-10", "2026-05-11"}, false},
        {"a positive count stays; -1 becomes 1", {}, {{"2026-05-10", 2}, {"2026-05-11", -1}},
         {{"2026-05-10", 2}, {"2026-05-11", 1}}, {"2026-05-10", "2026-05-11"}, true},
        {"a positive count alone: remembered, unchanged", {"2026-05-11"}, {{"2026-05-10", 2}},
         {{"2026-05-10", 2}}, {"2026-05-10", "2026-05-11"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The annex days are the same two for each case, so the outcome depends only on memory and
        // counts. In the second case both are remembered: the 0 on 05-10 stays 0 and 05-11 gets no
        // entry at all.
        const AnnexAutoFill fill = annexAutoKitoltes({"2026-05-10", "2026-05-11"}, c.remembered, c.counts);
        EXPECT_EQ(fill.counts, c.after);
        EXPECT_EQ(fill.remembered, c.rememberedAfter);
        EXPECT_EQ(fill.changed, c.changed);
    }
    // One line id, two projects and no project: three keys.
    EXPECT_EQ(SecuAnnexAutoMemo::kulcs("p1", -5), "secu_annex_auto_p1_-5");
    EXPECT_NE(SecuAnnexAutoMemo::kulcs("p1", 5), SecuAnnexAutoMemo::kulcs("p2", 5));
    EXPECT_EQ(SecuAnnexAutoMemo::kulcs("", 5), "secu_annex_auto_np_5");
    // The memory kept with the line wins; a line without one has what this computer kept.
    {
        auto store = AppPaths::settings();
        store->setValue(SecuAnnexAutoMemo::kulcs(project, 5), QStringList{"2026-05-10", "2026-05-11"});
        AppPaths::commitSettings(*store);
    }
    SecurityLine kept;
    kept.id = 5;
    EXPECT_EQ(*SecuAnnexAutoMemo::betolt(kept), (QSet<QString>{"2026-05-10", "2026-05-11"}));
    kept.annexAutoNapok = QStringList{"2026-05-12"};
    EXPECT_EQ(*SecuAnnexAutoMemo::betolt(kept), (QSet<QString>{"2026-05-12"}));
    // An empty list is a memory too, and differs from having none: the two days still in the
    // settings are not used, and the result is empty.
    kept.annexAutoNapok = QStringList{};
    EXPECT_TRUE(SecuAnnexAutoMemo::betolt(kept)->isEmpty());
    SecurityLine other;
    other.id = 6;
    // With nothing on the line and nothing in the settings the result is an empty set, so a first
    // fill treats each annex day as new.
    EXPECT_TRUE(SecuAnnexAutoMemo::betolt(other)->isEmpty());
}

TEST_F(PlacesTest, EveryLoadTakesTheBasesAndDaysOfTheAnnexes) {
    // The unit base covers 05-04 to 05-06, three days from its start. The catering annex has a day
    // count of 0, which still means its start day.
    const qint64 malom = makeLocation(QStringLiteral("Malom"));
    annex(malom, QStringLiteral("unit_base"), QStringLiteral("2026-05-04"), 3, QStringLiteral("Fő bázis"));
    annex(malom, QStringLiteral("catering"), QStringLiteral("2026-05-10"), 0);  // one day
    annex(malom, QStringLiteral("parking"), QString(), 2);                      // no start: none
    const qint64 dated = poolPlace(malom, QStringLiteral("2026-05-04"), 0, 2, 0);
    // Inserted directly, with neither a start nor day counts, to show that the base import does
    // not depend on the place having a schedule.
    const qint64 undated = sqlId("insert into public.security_locations (project_id, draft_id, "
                                 "location_id, nev) values ($1, $2, $3, 'u') returning id",
                                 {project, doc, malom});
    // This place already has a base with a name of its own, which the import must leave as it is.
    const qint64 named = poolPlace(malom, QStringLiteral("2026-05-04"), 0, 1, 0, true);
    sqlValue("update public.security_locations set base_nev = 'Parkoló' where id = $1", {named});
    // Two bases at one location, one without a name and one named with blanks. Both fall back to
    // their type, and the place's base name becomes the two joined by a comma.
    const qint64 twice = makeLocation(QStringLiteral("Kettő"));
    annex(twice, QStringLiteral("unit_base"), QStringLiteral("2026-06-01"), 1);
    annex(twice, QStringLiteral("tech_base"), QStringLiteral("2026-06-01"), 1, QStringLiteral("  "));
    const qint64 both = poolPlace(twice, QStringLiteral("2026-06-01"), 0, 1, 0);

    // The tab reaches the backend through a relay that can be cut later, while the SQL checks do
    // not pass through it. The declaration order matters: the tab uses the queue and the client,
    // and the queue holds a plain pointer to the client, so the tab has to be destroyed first.
    TcpRelay relay(LocalBackend::shared().port());
    auto viaRelay = signedInClient(relay.url());
    SyncQueue queue;
    queue.setClient(viaRelay.get());
    auto tab = std::make_unique<BudgetSecurityTab>(*viaRelay, nullptr, &queue);
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning() && tab->view() == "content"; }));
    EXPECT_EQ(placeRow(dated), QStringLiteral("x|2026-05-04|0|2|0|t|Fő bázis|-|%1").arg(malom));
    EXPECT_EQ(placeRow(undated), QStringLiteral("u|-|t|Fő bázis|-|%1").arg(malom));  // also stored
    EXPECT_EQ(placeRow(named), QStringLiteral("x|2026-05-04|0|1|0|t|Parkoló|-|%1").arg(malom));
    EXPECT_TRUE(placeRow(both).contains("|t|unit_base, tech_base|"));
    // Base lines take the base days, day lines the other annex days, night lines nothing.
    EXPECT_EQ(countsOf(dated, "base"), R"({"2026-05-04": 1, "2026-05-05": 1, "2026-05-06": 1})");
    EXPECT_EQ(countsOf(dated, "day"), R"({"2026-05-10": 1})");
    EXPECT_EQ(countsOf(dated, "night"), "{}");

    // A day the user cleared stays empty at later loads.
    const qint64 baseLine = sqlId("select id from public.security_lines where sec_location_id = $1 "
                                  "and guard_type = 'base'", {dated});
    // Takes 05-05 out behind the tab's back, as a user's clearing would leave it. The day is still
    // in the line's memory, so the next load must not put the 1 back.
    sqlValue(R"(update public.security_lines set napszamok = '{"2026-05-04": 1, "2026-05-06": 1}' where id = $1)",
             {baseLine});
    tab->load();
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning(); }));
    EXPECT_EQ(countsOf(dated, "base"), R"({"2026-05-04": 1, "2026-05-06": 1})");
    // Also on a colleague's computer, which remembers nothing: the memory is the line's.
    EXPECT_EQ(sqlValue("select annex_auto_napok::text from public.security_lines where id = $1", {baseLine}),
              R"(["2026-05-04", "2026-05-05", "2026-05-06"])");
    {
        // Removes this computer's own copies of the memory, so that the load below has only the
        // list stored with the line to go by.
        auto store = AppPaths::settings();
        for (const QString &k : store->allKeys())
            if (k.startsWith(QLatin1String("secu_annex_auto_"))) store->remove(k);
        AppPaths::commitSettings(*store);
    }
    tab->load();
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning(); }));
    EXPECT_EQ(countsOf(dated, "base"), R"({"2026-05-04": 1, "2026-05-06": 1})");

    // Offline the annex read fails: nothing changes, and the undated place keeps its base lines.
    relay.cut = true;
    tab->load();
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning(); }));
    EXPECT_EQ(tab->view(), "content");
    // A failed annex read must not be taken for "no annexes", which would take the base away and
    // its line with it.
    EXPECT_EQ(count("security_lines", "sec_location_id = $1 and guard_type = 'base'", {undated}), 1);
    relay.cut = false;
    // Whatever was queued during the cut is now sent. The count is checked again because a delete
    // or a second insert waiting in the queue would only reach the database here.
    testing_support::replayQueue(queue);
    EXPECT_EQ(count("security_lines", "sec_location_id = $1 and guard_type = 'base'", {undated}), 1);
}

TEST_F(PlacesTest, AnAnnexDayIsFilledOnlyOnceItsMemoryIsKept) {
    const qint64 malom = makeLocation(QStringLiteral("Malom"));
    annex(malom, QStringLiteral("catering"), QStringLiteral("2026-05-10"), 0);
    const qint64 a = poolPlace(malom, QStringLiteral("2026-05-04"), 0, 2, 0);
    // The lines exist before the load, so their memory has to be written by an update, which is
    // what the trigger below watches.
    line(a, "day");
    line(a, "night");
    // The memory cannot be written: the day is not filled either (it would be filled again at
    // every load, also after the user clears it).
    auto &lb = LocalBackend::shared();
    // Only an update that alters the memory is refused; one that touches the counts alone would
    // pass. The empty day line after the load therefore shows that the fill did not go ahead on
    // its own. "is distinct from" also catches a change from null, where "<>" would give null and
    // let it through.
    lb.sql("create function public.refuse_lines() returns trigger language plpgsql as $$ begin "
           "if new.annex_auto_napok is distinct from old.annex_auto_napok then "
           "raise exception 'no memory today'; end if; return new; end $$");
    lb.sql("create trigger refuse_lines before update on public.security_lines "
           "for each row execute function public.refuse_lines()");
    auto tab = open();
    EXPECT_EQ(countsOf(a, "day"), "{}");
    allowLineInserts();  // drops the refusal
    tab->load();
    ASSERT_TRUE(spinUntil([&] { return !tab->isLoadRunning(); }));
    // Nothing was remembered at the refused attempt, so the day still counts as new and the next
    // load fills it.
    EXPECT_EQ(countsOf(a, "day"), R"({"2026-05-10": 1})");
}

// Follows the whole chain: kind of place, pool picker, schedule dialog, insert, phase fill. Each
// step waits for its window before touching it, since the flow moves on through the event loop.
TEST_F(PlacesTest, AddingAPoolPlacePrefillsItsDatesAndOpensThePhaseFill) {
    signInTheProgram();
    const qint64 pool = makeLocation(QStringLiteral("Malom"));
    sqlValue("update public.locations set shoot_start = '2026-05-04', prep_days = 1, shoot_days = 5, "
             "wrap_days = 1, hold_napok = '{2026-05-05,2026-05-07}', has_base = true, base_nev = 'B' "
             "where id = $1",
             {pool});
    auto tab = open(QStringLiteral("hu"));
    tab->findChild<QPushButton *>("addLocationButton")->click();
    ASSERT_TRUE(spinUntil([] { return shown("placeKindDialog") != nullptr; }));
    shown("placeKindDialog")->findChild<QPushButton *>("placeFromPool")->click();
    // The picker fills its list after it opens, so the wait is for a first row and not just for
    // the window; without one, index(0, 0) below would be invalid.
    ASSERT_TRUE(spinUntil([] {
        QWidget *w = nullptr;
        for (QWidget *t : QApplication::topLevelWidgets())
            if (qobject_cast<LocationPickerDialog *>(t) && t->isVisible()) w = t;
        return w && w->findChild<QListView *>("locationList")->model()->rowCount() > 0;
    }));
    for (QWidget *t : QApplication::topLevelWidgets()) {
        if (auto *picker = qobject_cast<LocationPickerDialog *>(t); picker && picker->isVisible()) {
            auto *list = picker->findChild<QListView *>("locationList");
            emit list->clicked(list->model()->index(0, 0));
        }
    }
    ASSERT_TRUE(spinUntil([] { return shown("scheduleDialog") != nullptr; }));
    auto *d = static_cast<ScheduleDialog *>(shown("scheduleDialog"));
    EXPECT_EQ(d->shoot()->text(), "7");  // 5 shoot days and 2 hold days
    EXPECT_EQ(d->prep()->text(), "1");
    EXPECT_TRUE(d->baseSwitch()->isChecked());
    EXPECT_FALSE(d->deleteButton());
    d->saveButton()->click();
    ASSERT_TRUE(spinUntil([] { return shown("phaseFillDialog") != nullptr; }));
    const qint64 id = sqlId("select id from public.security_locations where draft_id = $1", {doc});
    // The summed 7 is what gets stored, with the hold days kept beside it: 7 days from 05-04 run
    // to 05-10, and 05-05 and 05-07 lie within them.
    EXPECT_EQ(placeRow(id), QStringLiteral("Malom|2026-05-04|1|7|1|t|B|{2026-05-05,2026-05-07}|%1").arg(pool));
    EXPECT_EQ(tab->locs().size(), 1);
    // Dismisses the last dialog so that the add flow can finish while the tab still exists.
    static_cast<QDialog *>(shown("phaseFillDialog"))->reject();
}

TEST_F(PlacesTest, ACustomPlaceOfBlanksAddsNothingAndAClosedTabEndsQuietly) {
    signInTheProgram();
    auto tab = open();
    tab->findChild<QPushButton *>("addLocationButton")->click();
    ASSERT_TRUE(spinUntil([] { return shown("placeKindDialog") != nullptr; }));
    shown("placeKindDialog")->findChild<QPushButton *>("placeCustom")->click();
    ASSERT_TRUE(spinUntil([] { return shown("customPlaceDialog") != nullptr; }));
    shown("customPlaceDialog")->findChild<QLineEdit *>("customPlaceName")->setText("   ");
    shown("customPlaceDialog")->findChild<QPushButton *>("customPlaceSave")->click();
    ASSERT_TRUE(spinUntil([] { return shown("customPlaceDialog") == nullptr; }));
    // A check that something did not open proves little straight after the click. The posted
    // events are run first, so a schedule dialog on its way would have appeared.
    ASSERT_TRUE(testing_support::spinPosted());
    EXPECT_EQ(shown("scheduleDialog"), nullptr);
    EXPECT_EQ(count("security_locations", "draft_id = $1", {doc}), 0);

    // The tab goes while the pool picker is open: the flow ends without a word.
    tab->findChild<QPushButton *>("addLocationButton")->click();
    ASSERT_TRUE(spinUntil([] { return shown("placeKindDialog") != nullptr; }));
    shown("placeKindDialog")->findChild<QPushButton *>("placeFromPool")->click();
    ASSERT_TRUE(spinUntil([] {
        for (QWidget *t : QApplication::topLevelWidgets())
            if (qobject_cast<LocationPickerDialog *>(t) && t->isVisible()) return true;
        return false;
    }));
    // Taken just before the tab goes, so reports from earlier steps do not count against the
    // closing.
    const auto reported = reportsOf(QString());
    // Destroys the tab while its add flow is still waiting for the picker's answer. The events
    // posted by that are then run, so a late report or insert would show in the two checks below.
    tab.reset();
    ASSERT_TRUE(testing_support::spinPosted());
    EXPECT_EQ(reportsOf(QString()), reported);
    EXPECT_EQ(count("security_locations", "draft_id = $1", {doc}), 0);
}

// The edit saves start, the three day counts, the base switch and the base name. The place's own
// name and its hold day are not among them and must come through unchanged.
TEST_F(PlacesTest, EditingSavesTheSixColumnsAndDeletingTakesTheLinesFirst) {
    const qint64 a = place("Régi név");
    sqlValue("update public.security_locations set hold_napok = '{2026-05-05}' where id = $1", {a});
    line(a, "day", R"({"2026-05-04": 1})");
    line(a, "night");
    auto tab = open();
    tab->editLoc(a);
    ASSERT_TRUE(spinUntil([] { return shown("scheduleDialog") != nullptr; }));
    auto *d = static_cast<ScheduleDialog *>(shown("scheduleDialog"));
    d->prep()->setText("2");
    d->baseSwitch()->setChecked(true);
    d->baseNev()->setText(" Bázis ");
    d->saveButton()->click();
    ASSERT_TRUE(spinUntil([&] { return placeRow(a).contains("|t|Bázis|") && !tab->isLoadRunning(); }));
    // Only prep and the base were edited: the base name is stored without its outer blanks, and
    // shoot and wrap are written back as they were.
    EXPECT_EQ(placeRow(a), "Régi név|2026-05-04|2|1|0|t|Bázis|{2026-05-05}|-");
    // Switching the base on brings a base line beside the day and night lines, hence three. The
    // delete log below counts on the same three.
    ASSERT_TRUE(spinUntil([&] { return tab->lines().size() == 3 && !tab->isLoadRunning(); }));

    // Delete: the lines go first (the place's delete would cascade them, so the order is read
    // from the backend's log of statements through a trigger).
    LocalBackend::shared().sql("create table public.secu_delete_log (what text, at timestamptz default clock_timestamp())");
    // With "security definer" the function writes the log with its owner's rights, so the
    // signed-in user who deletes needs none on that table. Returning old lets the delete go on; a
    // null from a before trigger would cancel it.
    LocalBackend::shared().sql(
        "create function public.log_secu_delete() returns trigger language plpgsql security definer as $$ "
        "begin insert into public.secu_delete_log (what) values (tg_table_name); return old; end $$");
    LocalBackend::shared().sql("create trigger log_lines before delete on public.security_lines for each row "
                               "execute function public.log_secu_delete()");
    LocalBackend::shared().sql("create trigger log_places before delete on public.security_locations for each row "
                               "execute function public.log_secu_delete()");
    tab->editLoc(a);
    ASSERT_TRUE(spinUntil([] { return shown("scheduleDialog") != nullptr; }));
    static_cast<ScheduleDialog *>(shown("scheduleDialog"))->deleteButton()->click();
    ASSERT_TRUE(spinUntil([&] { return tab->locs().isEmpty() && !tab->isLoadRunning(); }));
    // One entry per deleted row. Had the place gone first, its own trigger would have fired before
    // the cascade reached the lines, and security_locations would head the list.
    EXPECT_EQ(sqlValue("select string_agg(what, ',' order by at) from public.secu_delete_log"),
              "security_lines,security_lines,security_lines,security_locations");
    // The backend is shared between tests. Dropping the function with cascade takes both triggers
    // along; left in place, they would make later deletes write to a table that is gone.
    LocalBackend::shared().sql("drop table public.secu_delete_log");
    LocalBackend::shared().sql("drop function public.log_secu_delete() cascade");
}

// Saves three pictures for each pairing of theme and language, twelve in all. Nothing compares
// them; the test fails only if a dialog does not open or close.
TEST_F(PlacesTest, DialogPictures) {
    SecLocation loc(7, 2, 5, QDate(2026, 5, 4), 1);
    loc.hasBase = true;
    loc.baseNev = QStringLiteral("Fő bázis");
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString &lang : {QStringLiteral("hu"), QStringLiteral("en")}) {
            // The language is set in two places: the app-wide setting, and the locale of the host
            // widget, which is the parent of the two schedule dialogs.
            kestrova::appLang().set(lang);
            QWidget host;
            host.setLocale(QLocale(lang));
            const QString suffix = QStringLiteral("%1_%2").arg(dark ? "dark" : "light", lang);
            {
                ScheduleDialog d(std::nullopt, false, &host);
                // The dialog is drawn without being shown, so it has to be brought to the size its
                // content asks for first.
                d.adjustSize();
                testing_support::savePng(&d, "budget_security_schedule_new_" + suffix);
            }
            {
                ScheduleDialog d(loc, false, &host);
                d.adjustSize();
                testing_support::savePng(&d, "budget_security_schedule_edit_" + suffix);
            }
            auto tab = open(lang);
            tab->findChild<QPushButton *>("addLocationButton")->click();
            ASSERT_TRUE(spinUntil([] { return shown("placeKindDialog") != nullptr; }));
            testing_support::savePng(shown("placeKindDialog"), "budget_security_place_kind_" + suffix);
            // Closes the chooser and waits until it is gone, so the next round does not find this
            // one under the same name.
            static_cast<QDialog *>(shown("placeKindDialog"))->reject();
            ASSERT_TRUE(spinUntil([] { return shown("placeKindDialog") == nullptr; }));
        }
    }
    // The theme applies beyond this test, so the light one is put back for whatever runs next.
    Kvo::apply(ThemeMode::Light);
}
