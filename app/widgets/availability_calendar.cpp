/*
 * Draws a month of days coloured by the availability entries that cover them, and passes a tapped
 * day to the caller's callback. The outer widget holds the entries, the month shown and the cell
 * size, and the grid reads them through its owner pointer whenever it paints, measures or looks up
 * a tap. A change of month must go through refresh(), because the header text and the grid's size
 * depend on it too. The static functions turn entry text into dates, a status and a colour without
 * using a widget.
 */
#include "widgets/availability_calendar.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"
#include "theme/theme.h"
#include "widgets/mini_schedule_calendar.h"

namespace {

// The size is three tenths of the cell, held between 9 and 13: a cell of 36 gives 10.8, one of 20
// gives 9 and one of 50 gives 13.
QFont weekdayFont(int cellSize) {
    return KvoFonts::font(KvoFonts::body(), std::clamp(cellSize * 0.3, 9.0, 13.0), 700);
}

QString navStyle() {
    QColor press = KvoInk::text2();
    press.setAlphaF(0.14);
    return QStringLiteral(
               "QToolButton { border: none; border-radius: 6px; padding: 3px; "
               "background: transparent; } QToolButton:pressed { background: %1; }")
        .arg(press.name(QColor::HexArgb));
}

}  // namespace

// The weekday letters and day cells of the month shown; taps report the day under the pointer.
class AvailabilityGrid : public QWidget {
public:
    explicit AvailabilityGrid(AvailabilityCalendar *owner) : QWidget(owner), owner_(owner) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Two ninths of a cell, the letter row and one more ninth: a cell of 36 leaves 8 above the
    // letters and 4 below. paintEvent() repeats the first part and the font when it places the
    // letters, so the two must change together.
    qreal gridTop() const {
        const int c = owner_->cellSize_;
        return 2 * c / 9.0 + QFontMetricsF(weekdayFont(c)).height() + c / 9.0;
    }

    QSize sizeHint() const override {
        const int c = owner_->cellSize_;
        const QSize g = month_grid::gridSize(c, month_grid::rows(owner_->month_));
        return QSize(g.width(), int(std::ceil(gridTop())) + g.height());
    }

    // Painting keeps the fractional cell, while this rounds it outwards to whole pixels; a day of
    // another month gives a null rectangle.
    QRect dayRect(QDate day) const {
        const QDate m = owner_->month_;
        if (day.year() != m.year() || day.month() != m.month()) return QRect();
        return month_grid::cellRect(owner_->cellSize_, day)
            .translated(0, gridTop())
            .toAlignedRect();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const int c = owner_->cellSize_;
        const qreal step = c + month_grid::gap(c);
        const QFont weekday = weekdayFont(c);
        const qreal weekdayH = QFontMetricsF(weekday).height();
        p.setFont(weekday);
        p.setPen(KvoInk::faint());
        for (int i = 0; i < 7; ++i) {
            p.drawText(QRectF(i * step, 2 * c / 9.0, c, weekdayH), Qt::AlignCenter,
                       month_grid::weekdayLetters().at(i));
        }
        const QDate m = owner_->month_;
        for (int d = 1; d <= m.daysInMonth(); ++d) {
            const QDate day(m.year(), m.month(), d);
            const QRectF r = month_grid::cellRect(c, day).translated(0, gridTop());
            // The status is worked out from the entry list on each paint, so nothing has to be
            // recomputed when the list changes. An uncovered day and an unknown status both come
            // out without a colour and take the plain cell below.
            const auto color = AvailabilityCalendar::colorOf(
                AvailabilityCalendar::statusOf(owner_->availability_, day));
            if (color) {
                const QColor fill = QColor::fromRgba(*color);
                month_grid::paintCell(p, r, c, d, &fill, Qt::white);
            } else {
                month_grid::paintCell(p, r, c, d, nullptr, QColor());
            }
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton) return;
        const QDate m = owner_->month_;
        for (int d = 1; d <= m.daysInMonth(); ++d) {
            const QDate day(m.year(), m.month(), d);
            if (dayRect(day).contains(event->position().toPoint())) {
                // The place where the button is released decides the day, and nothing of this
                // widget is used after the call.
                if (owner_->onDayTap_) owner_->onDayTap_(day);
                return;
            }
        }
    }

private:
    AvailabilityCalendar *owner_;
};

