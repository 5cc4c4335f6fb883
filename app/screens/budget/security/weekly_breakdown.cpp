/*
 * Groups planned guard counts by Monday-based week, adds a share of the admin fee to each week and
 * shows plan against payment in a grid with editable paid fields. rows() does the calculation in
 * one pass; the widget formats the finished rows, sums them and hands an entered amount to its
 * callback. A week is identified by its Monday's yyyy-MM-dd text, so sorting the strings sorts the
 * weeks, and the sorted position decides which weeks get leftover admin units. Entering an amount
 * leaves the panel's own rows, differences and totals as they were built.
 */
#include "screens/budget/security/weekly_breakdown.h"

#include <QDate>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "l10n/i18n_runtime.h"
#include "services/budget/budget_fmt.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace secu_weeks {

std::optional<QString> weekOf(const QString &dayKey) {
    const QDate d = QDate::fromString(dayKey, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return std::nullopt;
    // Qt counts Monday as 1 and Sunday as 7, so a Thursday moves by 1 - 4 = -3 days and a Sunday
    // by -6; a Monday stays put.
    return d.addDays(1 - d.dayOfWeek()).toString(QStringLiteral("yyyy-MM-dd"));
}

QStringList weekKeys(const QList<std::shared_ptr<SecurityLine>> &lines) {
    QSet<QString> weeks;
    for (const auto &l : lines)
        for (const auto &[day, n] : l->napszamok)
            if (n > 0)
                if (const std::optional<QString> w = weekOf(day)) weeks.insert(*w);
    // QSet has no defined order, and adminCountFor() gives meaning to a week's position, so the
    // sort is required.
    QStringList out(weeks.begin(), weeks.end());
    std::sort(out.begin(), out.end());
    return out;
}

// The result points into `fees`: it is valid only while that list lives unchanged.
const SecurityFee *adminRow(const QList<SecurityFee> &fees) {
    for (const SecurityFee &f : fees)
        if (f.nev.startsWith(QLatin1String("Admin"))) return &f;
    return nullptr;
}

// An admin row wins even when its rate is 0, which then switches the admin share off;
// params.adminHeti counts only when there is no such row.
double adminHetiRate(const QList<SecurityFee> &fees, const SecurityParams &params) {
    const SecurityFee *row = adminRow(fees);
    return row ? row->rate : params.adminHeti;
}

qint64 adminQty(const QList<SecurityFee> &fees) {
    const SecurityFee *row = adminRow(fees);
    return row ? qint64(std::round(row->qty)) : 0;
}

// The shares add up to qty exactly: 10 units over 4 weeks give 10 / 4 = 2 each, and the remainder
// 2 goes to the first two weeks, so 3, 3, 2, 2. `weeks` must be sorted and free of duplicates.
// Writing the test as !(rate > 0) turns away NaN too.
qint64 adminCountFor(const QString &week, const QStringList &weeks, qint64 qty, double rate) {
    if (!(rate > 0) || weeks.isEmpty() || qty <= 0) return 0;
    const qint64 i = weeks.indexOf(week);
    if (i < 0) return 0;
    const qint64 n = weeks.size();
    return qty / n + (i < qty % n ? 1 : 0);
}

double weekBudget(const QString &week, const QStringList &weeks,
                  const QList<std::shared_ptr<SecurityLine>> &lines, const SecurityParams &params,
                  const QList<SecurityFee> &fees) {
    const QDate monday = QDate::fromString(week, QStringLiteral("yyyy-MM-dd"));
    if (!monday.isValid()) return 0;
    const QString last = monday.addDays(6).toString(QStringLiteral("yyyy-MM-dd"));
    double sum = 0;
    for (const auto &l : lines) {
        const double rate = l->guardType == QLatin1String("base") ? params.baseRate()
                                                                  : params.guardFee * params.shiftHours;
        // Day keys are compared as text, which matches date order for yyyy-MM-dd. The parse stays
        // necessary because a malformed key, such as a date with extra characters behind it, can
        // still sort between the two bounds.
        for (const auto &[day, n] : l->napszamok)
            if (n > 0 && day >= week && day <= last && QDate::fromString(day, QStringLiteral("yyyy-MM-dd")).isValid())
                sum += n * rate;
    }
    const double adminRate = adminHetiRate(fees, params);
    return sum + double(adminCountFor(week, weeks, adminQty(fees), adminRate)) * adminRate;
}

// Leaves out the year and leading zeros. A key that is no date yields zeros instead of failing,
// since an invalid QDate reports month and day 0.
QString period(const QString &week) {
    const QDate m = QDate::fromString(week, QStringLiteral("yyyy-MM-dd"));
    const QDate s = m.addDays(6);
    return QStringLiteral("%1.%2. – %3.%4.").arg(m.month()).arg(m.day()).arg(s.month()).arg(s.day());
}

QList<Row> rows(const QList<std::shared_ptr<SecurityLine>> &lines, const SecurityParams &params,
                const QList<SecurityFee> &fees, const SecuritySettlements &paid) {
    // One pass over the entries, each day key turned into its week's place once (-1: no date).
    QHash<QString, int> weekAtDay;
    // Maps a week to its index in both weekNames and cost, which grow together and must stay the
    // same length.
    QHash<QString, int> weekAt;
    QStringList weekNames;
    std::vector<double> cost;
    for (const auto &l : lines) {
        const double rate = l->guardType == QLatin1String("base") ? params.baseRate()
                                                                  : params.guardFee * params.shiftHours;
        for (const auto &[day, n] : l->napszamok) {
            if (!(n > 0)) continue;
            auto it = weekAtDay.find(day);
            if (it == weekAtDay.end()) {
                // The -1 is cached as well, so a key that is no date is parsed once and its counts
                // are then skipped for every line.
                int at = -1;
                if (const std::optional<QString> w = weekOf(day)) {
                    auto known = weekAt.find(*w);
                    if (known == weekAt.end()) {
                        // The size before the append is the index the new week is about to get, so
                        // the insert has to come first.
                        known = weekAt.insert(*w, int(weekNames.size()));
                        weekNames.append(*w);
                        cost.push_back(0);
                    }
                    at = *known;
                }
                it = weekAtDay.insert(day, at);
            }
            if (*it >= 0) cost[size_t(*it)] += n * rate;
        }
    }
    // cost follows the order in which weeks were first met; keying it by name lets the weeks be
    // sorted without losing their sums.
    QHash<QString, double> shiftCost;
    for (qsizetype i = 0; i < weekNames.size(); ++i) shiftCost.insert(weekNames.at(i), cost[size_t(i)]);
    QStringList weeks = weekNames;
    std::sort(weeks.begin(), weeks.end());
    const double adminRate = adminHetiRate(fees, params);
    const qint64 qty = adminQty(fees);
    QList<Row> out;
    for (int i = 0; i < weeks.size(); ++i) {
        const QString &w = weeks.at(i);
        const qint64 count = adminCountFor(w, weeks, qty, adminRate);
        out.append({w, i + 1, shiftCost.value(w) + double(count) * adminRate, count, paid.value(w)});
    }
    // These weeks carry plan 0 and no number, so a payment of 500 shows a difference of -500 and
    // still counts in the paid total.
    for (auto it = paid.begin(); it != paid.end(); ++it)
        if (!weeks.contains(it.key()) && it.value() != 0) out.append({it.key(), std::nullopt, 0, 0, it.value()});
    return out;
}

}  // namespace secu_weeks

