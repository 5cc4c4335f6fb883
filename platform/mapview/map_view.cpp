/*
 * Draws a pannable, zoomable map of tiles, areas, lines and markers, and turns mouse, touch and
 * wheel input into camera moves and signals. Camera changes pass through setCameraInternal(),
 * which limits them, places marker widgets, requests tiles and schedules a repaint. paintEvent()
 * builds the frame from kept pictures that are shifted while panning; in a zoom gesture a kept
 * picture is scaled while a worker strokes its successor. That worker reads the projected shapes,
 * so the setters wait for it before they change them. Mouse and single-finger touch share
 * pointerDown(), pointerMove() and pointerUp().
 */
#include "platform/mapview/map_view.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QStyleHints>
#include <QToolTip>
#include <QTouchEvent>
#include <QThread>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/mapview/shape_painter.h"
#include "platform/mapview/tile_loader.h"

namespace {

// Half a zoom level per wheel notch.
constexpr double kZoomPerNotch = 0.5;

double distanceToSegment(const QPointF &p, const QPointF &a, const QPointF &b) {
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    // A segment of zero length has no direction; t = 0 then measures the distance to its one point
    // and avoids dividing by zero.
    double t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0.0;
    // Keeps the nearest point between the ends. From (0, 0) to (10, 0) with p = (13, 4), t falls
    // from 1.3 to 1 and the distance is 5.
    t = std::clamp(t, 0.0, 1.0);
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

QPointF rotatedBy(const QPointF &v, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    return {v.x() * c - v.y() * s, v.x() * s + v.y() * c};
}

double polylineLength(const QPolygonF &pts) {
    double len = 0;
    for (qsizetype i = 1; i < pts.size(); ++i) {
        const QPointF d = pts[i] - pts[i - 1];
        len += std::hypot(d.x(), d.y());
    }
    return len;
}

// The shift by whole device pixels (so that a copy is exact) that brings a picture drawn at
// `drawn` to `now`, when the two differ in their centre alone and by less than half the view.
std::optional<QPointF> panShift(const MapCamera &drawn, const MapCamera &now, qreal dpr) {
    // A different zoom, rotation or size moves pixels by differing amounts, which no plain copy
    // can reproduce.
    if (drawn.zoom != now.zoom || drawn.rotation != now.rotation || drawn.viewport != now.viewport)
        return std::nullopt;
    const QSizeF size = now.viewport;
    const QPointF mid(size.width() / 2.0, size.height() / 2.0);
    // Where the old centre lies now, measured from the middle of the view: the way the picture has
    // to move.
    const QPointF d = now.unitToScreen(WebMercator::project(drawn.center)) - mid;
    // At a pixel ratio of 2 a move of 3.3 is 6.6 device pixels, rounded to 7, so the shift is 3.5.
    const QPointF shift(std::round(d.x() * dpr) / dpr, std::round(d.y() * dpr) / dpr);
    if (std::abs(shift.x()) >= size.width() / 2 || std::abs(shift.y()) >= size.height() / 2)
        return std::nullopt;
    return shift;
}

// The camera a picture drawn at `drawn` stands for once shifted by `shift`.
MapCamera shiftedCamera(const MapCamera &drawn, const QPointF &shift) {
    MapCamera cam = drawn;
    const QPointF mid(drawn.viewport.width() / 2.0, drawn.viewport.height() / 2.0);
    // After the shift the middle shows what was at `mid - shift` before. The result may differ
    // from the current camera by the rounding in panShift(); keeping it with the picture makes the
    // next pan measure from what is really drawn, so roundings do not add up.
    cam.center = WebMercator::unproject(drawn.screenToUnit(mid - shift));
    return cam;
}

// The strips of a view of `size` that a picture shifted by `shift` leaves uncovered.
QList<QRectF> exposedStrips(const QPointF &shift, const QSizeF &size) {
    // In a view of 100 by 80, a shift of (10, -5) exposes 10 pixels at the left edge and 5 at the
    // bottom, from y = 75 down.
    QList<QRectF> exposed;
    const double w = size.width(), h = size.height();
    if (shift.x() > 0) exposed.append(QRectF(0, 0, shift.x(), h));
    if (shift.x() < 0) exposed.append(QRectF(w + shift.x(), 0, -shift.x(), h));
    if (shift.y() > 0) exposed.append(QRectF(0, 0, w, shift.y()));
    if (shift.y() < 0) exposed.append(QRectF(0, h + shift.y(), w, -shift.y()));
    return exposed;
}

}  // namespace

namespace mapview {

MapView::MapView(QWidget *parent)
    : QWidget(parent), tiles_(new TileLoader(this)), shapes_(std::make_unique<ShapePainter>()) {
    // Qt does not clear the widget before painting, so paintEvent() has to cover each pixel
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without this attribute touches would not reach event() as touch events, and pinching could
    // not be told from a mouse drag.
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Hover moves find the marker under the pointer for its cursor.
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
    camera_.viewport = size();
    // Fewer than half the cores, at most three threads, stroke behind the frames of a zoom
    // gesture, so that these keep a core of their own beside other work.
    behind_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2 - 1, 1, 3));
    // Each zoom step restarts this timer, so it fires once the steps have paused. While it runs it
    // also serves as the sign that a zoom gesture is on.
    zoomSettle_.setSingleShot(true);
    // The zoom has settled: the next frame strokes the lines at the zoom reached.
    connect(&zoomSettle_, &QTimer::timeout, this, [this] {
        // A repaint is needed only when the last frame showed a scaled picture or a stroke is
        // still to be taken over.
        if (layerScaled_ || next_.running) update();
    });
    longPressTimer_.setSingleShot(true);
    connect(&longPressTimer_, &QTimer::timeout, this, [this] {
        // A drag that has begun, or a press already ended, rules out a long press.
        if (!pressed_ || dragging_) return;
        // Set before the signal, so that the release that follows is not reported as a tap too.
        longPressFired_ = true;
        emit longPressed(pointerEvent(pressPos_, pressGlobal_));
    });
    connect(tiles_, &TileLoader::tileLoaded, this, [this] {
        tileLayer_.valid = false;
        update();
    });
}

MapView::~MapView() {
    // The worker uses this object's pictures and shape lists, so it has to end before the members
    // are destroyed.
    dropNextLayer();
}

// --- Tiles -----------------------------------------------------------------------------------

void MapView::setTileUrlTemplate(const QString &urlTemplate) {
    tiles_->setUrlTemplate(urlTemplate);
    // The combined picture of tiles and lines holds tiles of the former source. The layer with the
    // lines alone does not depend on them and stays valid.
    layer_.hasBase = false;
    tileLayer_.valid = false;
    updateTiles();
    update();
}

QString MapView::tileUrlTemplate() const {
    return tiles_->urlTemplate();
}

void MapView::setMaxTileZoom(int zoom) {
    // This limits the level of the tiles, not the camera: when the camera goes further in,
    // tileDraws() enlarges tiles of this level.
    maxTileZoom_ = std::max(0, zoom);
    tileLayer_.valid = false;
    updateTiles();
    update();
}

void MapView::setTileCacheDir(const QString &dir) {
    tiles_->setCacheDir(dir);
}

void MapView::setNetworkAccessManager(QNetworkAccessManager *nam) {
    tiles_->setNetworkAccessManager(nam);
}

