#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

// Drawing on fixed PDF pages (QPdfWriter with a resolution of 72, so painter units are points):
// texts with a line limit, one-line link texts that become PDF link annotations, and the box an
// image takes when fitted into another with its aspect kept.
namespace pdf {

// Lays `text` out `width` wide in `font`, keeps at most `maxLines` lines (0: every line; the
// rest is cut) and draws it with its top-left corner at `topLeft`. Returns the height used.
double drawTextBlock(QPainter &painter, QPointF topLeft, double width, const QString &text,
                     const QFont &font, const QColor &color, int maxLines = 0,
                     Qt::Alignment align = Qt::AlignLeft);
// One line of text whose area opens `url` in the PDF (a link annotation); nothing is linked when
// `url` is empty. Returns the width drawn.
double drawLinkText(QPainter &painter, QPointF topLeft, const QString &text, const QFont &font,
                    const QColor &color, const QString &url);
// The width of one line of `text` as the painter's device sets it.
double textWidth(QPainter &painter, const QString &text, const QFont &font);
// `size` scaled to fit `box` whole, aspect kept, at the box's alignment.
QRectF fitInto(QSizeF size, const QRectF &box, Qt::Alignment align = Qt::AlignCenter);

}  // namespace pdf

namespace pdf {

// The height `text` takes laid out `width` wide in `font` with at most `maxLines` lines, as the
// painter's device sets it.
double textBlockHeight(QPainter &painter, double width, const QString &text, const QFont &font,
                       int maxLines = 0);
// A QR code of `text` (error correction level L) filling the square `box` in `color` on a
// transparent ground; false when the text cannot be encoded.
bool drawQr(QPainter &painter, const QRectF &box, const QByteArray &text,
            const QColor &color = Qt::black);

}  // namespace pdf
