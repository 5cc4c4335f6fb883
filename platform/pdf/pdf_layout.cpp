/*
 * Turns a tree of layout nodes into paged drawing, for a PDF held in memory or for a printer. A
 * node reports its height at a width and its natural width, then paints into a rectangle;
 * containers ask their children the same questions to place them. Nodes keep no layout result, so
 * painting measures again and must arrive at the widths measuring used. render() and print()
 * prepare a painter in points and hand it to paintPages(), which measures blocks, breaks pages and
 * paints pieces and page numbers.
 */
#include "platform/pdf/pdf_layout.h"

#include "platform/pdf/pdf_page_draw.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPolygonF>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace pdf {
namespace {

// Slack in points for the page-fit tests: heights are summed in floating point, so a block that
// fills the page exactly could otherwise come out a hair too tall.
constexpr double kEps = 0.01;

// Lays the text out at `width`, at most `maxLines` lines; the height the lines take.
std::unique_ptr<QTextLayout> layoutText(const QString &source, const TextStyle &style, double width,
                                        const Ctx &ctx, double *height) {
    QString t = source;
    // QTextLayout lays out one paragraph and breaks at a line separator, not at a newline. One
    // character replaces one, so the text keeps its length.
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_unique<QTextLayout>(t, style.font, ctx.device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(style.align & Qt::AlignHorizontal_Mask);
    layout->setTextOption(option);
    if (!style.link.trimmed().isEmpty() && !t.isEmpty()) {
        // The PDF engine turns a text run with an anchor into a link annotation (a URI action).
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorHref(style.link);
        format.setForeground(style.color);
        layout->setFormats({QTextLayout::FormatRange{0, int(t.size()), format}});
    }
    layout->beginLayout();
    double y = 0;
    int lines = 0;
    // A limit of 0 or less runs until the text is used up. Text past a limit gets no line, so it
    // is neither measured nor drawn.
    while (style.maxLines <= 0 || lines < style.maxLines) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(0.0, width));
        line.setPosition(QPointF(0, y));
        // The last line advances by the spacing too: three lines of height 10 at spacing 1.2 sit
        // at 0, 12 and 24, and the height is 36.
        y += line.height() * style.lineSpacing;
        ++lines;
    }
    layout->endLayout();
    *height = y;
    return layout;
}

// Text is laid out afresh for measuring and for painting, so the rectangle given to paint() must
// have the width heightFor() was asked about, or the lines wrap differently and no longer match
// the height reserved.
class TextNode : public Node {
public:
    TextNode(QString text, TextStyle style) : text_(std::move(text)), style_(std::move(style)) {}
    double heightFor(double width, const Ctx &ctx) const override {
        double h = 0;
        layoutText(text_, style_, width, ctx, &h);
        return h;
    }
    double naturalWidth(const Ctx &ctx) const override {
        const QFontMetricsF fm(style_.font, ctx.device);
        double w = 0;
        for (const QString &line : text_.split(QLatin1Char('\n')))
            w = std::max(w, fm.horizontalAdvance(line));
        // A widest line of 41.2 gives 43. Even an empty text gives 1, so placeH() treats it as a
        // narrow child and not as one that wants the full width.
        return std::ceil(w) + 1;  // a hair more, so that measuring and wrapping agree
    }
    void paint(QPainter &p, const QRectF &rect, const Ctx &ctx) const override {
        double h = 0;
        auto layout = layoutText(text_, style_, rect.width(), ctx, &h);
        p.setPen(style_.color);
        layout->draw(&p, rect.topLeft());
    }

private:
    QString text_;
    TextStyle style_;
};

class GapNode : public Node {
public:
    GapNode(double w, double h) : w_(w), h_(h) {}
    double heightFor(double, const Ctx &) const override { return h_; }
    double naturalWidth(const Ctx &) const override { return w_; }
    void paint(QPainter &, const QRectF &, const Ctx &) const override {}

private:
    double w_, h_;
};