void MapView::setTileRetryDelay(int ms) {
    tiles_->setRetryDelay(ms);
}

int MapView::pendingTileRequests() const {
    return tiles_->pendingRequests();
}

int MapView::pendingTileWork() const {
    return tiles_->pendingWork();
}

void MapView::setBackgroundColor(const QColor &color) {
    background_ = color;
    // The background is painted into both the combined picture and the tile picture, so neither
    // can be reused.
    layer_.hasBase = false;
    tileLayer_.valid = false;
    update();
}

int MapView::tileZoom() const {
    return tileZoom(camera_);
}

int MapView::tileZoom(const MapCamera &cam) const {
    // The nearest whole level keeps the scaling small: zoom 12.4 uses level 12 enlarged by 2^0.4,
    // about 1.32, while 12.5 uses level 13 reduced to about 0.71. Outside the limits the scale can
    // go further.
    return std::clamp(int(std::lround(cam.zoom)), 0, maxTileZoom_);
}

QList<MapView::TilePlacement> MapView::visibleTiles(double margin) const {
    return visibleTiles(camera_, margin);
}

QList<MapView::TilePlacement> MapView::visibleTiles(const MapCamera &cam, double margin) const {
    // Works in tile units, where one tile has side 1 and the world has side n. At level 2 a unit x
    // of 0.3 becomes 1.2 and so falls in column 1.
    QList<TilePlacement> out;
    if (cam.viewport.isEmpty()) return out;
    const int z = tileZoom(cam);
    const double n = std::exp2(z);
    QPolygonF area = cam.visibleUnitPolygon(margin);
    for (QPointF &p : area) p *= n;
    const QRectF box = area.boundingRect();
    const int x0 = int(std::floor(box.left())), x1 = int(std::floor(box.right()));
    // Rows stop at the edges of the world. Columns do not: they may be negative or reach n and
    // beyond, which stands for the copies of the world to the west and east.
    const int y0 = std::max(0, int(std::floor(box.top())));
    const int y1 = std::min(int(n) - 1, int(std::floor(box.bottom())));
    // At quarter turns the viewport's outline fills its bounding box, so the test of single tiles
    // can be left out.
    const bool rotated = std::fmod(cam.rotation, 90.0) != 0.0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            // At other angles the corners of the bounding box lie outside the view; their tiles
            // are neither requested nor drawn.
            if (rotated && !area.intersects(QPolygonF(QRectF(x, y, 1, 1)))) continue;
            out.append({z, x, y});
        }
    }
    return out;
}

void MapView::updateTiles() {
    if (!isVisible() || tiles_->urlTemplate().isEmpty()) {
        // A hidden view or one without a source wants no tiles. showEvent() asks again when the
        // view appears.
        tiles_->want({});
        return;
    }
    QList<TileKey> keys;
    // The margin asks for tiles somewhat beyond the edge, so that a pan can find them ready.
    const auto placements = visibleTiles(kTileMargin);
    keys.reserve(placements.size());
    for (const TilePlacement &t : placements) {
        const int n = 1 << t.z;
        // The remainder of a negative number is negative in C++, hence the second step: with n =
        // 4, x = -1 gives -1, then 3. A view wider than the world yields the same key more than
        // once.
        keys.append({t.z, ((t.x % n) + n) % n, t.y});
    }
    tiles_->want(keys);
}

MapView::TileDraws MapView::tileDraws(const MapCamera &cam) const {
    // Looks the images up now and returns them with their places, so that drawTiles() can run
    // later on a worker without asking the loader.
    TileDraws out;
    out.camera = cam;
    if (tiles_->urlTemplate().isEmpty()) return out;
    const int z = tileZoom(cam);
    // At zoom 12.3 level 12 is drawn at 2^0.3, about 1.23, so a tile measures about 315 pixels.
    const double scale = std::exp2(cam.zoom - z);
    const double ts = WebMercator::kTileSize * scale;
    // At a whole zoom without rotation tiles meet at their own size; widening them would only blur
    // them by resampling.
    const bool exact = std::abs(scale - 1.0) < 1e-9 && cam.rotation == 0.0;
    // A hair of overlap hides seams between neighbours at fractional positions.
    const double overlap = exact ? 0.0 : 0.5;
    for (const TilePlacement &t : visibleTiles(cam, 1.0)) {
        const int n = 1 << t.z;
        const int wx = ((t.x % n) + n) % n;
        // The target uses the unwrapped column, so a copy of the world lands beside the first one;
        // the wrapped column serves only to find the image.
        const QRectF target(t.x * ts, t.y * ts, ts + overlap, ts + overlap);
        if (const QImage *img = tiles_->tile({t.z, wx, t.y})) {
            // An empty source rectangle tells drawTiles() to use the whole image.
            out.tiles.append({target, *img, QRectF()});
            continue;
        }
        // Not loaded yet: an enlarged part of a lower-zoom tile, when one is in memory.
        for (int dz = 1; dz <= 4 && t.z - dz >= 0; ++dz) {
            const QImage *parent = tiles_->tile({t.z - dz, wx >> dz, t.y >> dz});
            if (!parent) continue;
            // Each level up halves column and row. For column 13 two levels up, the parent is
            // column 13 >> 2 = 3, split into 4 parts, and 13 % 4 = 1 picks the second; in a
            // picture 256 wide that part starts at 64.
            const int parts = 1 << dz;
            // Taken from the picture's own width, so the cut is right for tiles of other pixel
            // sizes too.
            const double sub = double(parent->width()) / parts;
            const QRectF source((wx % parts) * sub, (t.y % parts) * sub, sub, sub);
            out.tiles.append({target, *parent, source});
            break;
        }
    }
    return out;
}

void MapView::drawTiles(QPainter &p, const TileDraws &draws) {
    // From here on only the arguments are used, because the worker started in prepareShapes() runs
    // this method as well.
    if (draws.tiles.isEmpty()) return;
    const MapCamera &cam = draws.camera;
    // The targets are in world pixels at the camera's zoom. The centre is moved to the origin,
    // turned about, then put in the middle of the view.
    const QPointF c = WebMercator::project(cam.center) * cam.worldSize();
    p.save();
    p.translate(cam.viewport.width() / 2.0, cam.viewport.height() / 2.0);
    p.rotate(cam.rotation);
    p.translate(-c);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const TileDraw &t : draws.tiles) {
        if (t.source.isNull())
            p.drawImage(t.target, t.image);
        else
            p.drawImage(t.target, t.image, t.source);
    }
    p.restore();
}

void MapView::paintTiles(QPainter &p) {
    drawTiles(p, tileDraws(camera_));
}

// --- Camera ----------------------------------------------------------------------------------

bool MapView::zoomGestureRunning() const {
    return zoomSettle_.isActive();
}

void MapView::zoomGestureStep() {
    zoomSettle_.start(kZoomSettleMs);
}

