/*
 * Shows the budget items of a closed version by sheet: a summary bar above either a table of the
 * sheets by category or the category cards of one sheet. The constructor sorts the snapshot's
 * items into lines and keeps each source object beside its line, so names and quantities can be
 * read when a sheet is first opened. The view state is the selected sheet and the set of
 * switched-off ones. A tap on a chip changes it and calls rebuild(), which refreshes chips and
 * summary and refills the model of the view to be shown.
 */
#include "screens/budget/version/version_loc_page.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "l10n/i18n_runtime.h"
#include "services/budget/budget_labels.h"
#include "services/budget/budget_version_viewer.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

using namespace version_rows;
namespace vc = version_cells;

namespace {

constexpr int kRowBox = 34;       // a value box's height
constexpr int kLineHeight = 42;   // a line row without a note
constexpr int kNoteHeight = 24;   // the note or chip line under it
constexpr int kPad = 14;          // the card's inner margin
constexpr int kGapCells = 6;      // between the cells of a row
constexpr int kBadge = 46;        // the currency badge

QColor strong() {
    // The light theme's colour is black with alpha 0xDE, 222 of 255, so a little of the background
    // shows through the text.
    return KvoInk::isDark() ? QColor::fromRgba(0xFFE8F1F0) : QColor::fromRgba(0xDE000000);
}
QColor cardColour() {
    return KvoInk::isDark() ? QColor::fromRgba(0xFF0F4A4A) : QColor::fromRgba(0xFFFFFDF8);
}
QColor boxColour() {
    return KvoInk::isDark() ? QColor::fromRgba(0xFF0C4343) : QColor::fromRgba(0xFFFAF7EE);
}
QColor accent() {
    return QColor::fromRgba(Kvo::accent);
}

// Works on a copy, so the caller's font stays as it was. Without `bold` the weight is set back to
// normal even when the font passed in was bold.
QFont sized(QFont f, qreal size, bool bold = false) {
    text_size::apply(f, size);
    f.setBold(bold);
    return f;
}

// The x ranges of the cells of a row of `width`: flexible shares with the currency badge fixed.
QList<QRect> cellRects(const QRect &row, const QList<int> &shares, int fixedAt, int top, int height) {
    // `fixedAt` must be below the number of shares, else no badge cell is added. The badge goes in
    // before the share of that index, so it also has index `fixedAt` in the result, and the later
    // shares move up by one.
    int flexTotal = 0;
    for (const int s : shares) flexTotal += s;
    const int cells = int(shares.size()) + 1;
    // What is left for the shares once margins, badge and gaps are taken off; a row too narrow for
    // those gives 0 rather than negative widths. For a line row of 800 with seven shares: 800 - 28
    // - 46 - 6 * 7 = 684.
    const int flex = std::max(0, row.width() - 2 * kPad - kBadge - kGapCells * (cells - 1));
    QList<QRect> out;
    int x = row.left() + kPad;
    int used = 0, sharesSoFar = 0;
    for (int i = 0; i < shares.size(); ++i) {
        if (i == fixedAt) {
            out << QRect(x, top, kBadge, height);
            x += kBadge + kGapCells;
        }
        sharesSoFar += shares.at(i);
        // Each width is the difference of two running totals, so rounding losses do not add up and
        // the cells fill the row exactly. With 684 to share among 110 parts, a first share of 42
        // ends at 261; a next share of 7 ends at 684 * 49 / 110 = 304 and so is 43 wide.
        const int w = flexTotal ? flex * sharesSoFar / flexTotal - used : 0;
        used += w;
        out << QRect(x, top, w, height);
        x += w + kGapCells;
    }
    return out;
}

// A rounded chip with its text; returns its width. `maxWidth` elides the text.
int paintChip(QPainter &p, const vc::Chip &chip, int x, int y, int maxWidth, const QFont &font) {
    const QFontMetrics fm(font);
    const int padX = 6;
    // Both sides' padding comes off the allowed width before the text is cut, so the chip with its
    // padding stays within `maxWidth`. The height does not depend on that: it is the font's height
    // plus 4, which callers use to centre a chip.
    const int textMax = std::max(0, maxWidth - 2 * padX);
    const QString shown = fm.elidedText(chip.text, Qt::ElideRight, textMax);
    const int w = std::min(maxWidth, fm.horizontalAdvance(shown) + 2 * padX);
    const QRect r(x, y, w, fm.height() + 4);
    p.setPen(chip.border ? QPen(KvoInk::line(), 1) : Qt::NoPen);
    p.setBrush(chip.background);
    // The half-pixel inset puts the one-pixel frame on whole pixels, so it is drawn sharp and
    // inside the chip's rectangle.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(chip.colour);
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, shown);
    return w;
}

QFont chipFont(const QFont &base) {
    QFont f = sized(base, 10, true);
    // Has to follow sized(), whose setBold() also sets the weight and would put it back to plain
    // bold.
    f.setWeight(QFont::Black);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    return f;
}

}  // namespace

// ---- The overview table

class VersionOverviewModel : public QAbstractTableModel {
public:
    // The figures of one table row. `cats` is indexed in the order of fixedKeys(). `total` also
    // takes in lines of other categories, so it can differ from the sum of the four.
    struct Row {
        QString name;
        double cats[4] = {0, 0, 0, 0};
        double total = 0;
    };
    explicit VersionOverviewModel(QObject *parent) : QAbstractTableModel(parent) {}

