/*
 * Works out which location rows the pool shows and in what order, mostly on positions into the
 * list and not on the rows themselves. shownPositions trims and lower-cases the query once, keeps
 * the index of each row that passes status and search, and hands those indexes to sortPositions;
 * apply then lets pick turn them into rows. sortRows uses the same sort for a whole list in place.
 * movedTo and orderNumbers serve a drag: the first builds the new order, the second numbers it. No
 * state is kept between calls.
 */
#include "services/pool/pool_filter.h"

#include <algorithm>
#include <vector>

namespace PoolFilter {

const QStringList &statusKeys() {
    static const QStringList keys{QStringLiteral("yes"), QStringLiteral("maybe"),
                                  QStringLiteral("no"), QStringLiteral("other"),
                                  QStringLiteral("none")};
    return keys;
}

QString statusKey(const Location &location) {
    return location.status ? *location.status : QStringLiteral("none");
}

bool passesStatus(const Location &location, const QStringList &statusFilter) {
    const QString key = statusKey(location);
    // Both tests are needed: the first turns away a status text outside the five keys even when
    // the filter list happens to hold that text.
    return statusKeys().contains(key) && statusFilter.contains(key);
}

QString searchText(const Location &location) {
    const auto part = [](const std::optional<QString> &v) { return v ? *v : QString(); };
    QString text;
    text.reserve(128);
    text += part(location.nev);
    text += QLatin1Char(' ');
    text += part(location.hely);
    text += QLatin1Char(' ');
    text += part(location.kodnev);
    text += QLatin1Char(' ');
    text += part(location.pontos_cim);
    text += QLatin1Char(' ');
    text += part(location.set_nev);
    // Lower-casing here matches what normalised does to the query, so the plain contains call on
    // this text ignores case.
    return text.toLower();
}

namespace {

QString normalised(const QString &query) { return query.trimmed().toLower(); }

// Expects `q` already passed through normalised; the callers do that, so a pass over many rows
// prepares the query once.
bool contains(const Location &location, const QString &q) {
    if (q.isEmpty()) return true;
    // A match across two fields holds the blank that joins them; a query without a blank can
    // only match inside one field, which is looked at in place.
    if (!q.contains(QLatin1Char(' '))) {
        // Unset fields are skipped. Comparing without regard to case avoids making a lower-cased
        // copy of each field.
        for (const std::optional<QString> *field :
             {&location.nev, &location.hely, &location.kodnev, &location.pontos_cim,
              &location.set_nev}) {
            if (*field && (*field)->contains(q, Qt::CaseInsensitive)) return true;
        }
        return false;
    }
    // For nev "Alma" and hely "Buda" the text starts "alma buda", so the query "ma bu" matches
    // across the joint, which no single field would give.
    return searchText(location).contains(q);
}

}  // namespace

bool matchesQuery(const Location &location, const QString &query) {
    return contains(location, normalised(query));
}

int rang(const std::optional<QString> &status) {
    if (!status) return 3;
    if (*status == QLatin1String("yes")) return 0;
    if (*status == QLatin1String("maybe")) return 1;
    if (*status == QLatin1String("other")) return 2;
    return 4;
}

namespace {

// Sorts `positions` (into `rows`) stably by "name", "manual" or "status"; any other value keeps
// the order. The keys are made once per position.
void sortPositions(const QList<Location> &rows, QList<qsizetype> &positions,
                   const QString &poolSort) {
    const bool byName = poolSort == QLatin1String("name");
    const bool byManual = poolSort == QLatin1String("manual");
    const bool byStatus = poolSort == QLatin1String("status");
    if (!byName && !byManual && !byStatus) return;
    // The sort key of one row. A part the chosen sort does not use stays 0 or empty in each key,
    // so it compares equal and has no effect.
    struct Key {
        int number;
        QString name;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(positions.size()));
    for (const qsizetype i : positions) {
        const Location &l = rows.at(i);
        Key k{0, {}, i};
        if (byManual) k.number = l.pool_sorrend.value_or(kUnnumbered);
        if (byStatus) k.number = rang(l.status);
        if (byName || byStatus) k.name = l.displayNev().toLower();
        keys.push_back(std::move(k));
    }
    // The number decides first and the name only breaks ties. By status, a "yes" row named "b" (0)
    // comes before a "maybe" row named "a" (1), while two "yes" rows go by name. Keys equal in
    // both parts keep their earlier order, which is why the sort must be the stable one.
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.number != b.number) return a.number < b.number;
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    for (size_t j = 0; j < keys.size(); ++j) positions[qsizetype(j)] = keys[j].index;
}

// `positions` in rows, as a list: the rows themselves (shared, nothing copied) when they are all
// of them in their order.
QList<Location> pick(const QList<Location> &rows, const QList<qsizetype> &positions) {
    // The size is compared first: with three rows, the positions 0, 1 match their indexes but are
    // not the whole list, so the rows are still copied.
    bool same = positions.size() == rows.size();
    for (qsizetype j = 0; same && j < positions.size(); ++j) same = positions.at(j) == j;
    if (same) return rows;
    QList<Location> out;
    out.reserve(positions.size());
    for (const qsizetype i : positions) out.append(rows.at(i));
    return out;
}

QList<qsizetype> allPositions(qsizetype count) {
    QList<qsizetype> positions(count);
    for (qsizetype i = 0; i < count; ++i) positions[i] = i;
    return positions;
}

}  // namespace

