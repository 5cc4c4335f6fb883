#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QJsonArray>
#include <QMimeData>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/location.h"
#include "services/pool/finder_model.h"
#include "theme/kvo_icons.h"

class LocationService;
class StatusService;
class UndoService;
class QKeyEvent;
class QMouseEvent;
class QDragMoveEvent;
class QDropEvent;
class QLineEdit;
class QMimeData;
class QTimer;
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
    bool holds(const QString &key) const;
};

// The payload of a drag of browser entries inside the window: the pack itself.
class FinderPackMime : public QMimeData {
    Q_OBJECT
public:
    static constexpr const char *kFormat = "application/x-kestrova-finder-pack";
    explicit FinderPackMime(FinderDragPack pack);
    const FinderDragPack &pack() const { return pack_; }
    // The pack a drag event carries, or null for anything else.
    static const FinderDragPack *of(const QMimeData *data);

private:
    FinderDragPack pack_;
};

// The pool's folder browser: one folder of the pool's folder tree at a time, its subfolders then
// its locations, as tiles or as sortable rows, with back/forward history, a breadcrumb trail, a
// sort menu and a status bar with counts and the tile-size slider. A reload through setLists
// keeps the folder shown, the history, the selection and the preferences.
// The card that follows the pointer while entries are dragged: the pack's card picture on a
// widget of the browser that takes no pointer events.
class FinderDragCard : public QWidget {
public:
    explicit FinderDragCard(QWidget *parent);
    void setCard(const QPixmap &card);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap card_;
};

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
    ~FinderBrowser() override;

    // New lists after a reload; every other field stays.
    void setLists(QList<Location> locations, QJsonArray folders);
    // Every loaded location, whatever the filters hide: what a folder's deletion remembers for
    // its undo. Until it is given, the shown locations stand for it.
    void setAllLocations(QList<Location> all) { all_ = std::move(all); }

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
    const QList<FinderItem> &shownItems() const { return items_; }
    // The texts of a list row's four cells: name, code name or folder count, address, status.
    QStringList rowTexts(int index) const;

    // ---- Selection and keys
    // A click on entry `index` with the modifiers held (Cmd is Meta or Control).
    void tapSelect(int index, Qt::KeyboardModifiers mods);
    void selectAll();
    void moveSel(int key, bool extend);
    // The browser's key handler: true when the key went no further.
    bool onKey(QKeyEvent *event);
    QString typeBuffer() const { return typeBuf_; }

    // ---- Operations; the undoable ones push one step onto the undo service.
    QCoro::Task<> moveItems(FinderDragPack pack, std::optional<QString> to);
    QCoro::Task<> doUndo(bool again = false);
    QCoro::Task<> deleteSelected();
    void startRename();
    QCoro::Task<> commitRename();
    // Ends the name editing without writing anything.
    void cancelRename();
    QCoro::Task<> duplicateSelected();
    void openSelected();
    // The name editor while an entry is renamed, else null.
    QLineEdit *renameEditor() const { return renameEdit_; }
    // The application's undo stack unless a test gives its own.
    void setUndoService(UndoService *undo) { undo_ = undo; }
    UndoService &undoService() const;

    // ---- Context menu, status and quick look
    QCoro::Task<> contextMenu(QPoint globalPos, std::optional<FinderItem> entry);
    QCoro::Task<> setStatus(std::optional<QString> status);
    QCoro::Task<> quickLook();
    void setStatusService(std::shared_ptr<StatusService> status) { status_ = std::move(status); }

    // ---- Pointer handling, drag and drop, rubber band
    // The selected entries in display order when entry `index` is selected, else it alone.
    FinderDragPack packFor(int index) const;
    // The drag card's text: the name of a single entry, else "<n> elem".
    static QString dragCardText(const FinderDragPack &pack);
    QPixmap dragCard(const FinderDragPack &pack) const;
    bool acceptsOnEntry(const FinderDragPack &pack, int index) const;
    bool acceptsOnCrumb(const std::optional<QString> &id) const;
    void springArm(const QString &key, std::optional<QString> folderId);
    void springCancel(const QString &key);
    QTimer *springTimer() const { return springTimer_; }
    // The band from where it began to `p` (content coordinates): selects what it overlaps.
    void bandUpdate(QPointF p);
    // Entry `index` in content coordinates, as the band tests it.
    QRectF rectFor(int index) const { return entryRect(index); }
    bool overItem(QPointF p) const;
    // Drag events over the content and the crumbs (the widgets forward them here).
    void contentDragMove(QDragMoveEvent *event);
    void contentDragLeave();
    void contentDrop(QDropEvent *event);
    void crumbDragMove(QWidget *crumb, const std::optional<QString> &id, QDragMoveEvent *event);
    void crumbDragLeave(QWidget *crumb, const std::optional<QString> &id);
    void crumbDrop(QWidget *crumb, const std::optional<QString> &id, QDropEvent *event);
    // The same for the browser's own drag of a pack: whether the target takes it there (a drop
    // that is taken starts the move or merge).
    bool packOverContent(const FinderDragPack &pack, QPoint pos);
    bool packDropOnContent(const FinderDragPack &pack, QPoint pos);
    bool packOverCrumb(QWidget *crumb, const std::optional<QString> &id);
    bool packDropOnCrumb(QWidget *crumb, const std::optional<QString> &id,
                         const FinderDragPack &pack);
    // A drag of entries under way, and its card (a widget of the browser; null before the
    // first drag).
    bool isDragging() const { return ownDrag_.has_value(); }
    QWidget *dragCardWidget() const { return dragCard_; }
    // Ends a drag under way without a drop (Escape).
    void cancelDrag();

    // Where a location's picture comes from in this build: a local copy, else a cover URL.
    struct ThumbSource {
        QString local;
        QString url;
    };
    ThumbSource thumbSource(const Location &loc) const;

