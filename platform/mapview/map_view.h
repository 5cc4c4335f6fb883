#pragma once

#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QThreadPool>
#include <QTimer>
#include <QVector>
#include <QWidget>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "platform/mapview/geo.h"
#include "platform/mapview/map_camera.h"
#include "platform/mapview/map_items.h"

class QNetworkAccessManager;
class QPainter;
class ShapePainter;
class QTouchEvent;
class TileLoader;

namespace mapview {

// A slippy map: raster tiles in Web Mercator under three layers of the caller's items (areas,
// then lines, then markers), with drag to pan, wheel, pinch and double-click to zoom, two-finger
// rotation, and tap, secondary-tap and long-press signals that carry the coordinate and the
// item under the pointer. The view is also its own camera controller.
//
// Tiles come from a URL template with {z}, {x} and {y}; the template is for 256-unit tiles (at
// any pixel density: @2x images are drawn at half size). Nothing here waits on the network: a
// missing tile shows the background (or an enlarged part of a lower-zoom tile already in
// memory), a failed one is asked again later, and only the tiles of the visible area and a small
// margin around it are requested.
class MapView : public QWidget {
    Q_OBJECT
public:
    // How long after the last step of a wheel or pinch zoom the lines are stroked again (the
    // frames in between scale the kept line layer).
    static constexpr int kZoomSettleMs = 150;
    enum Interaction {
        Pan = 0x1,
        WheelZoom = 0x2,
        PinchZoom = 0x4,
        Rotate = 0x8,
        DoubleClickZoom = 0x10,
        AllInteractions = 0x1f,
    };
    Q_DECLARE_FLAGS(Interactions, Interaction)

    // Pixels around the viewport whose tiles are fetched ahead of a pan.
    static constexpr double kTileMargin = 64.0;

    explicit MapView(QWidget *parent = nullptr);
    ~MapView() override;

    // --- Tiles -------------------------------------------------------------------------------
    // An empty template shows the background only. Replacing it (a new style) drops the tiles
    // of the old one from the view.
    void setTileUrlTemplate(const QString &urlTemplate);
    QString tileUrlTemplate() const;
    // Tiles are fetched up to this zoom; closer in, those of this zoom are enlarged.
    void setMaxTileZoom(int zoom);
    int maxTileZoom() const { return maxTileZoom_; }
    // Folder of the disk tile cache (empty: memory only). Platform code gets no paths of its own:
    // the program passes a folder under its application-support folder.
    void setTileCacheDir(const QString &dir);
    // The network access manager to use (not owned); by default the view makes its own.
    void setNetworkAccessManager(QNetworkAccessManager *nam);
    // First delay before a failed tile is asked again; it doubles with each failure.
    void setTileRetryDelay(int ms);
    int pendingTileRequests() const;
    // Tile requests and decodes still under way.
    int pendingTileWork() const;
    // Whether a layer is being stroked behind the frames of a zoom gesture.
    bool strokingBehind() const { return next_.running && !next_.done.isFinished(); }
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return background_; }

    // --- Camera ------------------------------------------------------------------------------
    MapCamera camera() const { return camera_; }
    LatLng center() const { return camera_.center; }
    double zoom() const { return camera_.zoom; }
    double rotation() const { return camera_.rotation; }
    // The camera's zoom stays within these (defaults 0 and 22).
    void setZoomLimits(double minZoom, double maxZoom);
    double minZoom() const { return minZoom_; }
    double maxZoom() const { return maxZoom_; }
    void moveTo(const LatLng &center, double zoom);
    void setCenter(const LatLng &center);
    void setZoom(double zoom);
    // Zooms keeping the coordinate under the view pixel `anchor` in place.
    void zoomAround(double zoom, const QPointF &anchor);
    // Degrees, positive turning the map clockwise; kept as given (not normalised).
    void setRotation(double degrees);
    // Shows `bounds` as large as fits inside the view less `insets`, keeping the rotation, with
    // the zoom within [minZoom, maxZoom] and the view's limits, not rounded.
    void fitBounds(const LatLngBounds &bounds, const QMarginsF &insets = {},
                   double maxZoom = std::numeric_limits<double>::infinity(),
                   double minZoom = -std::numeric_limits<double>::infinity());
    // The view pixel of a coordinate (may lie outside the view).
    QPointF screenPoint(const LatLng &p) const { return camera_.screenPoint(p); }
    // The coordinate under a view pixel, or none while the view has no size.
    std::optional<LatLng> coordinateAt(const QPointF &viewPos) const;
    std::optional<LatLng> coordinateAtGlobal(const QPointF &globalPos) const;

