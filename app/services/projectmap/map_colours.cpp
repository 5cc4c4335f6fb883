/*
 * Turns stored colour texts, layer links and icon keys into values the map can draw, with a
 * fallback for each. hex does the parsing for both colour lookups; featureColor and annexPinSzin
 * find the layer through layerOf, a linear search by id. None of them reports an error: an
 * unusable value ends in a default.
 */
#include "services/projectmap/map_colours.h"

namespace map_colours {

const QStringList &palette() {
    static const QStringList colours{
        QStringLiteral("#E53935"), QStringLiteral("#D81B60"), QStringLiteral("#8E24AA"),
        QStringLiteral("#3949AB"), QStringLiteral("#1E88E5"), QStringLiteral("#00897B"),
        QStringLiteral("#43A047"), QStringLiteral("#C0CA33"), QStringLiteral("#FB8C00"),
        QStringLiteral("#F4511E"), QStringLiteral("#6D4C41"), QStringLiteral("#546E7A")};
    return colours;
}

QRgb hex(const std::optional<QString> &text) {
    if (!text || text->isEmpty()) return kDefault;
    QString digits = *text;
    // Removes the sign wherever it stands, so the length test below counts digits only: "#E53935"
    // becomes "E53935" and then "FFE53935".
    digits.remove(QLatin1Char('#'));
    if (digits.size() == 6) digits.prepend(QStringLiteral("FF"));
    // Only hexadecimal digits: the number reader would also take blanks, a sign or "0x".
    if (digits.isEmpty()) return kDefault;
    for (const QChar c : digits) {
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) &&
            !(c >= QLatin1Char('A') && c <= QLatin1Char('F'))) {
            return kDefault;
        }
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 16);
    // Reached for example by more than sixteen significant digits, which do not fit the 64-bit
    // number.
    if (!ok) return kDefault;
    // Keeps the lowest 32 bits, so of a longer number only the last eight digits count.
    return QRgb(value & 0xFFFFFFFFu);
}

const QStringList &pinIconKeys() {
    static const QStringList keys{QStringLiteral("place"),    QStringLiteral("star"),
                                  QStringLiteral("flag"),     QStringLiteral("home"),
                                  QStringLiteral("videocam"), QStringLiteral("camera"),
                                  QStringLiteral("parking"),  QStringLiteral("food"),
                                  QStringLiteral("wc"),       QStringLiteral("power"),
                                  QStringLiteral("warning"),  QStringLiteral("car")};
    return keys;
}

QString pinIconKey(const std::optional<QString> &ikon) {
    if (ikon && pinIconKeys().contains(*ikon)) return *ikon;
    // The fallback is the first key of the table, so reordering the table would change it.
    return pinIconKeys().first();
}

// The result points into `layers`, so it holds only while that list lives and is not changed.
const MapLayerRow *layerOf(const QList<MapLayerRow> &layers, std::optional<qint64> layerId) {
    if (!layerId) return nullptr;
    for (const MapLayerRow &l : layers) {
        if (l.id == *layerId) return &l;
    }
    return nullptr;
}

QRgb featureColor(const MapFeature &feature, const QList<MapLayerRow> &layers) {
    // An own colour that is set but unreadable gives kDefault; the layer's colour is used only
    // when none is set.
    if (feature.szin) return hex(feature.szin);
    const MapLayerRow *layer = layerOf(layers, feature.layerId);
    return hex(layer ? std::optional<QString>(layer->szin) : std::nullopt);
}

QRgb annexPinSzin(const LocationAnnex &annex, const QList<MapLayerRow> &layers,
                  const MapAnnexStates &annexState) {
    const auto it = annexState.constFind(annex.id);
    if (it != annexState.constEnd() && it->layerId) {
        // A layer id that is not in the list falls through to the annex colour.
        if (const MapLayerRow *layer = layerOf(layers, it->layerId)) return hex(layer->szin);
    }
    return kAnnex;
}

}  // namespace map_colours
