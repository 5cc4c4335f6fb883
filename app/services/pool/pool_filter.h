#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "models/location.h"

// What the location pool shows of its loaded rows and in which order: the status filter, the
// text search and the four sorts, and the renumbering of a drag reorder. Pure functions over
// the rows, run on every rebuild of the pool's content (each keystroke in the search field).
//
//     const QList<Location> shown = PoolFilter::apply(loaded, statusFilter, query, poolSort);
namespace PoolFilter {

// The five status keys in the filter's menu order; "none" stands for a location without status.
const QStringList &statusKeys();

// The key the status filter tests: the status text, "none" when the location has none.
QString statusKey(const Location &location);

// Whether the location's status key is in `statusFilter`. A status text other than the five keys
// never passes.
bool passesStatus(const Location &location, const QStringList &statusFilter);

// The text the search looks in: nev, hely, kodnev, pontos_cim and set_nev joined with one blank
// (a missing field as ""), lower-cased.
QString searchText(const Location &location);

// Whether the trimmed, lower-cased query is in the search text (an empty query passes all).
bool matchesQuery(const Location &location, const QString &query);

// The pool's status order: "yes" 0, "maybe" 1, "other" 2, no status 3, anything else 4.
int rang(const std::optional<QString> &status);

// The manual position; one without counts as 2^30, after every numbered one.
inline constexpr int kUnnumbered = 1 << 30;

// Sorts in place by "name", "manual" or "status"; "recent" and any other value keep the order.
// Ties keep their order.
void sortRows(QList<Location> &rows, const QString &poolSort);

// The positions in `rows` of what the status filter, then the search, then the sort leave, in
// that order. Nothing of the rows is copied.
QList<qsizetype> shownPositions(const QList<Location> &rows, const QStringList &statusFilter,
                                const QString &query, const QString &poolSort);

// Status filter, then search, then sort. When that leaves every row in its order (no filter, no
// search, the "recent" sort) the result is `rows` itself, shared; otherwise each shown row is
// copied once.
QList<Location> apply(const QList<Location> &rows, const QStringList &statusFilter,
                      const QString &query, const QString &poolSort);

// `rows` without every entry of `location`'s id, with `location` inserted at `index` (clamped to
// 0 … the remaining count).
QList<Location> movedTo(const QList<Location> &rows, const Location &location, qsizetype index);

// id -> position × 10 in the order of `rows`.
QList<QPair<qint64, int>> orderNumbers(const QList<Location> &rows);

}  // namespace PoolFilter
