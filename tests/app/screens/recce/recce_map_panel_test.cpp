// The map panel beside the recce plan against the local backend and the tile and geocoding
// stand-ins: adding a pool location as a stop, which locations get a pin and where, failed and
// abandoned loads, the folder filter, the map style, and pictures beside the editor.
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/mapview/map_view.h"
#include "recce_screen_fixture.h"
#include "screens/recce/recce_editor.h"
#include "screens/recce/recce_map_panel.h"
#include "services/frame/error_reporter.h"
#include "services/recce/recce_service.h"
#include "support/event_markers.h"
#include "support/outside_services.h"
#include "support/png.h"
#include "support/signin_fixture.h"
#include "support/tcp_relay.h"
#include "theme/theme.h"

using namespace recce_screen_test;
using namespace std::chrono_literals;
using testing_support::OutsideRequest;
using testing_support::OutsideServices;
using testing_support::TcpRelay;
using testing_support::spinPosted;

namespace {

// Exercises the recce map panel, and once its state object alone, against the local backend and
// logged outside services. Tests insert locations, folders and stops by SQL, call open to place a
// panel in a host widget, and wait until loading ends before reading pins or tapping. A tap goes
// to the centre of a marker, and the result is checked in the panel's state, in the stored stop
// and in the counter behind the reload callback. Failing or late reads come from a relay put
// between the panel's client and the backend. Language, theme and stored map style are shared by
// the process, so they are set before and put back after a test.
class RecceMapPanelTest : public RecceScreenTest {
protected:
    void SetUp() override {
        RecceScreenTest::SetUp();
        outside.clearLog();
        lang_ = kestrova::appLang().value();
        kestrova::appLang().set(QStringLiteral("hu"));
        Kvo::apply(ThemeMode::Light);
        setStyle(std::nullopt);
    }
    // The panel goes before its host. It is a child of the host and also owned by a unique_ptr, so
    // deleting the host first would delete the panel twice.
    void TearDown() override {
        panel.reset();
        host.reset();
        kestrova::appLang().set(lang_);
        Kvo::apply(ThemeMode::Light);
        setStyle(std::nullopt);
        RecceScreenTest::TearDown();
    }
    // No value removes the key, which is the state of a user who has chosen nothing. The sync
    // writes the change out before a panel reads the settings.
    static void setStyle(const std::optional<QString> &style) {
        auto store = AppPaths::settings();
        if (style)
            store->setValue(QStringLiteral("map_style"), *style);
        else
            store->remove(QStringLiteral("map_style"));
        store->sync();
    }
    // A pool location of the team; columns not given stay null.
    qint64 location(const QJsonObject &columns) {
        QJsonObject row = columns;
        row.insert("team_id", team);
        row.insert("project_id", project);
        // The insert names only the keys given plus team and project, so the id and other omitted
        // columns get the table's defaults. The names become part of the SQL text and must be real
        // columns; the values travel as a parameter.
        const QString names = row.keys().join(", ");
        return sqlId(QStringLiteral("insert into public.locations (%1) select %1 from "
                                    "jsonb_populate_record(null::public.locations, $1::jsonb) "
                                    "returning id")
                         .arg(names),
                     {QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact))});
    }
    // Without a parent the parameter is null and the folder is at the top level.
    QString folder(const QString &nev, const QVariant &parent = {}) {
        return sqlValue("insert into public.folders (team_id, project_id, nev, parent_id) values "
                        "($1, $2, $3, $4::uuid) returning id::text",
                        {team, project, nev, parent});
    }
    // The day is fixed at 1 and sorrend is free, so a test can leave gaps or insert out of order.
    qint64 stopAt(qint64 recceId, int sorrend, const QVariant &locationId = {}) {
        return sqlId("insert into public.recce_stops (recce_id, nap, sorrend, megnevezes, "
                     "location_id) values ($1, 1, $2, 'm', $3::bigint) returning id",
                     {recceId, sorrend, locationId});
    }
    QList<RecceStop> stopsOf(qint64 recceId) {
        RecceService service(*client);
        return runTask(service.fetchStops(recceId));
    }
    // Before a second call the panel must be reset: replacing the host deletes its children, among
    // them a panel still owned here. The stops are read through the plain client even when the
    // panel gets another one, so a relay affects the panel's own requests alone.
    RecceMapPanel *open(qint64 recceId, backend::BackendClient *through = nullptr) {
        host = std::make_unique<QWidget>();
        host->resize(480, 720);
        auto *layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The reload callback just counts and hands no new stops back, so changes to the pins
        // after a tap are the panel's own doing.
        panel = std::make_unique<RecceMapPanel>(
            through ? *through : *client, recceId, stopsOf(recceId),
            [this]() -> QCoro::Task<> {
                ++reloads;
                co_return;
            },
            [this] { ++closes; }, host.get());
        layout->addWidget(panel.get());
        host->show();
        return panel.get();
    }
    static bool loaded(RecceMapPanel *p) { return !p->state().loading; }
    static QList<qint64> visibleIds(RecceMapPanel *p) {
        QList<qint64> ids;
        for (const RecceMapPin &pin : p->state().visible()) ids << pin.location.id;
        return ids;
    }
    // The map pixel at the middle of a location's pin.
    static QPointF pinCentre(RecceMapPanel *p, qint64 id) {
        // A marker's value carries the location id. Without such a marker the result is (-1, -1),
        // outside the map. Ask again before a tap, since markers change as pins are used up.
        const QList<MapMarker> &markers = p->map()->markers();
        for (int i = 0; i < markers.size(); ++i)
            if (markers[i].value.toLongLong() == id) return p->map()->markerRect(i).center();
        return {-1, -1};
    }
    int geocodeRequests(const QString &text) const {
        int n = 0;
        for (const OutsideRequest &r : outside.requests("mapbox"))
            if (r.path.startsWith("/geocoding/") && r.path.contains(text)) ++n;
        return n;
    }
    static QString snackText(QWidget *w) {
        auto *text = w->window()->findChild<QLabel *>("snackText");
        return text ? text->text() : QString();
    }
    // Searches the whole serialised record. The queue is not emptied here, so the text has to be
    // unique to the test that looks for it.
    static bool reported(const QByteArray &text) {
        for (const QJsonObject &record : ErrorReporter::instance().queue())
            if (QJsonDocument(record).toJson().contains(text)) return true;
        return false;
    }

    OutsideServices outside;
    std::unique_ptr<QWidget> host;
    // Declared after the host, so plain member destruction also takes the panel first.
    std::unique_ptr<RecceMapPanel> panel;
    int reloads = 0;
    int closes = 0;
    QString lang_;
};

