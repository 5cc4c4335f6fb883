/*
 * Shows a grid of days against rows and turns mouse gestures on it into coroutine callbacks of the
 * configuration. DayMatrix holds the configuration, the blocks and row tops derived from it, and
 * the gesture state; DayMatrixCanvas paints from these and writes the gesture state through its
 * back pointer. New data goes through cancelGesture and then rebuild, because a gesture holds
 * indices into the old lists. Sideways scrolling is just the value of the horizontal bar, which
 * the canvas subtracts when it paints, while a scroll area moves labels and canvas together
 * vertically. Finished gestures hand their callback's task to await, which counts it while it
 * runs.
 */
#include "widgets/day_matrix.h"

#include "models/day_key.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMultiHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "models/day_key.h"
#include "services/frame/run_reported.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

// ---- The painted day area

namespace {

constexpr QRgb kShoot = 0xFFF0373A;
constexpr QRgb kWrap = 0xFFFAEEDA;
constexpr QRgb kOff = 0xFFEDF1F0;
constexpr QRgb kOther = 0xFFFDF6C9;
constexpr QRgb kAccent = 0xFFB0001C;
constexpr QRgb kDarkText = 0xFF1F2937;
constexpr QRgb kHoliday = 0xFFC00000;
constexpr QRgb kWeekend = 0xFFE4EAE9;
constexpr QRgb kMonthRule = 0xFF9AA5A4;
constexpr int kLongPressMs = 500;
// Compared with the Manhattan length of the movement: 4 right and 3 down makes 7 and drops a
// pending long press on a header.
constexpr int kPanSlop = 6;

// A type other than the three named ones gets the fallback colour, so an unknown phase still shows
// as a band.
QColor bandColor(const QString &type) {
    if (type == QLatin1String("shoot")) return QColor::fromRgba(kShoot);
    if (type == QLatin1String("wrap")) return QColor::fromRgba(kWrap);
    if (type == QLatin1String("off")) return QColor::fromRgba(kOff);
    return QColor::fromRgba(kOther);
}

// A chevron pointing left or right, 13 wide, centred on `c`.
void drawChevron(QPainter &p, QPointF c, bool left, const QColor &color) {
    const qreal h = 3.2;
    QPainterPath path;
    if (left) {
        path.moveTo(c.x() + h / 2, c.y() - h);
        path.lineTo(c.x() - h / 2, c.y());
        path.lineTo(c.x() + h / 2, c.y() + h);
    } else {
        path.moveTo(c.x() - h / 2, c.y() - h);
        path.lineTo(c.x() + h / 2, c.y());
        path.lineTo(c.x() - h / 2, c.y() + h);
    }
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// The blank space and the corner view above the labels, with the rule under the corner box.
class CornerBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(QPen(KvoInk::line(), 1));
        // The rule takes the box's last pixel row; rebuild keeps the corner view one pixel shorter
        // so that it doesn't cover it.
        p.drawLine(0, height() - 1, width(), height() - 1);
    }
};

}  // namespace

// The day area. It is as wide as the view, not as the days together, so a mouse x becomes a
// position in the content by adding offset(), and a day is painted at its index times the day
// width minus offset(). Its y needs no such step, since the scroll area moves the whole widget.
class DayMatrixCanvas : public QWidget {
public:
    explicit DayMatrixCanvas(DayMatrix *matrix) : QWidget(matrix), m_(matrix) {
        setObjectName(QStringLiteral("dayMatrixDays"));
        // Moves without a pressed button are needed for the hover look and cursor of the bands.
        setMouseTracking(true);
        // A click gives the canvas the keyboard focus, which lets Escape reach keyPressEvent
        // during a gesture.
        setFocusPolicy(Qt::ClickFocus);
        // Qt doesn't clear the background then; paintEvent has to fill the whole clip itself
        // before drawing.
        setAttribute(Qt::WA_OpaquePaintEvent);
        longPress_.setSingleShot(true);
        longPress_.setInterval(kLongPressMs);
        QObject::connect(&longPress_, &QTimer::timeout, this, [this] {
            if (!headerDay_ || !m_->config_.onDayMenu) return;
            // The day is copied and the press forgotten before the callback starts, so the release
            // that follows neither pans nor opens anything more.
            const DayCol day = m_->config_.days.value(*headerDay_);
            headerDay_.reset();
            panning_ = false;
            m_->await(m_->config_.onDayMenu(day));
        });
        cellPress_.setSingleShot(true);
        cellPress_.setInterval(kLongPressMs);
        QObject::connect(&cellPress_, &QTimer::timeout, this, [this] {
            DayMatrixState &st = m_->state_;
            if (!painting() || !m_->config_.onCellLongPress) return;
            // Row and day are taken out first, because cancelGesture sets them back to -1 and 0.
            // Cancelling also ends the stroke, so releasing the button after a long press paints
            // nothing.
            const int row = paintIndex_;
            const int day = st.paintStart;
            m_->cancelGesture();
            if (row < 0 || row >= int(m_->config_.rows.size())) return;
            m_->await(m_->config_.onCellLongPress(m_->config_.rows[row], m_->config_.days.value(day)));
        });
    }

    // The row tops hold one entry more than there are rows, and the last is the height of all rows
    // together.
    int contentHeight() const { return DayMatrix::cellsTop + m_->rowTops_.back(); }
    QSize sizeHint() const override { return {400, contentHeight()}; }
    QSize minimumSizeHint() const override { return {0, contentHeight()}; }

