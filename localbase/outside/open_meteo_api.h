#pragma once

#include "localbase/http_types.h"

namespace localbase {

// Stand-in of the Open-Meteo daily forecast ("/v1/forecast" below "/outside/openmeteo"). A few
// fixed days at gazetteer settlements give fixed values; every other day and place gives values
// worked out from the date and the rounded position (a season curve and a hashed weather code),
// so the same question always gets the same answer. Like the real service it needs "latitude"
// and "longitude", knows only the daily variables it serves, and refuses dates outside the
// forecast range (92 days back to 15 days ahead of today) with status 400.
class OpenMeteoApi {
public:
    OpenMeteoApi() = delete;

    static HttpReply handle(const HttpRequest &req, const QString &path);
};

}  // namespace localbase
