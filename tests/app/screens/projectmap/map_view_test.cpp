// The project map tab against the local backend and the outside services' stand-ins: the load
// (order, geocoding and its write-back, redraws, superseded loads, offline), the visibility of
// annex pins, the view preferences and the labels, and pictures of the map.
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

#include "map_screen_fixture.h"
#include "core/app_paths.h"
#include "l10n/i18n_runtime.h"
#include "platform/mapview/map_view.h"
#include "screens/projectmap/map_view.h"
#include "support/outside_services.h"
#include "services/frame/error_reporter.h"
#include "services/locations/location_service.h"
#include "support/png.h"
#include "support/tcp_relay.h"
#include "support/wheel.h"
#include "theme/theme.h"

using namespace projectmap_test;
using testing_support::OutsideServices;
using testing_support::spinUntil;

namespace {

// The stored points show at once, in one redraw, in the list's order: no look-up or marker
// building waits in front of them.
TEST_F(MapViewTest, PlacedPoolShowsAtOnceInListOrder) {
    QList<qint64> newestFirst;
    for (int i = 0; i < 23; ++i) {
        newestFirst.prepend(location(QStringLiteral("Hely %1").arg(i), {}, 47.4 + i * 0.001, 19.0,
                                     {}, QStringLiteral("2026-01-01 10:%1").arg(i, 2, 10,
                                                                                QChar('0'))));
    }
    outside->clearLog();
    loaded = false;
    screen = std::make_unique<MapView>(*client);
    QObject::connect(screen.get(), &MapView::loadFinished, screen.get(), [this] { loaded = true; });
    QList<int> redraws;
    QObject::connect(screen.get(), &MapView::redrawn, screen.get(),
                     [&] { redraws << int(screen->state().pins.size()); });
    screen->resize(1000, 700);
    screen->show();
    settle();
    EXPECT_EQ(pinIds(screen->state()), newestFirst);
    EXPECT_TRUE(lookUps().isEmpty());
    ASSERT_TRUE(redraws.contains(23));
    // Before it only the empty map; after it only the whole list.
    for (int i = 0; i < redraws.size(); ++i) EXPECT_EQ(redraws[i], i < redraws.indexOf(23) ? 0 : 23) << i;
    EXPECT_EQ(screen->state().mapCtrl->markers().size(), 23);
}

TEST_F(MapViewTest, UnplacedLocationsAreLookedUpAndWrittenBack) {
    const qint64 byName = location("Szentendre", QString());       // empty place: the name
    const qint64 blank = location("Eger", QString("   "));          // blank place: the name too
    const qint64 byPlace = location("Malom", QString("Tihany"));    // the place text
    const qint64 miss = location("Sehol", QString("Nincsilyenhely"));
    const qint64 nothing = location("  ", QString());
    outside->clearLog();
    open();
    settle();

    const QList<qint64> placed = pinIds(screen->state());
    EXPECT_TRUE(placed.contains(byName));
    EXPECT_TRUE(placed.contains(blank));
    EXPECT_TRUE(placed.contains(byPlace));
    EXPECT_FALSE(placed.contains(miss));
    EXPECT_FALSE(placed.contains(nothing));
    EXPECT_NE(stored(byName), "null,null");
    EXPECT_NE(stored(blank), "null,null");
    EXPECT_NE(stored(byPlace), "null,null");
    EXPECT_EQ(stored(miss), "null,null");
    const QStringList asked = lookUps();
    EXPECT_EQ(asked.filter("Eger").size(), 1) << asked.join('\n').toStdString();
    EXPECT_EQ(asked.filter("Tihany").size(), 1);
    EXPECT_TRUE(asked.filter("Malom").isEmpty());
}

// The write-back of a found point: only a row that still has no point takes it, so a position
// another user set meanwhile is never replaced by a guess.
TEST_F(MapViewTest, AFoundPointNeverReplacesAStoredOne) {
    // An address the geocoder does not know: the map's own lookup on opening finds nothing and
    // writes nothing, so only the calls below write the row.
    const qint64 unplaced = location("Sehol", QString("Nincsilyenhely"));
    const qint64 placedMeanwhile = location("Visegrád", {}, 46.5, 18.5);
    LocationService &svc = *open().state().locSvc;
    settle();
    ASSERT_EQ(stored(unplaced), "null,null");
    EXPECT_FALSE(runTask(svc.setLatLngIfUnset(placedMeanwhile, 47.8, 18.9)));
    EXPECT_EQ(stored(placedMeanwhile), "46.5,18.5");
    EXPECT_TRUE(runTask(svc.setLatLngIfUnset(unplaced, 47.67, 19.07)));
    EXPECT_EQ(stored(unplaced), "47.67,19.07");
}

// An annex placed by someone else while the map looked up its address keeps that point: the
// found one is written only where the annex still has none, and not shown in its place.
TEST_F(MapViewTest, AFoundAnnexPointNeverReplacesOneSetMeanwhile) {
    const qint64 loc = location("Malom", {}, 47.5, 19.04);
    const qint64 annex = annexOf(loc, "Parkoló", QVariant(), QVariant(), "parking", "Eger");
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto through = signedInClient(relay.url());
    relay.holdNext(testing_support::TcpRelay::startsWith("PATCH /rest/v1/location_annex"));
    open(1000, 700, through.get());
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    sqlValue("update public.location_annex set lat = 46.1, lng = 18.2 where id = $1", {annex});
    relay.release();
    settle();
    EXPECT_EQ(sqlValue("select lat || ',' || lng from public.location_annex where id = $1", {annex}),
              "46.1,18.2");
    EXPECT_TRUE(screen->state().annexPins.isEmpty());
}

// A location placed by someone else while the map looked up its place is shown at the point
// they gave it, in this load.
TEST_F(MapViewTest, ALocationPlacedMeanwhileIsShownAtItsStoredPoint) {
    const qint64 loc = location("Szentendre");
    testing_support::TcpRelay relay(LocalBackend::shared().port());
    auto through = signedInClient(relay.url());
    relay.holdNext(testing_support::TcpRelay::startsWith("PATCH /rest/v1/locations"));
    open(1000, 700, through.get());
    ASSERT_TRUE(spinUntil([&] { return relay.holding(); }));
    sqlValue("update public.locations set lat = 46.5, lng = 18.5 where id = $1", {loc});
    relay.release();
    settle();
    EXPECT_EQ(stored(loc), "46.5,18.5");
    ASSERT_EQ(pinIds(screen->state()), QList<qint64>{loc});
    EXPECT_DOUBLE_EQ(screen->state().pins.first().pos.lat, 46.5);
    EXPECT_DOUBLE_EQ(screen->state().pins.first().pos.lng, 18.5);
}

TEST_F(MapViewTest, ASecondRefreshDropsTheFirstLoadsLateResults) {
    for (int i = 0; i < 12; ++i) location(QStringLiteral("Hely %1").arg(i), {}, 47.4 + i * 0.001, 19.0);
    location("Szentendre");  // a look-up, so the first load is still running at the refresh
    open();
    QToolButton *refresh = screen->findChild<QToolButton *>("refreshMap");
    ASSERT_NE(refresh, nullptr);
    refresh->click();
    refresh->click();
    settle();
    const QList<qint64> ids = pinIds(screen->state());
    EXPECT_EQ(ids.size(), 13);
    EXPECT_EQ(QSet<qint64>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(screen->state().loadGen, 3);
}

TEST_F(MapViewTest, ClosingTheTabMidLoadLeavesNothingRunning) {
    for (int i = 0; i < 5; ++i) location(QStringLiteral("Szentendre %1").arg(i));
    open();
    testing_support::spin(std::chrono::milliseconds(20));
    screen.reset();
    // The look-ups still answer; nothing may touch the gone screen.
    testing_support::spin(std::chrono::milliseconds(800));
    SUCCEED();
}

TEST_F(MapViewTest, OfflineTheCacheServesThePinsAndWithoutItTheErrorCardShows) {
    location("A", {}, 47.5, 19.0);
    location("B", {}, 47.6, 19.1);
    open();
    settle();
    ASSERT_EQ(screen->state().pins.size(), 2);
    screen.reset();

    LocalBackend::shared().stop();
    // Without the layers' cache file the layer read fails: it is reported, the pins still come.
    QFile::remove(LocalDataCache::fileFor(MapFeaturesService::layersCacheKey(project)));
    const auto layersReported = [] {
        for (const QJsonObject &r : ErrorReporter::instance().queue())
            if (r.value("hiba").toString().contains("[project map layers]")) return true;
        return false;
    };
    open();
    settle();
    EXPECT_EQ(screen->state().pins.size(), 2);
    EXPECT_FALSE(screen->state().error.has_value());
    EXPECT_TRUE(spinUntil(layersReported));
    screen.reset();

    // A team whose pool was never read here: nothing cached.
    Team unread;
    unread.id = QStringLiteral("00000000-0000-0000-0000-000000000001");
    currentTeam().set(unread);
    open();
    settle();
    EXPECT_TRUE(screen->state().pins.isEmpty());
    ASSERT_TRUE(screen->state().error.has_value());
    EXPECT_TRUE(screen->state().error->contains("offline és nincs mentett adat"));
    auto *card = screen->findChild<QWidget *>("errorCard");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(screen->state().mapCtrl->markers().isEmpty());
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString lang : {"hu", "en"}) {
            kestrova::appLang().set(lang);
            open(lang == "hu" ? 700 : 1000, 600);
            settle();
            const QString shown = screen->findChild<QLabel *>("errorText")->text();
            EXPECT_EQ(shown, lang == "hu" ? "offline és nincs mentett adat"
                                          : "offline and no saved data");
            testing_support::savePng(screen.get(), QStringLiteral("projectmap_error_card_%1_%2")
                                                       .arg(dark ? "dark" : "light", lang));
        }
    }
    kestrova::appLang().set("hu");
    Kvo::apply(ThemeMode::Light);
    LocalBackend::shared().start();
}

