#include "models/map_feature.h"

#include "models/row_fields.h"

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    throw MapFormatError(
        QStringLiteral("map_features column %1: %2").arg(column, what).toUtf8().toStdString());
}

}  // namespace

MapFeature MapFeature::fromMap(const QJsonObject &row) {
    MapFeature f;
    f.id = row_fields::id(row, fail);
    f.layerId = row_fields::whole<qint64>(row, QStringLiteral("layer_id"), fail).value_or(0);
    f.tipus = map_rows::looseText(row.value(QStringLiteral("tipus"))).value_or(MapFeatureTipus::pin);
    f.nev = map_rows::looseText(row.value(QStringLiteral("nev"))).value_or(QString());
    f.leiras = map_rows::looseText(row.value(QStringLiteral("leiras"))).value_or(QString());
    f.szin = row_fields::text(row, QStringLiteral("szin"), fail);
    f.ikon = row_fields::text(row, QStringLiteral("ikon"), fail);
    (void)row_fields::whole<qint64>(row, QStringLiteral("sorrend"), fail);
    f.coords = coordsFrom(row.value(QStringLiteral("coords")));
    return f;
}

QList<MapFeature> MapFeature::fromRows(const QJsonArray &rows, QList<MapSkippedRow> *skipped) {
    return map_rows::readRows<MapFeature>(rows, skipped, &MapFeature::fromMap);
}

QList<MapPoint> MapFeature::coordsFrom(const QJsonValue &json) {
    QList<MapPoint> out;
    if (row_fields::absent(json)) return out;
    if (!json.isArray()) fail(QStringLiteral("coords"), row_fields::typeName(json) +
                                                            QStringLiteral(" where a list belongs"));
    const QJsonArray list = json.toArray();
    out.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonValue entry = list.at(i);
        if (!entry.isArray()) continue;
        const QJsonArray pair = entry.toArray();
        if (pair.size() < 2) continue;
        if (!pair.at(0).isDouble() || !pair.at(1).isDouble()) {
            fail(QStringLiteral("coords"),
                 QStringLiteral("point %1 is not a pair of numbers").arg(i));
        }
        out.append({pair.at(0).toDouble(), pair.at(1).toDouble()});
    }
    return out;
}

QJsonArray MapFeature::coordsTo(const QList<MapPoint> &points) {
    QJsonArray out;
    for (const MapPoint &p : points) out.append(QJsonArray{p.lat, p.lng});
    return out;
}
