#pragma once

#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include "models/sec_location.h"
#include "models/security_line.h"
#include "models/security_params.h"

class QLabel;
class QScrollArea;

// The security page of a closed version: the unit rates, the guard lines of every place against
// the calendar days (a fixed left table beside a day grid that scrolls sideways on its own; both
// painted, one vertical scroll for both), the additional fees and the summary bar. Everything
// comes from the snapshot; nothing can be changed.
class VersionSecuPage : public QWidget {
    Q_OBJECT
public:
    VersionSecuPage(const QJsonObject &snapshot, double fxRate, QString fxCurrency, QWidget *parent = nullptr);

    // One line of the matrix: the guard line and its place; `first` on the place's first line.
    struct GuardRow {
        bool first = false;
        SecurityLine line;
        SecLocation loc;
        QString locNev;  // the joined pool location's name, when the row carries one
    };
    // What the page shows, computed from the snapshot.
    struct Plan {
        SecurityParams params;
        QList<SecLocation> locations;  // dated first, by date, then by creation, then by id
        QList<GuardRow> rows;
        QList<QDate> days;                                // the date columns
        QHash<QString, QString> labels;                   // day key -> "D1", "HOLD", "PREP", "WRAP", "OFF"
        QHash<qint64, QHash<QString, QString>> kinds;     // place id -> day key -> kind
        QList<double> daySums;                            // per date column, over every line
        double shifts = 0, dayShifts = 0, nightShifts = 0, baseShifts = 0;
        double linesTotal = 0, feesTotal = 0;
        QList<QJsonObject> fees;                          // by "sorrend"
        double grandTotal() const { return linesTotal + feesTotal; }
    };
    static Plan plan(const QJsonObject &snapshot);
    // A date as a day key: "yyyy-MM-dd".
    static QString dk(const QDate &date);

    const Plan &shown() const { return plan_; }
    QWidget *matrix() const { return matrix_; }
    QScrollArea *grid() const { return gridScroll_; }
    QLabel *emptyText() const { return empty_; }
    QWidget *feesBox() const { return fees_; }

private:
    Plan plan_;
    double fxRate_;
    QString fxCurrency_;
    QWidget *matrix_ = nullptr;
    QScrollArea *gridScroll_ = nullptr;
    QLabel *empty_ = nullptr;
    QWidget *fees_ = nullptr;
};
