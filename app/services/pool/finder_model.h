#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/location.h"

// The location of a browser entry: one element of an implicitly shared list of locations. An
// entry costs a reference to the list instead of a copy of the whole record, and keeps the list
// it was made from alive and unchanged (a later change of the list detaches the changed copy).
class FinderLocRef {
public:
    FinderLocRef() = default;
    FinderLocRef(QList<Location> list, qsizetype index) : list_(std::move(list)), index_(index) {}
    explicit FinderLocRef(const Location &loc) : list_{loc}, index_(0) {}

    bool has_value() const { return index_ >= 0; }
    explicit operator bool() const { return has_value(); }
    const Location &operator*() const { return list_.at(index_); }
    const Location *operator->() const { return &list_.at(index_); }

private:
    QList<Location> list_;
    qsizetype index_ = -1;
};

// One entry of the folder browser: a folder row or a location, never both.
struct FinderItem {
    std::optional<QJsonObject> folder;
    FinderLocRef loc;
    // A folder's "nev" (empty when absent), a location's display name.
    QString name;
    // The name lower-cased, as the order compares it.
    QString lower;
    // "f:<folder id>" or "l:<location id>"; unique among the entries.
    QString key;

    bool isFolder() const { return folder.has_value(); }
    static FinderItem ofFolder(const QJsonObject &row);
    static FinderItem ofLocation(const Location &loc);
};

// "yes" 0, "maybe" 1, "other" 2, "no" 3, anything else (no status included) 4.
int statusRank(const std::optional<QString> &status);

// The folder "id" and "parent_id" of a folder row as optional texts (null for none).
std::optional<QString> folderRowId(const QJsonObject &row);
std::optional<QString> folderRowParent(const QJsonObject &row);

// The state of the folder browser that does not depend on widgets: the lists it was given, the
// folder shown with its history, the selection keys, the view preferences and the icon grid's
// geometry. Entries, crumbs and counts are worked out from the lists on every call.
class FinderModel {
public:
    QList<Location> locations;
    QJsonArray folders;

    std::optional<QString> cur;
    QList<std::optional<QString>> back, fwd;
    QStringList sel;  // keys in insertion order, no duplicates
    std::optional<QString> anchor, renaming;
    // The folder entry a drag is over, the location entry a single-location drag is over.
    std::optional<QString> dropKey, mergeKey;

    // The target the spring timer is armed for: an entry key or "crumb:<id>" / "crumb:root".
    std::optional<QString> springKey;
    // The rubber band in content coordinates: where it began, the band, the keys it keeps.
    std::optional<QPointF> bandStart;
    std::optional<QRectF> band;
    QStringList bandBase;
    // A pointer is down on an entry: a press on the background starts no band.
    bool itemDown = false;

    QString view = QStringLiteral("icon");
    QString sort = QStringLiteral("name");
    bool asc = true;
    double iconSize = 150;

    int cols = 4;
    double tileW = 140, tileH = 168;

    static constexpr double kGap = 14, kSideInset = 24, kTopInset = 8, kBottomInset = 24;
    static constexpr double kRowH = 44, kLabelH = 44;
    static constexpr double kMinIcon = 110, kMaxIcon = 260;

    // <0, 0, >0 in display order for the current sort key and direction.
    int cmp(const FinderItem &a, const FinderItem &b) const;
    // The subfolders of the folder shown, then its locations, each group ordered by cmp.
    QList<FinderItem> items() const;
    QList<Location> selLocs() const;
    QList<QJsonObject> selFolders() const;
    std::optional<QJsonObject> folderById(const std::optional<QString> &id) const;
    // From the top-level ancestor down to the folder shown; empty at the top level and for a
    // folder that no longer exists. A parent chain that loops back stops at the first repeat.
    QList<QJsonObject> crumbs() const;

    // Every folder below `folderId`; stored parent links that loop end the walk.
    QSet<QString> descendants(const QString &folderId) const;

    // Navigation; each returns whether anything changed.
    bool go(const std::optional<QString> &id);
    bool goBack();
    bool goFwd();
    bool goUp();

    bool isSelected(const QString &key) const { return sel.contains(key); }
    void select(const QString &key);

    // Direct subfolders plus the given locations filed in the folder, for every folder id at once.
    QHash<QString, int> folderItemCounts() const;
    // The same counts for the folders among `entries` only (every one of them present, 0 for an
    // empty folder).
    QHash<QString, int> folderItemCounts(const QList<FinderItem> &entries) const;
    int folderItemCount(const QString &folderId) const;

    // Grid geometry for a content width.
    void layout(double width);
    // Where the view must scroll to show entry `index`, or none when it is already in view.
    std::optional<double> scrollTarget(int index, double offset, double viewport) const;
    // The top of entry `index` in the icon view's content.
    double tileTop(int index) const;

    // The four preferences "finder_view", "finder_sort", "finder_asc", "finder_icon".
    void loadPrefs();
    void savePrefs() const;

private:
    // The lower-cased form of a name, remembered by name: the same names come back on every
    // build of a folder.
    QString lowered(const QString &name) const;
    mutable QHash<QString, QString> lowerCache_;
};
