#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include "platform/mapview/map_items.h"
#include "theme/kvo_icons.h"

// The project map's markers and floating frame: pins of locations, annexes and drawings, their
// name labels, the handles of drawings, and the glass panel every floating control sits on.
// Sizes are logical pixels.
namespace map_markers {

// White, or the deep teal of the dark theme.
QColor panelColor();
// The colour of text and handle rings on the panel colour.
QColor inkColor();

// The glyph of a drawn pin's icon key (the place marker for a key that is not in the table).
KvoGlyph pinGlyph(const QString &iconKey);
// The glyphs that stand for a line and an area in lists.
KvoGlyph lineGlyph();
KvoGlyph areaGlyph();

// A location pin: a 26-pixel circle in `color` with a white place marker and a ring in the panel
// colour, on a short stem; its 42 × 46 box stands on the point.
MapMarker locationPin(const LatLng &pos, const QColor &color);
// The name of a location next to its pin, on a halo; takes no taps.
MapMarker locationLabel(const LatLng &pos, const QString &name);
// An annex pin: a 22-pixel rounded square in `color` with the white type icon, on a short stem.
MapMarker annexPin(const LatLng &pos, const QColor &color, KvoGlyph glyph);
// An annex label and, when `locationName` is not blank, " · " and the name in a muted colour.
MapMarker annexLabel(const LatLng &pos, const QString &label, const QString &locationName);
// A drawn pin: a circle in `color` with the white icon, its ring dark while selected.
MapMarker featurePin(const LatLng &pos, const QColor &color, KvoGlyph glyph, bool selected);
// A handle: filled teal with a white ring when active, else the panel colour with a text ring;
// 14 pixels for draft points, 16 for corners of the selected drawing.
MapMarker handle(const LatLng &pos, bool active, int size);

}  // namespace map_markers

// The frame of a floating control over the map: its content on the panel colour at 94 %
// opacity, with corners of radius 14 and a soft shadow.
class GlassPanel : public QFrame {
    Q_OBJECT
public:
    explicit GlassPanel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
