#pragma once

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QRectF>

// The few line icons of the picker dialogs, drawn rather than shipped as files.
namespace PickerIcons {

enum class Kind { Search, Close, Place, Check };

// Draws an icon into `box`.
void paint(QPainter &p, Kind kind, const QRectF &box, const QColor &color);
// An icon of `side` logical pixels, sharp on the screen's pixel ratio.
QIcon icon(Kind kind, const QColor &color, int side = 20);

// A map pin: a teardrop standing on the bottom middle of `box`, with a white dot.
void paintPin(QPainter &p, const QRectF &box, const QColor &color);

}  // namespace PickerIcons
