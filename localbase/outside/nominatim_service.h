#pragma once

#include "localbase/outside/outside_service.h"

namespace localbase {

// OpenStreetMap Nominatim ("/search"); refuses requests without an identifying user agent, and
// its points lie 0.00001° south-west of the gazetteer's.
class NominatimService : public OutsideService {
public:
    HttpReply handle(const HttpRequest &req, const QString &path) override;
};

}  // namespace localbase