signals:
    void rebuilt();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

protected:
    // The name editor's Return, Enter and Escape end the editing there and go no further.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class FinderCanvas;
    void pushUndo(QString label, std::function<QCoro::Task<>()> undo,
                  std::function<QCoro::Task<>()> redo);
    // A copy of the service bound to the team and project open now, for an undo step.
    std::shared_ptr<LocationService> scopedService() const;
    void snack(const QString &text);
    void placeRenameEditor();
    QStringList rowTexts(const FinderItem &it, int count) const;
    void scrollBy(double target, int ms);
    int indexOfKey(const QString &key) const;
    void startDrag(int index, QPoint grab, QPoint global);
    // The browser's own drag: the card and the target follow the pointer (screen
    // coordinates); the release drops on what is under it.
    void dragTo(QPoint global);
    void dropAt(QPoint global);
    void endDrag();
    void leaveDragTarget();
    // The content area or the crumb under a screen point, or null; a crumb's folder id.
    QWidget *dragTargetAt(QPoint global) const;
    static std::optional<QString> crumbIdOf(const QWidget *crumb);
    void leaveEntry(const QString &key);
    // Pointer state of the content area.
    void contentPress(QMouseEvent *event);
    void contentMove(QMouseEvent *event);
    void contentRelease(QMouseEvent *event);
    void buildToolbar(QHBoxLayout *row);
    void fillCrumbs();
    void refreshFrame();
    // The status bar's counts of the entries shown and selected.
    void refreshCounts();
    // After a change of the selection alone: the marks are drawn again and the counts follow;
    // the entries, the frame and the layout stay as they are.
    void selectionChanged();
    // Draws the toolbar again in the current theme's ink.
    void restyle();
    void relayout();
    void paintContent(QPainter &p, const QRect &exposed);
    void paintTile(QPainter &p, const FinderItem &it, const QRectF &cell, int count);
    void paintRow(QPainter &p, const FinderItem &it, const QRectF &row, bool striped, int count);
    // A location's picture drawn into `box`: the local copy first, then the cover URLs.
    void paintThumb(QPainter &p, const Location &loc, const QRectF &box, int width, double radius);
    QImage decoded(const QString &path, int width);
    // A glyph drawn once per ink, size and pixel ratio and then reused by every entry in view.
    QPixmap glyph(KvoGlyph g, const QColor &color, int px);
    // The picture of a network address decoded at `width` px, or a null image while it loads,
    // when it failed and for an address the picture cache refuses.
    QImage netPicture(const QString &url, int width);

    FinderModel m_;
    std::optional<QList<Location>> all_;
    std::shared_ptr<LocationService> service_;
    OpenFn onOpen_;
    std::function<void()> onChanged_;
    MergeFn onMerge_;
    NewFolderFn onNewFolder_;
    std::function<void()> onFind_;

    // Worked out once per build.
    QList<FinderItem> items_;
    QHash<QString, int> counts_;
    qsizetype shownFolders_ = 0;
    QHash<qint64, ThumbSource> thumbs_;
    QHash<QString, QImage> pictures_;  // decoded local copies by path and width
    QHash<QString, QPixmap> glyphs_;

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
    QWidget *canvas_ = nullptr;  // the content of both views
    QLabel *counts_label_ = nullptr;
    QWidget *sliderBox_ = nullptr;
    QSlider *slider_ = nullptr;
    QVariantAnimation *scrollAnim_ = nullptr;
    bool prefsRead_ = false;

    UndoService *undo_ = nullptr;
    std::shared_ptr<StatusService> status_;
    QString typeBuf_;
    QTimer *typeTimer_ = nullptr;
    QLineEdit *renameEdit_ = nullptr;
    QTimer *springTimer_ = nullptr;
    std::optional<QString> springFolder_;
    // The entry or crumb a drag is over now, and the keys of the entries being dragged.
    std::optional<QString> hoverKey_;
    QStringList dragging_;
    std::optional<FinderDragPack> ownDrag_;
    FinderDragCard *dragCard_ = nullptr;
    QPoint dragHotSpot_;
    QPointer<QWidget> dragOver_;
    int pressIndex_ = -1;
    QPoint pressPos_;
    bool backgroundPress_ = false;
    bool tapPending_ = false;
};
