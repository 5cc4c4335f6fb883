/*
 * Answers static map requests with a drawn PNG. staticMapReply() has the path parsed into a frame,
 * lets fitToPins() fill in centre and zoom when the path says "auto", and passes the frame to
 * renderStaticMap(). Fitting and drawing share the Web Mercator projection of worldX() and
 * worldY(), so fitted pins land where the fit expects them. The parser's limits on latitude, zoom
 * and size keep that projection finite and the image bounded, so a frame built elsewhere has to
 * respect them too.
 */
#include "localbase/outside/map_static.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>

#include "localbase/outside/gazetteer.h"

namespace localbase {

namespace {

// Longitude -180 maps to 0, 0 to the middle and 180 to `world`, whatever unit `world` is given in.
double worldX(double lng, double world) {
    return (lng + 180.0) / 360.0 * world;
}

// Web Mercator, growing southwards: the equator lies at half of `world`, and latitudes of about
// 85.0511 north and south at 0 and `world`. Towards the poles the value runs to infinity, hence
// the latitude limits in the parser.
double worldY(double lat, double world) {
    const double phi = lat * M_PI / 180.0;
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) / 2.0 * world;
}

HttpReply error(int status, const QString &text) {
    HttpReply r;
    r.status = status;
    r.addHeader("Content-Type", "application/json; charset=utf-8");
    r.body = QJsonDocument(QJsonObject{{QStringLiteral("message"), text}})
                 .toJson(QJsonDocument::Compact);
    return r;
}

}  // namespace

std::optional<StaticMapFrame> parseStaticMapPath(const QString &path) {
    // Groups are read by number below: 1 style, 2 overlays, 3 to 5 longitude, latitude and zoom, 6
    // "auto", 7 and 8 size, 9 "@2x". Up to two more numbers after the zoom are accepted but not
    // captured, so they do not affect the picture.
    static const QRegularExpression re(QStringLiteral(
        "^/styles/v1/[^/]+/([^/]+)/static/(?:([^/]+)/)?(?:(-?[0-9.]+),(-?[0-9.]+),([0-9.]+)"
        "(?:,-?[0-9.]+){0,2}|(auto))/(\\d+)x(\\d+)(@2x)?$"));
    const QRegularExpressionMatch m = re.match(path);
    if (!m.hasMatch()) return std::nullopt;
    StaticMapFrame f;
    f.style = m.captured(1);
    // A number too large for int becomes 0 here and is refused by the size check at the end.
    f.width = m.captured(7).toInt();
    f.height = m.captured(8).toInt();
    f.scale = m.captured(9).isEmpty() ? 1 : 2;
    f.automatic = !m.captured(6).isEmpty();
    const QString overlays = m.captured(2);
    if (!overlays.isEmpty()) {
        static const QRegularExpression pinRe(QStringLiteral(
            "^pin-([sl])(?:-([a-z0-9]{1,2}))?(?:\\+([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}))?"
            "\\((-?[0-9.]+),(-?[0-9.]+)\\)$"));
        // Overlays are joined by "," outside their parentheses.
        QStringList parts;
        int depth = 0;
        QString current;
        // In "pin-s(19,47),pin-l(20,46)" the commas inside parentheses are seen at depth 1 and
        // kept, and only the middle one, at depth 0, splits the text.
        for (const QChar c : overlays) {
            if (c == QLatin1Char('(')) ++depth;
            if (c == QLatin1Char(')')) --depth;
            if (c == QLatin1Char(',') && depth == 0) {
                parts << current;
                current.clear();
            } else {
                current += c;
            }
        }
        // The last overlay has no comma after it. A trailing comma leaves an empty part here,
        // which fails the pin pattern and with it the whole request.
        parts << current;
        for (const QString &part : parts) {
            const QRegularExpressionMatch pm = pinRe.match(part);
            if (!pm.hasMatch()) return std::nullopt;
            StaticMapPin pin;
            pin.large = pm.captured(1) == QLatin1String("l");
            pin.label = pm.captured(2);
            pin.color = pm.captured(3);
            bool okx = false, oky = false;
            pin.lng = pm.captured(4).toDouble(&okx);
            pin.lat = pm.captured(5).toDouble(&oky);
            // The pattern lets texts such as "1.2.3" through, so the conversions are checked as
            // well as the ranges.
            if (!okx || !oky || std::abs(pin.lat) > 85.0511 || std::abs(pin.lng) > 180)
                return std::nullopt;
            f.pins << pin;
        }
    }
    if (f.automatic) {
        // Without pins there is nothing to derive a centre and zoom from.
        if (f.pins.isEmpty()) return std::nullopt;
    } else {
        bool ok1 = false, ok2 = false, ok3 = false;
        f.lng = m.captured(3).toDouble(&ok1);
        f.lat = m.captured(4).toDouble(&ok2);
        f.zoom = m.captured(5).toDouble(&ok3);
        if (!ok1 || !ok2 || !ok3 || f.zoom < 0 || f.zoom > 22 || std::abs(f.lat) > 85.0511 ||
            std::abs(f.lng) > 180)
            return std::nullopt;
    }
    if (f.width < 1 || f.height < 1 || f.width > 1280 || f.height > 1280) return std::nullopt;
    return f;
}