void MapView::setCameraInternal(MapCamera cam) {
    // Callers may pass raw values; the limits are applied here. A longitude of 190 is brought back
    // to -170: 370 leaves 10 after division by 360, less 180.
    cam.zoom = std::clamp(cam.zoom, minZoom_, maxZoom_);
    cam.center.lat =
        std::clamp(cam.center.lat, -WebMercator::kMaxLatitude, WebMercator::kMaxLatitude);
    // Keep the centre on the first copy of the world; tiles repeat east and west anyway.
    if (cam.center.lng < -180.0 || cam.center.lng >= 180.0)
        cam.center.lng = std::fmod(std::fmod(cam.center.lng + 180.0, 360.0) + 360.0, 360.0) - 180.0;
    // The widget's size replaces whatever viewport the caller's camera had, which is how a resize
    // comes into effect.
    cam.viewport = size();
    // With no change there is no repaint and no signal, so a receiver that sets the same camera
    // again does not start a loop.
    if (cam.center == camera_.center && cam.zoom == camera_.zoom &&
        cam.rotation == camera_.rotation && cam.viewport == camera_.viewport) {
        return;
    }
    // Stored first, since the calls below read camera_. The signal comes last, when widgets and
    // tile requests already match the new camera.
    camera_ = cam;
    layoutMarkerWidgets();
    updateTiles();
    update();
    emit cameraChanged();
}

void MapView::setZoomLimits(double minZoom, double maxZoom) {
    // Limits given in the wrong order are swapped: (8, 3) acts as 3 to 8.
    minZoom_ = std::min(minZoom, maxZoom);
    maxZoom_ = std::max(minZoom, maxZoom);
    // Applies the new limits to the present zoom at once.
    setCameraInternal(camera_);
}

void MapView::moveTo(const LatLng &center, double zoom) {
    MapCamera cam = camera_;
    cam.center = center;
    cam.zoom = zoom;
    setCameraInternal(cam);
}

void MapView::setCenter(const LatLng &center) {
    moveTo(center, camera_.zoom);
}

void MapView::setZoom(double zoom) {
    moveTo(camera_.center, zoom);
}

void MapView::zoomAround(double zoom, const QPointF &anchor) {
    // The map point under the anchor has to be read before the zoom changes.
    const QPointF unit = camera_.screenToUnit(anchor);
    MapCamera cam = camera_;
    // Clamped before anchoring: if setCameraInternal() were the first to cut the zoom, the centre
    // would have been worked out for another scale and the anchor point would slip.
    cam.zoom = std::clamp(zoom, minZoom_, maxZoom_);
    setCameraInternal(cam.anchored(unit, anchor));
}

void MapView::setRotation(double degrees) {
    MapCamera cam = camera_;
    // Turns about the middle of the view. The angle is kept as given, so 370 is not reduced to 10.
    cam.rotation = degrees;
    setCameraInternal(cam);
}

void MapView::fitBounds(const LatLngBounds &bounds, const QMarginsF &insets, double maxZoom,
                        double minZoom) {
    MapCamera cam = camera_;
    // The fit is computed from the widget's present size, even if the camera has not taken it over
    // yet.
    cam.viewport = size();
    // The narrower of the caller's and the view's zoom limits applies on each side.
    setCameraInternal(
        cam.fitted(bounds, insets, std::max(minZoom, minZoom_), std::min(maxZoom, maxZoom_)));
}

std::optional<LatLng> MapView::coordinateAt(const QPointF &viewPos) const {
    // Without an area there is no pixel that could stand for a coordinate.
    if (camera_.viewport.isEmpty()) return std::nullopt;
    return camera_.coordinate(viewPos);
}

std::optional<LatLng> MapView::coordinateAtGlobal(const QPointF &globalPos) const {
    return coordinateAt(mapFromGlobal(globalPos));
}

// --- Items -----------------------------------------------------------------------------------

namespace {

template <typename Item>
QVector<QPointF> projectAll(const Item &item, QRectF *bounds) {
    // The costly projection is done once per list; afterwards a camera change needs just a matrix
    // for each point. The bounds let collectShapes() skip shapes outside the view without mapping
    // their points.
    QVector<QPointF> unit;
    unit.reserve(item.points.size());
    for (const LatLng &p : item.points) unit.append(WebMercator::project(p));
    *bounds = QPolygonF(unit).boundingRect();
    return unit;
}

}  // namespace

void MapView::setPolygons(const QList<MapPolygon> &polygons) {
    // Comes first: a stroke on the worker may be reading polygons_ and polygonProj_, which are
    // replaced below.
    dropNextLayer();
    polygons_ = polygons;
    layer_.valid = false;
    // Entry i belongs to polygons_[i]; painting and hit tests rely on both lists having the same
    // order and length.
    polygonProj_.clear();
    polygonProj_.reserve(polygons_.size());
    for (const MapPolygon &pg : polygons_) {
        Projected pr;
        pr.unit = projectAll(pg, &pr.unitBounds);
        polygonProj_.append(std::move(pr));
    }
    update();
}

void MapView::setPolylines(const QList<MapPolyline> &polylines) {
    // As in setPolygons(), the worker must be done with the old list before it is replaced.
    dropNextLayer();
    polylines_ = polylines;
    layer_.valid = false;
    // Runs parallel to polylines_, index by index, including lines with too few points to draw.
    polylineProj_.clear();
    polylineProj_.reserve(polylines_.size());
    for (const MapPolyline &pl : polylines_) {
        Projected pr;
        pr.unit = projectAll(pl, &pr.unitBounds);
        polylineProj_.append(std::move(pr));
    }
    update();
}

void MapView::setMarkers(const QList<MapMarker> &markers) {
    // A widget named in both the old and the new list lives on; the others are given up below.
    QSet<QWidget *> keep;
    for (const MapMarker &m : markers) {
        if (m.widget) keep.insert(m.widget);
    }
    for (const MapMarker &m : markers_) {
        // Deleted later rather than at once, because the new list may be set from an event handler
        // of the widget itself.
        if (m.widget && !keep.contains(m.widget)) m.widget->deleteLater();
    }
    markers_ = markers;
    // In the new list a key may stand for a marker that looks different.
    sprites_.clear();
    markerLayer_.valid = false;
    markerUnit_.clear();
    markerUnit_.reserve(markers_.size());
    // These two flags let hovering and painting return early when no marker has a cursor or is
    // painted.
    markerCursors_ = false;
    paintedMarkers_ = false;
    for (const MapMarker &m : markers_) {
        markerUnit_.append(WebMercator::project(m.position));
        if (m.cursor && m.interactive) markerCursors_ = true;
        if (m.paint && !m.widget) paintedMarkers_ = true;
        if (m.widget) {
            // Changing the parent hides a widget, so show() has to follow. Raising them in list
            // order puts later markers on top.
            if (m.widget->parentWidget() != this) m.widget->setParent(this);
            m.widget->raise();
            m.widget->show();
        }
    }
    layoutMarkerWidgets();
    update();
    // A marker that now asks for a cursor (or no longer does) under a pointer standing still.
    if (hoverPos_ && !pressed_) updateHoverCursor(*hoverPos_);
}

QString MapView::toolTipAt(const QPointF &viewPos) const {
    // From the end, as later markers lie on top. `interactive` is not asked for, so a label that
    // lets taps through can still have a tool tip.
    for (int i = int(markers_.size()) - 1; i >= 0; --i) {
        const MapMarker &m = markers_[i];
        if (m.toolTip.isEmpty() || m.widget) continue;
        if (markerContains(i, viewPos)) return m.toolTip;
    }
    return {};
}

