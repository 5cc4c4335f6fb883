/*
 * Draws one square map tile in memory with QPainter and returns it as PNG bytes. The style name is
 * first turned into a set of colours, then the layers are painted from back to front: ground,
 * grid, edge, places and the coordinate label, so a later layer covers an earlier one. The label's
 * characters are drawn as line strokes with whatever pen the caller has set on the painter. Image,
 * painter and buffer are local to the call, so nothing is kept from one tile to the next.
 */
#include "localbase/outside/map_tile.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "localbase/outside/gazetteer.h"

namespace localbase {

namespace {

struct TileColors {
    QColor ground, grid, edge, dot, text, label;
};

// The style is matched by prefix, so a longer name such as "dark-v11" gets the dark set. A name
// that fits none of the prefixes falls through to the light colours at the end.
TileColors colorsOf(const QString &style) {
    if (style.startsWith(QLatin1String("satellite")))
        return {QColor(0x3B, 0x4A, 0x35), QColor(0x55, 0x66, 0x4D), QColor(0x86, 0x96, 0x7C),
                QColor(0xF0, 0xB4, 0x5E), QColor(0xFF, 0xFF, 0xFF), QColor(0, 0, 0, 140)};
    if (style.startsWith(QLatin1String("dark")))
        return {QColor(0x24, 0x2A, 0x33), QColor(0x33, 0x3B, 0x47), QColor(0x50, 0x5B, 0x6B),
                QColor(0xF0, 0xB4, 0x5E), QColor(0xE9, 0xF2, 0xF1), QColor(0, 0, 0, 120)};
    if (style.startsWith(QLatin1String("outdoors")))
        return {QColor(0xE4, 0xEC, 0xD6), QColor(0xCC, 0xD8, 0xBC), QColor(0x9D, 0xAF, 0x8A),
                QColor(0xC0, 0x4A, 0x3A), QColor(0x2E, 0x3A, 0x25), QColor(255, 255, 255, 170)};
    return {QColor(0xF2, 0xEF, 0xE9), QColor(0xDD, 0xD8, 0xCE), QColor(0xB4, 0xAC, 0x9C),
            QColor(0xC0, 0x4A, 0x3A), QColor(0x33, 0x33, 0x33), QColor(255, 255, 255, 170)};
}

// Seven-segment strokes of the digits and the slash: the server may run without a GUI, where
// no font can be loaded, so the coordinates are drawn as lines. Segments a..g clockwise from the
// top, g in the middle.
void drawGlyph(QPainter &p, QChar c, const QRectF &box) {
    const double l = box.left(), r = box.right(), t = box.top(), b = box.bottom();
    const double m = (t + b) / 2;
    if (c == QLatin1Char('/')) {
        p.drawLine(QPointF(r, t), QPointF(l, b));
        return;
    }
    // Indexed by the digit's value. A 2 is "abged": top, upper right, middle, lower left and
    // bottom. The order of letters within a string does not matter, as each one draws its own
    // line.
    static const char *segments[10] = {"abcdef", "bc",     "abged", "abgcd",   "fgbc",
                                       "afgcd",  "afgedc", "abc",   "abcdefg", "abcdfg"};
    const int digit = c.digitValue();
    // digitValue() gives -1 for a character that is no digit; returning here keeps it from
    // indexing the table and leaves its box blank.
    if (digit < 0) return;
    if (digit == 1) {  // a one in the middle of its box reads better than on the right
        p.drawLine(QPointF((l + r) / 2, t), QPointF((l + r) / 2, b));
        return;
    }
    for (const char *s = segments[digit]; *s; ++s) {
        switch (*s) {
            case 'a':
                p.drawLine(QPointF(l, t), QPointF(r, t));
                break;
            case 'b':
                p.drawLine(QPointF(r, t), QPointF(r, m));
                break;
            case 'c':
                p.drawLine(QPointF(r, m), QPointF(r, b));
                break;
            case 'd':
                p.drawLine(QPointF(l, b), QPointF(r, b));
                break;
            case 'e':
                p.drawLine(QPointF(l, m), QPointF(l, b));
                break;
            case 'f':
                p.drawLine(QPointF(l, t), QPointF(l, m));
                break;
            case 'g':
                p.drawLine(QPointF(l, m), QPointF(r, m));
                break;
        }
    }
}

}  // namespace

QByteArray renderMapTile(const QString &style, int z, int x, int y, int scale,
                         const Gazetteer &gazetteer) {
    const int side = 256 * scale;
    const TileColors colors = colorsOf(style);
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colors.ground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    p.setPen(QPen(colors.grid, scale));
    for (int i = 1; i < 8; ++i) {
        const double at = side * i / 8.0;
        p.drawLine(QPointF(at, 0), QPointF(at, side));
        p.drawLine(QPointF(0, at), QPointF(side, at));
    }
    // The rectangle lies on the image border, so half of this pen falls outside: at scale 1 one
    // pixel of the two is visible, and the neighbouring tile supplies the other.
    p.setPen(QPen(colors.edge, 2 * scale));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0, 0, side, side));

    // The places, placed by Web Mercator within this tile.
    const double world = 256.0 * std::pow(2.0, z);
    // A place's position in the whole world map, less the tile's own origin, gives its pixel.
    // Longitude 19 at zoom 1: 199 / 360 × 512 is about 283, which in column 1 is pixel 27.
    for (const Place &place : gazetteer.places()) {
        const double latRad = place.lat * M_PI / 180.0;
        const double ux = (place.lon + 180.0) / 360.0;
        const double uy = (1.0 - std::log(std::tan(latRad) + 1.0 / std::cos(latRad)) / M_PI) / 2.0;
        const QPointF at((ux * world - x * 256.0) * scale, (uy * world - y * 256.0) * scale);
        // The margin keeps places centred just outside the tile, whose dot still reaches in;
        // without it dots would be cut off at tile borders.
        if (at.x() < -20 || at.y() < -20 || at.x() > side + 20 || at.y() > side + 20) continue;
        const bool settlement = place.isSettlement();
        if (!settlement && z < 12) continue;
        const double radius = (settlement ? 5.0 : 3.0) * scale;
        p.setPen(QPen(colors.text, scale));
        p.setBrush(settlement ? colors.ground : colors.dot);
        p.drawEllipse(at, radius, radius);
        if (settlement) {
            p.setBrush(colors.dot);
            p.drawEllipse(at, radius / 2, radius / 2);
        }
    }

    // "z/x/y" on a label in the top-left corner.
    const QString text = QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y);
    const double glyphW = 7.0 * scale, glyphH = 12.0 * scale, gap = 4.0 * scale;
    // One gap before each glyph and one after the last: the seven characters of "7/70/44" at scale
    // 1 need 7 × 11 + 4 = 81 pixels.
    const QRectF label(4.0 * scale, 4.0 * scale, text.size() * (glyphW + gap) + gap,
                       glyphH + 2 * gap);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.label);
    p.drawRoundedRect(label, 3.0 * scale, 3.0 * scale);
    QPen pen(colors.text, 1.6 * scale);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    double left = label.left() + gap;
    for (const QChar c : text) {
        drawGlyph(p, c, QRectF(left, label.top() + gap, glyphW, glyphH));
        left += glyphW + gap;
    }
    // Painting has to be finished before the image is read for saving.
    p.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

}  // namespace localbase