TEST_F(RecceMapPanelTest, TappedPinsBecomeStopsAfterTheLastOneAndARefusedInsertKeepsItsPin) {
    const qint64 r = recce("Térkép");
    const qint64 inRecce = location({{"nev", "Már bent"}, {"lat", 47.5}, {"lng", 19.05}});
    // The orders are 3, 7 and 5. The next must be 8, one past the highest; neither the number of
    // stops nor the last one inserted would give that.
    stopAt(r, 3);
    stopAt(r, 7, inRecce);
    stopAt(r, 5);
    const qint64 roof = location({{"nev", "Ház"},
                                  {"kodnev", "Tető"},
                                  {"set_nev", " Padlás "},
                                  {"pontos_cim", "  Budapest, Fő utca 1.  "},
                                  {"hely", "Buda"},
                                  {"lat", 47.51},
                                  {"lng", 19.04}});
    const qint64 mill = location(
        {{"nev", "Malom"}, {"kodnev", "  "}, {"hely", " Szentendre "}, {"lat", 47.55}, {"lng", 19.0}});
    const qint64 locked = location({{"nev", "Zárt"}, {"lat", 47.45}, {"lng", 19.1}});
    RecceMapPanel *p = open(r);
    ASSERT_TRUE(spinUntil([&] { return loaded(p); }));
    EXPECT_EQ(p->state().nextOrder, 8);
    // The location that already has a stop gets no pin; the other three do, which is also the
    // number in the hint.
    const QList<qint64> ids = visibleIds(p);
    EXPECT_FALSE(ids.contains(inRecce));
    EXPECT_TRUE(ids.contains(roof) && ids.contains(mill) && ids.contains(locked));
    EXPECT_EQ(p->map()->markers().size(), ids.size());
    EXPECT_EQ(p->hintText(), "3 · Koppints egy pin-re, hogy a recce-hez add.");

    // The reload count is the signal that the insert is through, so the row can be read after it.
    p->tapAt(pinCentre(p, roof));
    ASSERT_TRUE(spinUntil([&] { return reloads == 1; }));
    const auto added = [&](qint64 loc) {
        return sqlValue("select to_jsonb(s) from public.recce_stops s where recce_id = $1 and "
                        "location_id = $2",
                        {r, loc});
    };
    const QJsonObject first = QJsonDocument::fromJson(added(roof).toUtf8()).object();
    EXPECT_EQ(first["sorrend"].toInt(), 8);
    EXPECT_EQ(first["nap"].toInt(), 1);
    EXPECT_TRUE(first["ido"].isNull());
    // kodnev comes before nev as the stop's name. The scene keeps the spaces of set_nev, while the
    // exact address is trimmed and preferred to hely.
    EXPECT_EQ(first["megnevezes"].toString(), "Tető");
    EXPECT_EQ(first["jelenet"].toString(), " Padlás ");
    EXPECT_EQ(first["cim"].toString(), "Budapest, Fő utca 1.");
    EXPECT_FALSE(visibleIds(p).contains(roof));
    // The used pin leaves at once, so mill and locked remain.
    EXPECT_EQ(p->map()->markers().size(), 2);
    EXPECT_TRUE(spinUntil([&] { return snackText(p) == "Tető → Recce"; })) << snackText(p).toStdString();

    p->tapAt(pinCentre(p, mill));
    ASSERT_TRUE(spinUntil([&] { return reloads == 2; }));
    const QJsonObject second = QJsonDocument::fromJson(added(mill).toUtf8()).object();
    // The panel counts on from 8 by itself, without reading the stops again.
    EXPECT_EQ(second["sorrend"].toInt(), 9);
    // A kodnev of spaces counts as missing, so nev is used. With no exact address hely fills cim,
    // with its spaces kept.
    EXPECT_EQ(second["megnevezes"].toString(), "Malom");
    EXPECT_EQ(second["cim"].toString(), " Szentendre ");
    EXPECT_TRUE(second["jelenet"].isNull());

    // The backend refuses this location's stop: the pin stays, the error is reported, the
    // order has moved on.
    sqlValue(QStringLiteral("create or replace function private.refuse_panel_insert() returns "
                            "trigger language plpgsql as $$ begin raise exception "
                            "'panel insert refused' using errcode = '42501'; end $$"));
    // The condition limits the refusal to one location, so other stops can still be inserted. The
    // id is put into the text because PostgreSQL takes no parameters in create trigger.
    sqlValue(QStringLiteral("create trigger refuse_panel_insert before insert on "
                            "public.recce_stops for each row when (new.location_id = %1) "
                            "execute function private.refuse_panel_insert()")
                 .arg(locked));
    p->tapAt(pinCentre(p, locked));
    EXPECT_TRUE(spinUntil([] { return reported("panel insert refused"); }));
    // Dropped at once, since the trigger would stay in the database after this test. The wait
    // above is not fatal, so this line runs even if the report never comes.
    sqlValue("drop trigger refuse_panel_insert on public.recce_stops");
    EXPECT_TRUE(visibleIds(p).contains(locked));
    // The refused insert had taken order 10 and does not give it back, so the next is 11.
    EXPECT_EQ(p->state().nextOrder, 11);
    EXPECT_EQ(reloads, 2);
    // Three stops from the setup plus roof and mill.
    EXPECT_EQ(count("recce_stops", "recce_id = $1", {r}), 5);

    // A tap beside every pin adds nothing.
    p->tapAt(QPointF(2, 2));
    ASSERT_TRUE(spinPosted());  // an insert would have been sent by then
    runTask(RecceService(*client).fetchStops(r));  // and answered before this marker
    EXPECT_EQ(count("recce_stops", "recce_id = $1", {r}), 5);
}