    int offset() const { return m_->hbar_->value(); }
    // Maps a widget x to a day index, held within the list: at 26 pixels a day and an offset of
    // 40, x 30 is content pixel 70 and gives day 2. Positions outside give the first or last day,
    // which lets a stroke run past the edge. Without days the result is 0 and no valid index, so
    // callers check for an empty list first.
    int dayAt(int x) const {
        const int n = int(m_->config_.days.size());
        if (n == 0) return 0;
        const int i = int(std::floor(double(x + offset()) / m_->config_.dayWidth));
        return std::clamp(i, 0, n - 1);
    }
    std::optional<int> rowAt(int y) const {
        const int cy = y - DayMatrix::cellsTop;
        if (cy < 0) return std::nullopt;
        const auto &tops = m_->rowTops_;
        // Finds the first top beyond the point; the row is the one before it. With tops 0, 30, 70
        // a point at 30 belongs to row 1, and one at 70 gives index 2, which is past the two rows
        // and means none.
        const auto it = std::upper_bound(tops.begin(), tops.end(), cy);
        const int row = int(it - tops.begin()) - 1;
        if (row < 0 || row >= int(m_->config_.rows.size())) return std::nullopt;
        return row;
    }
    // The draggable band under a point of the band row, with the point's offset into it.
    std::optional<int> bandAt(QPoint pos, int *inside = nullptr) const {
        // Without an onBand callback no band counts as draggable, which also turns off its hover,
        // cursor and tip.
        if (!m_->config_.onBand || pos.y() < 0 || pos.y() >= DayMatrix::bandHeight) return std::nullopt;
        const int cx = pos.x() + offset();
        const int w = m_->config_.dayWidth;
        if (cx < 0 || cx >= w * int(m_->config_.days.size())) return std::nullopt;
        // The day under the point names its block; a day with a negative block belongs to no band.
        const int b = m_->config_.days[cx / w].block;
        if (b < 0 || b >= int(m_->blocks_.size())) return std::nullopt;
        const DayMatrix::Block &blk = m_->blocks_[b];
        if (blk.type == QLatin1String("off")) return std::nullopt;
        // Measured from the band's real left end, even when that is scrolled out of view, so the
        // edge zones stay at the true ends.
        if (inside) *inside = cx - blk.first * w;
        return b;
    }

protected:
    bool event(QEvent *e) override {
        if (e->type() == QEvent::ToolTip) {
            auto *he = static_cast<QHelpEvent *>(e);
            const QPoint pos = he->pos();
            // A holiday's name goes before a cell tip. A header day without one falls through, but
            // rowAt gives no row above the cells, so the old tip is just hidden.
            if (pos.y() >= DayMatrix::headTop && pos.y() < DayMatrix::cellsTop &&
                !m_->config_.days.isEmpty()) {
                const DayCol &day = m_->config_.days[dayAt(pos.x())];
                if (day.holiday && day.holidayName) {
                    QToolTip::showText(he->globalPos(), *day.holidayName, this);
                    return true;
                }
            }
            if (m_->config_.cellTip && !m_->config_.days.isEmpty()) {
                if (const auto row = rowAt(pos.y())) {
                    const QString tip = m_->config_.cellTip(m_->config_.rows[*row],
                                                            m_->config_.days[dayAt(pos.x())]);
                    if (!tip.isEmpty()) {
                        QToolTip::showText(he->globalPos(), tip, this);
                        return true;
                    }
                }
            }
            if (pos.y() >= DayMatrix::bandHeight) QToolTip::hideText();
            return true;  // the band's own tip comes from its timer
        }
        if (e->type() == QEvent::TouchCancel) {
            m_->cancelGesture();
            return true;
        }
        return QWidget::event(e);
    }

    void paintEvent(QPaintEvent *event) override;