TEST(MapViewStateTest, AnnexVisibility) {
    Location loc;
    loc.id = 1;
    loc.status = QStringLiteral("yes");
    const auto annex = [&](qint64 id) {
        LocationAnnex a;
        a.id = id;
        a.locationId = 1;
        return MapPlacedAnnex{a, loc, {47.5, 19.0}};
    };
    MapViewState s;
    s.layers = {{7, "rejtett", "#43A047", false}, {8, "látható", "#1E88E5", true}};
    // 1: on the hidden layer 7; 2: no layer; 3: on layer 99, which was deleted; 4: on the shown
    // layer 8; 5: hidden by its own state.
    s.annexState = {{1, {true, 7}}, {3, {true, 99}}, {4, {true, 8}}, {5, {false, 8}}};
    s.annexPins = {annex(1), annex(2), annex(3), annex(4), annex(5)};
    const auto shown = [&] {
        QList<qint64> out;
        for (const MapPlacedAnnex &a : s.visibleAnnex()) out << a.annex.id;
        return out;
    };
    EXPECT_EQ(shown(), (QList<qint64>{2, 3, 4}));
    s.showPool = false;  // the pool eye off: only annexes on a shown layer stay
    EXPECT_EQ(shown(), (QList<qint64>{4}));
    s.showPool = true;
    s.shownStatuses.remove("yes");  // the location's status hidden
    EXPECT_TRUE(shown().isEmpty());
    s.shownStatuses.insert("yes");
    s.annexOn = false;  // "map_annex" off
    EXPECT_TRUE(shown().isEmpty());
}

