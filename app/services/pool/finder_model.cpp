/*
 * Works out what a browser of folders and locations shows and keeps its state: the current folder,
 * the history, the selection, the order and the tile sizes. items() builds the visible entries
 * from the two lists, and the selection methods filter that result by key. Moving about goes
 * through go(), goBack(), goFwd() and goUp(), which shift the current folder between the two
 * history stacks and clear the selection. In the icon view layout() has to run before tileTop()
 * and scrollTarget(), as they use its column count and tile height. The preferences are loaded and
 * saved under the same four setting names.
 */
#include "services/pool/finder_model.h"

#include <QSet>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/app_paths.h"

namespace {

// Ids may come as text or as numbers; as text, 7 and "7" name the same folder. No value stands for
// null, which for a parent means the top level.
std::optional<QString> optText(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) return QString::number(qint64(v.toDouble()));
    return std::nullopt;
}

// Texts already lower-cased.
int lowCmp(const QString &a, const QString &b) {
    // Reduced to -1, 0 or 1, so that callers can negate the result for a descending order.
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int intCmp(qint64 a, qint64 b) { return a < b ? -1 : (a > b ? 1 : 0); }

// "l:<id>", written in one allocation.
QString locationKey(qint64 id) {
    // Large enough for the longest id: 19 digits and a sign.
    char digits[24];
    int n = 0;
    // Negated as an unsigned number, because the smallest qint64 has no positive counterpart and
    // negating it as signed would overflow.
    quint64 v = id < 0 ? 0 - quint64(id) : quint64(id);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (id < 0) digits[n++] = '-';
    QString out(2 + n, Qt::Uninitialized);
    // The digits were collected lowest first and are written back to front: 305 is held as 5, 0, 3
    // and comes out as "l:305". The text starts uninitialized, so its 2 + n characters must all be
    // written here.
    QChar *d = out.data();
    *d++ = QLatin1Char('l');
    *d++ = QLatin1Char(':');
    while (n) *d++ = QLatin1Char(digits[--n]);
    return out;
}

enum class SortKey { Name, Added, Status, Kodnev };

SortKey sortKeyOf(const QString &sort) {
    if (sort == QLatin1String("added")) return SortKey::Added;
    if (sort == QLatin1String("status")) return SortKey::Status;
    if (sort == QLatin1String("kodnev")) return SortKey::Kodnev;
    return SortKey::Name;
}

// What an entry is ordered by, worked out once per entry instead of once per comparison.
struct OrderKey {
    bool folder = false;
    bool loc = false;
    bool byCode = false;          // "kodnev" with a code name: `code` instead of the name
    qint64 number = 0;            // the id for "added", the status rank for "status"
    // Points into the entry the key was made from, so that entry must stay in place while the key
    // is compared. items() therefore sorts indices and moves the entries afterwards.
    const QString *lower = nullptr;  // the lowered name
    QString code;                 // the lowered code name
    const QString &text() const { return byCode ? code : *lower; }
};

// A location without a code name leaves byCode false, and text() then falls back on its name, so
// under "kodnev" names and codes are mixed in one alphabetical order.
OrderKey orderKey(const FinderItem &it, SortKey sort) {
    OrderKey k;
    k.folder = it.isFolder();
    k.loc = it.loc.has_value();
    k.lower = &it.lower;
    if (k.loc) {
        if (sort == SortKey::Added) {
            k.number = it.loc->id;
        } else if (sort == SortKey::Status) {
            k.number = statusRank(it.loc->status);
        } else if (sort == SortKey::Kodnev && it.loc->kodnev) {
            k.code = it.loc->kodnev->toLower();
            k.byCode = true;
        }
    }
    return k;
}

// The order of two entries ascending; the same as comparing the entries themselves.
int keyCmp(const OrderKey &a, const OrderKey &b, SortKey sort) {
    // Folders have no status, code name or added order here, so two of them go by name whatever
    // the sort.
    if (a.folder && b.folder) return lowCmp(*a.lower, *b.lower);
    int c = 0;
    if (a.loc && b.loc) {
        switch (sort) {
            case SortKey::Added:
            case SortKey::Status: c = intCmp(a.number, b.number); break;
            case SortKey::Kodnev: c = lowCmp(a.text(), b.text()); break;
            case SortKey::Name: c = lowCmp(*a.lower, *b.lower); break;
        }
    } else {
        c = lowCmp(*a.lower, *b.lower);
    }
    // Equal values are settled by name: two locations with status "yes" both have rank 0 and come
    // out alphabetically. A descending order turns this tie-break round as well.
    if (c == 0) c = lowCmp(*a.lower, *b.lower);
    return c;
}

}  // namespace

