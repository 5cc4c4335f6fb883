// Selecting a drawing by tap on a big project map: the hit test of one tap among 10,000
// drawings (5,000 pins, 3,000 lines of 50 points, 2,000 areas of 30 points) that hits nothing,
// so every drawing is tested, beside one pass over the same coordinates computing plain squared
// distances (the floor).
#include <QRandomGenerator>
#include <cmath>

#include <benchmark/benchmark.h>

#include "screens/projectmap/map_view_state.h"

namespace {

MapViewState &state() {
    static MapViewState *s = [] {
        auto *st = new MapViewState;
        st->zoom = 16;
        QRandomGenerator rng(7);
        auto near = [&](double spread) { return (rng.generateDouble() * 2 - 1) * spread; };
        const LatLng c{47.4979, 19.0402};
        qint64 id = 0;
        auto shape = [&](const QString &tipus, int points, double step) {
            MapFeature f;
            f.id = ++id;
            f.tipus = tipus;
            LatLng at{c.lat + near(0.1), c.lng + near(0.15)};
            for (int k = 0; k < points; ++k) {
                f.coords.append(at);
                at.lat += near(step);
                at.lng += near(step);
            }
            st->features.append(f);
        };
        for (int i = 0; i < 5000; ++i) shape(MapFeatureTipus::pin, 1, 0);
        for (int i = 0; i < 3000; ++i) shape(MapFeatureTipus::line, 50, 0.0004);
        for (int i = 0; i < 2000; ++i) shape(MapFeatureTipus::polygon, 30, 0.0004);
        return st;
    }();
    return *s;
}

// A tap far from everything: every pin, segment and area is looked at.
const LatLng kTap{46.2, 17.9};

void BM_SelectAt(benchmark::State &bs) {
    const MapViewState &s = state();
    for (auto _ : bs) benchmark::DoNotOptimize(s.hitAt(kTap));
}
BENCHMARK(BM_SelectAt)->Unit(benchmark::kMillisecond);

void BM_SquaredDistanceFloor(benchmark::State &bs) {
    const MapViewState &s = state();
    for (auto _ : bs) {
        double best = 1e300;
        for (const MapFeature &f : s.features) {
            for (const LatLng &p : f.coords) {
                const double dx = p.lng - kTap.lng, dy = p.lat - kTap.lat;
                best = std::min(best, dx * dx + dy * dy);
            }
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_SquaredDistanceFloor)->Unit(benchmark::kMillisecond);

}  // namespace