class PaddedNode : public Node {
public:
    PaddedNode(NodePtr child, QMarginsF m) : child_(std::move(child)), m_(m) {}
    double heightFor(double width, const Ctx &ctx) const override {
        const double inner = std::max(0.0, width - m_.left() - m_.right());
        return m_.top() + m_.bottom() + (child_ ? child_->heightFor(inner, ctx) : 0);
    }
    double naturalWidth(const Ctx &ctx) const override {
        return m_.left() + m_.right() + (child_ ? child_->naturalWidth(ctx) : 0);
    }
    void paint(QPainter &p, const QRectF &rect, const Ctx &ctx) const override {
        if (child_) child_->paint(p, rect.marginsRemoved(m_), ctx);
    }

private:
    NodePtr child_;
    QMarginsF m_;
};

// Where a child of natural width `natural` goes in `rect` when placed by `align`: the full width
// for a child without a natural width or for Qt::AlignJustify.
QRectF placeH(const QRectF &rect, double natural, Qt::Alignment align) {
    if (natural <= 0 || (align & Qt::AlignJustify)) return rect;
    // In a rectangle from 10 to 110, a child of 40 starts at 40 when centred and at 70 when
    // right-aligned. One of 150 is cut down to 100 and starts at 10.
    const double w = std::min(natural, rect.width());
    double x = rect.left();
    if (align & Qt::AlignHCenter) x += (rect.width() - w) / 2;
    else if (align & Qt::AlignRight) x += rect.width() - w;
    return QRectF(x, rect.top(), w, rect.height());
}

// Unlike the width in placeH(), the height is not limited: 30 centred in 20 starts 5 above the
// rectangle and ends 5 below it. Without a centre or bottom flag the content stays at the top.
QRectF placeV(const QRectF &rect, double h, Qt::Alignment align) {
    double y = rect.top();
    if (align & Qt::AlignVCenter) y += (rect.height() - h) / 2;
    else if (align & Qt::AlignBottom) y += rect.height() - h;
    return QRectF(rect.left(), y, rect.width(), h);
}

class BoxNode : public Node {
public:
    BoxNode(NodePtr child, double h, Qt::Alignment align, std::optional<double> w)
        : child_(std::move(child)), h_(h), align_(align), w_(w) {}
    double heightFor(double, const Ctx &) const override { return h_; }
    double naturalWidth(const Ctx &ctx) const override {
        return w_ ? *w_ : (child_ ? child_->naturalWidth(ctx) : 0);
    }
    void paint(QPainter &p, const QRectF &rect, const Ctx &ctx) const override {
        if (!child_) return;
        QRectF r = rect;
        if (w_) r.setWidth(std::min(*w_, rect.width()));
        p.save();
        // Intersecting keeps a clip already set by an outer box or by paintPages(); replacing it
        // would let the child draw beyond them.
        p.setClipRect(r, Qt::IntersectClip);  // the box is exact: what overflows it is cut
        // Horizontal placement comes first, because the child's height depends on the width it
        // ends up with.
        QRectF c = placeH(r, child_->naturalWidth(ctx), align_);
        c = placeV(c, child_->heightFor(c.width(), ctx), align_);
        child_->paint(p, c, ctx);
        p.restore();
    }

private:
    NodePtr child_;
    double h_;
    Qt::Alignment align_;
    std::optional<double> w_;
};

class ColumnNode : public Node {
public:
    ColumnNode(QList<NodePtr> children, Qt::Alignment align)
        : children_(std::move(children)), align_(align) {}
    double heightFor(double width, const Ctx &ctx) const override {
        double h = 0;
        for (const NodePtr &c : children_) h += c->heightFor(childWidth(c, width, ctx), ctx);
        return h;
    }
    double naturalWidth(const Ctx &ctx) const override {
        double w = 0;
        for (const NodePtr &c : children_) w = std::max(w, c->naturalWidth(ctx));
        return w;
    }
    void paint(QPainter &p, const QRectF &rect, const Ctx &ctx) const override {
        double y = rect.top();
        for (const NodePtr &c : children_) {
            QRectF r = placeH(QRectF(rect.left(), y, rect.width(), 0), c->naturalWidth(ctx), align_);
            r.setHeight(c->heightFor(r.width(), ctx));
            c->paint(p, r, ctx);
            y += r.height();
        }
    }

private:
    // Makes the same placeH() call as paint(), on a rectangle of no height, so that heightFor()
    // adds up heights at the very widths the children are painted at.
    double childWidth(const NodePtr &c, double width, const Ctx &ctx) const {
        return placeH(QRectF(0, 0, width, 0), c->naturalWidth(ctx), align_).width();
    }
    QList<NodePtr> children_;
    Qt::Alignment align_;
};