// The markers of pins and labels are kept from one redraw to the next, and built again when
// what they show changes: a pin's point or status colour, a label's name, the theme.
TEST(MapViewMarkersTest, KeptMarkersFollowWhatTheyShow) {
    MapView screen;
    MapViewState &s = screen.state();
    s.loading = false;
    s.error.reset();
    s.showLabels = true;
    Location loc;
    loc.id = 5;
    loc.nev = QStringLiteral("Régi malom");
    loc.status = QStringLiteral("yes");
    s.pins = {{loc, {47.5, 19.0}}};
    const auto markerOf = [&](const QString &value) -> const MapMarker * {
        for (const MapMarker &m : s.mapCtrl->markers())
            if (m.value.toString() == value) return &m;
        return nullptr;
    };
    // The label is the marker that takes no taps; its picture shows its name.
    const auto labelPicture = [&] {
        for (const MapMarker &m : s.mapCtrl->markers()) {
            if (m.interactive) continue;
            QImage image(m.size.toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            m.paint(p, QRectF(QPointF(0, 0), m.size));
            return image;
        }
        return QImage();
    };
    screen.redraw();
    ASSERT_TRUE(markerOf("loc:5"));
    const QString yes = markerOf("loc:5")->spriteKey;
    const QImage named = labelPicture();
    screen.redraw();
    EXPECT_EQ(markerOf("loc:5")->spriteKey, yes);
    EXPECT_EQ(labelPicture(), named);

    s.pins[0].pos = {47.51, 19.02};
    screen.redraw();
    EXPECT_EQ(markerOf("loc:5")->position, (LatLng{47.51, 19.02}));
    s.pins[0].loc.status = QStringLiteral("no");
    screen.redraw();
    EXPECT_NE(markerOf("loc:5")->spriteKey, yes);
    s.pins[0].loc.nev = QStringLiteral("Gázgyár");
    screen.redraw();
    EXPECT_NE(labelPicture(), named);

    const QString light = markerOf("loc:5")->spriteKey;
    Kvo::apply(ThemeMode::Dark);
    screen.redraw();
    EXPECT_NE(markerOf("loc:5")->spriteKey, light) << "the ring takes the dark panel colour";
    Kvo::apply(ThemeMode::Light);
}

TEST_F(MapViewTest, PreferencesAndLabelsAtZoomTwelve) {
    {
        auto store = AppPaths::settings();
        store->setValue("map_style", "mapbox-legacy");
        store->setValue("map_sidebar", false);
        store->sync();
    }
    open();
    // The load's own redraws are over before the ones the zoom makes are counted.
    settle();
    EXPECT_EQ(screen->state().style, "satellite-streets-v12");
    EXPECT_FALSE(screen->state().sidebarOpen);
    EXPECT_TRUE(screen->findChild<QWidget *>("sidebarOpener")->isVisible());
    EXPECT_FALSE(screen->findChild<QWidget *>("mapSidebar")->isVisible());

    auto *chooser = screen->findChild<QComboBox *>("styleChooser");
    ASSERT_NE(chooser, nullptr);
    ASSERT_EQ(chooser->count(), 5);
    chooser->setCurrentIndex(2);
    emit chooser->activated(2);
    EXPECT_EQ(screen->state().style, "outdoors-v12");
    EXPECT_EQ(AppPaths::settings()->value("map_style").toString(), "outdoors-v12");
    EXPECT_TRUE(screen->state().mapCtrl->tileUrlTemplate().contains("outdoors-v12"));
    screen->findChild<QToolButton *>("openSidebar")->click();
    EXPECT_TRUE(AppPaths::settings()->value("map_sidebar").toBool());

    int redraws = 0;
    QObject::connect(screen.get(), &MapView::redrawn, screen.get(), [&] { ++redraws; });
    mapview::MapView *map = screen->state().mapCtrl;
    map->setZoom(11.9);
    EXPECT_FALSE(screen->state().showLabels);
    EXPECT_EQ(redraws, 0);
    map->setZoom(12.0);
    EXPECT_TRUE(screen->state().showLabels);
    EXPECT_EQ(redraws, 1);
    map->setZoom(13.0);
    EXPECT_EQ(redraws, 1);  // no crossing, no redraw
    map->setZoom(11.99);
    EXPECT_FALSE(screen->state().showLabels);
    EXPECT_EQ(redraws, 2);
}

// The map with pins of every status, annexes on and off layers, and a layer with a pin, a line
// and an area, at zoom 11 and 13, in both themes and languages and three widths.
TEST_F(MapViewTest, MapPng) {
    const qint64 a = location("Régi malom", {}, 47.50, 19.04, "yes");
    location("Gázgyár", {}, 47.515, 19.06, "maybe");
    location("Vasúti híd", {}, 47.49, 19.02, "no");
    location("Pince", {}, 47.505, 19.075);
    const qint64 l = layer("Forgatási terület");
    sqlValue("insert into public.map_features (project_id, layer_id, tipus, nev, coords, ikon) "
             "values ($1, $2, 'polygon', 'Díszlet', '[[47.51,19.03],[47.52,19.05],[47.505,19.055]]',"
             " null), ($1, $2, 'line', 'Út', '[[47.49,19.04],[47.50,19.06],[47.52,19.08]]', null),"
             " ($1, $2, 'pin', 'Daru', '[[47.497,19.05]]', 'videocam')",
             {project, l});
    annexOf(a, "Unit base", 47.502, 19.045, "unit_base");
    annexOf(a, "", 47.498, 19.036, "parking");
    for (const bool dark : {false, true}) {
        Kvo::apply(dark ? ThemeMode::Dark : ThemeMode::Light);
        for (const QString lang : {"hu", "en"}) {
            kestrova::appLang().set(lang);
            for (const int width : {700, 1000, 1600}) {
                open(width, 720);
                settle();
                ASSERT_EQ(screen->state().annexPins.size(), 2);
                screen->state().mapCtrl->moveTo({47.505, 19.05}, 11);
                testing_support::savePng(screen.get(),
                                         QStringLiteral("projectmap_%1_%2_%3_z11")
                                             .arg(dark ? "dark" : "light", lang)
                                             .arg(width));
                screen->state().mapCtrl->moveTo({47.505, 19.05}, 13);
                testing_support::savePng(screen.get(),
                                         QStringLiteral("projectmap_%1_%2_%3_z13")
                                             .arg(dark ? "dark" : "light", lang)
                                             .arg(width));
            }
        }
    }
    kestrova::appLang().set("hu");
    Kvo::apply(ThemeMode::Light);
}

}  // namespace

