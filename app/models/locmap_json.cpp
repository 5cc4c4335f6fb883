#include "models/locmap_json.h"

#include <cmath>

namespace locmap_json {

const QStringList &placeCategories() {
    static const QStringList list{kCatSet,       kCatUnitBase, kCatCrewParking, kCatTechBase,
                                  kCatEntrance,  kCatLockPoint, kCatCustom};
    return list;
}

QJsonObject coord(double lat, double lng) {
    return QJsonObject{{kLat, lat}, {kLng, lng}};
}

std::optional<Coord> readCoord(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue lat = o.value(kLat);
    const QJsonValue lng = o.value(kLng);
    if (!lat.isDouble() || !lng.isDouble()) return std::nullopt;
    if (!std::isfinite(lat.toDouble()) || !std::isfinite(lng.toDouble())) return std::nullopt;
    return Coord{lat.toDouble(), lng.toDouble()};
}

QList<Coord> readCoords(const QJsonValue &value) {
    QList<Coord> out;
    for (const QJsonValue &v : value.toArray()) {
        if (const std::optional<Coord> c = readCoord(v)) out << *c;
    }
    return out;
}

QJsonArray coords(const QList<Coord> &points) {
    QJsonArray out;
    for (const Coord &c : points) out.append(coord(c));
    return out;
}

double number(const QJsonObject &object, const QString &key, double fallback) {
    const QJsonValue v = object.value(key);
    return v.isDouble() ? v.toDouble() : fallback;
}

QString text(const QJsonObject &object, const QString &key) {
    return object.value(key).toString();
}

QJsonObject withFixedView(QJsonObject viewport, double lat, double lng, double zoom) {
    viewport.insert(kCenter, coord(lat, lng));
    viewport.insert(kZoom, zoom);
    return viewport;
}

QList<qint64> hiddenPins(const QJsonObject &viewport) {
    QList<qint64> out;
    for (const QJsonValue &v : viewport.value(kHiddenPins).toArray()) {
        if (v.isDouble()) out << v.toInteger();
    }
    return out;
}

QStringList notes(const QJsonObject &viewport) {
    QStringList out;
    for (const QJsonValue &v : viewport.value(kNotes).toArray()) {
        if (v.isString()) out << v.toString();
    }
    return out;
}

QString exportTheme(const QJsonObject &exportMeta) {
    const QString t = exportMeta.value(kTheme).toString();
    return t.isEmpty() ? kThemeCorvanRed : t;
}

bool exportCover(const QJsonObject &exportMeta) {
    const QJsonValue v = exportMeta.value(kCover);
    return v.isBool() ? v.toBool() : true;
}

}  // namespace locmap_json
