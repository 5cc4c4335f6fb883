#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/location.h"
#include "services/pool/finder_model.h"

class LocationService;
class QLabel;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;
class QVariantAnimation;
class FinderCanvas;

// What a drag of browser entries carries, in display order.
struct FinderDragPack {
    QList<FinderItem> items;
    bool singleLoc() const { return items.size() == 1 && items.first().loc.has_value(); }
};

// The pool's folder browser: one folder of the pool's folder tree at a time, its subfolders then
// its locations, as tiles or as sortable rows, with back/forward history, a breadcrumb trail, a
// sort menu and a status bar with counts and the tile-size slider. A reload through setLists
// keeps the folder shown, the history, the selection and the preferences.
class FinderBrowser : public QWidget {
    Q_OBJECT
public:
    using OpenFn = std::function<void(const Location &)>;
    using MergeFn = std::function<QCoro::Task<>(Location dragged, Location target)>;
    using NewFolderFn = std::function<QCoro::Task<>(std::optional<QString> parentId)>;

    FinderBrowser(QList<Location> locations, QJsonArray folders,
                  std::shared_ptr<LocationService> service, OpenFn onOpen,
                  std::function<void()> onChanged, MergeFn onMerge, NewFolderFn onNewFolder,
                  std::function<void()> onFind, QWidget *parent = nullptr);

    // New lists after a reload; every other field stays.
    void setLists(QList<Location> locations, QJsonArray folders);

    const FinderModel &model() const { return m_; }
    // For the selection and pointer handling built on top, and for tests: changes then rebuild().
    FinderModel &model() { return m_; }

    void go(std::optional<QString> id);
    void goBack();
    void goFwd();
    void goUp();
    void setView(const QString &view);
    void setSort(const QString &sort);       // keeps the direction
    void flipDirection();
    void clickColumn(const QString &sort);   // same key flips, a new one ascending
    void setIconSize(double size, bool save);
    // The double-click gesture: enters a folder, opens a location.
    void activate(int index);
    // Scrolls entry `index` into view over 140 ms.
    void ensureVisible(int index);
    void rebuild();

    // The entry under a point of the scrolled content, or -1.
    int indexAt(QPoint contentPos) const;
    // Where entry `index` is drawn in the scrolled content.
    QRectF entryRect(int index) const;

    QScrollArea *scrollArea() const { return scroll_; }

signals:
    void rebuilt();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class FinderCanvas;
    void buildToolbar(QHBoxLayout *row);
    void fillCrumbs();
    void refreshFrame();
    // Draws the toolbar again in the current theme's ink.
    void restyle();
    void relayout();
    void paintContent(QPainter &p, const QRect &exposed);
    void paintTile(QPainter &p, const FinderItem &it, const QRectF &cell, int count);
    void paintRow(QPainter &p, const FinderItem &it, const QRectF &row, bool striped, int count);
    // A location's picture drawn into `box`: the local copy first, then the cover URLs.
    void paintThumb(QPainter &p, const Location &loc, const QRectF &box, int width, double radius);
    QImage decoded(const QString &path, int width);

    FinderModel m_;
    std::shared_ptr<LocationService> service_;
    OpenFn onOpen_;
    std::function<void()> onChanged_;
    MergeFn onMerge_;
    NewFolderFn onNewFolder_;
    std::function<void()> onFind_;

    // Worked out once per build.
    QList<FinderItem> items_;
    QHash<QString, int> counts_;
    QHash<QString, QImage> pictures_;  // decoded local copies by path and width

    QToolButton *backBtn_ = nullptr, *fwdBtn_ = nullptr;
    QWidget *crumbBox_ = nullptr;
    QHBoxLayout *crumbRow_ = nullptr;
    QScrollArea *crumbScroll_ = nullptr;
    QToolButton *iconBtn_ = nullptr, *listBtn_ = nullptr, *sortBtn_ = nullptr;
    QMenu *sortMenu_ = nullptr;
    QPushButton *newFolderBtn_ = nullptr;
    QWidget *listHead_ = nullptr;
    QList<QPushButton *> heads_;
    QScrollArea *scroll_ = nullptr;
    FinderCanvas *canvas_ = nullptr;
    QLabel *counts_label_ = nullptr;
    QWidget *sliderBox_ = nullptr;
    QSlider *slider_ = nullptr;
    QVariantAnimation *scrollAnim_ = nullptr;
    bool prefsRead_ = false;
};
