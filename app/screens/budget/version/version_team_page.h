#pragma once

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "models/budget_phase.h"
#include "models/day_col.h"
#include "models/team_member.h"

class DayMatrix;
class QLabel;

// The crew plan page of a closed version: the phase chips, the read-only day grid of the
// day-rate crew (day rate, plan days and cost beside each name), the lump-sum crew's chips and
// the total labour. Everything comes from the snapshot; nothing can be changed.
class VersionTeamPage : public QWidget {
    Q_OBJECT
public:
    VersionTeamPage(const QJsonObject &snapshot, double fxRate, QString fxCurrency, QWidget *parent = nullptr);

    // What the page shows, computed from the snapshot.
    struct Plan {
        QList<BudgetPhase> phases;
        QList<TeamMember> dayRate;  // active, lump sum absent or not above 0
        QList<TeamMember> lumpSum;  // lump sum above 0, active or not
        std::optional<QDate> first, last;
        QList<DayCol> days;
        // Per day-rate member (in its order), the value of each day column (0 when none): the
        // day keys are read once here, not at every painted cell.
        QList<std::vector<double>> cells;
        double totalLabour = 0;     // every active member's cost
    };
    static Plan plan(const QJsonObject &snapshot);
    // A phase's chip: its name (else its type in capitals), " · ", its days and "d".
    static QString phaseChip(const BudgetPhase &phase);
    // A day key "yyyy-MM-dd" as a date; none for any other text.
    static std::optional<QDate> keyDate(const QString &key);

    const Plan &shown() const { return plan_; }
    // The grid; none when there are no day columns (the empty text shows instead).
    DayMatrix *matrix() const { return matrix_; }
    QLabel *emptyText() const { return empty_; }

private:
    Plan plan_;
    double fxRate_;
    QString fxCurrency_;
    DayMatrix *matrix_ = nullptr;
    QLabel *empty_ = nullptr;
};
