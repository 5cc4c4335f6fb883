/*
 * Paints the matrix as two blocks side by side, a fixed one with the facts of each row and a
 * scrolling one with a column per day, and turns pointer and key input into calls on the tab.
 * SecurityHourMatrix::refresh takes rows, days and lines from the tab and rebuilds the count
 * tables and sizes that painting and hit tests read, so it must run after the data changes.
 * Selection, typed text and drag state live in the tab, and repaintCells is enough for them. Both
 * blocks must step down the rows by the same heights and rules, or their rows no longer line up.
 */
#include "screens/budget/security/security_hour_matrix.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "models/day_key.h"
#include "screens/budget/security/budget_security_tab.h"
#include "services/budget/budget_fmt.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_icons.h"
#include "theme/text_size.h"

using namespace secu_days;

namespace {

const QColor kDark(0x1F, 0x1F, 0x1F);
const QColor kInk(0x1F, 0x29, 0x37);
const QColor kGrey(0xED, 0xF1, 0xF0);
const QColor kHair(0xD4, 0xDC, 0xDB);
const QColor kSelected(0xBB, 0xD6, 0xFB);
const QColor kBlue(0x1A, 0x73, 0xE8);
const QColor kGreen(0xCD, 0xEB, 0xD3);
const QColor kAnnex(0xD8, 0xEF, 0xF3);
const QColor kHold(0xCF, 0xE0, 0xFF);
const QColor kShoot(0xF6, 0xC9, 0xC5);
const QColor kOutside(0xD9, 0x30, 0x25);  // the corner of a count outside its place's days
constexpr double kOutsideMark = 8;
const QColor kPrep(0xFD, 0xF2, 0xCC);
const QColor kAmber(0xB9, 0x89, 0x00);
const QColor kPencil(0x8A, 0x92, 0x98);
// The phase fill icon (the font's "flash" glyph).
constexpr auto kBolt = static_cast<KvoGlyph>(0xF241);

struct Column {
    const char *title;
    int width;
};
// The widths add up to kLeftWidth: 150 + 92 + 92 + 150 + 66 + 50 = 600. The order is also that of
// the arrays texts, boldCol and rightCol in LeftBlock::paintEvent, and the first width is written
// out as 150 in boltRect and mouseReleaseEvent.
constexpr Column kColumns[] = {{"SCENE", 150}, {"LOC", 92},  {"TOTAL HUF", 92},
                               {"GUARD TYPE", 150}, {"RATE", 66}, {"SHIFTS", 50}};

QFont sized(const QFont &base, qreal px, int weight) {
    QFont f = base;
    text_size::apply(f, px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Leaves its pen and the empty brush set on the painter, so whoever draws next has to set its own.
void hairline(QPainter &p, const QRectF &r) {
    p.setPen(QPen(kHair, 0.4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
}

// A header cell: bold centred text on the dark tone, or dark text on `bg`.
void hCell(QPainter &p, const QRectF &r, const QString &text, std::optional<QColor> bg = std::nullopt,
           qreal size = 10.5) {
    p.fillRect(r, bg ? *bg : kDark);
    hairline(p, r);
    p.setFont(sized(p.font(), size, QFont::Bold));
    p.setPen(bg ? kInk : QColor(Qt::white));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
}

// The test on the first letter is enough for "D1", "D2" and so on, because no other label begins
// with D. "OFF" and unknown labels fall through to grey.
QColor labelColor(const QString &label) {
    if (label.startsWith(QLatin1Char('D'))) return kShoot;
    if (label == QLatin1String("HOLD")) return kHold;
    if (label == QLatin1String("PREP") || label == QLatin1String("WRAP")) return kPrep;
    if (label == QLatin1String("BASE")) return kGreen;
    if (label == QLatin1String("EXT")) return kAnnex;
    return kGrey;
}

// The two fonts of cell numbers with their line height (1.0), made once per paint.
struct NumberFonts {
    QFont big, small;
    qreal bigLine = 0, smallLine = 0;
    // Keyed by the text alone, so it holds only layouts made with the big font. It lives as long
    // as one paint, so a changed font never meets an old layout.
    QHash<QString, QStaticText> laidOut;
    NumberFonts(const QFont &base, qreal smallPx, qreal bigPx)
        : big(sized(base, bigPx, QFont::ExtraBold)), small(sized(base, smallPx, QFont::ExtraBold)) {
        // Only half the descent is counted, which packs the lines closer than the font's own
        // spacing; digits do not reach below the baseline.
        bigLine = QFontMetricsF(big).ascent() + QFontMetricsF(big).descent() * 0.5;
        smallLine = QFontMetricsF(small).ascent() + QFontMetricsF(small).descent() * 0.5;
    }
};

// Text laid out by tordelt, lines of height 1.0 centred in the cell.
void numberText(QPainter &p, const QRectF &r, const QString &text, const NumberFonts &fonts,
                const QColor &color) {
    // The same limit of 3 as in tordelt, so a text in the big font is always a single piece.
    const bool shortText = text.size() <= 3;
    p.setFont(shortText ? fonts.big : fonts.small);
    p.setPen(color);
    if (shortText) {
        // Most cells hold one of a few short numbers: their laid-out text is kept.
        QHash<QString, QStaticText> &cache = const_cast<NumberFonts &>(fonts).laidOut;
        auto it = cache.find(text);
        if (it == cache.end()) {
            QStaticText st(text);
            st.setTextFormat(Qt::PlainText);
            // Prepared with the font that the painter has set above, so the size read below is
            // that of the text as drawn.
            st.prepare(QTransform(), fonts.big);
            it = cache.insert(text, st);
        }
        const QSizeF size = it->size();
        p.drawStaticText(QPointF(r.center().x() - size.width() / 2, r.center().y() - size.height() / 2), *it);
        return;
    }
    const QStringList lines = tordelt(text);
    const qreal lh = fonts.smallLine;
    // The stack starts half its height above the centre: "1234567" makes 3 lines, and with a line
    // height of 8 in a cell centred at 14 they start at 14 - 12 = 2.
    qreal y = r.center().y() - lh * lines.size() / 2;
    for (const QString &l : lines) {
        p.drawText(QRectF(r.left(), y, r.width(), lh), Qt::AlignCenter, l);
        y += lh;
    }
}

// Climbs the parents because the day content sits inside the scroll area's viewport, not directly
// in the matrix. The left block is a direct child and casts its parent instead.
SecurityHourMatrix *findMatrix(QWidget *w) {
    for (QWidget *p = w; p; p = p->parentWidget())
        if (auto *m = qobject_cast<SecurityHourMatrix *>(p)) return m;
    return nullptr;
}

}  // namespace

namespace secu_matrix {

// ---- Left block

LeftBlock::LeftBlock(BudgetSecurityTab &tab, QWidget *parent) : QWidget(parent), tab_(tab) {
    setObjectName(QStringLiteral("matrixLeft"));
    setFixedWidth(kLeftWidth);
}

// Without a matrix as parent there are no rows to measure, so only the header height remains.
QSize LeftBlock::sizeHint() const {
    auto *m = qobject_cast<SecurityHourMatrix *>(parentWidget());
    return {kLeftWidth, m ? m->contentHeight() : kHeader};
}

// Counted back from the right edge of the 150 wide first column: 6 margin, 12 pencil, 2 gap and 14
// for the icon itself give x 116. The 7 centres 14 pixels in a row of 28. paintEvent and
// mouseReleaseEvent both use this rectangle, so the drawn icon and its click area move together.
QRect LeftBlock::boltRect(int row) const {
    auto *m = qobject_cast<SecurityHourMatrix *>(parentWidget());
    const int top = rowTop(row, m ? m->blocks() : QList<int>());
    return {150 - 6 - 12 - 2 - 14, top + 7, 14, 14};
}

void LeftBlock::paintEvent(QPaintEvent *) {
    auto *m = qobject_cast<SecurityHourMatrix *>(parentWidget());
    if (!m) return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const BudgetFmt fmt(locale());
    const SecurityParams &params = tab_.params();
    int x = 0;
    for (const Column &c : kColumns) {
        hCell(p, QRectF(x, 0, c.width, kHeaderRow), QString::fromLatin1(c.title));
        x += c.width;
    }
    p.fillRect(QRectF(0, kHeaderRow, kLeftWidth, kHeaderRow), kGrey);
    hairline(p, QRectF(0, kHeaderRow, kLeftWidth, kHeaderRow));

    const QList<Row> &rows = m->rows();
    const QList<int> &blocks = m->blocks();
    const QFont plain = sized(font(), 10.5, QFont::Normal);
    const QFont bold = sized(font(), 10.5, QFont::Bold);
    int y = kHeader;
    for (int i = 0; i < rows.size(); ++i) {
        const Row &r = rows.at(i);
        // The rule stands before each place but the first, the same places where rowTop and
        // hitCell step over it.
        if (r.first && i > 0) {
            p.fillRect(QRectF(0, y, kLeftWidth, kRule), kDark);
            y += kRule;
        }
        const double rate = params.rateFor(r.line->guardType);
        const double shifts = r.line->shifts();
        const QString type = r.line->guardType == QLatin1String("base")
                                 ? QStringLiteral("base guard") +
                                       (r.loc->baseNev && !r.loc->baseNev->isEmpty()
                                            ? QStringLiteral(" (") + *r.loc->baseNev + QStringLiteral(")")
                                            : QString())
                                 : r.line->guardType + QStringLiteral(" guard");
        // The place's name and location appear on its first row only; the rows below leave these
        // two cells blank.
        const QString texts[] = {r.first ? r.loc->displayName() : QString(),
                                 r.first ? r.loc->locationNev.value_or(QString()) : QString(),
                                 fmt.szam(shifts * rate),
                                 type,
                                 fmt.szam(rate),
                                 QString::number(qint64(std::round(shifts)))};
        const bool boldCol[] = {true, false, true, false, false, true};
        const bool rightCol[] = {false, false, true, false, true, true};
        x = 0;
        for (int c = 0; c < 6; ++c) {
            const QRectF cell(x, y, kColumns[c].width, kRowHeight);
            p.fillRect(cell, Qt::white);
            hairline(p, cell);
            QRectF textRect = cell.adjusted(6, 0, -6, 0);
            if (c == 0 && r.first) {
                // Ends the name 4 pixels left of the bolt, at 150 - 38 = 112, so that a long name
                // is cut off before the icons.
                textRect.setRight(cell.right() - 6 - 12 - 2 - 14 - 4);
                p.drawPixmap(boltRect(i), KvoIcons::pixmap(kBolt, kAmber, 14));
                p.drawPixmap(QRect(int(cell.right()) - 6 - 12, y + 8, 12, 12),
                             KvoIcons::pixmap(KvoGlyph::pencil, kPencil, 12));
            }
            p.setFont(boldCol[c] ? bold : plain);
            p.setPen(kInk);
            // The metrics are those of the painter's current font, so the font must be set before
            // this line or bold texts would be cut at the wrong width.
            const QString shown = p.fontMetrics().elidedText(texts[c], Qt::ElideRight, int(textRect.width()));
            p.drawText(textRect, (rightCol[c] ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, shown);
            x += kColumns[c].width;
        }
        y += kRowHeight;
    }
    (void)blocks;
    // The footer follows the last row with no rule between, as contentHeight counts it, and is as
    // high as the day block's totals row.
    const QRectF footer(0, y, kLeftWidth, m->totalsHeight());
    p.fillRect(footer, kGrey);
    hairline(p, footer);
    p.setFont(sized(font(), 9.5, QFont::Bold));
    p.setPen(kInk);
    p.drawText(footer.adjusted(6, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("ŐR ÖSSZESEN / NAP →"));
}

// Acts only on the first column of a place's first row. A click on the bolt starts the phase fill;
// a click elsewhere in that cell, on the pencil or the name, opens the place for editing.
void LeftBlock::mouseReleaseEvent(QMouseEvent *event) {
    auto *m = qobject_cast<SecurityHourMatrix *>(parentWidget());
    if (!m || event->button() != Qt::LeftButton) return;
    const QPointF pos = event->position();
    if (pos.x() >= 150) return;
    // Only the row matters here, so x is 0 and the block counts as one column.
    const std::optional<Cell> hit = hitCell(QPointF(0, pos.y()), m->blocks(), 1);
    if (!hit) return;
    const Row &r = m->rows().at(hit->row);
    if (!r.first) return;
    // Copied out of the row, because a refresh replaces the row list and the task below must not
    // reach into it.
    const qint64 locId = r.loc->id;
    // 3 pixels are added on each side, so the 14 pixel icon takes clicks on 20 by 20.
    if (boltRect(hit->row).adjusted(-3, -3, 3, 3).contains(pos.toPoint())) {
        const QPointer<BudgetSecurityTab> tab(&tab_);
        launchBound(&tab_, QStringLiteral("security phase fill"),
                    [tab, locId] { return tab->phaseFill(locId); });
        return;
    }
    tab_.editLoc(locId);
}

// ---- Day block

DayContent::DayContent(BudgetSecurityTab &tab, QWidget *parent) : QWidget(parent), tab_(tab) {
    setObjectName(QStringLiteral("matrixDays"));
    // Without this attribute Qt delivers no touch events to the widget and the touch cases in
    // event() never run.
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt then does not clear the background, so paintEvent has to cover the whole exposed area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize DayContent::sizeHint() const {
    // The const_cast is needed because findMatrix takes a mutable widget; nothing is changed
    // through it.
    const SecurityHourMatrix *m = findMatrix(const_cast<DayContent *>(this));
    return {int(tab_.globalDays().size()) * kColWidth, m ? m->contentHeight() : kHeader};
}

void DayContent::paintEvent(QPaintEvent *event) {
    auto *m = findMatrix(this);
    QPainter p(this);
    // Comes before the test for the matrix, so that even a paint without one leaves no stale
    // pixels.
    p.fillRect(event->rect(), Qt::white);
    if (!m) return;
    p.setRenderHint(QPainter::TextAntialiasing);
    const QList<QDate> &days = tab_.globalDays();
    const QHash<QString, QString> &labels = tab_.globalLabels();
    const PhaseMap &phases = tab_.locPhase();
    const QList<Row> &rows = m->rows();
    const QRect clip = event->rect();
    // Only the exposed columns are drawn. clip.right() is the last pixel inside, so a clip from
    // 340 to 407 gives columns 340 / 34 = 10 to 407 / 34 = 11.
    const int c0 = std::max(0, clip.left() / kColWidth);
    const int c1 = std::min(int(days.size()) - 1, clip.right() / kColWidth);
    if (c1 < c0) return;
    // The keys are made once per column here and shared by labels, cells and totals; keys.at(c -
    // c0) belongs to column c.
    QStringList keys;
    keys.reserve(c1 - c0 + 1);
    for (int c = c0; c <= c1; ++c) keys.append(dayKey(days.at(c)));

    for (int c = c0; c <= c1; ++c) {
        const QRectF top(c * kColWidth, 0, kColWidth, kHeaderRow);
        const QString label = labels.value(keys.at(c - c0), QStringLiteral("OFF"));
        hCell(p, top, label, labelColor(label), 9);
        const QDate d = days.at(c);
        hCell(p, top.translated(0, kHeaderRow), QStringLiteral("%1.%2").arg(d.month()).arg(d.day()), kGrey, 9);
    }
    const QString &buf = tab_.buf();
    const NumberFonts cellFonts(font(), 9, 11), totalFonts(font(), 9, 10);
    int y = kHeader;
    for (int i = 0; i < rows.size(); ++i) {
        const Row &r = rows.at(i);
        if (r.first && i > 0) {
            p.fillRect(QRectF(c0 * kColWidth, y, (c1 - c0 + 1) * kColWidth, kRule), kDark);
            y += kRule;
        }
        // Rows outside the exposed area are skipped, but y must still advance, or the rows and
        // totals after them would be drawn too high.
        if (y > clip.bottom() || y + kRowHeight < clip.top()) {
            y += kRowHeight;
            continue;
        }
        const std::optional<QPair<int, int>> sel = tab_.rowSelRange(i);
        const QHash<QString, QString> phase = phases.value(r.loc->id);
        const bool base = r.line->guardType == QLatin1String("base");
        for (int c = c0; c <= c1; ++c) {
            const QString &key = keys.at(c - c0);
            const QRectF cell(c * kColWidth, y, kColWidth, kRowHeight);
            // Both ends of the range belong to the selection.
            const bool selected = sel && c >= sel->first && c <= sel->second;
            const QString ph = phase.value(key);
            QColor fill = Qt::white;
            // The order decides: selection covers everything, a day outside the place's days stays
            // white, and a base guard's row is green on any day of its place whatever the phase.
            // What is left for the last branch is prep, wrap and any other kind.
            if (selected) fill = kSelected;
            else if (ph.isEmpty()) fill = Qt::white;
            else if (base) fill = kGreen;
            else if (ph == QLatin1String("annex") || ph == QLatin1String("annexbase")) fill = kAnnex;
            else if (ph == QLatin1String("hold")) fill = kHold;
            else if (ph == QLatin1String("shoot")) fill = kShoot;
            else fill = kPrep;
            p.fillRect(cell, fill);
            if (selected) {
                // The inset of 0.6 is half the pen's 1.2, which keeps the frame inside its own
                // cell, where the fill of the next cell does not cut it.
                p.setPen(QPen(kBlue, 1.2));
                p.setBrush(Qt::NoBrush);
                p.drawRect(cell.adjusted(0.6, 0.6, -0.6, -0.6));
            } else {
                hairline(p, cell);
            }
            const double count = m->count(i, key);
            // While something is being typed, every selected cell shows the typed text in place of
            // its stored count.
            if (selected && !buf.isEmpty())
                numberText(p, cell, buf, cellFonts, kBlue);
            else if (const QString t = cellText(count); !t.isEmpty())
                numberText(p, cell, t, cellFonts, kInk);
            // A count on a day that is none of its place's days (its dates have moved) is
            // still paid: a red corner marks it.
            if (ph.isEmpty() && count > 0) {
                const QPointF corner = cell.topRight();
                const QPointF marker[3] = {corner, corner + QPointF(-kOutsideMark, 0),
                                           corner + QPointF(0, kOutsideMark)};
                // Drawn after fill and number so that neither covers it.
                p.setPen(Qt::NoPen);
                p.setBrush(kOutside);
                p.drawPolygon(marker, 3);
            }
        }
        y += kRowHeight;
    }
    // y now stands below the last row, exposed or not, since the loop above advances it for each
    // row.
    for (int c = c0; c <= c1; ++c) {
        const QRectF cell(c * kColWidth, y, kColWidth, m->totalsHeight());
        p.fillRect(cell, kGrey);
        hairline(p, cell);
        const double sum = m->dayTotal(keys.at(c - c0));
        // Totals of more than 3 digits are cut into lines: 1234 is drawn as "123" over "4", which
        // is why refresh makes this row higher.
        if (sum > 0) numberText(p, cell, QString::number(qint64(std::round(sum))), totalFonts, kInk);
    }
}

void DayContent::mousePressEvent(QMouseEvent *event) {
    auto *m = findMatrix(this);
    // buttons() must be the left one alone, so a left press while another button is held starts
    // nothing.
    if (!m || event->buttons() != Qt::LeftButton || event->button() != Qt::LeftButton) return;
    const std::optional<Cell> hit = hitCell(event->position(), m->blocks(), int(tab_.globalDays().size()));
    if (!hit) return;
    // mouseMoveEvent ignores moves until this flag is set, and mouseReleaseEvent clears it.
    tab_.setDragSel(true);
    tab_.cellDown(hit->row, hit->col, event->modifiers().testFlag(Qt::ShiftModifier));
}

// Each move over a cell reports it as a press with Shift would, with true as the last argument.
// Over a rule, the header or outside the columns there is no hit, and the tab keeps the last cell
// reported.
void DayContent::mouseMoveEvent(QMouseEvent *event) {
    auto *m = findMatrix(this);
    if (!m || !tab_.dragSel()) return;
    const std::optional<Cell> hit = hitCell(event->position(), m->blocks(), int(tab_.globalDays().size()));
    if (!hit) return;
    tab_.cellDown(hit->row, hit->col, true);
}

// Ends the drag wherever the button is let go, also off the cells; otherwise later moves would go
// on changing the selection.
void DayContent::mouseReleaseEvent(QMouseEvent *) {
    tab_.setDragSel(false);
}

void DayContent::touchPress(const QPointF &pos) {
    tab_.setTouchStart(pos);
    // Kept in global coordinates because the content moves under the finger while it scrolls, so a
    // local x would shift along with it.
    touchGlobalX_ = mapToGlobal(pos).x();
    if (auto *m = findMatrix(this)) touchScrollStart_ = m->hScroll()->value();
}

void DayContent::touchRelease(const QPointF &pos) {
    const std::optional<QPointF> start = tab_.touchStart();
    // Cleared before the checks below, so that no early return leaves a touch counted as still in
    // progress.
    tab_.setTouchStart(std::nullopt);
    auto *m = findMatrix(this);
    if (!start || !m) return;
    if (QLineF(*start, pos).length() >= 10) return;
    const std::optional<Cell> hit = hitCell(pos, m->blocks(), int(tab_.globalDays().size()));
    if (hit) tab_.cellDown(hit->row, hit->col, false);
}

bool DayContent::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *touch = static_cast<QTouchEvent *>(event);
        // Without a point there is no position to read, so the event goes to the base class.
        if (touch->points().isEmpty()) break;
        const QPointF pos = touch->points().first().position();
        if (event->type() == QEvent::TouchBegin) {
            touchPress(pos);
        } else if (event->type() == QEvent::TouchUpdate) {
            // Touch drags the columns sideways.
            if (tab_.touchStart()) {
                // The value is always worked out from the start of the touch, not from the last
                // update, so rounding does not add up. From a start value of 200, a finger going
                // from x 500 to 440 gives 200 + 60 = 260.
                if (auto *m = findMatrix(this))
                    m->hScroll()->setValue(touchScrollStart_ -
                                           int(touch->points().first().globalPosition().x() - touchGlobalX_));
            }
        } else {
            touchRelease(pos);
        }
        // An accepted touch is not followed by a synthesised mouse press, which would start a drag
        // selection in mousePressEvent.
        event->accept();
        return true;
    }
    // A cancelled touch forgets its start and selects nothing.
    case QEvent::TouchCancel:
        tab_.setTouchStart(std::nullopt);
        event->accept();
        return true;
    // The pen goes through the same press and release functions as a finger, but its moves are not
    // handled here and so do not scroll.
    case QEvent::TabletPress:
        touchPress(static_cast<QTabletEvent *>(event)->position());
        event->accept();
        return true;
    case QEvent::TabletRelease:
        touchRelease(static_cast<QTabletEvent *>(event)->position());
        event->accept();
        return true;
    default:
        break;
    }
    return QWidget::event(event);
}

void DayContent::wheelEvent(QWheelEvent *event) {
    QPoint delta = event->pixelDelta();
    // An ordinary mouse wheel gives no pixel delta, so its angle steps are used as pixels instead.
    if (delta.isNull()) delta = event->angleDelta();
    auto *m = findMatrix(this);
    // Only a mainly sideways movement scrolls the columns; with equal parts the event is left to
    // the page.
    if (m && std::abs(delta.x()) > std::abs(delta.y())) {
        m->hScroll()->setValue(m->hScroll()->value() - delta.x());
        event->accept();
        return;
    }
    event->ignore();  // the page around the matrix scrolls
}

// Takes the wheel events that the content ignored and those beside it. Without this override the
// scroll area's own handling would get them, so the rule on sideways movement has to be the same
// as in DayContent.
void DayScroll::wheelEvent(QWheelEvent *event) {
    QPoint delta = event->pixelDelta();
    if (delta.isNull()) delta = event->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y())) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        event->accept();
        return;
    }
    event->ignore();  // the page around the matrix scrolls
}

}  // namespace secu_matrix

// ---- The matrix

SecurityHourMatrix::SecurityHourMatrix(BudgetSecurityTab &tab, QWidget *parent)
    : QWidget(parent), tab_(tab) {
    setObjectName(QStringLiteral("securityMatrix"));
    // Key events reach the matrix only while it has the focus, which this policy lets it take by
    // click and by Tab.
    setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Must stay a direct child: LeftBlock finds the matrix by casting its parent and paints
    // nothing if that fails.
    left_ = new secu_matrix::LeftBlock(tab, this);
    row->addWidget(left_, 0, Qt::AlignTop);
    scroll_ = new secu_matrix::DayScroll(this);
    scroll_->setObjectName(QStringLiteral("matrixDayScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content keeps the fixed size that refresh gives it instead of being stretched to the
    // viewport.
    scroll_->setWidgetResizable(false);
    content_ = new secu_matrix::DayContent(tab, scroll_);
    // This moves the content under the scroll area's viewport, and the scroll area becomes its
    // owner.
    scroll_->setWidget(content_);
    // The stretch of 100 against 1 gives the day block nearly all the free width, up to the
    // maximum that refresh sets.
    row->addWidget(scroll_, 100, Qt::AlignTop);
    row->addStretch(1);  // a short day block stays beside the left block
}

QScrollBar *SecurityHourMatrix::hScroll() const {
    return scroll_->horizontalScrollBar();
}

// Header, rows, one rule between neighbouring blocks and the totals row: 5 rows in 2 blocks with
// totals of 24 give 52 + 140 + 2 + 24 = 218. Both paint functions have to arrive at the same sum,
// or the totals row is cut off or leaves a gap.
int SecurityHourMatrix::contentHeight() const {
    int h = kHeader + int(rows_.size()) * kRowHeight + std::max(0, int(blocks_.size()) - 1) * kRule;
    return h + totalsHeight_;
}

// Looks a day of the axis up by its column and any other day in the row's off-axis counts. An
// unknown row or a day without a count gives 0.
double SecurityHourMatrix::count(int row, const QString &key) const {
    if (row < 0 || row >= counts_.size()) return 0;
    const auto at = column_.constFind(key);
    return at != column_.constEnd() ? counts_.at(row)[size_t(*at)] : offColumns_.at(row).value(key);
}

// The totals are summed in refresh over the tab's lines, so a line that has no row counts as well.
double SecurityHourMatrix::dayTotal(const QString &key) const {
    const auto at = column_.constFind(key);
    return at != column_.constEnd() ? columnTotals_[size_t(*at)] : offColumnTotals_.value(key);
}

// Sums columns c0 to c1, both included, as the difference of two running sums, whatever the length
// of the range. Counts 1, 2, 0, 3 run as 0, 1, 3, 3, 6, so columns 1 to 3 give 6 - 1 = 5. The ends
// are clamped to the axis first, and a reversed range gives 0.
double SecurityHourMatrix::rangeCount(int row, int c0, int c1) const {
    if (row < 0 || row >= runningCounts_.size() || columns_ == 0) return 0;
    c0 = std::clamp(c0, 0, columns_ - 1);
    c1 = std::clamp(c1, 0, columns_ - 1);
    if (c1 < c0) return 0;
    const std::vector<double> &running = runningCounts_.at(row);
    return running[size_t(c1) + 1] - running[size_t(c0)];
}

// Rebuilds everything from the tab in a fixed order: rows and blocks, the column of each day,
// counts and totals, the height of the totals row, and last the widget sizes, which depend on all
// of these.
void SecurityHourMatrix::refresh() {
    rows_ = tab_.orderedLines();
    blocks_ = blockSizes(rows_);
    const QList<QDate> &days = tab_.globalDays();
    columns_ = int(days.size());
    column_.clear();
    column_.reserve(days.size());
    // The keys must be the same text as the days stored in the lines, since counts find their
    // column by it.
    for (int c = 0; c < days.size(); ++c) column_.insert(dayKey(days.at(c)), c);
    // Each line's days are looked up once: its counts by column (a day named twice keeps its
    // last count) go to its row, every count to the day totals.
    columnTotals_.assign(size_t(columns_), 0.0);
    offColumnTotals_.clear();
    struct Spread {
        std::vector<double> counts;
        QHash<QString, double> off;
    };
    // Keyed by the line's address, which stays valid because the tab and the rows hold the lines
    // by shared pointer.
    QHash<const SecurityLine *, Spread> spread;
    spread.reserve(tab_.lines().size());
    for (const std::shared_ptr<SecurityLine> &l : tab_.lines()) {
        Spread s;
        s.counts.assign(size_t(columns_), 0.0);
        for (const auto &[day, n] : l->napszamok) {
            const auto at = column_.constFind(day);
            if (at != column_.constEnd()) {
                s.counts[size_t(*at)] = n;
                columnTotals_[size_t(*at)] += n;
            } else {
                // Counts for days off the axis are kept by key, so count and dayTotal can still
                // answer for them.
                s.off.insert(day, n);
                offColumnTotals_[day] += n;
            }
        }
        spread.insert(l.get(), std::move(s));
    }
    counts_.clear();
    counts_.reserve(rows_.size());
    offColumns_.clear();
    offColumns_.reserve(rows_.size());
    runningCounts_.clear();
    runningCounts_.reserve(rows_.size());
    for (const Row &r : rows_) {
        // take moves the vectors out instead of copying them. For a line without an entry it
        // returns an empty Spread, which the size test below recognises.
        Spread s = spread.take(r.line.get());
        if (s.counts.size() != size_t(columns_)) {  // a row's line the tab does not list
            s.counts.assign(size_t(columns_), 0.0);
            for (const auto &[day, n] : r.line->napszamok) {
                const auto at = column_.constFind(day);
                if (at != column_.constEnd()) s.counts[size_t(*at)] = n;
                else s.off.insert(day, n);
            }
        }
        // One longer than the columns, with a leading 0, so that a range starting at column 0
        // needs no special case in rangeCount.
        std::vector<double> running(size_t(columns_) + 1, 0.0);
        for (size_t i = 0; i < s.counts.size(); ++i) running[i + 1] = running[i] + s.counts[i];
        counts_.append(std::move(s.counts));
        offColumns_.append(std::move(s.off));
        runningCounts_.append(std::move(running));
    }
    // 30 once a day's rounded total has more than 3 digits.
    const auto wide = [](double sum) { return sum > 0 && std::round(sum) >= 1000; };
    // Set back on each refresh, so the row shrinks again when totals fall. A total of 999.4 rounds
    // to 999 and keeps 24; 999.5 rounds to 1000, takes two lines and needs 30. It must be settled
    // before contentHeight is called below.
    totalsHeight_ = 24;
    for (const double sum : columnTotals_)
        if (wide(sum)) totalsHeight_ = 30;
    // as_const keeps the range loop from detaching the hash.
    for (const double sum : std::as_const(offColumnTotals_))
        if (wide(sum)) totalsHeight_ = 30;
    const int h = contentHeight();
    const int w = int(tab_.globalDays().size()) * kColWidth;
    content_->setFixedSize(std::max(w, 1), h);
    left_->setFixedHeight(h);
    // Room for the scroll bar is added even when it is hidden, so that its appearing does not
    // cover the totals row.
    scroll_->setFixedHeight(h + hScroll()->sizeHint().height());
    // Keeps the scroller from growing past its last column; the layout's closing stretch takes the
    // rest.
    scroll_->setMaximumWidth(w);
    updateGeometry();
    // Asked for explicitly, because new counts with unchanged sizes would not cause a repaint.
    left_->update();
    content_->update();
}

// For changes of selection or typed text: the left block shows neither, and the count tables stay
// as they are.
void SecurityHourMatrix::repaintCells() {
    content_->update();
}

bool SecurityHourMatrix::event(QEvent *event) {
    // Tab and Shift+Tab move the selection instead of the keyboard focus.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Has to be caught here, since QWidget::event uses Tab for the focus before keyPressEvent
        // sees it. Qt reports Shift+Tab as Key_Backtab. If the tab does not take the key, the
        // focus moves as usual.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && tab_.onKey(key)) return true;
    }
    return QWidget::event(event);
}

void SecurityHourMatrix::keyPressEvent(QKeyEvent *event) {
    if (tab_.onKey(event)) {
        event->accept();
        return;
    }
    // The base class ignores a key it has no use for, so it goes on to the parent widget.
    QWidget::keyPressEvent(event);
}
