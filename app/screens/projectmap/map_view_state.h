#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "models/location.h"
#include "models/location_annex.h"
#include "models/map_annex_state.h"
#include "models/map_feature.h"
#include "models/map_layer_row.h"
#include "platform/mapview/geo.h"

class GeocodeService;
class LocationAnnexService;
class LocationService;
class MapFeaturesService;

namespace mapview {
class MapView;
}

// A pool location placed on the project map.
struct MapPlacedLocation {
    Location loc;
    LatLng pos;
};

// An annex place placed on the project map, with its location.
struct MapPlacedAnnex {
    LocationAnnex annex;
    Location loc;
    LatLng pos;
};

// The drawing tools of the project map, in the order of the toolbar.
enum class MapTool { select, pin, line, polygon, measure };

// The project map screen's state: what it loaded, what is shown and what the user is doing. The
// map, its sidebar, toolbar, info panel, cards and dialogs read and change these fields directly
// and then ask the screen to redraw. One state serves one project and one team: the shell builds
// the screen anew when either changes.
struct MapViewState {
    // The point the map opens on when nothing is placed yet.
    static constexpr LatLng budapest{47.4979, 19.0402};
    // Every status a location can have; "none" stands for a location without status.
    static const QStringList &statuses();
    // The tile styles, in the order of the style chooser.
    static const QStringList &styles();

    std::shared_ptr<LocationService> locSvc;
    std::shared_ptr<GeocodeService> geo;
    std::shared_ptr<MapFeaturesService> svc;
    std::shared_ptr<LocationAnnexService> annexSvc;
    mapview::MapView *mapCtrl = nullptr;  // the map's camera controller (owned by the screen)

    bool loading = true;
    std::optional<QString> error;  // the text of the last failed location load
    int loadGen = 0;               // every load takes the next number

    QList<MapPlacedLocation> pins;  // in the order of the location list
    QSet<QString> shownStatuses{QStringLiteral("maybe"), QStringLiteral("yes"), QStringLiteral("no"),
                                QStringLiteral("other"), QStringLiteral("none")};
    QSet<QString> openGroups;  // status groups expanded in the sidebar
    bool showPool = true;      // location pins drawn; also decides annexes without a layer

    QList<MapPlacedAnnex> annexPins;
    bool annexOn = true;     // annex pins drawn at all ("map_annex")
    bool annexOpen = false;  // annex rows of the sidebar expanded
    MapAnnexStates annexState;

    QList<MapLayerRow> layers;
    QList<MapFeature> features;  // in the order read, new ones appended
    std::optional<qint64> activeLayerId;
    std::optional<qint64> selectedId;
    std::optional<int> vertexIdx;
    bool movePin = false;
    MapTool tool = MapTool::select;
    QList<LatLng> draft;

    QString style = QStringLiteral("satellite-streets-v12");
    bool sidebarOpen = true;  // "map_sidebar"
    double zoom = 11.0;
    bool showLabels = false;  // name labels from zoom 12 on

    // The status key a location counts under: its status, or "none".
    static QString statusKey(const Location &loc);
    // The placed locations whose status is shown, in order (whatever showPool says).
    QList<MapPlacedLocation> visible() const;
    // The placed annexes that are drawn: none while annexOn is off; otherwise those whose
    // location's status is shown, whose state does not hide them, and whose layer is shown, or,
    // for an annex with no layer (or one that is not loaded), while showPool is on.
    QList<MapPlacedAnnex> visibleAnnex() const;
    // The selected drawing, or none.
    const MapFeature *selected() const;
    // Whether a drawing's layer is shown: its layer is visible, or it is not loaded.
    bool layerShown(const MapFeature &feature) const;
    // The drawing a tap at `point` hits at the current zoom, on shown layers: a pin within
    // 1.4 × the hit radius, else a line within the radius, else an area around the point; the
    // latest drawn of a kind wins. None when nothing is hit.
    std::optional<qint64> hitAt(const LatLng &point) const;
};