    // Sorts a left press into one gesture: a band drag first, then a paint stroke on a cell, else
    // a pan, which on a header also starts the long press. Pressing another button during a drag
    // or stroke cancels it without a callback.
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) {
            if (dragging() || painting()) m_->cancelGesture();
            return;
        }
        const QPoint pos = e->position().toPoint();
        pressPos_ = pos;
        pressGlobal_ = e->globalPosition().toPoint();
        if (m_->isWaiting()) return;
        DayMatrixState &st = m_->state_;
        int inside = 0;
        if (const auto band = bandAt(pos, &inside)) {
            const int width = m_->blocks_[*band].count * m_->config_.dayWidth;
            // The band's ends resize and its middle moves. If the edge zone were 10 and the band
            // 100 wide, 0 to 9 would be the start and 91 to 99 the end. On a band narrower than
            // two zones the start is tested first and wins the overlap.
            st.dragMode = inside < DayMatrix::edgeZone ? DayMatrixBandDragMode::start
                          : inside > width - DayMatrix::edgeZone ? DayMatrixBandDragMode::end
                                                                 : DayMatrixBandDragMode::move;
            st.dragBlock = *band;
            st.dragDistance = 0;
            st.dragStep = 0;
            lastX_ = pos.x();
            m_->tipTimer_->stop();
            QToolTip::hideText();
            setCursor(st.dragMode == DayMatrixBandDragMode::move ? Qt::ClosedHandCursor
                                                                 : Qt::SizeHorCursor);
            return;
        }
        if (m_->config_.onPaint && !m_->config_.days.isEmpty()) {
            if (const auto row = rowAt(pos.y())) {
                const DayMatrixRow &r = m_->config_.rows[*row];
                const int day = dayAt(pos.x());
                const DayCol &col = m_->config_.days[day];
                // The value is settled once at the press and used for the whole stroke. If
                // paintValue is unset or gives none, the pressed cell is toggled: above 0 becomes
                // 0, anything else 1, and the other days of the stroke take that same value.
                std::optional<double> value;
                if (m_->config_.paintValue) value = m_->config_.paintValue(r, col);
                if (!value) value = (r.value && r.value(col) > 0) ? 0.0 : 1.0;
                // The state names the row by its id, which paintEvent compares, while paintIndex_
                // keeps its position for repainting and for the callback.
                st.paintRow = r.id;
                st.paintStart = day;
                st.paintEnd = day;
                st.paintValue = *value;
                paintIndex_ = *row;
                if (m_->config_.onCellLongPress) cellPress_.start();
                updateLine(paintIndex_);
                return;
            }
        }
        // The long press and the pan start together on a header; moving beyond the slop drops the
        // long press and the pan goes on.
        if (m_->config_.onDayMenu && pos.y() >= DayMatrix::headTop &&
            pos.y() < DayMatrix::cellsTop && !m_->config_.days.isEmpty()) {
            headerDay_ = dayAt(pos.x());
            longPress_.start();
        }
        panning_ = true;
        // The pan is reckoned from the bar values at the press, not step by step, so dragging back
        // to the start point restores the old scroll position.
        panH_ = m_->hbar_->value();
        panV_ = m_->verticalBar()->value();
    }

    void mouseMoveEvent(QMouseEvent *e) override {
        const QPoint pos = e->position().toPoint();
        DayMatrixState &st = m_->state_;
        if (dragging()) {
            // The distance is summed in pixels and turned into whole days, 52 pixels at 26 a day
            // being 2, negative to the left. A repaint is asked for when that number changes, not
            // on each mouse move.
            st.dragDistance += pos.x() - lastX_;
            lastX_ = pos.x();
            const int step = int(std::round(st.dragDistance / m_->config_.dayWidth));
            if (step != st.dragStep) {
                st.dragStep = step;
                update();
            }
            return;
        }
        if (painting()) {
            // Just x counts here: the stroke stays on the row where it began, however far the
            // mouse goes up or down. The end may lie before the start, so readers order the two.
            const int end = dayAt(pos.x());
            if (end != st.paintEnd) {
                // Reaching another day makes this a stroke for good; coming back to the first day
                // doesn't start the long press again.
                cellPress_.stop();
                st.paintEnd = end;
                updateLine(paintIndex_);
            }
            return;
        }
        if (panning_ && (e->buttons() & Qt::LeftButton)) {
            // Global positions are used because the canvas itself moves under the mouse when the
            // vertical bar changes, which would distort local ones.
            const QPoint d = e->globalPosition().toPoint() - pressGlobal_;
            if (d.manhattanLength() > kPanSlop) {
                longPress_.stop();
                headerDay_.reset();
            }
            m_->hbar_->setValue(panH_ - d.x());
            m_->verticalBar()->setValue(panV_ - d.y());
            return;
        }
        int inside = 0;
        const auto band = bandAt(pos, &inside);
        bool edge = false;
        if (band) {
            const int width = m_->blocks_[*band].count * m_->config_.dayWidth;
            edge = inside < DayMatrix::edgeZone || inside > width - DayMatrix::edgeZone;
        }
        m_->setHover(band, edge);
    }

    // Ends the gesture. What the callback needs is copied out and the shared state cleared before
    // the callback starts, so that a callback which sets new data finds no gesture left to cancel.
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) return;
        DayMatrixState &st = m_->state_;
        longPress_.stop();
        cellPress_.stop();
        headerDay_.reset();
        panning_ = false;
        if (dragging()) {
            const int step = int(std::round(st.dragDistance / m_->config_.dayWidth));
            const int block = *st.dragBlock;
            const DayMatrixBandDragMode mode = st.dragMode;
            st.dragBlock.reset();
            st.dragDistance = 0;
            st.dragStep = 0;
            update();
            refreshCursor(e->position().toPoint());
            // A press without a shift of at least one whole step counts as no change and calls
            // nothing.
            if (step != 0 && m_->config_.onBand) m_->await(m_->config_.onBand(block, step, mode));
            return;
        }
        if (painting()) {
            const int from = std::min(st.paintStart, st.paintEnd);
            const int to = std::max(st.paintStart, st.paintEnd);
            const double value = st.paintValue;
            const int row = paintIndex_;
            st.paintRow.reset();
            st.paintStart = st.paintEnd = 0;
            st.paintValue = 0;
            // The preview is gone from here on: the row shows its own values again until the data
            // behind them changes.
            updateLine(row);
            if (row < 0 || row >= int(m_->config_.rows.size()) || !m_->config_.onPaint) return;
            // Both ends belong to the stroke, hence the extra one: days 3 to 5 are three days.
            const QList<DayCol> days = m_->config_.days.mid(from, to - from + 1);
            m_->await(m_->config_.onPaint(m_->config_.rows[row], days, value));
        }
    }

    void keyPressEvent(QKeyEvent *e) override {
        if (e->key() == Qt::Key_Escape && (dragging() || painting())) {
            m_->cancelGesture();
            return;
        }
        QWidget::keyPressEvent(e);
    }

    void leaveEvent(QEvent *) override {
        // A drag keeps its band highlighted while the mouse is outside.
        if (!dragging()) m_->setHover(std::nullopt, false);
    }

    void wheelEvent(QWheelEvent *e) override {
        QPoint px = e->pixelDelta();
        QPoint ang = e->angleDelta();
        // A pixel delta is taken as it is; otherwise a wheel notch of 120 units makes 120 * 26 * 3
        // / 120 = 78 pixels. The division is on integers, so a single unit comes to 0 and counts
        // as no sideways movement.
        int dx = !px.isNull() ? px.x() : ang.x() * 26 * 3 / 120;
        // Shift turns an up or down wheel into a sideways one.
        if (dx == 0 && (e->modifiers() & Qt::ShiftModifier))
            dx = !px.isNull() ? px.y() : ang.y() * 26 * 3 / 120;
        if (dx == 0) {
            e->ignore();  // the vertical scroll area takes it
            return;
        }
        // A positive delta means towards the start, so it lowers the bar's value.
        m_->hbar_->setValue(m_->hbar_->value() - dx);
        e->accept();
    }

