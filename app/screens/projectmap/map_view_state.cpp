/*
 * Decides what the project map shows and what a tap hits, working on the lists and switches that
 * the screen and its panels change directly. The status filter comes first: pins and annexes both
 * pass through statusKey() and shownStatuses, and annexes then also depend on their own state,
 * their layer and the pool switch. Drawings are filtered by layer alone, and hitAt() uses that
 * same test so that a hidden drawing cannot be selected. The methods only read the state and
 * compute their answer anew on each call, so nothing has to be invalidated after a change.
 */
#include "screens/projectmap/map_view_state.h"

#include "services/projectmap/map_colours.h"
#include "services/projectmap/map_geometry.h"

#include <algorithm>
#include <cmath>

const QStringList &MapViewState::statuses() {
    static const QStringList keys{QStringLiteral("maybe"), QStringLiteral("yes"),
                                  QStringLiteral("no"), QStringLiteral("other"),
                                  QStringLiteral("none")};
    return keys;
}

const QStringList &MapViewState::styles() {
    static const QStringList ids{QStringLiteral("satellite-streets-v12"),
                                 QStringLiteral("streets-v12"), QStringLiteral("outdoors-v12"),
                                 QStringLiteral("light-v11"), QStringLiteral("dark-v11")};
    return ids;
}

QString MapViewState::statusKey(const Location &loc) {
    // A missing status and an empty one both become "none", the key under which the filter shows
    // or hides such locations.
    return loc.status && !loc.status->isEmpty() ? *loc.status : QStringLiteral("none");
}

QList<MapPlacedLocation> MapViewState::visible() const {
    QList<MapPlacedLocation> out;
    out.reserve(pins.size());
    for (const MapPlacedLocation &p : pins) {
        if (shownStatuses.contains(statusKey(p.loc))) out.append(p);
    }
    return out;
}

QList<MapPlacedAnnex> MapViewState::visibleAnnex() const {
    QList<MapPlacedAnnex> out;
    if (!annexOn) return out;
    for (const MapPlacedAnnex &a : annexPins) {
        if (!shownStatuses.contains(statusKey(a.loc))) continue;
        const auto state = annexState.constFind(a.annex.id);
        if (state != annexState.constEnd() && !state->lathato) continue;
        // A layer that is found decides alone: an annex on a hidden layer is dropped even while
        // showPool is on, and one on a visible layer is drawn even while it is off.
        const MapLayerRow *layer = state != annexState.constEnd()
                                       ? map_colours::layerOf(layers, state->layerId)
                                       : nullptr;
        if (layer ? !layer->lathato : !showPool) continue;
        out.append(a);
    }
    return out;
}

const MapFeature *MapViewState::selected() const {
    if (!selectedId) return nullptr;
    for (const MapFeature &f : features) {
        // The pointer leads into features and is good only until that list changes. An id whose
        // drawing is gone gives null, as having no selection does.
        if (f.id == *selectedId) return &f;
    }
    return nullptr;
}

bool MapViewState::layerShown(const MapFeature &feature) const {
    const MapLayerRow *layer = map_colours::layerOf(layers, feature.layerId);
    return !layer || layer->lathato;
}

std::optional<qint64> MapViewState::hitAt(const LatLng &point) const {
    const double r = map_geometry::hitRadiusM(point, zoom);
    // A flat distance that stays within a few per cent of the exact one rules out nearly every
    // drawing before the exact (and costly) formula runs; the margin keeps borderline ones.
    const double k = std::cos(point.lat * M_PI / 180.0);
    // Degrees become metres at 110000 each, with longitude shrunk by the cosine of the latitude:
    // about 74300 m per degree at 47.5°. A limit of 14 m is widened to (14 + 1) × 1.05 = 15.75 m,
    // and only points beyond that are skipped.
    const auto roughlyFarther = [&](const LatLng &q, double limit) {
        const double dy = (q.lat - point.lat) * 110000.0;
        const double dx = (q.lng - point.lng) * 110000.0 * k;
        const double bound = (limit + 1.0) * 1.05;
        return dx * dx + dy * dy > bound * bound;
    };
    // The kinds are searched in separate passes, so a pin lying inside an area wins even when the
    // area was drawn later. Each pass runs backwards to meet the latest drawing first.
    for (qsizetype i = features.size() - 1; i >= 0; --i) {
        const MapFeature &f = features[i];
        if (f.tipus != MapFeatureTipus::pin || f.coords.isEmpty()) continue;
        if (roughlyFarther(f.coords.first(), 1.4 * r) || !layerShown(f)) continue;
        if (map_geometry::distanceM(f.coords.first(), point) < 1.4 * r) return f.id;
    }
    for (qsizetype i = features.size() - 1; i >= 0; --i) {
        const MapFeature &f = features[i];
        if (f.tipus != MapFeatureTipus::line || f.coords.size() < 2 || !layerShown(f)) continue;
        for (qsizetype s = 1; s < f.coords.size(); ++s) {
            // The nearest point of the segment, as segmentDistM finds it.
            const LatLng &a = f.coords[s - 1], &b = f.coords[s];
            const double dx = (b.lng - a.lng) * k, dy = b.lat - a.lat;
            const double len = dx * dx + dy * dy;
            // t is the tap's place along the segment: a quarter of the way from a to b gives 0.25.
            // Clamping keeps the nearest point on the segment when the tap lies past an end, and a
            // segment of zero length uses its first point.
            double t = len == 0 ? 0 : ((point.lng - a.lng) * k * dx + (point.lat - a.lat) * dy) / len;
            t = std::clamp(t, 0.0, 1.0);
            const LatLng c{a.lat + t * dy, k != 0 ? (a.lng * k + t * dx) / k : a.lng};
            if (roughlyFarther(c, r)) continue;
            if (map_geometry::distanceM(point, c) < r) return f.id;
        }
    }
    for (qsizetype i = features.size() - 1; i >= 0; --i) {
        const MapFeature &f = features[i];
        if (f.tipus == MapFeatureTipus::polygon && f.coords.size() >= 3 && layerShown(f) &&
            map_geometry::inPolygon(point, f.coords)) {
            return f.id;
        }
    }
    return std::nullopt;
}