void MapView::updateHoverCursor(const QPointF &pos) {
    // Spares a hit test at each pointer move when no marker asks for a cursor.
    if (!markerCursors_) {
        restoreCursor();
        return;
    }
    const MapHit hit = hitTest(pos);
    std::optional<Qt::CursorShape> shape;
    // Only the top-most hit counts: a marker without a cursor that covers one with a cursor leaves
    // the view's own in place.
    if (hit.kind == MapHit::Kind::Marker) shape = markers_[hit.index].cursor;
    if (!shape) {
        restoreCursor();
        return;
    }
    // Saved just on the first change; on moving straight from one marker to the next, the cursor
    // of the first would otherwise be taken for the view's own.
    if (!hoverCursorShown_) {
        // cursor() also returns a shape inherited from the parent. This flag tells whether the
        // view had one set itself, so that restoreCursor() does not turn an inherited cursor into
        // a fixed one.
        ownCursorSet_ = testAttribute(Qt::WA_SetCursor);
        ownCursor_ = cursor();
        hoverCursorShown_ = true;
    }
    // Setting it again at each move would be needless work.
    if (cursor().shape() != *shape) setCursor(*shape);
}

void MapView::restoreCursor() {
    if (!hoverCursorShown_) return;
    hoverCursorShown_ = false;
    if (ownCursorSet_)
        setCursor(ownCursor_);
    else
        unsetCursor();
}

QRectF MapView::markerBox(int index, QPointF *anchor) const {
    return markerBox(camera_, index, anchor);
}

QRectF MapView::markerBox(const MapCamera &cam, int index, QPointF *anchor) const {
    // The box is relative to the anchor, which is returned apart, so that callers can turn it
    // about the coordinate. A 24 by 24 marker standing above its point gets (-12, -24, 24, 24),
    // with its bottom edge at 0.
    const MapMarker &m = markers_[index];
    *anchor = cam.unitToScreen(markerUnit_[index]);
    const double w = m.size.width(), h = m.size.height();
    switch (m.alignment) {
        case MarkerAlignment::Above:
            return {-w / 2.0, -h, w, h};
        case MarkerAlignment::Below:
            return {-w / 2.0, 0.0, w, h};
        case MarkerAlignment::Center:
            break;
    }
    return {-w / 2.0, -h / 2.0, w, h};
}

QRectF MapView::markerRect(int index) const {
    // An index outside the list gives an empty rectangle.
    if (index < 0 || index >= markers_.size()) return {};
    QPointF anchor;
    const QRectF box = markerBox(index, &anchor);
    if (markers_[index].upright || markers_[index].widget) return box.translated(anchor);
    QTransform t;
    t.translate(anchor.x(), anchor.y());
    t.rotate(camera_.rotation);
    // For a turned marker this is the upright rectangle around the turned box, larger than the box
    // itself; markerContains() tests the exact shape.
    return t.mapRect(box);
}

bool MapView::markerContains(int index, const QPointF &pos) const {
    QPointF anchor;
    const QRectF box = markerBox(index, &anchor);
    // Instead of turning the box, the pointer is turned back about the anchor, so a plain
    // rectangle test is enough.
    QPointF local = pos - anchor;
    if (!markers_[index].upright && !markers_[index].widget)
        local = rotatedBy(local, -camera_.rotation);
    return box.contains(local);
}

void MapView::layoutMarkerWidgets() {
    for (int i = 0; i < markers_.size(); ++i) {
        QWidget *w = markers_[i].widget;
        if (!w) continue;
        QPointF anchor;
        const QRectF box = markerBox(i, &anchor).translated(anchor);
        // Widgets sit on whole pixels. The corner is rounded and the size taken on its own, so a
        // widget does not change size by a pixel as the map moves.
        w->setGeometry(QRect(QPoint(int(std::lround(box.left())), int(std::lround(box.top()))),
                             markers_[i].size.toSize()));
    }
}

QPolygonF MapView::toScreen(const Projected &proj, bool simplify) const {
    return toScreen(proj, simplify, camera_.unitTransform());
}

QPolygonF MapView::toScreen(const Projected &proj, bool simplify, const QTransform &t) const {
    QPolygonF out;
    out.reserve(proj.unit.size());
    for (qsizetype i = 0; i < proj.unit.size(); ++i) {
        // Taking the transform from outside lets a caller map many shapes with one matrix, and
        // lets the worker use its own camera.
        const QPointF s = t.map(proj.unit[i]);
        // Points closer than about a pixel to the last kept one add nothing visible.
        if (simplify && !out.isEmpty() && i + 1 < proj.unit.size()) {
            // Measured from the last point kept, so small steps add up: of x = 0, 0.5 and 1.0 the
            // second is dropped and the third kept. The last point is exempt, so the line ends
            // where it should.
            const QPointF d = s - out.last();
            if (std::abs(d.x()) + std::abs(d.y()) < 0.75) continue;
        }
        out.append(s);
    }
    return out;
}

MapHit MapView::hitTest(const QPointF &viewPos) const {
    // Kinds are searched in the reverse of their painting order and each list from its end, so the
    // first match is what the user sees on top.
    for (int i = int(markers_.size()) - 1; i >= 0; --i) {
        if (markers_[i].interactive && markerContains(i, viewPos))
            return {MapHit::Kind::Marker, i, markers_[i].value};
    }
    const QList<MapHit> lines = polylinesAt(viewPos);
    if (!lines.isEmpty()) return lines.first();
    for (int i = int(polygons_.size()) - 1; i >= 0; --i) {
        // Fewer than three corners enclose no area; collectShapes() leaves such polygons out too.
        if (!polygons_[i].interactive || polygonProj_[i].unit.size() < 3) continue;
        // Tested with all points, not the thinned ones. By the odd-even rule, a part that the
        // outline encloses twice is not hit.
        if (toScreen(polygonProj_[i], false).containsPoint(viewPos, Qt::OddEvenFill))
            return {MapHit::Kind::Polygon, i, polygons_[i].value};
    }
    return {};
}

QList<MapHit> MapView::polylinesAt(const QPointF &viewPos) const {
    QList<MapHit> hits;
    for (int i = int(polylines_.size()) - 1; i >= 0; --i) {
        const MapPolyline &pl = polylines_[i];
        if (!pl.interactive || polylineProj_[i].unit.size() < 2) continue;
        const double reach = pl.width / 2.0 + pl.borderWidth + pl.hitTolerance;
        const QPolygonF pts = toScreen(polylineProj_[i], false);
        for (qsizetype k = 1; k < pts.size(); ++k) {
            if (distanceToSegment(viewPos, pts[k - 1], pts[k]) <= reach) {
                hits.append({MapHit::Kind::Polyline, i, pl.value});
                // One near segment is enough; each line is listed at most once.
                break;
            }
        }
    }
    return hits;
}

// --- Painting --------------------------------------------------------------------------------