FinderItem FinderItem::ofFolder(const QJsonObject &row) {
    FinderItem it;
    it.folder = row;
    it.name = row.value(QStringLiteral("nev")).isString()
                  ? row.value(QStringLiteral("nev")).toString()
                  : QString();
    it.lower = it.name.toLower();
    // The prefix keeps folder 7 ("f:7") apart from location 7 ("l:7") in the one selection list.
    it.key = QStringLiteral("f:") + folderRowId(row).value_or(QString());
    return it;
}

FinderItem FinderItem::ofLocation(const Location &loc) {
    FinderItem it;
    it.loc = FinderLocRef(loc);
    it.name = loc.displayNev();
    it.lower = it.name.toLower();
    it.key = locationKey(loc.id);
    return it;
}

// The place of a status in the ascending order. A missing status and an unknown text share rank 4,
// behind the four known ones.
int statusRank(const std::optional<QString> &status) {
    if (!status) return 4;
    if (*status == QLatin1String("yes")) return 0;
    if (*status == QLatin1String("maybe")) return 1;
    if (*status == QLatin1String("other")) return 2;
    if (*status == QLatin1String("no")) return 3;
    return 4;
}

std::optional<QString> folderRowId(const QJsonObject &row) {
    return optText(row.value(QStringLiteral("id")));
}
std::optional<QString> folderRowParent(const QJsonObject &row) {
    return optText(row.value(QStringLiteral("parent_id")));
}

// Compares two entries by the same keys as the sort in items(). items() sorts folders and
// locations apart, so a mixed pair, which goes by name, comes up only through this method.
int FinderModel::cmp(const FinderItem &a, const FinderItem &b) const {
    const SortKey key = sortKeyOf(sort);
    const int c = keyCmp(orderKey(a, key), orderKey(b, key), key);
    return asc ? c : -c;
}

// Remembers lowered names so that building the list again need not convert them again. With 100
// locations and 20 folders the cache is emptied once it holds more than 4 * 120 + 64 = 544 names.
// It changes inside a const method, so items() must not run on two threads at once for the same
// model.
QString FinderModel::lowered(const QString &name) const {
    if (const auto found = lowerCache_.constFind(name); found != lowerCache_.constEnd())
        return *found;
    // Bounded: names of lists that are gone leave after a while.
    if (lowerCache_.size() > 4 * (locations.size() + folders.size()) + 64) lowerCache_.clear();
    QString low = name.toLower();
    lowerCache_.insert(name, low);
    return low;
}

QList<FinderItem> FinderModel::items() const {
    QList<FinderItem> dirs, locs;
    QSet<QString> listed;
    for (const auto &v : folders) {
        const QJsonObject row = v.toObject();
        // Collected before the parent check below, since the location loop needs the ids of all
        // folders and not just of those shown.
        if (const auto id = folderRowId(row)) listed.insert(*id);
        // Two missing values compare equal, so at the top level (no cur) the folders without a
        // parent are taken.
        if (folderRowParent(row) != cur) continue;
        FinderItem it;
        it.folder = row;
        const QJsonValue nev = row.value(QLatin1String("nev"));
        if (nev.isString()) it.name = nev.toString();
        it.lower = lowered(it.name);
        it.key = QStringLiteral("f:") + folderRowId(row).value_or(QString());
        dirs.append(std::move(it));
    }
    for (qsizetype i = 0; i < locations.size(); ++i) {
        const Location &l = locations.at(i);
        // A location filed in a folder that is not listed (another project's, or one that is
        // gone) stands at the top level, so that it is shown somewhere, and still in its own
        // folder while that one is shown.
        const bool filed = l.folder_id && listed.contains(*l.folder_id);
        // With "9" not listed, a location filed in "9" passes at the top level (not filed, no cur)
        // and inside "9" (ids equal), but not inside "4", where cur has a value.
        if (l.folder_id != cur && (filed || cur.has_value())) continue;
        FinderItem it;
        it.loc = FinderLocRef(locations, i);
        it.name = l.displayNev();
        it.lower = lowered(it.name);
        it.key = locationKey(l.id);
        locs.append(std::move(it));
    }
    // The order is found over the indices with each entry's key worked out once; each entry is
    // then moved once into place.
    const SortKey key = sortKeyOf(sort);
    QList<FinderItem> out;
    out.reserve(dirs.size() + locs.size());
    std::vector<OrderKey> keys;
    std::vector<int> order;
    // Folders and locations are sorted apart and joined in this order, so folders stay in front in
    // a descending order too.
    for (QList<FinderItem> *group : {&dirs, &locs}) {
        keys.clear();
        keys.reserve(group->size());
        for (const FinderItem &it : std::as_const(*group)) keys.push_back(orderKey(it, key));
        order.resize(group->size());
        std::iota(order.begin(), order.end(), 0);
        const bool up = asc;
        // Must be false for equal entries in both directions, as std::sort requires; negating c
        // keeps 0 at 0, whereas negating the result of the comparison would not. The sort is not
        // stable, so entries with equal keys and names may come in either order.
        std::sort(order.begin(), order.end(), [&keys, key, up](int a, int b) {
            const int c = keyCmp(keys[a], keys[b], key);
            return (up ? c : -c) < 0;
        });
        // Moving empties the group's entries, which the pointers in keys refer to; keys is cleared
        // before the next group uses it.
        for (const int i : order) out.append(std::move((*group)[i]));
    }
    return out;
}

