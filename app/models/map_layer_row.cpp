/*
 * Turns JSON rows into map layer values. The list reader hands each object to the single-row
 * reader through the header's shared template, which catches the format error, so a refusal costs
 * that row alone. Text columns go through one lenient helper, while the id and `sorrend` use
 * strict readers that report through the same throwing function.
 */
#include "models/map_layer_row.h"

#include <QJsonDocument>
#include <QLocale>

#include "models/row_fields.h"

namespace {

[[noreturn]] void fail(const QString &column, const QString &what) {
    throw MapFormatError(
        QStringLiteral("map_layers column %1: %2").arg(column, what).toUtf8().toStdString());
}

}  // namespace

namespace map_rows {

std::optional<QString> looseText(const QJsonValue &v) {
    if (row_fields::absent(v)) return std::nullopt;
    if (v.isString()) return v.toString();
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // The shortest digits that read back to the same double, so 5 gives "5" and 0.1 gives "0.1".
    if (v.isDouble()) return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

}  // namespace map_rows

MapLayerRow MapLayerRow::fromMap(const QJsonObject &row) {
    MapLayerRow l;
    l.id = row_fields::id(row, fail);
    l.nev = map_rows::looseText(row.value(QStringLiteral("nev"))).value_or(QString());
    l.szin = map_rows::looseText(row.value(QStringLiteral("szin"))).value_or(kDefaultSzin);
    l.lathato = row.value(QStringLiteral("lathato")) != QJsonValue(false);
    (void)row_fields::whole<qint64>(row, QStringLiteral("sorrend"), fail);
    return l;
}

QList<MapLayerRow> MapLayerRow::fromRows(const QJsonArray &rows, QList<MapSkippedRow> *skipped) {
    return map_rows::readRows<MapLayerRow>(rows, skipped, &MapLayerRow::fromMap);
}