TEST_F(RecceMapPanelTest, LocationsWithoutCoordinatesArePlacedByTheirAddressForThePanelOnly) {
    const qint64 r = recce("Címek");
    // The texts in one row name different towns, so the position found tells which of them was
    // looked up. The padded and blank ones check that spaces are trimmed and that an empty text
    // passes the turn to the next.
    const struct {
        const char *name;
        QJsonObject columns;
        std::optional<LatLng> near;  // none: no pin
        const char *asked;           // the text sent to the geocoder, or none
    } cases[] = {
        {"exact address first", {{"nev", "Veszprém"}, {"pontos_cim", " Miskolc "}, {"hely", "Eger"}},
         LatLng{48.1035, 20.7784}, "Miskolc"},
        {"then the place", {{"nev", "Szeged"}, {"pontos_cim", "   "}, {"hely", "Kecskemét"}},
         LatLng{46.8964, 19.6897}, "Kecskemét"},
        {"then the name", {{"nev", "Veszprém"}}, LatLng{47.0933, 17.9115}, "Veszprém"},
        {"nothing to look up", {{"nev", ""}, {"pontos_cim", " "}, {"hely", ""}}, std::nullopt,
         nullptr},
        {"an address nobody knows", {{"nev", "Qwzx Yvvt"}}, std::nullopt, "Qwzx Yvvt"},
    };
    QList<qint64> ids;
    for (const auto &c : cases) ids << location(c.columns);
    // A copy of all the team's location rows in id order, taken before the panel opens and
    // compared at the end to show that found positions stay out of the database.
    const QString before = sqlValue("select jsonb_agg(to_jsonb(l) order by id)::text from "
                                    "public.locations l where team_id = $1",
                                    {team});
    RecceMapPanel *p = open(r);
    ASSERT_TRUE(spinUntil([&] { return loaded(p); }));
    for (int i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::optional<LatLng> at;
        for (const RecceMapPin &pin : p->state().pins)
            if (pin.location.id == ids[i]) at = pin.position;
        // Fatal because the lines below read near, which holds a value only when a pin is
        // expected.
        ASSERT_EQ(at.has_value(), cases[i].near.has_value());
        if (at) {
            // 0.05 degrees of latitude is about 5.5 km, close enough to tell the towns apart:
            // Miskolc and Veszprém differ by a whole degree.
            EXPECT_NEAR(at->lat, cases[i].near->lat, 0.05);
            EXPECT_NEAR(at->lng, cases[i].near->lng, 0.05);
        }
        if (cases[i].asked) {
            EXPECT_LE(geocodeRequests(cases[i].asked), 1);
        }
    }
    // Eger is the place of the row whose exact address was found, so it must not be asked for at
    // all.
    EXPECT_EQ(geocodeRequests("Eger"), 0);
    // Nothing found was written back.
    EXPECT_EQ(sqlValue("select jsonb_agg(to_jsonb(l) order by id)::text from public.locations l "
                       "where team_id = $1",
                       {team}),
              before);
}

