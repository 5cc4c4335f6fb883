#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "models/location_annex.h"
#include "models/sec_location.h"
#include "models/security_line.h"

// The day axis of the security hour matrix and what it shows about each day, computed from the
// schedule places and their pool locations' annexes; and the matrix's row order and fixed
// geometry. Plain functions over the tab's data, so the tab caches their results.
namespace secu_days {

using AnnexMap = QMap<qint64, QList<LocationAnnex>>;  // schedule place id -> its annexes
using PhaseMap = QHash<qint64, QHash<QString, QString>>;  // place id -> day key -> phase

// Geometry, in logical pixels.
constexpr int kColWidth = 34;
constexpr int kHeaderRow = 26;
constexpr int kHeader = 2 * kHeaderRow;
constexpr int kRowHeight = 28;
constexpr int kRule = 2;
constexpr int kLeftWidth = 600;

// Every calendar day from 7 before the earliest to 7 after the latest day of all places, all
// annexes and every count above 0 of the lines (a count left on a day its place no longer has
// stays in view, so it can be seen and cleared); empty when there is none.
QList<QDate> computeGlobalDays(const QList<SecLocation> &locs, const AnnexMap &annexek,
                               const QList<std::shared_ptr<SecurityLine>> &lines = {});
// Day key -> "D1", "D2" … (the distinct shoot days in order), else "HOLD", "PREP", "WRAP",
// "BASE", "EXT", "OFF" by that precedence, for every day of `days`.
QHash<QString, QString> computeGlobalLabels(const QList<SecLocation> &locs, const AnnexMap &annexek,
                                            const QList<QDate> &days);
// Per place its own days by kind, then its annex days not yet entered as "annexbase" (base-like
// annexes) or "annex".
PhaseMap computeLocPhase(const QList<SecLocation> &locs, const AnnexMap &annexek);
// The day keys of a place's base-like annexes and of its other annexes.
struct AnnexDays {
    QSet<QString> base;
    QSet<QString> other;
};
AnnexDays annexNapok(const QList<LocationAnnex> &annexes);

// One matrix row: a guard line with its place, `first` on the place's first line.
struct Row {
    bool first = false;
    std::shared_ptr<SecurityLine> line;
    const SecLocation *loc = nullptr;
};
// "base" 0, "day" 1, every other type 2.
int rang(const QString &guardType);
// The places in order, each with its lines by rang (ties in loaded order); places without lines
// give no row.
QList<Row> orderedLines(const QList<SecLocation> &locs,
                        const QList<std::shared_ptr<SecurityLine>> &lines);
// The line counts of the places that have lines, in row order.
QList<int> blockSizes(const QList<Row> &rows);
// The cell under a point of the day block's content: column by x / 34, row by walking the
// blocks of lines below the two header rows (28 a line, 2 a rule). None outside.
struct Cell {
    int row = 0;
    int col = 0;
    bool operator==(const Cell &) const = default;
};
std::optional<Cell> hitCell(const QPointF &pos, const QList<int> &blocks, int colCount);
// The top of a row in the day block (below the header rows, with the rules passed).
int rowTop(int row, const QList<int> &blocks);
// A text of up to 3 characters unchanged; a longer one cut into pieces of 3 from the left.
QStringList tordelt(const QString &text);
// The text of a count: rounded (halves away from zero) when that is 1 or more, "·" for a count
// above 0 that rounds to 0, else nothing.
QString cellText(double count);
// The line's count on a day key, 0 when absent.
double countOn(const SecurityLine &line, const QString &key);
// The most guards a day takes: what six typed digits give.
inline constexpr double kMaxCount = 999999;
// A count as pasted or typed in a form ("2", "1,5"): a finite number from 0 to kMaxCount; none
// for anything else ("inf", "1e308", "nan", "-3", words).
std::optional<double> readCount(QString text);

}  // namespace secu_days