public:
    // Repaints one row's line of cells (a stroke changes nothing else); an unknown row repaints
    // everything.
    void updateLine(int row) {
        if (row < 0 || row + 1 >= int(m_->rowTops_.size())) {
            update();
            return;
        }
        // The next row's top closes the line, which also works for the last row thanks to the
        // extra entry in the tops.
        update(0, DayMatrix::cellsTop + m_->rowTops_[row], width(), m_->rowTops_[row + 1] - m_->rowTops_[row]);
    }
    // Clears the part of a gesture that lives in the canvas; the shared part is cleared by
    // cancelGesture, which calls this.
    void resetGesture() {
        longPress_.stop();
        cellPress_.stop();
        headerDay_.reset();
        panning_ = false;
        paintIndex_ = -1;
    }
    // Sets the cursor straight from the position after a drag. Going through setHover wouldn't do:
    // it returns early when band and edge are unchanged, and the drag's cursor would stay.
    void refreshCursor(QPoint pos) {
        int inside = 0;
        const auto band = bandAt(pos, &inside);
        bool edge = false;
        if (band) {
            const int width = m_->blocks_[*band].count * m_->config_.dayWidth;
            edge = inside < DayMatrix::edgeZone || inside > width - DayMatrix::edgeZone;
        }
        applyCursor(band, edge);
    }
    void applyCursor(std::optional<int> band, bool edge) {
        if (!band) unsetCursor();
        else setCursor(edge ? Qt::SizeHorCursor : Qt::OpenHandCursor);
    }

private:
    bool dragging() const { return m_->state_.dragBlock.has_value(); }
    bool painting() const { return m_->state_.paintRow.has_value(); }

    DayMatrix *m_;
    QTimer longPress_;
    QTimer cellPress_;  // a long press on a cell
    // Set from a press on a header until the release, a pan beyond the slop or the long press
    // itself; the timer does nothing without it.
    std::optional<int> headerDay_;
    bool panning_ = false;
    // The bar values at the moment the pan began.
    int panH_ = 0, panV_ = 0;
    QPoint pressPos_, pressGlobal_;
    int lastX_ = 0;
    // Meaningful just while painting() holds: a normal release leaves the old position here, and
    // resetGesture sets it to -1.
    int paintIndex_ = -1;
};

