#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "localbase/http_types.h"

namespace localbase {

class Gazetteer;

// The frame a static map image is asked for: "<lng>,<lat>,<zoom>[,<bearing>[,<pitch>]]" and
// "<w>x<h>" with an optional "@2x".
struct StaticMapFrame {
    QString style;
    double lng = 0;
    double lat = 0;
    double zoom = 0;
    int width = 0;
    int height = 0;
    int scale = 1;
};

// Reads the path of a static image request below the Mapbox prefix
// ("/styles/v1/<owner>/<style>/static/<lng>,<lat>,<zoom>,<bearing>/<w>x<h>[@2x]"); none when it
// is not one. Sizes above 1280 pixels a side, a zoom outside 0..22 or a latitude beyond the
// Mercator range are refused (none), as the real service refuses them.
std::optional<StaticMapFrame> parseStaticMapPath(const QString &path);

// A generated static map of the frame: the style's ground, a graticule every tenth of a degree
// (every degree below zoom 8), the gazetteer's places as dots at their Web Mercator positions
// and a cross at the centre. Returns PNG bytes of width × scale by height × scale pixels.
QByteArray renderStaticMap(const StaticMapFrame &frame, const Gazetteer &gazetteer);

// The stand-in's answer to a static image request: the PNG, or the service's errors.
HttpReply staticMapReply(const QString &path, const Gazetteer &gazetteer);

}  // namespace localbase
