#include "screens/projectmap/map_view_state.h"

#include "services/projectmap/map_colours.h"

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
        if (f.id == *selectedId) return &f;
    }
    return nullptr;
}

bool MapViewState::layerShown(const MapFeature &feature) const {
    const MapLayerRow *layer = map_colours::layerOf(layers, feature.layerId);
    return !layer || layer->lathato;
}
