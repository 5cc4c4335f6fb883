/*
 * Measures text and lays it out against the painter's own device, so that the sizes reported match
 * what is drawn, and works out where a scaled box goes. The block functions stack lines from the
 * top and return the summed line heights, which lets a caller place what comes next. Drawing sets
 * its pen between save and restore, so the painter's state comes back unchanged.
 */
#include "platform/pdf/pdf_page_draw.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace pdf {

namespace {

// QTextLayout breaks lines only at the Unicode line separator.
QString withBreaks(QString text) {
    return text.replace(QLatin1Char('\n'), QChar::LineSeparator);
}

}  // namespace

// Lines are laid out first and drawn after endLayout, at positions relative to `topLeft`. A line
// cut by `maxLines` is not created, so it adds nothing to the returned height.
double drawTextBlock(QPainter &painter, QPointF topLeft, double width, const QString &text,
                     const QFont &font, const QColor &color, int maxLines, Qt::Alignment align) {
    QTextLayout layout(withBreaks(text), font, painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(align);
    layout.setTextOption(option);
    double y = 0;
    int lines = 0;
    layout.beginLayout();
    for (;;) {
        if (maxLines > 0 && lines == maxLines) break;
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    painter.save();
    painter.setPen(color);
    for (int i = 0; i < lines; ++i) layout.lineAt(i).draw(&painter, topLeft);
    painter.restore();
    return y;
}

// Uses the same breaks, wrap mode and line limit as drawTextBlock, so both give the same height; a
// change to one loop must go into the other. Alignment is left out, as it moves lines sideways.
double textBlockHeight(QPainter &painter, double width, const QString &text, const QFont &font,
                       int maxLines) {
    QTextLayout layout(withBreaks(text), font, painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double y = 0;
    int lines = 0;
    layout.beginLayout();
    for (;;) {
        if (maxLines > 0 && lines == maxLines) break;
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    return y;
}

double drawLinkText(QPainter &painter, QPointF topLeft, const QString &text, const QFont &font,
                    const QColor &color, const QString &url) {
    QTextLayout layout(text, font, painter.device());
    if (!url.isEmpty()) {
        // A text run with an anchor is written by Qt's PDF engine as a link annotation over it.
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(url);
        link.setForeground(color);
        link.setFontUnderline(font.underline());
        layout.setFormats({QTextLayout::FormatRange{0, int(text.size()), link}});
    }
    layout.beginLayout();
    // No line width is set, so a long text is not wrapped.
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setPosition(QPointF(0, 0));
    layout.endLayout();
    if (!line.isValid()) return 0;
    painter.save();
    painter.setPen(color);
    line.draw(&painter, topLeft);
    painter.restore();
    return line.naturalTextWidth();
}

double textWidth(QPainter &painter, const QString &text, const QFont &font) {
    return QFontMetricsF(font, painter.device()).horizontalAdvance(text);
}

// An axis without an alignment flag stays centred. A 200 by 100 size in a 100 by 100 box at the
// origin becomes 100 by 50 with y = 25; AlignTop gives 0, AlignBottom 50. An empty size or box
// gives an empty rectangle.
QRectF fitInto(QSizeF size, const QRectF &box, Qt::Alignment align) {
    if (size.isEmpty() || box.isEmpty()) return {};
    const QSizeF s = size.scaled(box.size(), Qt::KeepAspectRatio);
    double x = box.left() + (box.width() - s.width()) / 2;
    double y = box.top() + (box.height() - s.height()) / 2;
    if (align & Qt::AlignLeft) x = box.left();
    if (align & Qt::AlignRight) x = box.right() - s.width();
    if (align & Qt::AlignTop) y = box.top();
    if (align & Qt::AlignBottom) y = box.bottom() - s.height();
    return QRectF(QPointF(x, y), s);
}

}  // namespace pdf
