// The recce editor's screen against the local backend and the outside stand-ins: the toolbar's
// enable rules and links, the time field's input rule, the date summary and the day headers,
// the date picker, the weather runs, the map split, the contacts, the delete, and pictures.
#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeEdit>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "recce_screen_fixture.h"
#include "screens/recce/ido_formatter.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/stop_row.h"
#include "services/geo/sun_times.h"
#include "services/recce/recce_service.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "theme/theme.h"
#include "widgets/multi_date_picker.h"

using namespace recce_screen_test;
using namespace std::chrono_literals;

namespace {

class RecceLayoutTest : public RecceScreenTest {
protected:
    // The current language is remembered before Hungarian is forced, since it is an
    // application-wide setting and the expected labels below are Hungarian literals.
    void SetUp() override {
        RecceScreenTest::SetUp();
        lang_ = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    // Language and theme outlive a single test, so both are put back here even if a test stopped
    // at a failed assertion. The light theme is set outright because the picture test leaves the
    // dark one on.
    void TearDown() override {
        kestrova::appLang().set(lang_);
        Kvo::apply(ThemeMode::Light);
        RecceScreenTest::TearDown();
    }
    // The editor keeps a callback into this fixture and a pointer to its autosave object, so it
    // must be destroyed before the fixture. Holding the returned pointer in a local of the test
    // body ensures that.
    std::unique_ptr<RecceEditor> open(qint64 id, int width = 1000, int height = 900) {
        auto editor = std::make_unique<RecceEditor>(
            *client, id, [this] { ++backs; }, &autosave);
        editor->resize(width, height);
        editor->show();
        return editor;
    }
    // Returns an editor that has finished loading, so that a test can change its state without the
    // opening work cutting in. A failed wait is only recorded, and the editor is returned all the
    // same.
    std::unique_ptr<RecceEditor> openReady(qint64 id, int width = 1000, int height = 900) {
        auto editor = open(id, width, height);
        EXPECT_TRUE(spinUntil([&] { return editor->view() == QLatin1String("editor"); }));
        // Opening a recce with stops recalculates it once.
        const int runs = editor->state().stops.isEmpty() ? 0 : 1;
        // Both the exact count and the cleared running flag are awaited, so the opening
        // recalculation cannot land among the test's own steps. Without stops the expected count
        // is 0.
        EXPECT_TRUE(spinUntil([&] {
            return editor->state().recalcCount == runs && !editor->state().recalcRunning;
        }));
        return editor;
    }
    // Inserts a stop straight into the table and returns its id. Leaving out the position stores
    // nulls; the float8 casts give those parameters a type even when they carry no value.
    qint64 placedStop(qint64 recceId, int nap, int sorrend, const QString &nev,
                      const QVariant &cim, const QVariant &lat = {}, const QVariant &lng = {}) {
        return sqlId(QStringLiteral("insert into public.recce_stops (recce_id, nap, sorrend, "
                                    "megnevezes, cim, lat, lng) values ($1, $2, $3, $4, $5, "
                                    "$6::float8, $7::float8) returning id"),
                     {recceId, nap, sorrend, nev, cim, lat, lng});
    }
    // Looks a widget up by object name and reports the missing name on failure. It has to use
    // EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a value.
    template <typename T>
    static T *child(QWidget *w, const QString &name) {
        T *found = w->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Raised by the callback given to the editor; the delete test reads it to tell whether the
    // editor asked to be left.
    int backs = 0;
    QString lang_;
    testing_support::OutsideServices outside;
};

// ---- Toolbar

TEST_F(RecceLayoutTest, ToolbarEnablesFollowTheStopsAndBusyAndTheLinksTheirAddresses) {
    const qint64 r = recce("Gombok", "2024-05-03");
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    auto *plan = child<QPushButton>(editor.get(), "planRouteButton");
    auto *recheck = child<QPushButton>(editor.get(), "recheckButton");
    auto *link = child<QPushButton>(editor.get(), "routeLinkButton");
    // An empty address leaves the stop's cim unset instead of storing an empty string, so a stop
    // without an address can be built too.
    auto stopWith = [](qint64 id, int nap, const QString &cim) {
        RecceStop stop(id, 0, QStringLiteral("m"));
        stop.nap = nap;
        if (!cim.isEmpty()) stop.cim = cim;
        return stop;
    };
    const struct {
        int stops;
        bool busy;
        bool plan, recheck;
    } rows[] = {{0, false, false, false}, {0, true, false, false}, {1, false, false, true},
                {1, true, false, false},  {2, false, true, true},  {2, true, false, false}};
    // The plan button keeps its width while busy (its ring stands in for the icon): the toolbar
    // does not move, and is never drawn with the button cut before it has moved back.
    const QSize planHint = plan->sizeHint();
    // One stop is enough to recheck, while planning needs two. Busy switches both off but leaves
    // the link alone, so the row with 2 stops and busy still expects an enabled link.
    for (const auto &row : rows) {
        s.stops.clear();
        for (int i = 0; i < row.stops; ++i)
            s.stops << stopWith(i + 1, 1, QStringLiteral("Cím %1").arg(i));
        s.busy = row.busy;
        // The stops and the busy flag are written directly into the state, so the signal has to be
        // sent by hand before the toolbar can be expected to match them.
        emit s.rebuilt();
        SCOPED_TRACE(testing::Message() << row.stops << " stops, busy " << row.busy);
        EXPECT_EQ(plan->isEnabled(), row.plan);
        EXPECT_EQ(recheck->isEnabled(), row.recheck);
        EXPECT_EQ(link->isEnabled(), row.stops >= 2);  // the link does not follow busy
        // Visibility is asked relative to the editor, so the answer does not depend on whether the
        // window itself is on screen.
        EXPECT_EQ(editor->findChild<QWidget *>("planProgress")->isVisibleTo(editor.get()),
                  row.busy);
        EXPECT_EQ(plan->sizeHint(), planHint);
    }
    s.busy = false;
    // Fewer than two stop addresses: no toolbar link, whatever the pick-up and drop-off.
    s.pickupCtrl.setText(QStringLiteral("Bázis"));
    s.dropoffCtrl.setText(QStringLiteral("Szálloda"));
    // The second address is a single space and counts as none. That leaves one usable address out
    // of two stops, so the link stays off although pick-up and drop-off are both filled in.
    s.stops = {stopWith(1, 1, QStringLiteral("Malom u. 2.")), stopWith(2, 1, QStringLiteral(" "))};
    emit s.rebuilt();
    EXPECT_FALSE(link->isEnabled());
    EXPECT_EQ(editor->routeLink(), std::nullopt);
    // The new stop is on day 2: the toolbar link spans the days, joins the two real addresses and
    // skips the blank one between them. Pick-up and drop-off do not appear in it.
    s.stops << stopWith(3, 2, QStringLiteral("Fő tér 1."));
    emit s.rebuilt();
    EXPECT_TRUE(link->isEnabled());
    EXPECT_TRUE(editor->routeLink()->endsWith("/maps/dir/Malom%20u.%202./F%C5%91%20t%C3%A9r%201."))
        << editor->routeLink()->toStdString();
    // A day with only its pick-up and drop-off still has a day link.
    s.stops = {stopWith(1, 1, QString())};
    // Unlike the toolbar link, the day link counts pick-up and drop-off as places. The only stop
    // has no address, so the route is just Bázis to Szálloda.
    EXPECT_TRUE(editor->dayRouteLink(1)->endsWith("/maps/dir/B%C3%A1zis/Sz%C3%A1lloda"));
    // Without the drop-off a single place is left, which is no route, so the day link is empty as
    // well.
    s.dropoffCtrl.setText(QString());
    EXPECT_EQ(editor->dayRouteLink(1), std::nullopt);
}

// ---- Time field

TEST_F(RecceLayoutTest, TimeFieldInputRuleClockAndAnInvalidTimeKeepsTheStoredOne) {
    const struct {
        const char *typed, *shown;
    } rows[] = {{"ab8c", "8"},      {"0830", "08:30"}, {"830", "83:0"}, {"8", "8"},
                {"12:345", "12:34"}, {"9:15", "9:15"}, {"9:", "9:"},    {"1:2:3", "1:23"},
                {"08:3x0", "08:30"}, {"", ""}};
    // Characters other than digits and a colon are dropped, and only the first colon stays: 1:2:3
    // becomes 1:23. Without a typed colon one is put after the second digit, so 830 turns into
    // 83:0 and not 8:30. Minutes are cut to two digits, as in 12:345 to 12:34.
    for (const auto &row : rows) {
        const IdoFormatter::Value v =
            IdoFormatter::formatEditUpdate(QString(), QString::fromUtf8(row.typed));
        EXPECT_EQ(v.text, QString::fromUtf8(row.shown)) << row.typed;
        // The cursor lands at the end of the rewritten text, behind a colon that was put in, so
        // the next typed digit goes on from there.
        EXPECT_EQ(v.cursor, v.text.size());
    }
    // Empty and half-typed texts such as 8 and 9: pass, so a field is not marked invalid while the
    // user is still on the way to a full time.
    for (const char *t : {"", "8", "9:", "9:15", "23:59", "0:00"})
        EXPECT_TRUE(IdoFormatter::isTime(QString::fromUtf8(t))) << t;
    // Hours end at 23 and minutes at 59. The 83:0 that the formatter makes of 830 is refused here,
    // which is how such a slip becomes visible.
    for (const char *t : {"83:0", "24:00", "25:70", "9:60"})
        EXPECT_FALSE(IdoFormatter::isTime(QString::fromUtf8(t))) << t;

    const qint64 r = recce("Idők", "2024-05-03");
    // The time is stored before the editor opens, so it arrives by the normal load. It has a
    // one-digit hour, which must be shown unpadded.
    sqlValue("update public.recces set pickup_ido = '7:30' where id = $1", {r});
    auto editor = openReady(r);
    auto *field = child<QLineEdit>(editor.get(), "pickupIdoField");
    EXPECT_EQ(field->text(), "7:30");
    // Typed as a user types: 9, colon, 1, 5 stays 9:15 and is saved as such.
    field->setFocus();
    // Selecting everything makes the first typed key replace the old time instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, "9:15");
    EXPECT_EQ(field->text(), "9:15");
    EXPECT_EQ(editor->state().pickupIdoCtrl.text(), "9:15");
    EXPECT_TRUE(editor->state().headerDirty);
    // Nothing here calls a save: the header was marked dirty by the typing, and the wait lets the
    // automatic save reach the database.
    ASSERT_TRUE(spinUntil([&] { return column("recces", r, "pickup_ido") == "9:15"; }));
    // 25:70 shows red and is not written over the stored time.
    field->selectAll();
    // Typed without a colon, so the input rule supplies it and the field ends at 25:70.
    QTest::keyClicks(field, "2570");
    EXPECT_EQ(field->text(), "25:70");
    EXPECT_TRUE(field->property("invalidTime").toBool());
    // The save is run to its end explicitly. An unchanged column afterwards therefore means that
    // the invalid time was held back, not that saving had yet to happen.
    runTask(editor->state().saveHeader());
    EXPECT_EQ(column("recces", r, "pickup_ido"), "9:15");

    // The clock opens at 23:59 for 25:70; a picked 7:05 is written 07:05.
    QCoro::Task<> pick = editor->pickTime();
    // The task is now suspended on its open dialog. The dialog must be answered before runTask is
    // called on the task, or there would be nothing to let it finish.
    QDialog *clock = waitDialog("timePickerDialog");
    ASSERT_NE(clock, nullptr);
    auto *time = child<QTimeEdit>(clock, "timeEdit");
    // Hour 25 and minute 70 are both out of range and come out as the highest allowed values, 23
    // and 59.
    EXPECT_EQ(time->time(), QTime(23, 59));
    time->setTime(QTime(7, 5));
    click(clock, "okButton");
    runTask(std::move(pick));
    EXPECT_EQ(field->text(), "07:05");
    EXPECT_FALSE(field->property("invalidTime").toBool());
    // Read without waiting, so the picked time has to be stored by the time the pickTime task
    // completes.
    EXPECT_EQ(column("recces", r, "pickup_ido"), "07:05");
    // Dismissing the clock changes nothing.
    QCoro::Task<> again = editor->pickTime();
    clock = waitDialog("timePickerDialog");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(child<QTimeEdit>(clock, "timeEdit")->time(), QTime(7, 5));
    clock->reject();
    runTask(std::move(again));
    EXPECT_EQ(field->text(), "07:05");
}

// ---- Dates

TEST_F(RecceLayoutTest, DaysSummaryDayHeadersAndTheDatePicker) {
    // The summary needs only a state object, so no editor is opened for this part and the dates
    // are set directly.
    RecceEditorState s(*client, recce("Napok"), &autosave);
    const QDate d(2025, 3, 7);
    // Builds n days in a row from 7 March 2025; days(3) gives the 7th, 8th and 9th.
    auto days = [&](int n) {
        QList<QDate> out;
        for (int i = 0; i < n; ++i) out << d.addDays(i);
        return out;
    };
    EXPECT_EQ(RecceEditor::daysSummary(s, true), "—");
    s.datum = d;
    // With a start date but no list of days, the full date is shown without a count.
    EXPECT_EQ(RecceEditor::daysSummary(s, true), "2025.3.7");
    s.napok = days(3);
    // For several days the year is written once, after the count, and each day follows as month
    // and day. The flag selects Hungarian or English wording.
    EXPECT_EQ(RecceEditor::daysSummary(s, true), "3 nap: 2025. 3.7, 3.8, 3.9");
    EXPECT_EQ(RecceEditor::daysSummary(s, false), "3 days: 2025. 3.7, 3.8, 3.9");
    // At most six days are listed. The seventh is replaced by an ellipsis while the count in front
    // still says 7.
    s.napok = days(7);
    EXPECT_EQ(RecceEditor::daysSummary(s, true),
              "7 nap: 2025. 3.7, 3.8, 3.9, 3.10, 3.11, 3.12…");
    s.napok = days(6);
    // The boundary case: exactly six days fit, so no ellipsis may appear.
    EXPECT_EQ(RecceEditor::daysSummary(s, true),
              "6 nap: 2025. 3.7, 3.8, 3.9, 3.10, 3.11, 3.12");

    // Day headers only with two or more days, also for a day without stops.
    const qint64 one = recce("Egy nap", "2025-03-07");
    stop(one, 1, "Malom");
    auto editor = openReady(one);
    EXPECT_TRUE(editor->findChildren<RecceDayHeader *>().isEmpty());
    // Day 2 has a weather text but gets no stop below, so its header can only come from the list
    // of days.
    const qint64 three = sqlId("insert into public.recces (team_id, project_id, nev, datum, "
                               "datum_vege, napok, day_weather) values ($1, $2, 'Három', "
                               "'2025-03-07', '2025-03-09', '[\"2025-03-07\",\"2025-03-08\","
                               "\"2025-03-09\"]', '{\"2\": \"Foggy\"}') returning id",
                               {team, project});
    stop(three, 1, "Malom");
    stop(three, 1, "Gyár");
    stop(three, 3, "Tó");
    // The new editor is opened before the assignment destroys the previous one, so both exist for
    // a moment. The headers are searched in the new one only.
    editor = openReady(three);
    // The texts gathered below are compared position by position, so this list is expected in day
    // order.
    const QList<RecceDayHeader *> headers = editor->findChildren<RecceDayHeader *>();
    ASSERT_EQ(headers.size(), 3);
    QStringList counts, pills, dates, weather;
    for (RecceDayHeader *h : headers) {
        counts << h->findChild<QLabel *>("dayCount")->text();
        pills << h->findChild<QLabel *>("dayPill")->text();
        dates << h->findChild<QLabel *>("dayDate")->text();
        weather << h->findChild<QLabel *>("dayWeather")->text();
    }
    EXPECT_EQ(counts, (QStringList{"· 2 megálló", "· 0 megálló", "· 1 megálló"}));
    EXPECT_EQ(pills, (QStringList{"1. nap", "2. nap", "3. nap"}));
    EXPECT_EQ(dates, (QStringList{"2025.3.7", "2025.3.8", "2025.3.9"}));
    EXPECT_EQ(weather, (QStringList{"", "Foggy", ""}));
    {
        // The language is switched before the second editor is built, so its headers are made in
        // English. This also covers the singular, 1 stop against 2 stops, which the Hungarian
        // wording does not distinguish.
        kestrova::appLang().set(QStringLiteral("en"));
        auto english = openReady(three);
        QStringList en;
        for (RecceDayHeader *h : english->findChildren<RecceDayHeader *>())
            en << h->findChild<QLabel *>("dayCount")->text();
        EXPECT_EQ(en, (QStringList{"· 2 stops", "· 0 stops", "· 1 stop"}));
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    // The expected hours come from the same SunTimes code, so this checks that the header of day 2
    // uses its own date, 8 March, and not the start date.
    const SunTimes sun = SunTimes::forDate(QDate(2025, 3, 8));
    EXPECT_EQ(headers[1]->findChild<QLabel *>("daySun")->text(), sun.sunrise + "–" + sun.sunset);

    // The picker: 12, 13 and 14 May set the start and the end; one day leaves the end empty.
    RecceEditorState &st = editor->state();
    // The second round starts from the three days saved by the first, so it also shows that going
    // back to one day clears the end date.
    for (const QList<QDate> &picked :
         {QList<QDate>{QDate(2025, 5, 12), QDate(2025, 5, 13), QDate(2025, 5, 14)},
          QList<QDate>{QDate(2025, 5, 20)}}) {
        QCoro::Task<> task = editor->pickDays();
        auto *picker = qobject_cast<MultiDatePicker *>(waitDialog("multiDatePicker"));
        ASSERT_NE(picker, nullptr);
        // Toggling each preselected day switches it off, so the selection holds exactly the picked
        // days once the next loop has run.
        for (const QDate &day : picker->selectedDays()) picker->toggle(day);
        for (const QDate &day : picked) picker->toggle(day);
        picker->accept();
        runTask(std::move(task));
        EXPECT_EQ(st.napok, picked);
        EXPECT_EQ(st.datum, picked.first());
        EXPECT_EQ(st.datumVege, picked.size() > 1 ? std::optional<QDate>(picked.last())
                                                  : std::nullopt);
        // The state changes at once but the row follows with the save. Waiting here also keeps the
        // first round's save from overlapping the second round.
        ASSERT_TRUE(spinUntil([&] {
            return column("recces", three, "datum") == RecceService::dateKey(picked.first());
        }));
    }
    // The end date written in the first round has to be nulled in the row too, not merely left out
    // of the update.
    EXPECT_EQ(column("recces", three, "datum_vege"), "<null>");
    // The stops on day 3 keep three days.
    EXPECT_EQ(st.napokSzama(), 3);
}

// ---- Weather

TEST_F(RecceLayoutTest, WeatherRunsAskPerDayKeepOldTextsOnFailureAndAnOvertakenRunAppliesNothing) {
    const QDate today = QDate::currentDate();
    const qint64 r = sqlId("insert into public.recces (team_id, project_id, nev, napok, "
                           "day_weather, idojaras) values ($1, $2, 'Idő', $3::jsonb, "
                           "'{\"1\": \"Régi\"}', 'Kézi') returning id",
                           {team, project,
                            QStringLiteral("[\"%1\",\"%2\",\"%3\"]")
                                .arg(RecceService::dateKey(today),
                                     RecceService::dateKey(today.addDays(1)),
                                     RecceService::dateKey(today.addDays(2)))});
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    // Logging starts before the first weather run, because the number of saves is later counted
    // over all of them together.
    RequestLog log(*client);

    // No start date: nothing is asked.
    s.datum.reset();
    // Requests made while the editor was opening are dropped, so the log holds only what the next
    // run asks.
    outside.clearLog();
    // The list of days still holds three entries, yet the missing start date alone is enough to
    // stop the run before any request.
    runTask(s.fetchWeather());
    EXPECT_TRUE(outside.requests("openmeteo").isEmpty());
    s.datum = today;

    // Located stops on days 1 and 3 (the later one of day 1 is not used); day 2 asks at the
    // first located stop of the list.
    RecceStop a(1, 0, QStringLiteral("a")), b(2, 1, QStringLiteral("b")),
        c(3, 0, QStringLiteral("c")), d(4, 0, QStringLiteral("d"));
    a.nap = 1;  // no position
    b.nap = 1, b.lat = 47.1, b.lng = 19.1;
    c.nap = 3, c.lat = 46.25, c.lng = 20.5;
    d.nap = 1, d.lat = 48.0, d.lng = 21.0;
    // Stop a comes first but has no position, so day 1 asks at b and not at d, which stands later.
    // Day 3 asks at c. Day 2 has no stop and falls back to b, the first located one in the list.
    s.stops = {a, b, c, d};
    outside.clearLog();
    runTask(s.fetchWeather());
    QStringList places;
    for (const auto &req : outside.requests("openmeteo"))
        places << req.value("latitude") + "," + req.value("longitude") + "@" +
                      req.value("start_date");
    EXPECT_EQ(places, (QStringList{"47.1,19.1@" + RecceService::dateKey(today),
                                   "47.1,19.1@" + RecceService::dateKey(today.addDays(1)),
                                   "46.25,20.5@" + RecceService::dateKey(today.addDays(2))}));
    EXPECT_EQ(s.weatherByDay.size(), 3);
    // The general weather field takes the text of day 1, replacing the hand-written one that was
    // loaded.
    EXPECT_EQ(s.idojarasCtrl.text(), s.weatherByDay.value(1));
    EXPECT_FALSE(s.weatherLoading);

    // No located stop: every day at the fixed place.
    s.stops = {a};
    outside.clearLog();
    runTask(s.fetchWeather());
    for (const auto &req : outside.requests("openmeteo"))
        EXPECT_EQ(req.value("latitude") + "," + req.value("longitude"), "47.4979,19.0402");

    // Only day 2 answers: day 2 alone, the weather field kept, and saved.
    s.idojarasCtrl.setText(QStringLiteral("Kézi"));
    // The scripted answers are used up in order, one per request and so one per day: days 1 and 3
    // fail, and day 2 gets a forecast.
    outside.script("openmeteo", {{"status", 500}});
    outside.script("openmeteo", {{"json", QJsonObject{{"daily", QJsonObject{
                                                          {"weather_code", QJsonArray{61}},
                                                          {"temperature_2m_max", QJsonArray{20.6}},
                                                          {"temperature_2m_min", QJsonArray{9.4}}}}}}});
    outside.script("openmeteo", {{"status", 500}});
    runTask(s.fetchWeather());
    // A run with at least one answer replaces the whole map, so the earlier texts of days 1 and 3
    // are gone. The temperatures are rounded: 20.6 gives 21 and 9.4 gives 9.
    EXPECT_EQ(s.weatherByDay, (QMap<int, QString>{{2, "Rainy. High: 21°C Low: 9°C"}}));
    // Day 1 got no text this time, so there is nothing to put in the field and the typed words
    // stay.
    EXPECT_EQ(s.idojarasCtrl.text(), "Kézi");
    ASSERT_TRUE(spinUntil([&] {
        return sqlValue("select day_weather::text from public.recces where id = $1", {r}) ==
               "{\"2\": \"Rainy. High: 21°C Low: 9°C\"}";
    }));

    // Every request fails: the texts stay and nothing is saved.
    // The three runs that got texts saved once each.
    ASSERT_TRUE(spinUntil([&] { return log.count("PATCH /rest/v1/recces") == 3; }));
    const int patches = 3;
    // Three failures, one for each day, so that no answer at all comes back.
    outside.script("openmeteo", {{"status", 500}, {"times", 3}});
    runTask(s.fetchWeather());
    EXPECT_EQ(s.weatherByDay, (QMap<int, QString>{{2, "Rainy. High: 21°C Low: 9°C"}}));
    EXPECT_FALSE(s.weatherLoading);
    runTask(RecceService(*client).fetchRecce(r));  // a marker request after the run
    EXPECT_EQ(log.count("PATCH /rest/v1/recces"), patches);

    // New days picked while a run of three days is under way: that run applies nothing.
    outside.clearScripts();
    // Calling the coroutine already starts it, so this run has taken up the three days before the
    // list is shortened on the next line.
    QCoro::Task<> overtaken = s.fetchWeather();
    s.napok = {today};
    QCoro::Task<> newer = s.fetchWeather();
    runTask(std::move(newer));
    // The older run is finished last. If it still applied its result, days 2 and 3 would reappear
    // in the map checked below.
    runTask(std::move(overtaken));
    EXPECT_EQ(s.weatherByDay.keys(), (QList<int>{1}));
    EXPECT_FALSE(s.weatherLoading);
    ASSERT_TRUE(spinUntil([&] {
        return sqlValue("select day_weather::text from public.recces where id = $1", {r})
            .startsWith("{\"1\":");
    }));
    runTask(RecceService(*client).fetchRecce(r));
    // The stored row is checked as well as the state, since a late save by the overtaken run would
    // bring day 3 back only there.
    EXPECT_FALSE(
        sqlValue("select day_weather::text from public.recces where id = $1", {r}).contains("\"3\""));
}

// ---- Map split and contacts

TEST_F(RecceLayoutTest, TheMapHandleStopsAtItsLimitsAndContactRowsKeepTheirTexts) {
    const qint64 r = recce("Kontaktok", "2024-05-03");
    auto editor = openReady(r, 1600);
    RecceEditorState &s = editor->state();
    EXPECT_FALSE(child<QWidget>(editor.get(), "mapPanel")->isVisible());
    editor->toggleMap();
    auto *panel = child<QWidget>(editor.get(), "mapPanel");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), 480);
    // The handle sits on the panel's left side, so a negative distance widens it: 480 + 2000 is
    // held at 900. The next drags give 900 - 100 = 800, and 800 - 5000 held at 320.
    editor->dragMapHandle(-2000);
    EXPECT_EQ(s.mapWidth, 900);
    editor->dragMapHandle(100);
    EXPECT_EQ(s.mapWidth, 800);
    editor->dragMapHandle(5000);
    EXPECT_EQ(s.mapWidth, 320);
    // Dragged by the handle itself.
    auto *handle = child<QWidget>(editor.get(), "mapResizeHandle");
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(5, 100));
    // The move is built by hand to carry the held left button: a move event has no button of its
    // own, only the set of buttons that are down. From x 5 to -35 is 40 to the left, so 320
    // becomes 360.
    QMouseEvent move(QEvent::MouseMove, QPointF(-35, 100), handle->mapToGlobal(QPointF(-35, 100)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-35, 100));
    EXPECT_EQ(s.mapWidth, 360);
    // The panel takes its new width when the layout has run, which a busy machine may delay.
    EXPECT_TRUE(spinUntil([&] { return child<QWidget>(editor.get(), "mapPanel")->width() == 360; }))
        << child<QWidget>(editor.get(), "mapPanel")->width();
    editor->toggleMap();
    EXPECT_FALSE(panel->isVisible());
    editor.reset();
    editor = openReady(r, 1600);
    // Width and visibility belong to one opened editor and are not stored: the new one is back at
    // 480 and closed, not at the dragged 360.
    EXPECT_EQ(editor->state().mapWidth, 480);
    EXPECT_FALSE(editor->state().showMap);

