#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "platform/mapview/geo.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_draw_lists.h"
#include "screens/locmap/locmap_editor_state.h"

class LocmapEditor;
class LocmapPlacing;

// Selecting and transforming on a locmap page: what a tap or right click selects, the context
// menus, Delete and Escape, moving, rotating and resizing areas, dragging markers, labels and
// arrows, a label's width, location pins kept inside their set areas, hiding a pin on a page.
// Geometry arithmetic works on raw degrees; only rotation scales longitude by
// clamp(cos(latitude), 0.01, 1). It hangs its operations on the editor's canvas and frame.
class LocmapSelection : public QObject {
    Q_OBJECT
public:
    using AnnPtr = LocmapEditorState::AnnPtr;
    using Entries = QList<QPair<QString, QString>>;  // key, text
    // Shows a menu at a global position; the chosen key, none when dismissed (tests replace it).
    using MenuPicker = std::function<QCoro::Task<std::optional<QString>>(QPointF, Entries)>;

    LocmapSelection(LocmapEditor *editor, LocmapPlacing *placing);

    void setMenuPicker(MenuPicker picker) { menuPicker_ = std::move(picker); }

    void tapSelect(LatLng at);
    void tapElement(const QString &id);
    QCoro::Task<> jobbKatt(QPointF global, LatLng at, std::optional<QString> elementId);
    QCoro::Task<std::optional<QString>> menuAt(QPointF global, Entries entries);
    QCoro::Task<> elemMenu(AnnPtr ann, QPointF global);
    QCoro::Task<> pinMenu(qint64 locationId, QPointF global);
    QCoro::Task<> pinRejt(qint64 locationId);
    void delNyomva();
    void escNyomva();
    // A delete from a gesture or a menu, which "Mégis" can take back.
    void deleteWithUndo(const AnnPtr &ann);

    // The entries of the element menu and of the empty-map menu.
    static Entries elementEntries(const AnnPtr &ann);
    static Entries mapEntries();

    std::optional<QString> hitAt(LatLng at) const;
    std::optional<QString> areaHit(LatLng at) const;
    static bool pontBenn(LatLng p, const QList<LatLng> &vertices);
    static LatLng legkozelebbiElen(LatLng p, const QList<LatLng> &vertices);
    QList<QList<LatLng>> setPoligonjai(qint64 locationId) const;
    LatLng pinKorlat(qint64 locationId, LatLng p) const;
    void translateSelected(double dLat, double dLng);
    void rotateSelectedRad(double theta);
    static double szogKorul(LatLng p, double cLat, double cLng);
    // Returns whether the shape changed.
    bool resizeCorner(const AnnPtr &ann, int index, LatLng target);
    // The new "boxW" after a horizontal drag of `dx` pixels along the box.
    static double widened(double boxW, double dx);
    // Rotates a polygon about its centroid (the arithmetic of rotateSelectedRad).
    static QList<LatLng> rotated(const QList<LatLng> &vertices, double theta);

private:
    void drag(const LocmapHit &hit, LocmapCanvasActions::DragPhase phase, std::optional<LatLng> at);
    void storeNow(const AnnPtr &ann);
    QCoro::Task<> placePin(qint64 locationId, LatLng at);

    LocmapEditor *editor_;
    LocmapPlacing *placing_;
    QPointer<LocmapEditorState> state_;
    MenuPicker menuPicker_;
    QPointF widthDragLast_;
    bool widthDragging_ = false;
};
