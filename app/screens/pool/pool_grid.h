#pragma once

#include <QAbstractScrollArea>
#include <QCache>
#include <QColor>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "core/observable.h"
#include "models/location.h"
#include "screens/pool/pool_painted_view.h"

class QMenu;
class QMimeData;
class QPainter;

// The last layout of the pool grid, read by the pool's keyboard navigation.
inline int gridCols = 1;
inline double gridRowExtent = 0;

// The grid's layout at width W: columns, insets, the cell size and the row extent.
struct RacsLayout {
    int cols = 1;
    double left = 0, right = 0, bottom = 0;
    double cellW = 0, cellH = 0;
    double rowExtent = 0;  // one row of cells plus the 20 px between rows
    static RacsLayout at(double width, double cardWidth);
};

// Where a location's card photo comes from: a local copy first, then the small cover URL, then
// the cover URL. URLs load only over https, or over http(s) from the backend's own host; any
// other URL (file:// included) shows the placeholder (the rule of the shared picture cache).
struct PoolThumbSource {
    enum class Kind { None, Local, Url };
    Kind kind = Kind::None;
    QString value;
    static PoolThumbSource of(const Location &location);
};

// The photo of a location as one view paints it, decoded at `cacheWidth` px wide: the local copy
// (kept decoded in a bounded cache; a file that cannot be read shows the placeholder) or the
// network picture of the shared picture cache, faded in over `fadeMs` when it arrives, a tinted
// box while it loads (the location's previous picture, when it had one, stays until then), the
// placeholder when it fails. The view repaints when a picture it waits for arrives.
class PoolThumb {
public:
    PoolThumb(QWidget *view, int cacheWidth, int fadeMs = 120);
    // Covers `box`, clipped to its corners of `radius`.
    void paint(QPainter &painter, const QRectF &box, const Location &location, qreal radius = 0);
    int cacheWidth() const { return width_; }
    // What the last paint of a location showed.
    enum class Shown { Nothing, Placeholder, Loading, Picture };
    Shown shown(qint64 locationId) const { return shownById_.value(locationId, Shown::Nothing); }

private:
    const QImage *local(const QString &path);
    void paintUrl(QPainter &painter, const QRectF &box, const Location &location,
                  const QString &url);
    QPointer<QWidget> view_;
    int width_;
    int fadeMs_;
    QCache<QString, QImage> local_;
    // Addresses painted while still loading, and the fades of those that arrived since.
    QSet<QString> waiting_;
    QHash<QString, QElapsedTimer> fading_;
    // The address each location showed last, kept on screen until its next picture is ready.
    QHash<qint64, QString> lastUrl_;
    QHash<qint64, Shown> shownById_;
    bool repaintQueued_ = false;
};

// Pieces the list view shares with the cards.
namespace PoolCard {
// The card surface colour of the theme.
QColor surface();
// The display name, or "Névtelen helyszín" / "Unnamed location" without one.
QString nameOf(const Location &location, bool hu);
// The set shown before the name: the first set while poolCardElsoSet is on, else empty.
QString setOf(const Location &location);
// The name line in `line`: the set box and 6 px when there is a set, then the name box; the two
// share the width, each shrinking as needed.
void paintNameLine(QPainter &painter, const QRectF &line, const Location &location, bool hu);
// One name box (accent: the set box).
void paintNevDoboz(QPainter &painter, const QRectF &box, const QString &text, bool accent);
// The placeholder: a tinted box with a picture icon in its centre.
void paintNincsKep(QPainter &painter, const QRectF &box);
// The colours of the three contract icons (contract, invoice, payment).
QList<QColor> contractColors(const Location &location);
// The chip that follows the pointer in a drag: the display name in bold.
QPixmap dragChip(const QString &name, qreal dpr);
// The menu button's face (three dots on a rounded box) in `box`.
void paintMenuButton(QPainter &painter, const QRectF &box);
}  // namespace PoolCard

// The index that a drop next to card `ownId` (before it, or after it with `after`) gives to the
// dragged location: its place in `locations` without the dragged one.
qsizetype racsDropIndex(const QList<Location> &locations, qint64 draggedId, qint64 ownId,
                        bool after);

// What the pool screen hands the grid: besides what both views take, the reorder and whether
// the selection mode is on.
struct RacsArgs : PoolViewArgs {
    std::function<QCoro::Task<>(Location, qsizetype)> onReorder;
    bool selectMode = false;
};

// The pool's card grid. Cards are painted, only those in view; nothing is built per card, so
// a pool of many thousands of locations costs one widget. A card is found by its location id,
// so the drag state keeps to its cards when the list changes around them.
class Racs : public PoolPaintedView {
    Q_OBJECT
public:
    explicit Racs(QWidget *parent = nullptr);

    // New arguments (a reload, a filter change); the drag state stays.
    void setArgs(RacsArgs args);
    const RacsArgs &args() const { return args_; }
    const RacsLayout &gridLayout() const { return layout_; }
    // The card of the location at `index` in viewport coordinates.
    QRectF cardRect(qsizetype index) const;
    // The same in regions of a card: the status chip, the menu button or selection mark.
    QRect chipRect(qsizetype index) const override;
    QRect cornerRect(qsizetype index) const;
    QRect menuButtonRect(qsizetype index) const override { return cornerRect(index); }
    // Index of the card under a viewport point, or -1.
    qsizetype indexAt(const QPointF &pos) const override;

    // The drag state.
    std::optional<qint64> dragId() const { return dragId_; }
    std::optional<qint64> insertId() const { return insertId_; }
    bool insertAfter() const { return insertAfter_; }
    std::optional<qint64> mergeId() const { return mergeId_; }
    void reset();
    // How often the layout was computed (tests: a selection change must not).
    int layoutCount() const { return layoutCount_; }

    // The card menu of a location (open, rename, duplicate, to folder, delete).
    static QMenu *menu(QWidget *parent, const Location &location,
                       std::function<QCoro::Task<>(Location, QString)> onAction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    bool cardsPainted_ = false;  // the first paint with cards went to the log
    void relayout();
    // Applies a drag move over the viewport; false when the pointer is over no other card.
    bool dragOver(qint64 dragged, const QPointF &pos);
    PoolViewArgs &viewArgs() override { return args_; }
    bool menuOpens() const override { return !args_.selectMode; }
    void startDrag(qsizetype index) override;
    void paintCard(QPainter &p, qsizetype index);
    void paintBody(QPainter &p, const QRectF &r, const Location &l);

    RacsArgs args_;
    RacsLayout layout_;
    int layoutCount_ = 0;
    std::optional<qint64> dragId_, insertId_, mergeId_;
    // The card this grid itself is dragging, while its drag lasts.
    std::optional<qint64> sourceId_;
    bool insertAfter_ = false;
    PoolThumb thumb_{viewport(), 640};
};