void MapView::collectShapes(const MapCamera &cam, const QRectF &area, ShapePainter &out) const {
    // Everything depends on the camera passed in, not on camera_: the worker calls this with a
    // camera captured earlier while the view moves on.
    const QTransform t = cam.unitTransform();
    for (int i = 0; i < polygons_.size(); ++i) {
        const MapPolygon &pg = polygons_[i];
        const Projected &pr = polygonProj_[i];
        if (pr.unit.size() < 3) continue;
        const double grow = pg.borderWidth;
        // For a turned map this box is larger than the shape, which can let a shape through
        // needlessly but does not drop a visible one. The growth covers the border outside the
        // corners.
        const QRectF bounds = t.mapRect(pr.unitBounds).adjusted(-grow, -grow, grow, grow);
        if (!bounds.intersects(area)) continue;
        // The entry points into polygons_, so it must not be painted after the list has been
        // replaced.
        out.add({&pg, nullptr, toScreen(pr, true, t), bounds, 1.0, {}});
    }
    for (int i = 0; i < polylines_.size(); ++i) {
        const MapPolyline &pl = polylines_[i];
        const Projected &pr = polylineProj_[i];
        if (pr.unit.size() < 2) continue;
        const double grow = pl.width / 2.0 + pl.borderWidth + 1.0;
        const QRectF bounds = t.mapRect(pr.unitBounds).adjusted(-grow, -grow, grow, grow);
        if (!bounds.intersects(area)) continue;
        QPolygonF pts = toScreen(pr, true, t);
        double dashScale = 1.0;
        if (pl.fitDashes && !pl.dashPattern.isEmpty()) {
            double period = 0;
            for (double v : pl.dashPattern) period += v;
            // With an odd count, dashes and gaps swap roles on each pass, so a full repeat takes
            // two: 5, 3, 2 has a period of 20.
            if (pl.dashPattern.size() % 2 == 1) period *= 2;
            // The length on screen, which changes with the zoom, so the scale is worked out at
            // each collection.
            const double len = polylineLength(pts);
            if (period > 0 && len > 0) {
                // A line of 105 pixels with a period of 20 gets 5 repeats, stretched by 105 / 100
                // = 1.05. One shorter than a period keeps one repeat, shrunk to fit.
                const double repeats = std::max(1.0, std::floor(len / period));
                dashScale = len / (repeats * period);
            }
        }
        out.add({nullptr, &pl, std::move(pts), bounds, dashScale, {}});
    }
}

// Areas and lines are drawn into a layer of their own. While the map only pans, the layer is
// shifted by whole pixels and only the strips that came into view are drawn anew, so a drag
// costs a copy and a thin strip rather than every line again. A full redraw goes on on worker
// threads while the caller draws the tiles; the future tells when the layer is ready.
QFuture<void> MapView::prepareShapes() {
    // Three cases follow: no shapes, a scaled picture during a zoom gesture, or a layer shifted or
    // drawn anew. Only the full redraw returns a future that may still be running.
    if (polygons_.isEmpty() && polylines_.isEmpty()) {
        layer_.valid = false;
        layerScaled_ = false;
        return QtFuture::makeReadyFuture();
    }
    const qreal dpr = devicePixelRatioF();
    const QSizeF size = camera_.viewport;
    // Within a zoom gesture the kept layer is drawn scaled (and moved) to the new camera, and a
    // layer at the camera reached is stroked behind the frames every few of them.
    layerScaled_ = false;
    const bool gesture = zoomGestureRunning();
    // Outside a gesture a running stroke is waited for, since its picture may already fit the
    // settled camera. Within one it is taken over only when finished, so that this call does not
    // hold up the frame.
    takeNextLayer(!gesture);
    // How far a layer drawn at `zoom` is scaled at this frame; within [1/2, 2] it is shown so.
    const auto scaleFrom = [this](double zoom) { return std::exp2(camera_.zoom - zoom); };
    const auto scalable = [](double scale) { return scale >= 0.5 && scale <= 2.0; };
    // The gesture has gone past the kept layer: the one being stroked behind, when close
    // enough, is waited for, which costs less than stroking the lines here (which would wait
    // for it anyway).
    if (gesture && next_.running && !scalable(scaleFrom(layer_.camera.zoom)) &&
        scalable(scaleFrom(next_.camera.zoom))) {
        // With the kept layer at zoom 10 and the camera at 11.2 the scale is about 2.3, too much;
        // a stroke begun at 10.5 gives about 1.62 and will do.
        takeNextLayer(true);
    }
    // Scaling can only make up for zoom and movement. A turn, a new size or another pixel ratio
    // needs a fresh layer.
    if (gesture && layer_.valid && layer_.camera.rotation == camera_.rotation &&
        layer_.camera.viewport == camera_.viewport && layer_.image.devicePixelRatio() == dpr) {
        const double scale = scaleFrom(layer_.camera.zoom);
        if (scalable(scale)) {
            // One stroke runs at a time, as there is a single set of pictures for it.
            if (++scaledFrames_ >= kScaledFramesBetweenStrokes && !next_.running) {
                scaledFrames_ = 0;
                if (!next_.shapes) next_.shapes = std::make_unique<ShapePainter>();
                const QSize pixels = (size * dpr).toSize();
                // The pictures are allocated again only when size or pixel ratio differ; otherwise
                // the memory handed back by takeNextLayer() is reused.
                if (next_.image.size() != pixels || next_.image.devicePixelRatio() != dpr) {
                    next_.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
                    next_.image.setDevicePixelRatio(dpr);
                }
                if (next_.base.size() != pixels || next_.base.devicePixelRatio() != dpr) {
                    next_.base = QImage(pixels, QImage::Format_RGB32);
                    next_.base.setDevicePixelRatio(dpr);
                }
                // Records which camera the picture will stand for; by the time it is taken over,
                // camera_ has usually moved on.
                next_.camera = camera_;
                // Everything of the stroke, the lines' view pixels too, is worked out on the
                // threads behind the frames, which are few, so the frames keep their core. The
                // tiles and the lines are then put together into one picture, which the frames
                // scale instead of drawing every tile.
                next_.done = QtConcurrent::run(&behind_, [this, area = QRectF(QPointF(0, 0), size),
                                                          tiles = tileDraws(camera_),
                                                          background = background_] {
                    // Runs on a worker. Until that work has been waited for, the GUI thread must
                    // leave these pictures, next_.shapes and the shape lists alone. Camera, tiles
                    // and background were captured at the start, because their members may change
                    // meanwhile.
                    next_.shapes->clear();
                    collectShapes(tiles.camera, area, *next_.shapes);
                    next_.shapes->paintLayerOn(next_.image, &behind_);
                    QPainter bp(&next_.base);
                    bp.fillRect(area, background);
                    drawTiles(bp, tiles);
                    bp.drawImage(QPointF(0, 0), next_.image);
                });
                next_.running = true;
            }
            layerScaled_ = true;
            // QTransform products apply from left to right: pixels of the kept picture go back to
            // unit points, then to pixels of the current camera. Zooming in by one level about the
            // middle of a 400 by 300 view takes (0, 0) to (-200, -150).
            layerTransform_ = layer_.camera.unitTransform().inverted() * camera_.unitTransform();
            return QtFuture::makeReadyFuture();
        }
    }
    // From here on the layer is drawn for this very camera, so a stroke still running would be out
    // of date.
    dropNextLayer();
    // Starts at the threshold, so the first scaled frame of the next gesture sets off a stroke at
    // once.
    scaledFrames_ = kScaledFramesBetweenStrokes;
    // The steps below renew or shift the lines' layer but not the combined picture, so the two
    // would no longer match.
    layer_.hasBase = false;
    std::optional<QPointF> pan;
    if (layer_.valid && layer_.image.devicePixelRatio() == dpr)
        pan = panShift(layer_.camera, camera_, dpr);
    const bool reuse = pan.has_value();
    // A zero shift with `reuse` means the view moved by less than the rounding; the layer is then
    // shown as it is.
    const QPointF shift = pan.value_or(QPointF());
    if (!reuse) {
        // The layer's memory is kept from frame to frame while its size stays.
        const QSize pixels = (size * dpr).toSize();
        if (layer_.image.size() != pixels || layer_.image.devicePixelRatio() != dpr) {
            layer_.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            layer_.image.setDevicePixelRatio(dpr);
        }
        // Camera and validity are set before the strokes are done, so the caller has to wait for
        // the returned future before it reads the image.
        layer_.camera = camera_;
        shapes_->clear();
        collectShapes(camera_, QRectF(QPointF(0, 0), size), *shapes_);
        layer_.valid = true;
        return shapes_->paintLayer(layer_.image);
    } else if (!shift.isNull()) {
        // The spare picture takes the shifted layer, then the two change places.
        QImage &next = layer_.spare;
        if (next.size() != layer_.image.size() || next.devicePixelRatio() != dpr) {
            next = QImage(layer_.image.size(), QImage::Format_ARGB32_Premultiplied);
            next.setDevicePixelRatio(dpr);
        }
        // The spare still holds an older frame, which would show where the shifted copy does not
        // reach.
        next.fill(Qt::transparent);
        // The strips are drawn for the rounded camera rather than camera_, so lines run on from
        // the copied part without a step.
        const MapCamera cam = shiftedCamera(layer_.camera, shift);
        QPainter lp(&next);
        // Copies pixels with their transparency instead of blending them; blending is switched on
        // again for the strips.
        lp.setCompositionMode(QPainter::CompositionMode_Source);
        lp.drawImage(shift, layer_.image);
        lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (const QRectF &r : exposedStrips(shift, size)) {
            ShapePainter shapes;
            // A line touching the strip is collected whole, so its points are thinned and its
            // dashes fitted as in the copied part.
            collectShapes(cam, r, shapes);
            lp.save();
            lp.setClipRect(r);
            shapes.paint(lp, r, dpr);
            lp.restore();
        }
        // The painter has to let go of the picture before the two are swapped.
        lp.end();
        std::swap(layer_.image, next);
        layer_.camera = cam;
    }
    return QtFuture::makeReadyFuture();
}

