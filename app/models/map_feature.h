#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

#include "models/map_layer_row.h"
#include "platform/mapview/geo.h"

// A point of a drawing on the project map, in degrees, latitude first (the map's own point).
using MapPoint = LatLng;

// The kinds of drawing, as stored in `tipus`; a row keeps whatever kind it holds.
namespace MapFeatureTipus {
inline const QString pin = QStringLiteral("pin");
inline const QString line = QStringLiteral("line");
inline const QString polygon = QStringLiteral("polygon");  // an area
}  // namespace MapFeatureTipus

// One pin, line or area drawn on a layer of the project map (a row of `map_features`). Only
// `coords` is changed in place, by a move on the map.
//
//     MapFeature f = MapFeature::fromMap(row);
//     QJsonArray json = MapFeature::coordsTo(f.coords);   // [[47.5, 19.04], ...]
struct MapFeature {
    qint64 id = 0;
    qint64 layerId = 0;  // 0 when the row names none
    QString tipus = MapFeatureTipus::pin;
    QString nev;
    QString leiras;
    std::optional<QString> szin;  // none: the layer's colour
    std::optional<QString> ikon;  // none: the place marker
    QList<MapPoint> coords;

    // Reads one row. `szin` and `ikon` must be texts; `layer_id` and `sorrend` numbers (cut to
    // whole numbers); the other text columns read any value as its text. Throws MapFormatError.
    static MapFeature fromMap(const QJsonObject &row);
    // Every object of `rows` in order; a row fromMap refuses is left out and noted in `skipped`.
    static QList<MapFeature> fromRows(const QJsonArray &rows,
                                      QList<MapSkippedRow> *skipped = nullptr);

    // The points of the coordinates JSON: a list of [latitude, longitude] lists. An entry that
    // is not a list of at least two elements is skipped, elements past the second are ignored;
    // an entry whose first two elements are not numbers throws MapFormatError, and so does a
    // value that is neither a list nor null. Null or missing reads as no points.
    static QList<MapPoint> coordsFrom(const QJsonValue &json);
    // Each point as a two-element list of floating-point numbers, in order.
    static QJsonArray coordsTo(const QList<MapPoint> &points);

    bool operator==(const MapFeature &) const = default;
};