// Paints the band row, week row, headers and cells from top to bottom, skipping the parts that the
// clip doesn't touch. It reads the configuration and the gesture state and changes neither, so a
// drag or stroke is a preview drawn over the unchanged data.
void DayMatrixCanvas::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    const QRect clip = event->rect();
    const bool dark = KvoInk::isDark();
    const KvoTokens &tokens = dark ? kvoDarkTokens : kvoLightTokens;
    p.fillRect(clip, QColor::fromRgba(tokens.surface));

    const DayMatrixConfig &cfg = m_->config_;
    const DayMatrixState &st = m_->state_;
    const int n = int(cfg.days.size());
    if (n == 0) return;
    const int w = cfg.dayWidth;
    const int off = offset();
    // Only the days in view are drawn.
    const int firstDay = std::clamp((clip.left() + off) / w, 0, n - 1);
    const int lastDay = std::clamp((clip.right() + off) / w, 0, n - 1);
    const auto xOf = [&](int day) { return day * w - off; };
    const QColor line = KvoInk::line();

    // Band row.
    if (clip.top() < DayMatrix::bandHeight) {
        QFont bandFont = text_size::sized(font(), 10.5);
        bandFont.setWeight(QFont::Black);
        const int firstBlock = cfg.days[firstDay].block;
        const int lastBlock = cfg.days[lastDay].block;
        for (int b = firstBlock; b <= lastBlock && b < int(m_->blocks_.size()); ++b) {
            const DayMatrix::Block &blk = m_->blocks_[b];
            const QRect r(xOf(blk.first), 0, blk.count * w, DayMatrix::bandHeight);
            // A dragged band stays in its place: it turns pale and its label gains the shift, such
            // as +2 or -1, once that isn't 0.
            const bool dragged = st.dragBlock == b && st.dragStep != 0;
            p.save();
            if (dragged) p.setOpacity(0.55);
            p.fillRect(r, bandColor(blk.type));
            if (!dragged) {
                // The accent strips are cut to the days in view, since a band can reach far beyond
                // them.
                const int from = std::max(blk.first, firstDay);
                const int to = std::min(blk.first + blk.count - 1, lastDay);
                for (int d = from; d <= to; ++d)
                    if (cfg.days[d].accent)
                        p.fillRect(QRect(xOf(d), DayMatrix::bandHeight - 5, w, 5),
                                   QColor::fromRgba(kAccent));
            }
            const bool isOff = blk.type == QLatin1String("off");
            const QColor ink = blk.type == QLatin1String("shoot") ? QColor(Qt::white)
                                                                   : QColor::fromRgba(kDarkText);
            const bool handles = cfg.onBand && !isOff;
            if (!isOff) {
                QString text = blk.label.toUpper();
                if (dragged)
                    text += QStringLiteral("  %1%2 nap")
                                .arg(st.dragStep > 0 ? QStringLiteral("+") : QString())
                                .arg(st.dragStep);
                p.setFont(bandFont);
                p.setPen(ink);
                const int pad = handles ? 14 : 6;
                // A band scrolled partly out at the left keeps its label at the view's edge, so
                // the label is read whole while any of the band shows.
                QRect tr = r.adjusted(pad, 0, -pad, -3);
                // For a band from x -100 with its right pixel at 29 and a padding of 14 the label
                // starts at 14. When the right pixel gets to 19 the start becomes 5, so the text
                // is squeezed against the band's end and not drawn beyond it.
                if (r.left() < 0) tr.setLeft(std::min(pad, r.right() - pad));
                p.setClipRect(r);
                const QString shown =
                    QFontMetrics(bandFont).elidedText(text, Qt::ElideRight, std::max(0, tr.width()));
                p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
                p.setClipping(false);
            }
            if (handles) {
                QColor c = ink;
                // The handles are faint until the mouse is over their band; an empty hoverBlock
                // equals no index.
                c.setAlphaF(st.hoverBlock == b ? 0.95 : 0.35);
                p.setRenderHint(QPainter::Antialiasing);
                const qreal cy = (DayMatrix::bandHeight - 3) / 2.0;
                drawChevron(p, QPointF(r.left() + 6.5, cy), true, c);
                // QRect's right() is the last pixel inside, so one is added to place both chevrons
                // equally far from the band's ends.
                drawChevron(p, QPointF(r.right() + 1 - 6.5, cy), false, c);
            }
            p.restore();
        }
    }

    // Week row.
    if (clip.top() < DayMatrix::headTop && clip.bottom() >= DayMatrix::bandHeight) {
        QFont f = text_size::sized(font(), 9);
        p.setFont(f);
        p.setPen(KvoInk::muted());
        int d = firstDay;
        // Back to the start of the run that holds the first day in view.
        while (d > 0 && cfg.days[d - 1].block == cfg.days[d].block &&
               cfg.days[d - 1].week == cfg.days[d].week)
            --d;
        while (d <= lastDay) {
            // The run is followed to its real end, past the last visible day if need be. With the
            // step back above, the label is centred on the whole run and scrolls with it instead
            // of wandering as days come into view. A run also ends where the block changes, so a
            // week shared by two bands is labelled in both.
            int e = d;
            while (e + 1 < n && cfg.days[e + 1].block == cfg.days[d].block &&
                   cfg.days[e + 1].week == cfg.days[d].week)
                ++e;
            if (cfg.days[d].phaseType != QLatin1String("off")) {
                const QRect r(xOf(d), DayMatrix::bandHeight, (e - d + 1) * w, DayMatrix::weekHeight);
                p.drawText(r, Qt::AlignCenter, QStringLiteral("W%1").arg(cfg.days[d].week));
            }
            d = e + 1;
        }
    }

    // Day headers.
    if (clip.top() < DayMatrix::cellsTop && clip.bottom() >= DayMatrix::headTop) {
        QFont f = text_size::sized(font(), 8.5);
        f.setBold(true);
        p.setFont(f);
        for (int d = firstDay; d <= lastDay; ++d) {
            const DayCol &col = cfg.days[d];
            const QRect r(xOf(d), DayMatrix::headTop, w, DayMatrix::headerHeight);
            // A holiday that falls on a weekend shows as a holiday.
            const QColor bg = col.holiday   ? QColor::fromRgba(kHoliday)
                              : col.weekend ? QColor::fromRgba(kWeekend)
                                            : QColor(Qt::white);
            p.fillRect(r, bg);
            p.setPen(col.holiday ? QColor(Qt::white) : QColor::fromRgba(kDarkText));
            const QDate day = col.day();
            p.drawText(r, Qt::AlignCenter,
                       QStringLiteral("%1.\n%2.").arg(day.month()).arg(day.day()));
            p.setPen(QPen(line, 1));
            // Each day draws its right and bottom edge alone; the left one comes from its
            // neighbour, which avoids double lines.
            p.drawLine(r.right(), r.top(), r.right(), r.bottom());
            p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
            if (day.day() == 1) {
                p.setPen(QPen(QColor::fromRgba(kMonthRule), 1.4));
                // Half of the 1.4 pen width is added so that the month's rule lies inside this
                // day's box.
                p.drawLine(QPointF(r.left() + 0.7, r.top()), QPointF(r.left() + 0.7, r.bottom() + 1));
            }
        }
    }

    // Cell lines.
    const int rows = int(cfg.rows.size());
    if (rows == 0 || clip.bottom() < DayMatrix::cellsTop) return;
    const auto first = rowAt(std::max(clip.top(), DayMatrix::cellsTop));
    // No row at the clip's top means it lies below the last one; starting at the row count then
    // skips the loop.
    const int firstRow = first ? *first : rows;
    for (int i = firstRow; i < rows; ++i) {
        const int top = DayMatrix::cellsTop + m_->rowTops_[i];
        // The tops don't fall from row to row, so nothing further down can be in the clip.
        if (top > clip.bottom()) break;
        const int h = m_->rowHeight(i);
        const DayMatrixRow &row = cfg.rows[i];
        const bool painted = st.paintRow == row.id;
        const int pFrom = std::min(st.paintStart, st.paintEnd);
        const int pTo = std::max(st.paintStart, st.paintEnd);
        for (int d = firstDay; d <= lastDay; ++d) {
            const DayCol &col = cfg.days[d];
            // Days under the current stroke show the stroke's value in place of the row's own; a
            // row without a value function counts as 0.
            const double value = (painted && d >= pFrom && d <= pTo) ? st.paintValue
                                 : row.value                         ? row.value(col)
                                                                     : 0.0;
            const QRect r(xOf(d), top, w, h);
            if (cfg.cellBuilder) {
                // The cell builder draws with the shared painter: the clip keeps it inside its
                // cell, and the restore undoes whatever pens or fonts it set.
                p.save();
                p.setClipRect(r);
                cfg.cellBuilder(p, row, col, value, r);
                p.restore();
            }
        }
    }
}