    // Replaces all rows between the reset calls, so the view drops every index it held into the
    // old list before it reads again.
    void set(QList<Row> rows, Row sum) {
        beginResetModel();
        rows_ = std::move(rows);
        sum_ = std::move(sum);
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = {}) const override {
        // One more than the sheets, for the sum row at the end, which is there even when every
        // sheet is switched off. A valid parent has no rows because the table is flat.
        return parent.isValid() ? 0 : int(rows_.size()) + 1;
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 6; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal) return {};
        if (role == Qt::DisplayRole) {
            if (section == 0) return kestrova::tr(QStringLiteral("HELYSZÍN"));
            if (section == 5) return QStringLiteral("TOTAL");
            // Sections 1 to 4 are the fixed categories, so section 1 takes key 0. A change in the
            // number of keys needs the column count and the size of Row::cats changed with it.
            return VersionLocPage::katNev(VersionLocPage::fixedKeys().at(section - 1)).toUpper();
        }
        if (role == Qt::TextAlignmentRole)
            return int((section == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        return {};
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid()) return {};
        // The row just past the stored ones is the sum row. Testing for it first keeps rows_.at()
        // within its range.
        const bool last = index.row() == rows_.size();
        const Row &r = last ? sum_ : rows_.at(index.row());
        const int c = index.column();
        // Column 0 holds the name and has no figure, columns 1 to 4 map to cats[0] to cats[3], and
        // column 5 is the total.
        const double value = c == 0 ? 0 : c == 5 ? r.total : r.cats[c - 1];
        switch (role) {
            case Qt::DisplayRole:
                if (c == 0) return last ? QStringLiteral("LOCATIONS TOTAL") : r.name;
                if (c == 5) return vc::huf(value);
                // A dash marks a category with nothing in it and is painted faint below. The total
                // column has no such case and shows a zero as an amount.
                return value == 0 ? QStringLiteral("—") : vc::huf(value);
            case Qt::TextAlignmentRole:
                return int((c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
            case Qt::ForegroundRole:
                if (last && c == 5) return QColor::fromRgba(KvoInk::isDark() ? Kvo::accent : 0xFF0E7C7B);
                if (c >= 1 && c <= 4 && value == 0) return KvoInk::faint();
                return strong();
            case Qt::BackgroundRole:
                if (last) return vc::pageColour();
                return {};
            case Qt::FontRole:
                if (c == 5 || last) {
                    // Only the bold attribute is set on this font; the delegate takes the rest,
                    // such as family and size, from the view's font.
                    QFont f;
                    f.setBold(true);
                    return f;
                }
                return {};
            default:
                return {};
        }
    }

private:
    QList<Row> rows_;
    Row sum_;
};

// ---- The category sections

class VersionSectionModel : public QAbstractListModel {
public:
    // One row of the list. A default entry is a gap between two cards. A section head has two
    // cells, its label and its sum; a column head has none; a line has the eight cells that
    // paintLine() reads by position. `lastInCard` closes the card under a line.
    struct Entry {
        Kind kind = Gap;
        QStringList cells;
        QList<vc::Chip> chips;
        QString note;
        bool petty = false;
        bool lastInCard = false;
    };
    explicit VersionSectionModel(QObject *parent) : QAbstractListModel(parent) {}

    // Swaps in the whole list under a model reset, so references got from entry() must not be kept
    // across this call.
    void set(std::vector<Entry> entries) {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }
    // Gives the delegate the whole entry at once, without a trip through the roles. A row out of
    // range throws, because at() checks it.
    const Entry &entry(int row) const { return entries_.at(size_t(row)); }
    int rowCount(const QModelIndex &parent = {}) const override {
        return parent.isValid() ? 0 : int(entries_.size());
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid()) return {};
        const Entry &e = entries_.at(size_t(index.row()));
        switch (role) {
            case KindRole:
                return int(e.kind);
            case CellsRole:
                return e.cells;
            case Qt::DisplayRole:
                // The painting does not use this text. It gives the row's cells as one string to
                // whatever asks the model for its display text.
                return e.cells.join(QLatin1Char(' '));
            case ChipsRole: {
                QStringList texts;
                for (const vc::Chip &c : e.chips) texts << c.text;
                return texts;
            }
            case NoteRole:
                return e.note;
            case Qt::ToolTipRole: {
                // The full note, which the row may show cut.
                QString full = e.note;
                if (!e.chips.isEmpty()) {
                    QStringList texts;
                    for (const vc::Chip &c : e.chips) texts << c.text;
                    full = texts.join(QStringLiteral(" · "));
                }
                if (!full.isEmpty()) return full;
                // A line without a note offers its name instead, since a long name is cut in its
                // box.
                if (e.kind == Line && !e.cells.isEmpty()) return e.cells.first();
                return {};
            }
            default:
                return {};
        }
    }

private:
    std::vector<Entry> entries_;
};

namespace {

// Paints the rows of the section list so that consecutive rows join into cards. It looks entries
// up by row number in `model_`, so the view must show that very model, not a sorted or filtered
// proxy of it.
class SectionDelegate : public QStyledItemDelegate {
public:
    SectionDelegate(const VersionSectionModel *model, QString fxCurrency, QObject *parent)
        : QStyledItemDelegate(parent), model_(model), fxCurrency_(std::move(fxCurrency)) {}

