/*
 * Plain functions that derive the day axis, the day labels, the phases per place and the row order
 * of the matrix, and convert between points and cells. The axis comes first, since
 * computeGlobalLabels labels the days it is given; orderedLines gives the rows, and blockSizes
 * turns them into the counts that hitCell and rowTop walk. Those two use the same row height and
 * rule, so they must change together. No state is kept between calls, but a Row points into the
 * list of places given to orderedLines, which must outlive it.
 */
#include "screens/budget/security/security_days.h"

#include <algorithm>
#include <cmath>

#include "models/day_key.h"

namespace secu_days {

QList<QDate> computeGlobalDays(const QList<SecLocation> &locs, const AnnexMap &annexek,
                               const QList<std::shared_ptr<SecurityLine>> &lines) {
    // Both stay invalid until see meets a valid date, so an invalid first after the loops means
    // there is no day at all.
    QDate first, last;
    const auto see = [&](const QDate &d) {
        if (!d.isValid()) return;
        if (!first.isValid() || d < first) first = d;
        if (!last.isValid() || d > last) last = d;
    };
    for (const SecLocation &l : locs)
        for (const SecDay &d : l.days()) see(d.date);
    for (const QList<LocationAnnex> &list : annexek)
        for (const LocationAnnex &a : list)
            for (const QDate &d : a.napDatumok()) see(d);
    // A day text that is not an ISO date parses to an invalid date, which see drops.
    for (const std::shared_ptr<SecurityLine> &line : lines)
        for (const auto &[day, count] : line->napszamok)
            if (count > 0) see(QDate::fromString(day, Qt::ISODate));
    QList<QDate> out;
    if (!first.isValid()) return out;
    const QDate from = first.addDays(-7), to = last.addDays(7);
    // Both ends belong to the axis, hence the + 1: a single day, 10 May, gives 3 to 17 May, 14 + 1
    // = 15 days.
    out.reserve(int(from.daysTo(to)) + 1);
    for (QDate d = from; d <= to; d = d.addDays(1)) out.append(d);
    return out;
}

QHash<QString, QString> computeGlobalLabels(const QList<SecLocation> &locs, const AnnexMap &annexek,
                                            const QList<QDate> &days) {
    QSet<QString> shoot, hold, prep, wrap, base, ext;
    for (const SecLocation &l : locs) {
        for (const SecDay &d : l.days()) {
            const QString k = d.key();
            if (d.kind == QLatin1String("shoot")) shoot.insert(k);
            else if (d.kind == QLatin1String("hold")) hold.insert(k);
            else if (d.kind == QLatin1String("prep")) prep.insert(k);
            else if (d.kind == QLatin1String("wrap")) wrap.insert(k);
        }
    }
    for (const QList<LocationAnnex> &list : annexek) {
        for (const LocationAnnex &a : list) {
            QSet<QString> &into = a.bazisJellegu() ? base : ext;
            for (const QDate &d : a.napDatumok()) into.insert(dayKey(d));
        }
    }
    QHash<QString, QString> out;
    // The D numbers follow the text order of the keys, so they run by date only while the key text
    // sorts like the date.
    QStringList shootKeys(shoot.begin(), shoot.end());
    std::sort(shootKeys.begin(), shootKeys.end());
    for (int i = 0; i < shootKeys.size(); ++i) out.insert(shootKeys.at(i), QStringLiteral("D%1").arg(i + 1));
    for (const QDate &d : days) {
        const QString k = dayKey(d);
        // Shoot days already have their D number here, so it wins over every other label.
        if (out.contains(k)) continue;
        out.insert(k, hold.contains(k)   ? QStringLiteral("HOLD")
                      : prep.contains(k) ? QStringLiteral("PREP")
                      : wrap.contains(k) ? QStringLiteral("WRAP")
                      : base.contains(k) ? QStringLiteral("BASE")
                      : ext.contains(k)  ? QStringLiteral("EXT")
                                         : QStringLiteral("OFF"));
    }
    return out;
}

PhaseMap computeLocPhase(const QList<SecLocation> &locs, const AnnexMap &annexek) {
    PhaseMap out;
    for (const SecLocation &l : locs) {
        // The entry is created even for a place without days.
        QHash<QString, QString> &phases = out[l.id];
        for (const SecDay &d : l.days()) phases.insert(d.key(), d.kind);
        for (const LocationAnnex &a : annexek.value(l.id)) {
            const QString kind = a.bazisJellegu() ? QStringLiteral("annexbase") : QStringLiteral("annex");
            for (const QDate &d : a.napDatumok()) {
                const QString k = dayKey(d);
                // The place's own days are entered first and so win over its annexes; between two
                // annexes on one day the earlier in the list wins.
                if (!phases.contains(k)) phases.insert(k, kind);
            }
        }
    }
    return out;
}

AnnexDays annexNapok(const QList<LocationAnnex> &annexes) {
    AnnexDays out;
    for (const LocationAnnex &a : annexes) {
        QSet<QString> &into = a.bazisJellegu() ? out.base : out.other;
        for (const QDate &d : a.napDatumok()) into.insert(dayKey(d));
    }
    return out;
}

int rang(const QString &guardType) {
    if (guardType == QLatin1String("base")) return 0;
    if (guardType == QLatin1String("day")) return 1;
    return 2;
}

QList<Row> orderedLines(const QList<SecLocation> &locs,
                        const QList<std::shared_ptr<SecurityLine>> &lines) {
    QHash<qint64, QList<std::shared_ptr<SecurityLine>>> byLoc;
    // A line without a place id gets no row.
    for (const std::shared_ptr<SecurityLine> &l : lines)
        if (l->secLocationId) byLoc[*l->secLocationId].append(l);
    QList<Row> out;
    QSet<qint64> seen;
    for (const SecLocation &loc : locs) {
        if (seen.contains(loc.id)) continue;  // a place listed twice gives its rows once
        seen.insert(loc.id);
        QList<std::shared_ptr<SecurityLine>> own = byLoc.value(loc.id);
        std::stable_sort(own.begin(), own.end(), [](const auto &a, const auto &b) {
            return rang(a->guardType) < rang(b->guardType);
        });
        // The address is that of the element in the caller's list, not of a copy.
        for (int i = 0; i < own.size(); ++i) out.append({i == 0, own.at(i), &loc});
    }
    return out;
}

QList<int> blockSizes(const QList<Row> &rows) {
    QList<int> out;
    for (const Row &r : rows) {
        // The isEmpty test keeps last() valid when the first row is not marked first.
        if (r.first || out.isEmpty()) out.append(0);
        ++out.last();
    }
    return out;
}

std::optional<Cell> hitCell(const QPointF &pos, const QList<int> &blocks, int colCount) {
    if (pos.x() < 0) return std::nullopt;
    const int col = int(std::floor(pos.x() / kColWidth));
    if (col < 0 || col >= colCount) return std::nullopt;
    double y = pos.y() - kHeader;
    if (y < 0) return std::nullopt;
    int passed = 0;
    for (const int n : blocks) {
        // With blocks {2, 3}, y 115 is 63 below the header: past the first block's 56, less 58
        // leaves 5, so row 2. At y 109 the rest is -1, the rule.
        if (y < double(kRowHeight) * n) return Cell{passed + int(std::floor(y / kRowHeight)), col};
        passed += n;
        y -= double(kRowHeight) * n + kRule;
        if (y < 0) return std::nullopt;  // on the rule between two places
    }
    return std::nullopt;
}

int rowTop(int row, const QList<int> &blocks) {
    int top = kHeader, passed = 0;
    for (const int n : blocks) {
        // With blocks {2, 3}, row 2 starts at 52 + 56 + 2 = 110.
        if (row < passed + n) return top + (row - passed) * kRowHeight;
        passed += n;
        top += n * kRowHeight + kRule;
    }
    return top;
}

QStringList tordelt(const QString &text) {
    if (text.size() <= 3) return {text};
    QStringList out;
    for (int i = 0; i < text.size(); i += 3) out.append(text.mid(i, 3));
    return out;
}

QString cellText(double count) {
    // Written as a negation so that NaN gives no text either.
    if (!(count > 0)) return {};
    const double r = std::round(count);
    return r >= 1 ? QString::number(qint64(r)) : QStringLiteral("·");
}

double countOn(const SecurityLine &line, const QString &key) {
    // The first entry for the key is the one returned.
    for (const auto &[day, count] : line.napszamok)
        if (day == key) return count;
    return 0;
}

std::optional<double> readCount(QString text) {
    text = text.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double n = text.toDouble(&ok);
    if (!ok || !std::isfinite(n) || n < 0 || n > kMaxCount) return std::nullopt;
    return n;
}

}  // namespace secu_days