// ---- The matrix

DayMatrix::DayMatrix(DayMatrixConfig config, QWidget *parent)
    : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("DayMatrix"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Page 0 is the message for a missing date range and page 1 the grid; showsNoRange and rebuild
    // rely on this order.
    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_);

    noRange_ = new QLabel(pages_);
    noRange_->setObjectName(QStringLiteral("dayMatrixNoRange"));
    noRange_->setAlignment(Qt::AlignCenter);
    noRange_->setWordWrap(true);
    noRange_->setContentsMargins(24, 24, 24, 24);
    pages_->addWidget(noRange_);

    auto *grid = new QWidget(pages_);
    auto *gl = new QVBoxLayout(grid);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->setSpacing(0);
    scroll_ = new QScrollArea(grid);
    scroll_->setObjectName(QStringLiteral("dayMatrixScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content is stretched to the view's width, so the canvas gets what the labels leave over,
    // and the days are scrolled by the separate bar below.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll_);
    auto *cl = new QHBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    labels_ = new QWidget(content);
    labels_->setObjectName(QStringLiteral("dayMatrixLabels"));
    cl->addWidget(labels_, 0, Qt::AlignTop);
    canvas_ = new DayMatrixCanvas(this);
    canvas_->setParent(content);
    cl->addWidget(canvas_, 1);
    scroll_->setWidget(content);
    gl->addWidget(scroll_, 1);

    barRow_ = new QWidget(grid);
    auto *bl = new QHBoxLayout(barRow_);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(0);
    bl->addSpacing(config_.labelWidth);
    hbar_ = new QScrollBar(Qt::Horizontal, barRow_);
    hbar_->setObjectName(QStringLiteral("dayMatrixHBar"));
    bl->addWidget(hbar_, 1);
    gl->addWidget(barRow_);
    pages_->addWidget(grid);

    connect(hbar_, &QScrollBar::valueChanged, canvas_, [this] { canvas_->update(); });
    // A scroll position asked for before the range was wide enough is tried again here, and
    // forgotten once the bar accepts it.
    connect(hbar_, &QScrollBar::rangeChanged, this, [this] {
        if (!pendingH_) return;
        hbar_->setValue(*pendingH_);
        if (hbar_->value() == *pendingH_) pendingH_.reset();
    });
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (!pendingV_) return;
        verticalBar()->setValue(*pendingV_);
        if (verticalBar()->value() == *pendingV_) pendingV_.reset();
    });
    // The canvas's size decides the bar's range, so its resizes are watched in eventFilter.
    canvas_->installEventFilter(this);

    tipTimer_ = new QTimer(this);
    tipTimer_->setSingleShot(true);
    tipTimer_->setInterval(800);
    connect(tipTimer_, &QTimer::timeout, this, [this] {
        // Checked again when the time is up, as a tip would be in the way of a running drag.
        if (state_.hoverBlock && !state_.dragBlock)
            QToolTip::showText(QCursor::pos(), kestrova::tr(QStringLiteral(
                                                   "Széle: méretezés ⟷ · közepe: átmozgatás")),
                               canvas_);
    });

    retext();
    rebuild();
}

DayMatrix::~DayMatrix() = default;

// Replaces days and rows and keeps the rest of the configuration. The gesture is cancelled while
// its indices still fit the old lists.
void DayMatrix::setData(QList<DayCol> days, QList<DayMatrixRow> rows) {
    cancelGesture();
    config_.days = std::move(days);
    config_.rows = std::move(rows);
    rebuild();
}