TEST_F(RecceMapPanelTest, AFailedFolderReadShowsNoPinsAndAPanelClosedDuringItsLoadAppliesNothing) {
    const qint64 r = recce("Hiba");
    location({{"nev", "Tó"}, {"lat", 47.5}, {"lng", 19.0}});
    {
        TcpRelay relay(LocalBackend::shared().port());
        // Just the folder read fails. The location has coordinates and would have a pin, yet a
        // load that fails in one part shows none and still ends its loading state.
        relay.dropWhen = TcpRelay::startsWith("GET /rest/v1/folders");
        auto through = signin_test::newClient(relay.url(), client.get());
        RecceMapPanel *p = open(r, through.get());
        ASSERT_TRUE(spinUntil([&] { return loaded(p); }));
        EXPECT_TRUE(p->state().pins.isEmpty());
        EXPECT_TRUE(p->map()->markers().isEmpty());
        EXPECT_EQ(p->hintText(), "0 · Koppints egy pin-re, hogy a recce-hez add.");
        // The panel works through a client that ends with this block, while the member would live
        // on, so it is removed first.
        panel.reset();
    }
    {
        TcpRelay relay(LocalBackend::shared().port());
        relay.holdNext(TcpRelay::startsWith("GET /rest/v1/locations"));
        auto through = signin_test::newClient(relay.url(), client.get());
        // The state is used without its widget, which lets the test close it at an exact point of
        // the load.
        RecceMapPanelState state(*through, r, {}, {});
        QCoro::Task<> loading = state.load();
        ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
        EXPECT_EQ(state.folders.size(), 0);
        // Closed while the locations answer is held back, then released, so the answer reaches a
        // state that is already closed. It must leave the pins empty and loading untouched.
        state.close();
        relay.release();
        runTask(std::move(loading));
        EXPECT_TRUE(state.pins.isEmpty());
        EXPECT_TRUE(state.loading);
    }
}

