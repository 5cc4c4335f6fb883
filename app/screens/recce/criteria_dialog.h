#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "models/recce_stop.h"
#include "services/recce/route_plan.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// What the criteria dialog edits: the hours-per-day and minutes-per-location texts, and per stop
// its chosen day and its pinned time text, in the order of the stops.
class CriteriaDialogState {
public:
    CriteriaDialogState(const QList<RecceStop> &stops, double visitDefault);

    // A whole number of minutes without decimals ("45"), any other with them ("37.5").
    static QString minutesText(double minutes);
    // The text with "," read as ".", or `fallback` when it is no number.
    static double readNumber(const QString &text, double fallback);

    // A day chosen or a time that is not blank for any stop.
    bool anyPinned() const;
    void clearAll();
    // The days the day choice offers: 1 to 7, and up to the largest stored pin beyond that.
    int dayCount() const { return dayCount_; }
    // The answer: hours per day (8 when unreadable), minutes per location (45 when
    // unreadable) and for every listed stop its trimmed time (none when blank) and its day.
    RoutePlan::Criteria result() const;
    // Whether the hours per day are above 0 (at most 24) and the minutes per location at least
    // 0, unreadable text counting as its default; the plan is refused otherwise.
    bool hoursValid() const;
    bool visitValid() const;

    QString hours = QStringLiteral("8");
    QString visit;
    QList<qint64> order;
    QMap<qint64, QString> names;
    QMap<qint64, std::optional<int>> nap;
    QMap<qint64, QString> ido;

private:
    int dayCount_ = 7;
};

// "Optimális útvonal": the hours per day, the minutes per location, and per stop the day or time
// it must keep. Accepted with "Optimális útvonal" (the answer is then `criteria()`), rejected
// with "Mégse" or when dismissed.
class CriteriaDialog : public QDialog {
    Q_OBJECT
public:
    CriteriaDialog(const QList<RecceStop> &stops, double visitDefault, QWidget *parent);

    CriteriaDialogState &state() { return state_; }
    RoutePlan::Criteria criteria() const { return state_.result(); }

    QLineEdit *hoursField() const { return hours_; }
    QLineEdit *visitField() const { return visit_; }
    QComboBox *dayChoice(qint64 stopId) const { return days_.value(stopId); }
    QLineEdit *timeField(qint64 stopId) const { return times_.value(stopId); }
    QPushButton *clearAllButton() const { return clearAll_; }

private:
    void refresh();

    CriteriaDialogState state_;
    bool hu_ = true;
    QLineEdit *hours_ = nullptr;
    QLineEdit *visit_ = nullptr;
    QMap<qint64, QComboBox *> days_;
    QMap<qint64, QLineEdit *> times_;
    QMap<qint64, QAction *> pinMarks_;
    QPushButton *clearAll_ = nullptr;
    QPushButton *plan_ = nullptr;
};