// Walks the visible entries, so the result is in display order rather than in the order of
// selecting, and keys not shown in the current folder are passed over.
QList<Location> FinderModel::selLocs() const {
    QList<Location> out;
    for (const auto &it : items())
        if (it.loc && sel.contains(it.key)) out.append(*it.loc);
    return out;
}

QList<QJsonObject> FinderModel::selFolders() const {
    QList<QJsonObject> out;
    for (const auto &it : items())
        if (it.folder && sel.contains(it.key)) out.append(*it.folder);
    return out;
}

std::optional<QJsonObject> FinderModel::folderById(const std::optional<QString> &id) const {
    if (!id) return std::nullopt;
    for (const auto &v : folders) {
        const QJsonObject row = v.toObject();
        if (folderRowId(row) == id) return row;
    }
    return std::nullopt;
}

// Climbs from the current folder to the top, putting each parent in front: folder 5 inside 3 gives
// 3, 5. A parent that is not listed ends the path, and seen stops the climb when parents form a
// ring.
QList<QJsonObject> FinderModel::crumbs() const {
    QList<QJsonObject> out;
    QSet<QString> seen;
    std::optional<QString> id = cur;
    while (id && !seen.contains(*id)) {
        const auto row = folderById(id);
        if (!row) break;
        seen.insert(*id);
        out.prepend(*row);
        id = folderRowParent(*row);
    }
    return out;
}

// Turns the parent links into child lists once and then walks down from the folder with a work
// list. The folder itself is left out, and a child already found is not queued again, so a ring of
// parents still comes to an end.
QSet<QString> FinderModel::descendants(const QString &folderId) const {
    QHash<QString, QStringList> children;
    for (const auto &v : folders) {
        const QJsonObject row = v.toObject();
        const auto id = folderRowId(row);
        const auto parent = folderRowParent(row);
        if (id && parent) children[*parent].append(*id);
    }
    QSet<QString> out;
    QStringList todo{folderId};
    while (!todo.isEmpty()) {
        const QString at = todo.takeLast();
        for (const QString &child : children.value(at))
            if (!out.contains(child) && child != folderId) {
                out.insert(child);
                todo.append(child);
            }
    }
    return out;
}

// A new place goes on the back stack and drops the forward one, whose steps continued from the old
// path. Going to the folder already shown returns false and leaves the history and selection
// alone.
bool FinderModel::go(const std::optional<QString> &id) {
    if (id == cur) return false;
    back.append(cur);
    fwd.clear();
    cur = id;
    sel.clear();
    anchor.reset();
    renaming.reset();
    return true;
}

// The two stacks mirror each other: after going from A to B, back holds A; this call makes A
// current and puts B on fwd, where goFwd() finds it.
bool FinderModel::goBack() {
    if (back.isEmpty()) return false;
    fwd.append(cur);
    cur = back.takeLast();
    sel.clear();
    return true;
}

bool FinderModel::goFwd() {
    if (fwd.isEmpty()) return false;
    back.append(cur);
    cur = fwd.takeLast();
    sel.clear();
    return true;
}

// False at the top level and also when the current folder is no longer listed. Otherwise it is an
// ordinary go(), so going back returns to the subfolder.
bool FinderModel::goUp() {
    const auto row = folderById(cur);
    if (!row) return false;
    return go(folderRowParent(*row));
}

void FinderModel::select(const QString &key) {
    if (!sel.contains(key)) sel.append(key);
}

// Counts direct children, both subfolders and locations, not deeper ones. A folder without
// children has no entry, which value() reads as 0.
QHash<QString, int> FinderModel::folderItemCounts() const {
    QHash<QString, int> counts;
    for (const auto &v : folders)
        if (const auto p = folderRowParent(v.toObject())) ++counts[*p];
    for (const auto &l : locations)
        if (l.folder_id) ++counts[*l.folder_id];
    return counts;
}

