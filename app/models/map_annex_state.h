#pragma once

#include <QHash>
#include <optional>

// Whether one annex place is shown on the current project's map and on which layer it lies (a
// row of `map_annex_state`). An annex without a row is shown and has no layer.
struct MapAnnexState {
    bool lathato = true;
    std::optional<qint64> layerId;

    bool operator==(const MapAnnexState &) const = default;
};

// Annex id -> its state on the current project's map.
using MapAnnexStates = QHash<qint64, MapAnnexState>;
