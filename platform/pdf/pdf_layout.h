#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

// A small page-layout layer over QPdfWriter and QPainter: Qt draws on a PDF page but has no
// flowing layout, so the program's printable documents (the recce plan, the stop map, the
// location map) are built here from a few parts:
//
//     pdf::Document doc;
//     pdf::Section s;                                  // A4 portrait, its own margins
//     s.blocks << pdf::Block{{pdf::table(columns, rows, pdf::Lines{0.5})}};
//     doc.sections << s;
//     QByteArray bytes = doc.render();                 // the finished file
//
// Units are PDF points (1/72 inch). A `Node` is a box that knows its height for a width and
// paints itself into a rectangle: texts (wrapped, aligned, cut after a number of lines, optionally
// a link), images fitted whole or covering a box, filled shapes, fixed boxes, paddings, columns,
// inline rows and tables with fixed or weighted columns, cell fills and grid lines.
//
// A section starts on a new page; its blocks are stacked down the page from the top margin
// against the left margin. A block is a list of pieces: a kept-together block that does not fit
// in the space left starts on the next page; a block taller than a whole page, and a block that
// is not kept together, break between their pieces (`tableRows` makes one piece per table row).
// A single piece taller than the page area is drawn from the top of a page and cut at its foot.
// Every page carries its number in the document (from 1), centred in its footer.
namespace pdf {

// The painting surface of a layout pass: fonts are measured against it.
struct Ctx {
    QPaintDevice *device = nullptr;
};

class Node {
public:
    virtual ~Node() = default;
    // The height the node takes at `width`.
    virtual double heightFor(double width, const Ctx &ctx) const = 0;
    // The width the node wants when nothing limits it (its widest line, its fixed width).
    virtual double naturalWidth(const Ctx &ctx) const = 0;
    virtual void paint(QPainter &painter, const QRectF &rect, const Ctx &ctx) const = 0;
};
using NodePtr = std::shared_ptr<const Node>;

struct TextStyle {
    QFont font;  // family, point size, weight, italic, underline
    QColor color = Qt::black;
    Qt::Alignment align = Qt::AlignLeft;  // horizontal
    int maxLines = 0;  // 0: every line; otherwise the text is cut after this many lines
    QString link;      // when not blank the text is a link to this URI (a link annotation)
    double lineSpacing = 1;  // each line advances this many times its own height
};

// Wrapped text; line breaks in `text` are kept.
NodePtr text(const QString &text, const TextStyle &style);
// Nothing, `width` by `height`.
NodePtr gap(double height, double width = 0);
// The child inside `margins` of space.
NodePtr padded(NodePtr child, QMarginsF margins);
// A box exactly `height` high (and `width` wide when given), its child placed by `align`.
NodePtr box(NodePtr child, double height, Qt::Alignment align,
            std::optional<double> width = std::nullopt);
// Children stacked top to bottom, each placed horizontally by `align` (Qt::AlignJustify: the
// full width).
NodePtr column(QList<NodePtr> children, Qt::Alignment align = Qt::AlignJustify);

// One item of a row: a fixed item takes its natural width; the one flexible item takes its
// natural width, at most what the fixed items leave.
struct RowItem {
    NodePtr node;
    bool flexible = false;
};
// Items side by side, each vertically centred, the group placed by `align` horizontally.
NodePtr row(QList<RowItem> items, Qt::Alignment align = Qt::AlignHCenter);

enum class ImageMode {
    Fit,    // scaled to fit whole, centred
    Cover,  // scaled to cover the box, centred, the overflow cut off
};
// An image in a box `size` large (a null image leaves the box empty); with a height only the
// box takes the width it is given.
NodePtr image(QImage img, ImageMode mode, std::optional<double> width, double height);

// A horizontal line `thickness` high across the width it is given.
NodePtr rule(double thickness, QColor color = Qt::black);

enum class Shape { Circle, DownTriangle };
NodePtr shape(Shape kind, QSizeF size, QColor color);

// A table column: `fixed` points wide when above 0, otherwise a share of what the fixed columns
// leave, in proportion to `weight`.
struct Column {
    double fixed = 0;
    double weight = 1;
};
struct Cell {
    Cell() = default;
    Cell(NodePtr c, std::optional<QColor> f = std::nullopt, Qt::Alignment v = Qt::AlignVCenter)
        : content(std::move(c)), fill(f), valign(v) {}
    NodePtr content;  // null: an empty cell
    std::optional<QColor> fill;
    Qt::Alignment valign = Qt::AlignVCenter;
};
// The grid of a table: lines of `width` on every side and between all cells; none when the
// width is 0 or less.
struct Lines {
    double width = 0;
    QColor color = Qt::black;
};
NodePtr table(QList<Column> columns, QList<QList<Cell>> rows, Lines lines);
// The same table as one piece per row, so that a block can break between its rows.
QList<NodePtr> tableRows(const QList<Column> &columns, const QList<QList<Cell>> &rows,
                         Lines lines);

struct Block {
    QList<NodePtr> pieces;
    bool keepTogether = true;
};

struct Section {
    QSizeF pageSize{595.28, 841.89};  // A4 portrait
    QMarginsF margins{24, 22, 24, 20};
    QList<Block> blocks;
};

struct Footer {
    QFont font;  // the page number's font
    QColor color = QColor(0x75, 0x75, 0x75);
    double gapAbove = 6;  // between the page area and the number
};

class Document {
public:
    QList<Section> sections;
    Footer footer;
    QString title;

    // The finished PDF file. A document without sections yields one page with only its number.
    QByteArray render() const;
    // Draws the document onto a printer (or any paged device) on the device's own page size
    // and orientation, each section's margins kept; the layout is measured in points and scaled
    // to the device's resolution. The device's painting origin must be its paper's corner (a
    // QPrinter in full-page mode). False when the device cannot be painted on.
    bool print(QPagedPaintDevice &device) const;

private:
    // Lays the sections out page after page on `device`, whose painter draws in points. With
    // `devicePage` every page has that size; otherwise each section sets its own.
    void paintPages(QPainter &painter, QPagedPaintDevice &device, const Ctx &ctx,
                    std::optional<QSizeF> devicePage) const;
};

}  // namespace pdf
