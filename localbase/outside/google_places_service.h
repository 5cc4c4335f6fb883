#pragma once

#include "localbase/outside/outside_service.h"

namespace localbase {

// Google Places text search ("/maps/api/place/textsearch/json"), needing a key.
class GooglePlacesService : public OutsideService {
public:
    HttpReply handle(const HttpRequest &req, const QString &path) override;
};

}  // namespace localbase
