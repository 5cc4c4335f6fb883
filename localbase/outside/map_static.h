#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "localbase/http_types.h"

namespace localbase {

class Gazetteer;

// One pin overlay of a static image: "pin-s-<label>+<colour>(<lng>,<lat>)" ("pin-l-" for the
// large pin; label and colour optional).
struct StaticMapPin {
    bool large = false;
    QString label;
    QString color;  // six hexadecimal digits, or empty
    double lng = 0;
    double lat = 0;
};

// The frame a static map image is asked for: "<lng>,<lat>,<zoom>[,<bearing>[,<pitch>]]" or
// "auto" (the frame chosen around the pins, `padding` pixels kept free at every side), and
// "<w>x<h>" with an optional "@2x".
struct StaticMapFrame {
    QString style;
    double lng = 0;
    double lat = 0;
    double zoom = 0;
    int width = 0;
    int height = 0;
    int scale = 1;
    bool automatic = false;
    int padding = 0;
    QList<StaticMapPin> pins;
};

// The longest request target (path and query) the real service accepts.
inline constexpr int kStaticMapMaxTarget = 8192;

// Reads the path of a static image request below the Mapbox prefix
// ("/styles/v1/<owner>/<style>/static/[<overlays>/]<lng>,<lat>,<zoom>,<bearing>/<w>x<h>[@2x]",
// or ".../static/<overlays>/auto/<w>x<h>[@2x]"); none when it is not one. Sizes above 1280
// pixels a side, a zoom outside 0..22, a latitude beyond the Mercator range, an overlay that is
// no pin and "auto" without a pin are refused (none), as the real service refuses them.
std::optional<StaticMapFrame> parseStaticMapPath(const QString &path);

// The frame of an "auto" request: centred on the pins, at the highest zoom (at most 16) that
// keeps every pin `padding` pixels inside the image.
void fitToPins(StaticMapFrame &frame);

// A generated static map of the frame: the style's ground, a graticule every tenth of a degree
// (every degree below zoom 8), the gazetteer's places as dots at their Web Mercator positions
// and a cross at the centre. Returns PNG bytes of width × scale by height × scale pixels.
QByteArray renderStaticMap(const StaticMapFrame &frame, const Gazetteer &gazetteer);

// The stand-in's answer to a static image request: the PNG with its pins drawn, or the
// service's errors (414 for a request target longer than kStaticMapMaxTarget, 422 for a
// request it cannot read).
HttpReply staticMapReply(const QString &path, const Gazetteer &gazetteer, int targetLength = 0,
                         int padding = 0);

}  // namespace localbase
