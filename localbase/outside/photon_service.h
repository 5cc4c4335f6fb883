#pragma once

#include "localbase/outside/outside_service.h"

namespace localbase {

// Photon ("/api/"); its points lie 0.00001° north-east of the gazetteer's.
class PhotonService : public OutsideService {
public:
    HttpReply handle(const HttpRequest &req, const QString &path) override;
};

}  // namespace localbase