namespace {

const QColor kGreen(0x1E, 0x8E, 0x3E);
const QColor kRed(0xC6, 0x28, 0x28);

// `ink` takes precedence over `color`. It is passed as a function so that the colour can be asked
// for again after a theme switch, while `color` is set once.
QLabel *cell(const QString &text, bool bold, Qt::Alignment align, QWidget *parent, qreal size = 12.5,
             std::optional<QColor> color = std::nullopt, QColor (*ink)() = nullptr) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    if (bold) f.setBold(true);
    l->setFont(f);
    l->setAlignment(align | Qt::AlignVCenter);
    if (ink) {
        KvoInk::follow(l, ink);  // a theme ink: again after a theme switch
    } else if (color) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, *color);
        l->setPalette(p);
    }
    return l;
}

void setErrorLook(QLineEdit *field, bool bad) {
    field->setProperty("kvoInvalid", bad);
    field->setStyleSheet(bad ? QStringLiteral("QLineEdit { border: 1px solid #%1; }")
                                   .arg(QString::number(Kvo::error & 0xFFFFFF, 16))
                             : QString());
}

}  // namespace

std::optional<double> WeeklyBreakdown::paidAmount(const QString &text) {
    QString t = text;
    t.remove(QLatin1Char(' ')).remove(QChar(0x00A0));
    if (t.isEmpty()) return 0.0;
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

WeeklyBreakdown::WeeklyBreakdown(QList<secu_weeks::Row> rows, double adminRate, PaidFn onPaid,
                                 QWidget *parent)
    : QWidget(parent), rows_(std::move(rows)) {
    setObjectName(QStringLiteral("weeklyBreakdown"));
    const BudgetFmt fmt(parent ? parent->locale() : locale());
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(8);
    root->addWidget(cell(kestrova::tr(QStringLiteral("HETI BONTÁS — TERV vs KIFIZETVE")), true,
                         Qt::AlignLeft, this, 13));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    const int widths[] = {44, 150, 110, 110, 110};
    const QString heads[] = {kestrova::tr(QStringLiteral("HÉT")), kestrova::tr(QStringLiteral("IDŐSZAK")),
                             QStringLiteral("TERV"), QStringLiteral("KIFIZETVE"),
                             kestrova::tr(QStringLiteral("KÜLÖNBSÉG"))};
    for (int c = 0; c < 5; ++c) {
        auto *h = cell(heads[c], true, c >= 2 ? Qt::AlignRight : Qt::AlignLeft, this, 11, std::nullopt, &KvoInk::muted);
        h->setFixedWidth(widths[c]);
        grid->addWidget(h, 0, c);
    }
    double plan = 0, paid = 0;
    // Grid row 0 holds the heads.
    int r = 1;
    for (const secu_weeks::Row &row : std::as_const(rows_)) {
        plan += row.plan;
        paid += row.paid;
        grid->addWidget(cell(row.number ? QStringLiteral("W%1").arg(*row.number) : QString(), true,
                             Qt::AlignLeft, this), r, 0);
        grid->addWidget(cell(secu_weeks::period(row.week), false, Qt::AlignLeft, this), r, 1);
        auto *planBox = new QWidget(this);
        auto *pl = new QVBoxLayout(planBox);
        pl->setContentsMargins(0, 0, 0, 0);
        pl->setSpacing(0);
        pl->addWidget(cell(fmt.huf(row.plan), false, Qt::AlignRight, planBox));
        // row.plan already includes the admin share; this small line only breaks it out and adds
        // nothing.
        if (row.adminCount > 0)
            pl->addWidget(cell(row.adminCount == 1
                                   ? QStringLiteral("admin ") + fmt.huf(adminRate)
                                   : QStringLiteral("admin %1× ").arg(row.adminCount) + fmt.huf(adminRate),
                               false, Qt::AlignRight, planBox, 10.5, std::nullopt, &KvoInk::muted));
        grid->addWidget(planBox, r, 2);
        // Written without grouping so that paidAmount() can read it back; 0 shows as an empty
        // field, which reads back as 0.
        auto *field = new QLineEdit(row.paid == 0 ? QString() : QString::number(qint64(std::round(row.paid))), this);
        // paidField() finds the field by this name, so both must build it alike.
        field->setObjectName(QStringLiteral("paid_") + row.week);
        field->setAlignment(Qt::AlignRight);
        field->setFixedWidth(110);
        const QString week = row.week;
        // textEdited fires for typing but not for setText(), so the mark goes at the user's next
        // keystroke.
        connect(field, &QLineEdit::textEdited, field, [field] { setErrorLook(field, false); });
        connect(field, &QLineEdit::returnPressed, this, [field, week, onPaid] {
            const std::optional<double> amount = paidAmount(field->text());
            if (!amount) {
                setErrorLook(field, true);  // nothing written; the stored amount stays
                return;
            }
            if (onPaid) onPaid(week, *amount);
        });
        grid->addWidget(field, r, 3);
        // Plan 100 and paid 120 give -20 in red; an exact match counts as green.
        const double diff = row.plan - row.paid;
        grid->addWidget(cell(fmt.huf(diff), true, Qt::AlignRight, this, 12.5, diff >= 0 ? kGreen : kRed), r, 4);
        ++r;
    }
    grid->addWidget(cell(kestrova::tr(QStringLiteral("ÖSSZESEN")), true, Qt::AlignLeft, this), r, 0, 1, 2);
    grid->addWidget(cell(fmt.huf(plan), true, Qt::AlignRight, this), r, 2);
    grid->addWidget(cell(fmt.huf(paid), true, Qt::AlignRight, this), r, 3);
    grid->addWidget(cell(fmt.huf(plan - paid), true, Qt::AlignRight, this, 12.5, plan - paid >= 0 ? kGreen : kRed), r, 4);
    // The empty sixth column takes the spare width, keeping the five real ones together on the
    // left.
    grid->setColumnStretch(5, 1);
    root->addLayout(grid);
}

// Null when the week has no row in the panel.
QLineEdit *WeeklyBreakdown::paidField(const QString &week) const {
    return findChild<QLineEdit *>(QStringLiteral("paid_") + week);
}
