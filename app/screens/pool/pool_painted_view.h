#pragma once

#include <QAbstractScrollArea>
#include <QCoroTask>
#include <QList>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

#include "core/observable.h"
#include "models/location.h"
#include "screens/pool/pool_pointer.h"

class QMimeData;
struct StatusFields;

// What the pool screen hands both of its painted views, the card grid and the list.
struct PoolViewArgs {
    QList<Location> locations;
    std::function<void()> onChanged;
    std::function<void(const Location &)> onOpen;
    std::function<QCoro::Task<>(Location, QString)> onAction;
    std::function<QCoro::Task<>(Location, Location)> onMerge;
    std::function<bool(qint64)> selected;
    Observable<int> *selTick = nullptr;
    // A press on a card or row (a tap of another pointer: its release), with the modifiers held.
    std::function<void(const Location &, Qt::KeyboardModifiers)> onSelect;
    // A press on the view that no card or row takes.
    std::function<void()> onBackgroundTap;
    // The status chip shows new fields of location `id` (a choice, or the old ones back after a
    // failed write): the screen keeps them in its own rows, so a redraw shows them too.
    std::function<void(qint64, const StatusFields &)> onStatusShown;
};

// The part the pool's grid and list share: locations found by id, the selection tick that
// repaints them, the pool's keys left to the screen, and the pointer on a card or row: a press
// selects (a tap of a touch screen, pen or touchpad as it is released), a double click opens,
// a move with the button held drags, and the status chip and menu button keep their presses.
class PoolPaintedView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PoolPaintedView(QWidget *parent = nullptr);

    static constexpr const char *kMime = "application/x-kestrova-location";

    // Index of the card or row under a viewport point, or -1.
    virtual qsizetype indexAt(const QPointF &pos) const = 0;
    // The status chip and the menu button of the card or row at `index`.
    virtual QRect chipRect(qsizetype index) const = 0;
    virtual QRect menuButtonRect(qsizetype index) const = 0;

protected:
    virtual PoolViewArgs &viewArgs() = 0;
    const PoolViewArgs &viewArgs() const { return const_cast<PoolPaintedView *>(this)->viewArgs(); }
    // Whether a press on the menu button opens the card menu now.
    virtual bool menuOpens() const { return true; }
    virtual void startDrag(qsizetype index) = 0;

    bool hu() const;
    qsizetype indexOfId(qint64 id) const;
    const Location *byId(qint64 id) const;
    // The dragged location of a drag's data when it is one of those shown here.
    std::optional<qint64> draggedOf(const QMimeData *mime) const;
    // Repaints on every tick of the new selection counter (none: no longer).
    void watchSelection(Observable<int> *tick);
    // Starts the drag of `index` when a move with the button held has gone far enough.
    void dragOnMove(QMouseEvent *event);

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    PoolPress press_;

private:
    QMetaObject::Connection tickConnection_;
};
