#pragma once

#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/location_annex.h"
#include "models/map_annex_state.h"
#include "models/map_feature.h"
#include "models/map_layer_row.h"

// The colours and pin icons of the project map: how a stored colour text becomes a colour, the
// layer palette, the annex colour, the pin icon keys, and the colour of a layer, a drawing and
// an annex pin. They read only the map's layer list and annex states, so the screen and the
// tests share them. Colours are 0xAARRGGBB.
namespace map_colours {

// The colour of "#E53935": a stored colour that is missing or does not parse.
constexpr QRgb kDefault = 0xFFE53935;
// Annex pins and rows that lie on no layer.
constexpr QRgb kAnnex = 0xFFC9821F;

// The twelve colour texts offered for layers and drawings, the first being the default.
const QStringList &palette();

// The colour of a stored colour text: every "#" removed, six digits get full opacity, the rest
// read as a base-16 number in 0xAARRGGBB (so eight digits carry their own alpha); a missing,
// empty or unreadable text gives kDefault.
QRgb hex(const std::optional<QString> &text);

// The pin icon keys, in the order of the icon chooser: "place", "star", "flag", "home",
// "videocam", "camera", "parking", "food", "wc", "power", "warning", "car".
const QStringList &pinIconKeys();
// The key whose icon a drawn pin shows: its own when it is one of the table's, else "place".
QString pinIconKey(const std::optional<QString> &ikon);

// The layer with that id, or none.
const MapLayerRow *layerOf(const QList<MapLayerRow> &layers, std::optional<qint64> layerId);
// A drawing's own colour, else its layer's, else (its layer not loaded) the default colour.
QRgb featureColor(const MapFeature &feature, const QList<MapLayerRow> &layers);
// The colour of the annex's layer when its state names a layer that is loaded, else kAnnex.
QRgb annexPinSzin(const LocationAnnex &annex, const QList<MapLayerRow> &layers,
                  const MapAnnexStates &annexState);

}  // namespace map_colours