AvailabilityCalendar::AvailabilityCalendar(QList<QVariantMap> availability,
                                           std::function<void(QDate)> onDayTap, int cellSize,
                                           QWidget *parent)
    : QWidget(parent),
      availability_(std::move(availability)),
      onDayTap_(std::move(onDayTap)),
      cellSize_(std::max(1, cellSize)) {
    const QDate today = QDate::currentDate();
    // Staying on the first of the month lets addMonths() step cleanly: one month back from 31
    // March would land on the last day of February, and later steps would keep that day number.
    month_ = QDate(today.year(), today.month(), 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("monthTitle"));
    header_->setFont(KvoFonts::font(KvoFonts::body(), 13, 700));
    QPalette palette = header_->palette();
    palette.setColor(QPalette::WindowText, KvoInk::text2());
    header_->setPalette(palette);
    headerRow->addWidget(header_);
    headerRow->addStretch();
    auto makeNav = [this](bool left, const char *name) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setIcon(month_grid::chevronIcon(left, KvoInk::text2(), 18));
        button->setIconSize(QSize(18, 18));
        button->setStyleSheet(navStyle());
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    back_ = makeNav(true, "previousMonth");
    forward_ = makeNav(false, "nextMonth");
    connect(back_, &QToolButton::clicked, this, &AvailabilityCalendar::showPreviousMonth);
    connect(forward_, &QToolButton::clicked, this, &AvailabilityCalendar::showNextMonth);
    headerRow->addWidget(back_);
    headerRow->addWidget(forward_);
    layout->addLayout(headerRow);
    grid_ = new AvailabilityGrid(this);
    layout->addWidget(grid_, 0, Qt::AlignLeft);
    refresh();
}

void AvailabilityCalendar::setAvailability(QList<QVariantMap> availability) {
    availability_ = std::move(availability);
    // The grid's size does not depend on the entries, so a new list needs a repaint but no new
    // layout.
    grid_->update();
}

void AvailabilityCalendar::showPreviousMonth() {
    month_ = month_.addMonths(-1);
    refresh();
}

void AvailabilityCalendar::showNextMonth() {
    month_ = month_.addMonths(1);
    refresh();
}

QString AvailabilityCalendar::headerText() const {
    return QString::number(month_.year()) + QStringLiteral(". ") +
           kestrova::tr(month_grid::shortMonthNames().at(month_.month() - 1));
}

void AvailabilityCalendar::refresh() {
    header_->setText(headerText());
    // Months differ in their number of week rows, and the grid's fixed size policy follows
    // sizeHint(), so the layout has to ask for it again.
    grid_->updateGeometry();
    grid_->update();
}

QRect AvailabilityCalendar::dayRect(QDate day) const {
    // The cast holds because the constructor puts an AvailabilityGrid in grid_.
    return static_cast<AvailabilityGrid *>(grid_)->dayRect(day);
}

std::optional<QDate> AvailabilityCalendar::parseDate(const QVariant &value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QStringList parts = value.toString().split(QLatin1Char('-'));
    // More than three parts are fine, since a time zone such as -05:00 adds a dash.
    if (parts.size() < 3) return std::nullopt;
    bool okYear = false, okMonth = false, okDay = false;
    const int year = parts.at(0).toInt(&okYear);
    const int month = parts.at(1).toInt(&okMonth);
    // Two characters drop a time that follows: "2024-02-30T10:00" gives 30, which becomes 1
    // February plus 29 days, 1 March 2024. A one-digit day works only when nothing follows it, as
    // "5T" is not a number.
    const int day = parts.at(2).left(2).toInt(&okDay);
    if (!okYear || !okMonth || !okDay) return std::nullopt;
    // Out-of-range months and days carry over: month 13 is January of the next year, 30 February
    // is the first days of March.
    const QDate first(year, 1, 1);
    if (!first.isValid()) return std::nullopt;
    const QDate date = first.addMonths(month - 1).addDays(qint64(day) - 1);
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString AvailabilityCalendar::statusOf(const QList<QVariantMap> &entries, QDate day) {
    QString result;
    // There is no early exit, so a later entry overrides an earlier one: with "ok" for days 1 to
    // 10 and then "no" for 5 to 6, day 5 is "no".
    for (const QVariantMap &entry : entries) {
        const auto from = parseDate(entry.value(QStringLiteral("from")));
        const auto to = parseDate(entry.value(QStringLiteral("to")));
        if (!from || !to) continue;
        const QDate first = std::min(*from, *to);
        const QDate last = std::max(*from, *to);
        if (day < first || day > last) continue;
        const QVariant status = entry.value(QStringLiteral("status"));
        // Only a missing or null status counts as "ok"; an empty text is kept and hides what an
        // earlier entry said.
        result = (!status.isValid() || status.isNull()) ? QStringLiteral("ok") : status.toString();
    }
    return result;
}

QString AvailabilityCalendar::labelFor(const QString &status) {
    if (status == QLatin1String("ok")) return kestrova::tr(QStringLiteral("Elérhető"));
    if (status == QLatin1String("no")) return kestrova::tr(QStringLiteral("Nem elérhető"));
    if (status == QLatin1String("maybe")) return kestrova::tr(QStringLiteral("Kérdéses"));
    return QString();
}

std::optional<QRgb> AvailabilityCalendar::colorOf(const QString &status) {
    if (status == QLatin1String("ok")) return okColor;
    if (status == QLatin1String("no")) return noColor;
    if (status == QLatin1String("maybe")) return maybeColor;
    return std::nullopt;
}
