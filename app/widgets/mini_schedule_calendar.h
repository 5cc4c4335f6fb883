#pragma once

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QRgb>
#include <QSet>
#include <QString>
#include <QWidget>

class QPainter;

// The inputs of a location's shooting schedule as the calendars draw it: the shoot start (a null
// date means none), the day counts, and the keys of the chosen hold days.
struct ScheduleDays {
    QDate start;
    int prep = 0;
    int shoot = 0;
    int wrap = 0;
    int holdCount = 0;
    QSet<QString> hold;
};

// Small month calendars of a location's shooting schedule: prep, shoot, hold and wrap days around
// the shoot start, coloured per day, over every month the schedule spans. Holds no state of its
// own: setSchedule() draws it anew. With no start it draws nothing and takes no space.
class MiniScheduleCalendar : public QWidget {
    Q_OBJECT
public:
    // Phase colours, the same in both themes.
    static constexpr QRgb prepColor = 0xFFF5D77A;
    static constexpr QRgb shootColor = 0xFFE0142F;
    static constexpr QRgb holdColor = 0xFF7FA8E8;
    static constexpr QRgb wrapColor = 0xFFF5A860;

    MiniScheduleCalendar(const ScheduleDays &days, int cellSize, bool showLegend,
                         QWidget *parent = nullptr);

    void setSchedule(const ScheduleDays &days);
    const ScheduleDays &schedule() const { return days_; }
    int cellSize() const { return cellSize_; }
    bool showsLegend() const { return showLegend_; }

    // Day key -> phase colour. Written prep, then the shoot window (hold or shoot), then wrap, a
    // later write for a key replacing an earlier one. Empty without a start.
    static QHash<QString, QRgb> phaseMap(const ScheduleDays &days);
    // The first day of every month drawn, in order.
    static QList<QDate> months(const ScheduleDays &days);
    // The day key of a date: yyyy-MM-dd, the key hold days are stored with.
    static QString dayKey(QDate day);

    // The legend of the four phases ("PREP", "SHOOT", "HOLD", "WRAP"), flowing in rows.
    static QWidget *legend(QWidget *parent = nullptr);

    // Opens a dialog with a large copy of the calendar; completes when it closes.
    static QCoro::Task<> showBig(QWidget *context, QDate start, int prep, int shoot, int wrap,
                                 int holdCount, QSet<QString> hold, QString title);

    // Where a day's cell is drawn, in this widget's coordinates (empty when not drawn).
    QRect dayRect(QDate day) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Placed {
        QDate month;
        QRect rect;
    };
    // Places the month grids for the width; returns the height used (legend included).
    int place(int width, QList<Placed> *out) const;
    void relayout();

    ScheduleDays days_;
    int cellSize_;
    bool showLegend_;
    QHash<QString, QRgb> phases_;
    QList<Placed> placed_;
};

// Geometry and painting shared by the schedule calendar and the availability calendar: a month
// grid of seven columns, Monday first.
namespace month_grid {

qreal gap(int cellSize);
// Rows of day cells the month needs.
int rows(QDate firstOfMonth);
QSize gridSize(int cellSize, int rows);
// The cell of `day` in a grid whose top-left is at the origin.
QRectF cellRect(int cellSize, QDate day);
// The weekday letters, Monday first: "H", "K", "Sze", "Cs", "P", "Szo", "V".
const QStringList &weekdayLetters();
// Short month names, index 0 = January.
const QStringList &shortMonthNames();
// The neutral fill of an unmarked day cell in the theme in effect.
QColor neutralFill();
// Draws one day cell: filled (bold number in `ink`, no border) or neutral (muted number, border).
void paintCell(QPainter &p, const QRectF &rect, int cellSize, int dayNumber, const QColor *fill,
               const QColor &ink);
// Line icons drawn in `color`, `size` pixels square: a chevron pointing left or right, a calendar
// page, and two arrows pointing apart (a larger view).
QIcon chevronIcon(bool left, const QColor &color, int size);
QIcon calendarIcon(const QColor &color, int size);
QIcon expandIcon(const QColor &color, int size);

}  // namespace month_grid
