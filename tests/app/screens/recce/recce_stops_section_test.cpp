// The recce editor's stops section against the local backend: drops and their writes (one
// procedure call, its refusals, the single writes without it), moves and day changes, the drive
// chips, the section's structure, the scrolling near the edges during a drag, adding stops, and
// pictures at rest and during a drag.
#include <QJsonObject>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "l10n/i18n_runtime.h"
#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "recce_screen_fixture.h"
#include "screens/locations/location_picker_dialog.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_stops_section.h"
#include "screens/recce/stop_row.h"
#include "services/recce/recce_service.h"
#include "support/event_markers.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "theme/theme.h"

using namespace recce_screen_test;
using namespace std::chrono_literals;
using testing_support::spinPastTimers;
using testing_support::spinPosted;

namespace {

class StopsSectionTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        lang_ = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
    }
    void TearDown() override {
        kestrova::appLang().set(lang_);
        Kvo::apply(ThemeMode::Light);
        RecceScreenTest::TearDown();
    }
    std::unique_ptr<RecceEditor> openReady(qint64 id, int width = 1000, int height = 900) {
        auto editor = std::make_unique<RecceEditor>(*client, id, [] {}, &autosave);
        editor->resize(width, height);
        editor->show();
        EXPECT_TRUE(spinUntil([&] { return editor->view() == QLatin1String("editor"); }));
        const int runs = editor->state().stops.isEmpty() ? 0 : 1;
        EXPECT_TRUE(spinUntil([&] {
            return editor->state().recalcCount == runs && !editor->state().recalcRunning;
        }));
        return editor;
    }
    qint64 days(const QString &nev, int count, const QVariant &pickup = {},
                const QVariant &dropoff = {}, const QVariant &dropoffIdo = {}) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << QStringLiteral("\"2025-03-%1\"").arg(7 + i, 2, 10, QLatin1Char('0'));
        return sqlId(QStringLiteral("insert into public.recces (team_id, project_id, nev, datum, "
                                    "napok, pickup, dropoff, dropoff_ido) values ($1, $2, $3, "
                                    "'2025-03-07', $4::jsonb, $5, $6, $7) returning id"),
                     {team, project, nev, QLatin1Char('[') + list.join(',') + QLatin1Char(']'),
                      pickup, dropoff, dropoffIdo});
    }
    qint64 at(qint64 recceId, int nap, int sorrend, const QString &nev,
              const QVariant &travelPerc = {}, const QVariant &travelKm = {}) {
        return sqlId(QStringLiteral("insert into public.recce_stops (recce_id, nap, sorrend, "
                                    "megnevezes, travel_perc, travel_km) values ($1, $2, $3, $4, "
                                    "$5::float8, $6::float8) returning id"),
                     {recceId, nap, sorrend, nev, travelPerc, travelKm});
    }
    // Names and stored places in display order.
    static QStringList shown(const RecceEditorState &s) {
        QStringList out;
        for (const RecceStop &stop : s.stops) out << QStringLiteral("%1%2").arg(stop.megnevezes).arg(stop.nap);
        return out;
    }
    static QString stored(qint64 recceId) {
        return sqlValue("select string_agg(megnevezes || nap || ':' || sorrend, ' ' order by nap, "
                        "sorrend, id) from public.recce_stops where recce_id = $1",
                        {recceId});
    }
    QString lang_;
    testing_support::OutsideServices outside;
};

// Hides the order procedure for the life of the guard, as a backend without it.
class HiddenOrderProcedure {
public:
    explicit HiddenOrderProcedure(backend::BackendClient &client) {
        LocalBackend::shared().sql(
            "alter function public.set_recce_stop_order(bigint, bigint[], integer[], integer[]) "
            "rename to set_recce_stop_order_hidden");
        try {
            runTask(client.rpc(QStringLiteral("kv_no_such_procedure"), QJsonObject{}).value());
        } catch (const backend::QueryError &) {
        }
    }
    ~HiddenOrderProcedure() {
        LocalBackend::shared().sql(
            "alter function public.set_recce_stop_order_hidden(bigint, bigint[], integer[], "
            "integer[]) rename to set_recce_stop_order");
    }
};

// ---- Drops