class RowNode : public Node {
public:
    RowNode(QList<RowItem> items, Qt::Alignment align) : items_(std::move(items)), align_(align) {}
    double heightFor(double width, const Ctx &ctx) const override {
        double h = 0;
        const QList<double> ws = widths(width, ctx);
        for (int i = 0; i < items_.size(); ++i)
            h = std::max(h, items_[i].node->heightFor(ws[i], ctx));
        return h;
    }
    double naturalWidth(const Ctx &ctx) const override {
        double w = 0;
        for (const RowItem &i : items_) w += i.node->naturalWidth(ctx);
        return w;
    }
    void paint(QPainter &p, const QRectF &rect, const Ctx &ctx) const override {
        const QList<double> ws = widths(rect.width(), ctx);
        double total = 0;
        for (double w : ws) total += w;
        double x = placeH(rect, total, align_).left();
        for (int i = 0; i < items_.size(); ++i) {
            const double h = items_[i].node->heightFor(ws[i], ctx);
            items_[i].node->paint(p, QRectF(x, rect.top() + (rect.height() - h) / 2, ws[i], h), ctx);
            x += ws[i];
        }
    }

private:
    // Fixed items are added up first, because a flexible one gets what they leave: at 100 with
    // fixed items of 30 and 20, a flexible item of 80 gets 50 and one of 40 keeps 40. The
    // remainder is not shared out, so a row relies on having at most one flexible item. A node
    // with a natural width of 0, such as a table or a rule, gets no width here.
    QList<double> widths(double width, const Ctx &ctx) const {
        QList<double> ws;
        double fixed = 0;
        for (const RowItem &i : items_) {
            ws << (i.flexible ? 0 : i.node->naturalWidth(ctx));
            if (!i.flexible) fixed += ws.last();
        }
        for (int i = 0; i < items_.size(); ++i)
            if (items_[i].flexible)
                ws[i] = std::max(0.0, std::min(items_[i].node->naturalWidth(ctx), width - fixed));
        return ws;
    }
    QList<RowItem> items_;
    Qt::Alignment align_;
};

class ImageNode : public Node {
public:
    ImageNode(QImage img, ImageMode mode, std::optional<double> w, double h)
        : img_(std::move(img)), mode_(mode), w_(w), h_(h) {}
    double heightFor(double, const Ctx &) const override { return h_; }
    double naturalWidth(const Ctx &) const override { return w_.value_or(0); }
    void paint(QPainter &p, const QRectF &rect, const Ctx &) const override {
        // A null image measures 0 by 0, which would make the scale below divide by zero.
        if (img_.isNull() || rect.width() <= 0 || rect.height() <= 0) return;
        const QRectF box(rect.topLeft(), QSizeF(w_ ? std::min(*w_, rect.width()) : rect.width(), h_));
        const double iw = img_.width(), ih = img_.height();
        if (mode_ == ImageMode::Fit) {
            p.drawImage(fitInto(img_.size(), box), img_);
        } else {
            // The larger ratio covers the box in both directions, and the source is the centred
            // part of the image that then shows. An image of 400 by 200 in a box of 100 by 100
            // gives max(0.25, 0.5) = 0.5 and a source of 200 by 200 pixels, starting at x 100 and
            // y 0.
            const double s = std::max(box.width() / iw, box.height() / ih);
            const QSizeF src(box.width() / s, box.height() / s);
            const QRectF source(QPointF((iw - src.width()) / 2, (ih - src.height()) / 2), src);
            p.drawImage(box, img_, source);
        }
    }

private:
    QImage img_;
    ImageMode mode_;
    std::optional<double> w_;
    double h_;
};