// A user's walk over the map at three widths: the wheel over every unfocused drop-down, spin box
// and slider changes nothing; Escape and Enter in a text field keep what was typed; the stored
// points stay as they were.
TEST_F(MapViewTest, AWalkWithTheWheelAndKeysChangesNothingUnasked) {
    const qint64 a = location("Malom", "Budapest", 47.5, 19.04, "jovahagyva");
    location("Kert", "Budapest", 47.51, 19.05);
    const QString before = stored(a);
    for (const int width : {700, 1000, 1600}) {
        SCOPED_TRACE(width);
        MapView &view = open(width, 800);
        settle();
        QApplication::processEvents();
        for (QWidget *w : view.findChildren<QWidget *>()) {
            if (!w->isVisible() || w->hasFocus()) continue;
            const QVariant value = testing_support::wheelableValue(w);
            if (!value.isValid()) continue;
            for (const int delta : {-120, 120, -120}) testing_support::wheelOver(w, delta);
            EXPECT_EQ(testing_support::wheelableValue(w), value) << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
        for (QLineEdit *field : view.findChildren<QLineEdit *>()) {
            if (!field->isVisible() || field->isReadOnly()) continue;
            field->setFocus();
            field->end(false);
            const QString typed = field->text() + "ab";
            QTest::keyClicks(field, "ab");
            QTest::keyClick(field, Qt::Key_Escape);
            EXPECT_EQ(field->text(), typed) << field->objectName().toStdString();
            QTest::keyClick(field, Qt::Key_Return);
            EXPECT_EQ(field->text(), typed) << field->objectName().toStdString();
            break;
        }
        EXPECT_EQ(stored(a), before);
        screen.reset();
    }
}