    // The heights must match what paint() draws: the note line starts at kLineHeight. A line with
    // a note that also closes its card is 42 + 24 + 8 = 74 high, the last 8 being room above the
    // card's bottom edge.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        const VersionSectionModel::Entry &e = model_->entry(index.row());
        switch (e.kind) {
            case SectionHead:
                return {200, 46};
            case ColumnHead:
                return {200, 22};
            case Line:
                return {200, kLineHeight + ((e.chips.isEmpty() && e.note.isEmpty()) ? 0 : kNoteHeight) +
                                 (e.lastInCard ? 8 : 0)};
            default:
                return {200, 14};
        }
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const VersionSectionModel::Entry &e = model_->entry(index.row());
        // Nothing is painted for a gap, so the background shows between two cards.
        if (e.kind == Gap) return;
        // The view uses the same painter for the rows that follow, so pen, brush, font and clip
        // have to be put back at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(2, 0, -2, 0);
        // The card: side borders on every row, the top rounded on the head, the bottom on the
        // last line.
        QPainterPath card;
        const qreal rad = 10;
        const QRectF rf = QRectF(r).adjusted(0.5, 0, -0.5, 0);
        if (e.kind == SectionHead) {
            // The rounded shape reaches 12 below the row, where the clip cuts it off, so only the
            // top corners look round and the sides run on into the next row.
            card.addRoundedRect(rf.adjusted(0, 0.5, 0, rad + 2), rad, rad);
        } else if (e.lastInCard) {
            // The mirror case: the shape begins 12 above the row, which leaves just the bottom
            // corners and the bottom edge visible.
            card.addRoundedRect(rf.adjusted(0, -rad - 2, 0, -0.5), rad, rad);
        } else {
            card.addRect(rf);
        }
        // Without the clip the overhanging parts of these shapes would be painted over the
        // neighbouring rows.
        p->setClipRect(r);
        p->setPen(QPen(KvoInk::line(), 1));
        p->setBrush(cardColour());
        p->drawPath(card);
        p->setClipping(false);
        const QFont base = option.font;
        if (e.kind == SectionHead) paintHead(*p, r, e, base);
        else if (e.kind == ColumnHead) paintColumnHead(*p, r, base);
        else paintLine(*p, r, e, base);
        p->restore();
    }

private:
    void paintHead(QPainter &p, const QRect &r, const VersionSectionModel::Entry &e, const QFont &base) const {
        const QFont bold = sized(base, 13.5, true);
        const QFontMetrics fm(bold);
        const QString sum = e.cells.value(1);
        const int sumW = QFontMetrics(sized(base, 13, true)).horizontalAdvance(sum);
        // The label gives way to the sum. The 60 reserved holds the switch of 28, the 10 before it
        // and some room after it: a row of 400 with a sum of 100 leaves 400 - 28 - 100 - 60 = 212.
        const int labelMax = std::max(0, r.width() - 2 * kPad - sumW - 60);
        const QString label = fm.elidedText(e.cells.value(0), Qt::ElideRight, labelMax);
        p.setFont(bold);
        p.setPen(strong());
        const QRect textRect(r.left() + kPad, r.top() + 6, labelMax, r.height() - 6);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, label);
        // The switch, drawn on and without function.
        const int sx = r.left() + kPad + fm.horizontalAdvance(label) + 10;
        // The upper 6 of the row stay free, and the switch is centred in the rest: in a row of 46
        // it starts at 6 + (40 - 16) / 2 = 18.
        const QRectF pill(sx, r.top() + 6 + (r.height() - 6 - 16) / 2.0, 28, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFF0E7C7B));
        p.drawRoundedRect(pill, 8, 8);
        p.setBrush(Qt::white);
        // The knob is 12 wide and starts 14 before the right end, which leaves an even margin of 2
        // on the "on" side.
        p.drawEllipse(QRectF(pill.right() - 14, pill.top() + 2, 12, 12));
        p.setFont(sized(base, 13, true));
        p.setPen(strong());
        p.drawText(QRect(r.left(), r.top() + 6, r.width() - kPad, r.height() - 6), Qt::AlignRight | Qt::AlignVCenter,
                   sum);
    }

    void paintColumnHead(QPainter &p, const QRect &r, const QFont &base) const {
        // The shares add up to 110 as in paintLine(), with cells joined: 16 covers quantity and
        // unit (7 + 9), 22 covers multiplier and unit price (9 + 13). The badge thus becomes cell
        // 3, and RATE stands over it.
        const QList<QRect> cells = cellRects(r, {42, 16, 22, 18, 12}, 3, r.top(), r.height());
        p.setFont(sized(base, 9.5, true));
        p.setPen(KvoInk::faint());
        const QStringList heads{QStringLiteral("ITEM"), QStringLiteral("NO.UNIT"), QStringLiteral("SQM/PC"),
                                QStringLiteral("RATE"), QStringLiteral("TOTAL"), fxCurrency_.toUpper()};
        const Qt::Alignment align[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignHCenter,
                                       Qt::AlignHCenter, Qt::AlignRight, Qt::AlignRight};
        for (int i = 0; i < cells.size(); ++i)
            p.drawText(cells.at(i), align[i] | Qt::AlignVCenter,
                       QFontMetrics(p.font()).elidedText(heads.at(i), Qt::ElideRight, cells.at(i).width()));
    }

    // Draws the frame of a value box and leaves its own pen and brush set, so callers choose the
    // text colour after this call.
    static void box(QPainter &p, const QRect &r) {
        p.setPen(QPen(KvoInk::line(), 1));
        p.setBrush(boxColour());
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

    void paintLine(QPainter &p, const QRect &r, const VersionSectionModel::Entry &e, const QFont &base) const {
        // Cells: name, quantity, unit, multiplier, unit price, [currency], total, second figure.
        const QList<QRect> cells = cellRects(r, {42, 7, 9, 9, 13, 18, 12}, 5, r.top() + 4, kRowBox);
        const QFont plain = sized(base, 12.5);
        const QFont bold = sized(base, 12.5, true);
        const QFont chip = chipFont(base);
        // The name, bold, with the "KP" badge of a petty cash line.
        {
            const QRect c = cells.at(0);
            box(p, c);
            const QFontMetrics fm(bold);
            // The chip needs 12 of padding around "KP", so 16 leaves 4 spare. Name, gap and badge
            // then fit even when the name is cut: the badge ends 6 before the box's right edge.
            const int badgeW = e.petty ? QFontMetrics(chip).horizontalAdvance(QStringLiteral("KP")) + 16 : 0;
            const QString name = fm.elidedText(e.cells.value(0), Qt::ElideRight, std::max(0, c.width() - 16 - badgeW));
            p.setFont(bold);
            p.setPen(strong());
            p.drawText(c.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
            if (e.petty) {
                const int x = c.left() + 8 + fm.horizontalAdvance(name) + 6;
                paintChip(p, vc::Chip{QStringLiteral("KP"), QColor::fromRgba(0xFFF6E3A8), QColor::fromRgba(0xFF7A5A00)},
                          x, c.top() + (c.height() - QFontMetrics(chip).height() - 4) / 2, badgeW, chip);
            }
        }
        // Draws cell `i`, with the text cut to the cell less 6 on each side. The metrics come from
        // the font that is painted, else the cut would not match. Both total figures pass false
        // for `framed` and stand without a box.
        const auto valueBox = [&](int i, const QString &text, Qt::Alignment align, const QColor &colour,
                                  const QFont &font, bool framed = true) {
            const QRect c = cells.at(i);
            if (framed) box(p, c);
            p.setFont(font);
            p.setPen(colour);
            const QRect inner = c.adjusted(6, 0, -6, 0);
            p.drawText(inner, align | Qt::AlignVCenter,
                       QFontMetrics(font).elidedText(text, Qt::ElideRight, inner.width()));
        };
        valueBox(1, e.cells.value(1), Qt::AlignRight, strong(), plain);
        // The unit: a selector's look without function, the unit muted and an arrow.
        {
            const QRect c = cells.at(2);
            box(p, c);
            const QFont small = sized(base, 11);
            p.setFont(small);
            p.setPen(KvoInk::muted());
            // The right side gives up 16 to keep the unit clear of the arrow, which is drawn 5
            // from the edge.
            const QRect inner = c.adjusted(6, 0, -16, 0);
            p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(small).elidedText(e.cells.value(2), Qt::ElideRight, inner.width()));
            p.drawText(c.adjusted(0, 0, -5, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("▾"));
        }
        valueBox(3, e.cells.value(3), Qt::AlignRight, strong(), plain);
        valueBox(4, e.cells.value(4), Qt::AlignRight, strong(), plain);
        // The currency badge, centred.
        {
            const QRect c = cells.at(5);
            const QFontMetrics fm(chip);
            // The 12 is the padding paintChip() adds on its own, so this is the width the chip
            // will have and the centring below comes out right. A long currency text is held to
            // the cell and cut.
            const int w = std::min(c.width(), fm.horizontalAdvance(e.cells.value(5)) + 12);
            paintChip(p, vc::Chip{e.cells.value(5), vc::pageColour(), KvoInk::text2(), true},
                      c.left() + (c.width() - w) / 2, c.top() + (c.height() - fm.height() - 4) / 2, w, chip);
        }
        valueBox(6, e.cells.value(6), Qt::AlignRight, strong(), bold, false);
        valueBox(7, e.cells.value(7), Qt::AlignRight, KvoInk::muted(), plain, false);
        // Under the row: the note's chips, else the note itself, cut to the row's width.
        const int y = r.top() + kLineHeight;
        const int left = r.left() + kPad, right = r.right() - kPad;
        if (!e.chips.isEmpty()) {
            int x = left;
            for (const vc::Chip &c : e.chips) {
                const int room = right - x;
                // Padding takes 12 of a chip's width, so with less than 24 hardly any text would
                // fit. The remaining chips are left out, but the row's tooltip still lists them
                // all.
                if (room < 24) break;
                x += paintChip(p, c, x, y + 2, room, chip) + 5;
            }
        } else if (!e.note.isEmpty()) {
            // Reached only when the note gave no chips, so the two never share the strip under the
            // line.
            const QFont small = sized(base, 11);
            p.setFont(small);
            p.setPen(KvoInk::muted());
            p.drawText(QRect(left, y, right - left, kNoteHeight - 4), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(small).elidedText(e.note, Qt::ElideRight, right - left));
        }
    }

    // Not owned; the page creates the model and gives the same one to the list view.
    const VersionSectionModel *model_;
    QString fxCurrency_;
};

}  // namespace

