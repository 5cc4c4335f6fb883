/*
 * Draws a shooting schedule as a run of small month grids, and supplies the month geometry, cell
 * painting and line icons that other calendars can use. setSchedule() stores the inputs, turns
 * them into a map from day key to colour and places the months for the current width; painting
 * then looks up each day in that map. One placement routine both answers the layout's height
 * questions and fills placed_, so measured and painted positions agree. placed_ depends on the
 * width and is rebuilt on a resize or a new schedule. showBig() puts a larger instance in a dialog
 * and waits for it to close.
 */
#include "widgets/mini_schedule_calendar.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPolygonF>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"

namespace month_grid {

// A ninth of the cell, kept fractional so that rounding errors don't add up across the columns; a
// cell of 36 gives a gap of 4.
qreal gap(int cellSize) {
    return cellSize / 9.0;
}

int rows(QDate firstOfMonth) {
    // Qt numbers Monday as 1, so this is the count of blank cells before day 1. Adding 6 before
    // the division rounds up: 31 days starting on a Saturday give (5 + 31 + 6) / 7 = 6 rows, 28
    // days starting on a Monday give 34 / 7 = 4.
    const int lead = firstOfMonth.dayOfWeek() - 1;
    return (lead + firstOfMonth.daysInMonth() + 6) / 7;
}

QSize gridSize(int cellSize, int rowCount) {
    // There is one gap fewer than there are cells: a cell of 36 with 5 rows is 7 * 36 + 6 * 4 =
    // 276 wide and 5 * 36 + 4 * 4 = 196 high. Rounding up keeps a fractional last cell inside, and
    // the max stops zero rows from adding a negative gap.
    const qreal g = gap(cellSize);
    return QSize(int(std::ceil(7 * cellSize + 6 * g)),
                 int(std::ceil(rowCount * cellSize + std::max(0, rowCount - 1) * g)));
}

QRectF cellRect(int cellSize, QDate day) {
    const QDate first(day.year(), day.month(), 1);
    // Zero-based position counted from the Monday of the first row. In a month starting on a
    // Saturday the 3rd has index 5 + 2 = 7, which is column 0 of the second row.
    const int index = first.dayOfWeek() - 1 + day.day() - 1;
    const qreal step = cellSize + gap(cellSize);
    return QRectF((index % 7) * step, (index / 7) * step, cellSize, cellSize);
}

const QStringList &weekdayLetters() {
    static const QStringList letters{
        QStringLiteral("H"), QStringLiteral("K"),   QStringLiteral("Sze"), QStringLiteral("Cs"),
        QStringLiteral("P"), QStringLiteral("Szo"), QStringLiteral("V")};
    return letters;
}

const QStringList &shortMonthNames() {
    static const QStringList names{
        QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("már"),
        QStringLiteral("ápr"), QStringLiteral("máj"), QStringLiteral("jún"),
        QStringLiteral("júl"), QStringLiteral("aug"), QStringLiteral("szep"),
        QStringLiteral("okt"), QStringLiteral("nov"), QStringLiteral("dec")};
    return names;
}

QColor neutralFill() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFF073B3B : 0xFFFFFFFF);
}

