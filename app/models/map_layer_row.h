#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

// A row of the project map's tables that cannot be read: an id that is not an integer, a number
// column holding something else, or a point of a drawing that is not a pair of numbers.
class MapFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row that a list read of the map's tables left out: its "id" as given (null when absent)
// and why.
struct MapSkippedRow {
    QJsonValue id;
    QString reason;
};

// One user layer of the project map (a row of `map_layers`), as the map holds it. A plain value.
//
//     QList<MapSkippedRow> skipped;
//     QList<MapLayerRow> layers = MapLayerRow::fromRows(rows, &skipped);
struct MapLayerRow {
    // The colour of a layer that has none stored.
    static inline const QString kDefaultSzin = QStringLiteral("#E53935");

    qint64 id = 0;
    QString nev;                // "" when the row has none
    QString szin = kDefaultSzin;  // as stored, "#RRGGBB"
    bool lathato = true;        // only a stored false hides the layer

    // Reads one row. A text column holding another kind of value reads as that value's text;
    // `sorrend` must be a number or null (it is not kept). Throws MapFormatError.
    static MapLayerRow fromMap(const QJsonObject &row);
    // Every object of `rows` in order; a row fromMap refuses is left out and noted in `skipped`
    // (when given), so one bad row does not cost the rest of the map.
    static QList<MapLayerRow> fromRows(const QJsonArray &rows,
                                       QList<MapSkippedRow> *skipped = nullptr);

    bool operator==(const MapLayerRow &) const = default;
};

namespace map_rows {

// The text of a value stored where a text belongs: a text as it is, a number in its shortest
// form, true/false, other values as compact JSON; none for a missing or null value.
std::optional<QString> looseText(const QJsonValue &v);

// Reads every object of `rows` with `read`, leaving out (and noting) the rows it refuses.
template <typename T, typename Read>
QList<T> readRows(const QJsonArray &rows, QList<MapSkippedRow> *skipped, Read read) {
    QList<T> out;
    out.reserve(rows.size());
    for (const QJsonValue &v : rows) {
        if (!v.isObject()) {
            if (skipped) skipped->append({QJsonValue::Null, QStringLiteral("not an object")});
            continue;
        }
        try {
            out.append(read(v.toObject()));
        } catch (const MapFormatError &e) {
            if (skipped) {
                skipped->append(
                    {v.toObject().value(QStringLiteral("id")), QString::fromUtf8(e.what())});
            }
        }
    }
    return out;
}

}  // namespace map_rows
