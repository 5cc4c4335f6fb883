#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "platform/mapview/geo.h"

class GeocodeService;

// One point of a route request. `index` comes back unchanged in the result: a recce stop's id,
// -1 for the pick-up point, -2 for the drop-off point.
struct RouteStopInput {
    int index = 0;
    std::optional<QString> address;  // geocoded when `pos` is missing
    std::optional<LatLng> pos;
};

// One point of a route result: the coordinates used and the leg that ends here (0 for the first
// point). Minutes and kilometres are unrounded.
struct RouteStopOut {
    int index = 0;
    double lat = 0;
    double lng = 0;
    double min = 0;
    double km = 0;
};

struct RouteResult {
    QList<RouteStopOut> stops;  // in driving order
    // The indices of the points that had no position and whose address found none: they are
    // not in `stops`, and the leg into the next point starts elsewhere.
    QList<int> unlocated;
    double totalMin = 0;
    double totalKm = 0;
};

// Driving times and distances through the Mapbox Directions (fixed order) and Optimization
// (best order) services. Points without coordinates are geocoded one at a time; a point that
// cannot be located is left out and named in `unlocated`. Every failure, a time-out included,
// gives none; nothing is logged or reported, and no request address or reply text reaches an
// error message, since the access token travels in the query.
class RouteService {
public:
    static constexpr int kDefaultTimeoutMs = 30000;
    static constexpr int kMaxDirectionsPoints = 25;
    static constexpr int kMaxOptimizePoints = 12;

    // Without a geocoder the service makes its own.
    explicit RouteService(std::shared_ptr<GeocodeService> geocoder = nullptr,
                          int timeoutMs = kDefaultTimeoutMs);
    ~RouteService();
    RouteService(const RouteService &) = delete;
    RouteService &operator=(const RouteService &) = delete;

    // The points in the given order, the first 25 located ones sent, leaving at `departure`
    // (local time) when given. A reply whose "code" is not "Ok" is followed by one more request
    // without the departure time.
    QCoro::Task<std::optional<RouteResult>> directionsFixed(QList<RouteStopInput> points,
                                                            std::optional<QDateTime> departure);
    // The best visiting order from the first to the last of the first 12 located points.
    QCoro::Task<std::optional<RouteResult>> optimize(QList<RouteStopInput> points);

    // "lng,lat;lng,lat;...", each number in its shortest round-trip form ("47.0" for 47).
    static QByteArray coordinatePath(const QList<LatLng> &points);
    // The shortest decimal text (no exponent) that reads back as the same double; a whole number
    // keeps ".0".
    static QByteArray decimal(double v);

    struct Impl;

private:
    std::shared_ptr<Impl> d;
};