void DayMatrix::setConfig(DayMatrixConfig config) {
    cancelGesture();
    config_ = std::move(config);
    rebuild();
}

// Brings one row up to date after its data changed, with as little work as possible: its cells are
// repainted and its label updated in place or replaced. An unknown id does nothing.
void DayMatrix::refreshRow(qint64 id) {
    int i = 0;
    while (i < int(config_.rows.size()) && config_.rows[i].id != id) ++i;
    if (i == int(config_.rows.size())) return;
    // A new height moves the rows below as well, so the tops and label positions have to be worked
    // out again for the whole matrix.
    if (rowTops_[i + 1] - rowTops_[i] != rowHeight(i)) {
        cancelGesture();
        rebuild();
        return;
    }
    if (config_.labelBuilder && i < int(rowLabels_.size())) {
        QWidget *shown = rowLabels_[i];
        // A true result means the label has refreshed itself and can stay; otherwise a new one is
        // built below. Its key is read again in both cases, because rebuild matches labels to rows
        // by the stored key.
        if (shown && config_.labelUpdate && config_.labelUpdate(shown, config_.rows[i])) {
            if (i < int(rowLabelKeys_.size()))
                rowLabelKeys_[i] = config_.labelKey ? config_.labelKey(config_.rows[i]) : QString();
            canvas_->updateLine(i);
            return;
        }
        if (QWidget *old = rowLabels_[i]) {
            old->hide();
            // Deleted later, not at once: the call may come from a signal of this very label.
            old->deleteLater();
        }
        rowLabels_[i] = nullptr;
        if (i < int(rowLabelKeys_.size()))
            rowLabelKeys_[i] = config_.labelKey ? config_.labelKey(config_.rows[i]) : QString();
        if (QWidget *label = config_.labelBuilder(config_.rows[i], labels_)) {
            label->setParent(labels_);
            label->setGeometry(0, cellsTop + rowTops_[i], config_.labelWidth, rowHeight(i));
            label->show();
            rowLabels_[i] = label;
        }
    }
    canvas_->updateLine(i);
}

// The row's own height if rowHeightOf gives one, else the common height, which is also the answer
// for a row out of range.
int DayMatrix::rowHeight(int row) const {
    if (row < 0 || row >= int(config_.rows.size())) return config_.rowHeight;
    if (config_.rowHeightOf)
        if (const auto h = config_.rowHeightOf(config_.rows[row])) return *h;
    return config_.rowHeight;
}

int DayMatrix::rowTop(int row) const {
    // Out-of-range rows are clamped; the row count itself gives the bottom of the last row.
    return rowTops_.empty() ? 0 : rowTops_[std::clamp(row, 0, int(rowTops_.size()) - 1)];
}

QWidget *DayMatrix::dayArea() const { return canvas_; }
QScrollBar *DayMatrix::verticalBar() const { return scroll_->verticalScrollBar(); }
bool DayMatrix::showsNoRange() const { return pages_->currentIndex() == 0; }

// Derives everything shown from the configuration. The row tops come before the labels, which are
// placed by them, and the labels are reused by key where possible, so a rebuild doesn't recreate
// each view.
void DayMatrix::rebuild() {
    // Blocks: the days carry their block index, from 0 in day order.
    blocks_.clear();
    // Days with blocks 0, 0, 1 give one block from day 0 with 2 days and one from day 2 with 1. A
    // skipped index gets a block of 0 days, which keeps positions equal to block numbers. A band
    // is painted as its first day plus its count, so the days of a block have to be adjacent.
    for (int i = 0; i < int(config_.days.size()); ++i) {
        const DayCol &d = config_.days[i];
        if (d.block < 0) continue;
        while (int(blocks_.size()) <= d.block) blocks_.push_back({i, 0, d.phaseType, d.phaseLabel});
        ++blocks_[d.block].count;
    }
    // Row tops.
    rowTops_.assign(1, 0);
    // Running sums of the heights: rows of 30 and 40 give 0, 30, 70.
    for (int i = 0; i < int(config_.rows.size()); ++i) rowTops_.push_back(rowTops_.back() + rowHeight(i));

    // Labels. The corner view is the caller's and outlives the box it sits in.
    if (config_.corner) {
        config_.corner->hide();
        // Moved out before the old corner box is deleted below, which would otherwise destroy the
        // view along with itself.
        config_.corner->setParent(this);
    }
    // The labels whose rows keep their key are kept for them; every other view goes.
    QMultiHash<QString, QWidget *> spare;
    QSet<QWidget *> kept;
    for (size_t i = 0; i < rowLabels_.size() && i < rowLabelKeys_.size(); ++i)
        if (rowLabels_[i] && !rowLabelKeys_[i].isEmpty()) {
            // Rows may share a key; the multi-hash then holds several labels under it, and each
            // take hands out one of them. A label with an empty key isn't reused.
            spare.insert(rowLabelKeys_[i], rowLabels_[i]);
            kept.insert(rowLabels_[i]);
        }
    // Removed views go once the event that led here has ended: one of them may have sent it.
    for (QWidget *child : labels_->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!kept.contains(child)) {
            child->hide();
            child->setParent(nullptr);
            child->deleteLater();
        }
    cornerBox_ = nullptr;
    const int total = cellsTop + rowTops_.back();
    labels_->setFixedSize(config_.labelWidth, total);
    cornerBox_ = new CornerBox(labels_);
    cornerBox_->setGeometry(0, headTop, config_.labelWidth, headerHeight);
    cornerBox_->show();
    if (config_.corner) {
        config_.corner->setParent(cornerBox_);
        config_.corner->adjustSize();
        // Limited to the box less its last pixel row and set at the bottom left, just above the
        // rule.
        const QSize s = config_.corner->sizeHint().boundedTo(QSize(config_.labelWidth, headerHeight - 1));
        config_.corner->setGeometry(0, headerHeight - 1 - s.height(), s.width(), s.height());
        config_.corner->show();
    }
    rowLabels_.assign(config_.rows.size(), nullptr);
    rowLabelKeys_.assign(config_.rows.size(), QString());
    for (int i = 0; i < int(config_.rows.size()); ++i) {
        if (!config_.labelBuilder) break;
        const QString key = config_.labelKey ? config_.labelKey(config_.rows[i]) : QString();
        // A reused label is placed anew but not refreshed, so the key has to differ whenever the
        // label should look different.
        QWidget *label = key.isEmpty() ? nullptr : spare.take(key);
        if (!label) label = config_.labelBuilder(config_.rows[i], labels_);
        // The builder may give no view; the row then keeps its null entry, so list positions still
        // match the rows.
        if (!label) continue;
        rowLabelKeys_[i] = key;
        label->setParent(labels_);
        label->setGeometry(0, cellsTop + rowTops_[i], config_.labelWidth, rowHeight(i));
        label->show();
        rowLabels_[i] = label;
    }
    // What is left belonged to rows that are gone or have another key.
    for (QWidget *unused : std::as_const(spare)) {
        unused->hide();
        unused->setParent(nullptr);
        unused->deleteLater();
    }
    canvas_->setMinimumHeight(total);
    canvas_->updateGeometry();
    pages_->setCurrentIndex(config_.days.isEmpty() ? 0 : 1);
    updateRange();
    canvas_->update();
}

