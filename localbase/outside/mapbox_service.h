#pragma once

#include <QCache>
#include <QMutex>

#include "localbase/outside/outside_service.h"

namespace localbase {

// Mapbox: raster tiles ("/styles/v1/mapbox/<style>/tiles/256/<z>/<x>/<y>" with an optional "@2x")
// and forward and reverse geocoding ("/geocoding/v5/mapbox.places/<text or lng,lat>.json"), both
// needing an access token.
class MapboxService : public OutsideService {
public:
    MapboxService();
    HttpReply handle(const HttpRequest &req, const QString &path) override;

private:
    HttpReply tile(const QString &path);
    HttpReply geocoding(const HttpRequest &req, const QString &target);

    QCache<QString, QByteArray> tiles_;
    QMutex tilesMutex_;  // tiles are drawn on several workers at once
};

}  // namespace localbase