// A null fill means a neutral cell, and ink is then ignored. The painter's pen, brush and font are
// left changed, so callers set their own before drawing anything else.
void paintCell(QPainter &p, const QRectF &rect, int cellSize, int dayNumber, const QColor *fill,
               const QColor &ink) {
    const qreal radius = cellSize / 4.5;
    p.setRenderHint(QPainter::Antialiasing);
    if (fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(*fill);
        p.drawRoundedRect(rect, radius, radius);
    } else {
        p.setPen(QPen(KvoInk::line(), 1));
        p.setBrush(neutralFill());
        // A one-pixel pen straddles its path, so the outline is moved in by half a pixel to keep
        // the whole border inside the cell.
        p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    p.setFont(KvoFonts::font(KvoFonts::body(), 0.42 * cellSize, fill ? 700 : 400));
    p.setPen(fill ? ink : KvoInk::muted());
    p.drawText(rect, Qt::AlignCenter, QString::number(dayNumber));
}

namespace {

// Hands the draw callback a prepared painter and the logical size, so shapes can be written as
// fractions of that size. The pixmap holds twice the pixels at a device pixel ratio of 2:
// coordinates still run from 0 to size, but the icon stays sharp on high-density screens.
template <typename Draw>
QIcon lineIcon(const QColor &color, int size, Draw draw) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A tenth of the size, but at least 1.5 so that small icons keep a visible stroke: size 20
    // gives 2, size 12 gives 1.5.
    QPen pen(color, std::max(1.5, size / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p, qreal(size));
    // Painting has to end before the pixmap is handed to the icon.
    p.end();
    return QIcon(pixmap);
}

}  // namespace

QIcon chevronIcon(bool left, const QColor &color, int size) {
    return lineIcon(color, size, [left](QPainter &p, qreal s) {
        // x0 is the open end of both arms and x1 the tip, so the left chevron has its tip at the
        // smaller x.
        const qreal x0 = left ? 0.62 * s : 0.38 * s;
        const qreal x1 = left ? 0.36 * s : 0.64 * s;
        p.drawPolyline(
            QPolygonF{QPointF(x0, 0.22 * s), QPointF(x1, 0.5 * s), QPointF(x0, 0.78 * s)});
    });
}

QIcon calendarIcon(const QColor &color, int size) {
    return lineIcon(color, size, [](QPainter &p, qreal s) {
        p.drawRoundedRect(QRectF(0.14 * s, 0.22 * s, 0.72 * s, 0.64 * s), 0.08 * s, 0.08 * s);
        p.drawLine(QPointF(0.14 * s, 0.42 * s), QPointF(0.86 * s, 0.42 * s));
        p.drawLine(QPointF(0.34 * s, 0.12 * s), QPointF(0.34 * s, 0.28 * s));
        p.drawLine(QPointF(0.66 * s, 0.12 * s), QPointF(0.66 * s, 0.28 * s));
    });
}

QIcon expandIcon(const QColor &color, int size) {
    return lineIcon(color, size, [](QPainter &p, qreal s) {
        p.drawPolyline(QPolygonF{QPointF(0.56 * s, 0.18 * s), QPointF(0.82 * s, 0.18 * s),
                                 QPointF(0.82 * s, 0.44 * s)});
        p.drawLine(QPointF(0.82 * s, 0.18 * s), QPointF(0.56 * s, 0.44 * s));
        p.drawPolyline(QPolygonF{QPointF(0.44 * s, 0.82 * s), QPointF(0.18 * s, 0.82 * s),
                                 QPointF(0.18 * s, 0.56 * s)});
        p.drawLine(QPointF(0.18 * s, 0.82 * s), QPointF(0.44 * s, 0.56 * s));
    });
}

}  // namespace month_grid

