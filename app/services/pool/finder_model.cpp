#include "services/pool/finder_model.h"

#include <QSet>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/app_paths.h"

namespace {

std::optional<QString> optText(const QJsonValue &v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) return QString::number(qint64(v.toDouble()));
    return std::nullopt;
}

// Lower-cased UTF-16 code unit order, no collation.
int textCmp(const QString &a, const QString &b) {
    const int c = QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Texts already lower-cased.
int lowCmp(const QString &a, const QString &b) {
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int intCmp(qint64 a, qint64 b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

FinderItem FinderItem::ofFolder(const QJsonObject &row) {
    FinderItem it;
    it.folder = row;
    it.name = row.value(QStringLiteral("nev")).isString()
                  ? row.value(QStringLiteral("nev")).toString()
                  : QString();
    it.lower = it.name.toLower();
    it.key = QStringLiteral("f:") + folderRowId(row).value_or(QString());
    return it;
}

FinderItem FinderItem::ofLocation(const Location &loc) {
    FinderItem it;
    it.loc = loc;
    it.name = loc.displayNev();
    it.lower = it.name.toLower();
    it.key = QStringLiteral("l:") + QString::number(loc.id);
    return it;
}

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

int FinderModel::cmp(const FinderItem &a, const FinderItem &b) const {
    int c = 0;
    if (a.isFolder() && b.isFolder()) {
        c = lowCmp(a.lower, b.lower);
    } else {
        if (a.loc && b.loc) {
            if (sort == QLatin1String("added")) {
                c = intCmp(a.loc->id, b.loc->id);
            } else if (sort == QLatin1String("status")) {
                c = intCmp(statusRank(a.loc->status), statusRank(b.loc->status));
            } else if (sort == QLatin1String("kodnev")) {
                c = textCmp(a.loc->kodnev.value_or(a.name), b.loc->kodnev.value_or(b.name));
            } else {
                c = lowCmp(a.lower, b.lower);
            }
        } else {
            c = lowCmp(a.lower, b.lower);
        }
        if (c == 0) c = lowCmp(a.lower, b.lower);
    }
    return asc ? c : -c;
}

QList<FinderItem> FinderModel::items() const {
    QList<FinderItem> dirs, locs;
    for (const auto &v : folders) {
        const QJsonObject row = v.toObject();
        if (folderRowParent(row) == cur) dirs.append(FinderItem::ofFolder(row));
    }
    for (const auto &l : locations)
        if (l.folder_id == cur) locs.append(FinderItem::ofLocation(l));
    // Entries are big (a whole location each): the order is found over their indices and each
    // entry is moved once into place.
    QList<FinderItem> out;
    out.reserve(dirs.size() + locs.size());
    for (QList<FinderItem> *group : {&dirs, &locs}) {
        std::vector<int> order(group->size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [this, group](int a, int b) { return cmp(group->at(a), group->at(b)) < 0; });
        for (const int i : order) out.append(std::move((*group)[i]));
    }
    return out;
}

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

bool FinderModel::goUp() {
    const auto row = folderById(cur);
    if (!row) return false;
    return go(folderRowParent(*row));
}

void FinderModel::select(const QString &key) {
    if (!sel.contains(key)) sel.append(key);
}

QHash<QString, int> FinderModel::folderItemCounts() const {
    QHash<QString, int> counts;
    for (const auto &v : folders)
        if (const auto p = folderRowParent(v.toObject())) ++counts[*p];
    for (const auto &l : locations)
        if (l.folder_id) ++counts[*l.folder_id];
    return counts;
}

int FinderModel::folderItemCount(const QString &folderId) const {
    return folderItemCounts().value(folderId);
}

void FinderModel::layout(double width) {
    const int n = int(std::floor((width - 2 * kSideInset + kGap) / (iconSize + kGap)));
    cols = std::clamp(n, 2, 16);
    tileW = (width - 2 * kSideInset - (cols - 1) * kGap) / cols;
    tileH = tileW + kLabelH;
}

double FinderModel::tileTop(int index) const {
    return (index / cols) * (tileH + kGap) + kTopInset;
}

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
        if (ok && std::isfinite(v)) iconSize = std::clamp(v, kMinIcon, kMaxIcon);
    }
}

void FinderModel::savePrefs() const {
    const auto store = AppPaths::settings();
    store->setValue(QStringLiteral("finder_view"), view);
    store->setValue(QStringLiteral("finder_sort"), sort);
    store->setValue(QStringLiteral("finder_asc"), asc);
    store->setValue(QStringLiteral("finder_icon"), iconSize);
    store->sync();
}
