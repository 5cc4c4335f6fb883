/*
 * Lays the crew plan out as a read-only grid of weeks. weeks condenses the day columns into one
 * entry per run of days with the same band and week, and view makes a grid column of each entry
 * and a row of each crew member. Day counts and week costs are worked out here from the plan and
 * the day rate, while the row totals come from the member and the grand total from the caller, so
 * these need not equal the sum of the cells beside them.
 */
#include "screens/budget/crew/crew_weekly_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QScrollArea>

#include "services/budget/budget_fmt.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"
#include "theme/theme.h"

namespace crew_weekly {

// Compares with the last entry only, so it relies on the columns being in order; a week that came
// back after another would get a second entry. For W1, W1, off, W1, W2 the result is W1 with
// firstColumn 0 and W2 with firstColumn 4. The same week number in another band is a separate
// entry.
QList<Week> weeks(const QList<DayCol> &cols) {
    QList<Week> out;
    for (int i = 0; i < cols.size(); ++i) {
        const DayCol &c = cols[i];
        if (c.phaseType == QLatin1String("off")) continue;
        if (!out.isEmpty() && out.last().band == c.block && out.last().week == c.week) continue;
        out.append({c.block, c.week, i});
    }
    return out;
}

// Counts days and does not add up their values: a day counts once whenever its value is above 0.
// The hash spares a search through the plan for each column.
int weekDays(const TeamMember &m, const QList<DayCol> &cols, int band, int week) {
    QHash<QString, double> days;
    for (const auto &[k, v] : m.napszamok) days.insert(k, v);
    int n = 0;
    for (const DayCol &c : cols)
        if (c.block == band && c.week == week && days.value(c.key(), 0) > 0) ++n;
    return n;
}

// Three planned days at a rate of 40000 cost 120000; a missing rate makes the cost 0.
double weekCost(const TeamMember &m, const QList<DayCol> &cols, int band, int week) {
    return weekDays(m, cols, band, week) * m.napidij.value_or(0);
}

namespace {

QLabel *cell(const QString &text, int weight, const QColor &color, QWidget *parent,
             Qt::Alignment align = Qt::AlignCenter, qreal size = 12) {
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    text_size::apply(f, size);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->setAlignment(align);
    // The limits leave room for two lines of text, as the week cells put the cost under the day
    // count.
    l->setMinimumHeight(34);
    l->setMaximumHeight(42);
    l->setContentsMargins(8, 2, 8, 2);
    return l;
}

}  // namespace

QWidget *view(const BudgetFmt &fmt, const QList<DayCol> &cols, const QList<TeamMember> &crew,
              double totalLabour, bool hu, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(QStringLiteral("crewWeekly"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *table = new QWidget(scroll);
    table->setObjectName(QStringLiteral("crewWeeklyTable"));
    auto *grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    const QColor ink = QColor::fromRgba(KvoInk::isDark() ? kvoDarkTokens.text : kvoLightTokens.text);
    const QColor muted = KvoInk::muted();
    const QList<Week> ws = weeks(cols);
    // Column 0 holds the names and the weeks start at 1, so with three weeks the total stands in
    // column 4. With no weeks it follows the names directly.
    const int last = int(ws.size()) + 1;
    grid->addWidget(cell(hu ? QStringLiteral("Név") : QStringLiteral("Name"), QFont::Bold, muted, table,
                         Qt::AlignLeft | Qt::AlignVCenter, 11),
                    0, 0);
    for (int w = 0; w < ws.size(); ++w) {
        // The entry's first column stands for the whole week and supplies the phase label.
        const DayCol &c = cols[ws[w].firstColumn];
        QLabel *head = cell(c.phaseLabel.toUpper() + QStringLiteral("\nW%1").arg(ws[w].week), QFont::Bold, muted,
                            table, Qt::AlignCenter, 10.5);
        head->setObjectName(QStringLiteral("crewWeekHead"));
        head->setMaximumHeight(48);
        grid->addWidget(head, 0, w + 1);
    }
    grid->addWidget(cell(hu ? QStringLiteral("Összesen") : QStringLiteral("Total"), QFont::Bold, muted, table,
                         Qt::AlignRight | Qt::AlignVCenter, 11),
                    0, last);
    // One running sum per week, filled while the rows are built and shown in the bottom row. With
    // an empty crew the sums stay 0.
    QList<double> sums(ws.size(), 0.0);
    int r = 1;
    for (const TeamMember &m : crew) {
        QLabel *name = cell(m.nev.isEmpty() ? m.pozicio : m.nev, QFont::DemiBold, ink, table,
                            Qt::AlignLeft | Qt::AlignVCenter);
        name->setObjectName(QStringLiteral("crewWeekName"));
        grid->addWidget(name, r, 0);
        // The member's plan days bucketed by (band, week) in one pass over the columns.
        QHash<QString, double> plan;
        for (const auto &[k, v] : m.napszamok) plan.insert(k, v);
        // Band and week are packed into one number: band 2, week 5 becomes 20000005. That is
        // unambiguous while week numbers stay between 0 and 9999999, and widening to qint64 first
        // keeps a large band from overflowing int.
        QHash<qint64, int> perWeek;
        for (const DayCol &c : cols)
            if (plan.value(c.key(), 0) > 0) ++perWeek[qint64(c.block) * 10000000 + c.week];
        for (int w = 0; w < ws.size(); ++w) {
            // Must pack the key just as above. A week without planned days is absent from the hash
            // and reads as 0, shown as a dash.
            const int n = perWeek.value(qint64(ws[w].band) * 10000000 + ws[w].week, 0);
            const double cost = n * m.napidij.value_or(0);
            sums[w] += cost;
            QLabel *c = n == 0 ? cell(QStringLiteral("—"), QFont::Normal, KvoInk::faint(), table)
                               : cell(QStringLiteral("%1 nap\n%2").arg(n).arg(fmt.huf(cost)), QFont::Normal, ink,
                                      table, Qt::AlignCenter, 11);
            c->setObjectName(QStringLiteral("crewWeekCell"));
            grid->addWidget(c, r, w + 1);
        }
        QLabel *total = cell(fmt.huf(m.osszeg()), QFont::ExtraBold, ink, table, Qt::AlignRight | Qt::AlignVCenter);
        total->setObjectName(QStringLiteral("crewWeekRowTotal"));
        grid->addWidget(total, r, last);
        ++r;
    }
    grid->addWidget(cell(hu ? QStringLiteral("HETI ÖSSZESEN") : QStringLiteral("WEEKLY TOTAL"), QFont::Bold, ink,
                         table, Qt::AlignLeft | Qt::AlignVCenter, 11),
                    r, 0);
    for (int w = 0; w < ws.size(); ++w) {
        QLabel *s = cell(fmt.huf(sums[w]), QFont::Bold, ink, table, Qt::AlignCenter, 11);
        s->setObjectName(QStringLiteral("crewWeekSum"));
        grid->addWidget(s, r, w + 1);
    }
    QLabel *grand = cell(fmt.huf(totalLabour), QFont::ExtraBold, ink, table, Qt::AlignRight | Qt::AlignVCenter);
    grand->setObjectName(QStringLiteral("crewWeekGrand"));
    grid->addWidget(grand, r, last);
    // The empty column and row beyond the table take the spare space, so the cells keep their size
    // at the top left.
    grid->setColumnStretch(last + 1, 1);
    grid->setRowStretch(r + 1, 1);
    // Hands the finished table to the scroll area, which owns it from here on.
    scroll->setWidget(table);
    return scroll;
}

}  // namespace crew_weekly
