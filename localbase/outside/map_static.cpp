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

double worldX(double lng, double world) {
    return (lng + 180.0) / 360.0 * world;
}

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
    static const QRegularExpression re(QStringLiteral(
        "^/styles/v1/[^/]+/([^/]+)/static/(-?[0-9.]+),(-?[0-9.]+),([0-9.]+)(?:,-?[0-9.]+){0,2}/"
        "(\\d+)x(\\d+)(@2x)?$"));
    const QRegularExpressionMatch m = re.match(path);
    if (!m.hasMatch()) return std::nullopt;
    StaticMapFrame f;
    bool ok1 = false, ok2 = false, ok3 = false;
    f.style = m.captured(1);
    f.lng = m.captured(2).toDouble(&ok1);
    f.lat = m.captured(3).toDouble(&ok2);
    f.zoom = m.captured(4).toDouble(&ok3);
    f.width = m.captured(5).toInt();
    f.height = m.captured(6).toInt();
    f.scale = m.captured(7).isEmpty() ? 1 : 2;
    if (!ok1 || !ok2 || !ok3 || f.zoom < 0 || f.zoom > 22 || std::abs(f.lat) > 85.0511 ||
        std::abs(f.lng) > 180 || f.width < 1 || f.height < 1 || f.width > 1280 || f.height > 1280)
        return std::nullopt;
    return f;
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
    const auto at = [&](double lat, double lng) {
        return QPointF((worldX(lng, world) - cx) * s + w / 2.0, (worldY(lat, world) - cy) * s + h / 2.0);
    };

    // The graticule.
    const double step = frame.zoom < 8 ? 1.0 : 0.1;
    const double halfLng = (w / 2.0 / s) / world * 360.0 + step;
    p.setPen(QPen(grid, s));
    for (double lng = std::floor((frame.lng - halfLng) / step) * step; lng <= frame.lng + halfLng;
         lng += step) {
        const double x = at(frame.lat, lng).x();
        p.drawLine(QPointF(x, 0), QPointF(x, h));
    }
    for (double lat = -85; lat <= 85; lat += step) {
        const double y = at(lat, frame.lng).y();
        if (y < 0 || y > h) continue;
        p.drawLine(QPointF(0, y), QPointF(w, y));
    }

    for (const Place &place : gazetteer.places()) {
        const QPointF pt = at(place.lat, place.lon);
        if (pt.x() < -20 || pt.y() < -20 || pt.x() > w + 20 || pt.y() > h + 20) continue;
        const bool settlement = place.isSettlement();
        const double radius = (settlement ? 6.0 : 3.5) * s;
        p.setPen(QPen(ink, s));
        p.setBrush(dot);
        p.drawEllipse(pt, radius, radius);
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

HttpReply staticMapReply(const QString &path, const Gazetteer &gazetteer) {
    const auto frame = parseStaticMapPath(path);
    if (!frame) return error(422, QStringLiteral("Invalid static map request"));
    HttpReply r;
    r.addHeader("Content-Type", "image/png");
    r.body = renderStaticMap(*frame, gazetteer);
    return r;
}

}  // namespace localbase