// ---- A sheet chip: its label and, but for the overview chip, its switch

class VersionSheetChip : public QWidget {
public:
    // The callbacks are kept for the chip's life. `onToggle` may be empty when there is no switch,
    // because a press calls it only for a chip that has one.
    VersionSheetChip(QString sheet, bool hasSwitch, std::function<void()> onTap, std::function<void()> onToggle,
                     QWidget *parent)
        : QWidget(parent),
          sheet_(std::move(sheet)),
          switch_(hasSwitch),
          onTap_(std::move(onTap)),
          onToggle_(std::move(onToggle)) {
        setCursor(Qt::PointingHandCursor);
        setToolTip(sheet_);
    }
    void setState(bool selected, bool on) {
        // rebuild() sets the state of all chips each time, so an unchanged chip returns here
        // without a new layout or repaint.
        if (selected == selected_ && on == on_) return;
        selected_ = selected;
        on_ = on;
        // The selected chip's label is bold and so wider, which changes the size hint the layout
        // works with.
        updateGeometry();
        update();
    }
    bool selected() const { return selected_; }
    bool on() const { return on_; }
    const QString &sheet() const { return sheet_; }
    QSize sizeHint() const override {
        const QFontMetrics fm(labelFont());
        // The 24 is a margin of 12 on each side and the 34 is the switch's share. A label of 80
        // gives a chip of 138: the text runs from 12 to 92, the switch from 100 to 128, and 10
        // remain at the right.
        return {fm.horizontalAdvance(label()) + 24 + (switch_ ? 34 : 0), 32};
    }
    // The switch's place, for a tap.
    QRect switchRect() const { return switch_ ? QRect(width() - 38, (height() - 16) / 2, 28, 16) : QRect(); }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton) return;
        // The target is 4 wider on each side and 6 higher at top and bottom than the switch, 36 by
        // 28 in place of 28 by 16. A press anywhere else on the chip selects the sheet.
        if (switch_ && switchRect().adjusted(-4, -6, 4, 6).contains(event->pos())) onToggle_();
        else onTap_();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(selected_ ? QPen(accent(), 1.6) : QPen(KvoInk::line(), 1));
        p.setBrush(cardColour());
        p.drawRoundedRect(r, 14, 14);
        QFont f = labelFont();
        // Struck out and faint mark a sheet that is left out of the overview. The overview chip
        // has no switch and is not drawn this way.
        f.setStrikeOut(switch_ && !on_);
        p.setFont(f);
        p.setPen(switch_ && !on_ ? KvoInk::faint() : strong());
        p.drawText(QRect(12, 0, width() - 24 - (switch_ ? 34 : 0), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   label());
        if (switch_) {
            const QRectF s = switchRect();
            p.setPen(Qt::NoPen);
            p.setBrush(on_ ? (KvoInk::isDark() ? QColor::fromRgba(0xFF0E7C7B) : QColor::fromRgba(0xFF1F3B3B))
                           : KvoInk::line());
            p.drawRoundedRect(s, 8, 8);
            p.setBrush(Qt::white);
            // The knob sits 2 from the right end when on and 2 from the left end when off.
            p.drawEllipse(QRectF(on_ ? s.right() - 14 : s.left() + 2, s.top() + 2, 12, 12));
        }
    }

