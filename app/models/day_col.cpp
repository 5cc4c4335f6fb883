/*
 * Walks the range one day at a time and builds a column for each, carrying the previous phase type
 * and the block and week counters forward, so a column depends on the days before it. Phases are
 * matched by date; holidays and accents are looked up by day key, so both must be keyed in the
 * form dayKey gives.
 */
#include "models/day_col.h"

#include "models/day_key.h"

QString DayCol::dayKey(const QDate &date) { return ::dayKey(date); }

QList<DayCol> buildDayCols(const QDate &first, const QDate &last, const QList<BudgetPhase> &phases,
                           const QMap<QString, QString> &holidays, const QSet<QString> &accents) {
    QList<DayCol> cols;
    if (!first.isValid() || !last.isValid() || last < first) return cols;
    cols.reserve(int(first.daysTo(last)) + 1);
    std::optional<QString> previous;
    int block = -1;
    int week = 1;
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        const BudgetPhase *phase = nullptr;
        for (const BudgetPhase &p : phases) {
            if (!p.startDate || p.days < 1) continue;
            // Both ends count: 3 days from 1 May cover 1, 2 and 3 May.
            if (day >= *p.startDate && day <= p.startDate->addDays(p.days - 1)) {
                phase = &p;
                break;
            }
        }
        DayCol col;
        col.date = QDateTime(day, QTime(0, 0));
        col.phaseType = phase ? phase->tipus : QStringLiteral("off");
        col.phaseLabel = !phase ? QString() : phase->nev.isEmpty() ? phase->tipus.toUpper() : phase->nev;
        // Types are compared, not phases, so adjoining phases of one type share a block. The first
        // day has no predecessor and opens block 0.
        if (!previous || *previous != col.phaseType) {
            ++block;
            week = 1;
        } else if (day.dayOfWeek() == Qt::Monday) {
            ++week;
        }
        previous = col.phaseType;
        col.block = block;
        col.week = week;
        col.weekend = day.dayOfWeek() >= Qt::Saturday;
        const QString key = DayCol::dayKey(day);
        const auto h = holidays.constFind(key);
        if (h != holidays.constEnd()) {
            col.holiday = true;
            col.holidayName = *h;
        }
        col.accent = accents.contains(key);
        cols.append(col);
    }
    return cols;
}