class ShapeNode : public Node {
public:
    ShapeNode(Shape kind, QSizeF size, QColor color) : kind_(kind), size_(size), color_(color) {}
    double heightFor(double, const Ctx &) const override { return size_.height(); }
    double naturalWidth(const Ctx &) const override { return size_.width(); }
    void paint(QPainter &p, const QRectF &rect, const Ctx &) const override {
        const QRectF r(rect.topLeft(), size_);
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.setRenderHint(QPainter::Antialiasing);
        if (kind_ == Shape::Circle) {
            p.drawEllipse(r);
        } else {
            p.drawPolygon(QPolygonF({r.topLeft(), r.topRight(),
                                     QPointF(r.center().x(), r.bottom())}));
        }
        p.restore();
    }

private:
    Shape kind_;
    QSizeF size_;
    QColor color_;
};

// The natural width of 0 stands for taking what is given: placeH() then returns the full width.
class RuleNode : public Node {
public:
    RuleNode(double thickness, QColor color) : thickness_(thickness), color_(color) {}
    double heightFor(double, const Ctx &) const override { return thickness_; }
    double naturalWidth(const Ctx &) const override { return 0; }
    void paint(QPainter &p, const QRectF &rect, const Ctx &) const override {
        p.fillRect(QRectF(rect.left(), rect.top(), rect.width(), thickness_), color_);
    }

private:
    double thickness_;
    QColor color_;
};

class TableNode : public Node {
public:
    TableNode(QList<Column> columns, QList<QList<Cell>> rows, Lines lines)
        : columns_(std::move(columns)), rows_(std::move(rows)), lines_(lines) {}

    double heightFor(double width, const Ctx &ctx) const override {
        const QList<double> ws = widths(width);
        double h = 0;
        for (const QList<Cell> &r : rows_) h += rowHeight(r, ws, ctx);
        return h;
    }
    double naturalWidth(const Ctx &) const override { return 0; }  // takes the width it is given

    void paint(QPainter &p, const QRectF &rect, const Ctx &ctx) const override {
        const QList<double> ws = widths(rect.width());
        QList<double> ys{rect.top()};
        for (const QList<Cell> &r : rows_) {
            const double h = rowHeight(r, ws, ctx);
            const double y = ys.last();
            double x = rect.left();
            for (int c = 0; c < ws.size(); ++c) {
                const QRectF cellRect(x, y, ws[c], h);
                // A row may have fewer cells than there are columns: the missing ones stay blank
                // but keep their width. Cells beyond the last column are ignored.
                if (c < r.size()) {
                    const Cell &cell = r[c];
                    if (cell.fill) p.fillRect(cellRect, *cell.fill);
                    if (cell.content) {
                        const double ch = cell.content->heightFor(ws[c], ctx);
                        cell.content->paint(p, placeV(cellRect, ch, cell.valign), ctx);
                    }
                }
                x += ws[c];
            }
            ys << y + h;
        }
        // The grid comes after the rows, so that cell fills cannot cover it.
        if (lines_.width <= 0) return;
        p.save();
        QPen pen(lines_.color, lines_.width);
        // Lines are centred on the cell edges, so two meeting at a corner would leave a notch; the
        // square cap lengthens each by half its width and closes it.
        pen.setCapStyle(Qt::SquareCap);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const double top = ys.first(), bottom = ys.last();
        for (double y : ys) p.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
        double x = rect.left();
        p.drawLine(QPointF(x, top), QPointF(x, bottom));
        for (double w : ws) {
            x += w;
            p.drawLine(QPointF(x, top), QPointF(x, bottom));
        }
        p.restore();
    }

private:
    // Fixed columns are served first and do not shrink. With 300 points, a fixed 60 and weights 1
    // and 2, the rest of 240 splits into 80 and 160. Negative weights count as 0, and a weight sum
    // of 0 gives those columns no width instead of a division by zero.
    QList<double> widths(double width) const {
        double fixed = 0, weights = 0;
        for (const Column &c : columns_) {
            if (c.fixed > 0) fixed += c.fixed;
            else weights += std::max(0.0, c.weight);
        }
        const double rest = std::max(0.0, width - fixed);
        QList<double> ws;
        for (const Column &c : columns_)
            ws << (c.fixed > 0 ? c.fixed : weights > 0 ? rest * std::max(0.0, c.weight) / weights : 0);
        return ws;
    }
    // Empty cells add nothing, so a row without content has no height and its fills do not show; a
    // gap node as content gives it one.
    static double rowHeight(const QList<Cell> &r, const QList<double> &ws, const Ctx &ctx) {
        double h = 0;
        for (int c = 0; c < ws.size() && c < r.size(); ++c)
            if (r[c].content) h = std::max(h, r[c].content->heightFor(ws[c], ctx));
        return h;
    }