private:
    QString label() const { return switch_ ? sheet_.toUpper() : QStringLiteral("☰ Overview"); }
    // Used for measuring and for painting alike, so the size hint matches the drawn text. The
    // strike-out is added only while painting.
    QFont labelFont() const { return sized(font(), 11.5, selected_); }

    QString sheet_;
    bool switch_;
    bool selected_ = false, on_ = true;
    std::function<void()> onTap_, onToggle_;
};

// ---- The page

const QStringList &VersionLocPage::fixedKeys() {
    static const QStringList keys{QStringLiteral("rental"), QStringLiteral("public_domain"),
                                  QStringLiteral("crew_parking"), QStringLiteral("additional")};
    return keys;
}

// A key without a name of its own is returned as it is, so an unfamiliar category still gets a
// heading. "other" is named here but is not one of the fixed keys, so it has no column in the
// overview.
QString VersionLocPage::katNev(const QString &key) {
    if (key == QLatin1String("rental")) return QStringLiteral("Rental fee");
    if (key == QLatin1String("public_domain")) return QStringLiteral("Public domain");
    if (key == QLatin1String("crew_parking")) return QStringLiteral("Crew parking");
    if (key == QLatin1String("additional")) return QStringLiteral("Additional");
    if (key == QLatin1String("other")) return kestrova::tr(QStringLiteral("Egyéb"));
    return key;
}

// The form for callers that want complete lines at once: names and quantities are read for every
// line and no source objects are handed back.
QList<VersionLine> VersionLocPage::sortedLines(const QJsonObject &snapshot) {
    return sortedLines(snapshot, true, nullptr);
}

// Fills in only the fields that a sheet's cards need. The sheet, category and amount set by
// sortedLines() are left alone, so the sums are the same before and after.
void VersionLocPage::readDetails(VersionLine &l, const QJsonObject &o) {
    l.nev = vc::text(o.value(QLatin1String("megnevezes")));
    // The unit as the live tab names it ("days" reads "nap" in Hungarian).
    l.egyseg = unitText(vc::text(o.value(QLatin1String("egyseg"))));
    const QJsonValue dev = o.value(QLatin1String("deviza"));
    // An empty text is kept as it is here; rebuild() shows it as HUF.
    l.deviza = dev.isNull() || dev.isUndefined() ? QStringLiteral("HUF") : vc::text(dev);
    // Trimmed because the chips are chosen by how the note begins: with a leading blank "pd:2:F"
    // would be taken for a plain note.
    l.note = vc::text(o.value(QLatin1String("megjegyzes"))).trimmed();
    l.menny = vc::d(o.value(QLatin1String("mennyiseg")));
    l.szorzo = vc::d(o.value(QLatin1String("szorzo")));
    l.egysegar = vc::d(o.value(QLatin1String("egysegar")));
    // Only a JSON true counts; a text "true" or a number 1 gives false.
    l.petty = o.value(QLatin1String("petty")).toBool(false);
}

