#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/security_fee.h"
#include "models/security_line.h"
#include "models/security_params.h"

class QLineEdit;

// The security plan week by week: weeks of planned days (Monday's day key), the admin fee spread
// over them from W1, each week's planned cost, and the amounts paid.
namespace secu_weeks {

// The Monday on or before the day key's date; none when the key is no date.
std::optional<QString> weekOf(const QString &dayKey);
// The sorted week keys of every count above 0 on a key that reads as a date.
QStringList weekKeys(const QList<std::shared_ptr<SecurityLine>> &lines);
// The first fee row whose name begins with "Admin" (case as written).
const SecurityFee *adminRow(const QList<SecurityFee> &fees);
double adminHetiRate(const QList<SecurityFee> &fees, const SecurityParams &params);
// The admin row's quantity rounded (halves away from zero); 0 without one.
qint64 adminQty(const QList<SecurityFee> &fees);
// The admin units of a week: q ÷ n, plus one for the first q mod n weeks; none for q ≤ 0.
qint64 adminCountFor(const QString &week, const QStringList &weeks, qint64 qty, double rate);
// The week's seven calendar days × the rate of each line's type, plus admin count × admin rate.
double weekBudget(const QString &week, const QStringList &weeks,
                  const QList<std::shared_ptr<SecurityLine>> &lines, const SecurityParams &params,
                  const QList<SecurityFee> &fees);
// "3.30. – 4.5."
QString period(const QString &week);

struct Row {
    QString week;
    std::optional<int> number;  // W<n> for plan weeks; none for a paid week outside the plan
    double plan = 0;
    qint64 adminCount = 0;
    double paid = 0;
};
// The plan weeks, then every paid week outside the plan with an amount other than 0.
QList<Row> rows(const QList<std::shared_ptr<SecurityLine>> &lines, const SecurityParams &params,
                const QList<SecurityFee> &fees, const SecuritySettlements &paid);

}  // namespace secu_weeks

// The weekly breakdown panel: heading, heads, one row per week with its plan, the paid field and
// the difference, and the totals row (every payment of the project).
class WeeklyBreakdown : public QWidget {
    Q_OBJECT
public:
    // `onPaid`: a week's amount entered (Enter in a paid field with a readable number).
    using PaidFn = std::function<void(const QString &week, double amount)>;
    WeeklyBreakdown(QList<secu_weeks::Row> rows, double adminRate, PaidFn onPaid,
                    QWidget *parent = nullptr);
    QLineEdit *paidField(const QString &week) const;
    // The amount of a paid field's text: blanks removed; "" is 0; none when it is no number.
    static std::optional<double> paidAmount(const QString &text);
    const QList<secu_weeks::Row> &rows() const { return rows_; }

private:
    QList<secu_weeks::Row> rows_;
};