    QList<Column> columns_;
    QList<QList<Cell>> rows_;
    Lines lines_;
};

}  // namespace

NodePtr text(const QString &t, const TextStyle &style) {
    return std::make_shared<TextNode>(t, style);
}
// The node takes the width first, the opposite order of this function's parameters; both are
// doubles, so a mix-up would compile.
NodePtr gap(double height, double width) { return std::make_shared<GapNode>(width, height); }
NodePtr padded(NodePtr child, QMarginsF margins) {
    return std::make_shared<PaddedNode>(std::move(child), margins);
}
NodePtr box(NodePtr child, double height, Qt::Alignment align, std::optional<double> width) {
    return std::make_shared<BoxNode>(std::move(child), height, align, width);
}
NodePtr column(QList<NodePtr> children, Qt::Alignment align) {
    return std::make_shared<ColumnNode>(std::move(children), align);
}
NodePtr row(QList<RowItem> items, Qt::Alignment align) {
    return std::make_shared<RowNode>(std::move(items), align);
}
NodePtr image(QImage img, ImageMode mode, std::optional<double> width, double height) {
    return std::make_shared<ImageNode>(std::move(img), mode, width, height);
}
NodePtr rule(double thickness, QColor color) { return std::make_shared<RuleNode>(thickness, color); }
NodePtr shape(Shape kind, QSizeF size, QColor color) {
    return std::make_shared<ShapeNode>(kind, size, color);
}
NodePtr table(QList<Column> columns, QList<QList<Cell>> rows, Lines lines) {
    return std::make_shared<TableNode>(std::move(columns), std::move(rows), lines);
}
// Rows line up although each is a table of its own, because their widths come from the same
// columns and page width. Each piece draws its full frame, so the first row after a page break has
// its top line.
QList<NodePtr> tableRows(const QList<Column> &columns, const QList<QList<Cell>> &rows, Lines lines) {
    QList<NodePtr> pieces;
    for (const QList<Cell> &r : rows) pieces << table(columns, {r}, lines);
    return pieces;
}

namespace {

QPageSize pageSizeOf(const Section &s) {
    return QPageSize(s.pageSize, QPageSize::Point, QString(), QPageSize::ExactMatch);
}

}  // namespace

QByteArray Document::render() const {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);  // one device unit is one point
    writer.setCreator(QStringLiteral("Kestrova"));
    writer.setTitle(title);
    // The first page exists as soon as the painter begins, so its size must be set before that;
    // later sections set theirs in paintPages().
    writer.setPageSize(pageSizeOf(sections.isEmpty() ? Section() : sections.first()));
    // With no device margins the painter's origin is the corner of the paper, as paintPages()
    // expects: it adds each section's margins itself.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    QPainter painter;
    if (!painter.begin(&writer)) return {};
    paintPages(painter, writer, Ctx{&writer}, std::nullopt);
    // Ending the painter writes the closing part of the PDF, so the bytes are complete only from
    // here on.
    painter.end();
    return out;
}