QList<VersionLine> VersionLocPage::sortedLines(const QJsonObject &snapshot, bool details,
                                               QList<QJsonObject> *sources) {
    const QList<QJsonObject> rows = vc::rows(snapshot, QStringLiteral("budget_items"));
    // The sort keys travel with the line, and `row` remembers where it stood in the snapshot, so
    // its source object can be found after sorting.
    struct Keyed {
        double lap, tetel;
        qsizetype row;
        VersionLine line;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(rows.size()));
    // Built once for the whole snapshot and handed to sheetOf() for each row.
    const QHash<QString, QString> sheets = BudgetVersionViewer::locationSheets(snapshot);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject &o = rows.at(i);
        VersionLine l;
        l.sheet = BudgetVersionViewer::sheetOf(o, sheets);
        const QJsonValue kat = o.value(QLatin1String("kategoria"));
        // A missing category becomes "other", while a category given as text is kept even when it
        // is not a fixed key.
        l.kat = kat.isNull() || kat.isUndefined() ? QStringLiteral("other") : vc::text(kat);
        l.osszeg = vc::d(o.value(QLatin1String("osszeg")));
        // Left out for the page's first build, where the sheet, category and amount are enough for
        // the overview and the sums.
        if (details) readDetails(l, o);
        // A missing sort key reads as 0 and so comes before positive ones. Since d() yields no
        // NaN, the comparison below is a proper ordering, which the sort depends on.
        keyed.push_back({vc::d(o.value(QLatin1String("lap_sorrend"))), vc::d(o.value(QLatin1String("tetel_sorrend"))),
                         i, std::move(l)});
    }
    // Stable: lines equal in both keys keep the snapshot's order at every rebuild.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        // The first key decides and the second breaks ties: (1, 2), (0, 9), (1, 1) come out as (0,
        // 9), (1, 1), (1, 2).
        if (a.lap != b.lap) return a.lap < b.lap;
        return a.tetel < b.tetel;
    });
    QList<VersionLine> out;
    out.reserve(qsizetype(keyed.size()));
    if (sources) {
        sources->clear();
        sources->reserve(qsizetype(keyed.size()));
    }
    for (Keyed &k : keyed) {
        out.append(std::move(k.line));
        // Appended in step with the lines, so entry i of both lists is the same item.
        // detailSheet() counts on that.
        if (sources) sources->append(rows.at(k.row));
    }
    return out;
}

// Reads the remaining fields of one sheet's lines in place, once per sheet. The name is noted
// down, so opening the sheet again costs only the lookup. The list keeps its length and order.
void VersionLocPage::detailSheet(const QString &sheet) {
    if (detailed_.contains(sheet)) return;
    detailed_.insert(sheet);
    for (qsizetype i = 0; i < lines_.size(); ++i)
        if (lines_.at(i).sheet == sheet) readDetails(lines_[i], sources_.at(i));
}

// Creates all widgets as children, so Qt deletes them with the page. The order matters: the sheet
// list has to be complete before buildChips(), and rebuild() comes last because it uses the
// summary layout, both models and both views.
VersionLocPage::VersionLocPage(const QJsonObject &snapshot, double fxRate, QString fxCurrency, QWidget *parent)
    : QWidget(parent), fxRate_(fxRate), fxCurrency_(std::move(fxCurrency)),
      // The first frame shows the overview: the lines' names and figures are read when their
      // sheet is first opened.
      lines_(sortedLines(snapshot, false, &sources_)) {
    setObjectName(QStringLiteral("versionLocPage"));
    // The set filters repeats while the list keeps the order of first appearance, so sorted lines
    // on sheets A, B, A give the chips A, B.
    QSet<QString> seen;
    for (const VersionLine &l : lines_)
        if (!seen.contains(l.sheet)) {
            seen.insert(l.sheet);
            sheets_ << l.sheet;
        }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    chipBar_ = new QScrollArea(this);
    chipBar_->setObjectName(QStringLiteral("versionChipBar"));
    chipBar_->setFrameShape(QFrame::NoFrame);
    // Lets the chip row grow to the width of the bar, so its trailing stretch takes the spare room
    // and the chips stay at the left.
    chipBar_->setWidgetResizable(true);
    chipBar_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipBar_->setFixedHeight(48);
    chipBar_->viewport()->setAutoFillBackground(false);
    layout->addWidget(chipBar_);
    buildChips();

    summary_ = new QFrame(this);
    summary_->setObjectName(QStringLiteral("versionSummaryBar"));
    // The highlight rules match a dynamic property that refreshSummary() sets on the total's cell.
    // The id selector keeps the dark background to the bar itself.
    summary_->setStyleSheet(QStringLiteral("QFrame#versionSummaryBar { background: #0B3B3B; border-radius: 10px; }"
                                           "QFrame#versionSummaryBar QLabel { color: white; background: transparent; }"
                                           "QFrame[highlight=\"true\"] { background: #F0B45E; border-radius: 8px; }"
                                           "QFrame[highlight=\"true\"] QLabel { color: #1F1F1F; }"));
    summaryLayout_ = new QHBoxLayout(summary_);
    summaryLayout_->setContentsMargins(8, 6, 8, 6);
    summaryLayout_->setSpacing(4);
    layout->addWidget(summary_);

    stack_ = new QStackedWidget(this);
    overviewModel_ = new VersionOverviewModel(this);
    overview_ = new QTableView(stack_);
    overview_->setObjectName(QStringLiteral("versionOverview"));
    overview_->setModel(overviewModel_);
    overview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    overview_->setSelectionMode(QAbstractItemView::NoSelection);
    overview_->setFocusPolicy(Qt::NoFocus);
    overview_->setShowGrid(false);
    overview_->setWordWrap(false);
    overview_->verticalHeader()->hide();
    overview_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    overview_->verticalHeader()->setDefaultSectionSize(36);
    overview_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    overview_->horizontalHeader()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    overview_->horizontalHeader()->setHighlightSections(false);
    overview_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    overview_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The columns and the spacing of 26 between them.
    overview_->setColumnWidth(0, 220);
    for (int c = 1; c <= 5; ++c) overview_->setColumnWidth(c, 124 + 26);
    stack_->addWidget(overview_);

    sectionModel_ = new VersionSectionModel(this);
    sections_ = new QListView(stack_);
    sections_->setObjectName(QStringLiteral("versionSections"));
    sections_->setModel(sectionModel_);
    // The view does not take ownership of a delegate, so the view is also passed as its parent,
    // which deletes it.
    sections_->setItemDelegate(new SectionDelegate(sectionModel_, fxCurrency_, sections_));
    sections_->setSelectionMode(QAbstractItemView::NoSelection);
    sections_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sections_->setFocusPolicy(Qt::NoFocus);
    sections_->setFrameShape(QFrame::NoFrame);
    sections_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    sections_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sections_->setMouseTracking(true);
    sections_->viewport()->setAutoFillBackground(false);
    stack_->addWidget(sections_);
    layout->addWidget(stack_, 1);
    rebuild();
}

