#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/location.h"
#include "platform/mapview/geo.h"
#include "screens/locmap/locmap_draw_lists.h"

class LocmapEditorState;
class LocmapMapButton;
class QLabel;
namespace mapview {
class MapView;
}

// The operations of the other editor parts that the canvas hands its gestures to. Each is
// optional: an unset one does nothing (the parts that fill them arrive one by one).
struct LocmapCanvasActions {
    // A tap on the map (not on an element that takes taps itself).
    std::function<void(LatLng)> tapSelect;
    // A tap on a marker, label, plain text or off-map arrow.
    std::function<void(const LocmapHit &)> tapElement;
    // A right click: on an element, or on the map (hit none).
    std::function<void(QPointF global, LatLng, std::optional<LocmapHit>)> jobbKatt;
    std::function<void(const LocmapHit &)> longPressElement;
    std::function<void(const QString &id)> editLabel;
    // A drag of a draggable element (grips, markers, labels, arrows), in map positions.
    enum class DragPhase { Start, Move, End };
    std::function<void(const LocmapHit &, DragPhase, std::optional<LatLng>)> dragElement;
    std::function<void(qint64 locationId, QPointF global)> pinMenu;
    std::function<void(qint64 locationId)> pinRejt;
    // Keeps a dragged pin inside its set areas (identity when unset).
    std::function<LatLng(qint64 locationId, LatLng)> pinKorlat;
    // The area drag of the drawing layer ended.
    std::function<void()> finishDraw;
    std::function<void(const Location &, QPointF global)> dropLocationAt;
    // The area toolbar's turn buttons (radians) and delete; the move layer's moves.
    std::function<void(double radians)> rotateSelectedRad;
    std::function<void(double dLat, double dLng)> translateSelected;
    std::function<void(const QString &id)> deleteAnn;
};

// The map page of the locmap editor: the satellite map carrying the page's annotations and the
// day's location pins, the map controls, the drawing banner, the area toolbar and the two
// pointer layers (moving the selected annotation, drawing an area). It keeps no data of its own:
// it is rebuilt from the editor state at every change, and at a change of the camera's zoom or
// rotation (a pan alone costs nothing). Locations dragged from the day list are dropped here.
class LocmapCanvasView : public QWidget {
    Q_OBJECT
public:
    // The mime type of a location dragged from the day list: its id as text.
    static const QString kLocationMime;

    LocmapCanvasView(LocmapEditorState *state, QWidget *parent = nullptr);
    ~LocmapCanvasView() override;

    LocmapCanvasActions &actions() { return actions_; }
    mapview::MapView *map() const { return map_; }
    // Rebuilds the map's lists and the overlays from the state.
    void rebuild();
    int rebuildCount() const { return rebuilds_; }
    // Makes the map controls and the area toolbar again in the current theme and language; the
    // map, its camera and the selection stay.
    void restyle();

    // The tool palette, at the left edge, centred vertically, above everything else.
    void setToolPalette(QWidget *palette);
    void layoutPalette();

    // Turns the view (not the annotations) by `degrees`.
    void rotateMap(double degrees);
    void zoomBy(double step);

    // The parts for tests and the frame.
    QWidget *moveLayer() const { return moveLayer_; }
    QWidget *drawLayer() const { return drawLayer_; }
    QWidget *controls() const { return controls_; }
    QWidget *banner() const { return banner_; }
    QWidget *areaToolbar() const { return toolbar_; }
    LocmapMapButton *zoomInButton() const { return zoomIn_; }
    LocmapMapButton *northButton() const { return north_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildControls();
    void buildBanner();
    void buildToolbar();
    void layoutOverlays();
    void updateOverlays();
    void cameraMoved();
    void pinDrag(const MapPointerEvent &event, LocmapCanvasActions::DragPhase phase);

    QPointer<LocmapEditorState> state_;
    LocmapCanvasActions actions_;
    mapview::MapView *map_ = nullptr;
    QWidget *controls_ = nullptr;
    LocmapMapButton *north_ = nullptr;
    LocmapMapButton *zoomIn_ = nullptr;
    QWidget *moveLayer_ = nullptr;
    QWidget *drawLayer_ = nullptr;
    QWidget *banner_ = nullptr;
    QLabel *bannerText_ = nullptr;
    QWidget *toolbar_ = nullptr;
    LocmapMapButton *moveSwitch_ = nullptr;
    QLabel *attribution_ = nullptr;
    QPointer<QWidget> palette_;
    int rebuilds_ = 0;
    std::optional<qint64> draggedPin_;
};