void MapView::takeNextLayer(bool wait) {
    if (!next_.running) return;
    // Leaves the running stroke alone for a later frame to collect.
    if (!wait && !next_.done.isFinished()) return;
    next_.done.waitForFinished();
    next_.running = false;
    // Pictures are exchanged, not copied, and the former ones become the target of the next
    // stroke.
    std::swap(layer_.image, next_.image);
    std::swap(layer_.base, next_.base);
    std::swap(shapes_, next_.shapes);
    layer_.camera = next_.camera;
    layer_.valid = true;
    // A finished stroke is what brings a combined picture of tiles and lines; a layer drawn by
    // prepareShapes() itself has none.
    layer_.hasBase = true;
}

void MapView::dropNextLayer() {
    if (!next_.running) return;
    // A task started by QtConcurrent::run cannot be cancelled, so dropping it means waiting for
    // its end and ignoring the result.
    next_.done.waitForFinished();
    next_.running = false;
}

void MapView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Must come before any drawing: it decides on layerScaled_, hasBase and layerTransform_, and
    // may set off strokes that run while the tiles are painted below.
    QFuture<void> shapes = prepareShapes();
    if (layerScaled_ && layer_.hasBase) {
        // Within a zoom gesture: the kept picture of tiles and lines, scaled. Where it does not
        // reach (zooming out), the tiles are drawn around it.
        const QRectF covered = layerTransform_.mapRect(QRectF(QPointF(0, 0), camera_.viewport));
        // Rounded inwards, so that pixels covered only in part count as uncovered. QRect includes
        // its last pixel, hence the - 1: a picture from 10.4 to 89.6 counts as pixels 11 to 88.
        const QRect inside(QPoint(int(std::ceil(covered.left())), int(std::ceil(covered.top()))),
                           QPoint(int(std::floor(covered.right())) - 1,
                                  int(std::floor(covered.bottom())) - 1));
        // When zooming in about a point in the view, the picture covers the whole widget and
        // nothing is left to fill here.
        for (const QRect &strip : QRegion(rect()).subtracted(QRegion(inside))) {
            p.save();
            p.setClipRect(strip);
            p.fillRect(strip, background_);
            paintTiles(p);
            p.restore();
        }
        p.save();
        // `true` adds the transform to the painter's own instead of replacing it.
        p.setTransform(layerTransform_, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QPointF(0, 0), layer_.base);
        p.restore();
    } else {
        paintBase(p);
    }
    // The layer's image may be read only once the worker threads have finished with it.
    shapes.waitForFinished();
    if (layerScaled_ && layer_.hasBase) {
        // The lines are in the picture drawn above.
    } else if (layerScaled_) {
        // The kept layer has no tiles in it, as at the start of a gesture, so they were painted by
        // paintBase() and the scaled lines go on top.
        p.save();
        p.setTransform(layerTransform_, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QPointF(0, 0), layer_.image);
        p.restore();
    } else if (layer_.valid) {
        p.drawImage(QPointF(0, 0), layer_.image);
    }

    paintMarkers(p);
}

// The tiles and the painted markers are each kept in a picture of their own from frame to frame,
// like the layer of areas and lines: while the map only pans, the picture is shifted by whole
// pixels and only the strips that came into view are drawn anew, so a drag copies two pictures
// instead of scaling every tile and drawing thousands of pins and labels. A zoom, a turn, a new
// size, a loaded tile (for the tiles) or a new list of markers (for those) draws it whole.
void MapView::keepLayer(PanLayer &layer, QImage::Format format, const LayerDraw &draw) {
    const qreal dpr = devicePixelRatioF();
    const QSizeF size = camera_.viewport;
    // Three outcomes: no value means draw it whole, a zero shift means leave it as it is, any
    // other means copy and fill the strips.
    std::optional<QPointF> shift;
    if (layer.valid && layer.image.devicePixelRatio() == dpr && layer.image.format() == format)
        shift = panShift(layer.camera, camera_, dpr);
    const QSize pixels = (size * dpr).toSize();
    const auto fit = [&](QImage &image) {
        if (image.size() != pixels || image.devicePixelRatio() != dpr || image.format() != format) {
            image = QImage(pixels, format);
            image.setDevicePixelRatio(dpr);
        }
    };
    if (!shift) {
        fit(layer.image);
        // A picture reused from an earlier frame would otherwise shine through wherever `draw`
        // leaves pixels untouched, as the markers do.
        layer.image.fill(Qt::transparent);
        QPainter lp(&layer.image);
        draw(lp, camera_, QRectF(QPointF(0, 0), size));
        lp.end();
        layer.camera = camera_;
        layer.valid = true;
    } else if (!shift->isNull()) {
        // The spare picture takes the shifted layer and the strips, then the two change places.
        fit(layer.spare);
        // Stands for the picture after the rounded shift. Drawing the strips with it rather than
        // with camera_ makes them join the copied part.
        const MapCamera cam = shiftedCamera(layer.camera, *shift);
        const QList<QRectF> exposed = exposedStrips(*shift, size);
        QPainter lp(&layer.spare);
        lp.setCompositionMode(QPainter::CompositionMode_Source);
        lp.drawImage(*shift, layer.image);
        // The copy leaves old content of the spare in the strips, so they are emptied before
        // anything is blended onto them.
        for (const QRectF &r : exposed) lp.fillRect(r, Qt::transparent);
        lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (const QRectF &r : exposed) {
            lp.save();
            lp.setClipRect(r);
            draw(lp, cam, r);
            lp.restore();
        }
        lp.end();
        std::swap(layer.image, layer.spare);
        // Has to change together with the picture, since the next shift is measured from it.
        layer.camera = cam;
    }
}