VersionLocPage::~VersionLocPage() = default;

void VersionLocPage::buildChips() {
    // With fewer than two sheets there is nothing to choose between: the bar is hidden, no chip is
    // made, and the page stays on the overview.
    chipBar_->setVisible(sheets_.size() >= 2);
    if (sheets_.size() < 2) return;
    auto *row = new QWidget(chipBar_);
    row->setAutoFillBackground(false);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(2, 4, 2, 4);
    l->setSpacing(8);
    // An empty sheet name marks the overview chip, and refreshChips() recognises it by that.
    // Selecting it means selecting no sheet.
    auto *overviewChip = new VersionSheetChip(QString(), false, [this] { valassz(std::nullopt); }, {}, row);
    overviewChip->setObjectName(QStringLiteral("sheetChipOverview"));
    chips_ << overviewChip;
    l->addWidget(overviewChip);
    for (int i = 0; i < sheets_.size(); ++i) {
        // A copy, which both lambdas capture by value, because they run long after the loop has
        // ended.
        const QString sheet = sheets_.at(i);
        auto *chip = new VersionSheetChip(sheet, true, [this, sheet] { valassz(sheet); },
                                          [this, sheet] { kapcsol(sheet); }, row);
        chip->setObjectName(QStringLiteral("sheetChip_%1").arg(i));
        chips_ << chip;
        l->addWidget(chip);
    }
    l->addStretch(1);
    // Called once the row has its layout and chips, as QScrollArea asks for; from here on the
    // scroll area owns the row.
    chipBar_->setWidget(row);
}

// Copies the view state into the chips, which decide nothing themselves. A chip can be selected
// and off at once, when a switched-off sheet was opened by its label.
void VersionLocPage::refreshChips() {
    for (VersionSheetChip *chip : chips_) {
        if (chip->sheet().isEmpty()) chip->setState(!aktivLap_, true);
        else chip->setState(aktivLap_ == chip->sheet(), !kikapcsolt_.contains(chip->sheet()));
    }
}

// No value selects the overview. Choosing what is already selected returns early, which spares a
// rebuild. A switched-off sheet can be opened this way and stays switched off.
void VersionLocPage::valassz(const std::optional<QString> &sheet) {
    if (aktivLap_ == sheet) return;
    aktivLap_ = sheet;
    rebuild();
}

// Switching off the open sheet goes back to the overview, which no longer counts it. Switching a
// sheet on does not open it. While another sheet is open, its figures stay the same and only the
// chips change.
void VersionLocPage::kapcsol(const QString &sheet) {
    if (kikapcsolt_.contains(sheet)) {
        kikapcsolt_.remove(sheet);
    } else {
        kikapcsolt_.insert(sheet);
        if (aktivLap_ == sheet) aktivLap_.reset();
    }
    rebuild();
}