bool Document::print(QPagedPaintDevice &device) const {
    QPainter painter;
    if (!painter.begin(&device)) return false;
    // Texts are measured on a 72-dpi surface, so that the layout is the one of the PDF, and
    // drawn through a painter scaled from points to the device's dots.
    QImage measure(1, 1, QImage::Format_ARGB32);
    measure.setDotsPerMeterX(qRound(72 / 0.0254));
    measure.setDotsPerMeterY(qRound(72 / 0.0254));
    // On a device of 600 dpi the factor is 8.33, so a position of 72 points lands on dot 600.
    painter.scale(device.logicalDpiX() / 72.0, device.logicalDpiY() / 72.0);
    const QSizeF page = device.pageLayout().fullRectPoints().size();
    paintPages(painter, device, Ctx{&measure}, page);
    painter.end();
    return true;
}

// A cursor y moves down from the top margin. A page's number is drawn just before the page is
// left, as a finished page cannot be painted on again.
void Document::paintPages(QPainter &painter, QPagedPaintDevice &device, const Ctx &ctx,
                          std::optional<QSizeF> devicePage) const {
    const Section empty;
    const Section &first = sections.isEmpty() ? empty : sections.first();
    TextStyle numberStyle;
    numberStyle.font = footer.font;
    numberStyle.color = footer.color;
    numberStyle.align = Qt::AlignHCenter;
    const double numberHeight = QFontMetricsF(footer.font, ctx.device).height();
    const double footerHeight = numberHeight + footer.gapAbove;
    auto sizeOf = [&](const Section &s) { return devicePage.value_or(s.pageSize); };

    int pageNo = 1;
    const Section *current = &first;
    // The number stands directly on the bottom margin. On a page 842 high with a bottom margin of
    // 20, a number 10 high and a gap of 6, it starts at 812 and the page area ends at 806.
    auto drawFooter = [&] {
        const QSizeF size = sizeOf(*current);
        const QRectF r(current->margins.left(), size.height() - current->margins.bottom() - numberHeight,
                       size.width() - current->margins.left() - current->margins.right(), numberHeight);
        text(QString::number(pageNo), numberStyle)->paint(painter, r, ctx);
    };
    for (int si = 0; si < sections.size(); ++si) {
        const Section &s = sections[si];
        if (si > 0) {
            // Runs before the current section moves on, so the number is placed by the margins and
            // page size of the section that ends.
            drawFooter();
            if (!devicePage) device.setPageSize(pageSizeOf(s));
            device.newPage();
            ++pageNo;
        }
        current = &s;
        const QSizeF size = sizeOf(s);
        const double top = s.margins.top();
        const double bottom = size.height() - s.margins.bottom() - footerHeight;
        const double left = s.margins.left();
        const double width = size.width() - s.margins.left() - s.margins.right();
        double y = top;
        auto nextPage = [&] {
            drawFooter();
            device.newPage();
            ++pageNo;
            y = top;
        };
        for (const Block &block : s.blocks) {
            QList<double> heights;
            double total = 0;
            for (const NodePtr &piece : block.pieces) {
                heights << piece->heightFor(width, ctx);
                total += heights.last();
            }
            // A kept-together block that fits on a page of its own starts one when it does not
            // fit in what is left; a taller one breaks between its pieces.
            if (block.keepTogether && y > top + kEps && y + total > bottom + kEps &&
                total <= bottom - top + kEps)
                nextPage();
            for (int i = 0; i < block.pieces.size(); ++i) {
                // At the top of a page a piece is drawn even when it is too tall; moving it on
                // would only leave an empty page.
                if (y > top + kEps && y + heights[i] > bottom + kEps) nextPage();
                painter.save();
                // A piece taller than the page area is cut above the page number.
                painter.setClipRect(QRectF(0, 0, size.width(), bottom + footer.gapAbove));
                block.pieces[i]->paint(painter, QRectF(left, y, width, heights[i]), ctx);
                painter.restore();
                // After an oversized piece y lies below the page area, so the next piece starts a
                // new page.
                y += heights[i];
            }
        }
    }
    // The last page has no successor to trigger its number; without sections this is all that is
    // drawn.
    drawFooter();
}

}  // namespace pdf
