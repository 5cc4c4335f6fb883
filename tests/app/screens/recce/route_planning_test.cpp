// Route planning of the recce editor: the split into days and the ordering around pinned times,
// the criteria dialog, and the planning against the local backend and the routing stand-ins
// (the points sent, the writes read back, stops left out of the optimisation, failures).
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "recce_screen_fixture.h"
#include "screens/recce/criteria_dialog.h"
#include "screens/recce/recce_editor.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/recce/recce_service.h"
#include "services/recce/route_plan.h"
#include "support/event_markers.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "theme/theme.h"

using namespace recce_screen_test;
using namespace std::chrono_literals;
using testing_support::OutsideRequest;
using testing_support::OutsideServices;
using testing_support::spinPosted;

namespace {

// Builds a point from the values the planning rules read: minutes of driving to it, minutes spent
// there, and an optional pinned time and day. Leaving both pins out gives a stop the plan may
// place freely.
RoutePlan::Point point(double drive, double visit, std::optional<QString> ido = std::nullopt,
                       std::optional<int> nap = std::nullopt) {
    RoutePlan::Point p;
    p.driveMin = drive;
    p.visit = visit;
    p.pin.ido = std::move(ido);
    p.pin.nap = nap;
    return p;
}

// A negative result stands for "no time". Text without a colon gives -1. Unreadable minutes count
// as 0, so "10:xx" is 600, while unreadable hours count as -99, so "x:30" gives -5910 and is
// negative as well. Midnight is a real time and gives 0, so callers must test for below zero and
// not for zero.
TEST(RoutePlanRules, TimesReadAsHoursAndMinutes) {
    const struct {
        std::optional<QString> text;
        double minutes;
    } cases[] = {
        {std::nullopt, -1}, {QString(), -1},     {QStringLiteral("930"), -1},
        {"9:30", 570},      {"10:xx", 600},      {"x:30", -99 * 60 + 30},
        {"7:30.5", 450.5},  {"0:00", 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(RoutePlan::parseHM(c.text), c.minutes)
            << c.text.value_or("<none>").toStdString();
}

TEST(RoutePlanRules, TheOrderIsSplitIntoDaysByTheWorkingTime) {
    // Each point costs its drive plus its visit, and a new day starts only when the running sum
    // would exceed hours times 60. With 8 hours the first case gives 200, 400, then 500 > 480, so
    // the third point opens day 2. The second case ends at exactly 480 and stays on one day. In
    // the third case 645 is already too long, but a day's first point is accepted whatever it
    // costs.
    const struct {
        const char *name;
        QList<RoutePlan::Point> points;
        QList<int> days;
        int planDays;
    } cases[] = {
        {"400 + 100 is more than 480", {point(155, 45), point(155, 45), point(55, 45)}, {1, 1, 2}, 2},
        {"480 is not more than 480", {point(195, 45), point(195, 45)}, {1, 1}, 1},
        {"a first stop above the day stays on day 1", {point(600, 45), point(10, 45)}, {1, 2}, 2},
        {"a pin to day 5 makes five days",
         {point(300, 45), point(300, 45, std::nullopt, 5), point(300, 45)},
         {1, 5, 3},
         5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The pick-up callback is left empty here, since these cases look only at days and not at
        // the order within them.
        const RoutePlan::Plan plan = RoutePlan::plan(c.points, 8, {});
        EXPECT_EQ(plan.days, c.planDays);
        // The plan lists points in visiting order, so the days are put back in input order before
        // comparing. The list starts with zeros and days count from 1, so a point missing from the
        // plan would show up as day 0.
        QList<int> days(c.points.size());
        for (const RoutePlan::Placed &p : plan.order) days[p.point] = p.day;
        EXPECT_EQ(days, c.days);
        EXPECT_EQ(plan.order.size(), c.points.size());
    }
    // The split itself does not look at pins.
    EXPECT_EQ(RoutePlan::splitIntoDays({point(300, 45), point(300, 45, std::nullopt, 5)}, 8),
              (QList<int>{1, 2}));
}

TEST(RoutePlanRules, EachDayIsOrderedAroundItsPinnedTimes) {
    // An untimed stop goes before a pinned one only if it can be finished by the pinned time,
    // counting its drive, its visit and 15 minutes more. From 9:00 (540) that is 540 + 0 + 15 + 45
    // = 600, which fits a pin at 10:00 (600) but not one at 9:55 (595). Without a pick-up time the
    // sum starts at 480 and reaches 540, so 9:00 fits and 8:59 does not.
    const struct {
        const char *name;
        QString pickupIdo;
        QList<RoutePlan::Point> points;
        QList<int> order;
    } cases[] = {
        {"9:00 + 15 + 45 is not later than 10:00",
         "9:00",
         {point(0, 30, "10:00"), point(0, 45)},
         {1, 0}},
        {"pinned at 9:55 comes first", "9:00", {point(0, 30, "9:55"), point(0, 45)}, {0, 1}},
        {"x:30 counts as no time", "9:00", {point(0, 30, "x:30"), point(0, 45)}, {0, 1}},
        {"no pick-up time starts at 8:00: 9:00 fits", "", {point(0, 30, "9:00"), point(0, 45)}, {1, 0}},
        {"no pick-up time starts at 8:00: 8:59 does not",
         "",
         {point(0, 30, "8:59"), point(0, 45)},
         {0, 1}},
        {"equal times keep their visiting order",
         "9:00",
         {point(0, 30, "11:00"), point(0, 30, "10:00"), point(0, 30, "10:00")},
         {1, 2, 0}},
        {"a late pin pushes the next untimed stop behind it",
         "9:00",
         {point(0, 60, "9:30"), point(0, 45), point(0, 45)},
         {0, 1, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A 24-hour day holds 1440 minutes, far more than the points in the table need, so
        // everything stays on day 1 and only the ordering is tested.
        const RoutePlan::Plan plan =
            RoutePlan::plan(c.points, 24, [&](int) { return c.pickupIdo; });
        QList<int> order;
        for (const RoutePlan::Placed &p : plan.order) order << p.point;
        EXPECT_EQ(order, c.order);
    }
    // Days follow each other, each with its own pick-up time.
    const RoutePlan::Plan two = RoutePlan::plan(
        {point(0, 30, "10:00", 2), point(0, 45, std::nullopt, 2), point(0, 30)}, 24,
        [](int day) { return day == 2 ? QStringLiteral("9:30") : QString(); });
    ASSERT_EQ(two.order.size(), 3);
    EXPECT_EQ(two.order[0].point, 2);
    EXPECT_EQ(two.order[1].point, 0);  // 9:30 + 60 is later than 10:00
    EXPECT_EQ(two.order[2].day, 2);
}

class RoutePlanningTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        // Requests logged before this point must not count, because the tests compare exact
        // numbers of requests.
        outside.clearLog();
        lang_ = kestrova::appLang().value();
        // The expected summaries, messages and day names are written in Hungarian, so the language
        // has to be fixed before any state or dialog is created.
        kestrova::appLang().set(QStringLiteral("hu"));
        Kvo::apply(ThemeMode::Light);
        setVisitPreference(std::nullopt);
    }
    void TearDown() override {
        kestrova::appLang().set(lang_);
        Kvo::apply(ThemeMode::Light);
        setVisitPreference(std::nullopt);
        RecceScreenTest::TearDown();
    }
    // Passing no value removes the key instead of storing a default, so a test can tell "never
    // stored" from "stored as 45".
    static void setVisitPreference(std::optional<double> minutes) {
        auto store = AppPaths::settings();
        if (minutes)
            store->setValue(QStringLiteral("route_visit_min"), *minutes);
        else
            store->remove(QStringLiteral("route_visit_min"));
        store->sync();
    }
    static QVariant visitPreference() {
        return AppPaths::settings()->value(QStringLiteral("route_visit_min"));
    }

    // An empty pick-up or drop-off is stored as SQL null by nullif, so the recce has no such
    // place. The pick-up time is 9:00 throughout.
    qint64 recceWith(const QString &pickup, const QString &dropoff) {
        return sqlId(QStringLiteral("insert into public.recces (team_id, project_id, nev, pickup, "
                                    "dropoff, pickup_ido) values ($1, $2, 'Útvonal', "
                                    "nullif($3, ''), nullif($4, ''), '9:00') returning id"),
                     {team, project, pickup, dropoff});
    }
    // A pool stop whose location lies at (lat, lng).
    qint64 poolStop(qint64 recceId, int nap, int sorrend, const QString &nev, double lat,
                    double lng) {
        // The coordinates go into both the location and the stop, so the two agree.
        const qint64 loc = sqlId(
            "insert into public.locations (team_id, project_id, nev, kodnev, lat, lng) values "
            "($1, $2, $3, $3, $4::float8, $5::float8) returning id",
            {team, project, nev, lat, lng});
        // The row starts with travel_manual true. A successful plan sets it to false, so the flag
        // shows whether a stop's drive was written by the plan or left alone.
        return sqlId("insert into public.recce_stops (recce_id, nap, sorrend, megnevezes, "
                     "location_id, lat, lng, travel_manual) values ($1, $2, $3, $4, $5, "
                     "$6::float8, $7::float8, true) returning id",
                     {recceId, nap, sorrend, nev, loc, lat, lng});
    }
    // n stops on day 1 north of Budapest, numbered in list order.
    QList<qint64> stops(qint64 recceId, int n, int firstDay2 = 1000) {
        QList<qint64> ids;
        for (int i = 0; i < n; ++i) {
            const bool second = i >= firstDay2;
            ids << poolStop(recceId, second ? 2 : 1, second ? i - firstDay2 : i,
                            QStringLiteral("Megálló %1").arg(i + 1), 47.52 + 0.013 * i,
                            19.02 + 0.021 * (i % 4));
        }
        return ids;
    }
    // The message signal is connected only after the load, so snacks holds what the planning says
    // and nothing from loading. The connection ends with the state, and the state must not outlive
    // the fixture, whose list it writes to.
    std::unique_ptr<RecceEditorState> loaded(qint64 recceId) {
        auto state = std::make_unique<RecceEditorState>(*client, recceId, &autosave);
        runTask(state->load());
        QObject::connect(state.get(), &RecceEditorState::snack, state.get(),
                         [this](const QString &text) { snacks << text; });
        return state;
    }
    // Every stop gets an entry with neither day nor time. Tests that need a pin overwrite the
    // entry of that stop.
    static RoutePlan::Criteria criteria(const RecceEditorState &s, double hours = 24,
                                        double visit = 45) {
        RoutePlan::Criteria c;
        c.hoursPerDay = hours;
        c.minutesPerLocation = visit;
        for (const RecceStop &stop : s.stops) c.pins.insert(stop.id, {});
        return c;
    }
    // Directions requests go to the same service, so the path prefix is needed to count the
    // optimisations alone.
    QList<OutsideRequest> optimizations() const {
        QList<OutsideRequest> out;
        for (const OutsideRequest &r : outside.requests("mapbox"))
            if (r.path.startsWith("/optimized-trips/")) out << r;
        return out;
    }
    // Every later directions request finds no road, so the recalculation after a plan leaves
    // the plan's drives as they were written.
    void noDirections() {
        outside.script("mapbox", {{"path_prefix", "/directions/"},
                                  {"json", QJsonObject{{"code", "NoRoute"}}},
                                  {"times", 50}});
    }
    // Returns an editor that has finished loading and its first recalculation. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value, so after a timeout
    // the caller still gets the editor and the test is marked as failed.
    std::unique_ptr<RecceEditor> openReady(qint64 id, int width = 1000) {
        auto editor = std::make_unique<RecceEditor>(*client, id, [] {}, &autosave);
        editor->resize(width, 900);
        editor->show();
        EXPECT_TRUE(spinUntil([&] { return editor->view() == QLatin1String("editor"); }));
        // Both conditions are needed: not running is also true before the first recalculation
        // starts, and the count alone does not say that the work is over.
        EXPECT_TRUE(spinUntil([&] {
            return editor->state().recalcCount >= 1 && !editor->state().recalcRunning;
        }));
        return editor;
    }
    // Looks for the text anywhere in the queued records. The queue belongs to a shared instance,
    // so a test should first check that its text is not there yet.
    static bool reported(const QByteArray &text) {
        for (const QJsonObject &record : ErrorReporter::instance().queue())
            if (QJsonDocument(record).toJson().contains(text)) return true;
        return false;
    }

    OutsideServices outside;
    QStringList snacks;
    QString lang_;
};

TEST_F(RoutePlanningTest, PlannedStopsAreWrittenInOrderThenReloadedAndRecalculated) {
    const qint64 r = recceWith("Budapest", "");
    const QList<qint64> ids = stops(r, 4);
    auto s = loaded(r);
    noDirections();
    // The log is created after the load, so the single recce request expected below can only come
    // from the reload after planning.
    RequestLog log(*client);
    const int recalcs = s->recalcCount;
    // One hour a day: every stop after the first goes to a day of its own.
    runTask(s->planRoute(criteria(*s, 1, 45)));
    EXPECT_FALSE(s->busy);
    EXPECT_EQ(s->recalcCount, recalcs + 1);
    EXPECT_EQ(log.count("GET /rest/v1/recces"), 1);

    ASSERT_EQ(optimizations().size(), 1);
    double totalMin = 0, totalKm = 0;
    // A set drops duplicates, so comparing it with 0 to 3 shows that no number is used twice or
    // skipped.
    QSet<int> numbers;
    for (qint64 id : ids) {
        const QJsonObject row = dbRow("recce_stops", id);
        const int sorrend = row["sorrend"].toInt();
        numbers.insert(sorrend);
        // The numbering runs on across days and does not restart on each, so with one stop a day
        // the stop numbered 2 must be on day 3.
        EXPECT_EQ(row["nap"].toInt(), sorrend + 1) << id;
        EXPECT_FALSE(row["travel_manual"].toBool()) << id;
        EXPECT_GT(row["travel_perc"].toDouble(), 0) << id;
        EXPECT_GT(row["travel_km"].toDouble(), 0) << id;
        totalMin += row["travel_perc"].toDouble();
        totalKm += row["travel_km"].toDouble();
    }
    EXPECT_EQ(numbers, (QSet<int>{0, 1, 2, 3}));
    ASSERT_TRUE(s->routeSummary);
    // The expected text is built from the stored rows, because the visiting order decides which
    // drives are summed. Minutes are rounded after adding up, not stop by stop, and kilometres
    // have one decimal.
    EXPECT_EQ(*s->routeSummary, QStringLiteral("Optimális útvonal: %1 perc · %2 km · 4 nap")
                                    .arg(qRound(totalMin))
                                    .arg(QString::number(totalKm, 'f', 1)));
    // The reload brought the days and order in.
    EXPECT_EQ(s->napokSzama(), 4);
    EXPECT_EQ(s->stops.size(), 4);
    EXPECT_TRUE(snacks.isEmpty()) << snacks.join("; ").toStdString();
    // The minutes per location are kept.
    EXPECT_DOUBLE_EQ(visitPreference().toDouble(), 45);
}

TEST_F(RoutePlanningTest, OnlyTwelvePointsAreOptimisedAndTheStopsLeftOutFollowThePlannedOnes) {
    // The pick-up takes one of the twelve places. With 11 stops the request is full and only the
    // drop-off is left out; with 14, three stops are left out too.
    for (const int n : {11, 14}) {
        SCOPED_TRACE(n);
        // The log covers both rounds of the loop, so it is emptied to let each round expect
        // exactly one optimisation.
        outside.clearLog();
        const qint64 r = recceWith("Budapest", "Debrecen");
        // The last three of fourteen are on day 2, numbered 0, 1, 2 there.
        const QList<qint64> ids = stops(r, n, n == 14 ? 11 : 1000);
        auto s = loaded(r);
        runTask(s->planRoute(criteria(*s)));
        EXPECT_FALSE(s->busy);

        // The pick-up and eleven stops: the drop-off (Debrecen, east of 21°) is not sent.
        const QList<OutsideRequest> asked = optimizations();
        ASSERT_EQ(asked.size(), 1);
        // The last path segment lists the points as "longitude,latitude" pairs separated by
        // semicolons, so the part before the comma is the longitude.
        const QStringList coordinates = asked[0].path.section('/', -1).split(';');
        EXPECT_EQ(coordinates.size(), 12);
        for (const QString &c : coordinates) EXPECT_LT(c.section(',', 0, 0).toDouble(), 21.0);

        QSet<int> numbers;
        for (int i = 0; i < n; ++i) numbers.insert(dbRow("recce_stops", ids[i])["sorrend"].toInt());
        EXPECT_EQ(numbers.size(), n) << "every stop has its own number";
        ASSERT_TRUE(s->routeSummary);
        if (n == 11) {
            EXPECT_FALSE(s->routeSummary->contains("kimaradt")) << s->routeSummary->toStdString();
            continue;
        }
        // The three left out keep day 2 and follow the eleven planned ones in their old order.
        for (int i = 11; i < 14; ++i) {
            EXPECT_EQ(dbRow("recce_stops", ids[i])["nap"].toInt(), 2);
            // These stops had numbers 0, 1 and 2 on day 2 and now have 11, 12 and 13. Keeping the
            // old numbers would repeat those of the planned stops, which take 0 to 10.
            EXPECT_EQ(dbRow("recce_stops", ids[i])["sorrend"].toInt(), i);
        }
        EXPECT_TRUE(s->routeSummary->endsWith(" · 3 megálló kimaradt a tervezésből"))
            << s->routeSummary->toStdString();
    }
}

TEST_F(RoutePlanningTest, AFailedOptimisationKeepsThePinsAndThePreferenceAndShowsTheSnackBar) {
    const qint64 r = recceWith("Budapest", "");
    const QList<qint64> ids = stops(r, 3);
    auto s = loaded(r);
    // The answer is scripted after the load and for one request only, so it is the optimisation
    // that fails.
    outside.script("mapbox", {{"path_prefix", "/optimized-trips/"},
                              {"json", QJsonObject{{"code", "NoRoute"}}},
                              {"times", 1}});
    RoutePlan::Criteria c = criteria(*s, 8, 30);
    // One stop gets both a time and a day, to show that pins entered in the criteria are stored
    // even when no route comes back.
    c.pins[ids[1]] = {QStringLiteral("10:00"), 2};
    QSignalSpy busy(s.get(), &RecceEditorState::busyChanged);
    const int recalcs = s->recalcCount;
    runTask(s->planRoute(c));
    EXPECT_FALSE(s->busy);
    // One change to busy and one back. A missing second signal would leave the editor blocked.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_FALSE(s->routeSummary);
    EXPECT_EQ(snacks, QStringList{"Nem sikerült az útvonal — adj meg legalább 2 megállót címmel."});
    EXPECT_EQ(column("recce_stops", ids[1], "fix_ido"), "10:00");
    EXPECT_EQ(column("recce_stops", ids[1], "fix_nap"), "2");
    EXPECT_DOUBLE_EQ(visitPreference().toDouble(), 30);
    EXPECT_EQ(s->recalcCount, recalcs);
    // The flag is still true on every stop, so no drive from a plan was written.
    for (qint64 id : ids) EXPECT_EQ(column("recce_stops", id, "travel_manual"), "true");
}

TEST_F(RoutePlanningTest, ARefusedWritePartWayClearsBusyShowsNoSummaryAndIsReported) {
    const qint64 r = recceWith("Budapest", "");
    const QList<qint64> ids = stops(r, 3);
    auto s = loaded(r);
    // The trigger refuses an update of one stop only, and only if the statement sets sorrend. It
    // fires even when the number stays the same, so the test does not depend on the order the plan
    // chooses, and updates that set only the pins still pass.
    sqlValue(QStringLiteral("create or replace function private.refuse_plan_write() returns "
                            "trigger language plpgsql as $$ begin raise exception "
                            "'plan write refused' using errcode = '42501'; end $$"));
    // The id is put into the text because a trigger definition cannot take query parameters.
    sqlValue(QStringLiteral("create trigger refuse_plan_write before update of sorrend on "
                            "public.recce_stops for each row when (old.id = %1) execute "
                            "function private.refuse_plan_write()")
                 .arg(ids[2]));
    // Without this check, a record left from earlier could satisfy the wait for the report below.
    ASSERT_FALSE(reported("plan write refused"));
    const int recalcs = s->recalcCount;
    bool done = false;
    // The coroutine gets its data as parameters, which are copied into its frame. Captures would
    // belong to the temporary lambda and be gone once the coroutine resumes after its first
    // suspension.
    runReported(
        [](RecceEditorState *state, RoutePlan::Criteria c, bool *finished) -> QCoro::Task<> {
            // The destructor sets the flag when planRoute throws as well as when it returns, so
            // the wait below ends in both cases.
            struct Mark {
                bool *f;
                ~Mark() { *f = true; }
            } mark{finished};
            co_await state->planRoute(c);
        }(s.get(), criteria(*s), &done),
        QStringLiteral("route test"));
    // EXPECT and not ASSERT, so the trigger is dropped even after a timeout and does not stay in
    // the database.
    EXPECT_TRUE(spinUntil([&] { return done; }));
    sqlValue("drop trigger refuse_plan_write on public.recce_stops");
    // The flag is set while the exception is still leaving the coroutine, before it can be
    // reported, so the report needs a wait of its own.
    EXPECT_TRUE(spinUntil([] { return reported("plan write refused"); }));
    EXPECT_FALSE(s->busy);
    EXPECT_FALSE(s->routeSummary);
    EXPECT_EQ(s->recalcCount, recalcs);
}

// ---- The criteria dialog, on its own and from the editor.

TEST_F(RoutePlanningTest, TheDialogReadsItsFieldsAndOffersStoredDaysBeyondSeven) {
    RecceStop a(1, 0, QStringLiteral("Régi malom a Duna-parton, a hosszú nevű helyszín"));
    RecceStop b(2, 1, QStringLiteral("Gyár"));
    b.fixNap = 9;
    b.fixIdo = QStringLiteral("10:00");
    QWidget host;
    CriteriaDialog dialog({a, b}, 37.5, &host);
    EXPECT_EQ(dialog.hoursField()->text(), "8");
    EXPECT_EQ(dialog.visitField()->text(), "37.5");
    EXPECT_EQ(CriteriaDialogState::minutesText(45), "45");
    EXPECT_EQ(dialog.timeField(2)->text(), "10:00");
    EXPECT_EQ(dialog.dayChoice(1)->currentText(), "— nap —");
    // The day 9 stored for stop 2 lengthens the list of stop 1 too. Entry 0 means no day, so an
    // entry's index equals its day number.
    EXPECT_EQ(dialog.dayChoice(1)->count(), 10);  // none, then days 1 to 9
    EXPECT_EQ(dialog.dayChoice(2)->currentText(), "9. nap");
    // The dialog is never shown in this test, so isVisible would be false for each of its
    // children. isHidden tells whether the button itself was hidden.
    EXPECT_FALSE(dialog.clearAllButton()->isHidden());

    // A decimal comma is accepted and spaces around the number are ignored. Empty hours fall back
    // to 8, and unreadable minutes fall back to 45, not to the 37.5 the dialog was opened with.
    const struct {
        const char *hours, *visit;
        double hoursPerDay, minutesPerLocation;
    } readings[] = {{"7,5", "abc", 7.5, 45}, {"", "30", 8, 30}, {" 10 ", "12,25", 10, 12.25}};
    for (const auto &c : readings) {
        dialog.hoursField()->setText(c.hours);
        dialog.visitField()->setText(c.visit);
        const RoutePlan::Criteria got = dialog.criteria();
        EXPECT_DOUBLE_EQ(got.hoursPerDay, c.hoursPerDay) << c.hours;
        EXPECT_DOUBLE_EQ(got.minutesPerLocation, c.minutesPerLocation) << c.visit;
    }
    // Hours of 0 (one stop a day, the recce's dates stretched) and negative minutes are refused.
    auto *plan = dialog.findChild<QPushButton *>("planButton");
    ASSERT_NE(plan, nullptr);
    // Hours must be above 0 and 25 is too many, while a visit of 0 minutes is allowed.
    const struct {
        const char *hours, *visit;
        bool plans;
    } limits[] = {{"0", "30", false}, {"-2", "30", false}, {"25", "30", false},
                  {"8", "-5", false}, {"8", "0", true},    {"0,5", "30", true}};
    for (const auto &c : limits) {
        dialog.hoursField()->setText(c.hours);
        dialog.visitField()->setText(c.visit);
        EXPECT_EQ(plan->isEnabled(), c.plans) << c.hours << " / " << c.visit;
    }
    RoutePlan::Criteria got = dialog.criteria();
    // A stop without a pin still has an entry, which is how the planning learns that an earlier
    // pin was removed.
    ASSERT_EQ(got.pins.size(), 2);
    EXPECT_EQ(got.pins[2].nap, 9);
    EXPECT_EQ(got.pins[2].ido, "10:00");
    EXPECT_FALSE(got.pins[1].nap || got.pins[1].ido);

    // A time of spaces only counts as no time, so it must not reach the criteria as text.
    dialog.timeField(1)->setText("  ");
    dialog.dayChoice(1)->setCurrentIndex(3);
    got = dialog.criteria();
    EXPECT_FALSE(got.pins[1].ido);
    EXPECT_EQ(got.pins[1].nap, 3);

    dialog.clearAllButton()->click();
    // The button hides itself once no stop has a day or a time left to clear.
    EXPECT_TRUE(dialog.clearAllButton()->isHidden());
    EXPECT_EQ(dialog.timeField(2)->text(), "");
    EXPECT_EQ(dialog.dayChoice(2)->currentIndex(), 0);
    got = dialog.criteria();
    for (const RoutePlan::Pin &pin : got.pins) EXPECT_FALSE(pin.nap || pin.ido);
}

TEST_F(RoutePlanningTest, CancellingWritesNothingAndClearAllThenPlanRemovesEveryPin) {
    const qint64 r = recceWith("Budapest", "");
    const QList<qint64> ids = stops(r, 3);
    // The pins are stored before the editor opens, so it loads them and the dialog starts with
    // them.
    sqlValue("update public.recce_stops set fix_nap = 2, fix_ido = '10:00' where id = $1", {ids[0]});
    sqlValue("update public.recce_stops set fix_nap = 9 where id = $1", {ids[1]});
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();

    editor->planRoute();
    QDialog *dialog = waitDialog("criteriaDialog");
    ASSERT_NE(dialog, nullptr);
    auto *d = static_cast<CriteriaDialog *>(dialog);
    // A new day and a new visit length are entered before cancelling, so there is something that
    // could be written by mistake.
    d->dayChoice(ids[2])->setCurrentIndex(1);
    d->visitField()->setText("60");
    click(dialog, "cancelButton");
    EXPECT_TRUE(spinUntil([] { return openDialog("criteriaDialog") == nullptr; }));
    ASSERT_TRUE(spinPosted());
    runTask(RecceService(*client).fetchStops(r));  // a marker request after a write that must not come
    EXPECT_EQ(column("recce_stops", ids[2], "fix_nap"), "<null>");
    // SetUp removed the key, so an invalid value means that cancelling stored nothing.
    EXPECT_FALSE(visitPreference().isValid());
    EXPECT_TRUE(optimizations().isEmpty());

    editor->planRoute();
    dialog = waitDialog("criteriaDialog");
    ASSERT_NE(dialog, nullptr);
    d = static_cast<CriteriaDialog *>(dialog);
    // The stored day 9 is offered here as well, now in a dialog opened from the editor.
    EXPECT_EQ(d->dayChoice(ids[1])->currentText(), "9. nap");
    click(dialog, "clearAllButton");
    click(dialog, "planButton");
    // The click gives no task to wait for. Busy is also false before the planning starts, so the
    // summary is needed to know that it ran, and busy to know that it ended.
    EXPECT_TRUE(spinUntil([&] { return s.routeSummary.has_value() && !s.busy; }));
    for (qint64 id : ids) {
        EXPECT_EQ(column("recce_stops", id, "fix_nap"), "<null>") << id;
        EXPECT_EQ(column("recce_stops", id, "fix_ido"), "<null>") << id;
    }
    // 45 is the default; the 60 typed into the cancelled dialog was not carried over.
    EXPECT_DOUBLE_EQ(visitPreference().toDouble(), 45);
    // The notice under the toolbar shows the summary.
    auto *notice = editor->findChild<QFrame *>("routeNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
}

TEST_F(RoutePlanningTest, CriteriaDialogPng) {
    // The list mixes a stop with day and time, one with only a time, one with only a day and two
    // with none, and one name is long enough to test the narrow width.
    QList<RecceStop> list;
    const char *names[] = {"Régi malom", "Gyárudvar a Soroksári úton, a hosszú nevű helyszín",
                           "Kávézó", "Vasútállomás", "Tetőterasz"};
    for (int i = 0; i < 5; ++i) list << RecceStop(i + 1, i, QString::fromUtf8(names[i]));
    list[1].fixNap = 2;
    list[1].fixIdo = QStringLiteral("10:00");
    list[3].fixIdo = QStringLiteral("14:30");
    list[4].fixNap = 1;
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            // Theme and language are set before the dialog is built, so its first texts and
            // colours already match the picture's name. TearDown restores both.
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            for (const int width : {460, 700, 1000}) {
                QWidget host;
                auto *dialog = new CriteriaDialog(list, 37.5, &host);
                dialog->resize(width, 560);
                dialog->show();
                // Lets the event loop lay out and paint the dialog before it is saved.
                spin(30ms);
                testing_support::savePng(dialog, QStringLiteral("recce_criteria_dialog_%1_%2_%3")
                                                     .arg(width)
                                                     .arg(QString::fromLatin1(lang))
                                                     .arg(dark ? "dark" : "light"));
                EXPECT_FALSE(dialog->clearAllButton()->isHidden());
                // The dialog is deleted while its parent still exists, which removes it from the
                // parent's children, so the parent does not delete it a second time.
                delete dialog;
            }
        }
}

}  // namespace