// Adds up the included lines by category, then replaces the bar's cells. Every category counts
// towards the total, but only the fixed ones and "other" get a cell, so the cells shown may not
// add up to it: rental 100 and an unlisted category 50 show as 100 and a total of 150.
void VersionLocPage::refreshSummary(const QList<const VersionLine *> &included) {
    QHash<QString, double> sums;
    double total = 0;
    for (const VersionLine *l : included) {
        sums[l->kat] += l->osszeg;
        total += l->osszeg;
    }
    summaryCells_.clear();
    for (const QString &k : fixedKeys())
        if (sums.value(k) != 0) summaryCells_.append({k, sums.value(k)});
    if (sums.value(QStringLiteral("other")) != 0) summaryCells_.append({QStringLiteral("other"), sums.value(QStringLiteral("other"))});
    // Added without a test for zero, so the bar has at least this cell.
    summaryCells_.append({QStringLiteral("total"), total});

    // takeAt() hands the layout item over to the caller, and deleting the item does not delete its
    // widget, so the two are disposed of separately.
    while (QLayoutItem *item = summaryLayout_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Gone from the bar at once; deleted once the tap that may have led here is handled.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    for (const auto &[key, value] : summaryCells_) {
        const bool isTotal = key == QLatin1String("total");
        auto *cell = new QFrame(summary_);
        cell->setObjectName(QStringLiteral("sumCell_") + key);
        // Set before the cell is first shown, because a style sheet does not by itself follow a
        // property that changes later.
        cell->setProperty("highlight", isTotal);
        auto *cl = new QVBoxLayout(cell);
        cl->setContentsMargins(10, 4, 10, 4);
        cl->setSpacing(0);
        const auto add = [&](const QString &text, qreal size, bool bold, const char *name) {
            auto *label = new QLabel(text, cell);
            label->setObjectName(QLatin1String(name));
            label->setFont(sized(label->font(), size, bold));
            label->setMinimumWidth(10);
            // The text's width is ignored, so with equal stretch the cells share the bar evenly
            // and a long figure cannot force it wider. The tooltip has the full text in case it is
            // cut.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            label->setToolTip(text);
            cl->addWidget(label);
        };
        add((isTotal ? QStringLiteral("Total") : katNev(key)).toUpper(), 9.5, false, "label");
        add(vc::huf(value), 13, true, "huf");
        // The sum is converted as one figure, so it can differ from the sum of the lines' rounded
        // ones: three lines of 100 at a rate of 400 show 0 each, but together 0.75 rounds to 1.
        add(vc::fx(value, fxRate_, fxCurrency_), 10, false, "fx");
        summaryLayout_->addWidget(cell, 1);
    }
}

// Brings everything on the page in line with the selected sheet and the switches. The constructor
// calls it once, and each change of either calls it again.
void VersionLocPage::rebuild() {
    // Has to come before the entries are built, since names, units, quantities and notes are still
    // blank on a sheet that has not been opened.
    if (aktivLap_) detailSheet(*aktivLap_);
    refreshChips();
    // The included lines: the selected sheet's (also when switched off), else every switched-on
    // sheet's.
    QList<const VersionLine *> included;
    // The pointers refer into `lines_`, which is not changed again during this call, and none is
    // kept after it.
    included.reserve(lines_.size());
    for (const VersionLine &l : lines_) {
        if (aktivLap_ ? l.sheet == *aktivLap_ : !kikapcsolt_.contains(l.sheet)) included.append(&l);
    }
    refreshSummary(included);

    if (!aktivLap_) {
        // The overview keeps its scrolling place across a switch.
        const int h = overview_->horizontalScrollBar()->value();
        const int v = overview_->verticalScrollBar()->value();
        // Maps a sheet to its table row, as switched-off sheets get none: with A, B, C and B off,
        // A is row 0 and C row 1. A switched-on sheet without amounts would still have a row, of
        // zeros.
        QHash<QString, int> index;
        QList<VersionOverviewModel::Row> rows;
        for (const QString &s : sheets_) {
            if (kikapcsolt_.contains(s)) continue;
            index.insert(s, int(rows.size()));
            VersionOverviewModel::Row r;
            r.name = s;
            rows << r;
        }
        VersionOverviewModel::Row sum;
        for (const VersionLine *l : included) {
            // Every included line belongs to a switched-on sheet, and each of those has a row, so
            // the lookup finds it. With all sheets off there is no line and the loop does not run.
            VersionOverviewModel::Row &r = rows[index.value(l->sheet)];
            // An unlisted category gives -1: it has no column, so its amount goes into the totals
            // only.
            const int k = int(fixedKeys().indexOf(l->kat));
            if (k >= 0) {
                r.cats[k] += l->osszeg;
                sum.cats[k] += l->osszeg;
            }
            r.total += l->osszeg;
            sum.total += l->osszeg;
        }
        overviewModel_->set(std::move(rows), sum);
        // Lays the rows out now, so the scroll range is the new one before the place returns.
        overview_->doItemsLayout();
        overview_->horizontalScrollBar()->setValue(h);
        overview_->verticalScrollBar()->setValue(v);
        stack_->setCurrentWidget(overview_);
        return;
    }

    // The selected sheet's sections: the fixed categories, then the others as they appear.
    QStringList kats = fixedKeys();
    // Categories beyond the fixed ones are added once each, in the order their first line has on
    // the sheet.
    for (const VersionLine *l : included)
        if (!kats.contains(l->kat)) kats << l->kat;
    std::vector<VersionSectionModel::Entry> entries;
    // Room for the lines plus at most three more rows per category: a gap, the section head and
    // the column head.
    entries.reserve(size_t(included.size()) + size_t(kats.size()) * 3);
    for (const QString &k : kats) {
        QList<const VersionLine *> mine;
        double sum = 0;
        // Goes through the included lines in their sorted order, so the lines of a card keep that
        // order.
        for (const VersionLine *l : included)
            if (l->kat == k) {
                mine << l;
                sum += l->osszeg;
            }
        if (mine.isEmpty()) continue;
        // A default entry is a gap. It goes in front of every card but the first, so the list has
        // no empty strip at its top or end.
        if (!entries.empty()) entries.push_back({});
        VersionSectionModel::Entry head;
        head.kind = SectionHead;
        head.cells = {katNev(k), vc::huf(sum)};
        entries.push_back(head);
        VersionSectionModel::Entry cols;
        cols.kind = ColumnHead;
        entries.push_back(cols);
        for (const VersionLine *l : mine) {
            VersionSectionModel::Entry e;
            e.kind = Line;
            // Eight cells in the order paintLine() expects, with the currency at 5 for the badge
            // and the amount and its converted figure at 6 and 7.
            e.cells = {l->nev,
                       vc::n(l->menny),
                       l->egyseg,
                       vc::n(l->szorzo),
                       vc::n(l->egysegar),
                       l->deviza.isEmpty() ? QStringLiteral("HUF") : l->deviza,
                       vc::huf(l->osszeg),
                       vc::fx(l->osszeg, fxRate_, fxCurrency_)};
            e.petty = l->petty;
            e.chips = vc::pdMetaSor(l->note);
            // The raw note is kept only when it gave no chips, so codes such as "pd:2:F" are not
            // shown as text.
            if (e.chips.isEmpty()) e.note = l->note;
            entries.push_back(std::move(e));
        }
        // Categories without lines were skipped above, so the last entry here is a line and the
        // card's bottom is drawn on it.
        entries.back().lastInCard = true;
    }
    sectionModel_->set(std::move(entries));
    stack_->setCurrentWidget(sections_);
}
