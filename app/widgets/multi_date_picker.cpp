/*
 * Lets the user pick any number of days in a dialog that shows one month at a time. The dialog
 * holds the state, a set of day keys and the first day of the month on view, while its child grid
 * reads that state to paint and passes clicks back to toggle(). Each change of month or selection
 * ends in refresh(), which brings the title, count and grid up to date. The selection is kept
 * across months. show() opens the dialog, waits for it and returns the sorted days, or no value
 * when it wasn't accepted.
 */
#include "widgets/multi_date_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "l10n/i18n_runtime.h"
#include "theme/kvo_ink.h"
#include "l10n/app_localizations.h"
#include "theme/theme.h"
#include "widgets/dialog_wait.h"
#include "widgets/mini_schedule_calendar.h"

namespace {

constexpr int contentWidth = 340;
constexpr qreal cellWidth = contentWidth / 7.0;
constexpr qreal cellHeight = cellWidth / 1.1;

const QStringList &monthNames() {
    static const QStringList names{
        QStringLiteral("Január"),  QStringLiteral("Február"),   QStringLiteral("Március"),
        QStringLiteral("Április"), QStringLiteral("Május"),     QStringLiteral("Június"),
        QStringLiteral("Július"),  QStringLiteral("Augusztus"), QStringLiteral("Szeptember"),
        QStringLiteral("Október"), QStringLiteral("November"),  QStringLiteral("December")};
    return names;
}

// Whether the localisation in effect at the widget is the Hungarian one. Outside any localisation
// scope the interface language decides.
bool hungarianAt(const QWidget *widget) {
    try {
        return dynamic_cast<const AppLocalizationsHu *>(&AppLocalizations::of(widget)) != nullptr;
    } catch (const std::logic_error &) {
        return kestrova::appLang().value() == QLatin1String("hu");
    }
}

// The grid swaps this with backgroundColor() for selected days, so the two have to contrast in
// both themes.
QColor textColor() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFFE9F2F1 : 0xDE000000);
}
QColor backgroundColor() {
    return QColor::fromRgba(KvoInk::isDark() ? 0xFF073B3B : 0xFFFFFFFF);
}

}  // namespace

// Paints the month and handles its clicks without keeping any state of its own. The owner is also
// the Qt parent, which deletes the grid, so the pointer is not owned here.
class MultiDateGrid : public QWidget {
public:
    explicit MultiDateGrid(MultiDatePicker *owner) : QWidget(owner), owner_(owner) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const int rows = month_grid::rows(owner_->month_);
        // The height follows the month: 5 rows give 220.8, rounded up to 221. That is why
        // refresh() has to call updateGeometry().
        return QSize(contentWidth, int(std::ceil(rows * cellHeight)));
    }

    // Gives a null rectangle for a day outside the month on view. The index relies on month_ being
    // the first of its month: if that is a Wednesday, the 6th has index 2 + 5 = 7 and starts the
    // second row.
    QRectF cell(QDate day) const {
        const QDate first = owner_->month_;
        if (day.year() != first.year() || day.month() != first.month()) return QRectF();
        const int index = first.dayOfWeek() - 1 + day.day() - 1;
        return QRectF((index % 7) * cellWidth, (index / 7) * cellHeight, cellWidth, cellHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QDate m = owner_->month_;
        const QDate today = QDate::currentDate();
        const QFont regular = KvoFonts::font(KvoFonts::body(), 13, 400);
        const QFont bold = KvoFonts::font(KvoFonts::body(), 13, 700);
        for (int d = 1; d <= m.daysInMonth(); ++d) {
            const QDate day(m.year(), m.month(), d);
            const QRectF box = cell(day).adjusted(2, 2, -2, -2);
            const bool selected = owner_->isSelected(day);
            if (selected) {
                p.setPen(Qt::NoPen);
                p.setBrush(textColor());
                p.drawRoundedRect(box, 8, 8);
                p.setPen(backgroundColor());
                p.setFont(bold);
            } else {
                // Today gets an outline only while unselected, as the selected fill takes its
                // place.
                if (day == today) {
                    p.setPen(QPen(textColor(), 1));
                    p.setBrush(Qt::NoBrush);
                    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
                }
                p.setPen(textColor());
                p.setFont(regular);
            }
            p.drawText(box, Qt::AlignCenter, QString::number(d));
        }
    }

    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton) return;
        const QDate m = owner_->month_;
        // Tests the same rectangles that cell() gives the painter, so clicks on blank cells change
        // nothing. QRectF::contains() includes the edges, so a point on a shared border goes to
        // the earlier day.
        for (int d = 1; d <= m.daysInMonth(); ++d) {
            const QDate day(m.year(), m.month(), d);
            if (cell(day).contains(event->position())) {
                owner_->toggle(day);
                return;
            }
        }
    }

private:
    MultiDatePicker *owner_;
};