void DayMatrix::retext() {
    noRange_->setText(kestrova::tr(
        QStringLiteral("Nincs dátumtartomány — állítsd be a projekt kezdő/végdátumát.")));
}

// The bar covers what doesn't fit: 60 days of 26 pixels are 1560, and a view of 600 leaves a range
// of 0 to 960. If everything fits, the range is 0 to 0.
void DayMatrix::updateRange() {
    const int full = config_.dayWidth * int(config_.days.size());
    const int view = std::max(0, canvas_->width());
    hbar_->setRange(0, std::max(0, full - view));
    hbar_->setPageStep(std::max(1, view));
    hbar_->setSingleStep(config_.dayWidth);
}

void DayMatrix::setHover(std::optional<int> block, bool edge) {
    if (block == state_.hoverBlock && edge == state_.hoverEdge) return;
    // True on coming from outside or from another band, so the tip's delay starts anew for each
    // band but not when the mouse goes from its edge to its middle.
    const bool entered = block && block != state_.hoverBlock;
    state_.hoverBlock = block;
    state_.hoverEdge = edge;
    canvas_->applyCursor(block, edge);
    if (entered) {
        tipTimer_->start();
    } else if (!block) {
        tipTimer_->stop();
    }
    canvas_->update(0, 0, canvas_->width(), bandHeight);
}

// Sets both bars, or remembers what they can't take yet. Asked for 400 while its range is still 0
// to 0, a bar stays at 0 and the 400 waits for the next range change.
void DayMatrix::restoreScroll(int horizontal, int vertical) {
    pendingH_ = horizontal;
    pendingV_ = vertical;
    hbar_->setValue(horizontal);
    verticalBar()->setValue(vertical);
    if (hbar_->value() == horizontal) pendingH_.reset();
    if (verticalBar()->value() == vertical) pendingV_.reset();
}

// Drops a drag, stroke, pan or pending long press without calling back. The canvas is repainted
// just for a drag or stroke, as the others leave nothing drawn.
void DayMatrix::cancelGesture() {
    const bool had = state_.dragBlock || state_.paintRow;
    state_.dragBlock.reset();
    state_.dragDistance = 0;
    state_.dragStep = 0;
    state_.paintRow.reset();
    state_.paintStart = state_.paintEnd = 0;
    state_.paintValue = 0;
    canvas_->resetGesture();
    if (had) canvas_->update();
}

// Runs a callback's task bound to this widget and counts it in waiting_ from before the launch
// until it ends.
void DayMatrix::await(QCoro::Task<> task) {
    ++waiting_;
    launchBound(this, QStringLiteral("day matrix"),
                [this, t = std::make_shared<QCoro::Task<>>(std::move(task))]() -> QCoro::Task<> {
                    QPointer<DayMatrix> self(this);
                    // The destructor lowers the count when the task throws as well as when it
                    // finishes, and skips it if the matrix was destroyed meanwhile.
                    struct Done {
                        QPointer<DayMatrix> m;
                        ~Done() {
                            if (m) --m->waiting_;
                        }
                    } done{self};
                    co_await std::move(*t);
                });
}

void DayMatrix::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) retext();
    QWidget::changeEvent(event);
}

bool DayMatrix::eventFilter(QObject *watched, QEvent *event) {
    // The event is just observed and still goes on to the canvas.
    if (watched == canvas_ && event->type() == QEvent::Resize) updateRange();
    return QWidget::eventFilter(watched, event);
}