void MapView::paintBase(QPainter &p) {
    keepLayer(tileLayer_, QImage::Format_RGB32,
              [this](QPainter &lp, const MapCamera &cam, const QRectF &area) {
                  // Fills the area first, so that places without a tile show the background and
                  // the picture has no gaps.
                  lp.fillRect(area, background_);
                  drawTiles(lp, tileDraws(cam));
              });
    p.drawImage(QPointF(0, 0), tileLayer_.image);
}

void MapView::paintMarkers(QPainter &p) {
    if (!paintedMarkers_) return;
    if (zoomGestureRunning()) {
        // Every frame of a zoom moves every marker: drawn straight onto the frame, which costs
        // less than into the layer and then the layer onto the frame.
        markerLayer_.valid = false;
        // The marker layer was marked invalid because it no longer follows the camera; the first
        // frame after the gesture draws it whole.
        drawMarkers(p, camera_, QRectF(QPointF(0, 0), camera_.viewport));
        return;
    }
    // This picture needs transparency, since it lies over tiles, areas and lines.
    keepLayer(markerLayer_, QImage::Format_ARGB32_Premultiplied,
              [this](QPainter &lp, const MapCamera &cam, const QRectF &area) {
                  drawMarkers(lp, cam, area);
              });
    p.drawImage(QPointF(0, 0), markerLayer_.image);
}

void MapView::drawMarkers(QPainter &p, const MapCamera &cam, const QRectF &area) const {
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal dpr = devicePixelRatioF();
    // Sprites are stored in device pixels, so moving to a screen with another ratio makes them
    // useless.
    if (dpr != spriteDpr_) {
        sprites_.clear();
        spriteDpr_ = dpr;
    }
    for (int i = 0; i < markers_.size(); ++i) {
        const MapMarker &m = markers_[i];
        if (m.widget || !m.paint) continue;
        QPointF anchor;
        const QRectF box = markerBox(cam, i, &anchor);
        // The box's diagonal: whatever the angle and alignment, no corner is farther from the
        // anchor, so markers are skipped without working out their turned outline.
        const double reach = std::hypot(box.width(), box.height());
        if (anchor.x() < area.left() - reach || anchor.y() < area.top() - reach ||
            anchor.x() > area.right() + reach || anchor.y() > area.bottom() + reach) {
            continue;
        }
        if (!m.spriteKey.isEmpty()) {
            auto it = sprites_.find(m.spriteKey);
            if (it == sprites_.end()) {
                // Sized in device pixels, 48 by 48 for a 24 by 24 marker at ratio 2. With the
                // ratio set on the image, the painter callback still works in logical pixels.
                QImage img((box.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
                img.setDevicePixelRatio(dpr);
                img.fill(Qt::transparent);
                QPainter sp(&img);
                sp.setRenderHint(QPainter::Antialiasing, true);
                m.paint(sp, QRectF(QPointF(0, 0), box.size()));
                sp.end();
                it = sprites_.insert(m.spriteKey, img);
            }
            if (m.upright) {
                // Whole positions keep the copy sharp, at the price of moving the marker by up to
                // half a pixel.
                p.drawImage(QPointF(std::round(anchor.x() + box.left()),
                                    std::round(anchor.y() + box.top())),
                            *it);
            } else {
                p.save();
                // A turned copy is resampled, and smoothing keeps its edges from looking jagged.
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                p.translate(anchor);
                p.rotate(cam.rotation);
                p.drawImage(box.topLeft(), *it);
                p.restore();
            }
            continue;
        }
        p.save();
        // Read from the last call back: the box's own pixels move to its corner, turn about the
        // coordinate and then go to its place on screen. The callback thus sees 0, 0 at its
        // top-left corner.
        p.translate(anchor);
        if (!m.upright) p.rotate(cam.rotation);
        p.translate(box.topLeft());
        m.paint(p, QRectF(QPointF(0, 0), box.size()));
        p.restore();
    }
}

void MapView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Centre and zoom stay; the new size is picked up inside the call.
    setCameraInternal(camera_);
}

void MapView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // While hidden the view asked for no tiles, so they have to be requested now.
    updateTiles();
}

// --- Pointer ---------------------------------------------------------------------------------

MapPointerEvent MapView::pointerEvent(const QPointF &pos, const QPointF &global) const {
    MapPointerEvent e;
    e.coordinate = camera_.coordinate(pos);
    e.position = pos;
    e.globalPosition = global;
    // Tested afresh at this position. During a marker drag the callers replace it by the marker
    // first pressed.
    e.hit = hitTest(pos);
    return e;
}

void MapView::pointerDown(const QPointF &pos, const QPointF &global) {
    pressed_ = true;
    dragging_ = false;
    longPressFired_ = false;
    pressPos_ = pos;
    pressGlobal_ = global;
    // The map point that a pan keeps under the pointer.
    pressUnit_ = camera_.screenToUnit(pos);
    dragHit_ = {};
    const MapHit hit = hitTest(pos);
    // Decided at the press: if the top-most item there is a draggable marker, the whole gesture
    // belongs to it and the map does not pan.
    if (hit.kind == MapHit::Kind::Marker && markers_[hit.index].draggable) dragHit_ = hit;
    longPressTimer_.start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
}

void MapView::pointerMove(const QPointF &pos, const QPointF &global) {
    if (!pressed_) return;
    if (!dragging_) {
        // Small tremors below the system's drag distance still count as a tap or a long press.
        if ((pos - pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
        dragging_ = true;
        longPressTimer_.stop();
        if (dragHit_) {
            // Reports where the press was rather than where the threshold was crossed, so the
            // caller can work out the grip on the marker.
            MapPointerEvent e = pointerEvent(pressPos_, pressGlobal_);
            e.hit = dragHit_;
            emit markerDragStarted(e);
        }
    }
    if (dragHit_) {
        // A draggable marker moves under the pointer (the caller moves it); the map stays.
        MapPointerEvent e = pointerEvent(pos, global);
        e.hit = dragHit_;
        emit markerDragged(e);
        return;
    }
    // Anchored on the point of the press, not the last move, so roundings do not add up, and after
    // a stop at the edge of the world the map is picked up again at the same point.
    if (interactions_ & Pan) setCameraInternal(camera_.anchored(pressUnit_, pos));
}

void MapView::pointerUp(const QPointF &pos, const QPointF &global) {
    if (!pressed_) return;
    pressed_ = false;
    longPressTimer_.stop();
    // Worked out before the flags it depends on are reset below.
    const bool tap = !dragging_ && !longPressFired_ && !suppressTap_;
    const bool markerDrag = dragging_ && dragHit_;
    dragging_ = false;
    suppressTap_ = false;
    if (markerDrag) {
        MapPointerEvent e = pointerEvent(pos, global);
        // The hit is copied into the event and cleared before the signal, so a receiver finds the
        // view with no drag going on.
        e.hit = dragHit_;
        dragHit_ = {};
        emit markerDragFinished(e);
    }
    dragHit_ = {};
    if (tap) emit tapped(pointerEvent(pos, global));
}

void MapView::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        pointerDown(event->position(), event->globalPosition());
        event->accept();
    } else if (event->button() == Qt::RightButton) {
        // Reported at the release, and only if the pointer has hardly moved since.
        secondaryPressPos_ = event->position();
        event->accept();
    } else {
        event->ignore();
    }
}