void fitToPins(StaticMapFrame &frame) {
    if (frame.pins.isEmpty()) return;
    // Coordinates are on a world of size 1, so these inverted starting values make the first pin
    // set both ends of each range.
    double minX = 1, maxX = 0, minY = 1, maxY = 0;
    for (const StaticMapPin &pin : frame.pins) {
        const double x = worldX(pin.lng, 1.0), y = worldY(pin.lat, 1.0);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    // The middle is taken in projected coordinates and then converted back, since the mean of two
    // latitudes would not lie halfway between them on the map.
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    frame.lng = cx * 360.0 - 180.0;
    frame.lat = std::atan(std::sinh(M_PI * (1 - 2 * cy))) * 180.0 / M_PI;
    // Keeps at least one pixel when the padding uses up the frame, as log2 below needs a positive
    // argument.
    const double freeW = std::max(1, frame.width - 2 * frame.padding);
    const double freeH = std::max(1, frame.height - 2 * frame.padding);
    // 16 is the closest zoom a fit gives. A single pin, or pins on one spot, have no span, skip
    // both divisions and stay at it.
    double zoom = 16;
    const double spanX = maxX - minX, spanY = maxY - minY;
    // Solves 512 × 2^zoom × span = free pixels for the zoom: 512 free pixels and a span of 1/16
    // give 4. The tighter axis decides.
    if (spanX > 0) zoom = std::min(zoom, std::log2(freeW / (512.0 * spanX)));
    if (spanY > 0) zoom = std::min(zoom, std::log2(freeH / (512.0 * spanY)));
    frame.zoom = std::clamp(zoom, 0.0, 16.0);
}

QByteArray renderStaticMap(const StaticMapFrame &frame, const Gazetteer &gazetteer) {
    const bool dark = frame.style.startsWith(QLatin1String("satellite")) ||
                      frame.style.startsWith(QLatin1String("dark"));
    const QColor ground = dark ? QColor(0x3B, 0x4A, 0x35) : QColor(0xF2, 0xEF, 0xE9);
    const QColor grid = dark ? QColor(0x55, 0x66, 0x4D) : QColor(0xDD, 0xD8, 0xCE);
    const QColor ink = dark ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x33, 0x33, 0x33);
    const QColor dot(0xF0, 0xB4, 0x5E);

    const int s = frame.scale;
    const int w = frame.width * s, h = frame.height * s;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(ground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Image pixels of a point: the world at the frame's zoom, scaled, centred on the frame. The
    // real service counts zoom in 512-pixel tiles, so its world is 512 × 2^zoom logical pixels.
    const double world = 512.0 * std::pow(2.0, frame.zoom);
    const double cx = worldX(frame.lng, world), cy = worldY(frame.lat, world);
    // Offsets from the centre are in logical pixels and only then multiplied by the scale, so
    // "@2x" shows the same area with twice the pixels.
    const auto at = [&](double lat, double lng) {
        return QPointF((worldX(lng, world) - cx) * s + w / 2.0, (worldY(lat, world) - cy) * s + h / 2.0);
    };

    // The graticule.
    const double step = frame.zoom < 8 ? 1.0 : 0.1;
    // Half the visible width in degrees plus one step of margin: at zoom 0 a frame 512 wide gives
    // 180 + 1.
    const double halfLng = (w / 2.0 / s) / world * 360.0 + step;
    p.setPen(QPen(grid, s));
    // Starting at a multiple of the step ties the lines to the ground, so they do not shift with
    // the frame's centre.
    for (double lng = std::floor((frame.lng - halfLng) / step) * step; lng <= frame.lng + halfLng;
         lng += step) {
        const double x = at(frame.lat, lng).x();
        p.drawLine(QPointF(x, 0), QPointF(x, h));
    }
    // Stops at 85 degrees, short of where the projection diverges; lines outside the image are
    // skipped.
    for (double lat = -85; lat <= 85; lat += step) {
        const double y = at(lat, frame.lng).y();
        if (y < 0 || y > h) continue;
        p.drawLine(QPointF(0, y), QPointF(w, y));
    }

    for (const Place &place : gazetteer.places()) {
        const QPointF pt = at(place.lat, place.lon);
        // The margin keeps dots whose centre lies just outside but whose edge reaches in; the
        // largest radius is 12 pixels, at scale 2.
        if (pt.x() < -20 || pt.y() < -20 || pt.x() > w + 20 || pt.y() > h + 20) continue;
        const bool settlement = place.isSettlement();
        const double radius = (settlement ? 6.0 : 3.5) * s;
        p.setPen(QPen(ink, s));
        p.setBrush(dot);
        p.drawEllipse(pt, radius, radius);
    }

    // The pins, a circle on a stem with the label inside.
    for (const StaticMapPin &pin : frame.pins) {
        const QPointF pt = at(pin.lat, pin.lng);
        const double r = (pin.large ? 11.0 : 7.0) * s;
        const QColor fill = pin.color.isEmpty() ? QColor(0x7E, 0x7E, 0x7E)
                                                : QColor(QStringLiteral("#") + pin.color);
        p.setPen(QPen(Qt::white, 1.5 * s));
        p.setBrush(fill);
        // The stem's foot marks the exact point. It rises by r to the lower edge of the circle,
        // whose centre is 2r above the point.
        p.drawLine(pt, pt - QPointF(0, r));
        p.drawEllipse(pt - QPointF(0, 2 * r), r, r);
        if (!pin.label.isEmpty()) {
            QFont font;
            font.setPixelSize(int(r * 1.1));
            font.setBold(true);
            p.setFont(font);
            // The square around that circle, from 3r to r above the point, so the label is centred
            // in it.
            p.drawText(QRectF(pt.x() - r, pt.y() - 3 * r, 2 * r, 2 * r), Qt::AlignCenter,
                       pin.label);
        }
    }
    // A map with pins is finished here, without the cross that marks the centre. The painter must
    // end before the image is saved.
    if (!frame.pins.isEmpty()) {
        p.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return png;
    }

    // The centre of the frame.
    p.setPen(QPen(ink, 2.0 * s));
    const QPointF c(w / 2.0, h / 2.0);
    p.drawLine(c - QPointF(8.0 * s, 0), c + QPointF(8.0 * s, 0));
    p.drawLine(c - QPointF(0, 8.0 * s), c + QPointF(0, 8.0 * s));
    p.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

HttpReply staticMapReply(const QString &path, const Gazetteer &gazetteer, int targetLength,
                         int padding) {
    // Checked before parsing, so an overlong request gets 414 whatever its path looks like.
    if (targetLength > kStaticMapMaxTarget) return error(414, QStringLiteral("Request URI too long"));
    auto frame = parseStaticMapPath(path);
    if (!frame) return error(422, QStringLiteral("Invalid static map request"));
    // Only an automatic frame uses the padding, and it has to be set before fitToPins() reads it.
    // A frame with its own centre and zoom is drawn as requested.
    if (frame->automatic) {
        frame->padding = std::clamp(padding, 0, std::min(frame->width, frame->height) / 2 - 1);
        fitToPins(*frame);
    }
    HttpReply r;
    r.addHeader("Content-Type", "image/png");
    r.body = renderStaticMap(*frame, gazetteer);
    return r;
}

}  // namespace localbase