void sortRows(QList<Location> &rows, const QString &poolSort) {
    QList<qsizetype> positions = allPositions(rows.size());
    sortPositions(rows, positions, poolSort);
    bool same = true;
    for (qsizetype j = 0; same && j < positions.size(); ++j) same = positions.at(j) == j;
    // Returns before any row has been moved out, so an order that is already right leaves the list
    // untouched.
    if (same) return;
    QList<Location> sorted;
    sorted.reserve(rows.size());
    // Each index occurs exactly once in `positions`, so no row is read again after it has been
    // moved from.
    for (const qsizetype i : positions) sorted.append(std::move(rows[i]));
    rows = std::move(sorted);
}

QList<qsizetype> shownPositions(const QList<Location> &rows, const QStringList &statusFilter,
                                const QString &query, const QString &poolSort) {
    const QString q = normalised(query);
    QList<qsizetype> positions;
    positions.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Location &l = rows.at(i);
        if (!passesStatus(l, statusFilter)) continue;
        if (!contains(l, q)) continue;
        positions.append(i);
    }
    sortPositions(rows, positions, poolSort);
    return positions;
}

QList<Location> apply(const QList<Location> &rows, const QStringList &statusFilter,
                      const QString &query, const QString &poolSort) {
    return pick(rows, shownPositions(rows, statusFilter, query, poolSort));
}

QList<Location> movedTo(const QList<Location> &rows, const Location &location, qsizetype index) {
    QList<Location> copy;
    copy.reserve(rows.size() + 1);
    for (const Location &l : rows)
        if (l.id != location.id) copy.append(l);
    // The index counts in the list without the moved row. Moving A in A, B, C to index 2 inserts
    // it into B, C and gives B, C, A; index 9 is clamped to 2 and gives the same.
    copy.insert(std::clamp<qsizetype>(index, 0, copy.size()), location);
    return copy;
}

QList<QPair<qint64, int>> orderNumbers(const QList<Location> &rows) {
    QList<QPair<qint64, int>> out;
    out.reserve(rows.size());
    // The ids 7, 3, 9 in that order become 7 with 0, 3 with 10 and 9 with 20.
    for (qsizetype i = 0; i < rows.size(); ++i) out.append({rows.at(i).id, int(i) * 10});
    return out;
}

}  // namespace PoolFilter
