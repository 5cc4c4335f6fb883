#pragma once

#include "localbase/http_types.h"

namespace localbase {

// Stand-ins of the Mapbox Directions ("/directions/v5/mapbox/<profile>/<lng,lat;...>") and
// Optimization ("/optimized-trips/v1/mapbox/<profile>/<lng,lat;...>") services, below the Mapbox
// prefix (which has checked the access token). Roads are modelled as the great-circle distance
// times a detour factor, driven at a fixed speed per profile ("driving-traffic" slower in the
// morning and afternoon rush hours of "depart_at"); the line of a route bends gently between its
// points. The best order of the Optimization stand-in is nearest neighbour from the first point,
// improved by 2-opt, with the last point kept last when "destination" is "last". Like the real
// services they refuse more than 25 (Directions) or 12 (Optimization) points, fewer than two,
// malformed coordinates and departure times, and unknown profiles.
class RoutingApi {
public:
    RoutingApi() = delete;

    // `path` starts with "/directions/v5/" or "/optimized-trips/v1/".
    static HttpReply handle(const HttpRequest &req, const QString &path);
};

}  // namespace localbase
