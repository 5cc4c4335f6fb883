#pragma once

#include <QByteArray>
#include <QString>

namespace localbase {

class Gazetteer;

// A generated raster map tile: the colours of the style, a grid of eighths with the tile's edge
// drawn stronger, the gazetteer's places as dots, and the tile's "z/x/y" written in its corner,
// so a map built from these is visibly a map and shows where each tile sits. `scale` 2 gives a
// 512-pixel tile for "@2x" requests. Returns PNG bytes.
QByteArray renderMapTile(const QString &style, int z, int x, int y, int scale,
                         const Gazetteer &gazetteer);

}  // namespace localbase
