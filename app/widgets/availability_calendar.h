#pragma once

#include <QDate>
#include <QList>
#include <QRgb>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;

// One month of a location's availability: each day coloured by the entry that covers it
// (available, not available, uncertain), with month navigation. A tap on a day goes to the
// caller, which changes the list and hands it back with setAvailability().
//
// An availability entry is a map with "from" and "to" (day keys yyyy-MM-dd, in either order, both
// included), "status" ("ok", "no" or "maybe"; missing means "ok") and an optional "note".
class AvailabilityCalendar : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb okColor = 0xFF2E9E57;
    static constexpr QRgb noColor = 0xFFD24B4B;
    static constexpr QRgb maybeColor = 0xFF9AA0A8;

    AvailabilityCalendar(QList<QVariantMap> availability, std::function<void(QDate)> onDayTap,
                         int cellSize, QWidget *parent = nullptr);

    // A new list redraws the days; the month shown stays.
    void setAvailability(QList<QVariantMap> availability);
    const QList<QVariantMap> &availability() const { return availability_; }

    // The first day of the month shown; the current month when created.
    QDate month() const { return month_; }
    void showPreviousMonth();
    void showNextMonth();

    // The status of a day: that of the last entry covering it, "" when none does.
    static QString statusOf(const QList<QVariantMap> &entries, QDate day);
    // A date from "yyyy-mm-dd" (a time after the day is ignored; out-of-range values carry over
    // as a calendar does), or none.
    static std::optional<QDate> parseDate(const QVariant &value);
    // "Elérhető", "Nem elérhető", "Kérdéses" (translated) for "ok", "no", "maybe"; else "".
    static QString labelFor(const QString &status);
    // The colour of a status, none for any other text.
    static std::optional<QRgb> colorOf(const QString &status);

    // The day grid, and where a day's cell lies in it (empty when the day is not shown).
    QWidget *grid() const { return grid_; }
    QRect dayRect(QDate day) const;
    QString headerText() const;

private:
    friend class AvailabilityGrid;
    void refresh();

    QList<QVariantMap> availability_;
    std::function<void(QDate)> onDayTap_;
    int cellSize_;
    QDate month_;
    QLabel *header_;
    QToolButton *back_;
    QToolButton *forward_;
    QWidget *grid_;
};
