// The recce editor's map panel: the repaint of its map with 5,000 pool pins while panning (a
// frame is 16 ms), beside the bare map view painting 5,000 plain markers (the floor); and its
// load of 2,000 pool locations of which 300 have no coordinates and are geocoded against the
// local stand-in, beside the same 300 geocoding requests alone. Every run geocodes addresses
// not asked before, since found places are remembered for the life of the process.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "models/project.h"
#include "models/team.h"
#include "platform/backend/backend_client.h"
#include "platform/mapview/map_view.h"
#include "screens/recce/recce_map_panel.h"
#include "services/geo/geocode_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "support/bench_support.h"
#include "support/local_backend.h"
#include "support/recce_bench_setup.h"

namespace {

using bench_support::await;

constexpr int kPins = 5000;
constexpr int kPool = 2000;
constexpr int kGeocoded = 300;
const LatLng kCenter{47.4979, 19.0402};

// Draws one tile in memory and returns it as a data address. The text has no placeholders for zoom
// or position, so every tile is the same picture and none needs the network.
QString tileTemplate() {
    QImage img(512, 512, QImage::Format_RGB32);
    img.fill(QColor(0xE8E4DA));
    QPainter p(&img);
    p.setPen(QPen(QColor(0xB0B8C0), 3));
    // Lines fall at 0, 64 and so on to 512; those at 0 and 512 lie on the borders, so neighbouring
    // tiles join in an unbroken grid.
    for (int i = 0; i <= 512; i += 64) {
        p.drawLine(i, 0, i, 512);
        p.drawLine(0, i, 512, i);
    }
    p.end();
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Gives the event loop up to 2000 turns with a pause of 1 ms after each, so it waits at least
// about two seconds before giving up. It then returns without a word, and the caller goes on with
// whatever tiles have come.
void waitForTiles(mapview::MapView &view) {
    for (int i = 0; i < 2000; ++i) {
        QCoreApplication::processEvents();
        if (view.pendingTileRequests() == 0) return;
        QThread::msleep(1);
    }
}

// The backend data and signed-in client for both halves of this file: a team with 2000 locations,
// an empty team of the same owner, and one recce.
struct Setup {
    QTemporaryDir home;
    testing_support::LocalBackend &lb = testing_support::LocalBackend::shared();
    QString team;
    QString emptyTeam;
    qint64 recce = 0;
    std::unique_ptr<backend::BackendClient> client;

    Setup() {
        qputenv("KESTROVA_HOME", home.path().toUtf8());
        qputenv("KESTROVA_MAPBOX_API_BASE", (lb.url() + QStringLiteral("/outside/mapbox")).toUtf8());
        qputenv("KESTROVA_MAPBOX_TOKEN", "pk.localbase-test-token");
        qputenv("KESTROVA_GOOGLE_API_KEY", "");
        const bench_support::Owner owner =
            bench_support::newOwner(lb, QStringLiteral("bench-recce-map"), QStringLiteral("Bench"));
        team = owner.team;
        emptyTeam = lb.createTeam(QStringLiteral("Üres"), owner.user);
        bench_support::insertLocations(lb, team, kPool);
        // The last 300 have no coordinates: the panel looks their addresses up.
        lb.sql(QStringLiteral("update public.locations set lat = null, lng = null where id in "
                              "(select id from public.locations where team_id = $1 order by id "
                              "desc limit $2)"),
               {team, kGeocoded});
        recce = lb.sqlValue(QStringLiteral("insert into public.recces (team_id, nev) values ($1, "
                                           "'Térkép') returning id"),
                            {team})
                    .toLongLong();
        client = bench_support::signedIn(lb, owner.email, owner.password);
        useTeam(team);
    }
    // Switches the current team for the whole process. The panel and its state are given no team,
    // so this has to be called before either of them loads.
    void useTeam(const QString &id) {
        recce_bench::makeCurrent(id);
    }
    // New addresses for the locations without coordinates (the stand-in's gazetteer passes over
    // the numbers, so each finds Budapest).
    void freshAddresses(int run) {
        // Touches only rows still without a latitude. Row 1701 in run 2 becomes "Budapest 1701 2",
        // a text that no other row and no other run number gives.
        lb.sql(QStringLiteral("update public.locations set pontos_cim = 'Budapest ' || id || ' ' "
                              "|| $2 where team_id = $1 and lat is null"),
               {team, run});
    }
};

Setup &setup() {
    static Setup *s = new Setup;  // kept to the end: the client must not outlive the application
    return *s;
}

// ---- Repaint

struct Scene {
    std::unique_ptr<RecceMapPanel> panel;
    mapview::MapView bare;
    QImage frame;

    // Builds both maps once: the panel with 5000 pins put straight into its state, and a bare view
    // with plain dots at the same places.
    Scene() {
        Setup &s = setup();
        // The panel's own load finds nothing here; its pins are then given directly.
        s.useTeam(s.emptyTeam);
        panel = std::make_unique<RecceMapPanel>(*s.client, s.recce, QList<RecceStop>{},
                                                RecceMapPanelState::Reload{},
                                                std::function<void()>{});
        panel->resize(560, 900);
        panel->show();
        // Waits for the panel's own load to end before pins are added, since a load finishing
        // later could replace them. The wait is bounded at 2000 turns.
        for (int i = 0; i < 2000 && panel->state().loading; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        // Puts the full team back, so that the empty one doesn't stay current for code that runs
        // afterwards.
        s.useTeam(s.team);
        // The fixed seed gives the same pin positions in every run, which keeps results
        // comparable.
        QRandomGenerator rng(42);
        // Maps a random number from 0 to 1 onto -spread to +spread: with a spread of 0.15, 0.5
        // gives 0 and 0.75 gives 0.075.
        auto near = [&](double spread) { return (rng.generateDouble() * 2 - 1) * spread; };
        static const QStringList statuses{"maybe", "yes", "no", "other", ""};
        RecceMapPanelState &st = panel->state();
        for (int i = 0; i < kPins; ++i) {
            Location loc;
            loc.id = i + 1;
            loc.nev = QStringLiteral("Helyszín %1").arg(i + 1);
            // The five entries are dealt out in turn, 1000 pins each; every fifth pin gets the
            // empty one and so keeps its status unset.
            const QString status = statuses[i % statuses.size()];
            if (!status.isEmpty()) loc.status = status;
            st.pins.append({loc, {kCenter.lat + near(0.15), kCenter.lng + near(0.25)}});
        }
        st.loading = false;
        // The pins were appended behind the panel's back, so the signal has to be sent by hand for
        // the map to get its markers. The copy made below depends on this.
        emit st.changed();
        const QString tiles = tileTemplate();
        panel->map()->setTileUrlTemplate(tiles);

        // Takes only the positions from the panel's markers, so both maps paint equally many
        // markers at the same places and differ in how these look.
        QList<MapMarker> plain;
        for (const MapMarker &m : panel->map()->markers()) {
            MapMarker dot;
            dot.position = m.position;
            dot.size = QSizeF(14, 14);
            dot.spriteKey = QStringLiteral("dot");
            dot.paint = [](QPainter &p, const QRectF &r) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::white);
                p.setBrush(QColor(0x3FA34D));
                p.drawEllipse(r.adjusted(1, 1, -1, -1));
            };
            plain << dot;
        }
        // Same size, tiles, centre and zoom as the panel's map, so that the background costs the
        // same. The equal size also lets both benchmarks render into one frame image.
        bare.resize(panel->map()->size());
        bare.setZoomLimits(3, 18);
        bare.setTileUrlTemplate(tiles);
        bare.setMarkers(plain);
        bare.moveTo(kCenter, 12);
        bare.show();
        panel->map()->moveTo(kCenter, 12);
        frame = QImage(panel->map()->size(), QImage::Format_ARGB32_Premultiplied);
        // Both maps get their tiles before any timing, so that the first frames don't measure tile
        // loading.
        waitForTiles(*panel->map());
        waitForTiles(bare);
    }
};

// Built on first use, so a run that selects only the load benchmarks doesn't pay for it. It is
// never deleted, like the setup whose client its panel refers to.
Scene &scene() {
    static Scene *s = new Scene;
    return *s;
}

// Shared by the panel's map and the floor, so both follow the same path. Each iteration times one
// move of the centre and one paint.
template <typename Paint>
void pan(benchmark::State &state, mapview::MapView &map, Paint paint) {
    int step = 0;
    map.moveTo(kCenter, 12);
    const QPointF middle(map.width() / 2.0, map.height() / 2.0);
    for (auto _ : state) {
        // Moves 6 pixels a step, 60 steps one way and 60 back: steps 0 to 59 go 360 pixels in one
        // direction and steps 60 to 119 return, so the map stays near the pins however many
        // iterations run.
        const double dx = 6.0 * ((step++ / 60) % 2 == 0 ? 1 : -1);
        map.setCenter(*map.coordinateAt(middle + QPointF(dx, 0)));
        paint();
        // Events, including repaints the move has queued for the visible widget, are handled off
        // the clock; otherwise a frame could be counted twice.
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["markers"] = double(map.markers().size());
}

void BM_PanelMapRepaintWhilePanning(benchmark::State &state) {
    Scene &s = scene();
    // Stops the run if pins are missing, since a map with fewer markers would give a flattering
    // time.
    if (s.panel->map()->markers().size() != kPins) throw std::runtime_error("pins missing");
    pan(state, *s.panel->map(), [&] {
        // The painter lives for one frame only and has finished with the image before pan()
        // processes events.
        QPainter p(&s.frame);
        s.panel->map()->render(&p);
    });
}
BENCHMARK(BM_PanelMapRepaintWhilePanning)->Unit(benchmark::kMillisecond);

void BM_PlainMarkersRepaintFloor(benchmark::State &state) {
    Scene &s = scene();
    pan(state, s.bare, [&] {
        QPainter p(&s.frame);
        s.bare.render(&p);
    });
}
BENCHMARK(BM_PlainMarkersRepaintFloor)->Unit(benchmark::kMillisecond);

// ---- Load

void BM_PanelLoad2000With300Geocoded(benchmark::State &state) {
    Setup &s = setup();
    s.useTeam(s.team);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.freshAddresses(++run);
        // A new state object for each iteration, made off the clock, so that every load starts
        // without pins. No widget is involved here.
        RecceMapPanelState panel(*s.client, s.recce, {}, {});
        state.ResumeTiming();
        await(panel.load());
        state.PauseTiming();
        // All 2000 must be there: 1700 with coordinates of their own and 300 found by geocoding. A
        // failed lookup thus ends the run instead of shortening the time.
        if (panel.pins.size() != kPool)
            throw std::runtime_error("pins missing: " + std::to_string(panel.pins.size()));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PanelLoad2000With300Geocoded)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3))
    ->UseRealTime();

// Asks for the places strictly one after another and returns how many were found. For i = 17 in
// run 2 the text is "Budapest 0 17 2"; its three numbers keep it from matching the two-number
// addresses of the load benchmark, whose remembered places would otherwise be reused.
QCoro::Task<int> geocodeAlone(int run) {
    GeocodeService geocoder;
    int found = 0;
    for (int i = 0; i < kGeocoded; ++i) {
        const QString text = QStringLiteral("Budapest 0 %1 %2").arg(i).arg(run);
        if (co_await geocoder.geocode(text)) ++found;
    }
    co_return found;
}

void BM_Same300GeocodingRequestsAlone(benchmark::State &state) {
    // Called for its effect on the environment: the geocoder needs the map address and token set
    // there.
    setup();
    int run = 0;
    for (auto _ : state)
        if (await(geocodeAlone(++run)) != kGeocoded) throw std::runtime_error("places missing");
}
BENCHMARK(BM_Same300GeocodingRequestsAlone)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::iterations(3))
    ->UseRealTime();

}  // namespace