void MapView::mouseMoveEvent(QMouseEvent *event) {
    if (event->buttons() & Qt::LeftButton) {
        pointerMove(event->position(), event->globalPosition());
        return;
    }
    if (event->buttons() == Qt::NoButton) {
        // Remembered so that setMarkers() can renew the cursor while the pointer stands still.
        hoverPos_ = event->position();
        updateHoverCursor(event->position());
    }
}

void MapView::leaveEvent(QEvent *event) {
    // Without a pointer over the view, a new marker list must not bring a marker's cursor back.
    hoverPos_.reset();
    restoreCursor();
    QWidget::leaveEvent(event);
}

void MapView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        pointerUp(event->position(), event->globalPosition());
    } else if (event->button() == Qt::RightButton) {
        if ((event->position() - secondaryPressPos_).manhattanLength() <
            QApplication::startDragDistance()) {
            emit secondaryTapped(pointerEvent(event->position(), event->globalPosition()));
        }
    }
}

void MapView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return;
    // The first click of the pair has already been a tap; the second only reports the double
    // tap and, unless it lies on a marker (which may open an editor), zooms in about it.
    pointerDown(event->position(), event->globalPosition());
    // The second click of a pair is never a press-and-hold: a double tap often opens an editor,
    // which then takes the release, and the hold would fire on the element under it.
    longPressTimer_.stop();
    // Makes pointerUp() swallow the tap for the release that follows.
    suppressTap_ = true;
    // Built before the zoom, so the coordinate and the hit belong to the map as it was clicked,
    // although the signal goes out afterwards.
    const MapPointerEvent e = pointerEvent(event->position(), event->globalPosition());
    if (e.hit.kind != MapHit::Kind::Marker && (interactions_ & DoubleClickZoom))
        zoomAround(camera_.zoom + 1.0, event->position());
    emit doubleTapped(e);
}

void MapView::wheelEvent(QWheelEvent *event) {
    if (!(interactions_ & WheelZoom)) {
        event->ignore();
        return;
    }
    // Qt reports 120 for one notch of a common wheel, which gives half a zoom level. Devices that
    // send pixels alone count 100 pixels as a notch, so 50 pixels make a quarter of a level.
    double notches = event->angleDelta().y() / 120.0;
    if (notches == 0.0 && !event->pixelDelta().isNull()) notches = event->pixelDelta().y() / 100.0;
    if (notches != 0.0) {
        zoomGestureStep();
        zoomAround(camera_.zoom + notches * kZoomPerNotch, event->position());
    }
    // The map has moved under a pointer that stands still, so another marker may lie there now.
    if (hoverPos_) updateHoverCursor(event->position());
    event->accept();
}

bool MapView::touch(QTouchEvent *event) {
    const auto &points = event->points();
    if (event->type() == QEvent::TouchCancel) {
        // The system took the touch away: it ends without a tap or any other signal.
        pressed_ = dragging_ = pinching_ = false;
        longPressTimer_.stop();
        return true;
    }
    if (points.size() >= 2 && (interactions_ & (PinchZoom | Rotate))) {
        const QPointF a = points[0].position(), b = points[1].position();
        const QPointF mid = (a + b) / 2.0;
        const QPointF d = b - a;
        const double dist = std::hypot(d.x(), d.y());
        const double angle = std::atan2(d.y(), d.x()) * 180.0 / std::numbers::pi;
        if (!pinching_) {
            // A second finger ends any pan or tap of the first.
            pinching_ = true;
            pressed_ = false;
            longPressTimer_.stop();
            // The whole pinch is measured from the camera and fingers at its start, so errors do
            // not build up from event to event.
            pinchStart_ = camera_;
            pinchUnit_ = camera_.screenToUnit(mid);
            // At least one pixel, so that the ratio below stays finite even if both fingers report
            // the same spot.
            pinchDistance_ = std::max(1.0, dist);
            pinchAngle_ = angle;
        }
        // Fingers going from 100 to 200 pixels apart add log2(2) = 1 zoom level; half the distance
        // takes one away.
        MapCamera cam = pinchStart_;
        if (interactions_ & PinchZoom)
            cam.zoom = pinchStart_.zoom + std::log2(std::max(1.0, dist) / pinchDistance_);
        if (interactions_ & Rotate) cam.rotation = pinchStart_.rotation + (angle - pinchAngle_);
        // Limited before anchoring, for the same reason as in zoomAround().
        cam.zoom = std::clamp(cam.zoom, minZoom_, maxZoom_);
        // A pure turn or move does not count as a zoom gesture, since the kept picture cannot be
        // scaled to another rotation.
        if (cam.zoom != camera_.zoom) zoomGestureStep();
        // The map point first between the fingers follows their middle, so moving both fingers
        // also pans.
        setCameraInternal(cam.anchored(pinchUnit_, mid));
        if (event->type() == QEvent::TouchEnd) pinching_ = false;
        return true;
    }
    if (pinching_) {
        // Lifting one of two fingers: stay still until all are up.
        if (event->type() == QEvent::TouchEnd) pinching_ = false;
        // The finger left over neither pans nor taps; a new touch is needed for that.
        return true;
    }
    if (points.isEmpty()) return true;
    const QEventPoint &pt = points.first();
    switch (event->type()) {
        case QEvent::TouchBegin:
            pointerDown(pt.position(), pt.globalPosition());
            break;
        case QEvent::TouchUpdate:
            pointerMove(pt.position(), pt.globalPosition());
            break;
        case QEvent::TouchEnd:
            pointerUp(pt.position(), pt.globalPosition());
            break;
        default:
            break;
    }
    return true;
}

bool MapView::event(QEvent *event) {
    switch (event->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            // Once the begin event is accepted, Qt goes on sending the rest of the touch here.
            event->accept();
            return touch(static_cast<QTouchEvent *>(event));
        case QEvent::NativeGesture: {
            auto *g = static_cast<QNativeGestureEvent *>(event);
            if (g->gestureType() == Qt::ZoomNativeGesture && (interactions_ & PinchZoom)) {
                // The value is the relative change: 0.1 adds log2(1.1), about 0.14 levels. The
                // lower bound keeps the logarithm finite.
                zoomAround(camera_.zoom + std::log2(std::max(0.1, 1.0 + g->value())),
                           g->position());
                return true;
            }
            if (g->gestureType() == Qt::RotateNativeGesture && (interactions_ & Rotate)) {
                // Read before the turn, so the point under the gesture stays in place.
                const QPointF unit = camera_.screenToUnit(g->position());
                MapCamera cam = camera_;
                cam.rotation -= g->value();
                setCameraInternal(cam.anchored(unit, g->position()));
                return true;
            }
            break;
        }
        case QEvent::ToolTip: {
            auto *help = static_cast<QHelpEvent *>(event);
            const QString text = toolTipAt(help->pos());
            if (text.isEmpty()) {
                // Removes a tip still showing from a marker the pointer has left.
                QToolTip::hideText();
                event->ignore();
            } else {
                QToolTip::showText(help->globalPos(), text, this);
            }
            return true;
        }
        default:
            break;
    }
    return QWidget::event(event);
}

}  // namespace mapview