MultiDatePicker::MultiDatePicker(const QList<QDate> &initial, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("multiDatePicker"));
    for (const QDate &day : initial) {
        // Invalid dates are left out, and repeated days fall together into one key.
        if (day.isValid()) selected_.insert(key(day));
    }
    // The first entry picks the month to open on, even if it isn't the earliest; an empty list or
    // an invalid first entry falls back to today.
    const QDate first =
        !initial.isEmpty() && initial.first().isValid() ? initial.first() : QDate::currentDate();
    month_ = QDate(first.year(), first.month(), 1);

    const bool hu = hungarianAt(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);

    auto *header = new QHBoxLayout;
    auto makeNav = [this](bool left, const char *name) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setIcon(month_grid::chevronIcon(left, textColor(), 20));
        button->setIconSize(QSize(20, 20));
        button->setAutoRaise(true);
        return button;
    };
    QToolButton *back = makeNav(true, "previousMonth");
    QToolButton *forward = makeNav(false, "nextMonth");
    connect(back, &QToolButton::clicked, this, &MultiDatePicker::showPreviousMonth);
    connect(forward, &QToolButton::clicked, this, &MultiDatePicker::showNextMonth);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("monthTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(KvoFonts::font(KvoFonts::body(), 15, 700));
    header->addWidget(back);
    header->addWidget(title_, 1);
    header->addWidget(forward);
    layout->addLayout(header);

    auto *weekdays = new QHBoxLayout;
    weekdays->setSpacing(0);
    for (const QString &letter : month_grid::weekdayLetters()) {
        auto *label = new QLabel(letter, this);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(KvoFonts::font(KvoFonts::body(), 11, 400));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, KvoInk::muted());
        label->setPalette(palette);
        label->setFixedWidth(int(cellWidth));
        weekdays->addWidget(label);
    }
    weekdays->addStretch();
    layout->addLayout(weekdays);

    grid_ = new MultiDateGrid(this);
    layout->addWidget(grid_, 0, Qt::AlignLeft);

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    count_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    count_->setFont(KvoFonts::font(KvoFonts::body(), 12, 400));
    QPalette palette = count_->palette();
    palette.setColor(QPalette::WindowText, KvoInk::text2());
    count_->setPalette(palette);
    // countText() reads the language back from this property, so it has to be set before the
    // refresh() at the end of the constructor.
    count_->setProperty("hungarian", hu);
    layout->addWidget(count_);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new QPushButton(hu ? QStringLiteral("Mégse") : QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty(kvoButtonProperty, KvoButton::text);
    auto *save = new QPushButton(hu ? QStringLiteral("Mentés") : QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("save"));
    save->setProperty(kvoButtonProperty, KvoButton::filled);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(cancel);
    actions->addWidget(save);
    layout->addLayout(actions);

    // Has to come last, since it uses title_, count_ and grid_.
    refresh();
}

// Parts are not padded with zeros, so 7 March 2025 becomes 2025-3-7. These keys don't match those
// of MiniScheduleCalendar::dayKey(), which gives 2025-03-07.
QString MultiDatePicker::key(QDate day) {
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

QList<QDate> MultiDatePicker::selectedDays() const {
    QList<QDate> days;
    days.reserve(selected_.size());
    for (const QString &k : selected_) {
        // Reverses key(), relying on its order of year, month and day.
        const QStringList parts = k.split(QLatin1Char('-'));
        days.append(QDate(parts.at(0).toInt(), parts.at(1).toInt(), parts.at(2).toInt()));
    }
    // Puts the days in date order, whatever order the keys come out in.
    std::sort(days.begin(), days.end());
    return days;
}

QString MultiDatePicker::monthTitle() const {
    return kestrova::tr(monthNames().at(month_.month() - 1)) + QLatin1Char(' ') +
           QString::number(month_.year());
}

QString MultiDatePicker::countText() const {
    const bool hu = count_->property("hungarian").toBool();
    return QString::number(selected_.size()) + QLatin1Char(' ') +
           (hu ? QStringLiteral("nap") : QStringLiteral("days"));
}

void MultiDatePicker::showPreviousMonth() {
    // month_ stays on day 1, which every month has, so stepping never has to shorten the day.
    month_ = month_.addMonths(-1);
    refresh();
}

void MultiDatePicker::showNextMonth() {
    month_ = month_.addMonths(1);
    refresh();
}

void MultiDatePicker::toggle(QDate day) {
    const QString k = key(day);
    // remove() reports whether the key was there, so one lookup decides between taking the day out
    // and adding it.
    if (!selected_.remove(k)) selected_.insert(k);
    refresh();
}

// The rectangle is in the grid's coordinates, not the dialog's, and null for a day outside the
// month on view.
QRect MultiDatePicker::dayRect(QDate day) const {
    return static_cast<MultiDateGrid *>(grid_)->cell(day).toAlignedRect();
}

void MultiDatePicker::refresh() {
    title_->setText(monthTitle());
    count_->setText(countText());
    // Months can differ in their number of rows, so the layout has to ask for the size again; a
    // repaint alone would keep the old height.
    grid_->updateGeometry();
    grid_->update();
}

QCoro::Task<std::optional<QList<QDate>>> MultiDatePicker::show(QWidget *context,
                                                               QList<QDate> initial) {
    QPointer<MultiDatePicker> dialog = new MultiDatePicker(initial, context);
    dialog->open();
    const int code = co_await DialogFinished(dialog);
    // Stays without a value when the dialog is cancelled or destroyed during the wait. Accepting
    // with nothing selected gives an empty list instead, so callers can tell the two apart.
    std::optional<QList<QDate>> chosen;
    if (dialog) {
        if (code == QDialog::Accepted) chosen = dialog->selectedDays();
        dialog->deleteLater();
    }
    co_return chosen;
}

// Not a coroutine itself: it drops the times and hands its own list by value to the other
// overload, so the reference to initial isn't needed once this returns. An invalid entry becomes
// an invalid date, which the constructor leaves out.
QCoro::Task<std::optional<QList<QDate>>> MultiDatePicker::show(QWidget *context,
                                                               const QList<QDateTime> &initial) {
    QList<QDate> days;
    days.reserve(initial.size());
    for (const QDateTime &value : initial) days.append(value.date());
    return show(context, days);
}