namespace {

constexpr qreal titleSize = 13;

// Used for measuring in monthBlockHeight() and for drawing in paintEvent(); if the two used
// different fonts, the grid would drift out of its block.
QFont titleFont() {
    return KvoFonts::font(KvoFonts::body(), titleSize, 700);
}
QFont weekdayFont(int cellSize) {
    // Follows the cell size within limits: a cell of 20 would give 6 and is raised to 9, a cell of
    // 42 gives 12.6, and from 44 on it stays at 13.
    return KvoFonts::font(KvoFonts::body(), std::clamp(cellSize * 0.3, 9.0, 13.0), 700);
}
QFont legendFont() {
    return KvoFonts::font(KvoFonts::body(), 11, 400);
}

// The title of a month grid: "2025. már", with the five accented names translated.
QString monthTitle(QDate month) {
    QString name = month_grid::shortMonthNames().at(month.month() - 1);
    if (month.month() >= 3 && month.month() <= 7) name = kestrova::tr(name);
    return QString::number(month.year()) + QStringLiteral(". ") + name;
}

// Adds up the parts in the order paintEvent() draws them: title, two ninths of a cell, weekday
// row, one ninth, day grid. A changed distance has to be changed in both places, and dayRect()
// relies on the grid coming last.
int monthBlockHeight(int cellSize, QDate month) {
    const qreal title = QFontMetricsF(titleFont()).height();
    const qreal weekdays = QFontMetricsF(weekdayFont(cellSize)).height();
    return int(std::ceil(title + 2 * cellSize / 9.0 + weekdays + cellSize / 9.0 +
                         month_grid::gridSize(cellSize, month_grid::rows(month)).height()));
}

struct LegendEntry {
    QString label;
    QRgb color;
};

const QList<LegendEntry> &legendEntries() {
    static const QList<LegendEntry> entries{
        {QStringLiteral("PREP"), MiniScheduleCalendar::prepColor},
        {QStringLiteral("SHOOT"), MiniScheduleCalendar::shootColor},
        {QStringLiteral("HOLD"), MiniScheduleCalendar::holdColor},
        {QStringLiteral("WRAP"), MiniScheduleCalendar::wrapColor},
    };
    return entries;
}

// Lays the legend out in rows (gaps 10 across, 4 down) within `width`; paints it when a painter
// is given. Returns the height used.
int layoutLegend(int width, QPainter *p, QPoint origin) {
    const QFont font = legendFont();
    const QFontMetrics fm(font);
    const int rowHeight = std::max(11, fm.height());
    int x = 0, y = 0;
    for (const LegendEntry &e : legendEntries()) {
        const int w = 11 + 5 + fm.horizontalAdvance(e.label);
        // The first entry of a row is placed even when it is wider than the width; wrapping it
        // would only leave an empty row above.
        if (x > 0 && x + w > width) {
            x = 0;
            y += rowHeight + 4;
        }
        if (p) {
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(Qt::NoPen);
            p->setBrush(QColor::fromRgba(e.color));
            const QRectF square(origin.x() + x, origin.y() + y + (rowHeight - 11) / 2.0, 11, 11);
            p->drawRoundedRect(square, 3, 3);
            p->setFont(font);
            p->setPen(KvoInk::text2());
            p->drawText(QRect(origin.x() + x + 16, origin.y() + y, w - 16, rowHeight),
                        Qt::AlignLeft | Qt::AlignVCenter, e.label);
        }
        x += w + 10;
    }
    return y + rowHeight;
}

// Calls layoutLegend() without a painter to measure and with one to draw, so the height it reports
// fits the rows it paints.
class ScheduleLegend : public QWidget {
public:
    explicit ScheduleLegend(QWidget *parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layoutLegend(width, nullptr, {}); }
    QSize sizeHint() const override {
        return QSize(naturalWidth(), layoutLegend(naturalWidth(), nullptr, {}));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        layoutLegend(width(), &p, QPoint(0, 0));
    }

private:
    static int naturalWidth() {
        const QFontMetrics fm(legendFont());
        int w = 0;
        for (const LegendEntry &e : legendEntries()) w += 16 + fm.horizontalAdvance(e.label) + 10;
        // The loop counted a gap after the last entry too, so it comes off here. The entries then
        // end exactly on the edge, and as the wrap test is a strict comparison, they stay on one
        // row.
        return w - 10;
    }
};

}  // namespace

MiniScheduleCalendar::MiniScheduleCalendar(const ScheduleDays &days, int cellSize, bool showLegend,
                                           QWidget *parent)
    : QWidget(parent), cellSize_(std::max(1, cellSize)), showLegend_(showLegend) {
    // Narrower widgets wrap their months into more rows, so layouts must be told to ask
    // heightForWidth() rather than rely on the hint alone.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setSchedule(days);
}

void MiniScheduleCalendar::setSchedule(const ScheduleDays &days) {
    days_ = days;
    phases_ = phaseMap(days_);
    relayout();
}

