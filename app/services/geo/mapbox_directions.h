#pragma once

#include <QCoroTask>
#include <QList>
#include <optional>

#include "platform/mapview/geo.h"

// The drawn line of a drive and its length and time.
struct DirectionsLine {
    double km = 0;
    double percek = 0;     // driving minutes
    QList<LatLng> pontok;  // the line, in driving order
};

// The full line of a drive between two points through the Mapbox Directions service ("driving"
// profile, GeoJSON geometry). Any failure, a time-out included, gives none and is not logged.
class MapboxDirections {
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    MapboxDirections() = delete;

    static QCoro::Task<std::optional<DirectionsLine>> route(double lat1, double lng1, double lat2,
                                                            double lng2,
                                                            int timeoutMs = kDefaultTimeoutMs);
};