    // An added empty row writes nothing.
    RecceEditorState &t = editor->state();
    RequestLog log(*client);
    click(editor.get(), "addContactButton");
    EXPECT_EQ(t.kontaktLista.size(), 1);
    // The empty row exists in the state but is left out of what is saved. The query counts a null
    // list as 0, so either form of empty passes.
    runTask(t.saveHeader());
    EXPECT_EQ(sqlValue("select coalesce(jsonb_array_length(kontakt_lista), 0) from "
                       "public.recces where id = $1",
                       {r}),
              "0");
    // Three typed rows; removing the middle one keeps the others' text and focus and saves.
    click(editor.get(), "addContactButton");
    click(editor.get(), "addContactButton");
    QList<QWidget *> rows;
    for (QWidget *w : editor->findChildren<QWidget *>("contactRow")) rows << w;
    ASSERT_EQ(rows.size(), 3);
    // Rows are sorted by their position on screen, so that index 1 is surely the middle one
    // whatever order the search returned.
    std::sort(rows.begin(), rows.end(), [](QWidget *x, QWidget *y) { return x->y() < y->y(); });
    for (int i = 0; i < 3; ++i) {
        auto *name = rows[i]->findChild<QLineEdit *>("nameField");
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Nev %1").arg(i));
    }
    auto *lastName = rows[2]->findChild<QLineEdit *>("nameField");
    ASSERT_TRUE(lastName->hasFocus());
    // Typing may already have caused saves, so the count is taken just before the removal and only
    // a later one ends the wait.
    const int before = log.count("PATCH /rest/v1/recces");
    rows[1]->findChild<QToolButton *>("removeContactButton")->click();
    ASSERT_TRUE(spinUntil([&] { return log.count("PATCH /rest/v1/recces") > before; }));
    EXPECT_EQ(t.kontaktLista.size(), 2);
    EXPECT_EQ(rows[0]->findChild<QLineEdit *>("nameField")->text(), "Nev 0");
    EXPECT_EQ(lastName->text(), "Nev 2");
    // Kept focus shows that the remaining row widgets were not rebuilt. The pointers taken before
    // the removal are used further on and rely on this.
    EXPECT_TRUE(lastName->hasFocus());
    EXPECT_EQ(sqlValue("select string_agg(c->>'name', ',') from public.recces, "
                       "jsonb_array_elements(kontakt_lista) c where id = $1",
                       {r}),
              "Nev 0,Nev 2");
    // Typing in the last row still edits its own entry.
    QTest::keyClicks(lastName, "!");
    // Removing the middle entry moved the last one from index 2 to 1. The row has to follow that
    // shift, or its text would go to the wrong entry.
    EXPECT_EQ(t.kontaktLista[1].value("name"), "Nev 2!");
}

// ---- Delete

TEST_F(RecceLayoutTest, ANarrowWindowWithTheMapOpenShowsTheWholePlanBesideThePanel) {
    const qint64 r = recce("Keskeny", "2024-05-03");
    placedStop(r, 1, 0, "Régi malom a Duna-parton", "Szentendre, Malom u. 2.", 47.67, 19.07);
    placedStop(r, 1, 1, "Kávészünet", "Pomáz, Fő tér 3.");
    for (const int width : {700, 1000, 1600}) {
        auto editor = openReady(r, width);
        editor->toggleMap();
        auto *panel = child<QWidget>(editor.get(), "mapPanel");
        auto *scroll = child<QScrollArea>(editor.get(), "scroll");
        // The rows turn compact in a second layout pass after the panel opens: wait for the
        // layout to settle rather than for a fixed time, which a busy machine may not honour.
        spinUntil([&] {
            // The wait's own result is ignored on purpose: if the layout never settles, the checks
            // below fail with the exact value and the window width.
            return panel->isVisible() && scroll->widget()->width() <= scroll->viewport()->width() &&
                   !scroll->horizontalScrollBar()->isVisible();
        });
        EXPECT_GE(panel->width(), RecceEditor::kMapMinWidth) << width;
        EXPECT_LE(panel->width(), RecceEditor::kMapMaxWidth) << width;
        // The plan is as wide as its list: nothing is cut off at its right edge and no
        // sideways scrolling is needed.
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << width;
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << width;
        const QList<StopRow *> rows = editor->findChildren<StopRow *>();
        ASSERT_EQ(rows.size(), 2);
        for (StopRow *row : rows) {
            auto *del = child<QWidget>(row, "deleteStopButton");
            // The button's right edge is translated into the viewport's coordinates, which
            // measures what the user can see and not the position inside the row.
            const QPoint end = del->mapTo(scroll->viewport(), QPoint(del->width(), 0));
            EXPECT_LE(end.x(), scroll->viewport()->width()) << width;
            // Only a narrow list takes the compact rows (beside a 480 px panel, up to 1000 px).
            EXPECT_EQ(row->isCompact(), width < 1600) << width;
        }
    }
}

// Goes through the cancel button, a dismissed dialog, a failed request and a confirmed delete on
// one editor, which has to stay usable after each refusal.
TEST_F(RecceLayoutTest, DeleteAsksAndOnlyYesDeletesTheRecceWithItsStops) {
    const qint64 r = recce("Törlendő", "2024-05-03");
    stop(r, 1, "Malom");
    auto editor = openReady(r);
    for (const bool cancelButton : {true, false}) {
        QCoro::Task<> task = editor->deletePressed();
        QDialog *dialog = waitDialog("deleteRecceDialog");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(child<QLabel>(dialog, "title")->text(), "Tétel törlése?");
        if (cancelButton)
            click(dialog, "cancelButton");
        else
            dialog->reject();
        runTask(std::move(task));
    }
    EXPECT_EQ(count("recces", "id = $1", {r}), 1);
    EXPECT_EQ(backs, 0);

    // A refused delete (the server is down) keeps the editor open and reaches the caller.
    QCoro::Task<> refused = editor->deletePressed();
    QDialog *dialog = waitDialog("deleteRecceDialog");
    ASSERT_NE(dialog, nullptr);
    // The server is stopped after the dialog has opened, so the failure hits the delete request
    // itself.
    LocalBackend::shared().stop();
    click(dialog, "deleteButton");
    // The error must travel out through the task to the caller. If it were swallowed, the editor
    // could not be told apart from one whose delete had worked.
    EXPECT_ANY_THROW(runTask(std::move(refused)));
    // The backend is shared, so it has to run again before the row is counted and for whatever
    // uses it next.
    LocalBackend::shared().start();
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(count("recces", "id = $1", {r}), 1);

    QCoro::Task<> yes = editor->deletePressed();
    dialog = waitDialog("deleteRecceDialog");
    ASSERT_NE(dialog, nullptr);
    click(dialog, "deleteButton");
    runTask(std::move(yes));
    // The back callback runs exactly once, and only for the delete that went through; the three
    // earlier attempts left the count at 0.
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(count("recces", "id = $1", {r}), 0);
    EXPECT_EQ(count("recce_stops", "recce_id = $1", {r}), 0);
}

// ---- Pictures

TEST_F(RecceLayoutTest, PicturesOfTheEditorAtThreeWidthsWithAndWithoutTheMap) {
    const qint64 r = sqlId(
        "insert into public.recces (team_id, project_id, nev, datum, datum_vege, napok, pickup, "
        "pickup_ido, dropoff, day_weather, kontakt_lista) values ($1, $2, 'Tavaszi malmok', "
        "'2025-03-07', '2025-03-09', '[\"2025-03-07\",\"2025-03-08\",\"2025-03-09\"]', "
        "'Budapest, Andrássy út 1.', '8:00', 'Budapest, Hősök tere', "
        "'{\"1\": \"Partly cloudy. High: 14°C Low: 4°C\", \"2\": \"Rain showers. High: 11°C "
        "Low: 6°C\"}', '[{\"role\": \"Helyszínfelelős\", \"name\": \"Kovács Anna\", \"tel\": "
        "\"+36 30 123 4567\"}]') returning id",
        {team, project});
    placedStop(r, 1, 0, "Régi malom", "Szentendre, Malom u. 2.", 47.67, 19.07);
    placedStop(r, 1, 1, "Kávészünet", "Pomáz, Fő tér 3.");
    placedStop(r, 2, 0, "Gyárudvar", "Budapest, Gyár u. 7.", 47.5, 19.1);
    // Two themes, two languages, three widths and the map closed or open make 24 pictures. Theme
    // and language are set before each editor is built.
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            for (const int width : {700, 1000, 1600}) {
                auto editor = openReady(r, width, 1150);
                // The route summary is filled in by hand, so the picture shows the line without a
                // route being planned; the rebuilt signal makes the editor take it up.
                editor->state().routeSummary = QStringLiteral("3 megálló, 2 nap, 41 km");
                editor->state().rebuilt();
                // The closed state must come first: toggleMap only flips the panel, so a single
                // call in the second round opens it.
                for (const bool map : {false, true}) {
                    if (map) editor->toggleMap();
                    spin(50ms);
                    const QString name = QStringLiteral("recce_editor_%1_%2_%3%4")
                                             .arg(width)
                                             .arg(QString::fromLatin1(lang))
                                             .arg(dark ? "dark" : "light")
                                             .arg(map ? "_map" : "");
                    testing_support::savePng(editor.get(), name);
                    // A pixel of the header card: the card surface, not the page.
                    auto *card = child<QWidget>(editor.get(), "headerCard");
                    const QImage drawn = card->grab().toImage();
                    // Compares one drawn pixel, centred and 6 px below the card's top edge, with
                    // the surface colour of the current theme, so a card left unpainted or in the
                    // other theme's colour fails.
                    EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, 6)),
                              QColor::fromRgba(Kvo::t(card).surface))
                        << name.toStdString();
                }
            }
        }
}

}  // namespace