// The same counts for the folders among entries alone. They are put in with 0 first; that gives
// empty folders an entry and lets bump() pass over ids that are not asked for.
QHash<QString, int> FinderModel::folderItemCounts(const QList<FinderItem> &entries) const {
    QHash<QString, int> counts;
    for (const FinderItem &it : entries)
        if (it.folder) counts.insert(folderRowId(*it.folder).value_or(QString()), 0);
    if (counts.isEmpty()) return counts;
    // Most locations of a big folder are filed in the folder shown, which is rarely one of its
    // own subfolders: those skip the look-up.
    const bool curListed = cur && counts.contains(*cur);
    const auto bump = [&counts](const QString &id) {
        if (const auto found = counts.find(id); found != counts.end()) ++*found;
    };
    for (const auto &v : folders)
        if (const auto p = folderRowParent(v.toObject())) bump(*p);
    for (const auto &l : locations) {
        if (!l.folder_id) continue;
        if (!curListed && l.folder_id == cur) continue;
        bump(*l.folder_id);
    }
    return counts;
}

// Builds the counts of all folders to answer for one, so a caller that needs several should take
// the whole table.
int FinderModel::folderItemCount(const QString &folderId) const {
    return folderItemCounts().value(folderId);
}

// n tiles need n - 1 gaps, so one gap is added to the free width before dividing by tile plus gap.
// With an inset and gap of 10, iconSize 90 and width 420, that is 410 / 100, so 4 columns, and
// each tile is stretched to (400 - 30) / 4 = 92.5. The clamp keeps at least 2 columns, so in a
// narrow window tiles become smaller than iconSize.
void FinderModel::layout(double width) {
    const int n = int(std::floor((width - 2 * kSideInset + kGap) / (iconSize + kGap)));
    cols = std::clamp(n, 2, 16);
    tileW = (width - 2 * kSideInset - (cols - 1) * kGap) / cols;
    tileH = tileW + kLabelH;
}

// Tiles are numbered row by row, so whole division gives the row: with 4 columns, index 9 is in
// row 2, counted from 0.
double FinderModel::tileTop(int index) const {
    return (index / cols) * (tileH + kGap) + kTopInset;
}

// The offset that brings an entry into view, or no value when it is fully visible already. An
// entry above is aligned with the upper edge, one below with the lower edge plus a gap: top 290,
// height 40, viewport 300, offset 0 and gap 10 give 40.
std::optional<double> FinderModel::scrollTarget(int index, double offset, double viewport) const {
    double top = 0, height = 0;
    if (view == QLatin1String("list")) {
        top = index * kRowH;
        height = kRowH;
    } else {
        top = tileTop(index);
        height = tileH;
    }
    if (top < offset) return top;
    if (top + height > offset + viewport) return top + height - viewport + kGap;
    return std::nullopt;
}

// A setting that is not stored leaves the present value as it is. The view becomes "icon" for any
// text but "list"; the sort text is taken unchecked, as sortKeyOf() treats an unknown one as
// sorting by name.
void FinderModel::loadPrefs() {
    const auto store = AppPaths::settings();
    const auto text = [&](const char *key) {
        return store->value(QLatin1String(key)).toString();
    };
    if (store->contains(QStringLiteral("finder_view")))
        view = text("finder_view") == QLatin1String("list") ? QStringLiteral("list")
                                                            : QStringLiteral("icon");
    if (store->contains(QStringLiteral("finder_sort"))) sort = text("finder_sort");
    if (store->contains(QStringLiteral("finder_asc")))
        asc = store->value(QStringLiteral("finder_asc")).toBool();
    if (store->contains(QStringLiteral("finder_icon"))) {
        bool ok = false;
        const double v = store->value(QStringLiteral("finder_icon")).toDouble(&ok);
        // The finite check is needed besides ok, since std::clamp would let a NaN through and
        // layout() would then compute with it.
        if (ok && std::isfinite(v)) iconSize = std::clamp(v, kMinIcon, kMaxIcon);
    }
}

void FinderModel::savePrefs() const {
    const auto store = AppPaths::settings();
    store->setValue(QStringLiteral("finder_view"), view);
    store->setValue(QStringLiteral("finder_sort"), sort);
    store->setValue(QStringLiteral("finder_asc"), asc);
    store->setValue(QStringLiteral("finder_icon"), iconSize);
    // Committed once, after the four values are set.
    AppPaths::commitSettings(*store);
}