TEST_F(StopsSectionTest, DropsPlaceTheStopBetweenTheRowsOfItsGapAndStoreTheNewOrder) {
    const struct {
        const char *name;
        int stop;  // 0 A, 1 B, 2 C (day 1), 3 D (day 2)
        int day, position;
        const char *after;
    } rows[] = {
        {"A between B and C", 0, 1, 2, "B1 A1 C1 D2"},
        {"A on the last gap", 0, 1, 3, "B1 C1 A1 D2"},
        {"the gap right above", 1, 1, 1, "A1 B1 C1 D2"},
        {"the gap right below", 1, 1, 2, "A1 B1 C1 D2"},
        {"last of day 1 on the first gap of day 2", 2, 2, 0, "A1 B1 C2 D2"},
        {"onto an empty day's tall gap", 3, 3, 0, "A1 B1 C1 D3"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const qint64 r = days("Malmok", 3);
        // Stored numbers that do not follow the list, so the renumbering has work to do.
        const qint64 ids[] = {at(r, 1, 0, "A"), at(r, 1, 4, "B"), at(r, 1, 7, "C"),
                              at(r, 2, 0, "D")};
        auto editor = openReady(r);
        RecceEditorState &s = editor->state();
        RequestLog log(*client);
        QCoro::Task<> drop = s.moveStopTo(ids[row.stop], row.day, row.position);
        Q_UNUSED(ids);
        // The new order shows before any write.
        QStringList now = shown(s);
        EXPECT_TRUE(log.lines.isEmpty());
        runTask(std::move(drop));
        EXPECT_EQ(now.join(' '), row.after);
        QStringList expected;
        int p = 0;
        for (const QString &n : QString::fromLatin1(row.after).split(' '))
            expected << n + ':' + QString::number(p++);
        EXPECT_EQ(stored(r), expected.join(' '));
        // One procedure call; the stop writes are the recalculation's own, one per stop.
        EXPECT_EQ(log.count("POST /rest/v1/rpc/set_recce_stop_order"), 1);
        EXPECT_EQ(log.count("PATCH /rest/v1/recce_stops"), 4);
        EXPECT_EQ(s.recalcCount, 2);
        editor.reset();
        sqlValue("delete from public.recces where id = $1", {r});
    }
}

TEST_F(StopsSectionTest, TheOrderProcedureIsAllOrNothingAndTheFallbackWritesEachChange) {
    const qint64 r = days("Malmok", 2);
    const qint64 a = at(r, 1, 0, "A"), b = at(r, 1, 1, "B"), c = at(r, 1, 2, "C");
    RecceService service(*client);
    // A list naming a stop of another recce is refused whole.
    const QString otherUser =
        LocalBackend::shared().createUser(LocalBackend::shared().uniqueEmail("other"), "pw-other-1");
    const QString otherTeam = LocalBackend::shared().createTeam("Másik stáb", otherUser);
    const qint64 foreignRecce = sqlId("insert into public.recces (team_id, nev) values ($1, 'Idegen') "
                                      "returning id",
                                      {otherTeam});
    const qint64 foreign = at(foreignRecce, 1, 0, "X");
    EXPECT_THROW(runTask(service.setStopOrder(r, {{a, 1, 5}, {foreign, 1, 6}})),
                 backend::QueryError);
    EXPECT_EQ(stored(r), "A1:0 B1:1 C1:2");
    EXPECT_EQ(column("recce_stops", foreign, "sorrend"), "0");
    // A recce of a team the user is not in cannot be reordered, not even its own stops.
    EXPECT_THROW(runTask(service.setStopOrder(foreignRecce, {{foreign, 1, 3}})),
                 backend::QueryError);
    EXPECT_EQ(column("recce_stops", foreign, "sorrend"), "0");
    // The whole list in one statement.
    EXPECT_TRUE(runTask(service.setStopOrder(r, {{c, 2, 0}, {a, 1, 1}, {b, 1, 0}})));
    EXPECT_EQ(stored(r), "B1:0 A1:1 C2:0");

    // Without the procedure: the day write, then one order write per changed number.
    sqlValue("update public.recce_stops set nap = 1, sorrend = case megnevezes when 'A' then 0 "
             "when 'B' then 4 else 7 end where recce_id = $1",
             {r});
    auto editor = openReady(r);
    HiddenOrderProcedure hidden(*client);
    RequestLog log(*client);
    runTask(editor->state().moveStopTo(c, 2, 0));
    EXPECT_EQ(stored(r), "A1:0 B1:1 C2:2");
    // C's day, then B 4→1 and C 7→2, then the recalculation's write of each of the 3 stops.
    EXPECT_EQ(log.count("PATCH /rest/v1/recce_stops"), 3 + 3);
    EXPECT_EQ(log.count("POST /rest/v1/rpc/set_recce_stop_order"), 1);  // refused as missing
}

TEST_F(StopsSectionTest, AFailedDropWriteReachesTheCallerAndTheRecalculationShowsWhatIsStored) {
    const qint64 r = days("Malmok", 1);
    const qint64 a = at(r, 1, 0, "A");
    at(r, 1, 1, "B");
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    // The stop is gone from the backend meanwhile: the procedure updates nothing; a refusal
    // is simulated with a stop of another recce sneaked into the list.
    const QString otherUser =
        LocalBackend::shared().createUser(LocalBackend::shared().uniqueEmail("o2"), "pw-other-2");
    const QString otherTeam = LocalBackend::shared().createTeam("Harmadik", otherUser);
    const qint64 foreignRecce = sqlId(
        "insert into public.recces (team_id, nev) values ($1, 'Idegen') returning id", {otherTeam});
    RecceStop intruder(at(foreignRecce, 1, 0, "X"), 9, QStringLiteral("X"));
    s.stops.append(intruder);
    EXPECT_THROW(runTask(s.moveStopTo(a, 1, 3)), backend::QueryError);
    EXPECT_EQ(stored(r), "A1:0 B1:1");
    EXPECT_EQ(shown(s), (QStringList{"A1", "B1"}));  // read again by the recalculation
    EXPECT_EQ(s.recalcCount, 2);
}

// ---- Moves and day changes

TEST_F(StopsSectionTest, MovesSwapNumbersDayChangesGoLastAndArrowsStayInsideTheirDay) {
    const qint64 r = days("Malmok", 2);
    const qint64 a = at(r, 1, 0, "A"), b = at(r, 1, 1, "B");
    const qint64 c = at(r, 2, 2, "C");
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    RecceStopsSection *section = editor->stopsSection();
    auto arrows = [&](qint64 id) {
        StopRow *row = section->rowFor(id);
        return QStringLiteral("%1%2")
            .arg(row->findChild<QWidget *>("moveUpButton")->isEnabled() ? "up" : "-")
            .arg(row->findChild<QWidget *>("moveDownButton")->isEnabled() ? "down" : "-");
    };
    EXPECT_EQ(arrows(a), "-down");
    EXPECT_EQ(arrows(b), "up-");
    EXPECT_EQ(arrows(c), "--");
    StopRow *rowA = section->rowFor(a);
    runTask(s.move(0, 1));
    EXPECT_EQ(stored(r), "B1:0 A1:1 C2:2");
    EXPECT_EQ(s.recalcCount, 2);
    EXPECT_EQ(section->rowFor(a), rowA);  // the same row shows the same stop
    EXPECT_EQ(arrows(a), "up-");
    RequestLog log(*client);
    runTask(s.move(0, -1));  // nothing above the first
    runTask(s.setDay(s.stops[0], 1));  // its own day
    runTask(RecceService(*client).fetchRecce(r));  // a marker request
    EXPECT_EQ(log.count("PATCH /rest/v1/recce_stops"), 0);
    // To day 2 as its last: the highest number plus 1.
    RecceStop first = s.stops[0];
    runTask(s.setDay(first, 2));
    EXPECT_EQ(stored(r), "A1:1 C2:2 B2:3");
}

// ---- Drive chips and the section

TEST_F(StopsSectionTest, DriveChipTexts) {
    const struct {
        std::optional<double> km;
        double min;
        const char *hu, *en;
    } rows[] = {{8.26, 23.4, "23 perc autóval · 8.3 km", "23 min drive · 8.3 km"},
                {12.6, 41, "41 perc autóval · 13 km", "41 min drive · 13 km"},
                {9.96, 10, "10 perc autóval · 10.0 km", "10 min drive · 10.0 km"},
                {10.4, 22.5, "23 perc autóval · 10 km", "23 min drive · 10 km"},
                {0.0, 7.5, "8 perc autóval", "8 min drive"},
                {std::nullopt, 3, "3 perc autóval", "3 min drive"}};
    for (const auto &row : rows) {
        EXPECT_EQ(RecceStopsSection::travelText(true, row.km, row.min), QString::fromUtf8(row.hu));
        EXPECT_EQ(RecceStopsSection::travelText(false, row.km, row.min), QString::fromUtf8(row.en));
    }
    EXPECT_EQ(RecceEditorState::darkenHex("#D9D9D9"), QColor("#B2B2B2"));
    EXPECT_EQ(RecceEditorState::darkenHex("zz"), QColor("#B2B2B2"));
}

TEST_F(StopsSectionTest, SectionStructureDayByDay) {
    // Three days; day 2 empty; no arrival recorded; the recce's own pick-up empty at first.
    const qint64 r = days("Malmok", 3, {}, "Szálloda", "18:30");
    const qint64 a = at(r, 1, 0, "A", 12.0, 5.0);
    const qint64 b = at(r, 1, 1, "B", 0.0);
    const qint64 c = at(r, 3, 2, "C", 9.0, 3.2);
    auto editor = openReady(r);
    RecceStopsSection *section = editor->stopsSection();
    auto names = [&](const QString &name) {
        QStringList out;
        QList<QWidget *> found = section->findChildren<QWidget *>(name);
        std::sort(found.begin(), found.end(),
                  [](QWidget *x, QWidget *y) { return x->mapTo(x->window(), QPoint()).y() <
                                                      y->mapTo(y->window(), QPoint()).y(); });
        for (QWidget *w : found)
            if (w->isVisibleTo(section)) out << w->property("day").toString();
        return out;
    };
    EXPECT_EQ(section->findChildren<RecceDayHeader *>().size(), 3);
    EXPECT_EQ(names("addStopHereButton"), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(names("tallDropGap"), (QStringList{"2"}));
    ASSERT_EQ(section->findChildren<QLabel *>("noStops").size(), 1);
    EXPECT_EQ(section->findChildren<QLabel *>("noStops")[0]->text(), "Nincs megálló ezen a napon.");
    EXPECT_EQ(section->findChildren<QWidget *>("pickupRow").size(), 0);
    // Drop-off rows on days 1 and 3 only; the last day's shows the header's time.
    // (the opening recalculation recorded arrivals: forget them)
    editor->state().dropoffArrive.clear();
    editor->state().dropoffIdoCtrl.setText(QStringLiteral("18:30"));
    emit editor->state().rebuilt();
    QList<QWidget *> dropoffs = section->findChildren<QWidget *>("dropoffRow");
    ASSERT_EQ(dropoffs.size(), 2);
    QStringList times;
    for (QWidget *w : dropoffs) times << w->findChild<QLabel *>("endpointTime")->text();
    times.sort();
    EXPECT_EQ(times, (QStringList{"", "18:30"}));
    // No chip for the first stop of a day without the recce's own pick-up, nor for 0 minutes.
    auto chips = [&] {
        QStringList out;
        for (QLabel *l : section->findChildren<QLabel *>("chipText")) out << l->text();
        out.sort();
        return out;
    };
    EXPECT_EQ(chips(), (QStringList{}));
    Q_UNUSED(b);
    editor->state().pickupCtrl.setText(QStringLiteral("Bázis"));
    emit editor->state().rebuilt();
    EXPECT_EQ(chips(), (QStringList{"12 perc autóval · 5.0 km", "9 perc autóval · 3.2 km"}));
    EXPECT_EQ(section->findChildren<QWidget *>("pickupRow").size(), 2);
    // An arrival recorded for day 1 shows its time and its drive.
    editor->state().dropoffArrive.insert(1, {QStringLiteral("11:40"), 4.0, 14.0});
    emit editor->state().rebuilt();
    EXPECT_EQ(chips(), (QStringList{"12 perc autóval · 5.0 km", "14 perc autóval · 4.0 km",
                                    "9 perc autóval · 3.2 km"}));
    Q_UNUSED(a);
    Q_UNUSED(c);

    // A one-day recce: no day header, no "Megálló ide".
    const qint64 one = days("Egy", 1);
    at(one, 1, 0, "A");
    auto single = openReady(one);
    EXPECT_TRUE(single->stopsSection()->findChildren<RecceDayHeader *>().isEmpty());
    EXPECT_TRUE(single->stopsSection()->findChildren<QWidget *>("addStopHereButton").isEmpty());
}

// ---- Edge scrolling

TEST_F(StopsSectionTest, TheListScrollsNearTheEdgesOnlyWhileAStopIsDragged) {
    const qint64 r = days("Hosszú", 3);
    for (int i = 0; i < 30; ++i) at(r, 1 + i / 10, i, QStringLiteral("M%1").arg(i));
    auto editor = openReady(r, 1000, 600);
    QScrollBar *bar = editor->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(50);
    editor->onDragPointerMove(QPoint(300, 60));  // not dragging: nothing
    EXPECT_TRUE(!editor->edgeTimer || !editor->edgeTimer->isActive());  // no scroll step to come
    ASSERT_TRUE(spinPosted());
    EXPECT_EQ(bar->value(), 50);
    editor->dragging = true;
    editor->onDragPointerMove(QPoint(300, 60));
    EXPECT_DOUBLE_EQ(editor->edgeSpeed, -11);
    // Every step of the scroll, as it happens (sampling in the wait could miss one under load).
    QList<int> seen{50};
    const QMetaObject::Connection steps =
        QObject::connect(bar, &QScrollBar::valueChanged, [&](int v) { seen << v; });
    ASSERT_TRUE(spinUntil([&] { return bar->value() == 0; }));
    QObject::disconnect(steps);
    for (int i = 1; i < seen.size() - 1; ++i) EXPECT_EQ(seen[i - 1] - seen[i], 11) << i;
    // Near the bottom it rises; a release stops it.
    editor->onDragPointerMove(QPoint(300, editor->window()->height() - 30));
    EXPECT_GT(editor->edgeSpeed, 0);
    ASSERT_TRUE(spinUntil([&] { return bar->value() > 30; }));
    editor->stopEdgeScroll();
    const int stoppedAt = bar->value();
    EXPECT_FALSE(editor->edgeTimer->isActive());
    ASSERT_TRUE(spinPastTimers(std::chrono::milliseconds(editor->edgeTimer->interval())));
    EXPECT_EQ(bar->value(), stoppedAt);
    // Disposing the editor with the timer running cancels it.
    editor->onDragPointerMove(QPoint(300, 10));
    ASSERT_TRUE(editor->edgeTimer->isActive());
    QPointer<QTimer> timer(editor->edgeTimer);
    editor.reset();
    EXPECT_TRUE(timer.isNull());
}

// ---- Adding stops

TEST_F(StopsSectionTest, AddingPoolStopsAndFreeEntries) {
    const qint64 loc = sqlId("insert into public.locations (team_id, project_id, nev, kodnev, "
                             "set_nev, hely, pontos_cim) values ($1, $2, 'Ház', '  ', ' Hall ', "
                             "'Pest', 'Pest, Fő u. 1.') returning id",
                             {team, project});
    const qint64 nameless = sqlId("insert into public.locations (team_id, project_id, hely) "
                                  "values ($1, $2, 'Buda') returning id",
                                  {team, project});
    // Two days (a stop on day 2), no dates.
    const qint64 r = sqlId("insert into public.recces (team_id, project_id, nev) values ($1, $2, "
                           "'Új') returning id",
                           {team, project});
    const qint64 late = at(r, 2, 0, "Kettes");
    Q_UNUSED(late);
    auto editor = openReady(r);
    RecceEditorState &s = editor->state();
    ASSERT_EQ(s.napokSzama(), 2);

    // The day question: a day with a date shows it, one without only its number.
    s.napok = {QDate(2025, 3, 7)};
    QCoro::Task<> pressed = editor->addStopPressed();
    QDialog *question = waitDialog("addStopDayDialog");
    ASSERT_NE(question, nullptr);
    auto *day1 = question->findChild<QPushButton *>("day1");
    auto *day2 = question->findChild<QPushButton *>("day2");
    ASSERT_NE(day1, nullptr);
    ASSERT_NE(day2, nullptr);
    EXPECT_EQ(day1->findChild<QLabel *>("detail")->text(), "2025.3.7");
    EXPECT_EQ(day2->findChild<QLabel *>("detail"), nullptr);
    day1->click();
    QDialog *kind = waitDialog("addStopKindDialog");
    ASSERT_NE(kind, nullptr);
    click(kind, "poolOption");
    auto *picker = qobject_cast<LocationPickerDialog *>(waitDialog("locationPickerDialog"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !picker->isLoading(); }));
    picker->setQuery(QStringLiteral("Ház"));
    ASSERT_EQ(picker->shown().size(), 1);
    emit picker->listView()->clicked(picker->listView()->model()->index(0, 0));
    runTask(std::move(pressed));
    const qint64 added = sqlId("select id from public.recce_stops where recce_id = $1 and "
                               "location_id = $2",
                               {r, loc});
    ASSERT_GT(added, 0);
    const QJsonObject row = dbRow("recce_stops", added);
    EXPECT_EQ(row["megnevezes"].toString(), "Ház");  // blank code name: the name
    EXPECT_EQ(row["jelenet"].toString(), " Hall ");   // as stored
    EXPECT_EQ(row["cim"].toString(), "Pest, Fő u. 1.");
    EXPECT_EQ(row["nap"].toInt(), 1);
    EXPECT_EQ(row["sorrend"].toInt(), 1);  // the highest number (0) plus 1
    EXPECT_TRUE(row["ido"].isNull());

    // "Megálló ide" of day 2 asks no day; a location with neither name gives "".
    auto *here = editor->findChildren<QPushButton *>("addStopHereButton").value(1);
    ASSERT_NE(here, nullptr);
    QCoro::Task<> second = editor->addStop(2);
    kind = waitDialog("addStopKindDialog");
    click(kind, "poolOption");
    picker = qobject_cast<LocationPickerDialog *>(waitDialog("locationPickerDialog"));
    ASSERT_TRUE(spinUntil([&] { return !picker->isLoading(); }));
    int picked = -1;
    for (int i = 0; i < picker->shown().size(); ++i)
        if (picker->shown()[i].id == nameless) picked = i;
    ASSERT_GE(picked, 0);
    emit picker->listView()->clicked(picker->listView()->model()->index(picked, 0));
    runTask(std::move(second));
    const QJsonObject bare = dbRow(
        "recce_stops", sqlId("select id from public.recce_stops where location_id = $1", {nameless}));
    EXPECT_EQ(bare["megnevezes"].toString(), "");
    EXPECT_EQ(bare["cim"].toString(), "Buda");
    EXPECT_EQ(bare["nap"].toInt(), 2);
    EXPECT_EQ(bare["sorrend"].toInt(), 2);

    // Cancelling the picker adds nothing although the kind was chosen.
    const int before = count("recce_stops", "recce_id = $1", {r});
    QCoro::Task<> cancelled = editor->addStop(1);
    click(waitDialog("addStopKindDialog"), "poolOption");
    picker = qobject_cast<LocationPickerDialog *>(waitDialog("locationPickerDialog"));
    picker->reject();
    runTask(std::move(cancelled));
    // Closing the kind question adds nothing either.
    QCoro::Task<> closed = editor->addStop(1);
    waitDialog("addStopKindDialog")->reject();
    runTask(std::move(closed));
    EXPECT_EQ(count("recce_stops", "recce_id = $1", {r}), before);

    // A free entry: its empty columns. The last listed stop need not hold the highest number
    // (day 1's stop here has 9, day 2's last 3 after the day change): it still lands last.
    runTask(s.setDay(s.stops[0], 2));  // day 1's stop to day 2 with number 3
    // Made through the program's client, a write of the program's own: the load after it waits
    // for the backend's answer, where the list a read of the day change kept (saved by a read
    // still under way) could otherwise answer a slow read.
    backend::Query nine = client->from(QStringLiteral("recce_stops"));
    nine.insert(QJsonObject{{"recce_id", r}, {"nap", 1}, {"sorrend", 9}, {"megnevezes", "Kilences"}});
    runTask(nine.execute());
    runTask(s.load());
    ASSERT_EQ(s.stops.last().sorrend, 3);
    QCoro::Task<> free = editor->addStop(1);
    click(waitDialog("addStopKindDialog"), "freeOption");
    runTask(std::move(free));
    const QJsonObject entry = dbRow(
        "recce_stops",
        sqlId("select id from public.recce_stops where recce_id = $1 and location_id is null "
              "and megnevezes = ''",
              {r}));
    EXPECT_EQ(entry["sorrend"].toInt(), 10);
    EXPECT_EQ(entry["nap"].toInt(), 1);
    EXPECT_TRUE(entry["cim"].isNull());
    EXPECT_TRUE(entry["jelenet"].isNull());
    EXPECT_TRUE(entry["ido"].isNull());

    // The first stop of a recce gets 0; a one-day recce skips the day question.
    const qint64 empty = days("Üres", 1);
    auto fresh = openReady(empty);
    QCoro::Task<> first = fresh->addStopPressed();
    EXPECT_EQ(openDialog("addStopDayDialog"), nullptr);
    click(waitDialog("addStopKindDialog"), "freeOption");
    runTask(std::move(first));
    EXPECT_EQ(sqlValue("select sorrend from public.recce_stops where recce_id = $1", {empty}), "0");
}

// ---- Pictures

TEST_F(StopsSectionTest, PicturesOfAThreeDayRecceAtRestAndDuringADrag) {
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        const qint64 r = days(dark ? "Sötét" : "Világos", 3, "Budapest, Andrássy út 1.",
                              "Budapest, Hősök tere", "17:10");
        at(r, 1, 0, "Régi malom", 34.0, 21.4);
        at(r, 1, 1, "Kávészünet", 8.0, 2.1);
        at(r, 1, 2, "Gyárudvar", 18.0, 9.96);
        at(r, 3, 3, "Tóparti villa", 41.0, 38.0);
        sqlValue("update public.recce_stops set ido = '9:10-9:55', szervezes = 'doing' where "
                 "megnevezes = 'Régi malom'");
        sqlValue("update public.recce_stops set szervezes = 'done' where megnevezes = 'Gyárudvar'");
        for (const int width : {700, 1000}) {
            auto editor = openReady(r, width, 1300);
            const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
            testing_support::savePng(editor.get(),
                                     QStringLiteral("recce_stops_%1_%2").arg(width).arg(theme));
            // During a drag: the handle dimmed and a gap under the pointer.
            RecceEditorState &s = editor->state();
            StopRow *row = editor->stopsSection()->rowFor(s.stops[1].id);
            row->setDragged(true);
            QWidget *gap = nullptr;
            for (QWidget *w : editor->stopsSection()->findChildren<QWidget *>("dropGap"))
                if (w->property("day").toInt() == 1 && w->property("position").toInt() == 3) gap = w;
            ASSERT_NE(gap, nullptr);
            QMimeData mime;
            mime.setData(RecceStopsSection::kStopMime, QByteArray::number(s.stops[1].id));
            QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, {});
            QApplication::sendEvent(gap, &enter);
            EXPECT_TRUE(enter.isAccepted());
            spinUntil([&] { return gap->height() == 28; });
            EXPECT_EQ(gap->height(), 28);
            const QString name = QStringLiteral("recce_stops_drag_%1_%2").arg(width).arg(theme);
            testing_support::savePng(editor.get(), name);
            const QImage drawn = gap->grab().toImage();
            EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, drawn.height() / 2)),
                      QColor(0x0E7C7B));
            // A drop on it moves the stop there once the event is over.
            QDropEvent dropped(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, {});
            QApplication::sendEvent(gap, &dropped);
            ASSERT_TRUE(spinUntil([&] { return s.recalcCount == 2 && !s.recalcRunning; }));
            EXPECT_EQ(s.stops[2].megnevezes, "Kávészünet");
            // Put back for the next width.
            runTask(s.moveStopTo(s.stops[2].id, 1, 1));
        }
    }
}

}  // namespace
