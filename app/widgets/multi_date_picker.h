#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;

// A dialog for picking any number of single days, in any months, on a month calendar.
class MultiDatePicker : public QDialog {
    Q_OBJECT
public:
    // Opens the picker on the month of the first of `initial` (in list order; the current month
    // when empty) with those days selected. Completes with the chosen days sorted ascending
    // (possibly none) when the user saves, or with no value when the dialog is cancelled or
    // dismissed.
    static QCoro::Task<std::optional<QList<QDate>>> show(QWidget *context, QList<QDate> initial);
    // Only the date of each value counts, as the value gives it (no conversion to local time).
    static QCoro::Task<std::optional<QList<QDate>>> show(QWidget *context,
                                                         const QList<QDateTime> &initial);

    MultiDatePicker(const QList<QDate> &initial, QWidget *parent);

    // The chosen days as dates, sorted ascending (the order of selection does not matter).
    QList<QDate> selectedDays() const;
    QDate month() const { return month_; }
    int selectedCount() const { return int(selected_.size()); }
    bool isSelected(QDate day) const { return selected_.contains(key(day)); }
    QString monthTitle() const;
    QString countText() const;

    void showPreviousMonth();
    void showNextMonth();
    void toggle(QDate day);

    // The day grid and where a day of the shown month lies in it.
    QWidget *grid() const { return grid_; }
    QRect dayRect(QDate day) const;

private:
    friend class MultiDateGrid;
    // The selection key of a day: year-month-day without leading zeros (2025-3-7).
    static QString key(QDate day);
    void refresh();

    QSet<QString> selected_;
    QDate month_;
    QLabel *title_;
    QLabel *count_;
    QWidget *grid_;
};