    // --- Items -------------------------------------------------------------------------------
    // Each call replaces the whole list; later items draw over earlier ones.
    void setPolygons(const QList<MapPolygon> &polygons);
    void setPolylines(const QList<MapPolyline> &polylines);
    void setMarkers(const QList<MapMarker> &markers);
    const QList<MapPolygon> &polygons() const { return polygons_; }
    const QList<MapPolyline> &polylines() const { return polylines_; }
    const QList<MapMarker> &markers() const { return markers_; }
    // The top-most interactive item under a view pixel: markers over lines over areas.
    MapHit hitTest(const QPointF &viewPos) const;
    // Every interactive line under a view pixel, top-most first.
    QList<MapHit> polylinesAt(const QPointF &viewPos) const;
    // The view rectangle a marker occupies (its bounding box when it turns with the map).
    QRectF markerRect(int index) const;

    // The tool tip of the top-most marker under a view pixel that has one ("" for none).
    QString toolTipAt(const QPointF &viewPos) const;

    void setInteractions(Interactions interactions) { interactions_ = interactions; }
    Interactions interactions() const { return interactions_; }

signals:
    // After every change of centre, zoom, rotation or size.
    void cameraChanged();
    void tapped(const MapPointerEvent &event);
    void secondaryTapped(const MapPointerEvent &event);
    void longPressed(const MapPointerEvent &event);
    // A double click; on a marker it does not zoom, so the caller may act on it instead.
    void doubleTapped(const MapPointerEvent &event);
    // A press on a draggable marker followed by a move drags it instead of panning the map: the
    // caller moves the marker (through setMarkers) to the coordinates given. `hit` is the marker
    // as it was hit at the press, whatever lists have been set since.
    void markerDragStarted(const MapPointerEvent &event);
    void markerDragged(const MapPointerEvent &event);
    void markerDragFinished(const MapPointerEvent &event);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Projected {
        QVector<QPointF> unit;
        QRectF unitBounds;
    };
    struct TilePlacement {
        int z, x, y;  // x not wrapped: where the tile is drawn
    };

    void setCameraInternal(MapCamera cam);
    // The tiles a frame draws at a camera, with the images they come from (shared copies, so
    // that a worker thread may draw them).
    struct TileDraw {
        QRectF target;  // in world pixels at the camera's zoom
        QImage image;
        QRectF source;  // the part of `image` (null: all of it)
    };
    struct TileDraws {
        MapCamera camera;
        QList<TileDraw> tiles;
    };
    int tileZoom() const;
    int tileZoom(const MapCamera &cam) const;
    QList<TilePlacement> visibleTiles(double margin) const;
    QList<TilePlacement> visibleTiles(const MapCamera &cam, double margin) const;
    TileDraws tileDraws(const MapCamera &cam) const;
    static void drawTiles(QPainter &p, const TileDraws &draws);
    void updateTiles();
    void paintTiles(QPainter &p);
    void layoutMarkerWidgets();
    QRectF markerBox(int index, QPointF *anchor) const;
    QRectF markerBox(const MapCamera &cam, int index, QPointF *anchor) const;
    // A picture kept from frame to frame while the map pans (see keepLayer).
    struct PanLayer {
        QImage image;
        QImage spare;      // takes the shifted picture, then changes places with `image`
        MapCamera camera;  // the camera `image` shows
        bool valid = false;
    };
    // Draws what falls in `area` (view pixels at the camera given) onto the layer's painter.
    using LayerDraw = std::function<void(QPainter &, const MapCamera &, const QRectF &)>;
    // Brings `layer` to the view's camera: shifted when only the centre moved, else drawn whole.
    void keepLayer(PanLayer &layer, QImage::Format format, const LayerDraw &draw);
    // The background and the tiles onto the frame, from the kept tile layer.
    void paintBase(QPainter &p);
    // The painted markers onto the frame, from the kept marker layer.
    void paintMarkers(QPainter &p);
    // The painted markers that reach into `area` (view pixels at `cam`), in list order.
    void drawMarkers(QPainter &p, const MapCamera &cam, const QRectF &area) const;
    bool markerContains(int index, const QPointF &pos) const;
    QPolygonF toScreen(const Projected &proj, bool simplify) const;
    QPolygonF toScreen(const Projected &proj, bool simplify, const QTransform &t) const;
    void collectShapes(const MapCamera &cam, const QRectF &area, ShapePainter &out) const;
    QFuture<void> prepareShapes();
    // A step of a wheel or pinch zoom is under way.
    void zoomGestureStep();
    // Within a wheel or pinch zoom, or less than kZoomSettleMs after its last step.
    bool zoomGestureRunning() const;
    MapPointerEvent pointerEvent(const QPointF &pos, const QPointF &global) const;
    // The hovered marker's cursor, or the view's own one back.
    void updateHoverCursor(const QPointF &pos);
    void restoreCursor();