QString MiniScheduleCalendar::dayKey(QDate day) {
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

QHash<QString, QRgb> MiniScheduleCalendar::phaseMap(const ScheduleDays &days) {
    QHash<QString, QRgb> map;
    if (!days.start.isValid()) return map;
    // Calendar days, never a multiple of 24 hours: across a clock change that would repeat or skip
    // a date.
    for (int i = 1; i <= days.prep; ++i) map.insert(dayKey(days.start.addDays(-i)), prepColor);
    // Hold days lengthen the window instead of using up shoot days. With a start on 10 March, prep
    // 2, shoot 3, holdCount 1 and wrap 1, prep covers 8 and 9 March, the window 10 to 13 and wrap
    // the 14th.
    const int window = days.shoot + days.holdCount;
    for (int i = 0; i < window; ++i) {
        const QString key = dayKey(days.start.addDays(i));
        // A hold key has an effect only inside the window; one that falls outside colours nothing.
        map.insert(key, days.hold.contains(key) ? holdColor : shootColor);
    }
    for (int i = 0; i < days.wrap; ++i)
        map.insert(dayKey(days.start.addDays(window + i)), wrapColor);
    return map;
}

QList<QDate> MiniScheduleCalendar::months(const ScheduleDays &days) {
    QList<QDate> out;
    if (!days.start.isValid()) return out;
    const QDate first = days.start.addDays(-std::max(0, days.prep));
    // The start is itself the first day of the window, hence the - 1. A start on 30 March with 3
    // shoot days and no hold or wrap ends on 1 April, so both March and April are listed.
    const QDate last = days.start.addDays(days.shoot + days.holdCount + days.wrap - 1);
    const QDate lastMonth(last.year(), last.month(), 1);
    for (QDate m(first.year(), first.month(), 1); m <= lastMonth; m = m.addMonths(1)) out.append(m);
    return out;
}

QWidget *MiniScheduleCalendar::legend(QWidget *parent) {
    return new ScheduleLegend(parent);
}

// Fills rows from left to right and wraps like text. With a null out it only measures, which lets
// the size methods ask about widths other than the current one.
int MiniScheduleCalendar::place(int width, QList<Placed> *out) const {
    if (!days_.start.isValid()) return 0;
    const QList<QDate> ms = months(days_);
    const int c = cellSize_;
    const int monthWidth = month_grid::gridSize(c, 1).width();
    const int hGap = int(std::round(0.8 * c));
    const int vGap = int(std::round(0.6 * c));
    int x = 0, y = 0, rowHeight = 0;
    for (const QDate &m : ms) {
        // With a cell of 36 a month is 276 wide and the gap 29, so two months need 581 and a width
        // of 580 wraps the second. A month at the start of a row is placed even if it doesn't fit.
        if (x > 0 && x + monthWidth > width) {
            x = 0;
            y += rowHeight + vGap;
            rowHeight = 0;
        }
        const int h = monthBlockHeight(c, m);
        if (out) out->append({m, QRect(x, y, monthWidth, h)});
        // Months differ in their number of weeks, so the next row starts below the tallest block
        // of this one.
        rowHeight = std::max(rowHeight, h);
        x += monthWidth + hGap;
    }
    int height = y + rowHeight;
    if (showLegend_) height += int(std::round(c / 3.0)) + layoutLegend(width, nullptr, {});
    return height;
}

// The month count may have changed, so the layout is told to ask for the size again. The width is
// held to at least 1 for a widget that has no size yet.
void MiniScheduleCalendar::relayout() {
    placed_.clear();
    place(std::max(1, width()), &placed_);
    updateGeometry();
    update();
}

// Only the positions depend on the current width. The size hints don't, so there is no need to
// notify the layout from inside its own resize.
void MiniScheduleCalendar::resizeEvent(QResizeEvent *) {
    placed_.clear();
    place(std::max(1, width()), &placed_);
}

int MiniScheduleCalendar::heightForWidth(int width) const {
    return place(width, nullptr);
}

QSize MiniScheduleCalendar::sizeHint() const {
    if (!days_.start.isValid()) return QSize(0, 0);
    const int n = int(months(days_).size());
    const int monthWidth = month_grid::gridSize(cellSize_, 1).width();
    // Up to three months side by side before wrapping.
    const int across = std::clamp(n, 1, 3);
    // Must round the gap as place() does. Three months with a cell of 36 give 3 * 276 + 2 * 29 =
    // 886, exactly what place() needs to keep them on one row.
    const int w = across * monthWidth + (across - 1) * int(std::round(0.8 * cellSize_));
    return QSize(w, place(w, nullptr));
}

QSize MiniScheduleCalendar::minimumSizeHint() const {
    if (!days_.start.isValid()) return QSize(0, 0);
    // One month's width puts the months in a single column, so the minimum height is that of the
    // whole column.
    const int w = month_grid::gridSize(cellSize_, 1).width();
    return QSize(w, place(w, nullptr));
}

QRect MiniScheduleCalendar::dayRect(QDate day) const {
    for (const Placed &pl : placed_) {
        if (pl.month.year() != day.year() || pl.month.month() != day.month()) continue;
        // The grid is the last part of a block, so its top is found by measuring up from the
        // block's end; QRect::bottom() is the last row inside, hence the + 1. Days without a phase
        // also get a rectangle, as long as their month is placed.
        const int gridTop = pl.rect.bottom() + 1 -
                            month_grid::gridSize(cellSize_, month_grid::rows(pl.month)).height();
        return month_grid::cellRect(cellSize_, day)
            .translated(pl.rect.left(), gridTop)
            .toAlignedRect();
    }
    return QRect();
}

void MiniScheduleCalendar::paintEvent(QPaintEvent *) {
    if (!days_.start.isValid()) return;
    QPainter p(this);
    const int c = cellSize_;
    const QFont title = titleFont();
    const QFont weekday = weekdayFont(c);
    const qreal titleH = QFontMetricsF(title).height();
    const qreal weekdayH = QFontMetricsF(weekday).height();
    const qreal step = c + month_grid::gap(c);
    int bottom = 0;
    for (const Placed &pl : placed_) {
        const QPointF o = pl.rect.topLeft();
        p.setFont(title);
        p.setPen(KvoInk::text2());
        p.drawText(QRectF(o.x(), o.y(), pl.rect.width(), titleH), Qt::AlignLeft | Qt::AlignVCenter,
                   monthTitle(pl.month));
        const qreal weekdayTop = o.y() + titleH + 2 * c / 9.0;
        p.setFont(weekday);
        p.setPen(KvoInk::faint());
        for (int i = 0; i < 7; ++i) {
            p.drawText(QRectF(o.x() + i * step, weekdayTop, c, weekdayH), Qt::AlignCenter,
                       kestrova::tr(month_grid::weekdayLetters().at(i)));
        }
        // These offsets repeat the sum in monthBlockHeight().
        const qreal gridTop = weekdayTop + weekdayH + c / 9.0;
        const int days = pl.month.daysInMonth();
        for (int d = 1; d <= days; ++d) {
            const QDate day(pl.month.year(), pl.month.month(), d);
            const QRectF r = month_grid::cellRect(c, day).translated(o.x(), gridTop);
            const auto it = phases_.constFind(dayKey(day));
            if (it == phases_.constEnd()) {
                month_grid::paintCell(p, r, c, d, nullptr, QColor());
            } else {
                const QColor fill = QColor::fromRgba(it.value());
                // Prep and wrap have light fills and need a dark number to stay readable; the
                // other two get white.
                const bool darkInk = it.value() == prepColor || it.value() == wrapColor;
                month_grid::paintCell(p, r, c, d, &fill,
                                      darkInk ? QColor::fromRgba(0xDE000000) : QColor(Qt::white));
            }
        }
        bottom = std::max(bottom, pl.rect.bottom() + 1);
    }
    // The same offset below the lowest block that place() adds to the height, so the legend lands
    // in the space reserved for it.
    if (showLegend_) layoutLegend(width(), &p, QPoint(0, bottom + int(std::round(c / 3.0))));
}

QCoro::Task<> MiniScheduleCalendar::showBig(QWidget *context, QDate start, int prep, int shoot,
                                            int wrap, int holdCount, QSet<QString> hold,
                                            QString title) {
    // The dialog can be destroyed together with its context while the coroutine is suspended. The
    // guarded pointer then turns null, and the check after the wait skips the deletion. context
    // itself isn't used after the wait.
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("scheduleBigView"));
    dialog->setWindowTitle(QStringLiteral("Naptárnézet — ") + title);
    auto *layout = new QVBoxLayout(dialog);
    auto *heading = new QLabel(dialog->windowTitle(), dialog);
    heading->setFont(KvoFonts::font(KvoFonts::body(), 17, 700));
    layout->addWidget(heading);

    const QWidget *window = context ? context->window() : nullptr;
    const QSize area = window ? window->size() : QSize(1000, 700);
    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedSize(int(area.width() * 0.8), int(area.height() * 0.7));
    auto *calendar = new MiniScheduleCalendar(
        ScheduleDays{start, prep, shoot, wrap, holdCount, std::move(hold)}, 42, true);
    // The calendar was created without a parent; the scroll area takes ownership of it here.
    scroll->setWidget(calendar);
    layout->addWidget(scroll);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *close = new QPushButton(kestrova::tr(QStringLiteral("Bezárás")), dialog);
    close->setObjectName(QStringLiteral("close"));
    close->setProperty(kvoButtonProperty, KvoButton::text);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    actions->addWidget(close);
    layout->addLayout(actions);

    dialog->open();
    co_await DialogFinished(dialog);
    if (dialog) dialog->deleteLater();
}