TEST_F(RecceMapPanelTest, TheFolderFilterShowsOnlyItsOwnPins) {
    const qint64 r = recce("Mappák");
    const QString outer = folder("Külső");
    const QString inner = folder("Belső", outer);
    // One location in the outer folder, one in the folder inside it and one in none. Choosing the
    // outer folder shows the first alone, so subfolders are not included.
    const qint64 a = location({{"nev", "A"}, {"lat", 47.5}, {"lng", 19.0}, {"folder_id", outer}});
    const qint64 b = location({{"nev", "B"}, {"lat", 47.6}, {"lng", 19.1}, {"folder_id", inner}});
    const qint64 c = location({{"nev", "C"}, {"lat", 47.4}, {"lng", 19.2}});
    RecceMapPanel *p = open(r);
    ASSERT_TRUE(spinUntil([&] { return loaded(p); }));
    QComboBox *choice = p->folderChoice();
    // The entry for all folders and the two folders.
    ASSERT_EQ(choice->count(), 3);
    EXPECT_EQ(choice->itemText(0), "Összes mappa");
    EXPECT_EQ(visibleIds(p).size(), 3);
    const int at = choice->findText("Külső");
    ASSERT_GE(at, 0);
    choice->setCurrentIndex(at);
    // Qt sends activated for a choice by the user and not for setCurrentIndex, so the test sends
    // it itself.
    emit choice->activated(at);
    EXPECT_EQ(visibleIds(p), QList<qint64>{a});
    EXPECT_EQ(p->map()->markers().size(), 1);
    EXPECT_EQ(p->hintText(), "1 · Koppints egy pin-re, hogy a recce-hez add.");
    choice->setCurrentIndex(0);
    emit choice->activated(0);
    EXPECT_EQ(visibleIds(p).size(), 3);
    EXPECT_TRUE(visibleIds(p).contains(b) && visibleIds(p).contains(c));
    // A chosen folder that is not among the loaded ones shows as all folders.
    p->state().chooseFolder(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    // The id stays chosen in the state while the box has no entry for it, so the box shows its
    // first one.
    EXPECT_EQ(choice->currentText(), "Összes mappa");
}

TEST_F(RecceMapPanelTest, TheStyleComesFromTheStoredChoiceAndIsStoredWhenChosen) {
    const qint64 r = recce("Stílus");
    // A stored value that the panel does not offer gives way to the satellite style. The style is
    // already in place right after open, before the load ends.
    setStyle(QStringLiteral("terrain"));
    RecceMapPanel *p = open(r);
    EXPECT_EQ(p->state().style, "satellite-streets-v12");
    EXPECT_EQ(p->styleChoice()->currentText(), "Műhold");
    EXPECT_TRUE(p->map()->tileUrlTemplate().contains("/satellite-streets-v12/"));
    panel.reset();

    setStyle(QStringLiteral("outdoors-v12"));
    p = open(r);
    EXPECT_EQ(p->styleChoice()->currentText(), "Terep");
    ASSERT_TRUE(spinUntil([&] { return loaded(p); }));
    // Cleared after the load, so the tile requests looked for below come after the new choice.
    outside.clearLog();
    // Looked up by the style id and not by its label, which depends on the language.
    const int at = p->styleChoice()->findData(QStringLiteral("streets-v12"));
    p->styleChoice()->setCurrentIndex(at);
    emit p->styleChoice()->activated(at);
    EXPECT_EQ(AppPaths::settings()->value("map_style").toString(), "streets-v12");
    EXPECT_TRUE(p->map()->tileUrlTemplate().contains("/streets-v12/"));
    // The template alone would not show that the map uses it, so the test waits for a tile of the
    // new style to be asked for.
    EXPECT_TRUE(spinUntil([&] {
        for (const OutsideRequest &q : outside.requests("mapbox"))
            if (q.path.startsWith("/styles/v1/mapbox/streets-v12/tiles/")) return true;
        return false;
    }));
    // The map starts on Budapest at zoom 10, within zoom 3 to 18.
    EXPECT_NEAR(p->map()->center().lat, 47.4979, 1e-6);
    EXPECT_NEAR(p->map()->zoom(), 10, 1e-9);
    EXPECT_EQ(p->map()->minZoom(), 3);
    EXPECT_EQ(p->map()->maxZoom(), 18);
}

TEST_F(RecceMapPanelTest, MapPanelBesideTheEditorPng) {
    const qint64 r = recce("Tavaszi malmok", "2025-03-07");
    const char *names[] = {"Régi malom", "Gyárudvar a Soroksári úton", "Tető", "Kávézó", "Pince"};
    // The null entry gets no status row at all; that location still has to appear, as the five
    // markers below show.
    const char *statuses[] = {"yes", "maybe", "no", nullptr, "yes"};
    for (int i = 0; i < 5; ++i) {
        // Latitude climbs in steps of 0.12 and longitude cycles through three columns, which keeps
        // the pins apart: the last one, i = 4, lies at 47.70 and 19.04.
        const qint64 loc = location({{"nev", names[i]},
                                     {"lat", 47.22 + 0.12 * i},
                                     {"lng", 18.84 + 0.2 * (i % 3)}});
        if (statuses[i])
            sqlValue("insert into public.location_status (location_id, status) values ($1, $2)",
                     {loc, statuses[i]});
    }
    // Already a stop of the recce, so the map shows five markers and not six.
    const qint64 taken = location({{"nev", "Bent"}, {"lat", 47.5}, {"lng", 19.05}});
    stopAt(r, 0, taken);
    for (const bool dark : {false, true})
        for (const char *lang : {"hu", "en"}) {
            // Theme and language are set before the editor is built, so its texts and colours
            // start out right. Two themes, two languages and three widths make twelve pictures.
            Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
            kestrova::appLang().set(QString::fromLatin1(lang));
            for (const int width : {700, 1000, 1600}) {
                auto editor = std::make_unique<RecceEditor>(*client, r, [] {}, &autosave);
                editor->resize(width, 900);
                editor->show();
                ASSERT_TRUE(spinUntil([&] { return editor->view() == QLatin1String("editor"); }));
                editor->toggleMap();
                auto *shown = editor->findChild<RecceMapPanel *>();
                ASSERT_NE(shown, nullptr);
                ASSERT_TRUE(spinUntil([&] { return loaded(shown); }));
                EXPECT_EQ(shown->map()->markers().size(), 5);
                // Waits until no tile is outstanding, and the short spin after it lets the last
                // ones be painted before the picture is taken.
                spinUntil([&] { return shown->map()->pendingTileRequests() == 0; });
                spin(50ms);
                testing_support::savePng(editor.get(),
                                         QStringLiteral("recce_map_panel_%1_%2_%3")
                                             .arg(width)
                                             .arg(QString::fromLatin1(lang))
                                             .arg(dark ? "dark" : "light"));
                // Closing and opening again starts afresh.
                editor->toggleMap();
                // The panel may be deleted a little after the toggle, so its absence is waited for
                // and not checked at once.
                EXPECT_TRUE(spinUntil([&] { return editor->findChild<RecceMapPanel *>() == nullptr; }));
            }
        }
}

}  // namespace