    void pointerDown(const QPointF &pos, const QPointF &global);
    void pointerMove(const QPointF &pos, const QPointF &global);
    void pointerUp(const QPointF &pos, const QPointF &global);
    bool touch(QTouchEvent *event);

    MapCamera camera_;
    double minZoom_ = 0.0;
    double maxZoom_ = 22.0;
    int maxTileZoom_ = 22;
    QColor background_{0xE0, 0xE0, 0xE0};
    Interactions interactions_ = AllInteractions;
    TileLoader *tiles_ = nullptr;

    QList<MapPolygon> polygons_;
    QList<MapPolyline> polylines_;
    QList<MapMarker> markers_;
    QVector<Projected> polygonProj_;
    QVector<Projected> polylineProj_;
    QVector<QPointF> markerUnit_;
    struct ShapeLayer {
        QImage image;
        QImage spare;      // takes the shifted layer while the map pans
        MapCamera camera;  // the camera the layer was drawn with
        bool valid = false;
        // A layer stroked behind the frames of a zoom gesture also comes as one picture with
        // the background and the tiles of its camera under the lines.
        QImage base;
        bool hasBase = false;
    };
    ShapeLayer layer_;
    // While a wheel or pinch zoom runs (and kZoomSettleMs after its last step), frames draw the
    // kept layer scaled to the new camera instead of stroking every line again. At the
    // gesture's first frame, and then every kScaledFramesBetweenStrokes frames, a layer at the
    // camera of that frame is stroked on a few threads of its own while the frames go on
    // scaled, and replaces the kept one once done; it comes with a picture of the tiles and
    // lines together, which the frames then scale instead of drawing the tiles. When the zoom
    // settles, or the scale leaves [1/2, 2] (and the layer being stroked is no nearer), the
    // frame draws everything itself.
    static constexpr int kScaledFramesBetweenStrokes = 4;
    QTimer zoomSettle_;
    int scaledFrames_ = kScaledFramesBetweenStrokes;  // frames since the last stroke behind began
    bool layerScaled_ = false;
    QTransform layerTransform_;  // from the layer's pixels to the view's, while scaled
    struct NextLayer {
        QImage image;
        QImage base;
        MapCamera camera;
        std::unique_ptr<ShapePainter> shapes;
        QFuture<void> done;
        bool running = false;
    };
    NextLayer next_;
    // The threads that stroke a layer behind the frames.
    QThreadPool behind_;
    // The layer being stroked behind the frames, once done, becomes the kept one.
    void takeNextLayer(bool wait);
    // Drops the layer being stroked (its shapes point into the lines and areas), after it ends.
    void dropNextLayer();
    std::unique_ptr<ShapePainter> shapes_;  // of the last full layer, its buffers kept
    PanLayer tileLayer_;
    PanLayer markerLayer_;
    bool paintedMarkers_ = false;  // some marker is painted (not a widget)
    mutable QHash<QString, QImage> sprites_;
    mutable qreal spriteDpr_ = 0;

    // Pointer state.
    bool pressed_ = false;
    bool dragging_ = false;
    bool longPressFired_ = false;
    bool suppressTap_ = false;
    QPointF pressPos_;
    QPointF pressGlobal_;
    QPointF pressUnit_;
    QPointF secondaryPressPos_;
    // Hover: whether any marker asks for a cursor, the last pointer position over the view,
    // and the view's own cursor while a marker's one is shown.
    bool markerCursors_ = false;
    std::optional<QPointF> hoverPos_;
    bool hoverCursorShown_ = false;
    bool ownCursorSet_ = false;
    QCursor ownCursor_;
    MapHit dragHit_;  // the draggable marker under the press, if any
    QTimer longPressTimer_;
    // Two-finger gesture.
    bool pinching_ = false;
    MapCamera pinchStart_;
    QPointF pinchUnit_;
    double pinchDistance_ = 0.0;
    double pinchAngle_ = 0.0;
};

}  // namespace mapview

Q_DECLARE_OPERATORS_FOR_FLAGS(mapview::MapView::Interactions)
