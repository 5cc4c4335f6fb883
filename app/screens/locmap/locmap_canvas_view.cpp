/*
 * Shows the map with the editor state drawn on it, and turns pointer input into changes of that
 * state or calls of the optional actions_ callbacks. The state's changed signal runs rebuild(),
 * which replaces the map's polygons, polylines and markers and then updates the floating panels.
 * Two see-through layers above the map take the pointer while a selection is being moved or a
 * shape drawn, and keep their running positions in the state. Zoom and rotation are copied from
 * the map into the state, since drawing depends on them.
 */
#include "screens/locmap/locmap_canvas_view.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "core/config.h"
#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_editor_state.h"
#include "screens/locmap/locmap_map_button.h"
#include "theme/kvo_ink.h"
#include "theme/text_size.h"

namespace lj = locmap_json;
using mapview::MapView;
using Phase = LocmapCanvasActions::DragPhase;

// The drag source has to use this same format, with the location id as decimal text, because
// dropEvent parses it with toLongLong.
const QString LocmapCanvasView::kLocationMime = QStringLiteral("application/x-kestrova-location-id");

namespace {

QPainterPath plusPath(double size, bool withVertical) {
    const double s = size / 2, w = size * 0.09;
    QPainterPath p;
    p.addRect(QRectF(-s * 0.8, -w, s * 1.6, 2 * w));
    if (withVertical) p.addRect(QRectF(-w, -s * 0.8, 2 * w, s * 1.6));
    // Merges the crossing bars into one outline; with the default odd-even fill their overlap
    // would otherwise stay empty.
    return p.simplified();
}

QPainterPath crossPath(double size) {
    return QTransform().rotate(45).map(plusPath(size, true));
}

QPainterPath binPath(double size) {
    const double s = size / 2;
    QPainterPath p;
    p.addRect(QRectF(-s * 0.6, -s * 0.45, s * 1.2, s * 1.25));
    p.addRect(QRectF(-s * 0.8, -s * 0.7, s * 1.6, s * 0.16));
    p.addRect(QRectF(-s * 0.25, -s * 0.85, s * 0.5, s * 0.2));
    return p.simplified();
}

QPainterPath freehandPath(double size) {
    const double s = size / 2;
    QPainterPath line;
    line.moveTo(-s, s * 0.4);
    line.cubicTo(-s * 0.4, -s, 0, s, s * 0.3, -s * 0.2);
    line.cubicTo(s * 0.5, -s * 0.6, s * 0.8, -s * 0.2, s, -s * 0.5);
    QPainterPathStroker st;
    st.setWidth(size * 0.14);
    st.setCapStyle(Qt::RoundCap);
    // Returns the outline of the stroked line rather than the line, so it can be filled like the
    // other icon paths. At size 16 the stroke is 2.24 wide.
    return st.createStroke(line);
}

// The theme is read at the time of the call, so a colour stored in a button stays as it was until
// the button is built or coloured again.
QColor darkOr(QRgb dark, QRgb light) {
    return QColor::fromRgba(KvoInk::isDark() ? dark : light);
}

// A layer over the whole canvas that takes every pointer reaching it and hands it on.
class PointerLayer : public QWidget {
public:
    // Each may be left empty; the event is accepted all the same and does not go on to the parent.
    std::function<void(QMouseEvent *)> onPress, onMove, onRelease;
    explicit PointerLayer(QWidget *parent) : QWidget(parent) {
        setAttribute(Qt::WA_NoSystemBackground);
        // Without tracking, moves arrive only while a button is held, so onMove need not check the
        // buttons.
        setMouseTracking(false);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (onPress) onPress(e);
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent *e) override {
        if (onMove) onMove(e);
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (onRelease) onRelease(e);
        e->accept();
    }
    // Qt sends the second press of a quick pair as a double click; it ends here and does not call
    // onPress.
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void wheelEvent(QWheelEvent *e) override { e->accept(); }
    bool event(QEvent *e) override {
        // Touch and gestures stop here too.
        if (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate ||
            e->type() == QEvent::TouchEnd || e->type() == QEvent::NativeGesture) {
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }
};


}  // namespace

LocmapCanvasView::LocmapCanvasView(LocmapEditorState *state, QWidget *parent)
    : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("locmapCanvas"));
    setAcceptDrops(true);
    map_ = new MapView(this);
    map_->setObjectName(QStringLiteral("locmapMap"));
    map_->setTileCacheDir(AppPaths::appSupportFile(QStringLiteral("map_tiles")));
    map_->setTileUrlTemplate(MapboxConfig::tileUrl(QStringLiteral("satellite-streets-v12")));
    map_->setMaxTileZoom(22);
    map_->setZoomLimits(0, 22);
    map_->setBackgroundColor(QColor::fromRgba(0xFFE0E0E0));
    map_->moveTo(LatLng{47.4979, 19.0402}, 12);
    // The camera is placed before cameraChanged is connected, and its zoom and rotation are copied
    // here, so cameraMoved() compares against the real starting values.
    if (state_) {
        state_->setMapView(map_);
        state_->mapZoom = map_->zoom();
        state_->mapRot = map_->rotation();
    }

    connect(map_, &MapView::cameraChanged, this, &LocmapCanvasView::cameraMoved);
    // Elements are tried first, then the marker parts that take no tap. What remains, such as
    // empty map, an area or a route, goes to tapSelect with the coordinate, which leaves the
    // choice to that callback.
    connect(map_, &MapView::tapped, this, [this](const MapPointerEvent &e) {
        const std::optional<LocmapHit> hit = locmap_draw::hitOf(e.hit.value);
        using R = LocmapHit::Role;
        if (hit && e.hit.kind == MapHit::Kind::Marker &&
            (hit->role == R::Marker || hit->role == R::Label || hit->role == R::Text ||
             hit->role == R::OffArrow)) {
            if (actions_.tapElement) actions_.tapElement(*hit);
            return;
        }
        if (hit && e.hit.kind == MapHit::Kind::Marker && hit->role != R::Area &&
            hit->role != R::Route)
            return;  // grips, pins, arrowheads take no taps
        if (actions_.tapSelect) actions_.tapSelect(e.coordinate);
    });
    connect(map_, &MapView::secondaryTapped, this, [this](const MapPointerEvent &e) {
        const std::optional<LocmapHit> hit = locmap_draw::hitOf(e.hit.value);
        // A pin is settled first and returns even without a pinMenu callback, so a right click on
        // a pin does not open the general menu.
        if (hit && hit->role == LocmapHit::Role::Pin) {
            if (actions_.pinMenu) actions_.pinMenu(hit->locationId, e.globalPosition);
            return;
        }
        using R = LocmapHit::Role;
        const bool element = hit && e.hit.kind == MapHit::Kind::Marker &&
                             (hit->role == R::Marker || hit->role == R::Label ||
                              hit->role == R::Text || hit->role == R::OffArrow);
        if (actions_.jobbKatt)
            actions_.jobbKatt(e.globalPosition, e.coordinate, element ? hit : std::nullopt);
    });
    connect(map_, &MapView::longPressed, this, [this](const MapPointerEvent &e) {
        const std::optional<LocmapHit> hit = locmap_draw::hitOf(e.hit.value);
        if (!hit || e.hit.kind != MapHit::Kind::Marker) return;
        using R = LocmapHit::Role;
        if (hit->role == R::Pin) {
            if (actions_.pinRejt) actions_.pinRejt(hit->locationId);
        } else if (hit->role == R::Marker || hit->role == R::Label || hit->role == R::Text ||
                   hit->role == R::OffArrow || hit->role == R::Arrowhead) {
            if (actions_.longPressElement) actions_.longPressElement(*hit);
        }
    });
    connect(map_, &MapView::doubleTapped, this, [this](const MapPointerEvent &e) {
        const std::optional<LocmapHit> hit = locmap_draw::hitOf(e.hit.value);
        if (hit && (hit->role == LocmapHit::Role::Label || hit->role == LocmapHit::Role::Text) &&
            actions_.editLabel)
            actions_.editLabel(hit->id);
    });
    // Makes one handler for each phase, so start, move and end share the same path. The handler
    // holds its own copy of the phase, because it outlives this constructor. Pins branch off to
    // pinDrag(), which keeps dragLast itself.
    auto drag = [this](Phase phase) {
        return [this, phase](const MapPointerEvent &e) {
            const std::optional<LocmapHit> hit = locmap_draw::hitOf(e.hit.value);
            if (!hit || !state_) return;
            if (hit->role == LocmapHit::Role::Pin) {
                pinDrag(e, phase);
                return;
            }
            const std::optional<LatLng> at =
                state_->offsetToLatLng(e.globalPosition);
            // dragLast is set before the callback at the start and cleared after it at the end, so
            // dragElement can read it in both. Moves leave it unchanged here.
            if (phase == Phase::Start) state_->dragLast = at;
            if (actions_.dragElement) actions_.dragElement(*hit, phase, at);
            // Cleared only once the callback has run, since the callback may still need the last
            // position.
            if (phase == Phase::End) state_->dragLast.reset();
        };
    };
    connect(map_, &MapView::markerDragStarted, this, drag(Phase::Start));
    connect(map_, &MapView::markerDragged, this, drag(Phase::Move));
    connect(map_, &MapView::markerDragFinished, this, drag(Phase::End));

    auto *move = new PointerLayer(this);
    move->setObjectName(QStringLiteral("locmapMoveLayer"));
    move->onPress = [this](QMouseEvent *e) {
        if (state_) state_->moveLast = state_->offsetToLatLng(e->globalPosition());
    };
    move->onMove = [this](QMouseEvent *e) {
        if (!state_) return;
        const std::optional<LatLng> at = state_->offsetToLatLng(e->globalPosition());
        // Moves by steps, not from the starting point: from latitude 47.500 to 47.501 the callback
        // gets 0.001, and the new position becomes the base. Without that update, earlier steps
        // would be added again. If a position cannot be converted, the base stays, and the next
        // good one covers the whole gap.
        if (at && state_->moveLast) {
            if (actions_.translateSelected)
                actions_.translateSelected(at->lat - state_->moveLast->lat,
                                           at->lng - state_->moveLast->lng);
            state_->moveLast = at;
        }
    };
    move->onRelease = [this](QMouseEvent *) {
        if (state_) state_->moveLast.reset();
    };
    moveLayer_ = move;

    auto *draw = new PointerLayer(this);
    draw->setObjectName(QStringLiteral("locmapDrawLayer"));
    draw->setCursor(Qt::CrossCursor);
    draw->onPress = [this](QMouseEvent *e) {
        if (!state_) return;
        const std::optional<LatLng> at = state_->offsetToLatLng(e->globalPosition());
        if (!at) return;
        // Start and end begin equal, so a press without movement leaves a drag of zero length. The
        // pixel pair is kept beside the map pair and has to be set and cleared together with it.
        state_->dragStart = state_->dragEnd = at;
        state_->dragStartPx = state_->dragEndPx = state_->localOf(e->globalPosition());
        state_->notify();
    };
    draw->onMove = [this](QMouseEvent *e) {
        // Without a start, because the press could not be converted to a map position, the rest of
        // the gesture is ignored.
        if (!state_ || !state_->dragStart) return;
        const std::optional<LatLng> at = state_->offsetToLatLng(e->globalPosition());
        if (!at) return;
        state_->dragEnd = at;
        state_->dragEndPx = state_->localOf(e->globalPosition());
        state_->notify();
    };
    draw->onRelease = [this](QMouseEvent *) {
        if (!state_ || !state_->dragStart) return;
        // The callback finds the drag fields still filled, and they are not cleared after it. Only
        // without a callback are they reset here, so that no half-drawn shape remains.
        if (actions_.finishDraw) {
            actions_.finishDraw();
        } else {
            state_->dragStart.reset();
            state_->dragEnd.reset();
            state_->dragStartPx.reset();
            state_->dragEndPx.reset();
            state_->notify();
        }
    };
    drawLayer_ = draw;

    buildControls();
    buildBanner();
    buildToolbar();
    attribution_ = new QLabel(QStringLiteral("© Mapbox © Maxar"), this);
    attribution_->setObjectName(QStringLiteral("attribution"));
    attribution_->setFont(text_size::sized(attribution_->font(), 10));
    attribution_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Lets clicks on the text reach what lies below it.
    attribution_->setAttribute(Qt::WA_TransparentForMouseEvents);

    if (state_) connect(state_, &LocmapEditorState::changed, this, &LocmapCanvasView::rebuild);
    // The connection covers only later changes, so the present state is drawn once here. This has
    // to come after the layers and panels exist, because updateOverlays() uses them without
    // checks.
    rebuild();
}

LocmapCanvasView::~LocmapCanvasView() {
    // Withdraws the map only if the state still points to this one, so a map registered by another
    // view is kept. The map is a child widget and is destroyed after this body, so the state does
    // not keep a dangling pointer.
    if (state_ && state_->mapCtrl == map_) state_->setMapView(nullptr);
}

// Builds the column at the top right. The rotate and zoom buttons get a larger and a smaller step,
// such as 15 and 3 degrees. The buttons are made without a parent and come to belong to controls_
// when added to its layout.
void LocmapCanvasView::buildControls() {
    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("locmapControls"));
    auto *col = new QVBoxLayout(controls_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const QColor ink = KvoInk::text2();
    north_ = new LocmapMapButton(locmap_draw::arrowheadPath(18), KvoInk::muted(),
                                 kestrova::tr(QStringLiteral("Észak visszaállítása")), [this] {
                                     map_->setRotation(0);
                                     // Set here as well, so that the rebuild on the next line
                                     // already draws the arrow upright and in its resting colour.
                                     if (state_) state_->mapRot = 0;
                                     rebuild();
                                 });
    north_->setObjectName(QStringLiteral("northButton"));
    auto *left = new LocmapMapButton(
        locmap_draw::turnArrowPath(18, false), ink,
        kestrova::tr(QStringLiteral("Térkép forgatása balra")), [this] { rotateMap(-15); },
        [this] { rotateMap(-3); });
    left->setObjectName(QStringLiteral("rotateMapLeft"));
    auto *right = new LocmapMapButton(
        locmap_draw::turnArrowPath(18, true), ink,
        kestrova::tr(QStringLiteral("Térkép forgatása jobbra")), [this] { rotateMap(15); },
        [this] { rotateMap(3); });
    right->setObjectName(QStringLiteral("rotateMapRight"));
    zoomIn_ = new LocmapMapButton(plusPath(18, true), ink, kestrova::tr(QStringLiteral("Nagyítás")),
                                  [this] { zoomBy(1); }, [this] { zoomBy(0.15); });
    zoomIn_->setObjectName(QStringLiteral("zoomIn"));
    auto *zoomOut = new LocmapMapButton(plusPath(18, false), ink,
                                        kestrova::tr(QStringLiteral("Kicsinyítés")),
                                        [this] { zoomBy(-1); }, [this] { zoomBy(-0.15); });
    zoomOut->setObjectName(QStringLiteral("zoomOut"));
    col->addWidget(north_);
    col->addSpacing(6);
    col->addWidget(left);
    col->addSpacing(6);
    col->addWidget(right);
    col->addSpacing(14);
    col->addWidget(zoomIn_);
    col->addSpacing(6);
    col->addWidget(zoomOut);
    controls_->adjustSize();
}

void LocmapCanvasView::buildBanner() {
    banner_ = new QWidget(this);
    banner_->setObjectName(QStringLiteral("locmapDrawBanner"));
    // A plain QWidget needs this to paint the background that updateOverlays() sets by style
    // sheet.
    banner_->setAttribute(Qt::WA_StyledBackground);
    auto *fx = new QGraphicsDropShadowEffect(banner_);
    fx->setColor(QColor::fromRgba(0x55000000));
    fx->setBlurRadius(16);
    fx->setOffset(0, 2);
    banner_->setGraphicsEffect(fx);
    auto *row = new QHBoxLayout(banner_);
    row->setContentsMargins(14, 8, 8, 8);
    row->setSpacing(0);
    auto *icon = new QLabel(banner_);
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before the pixmap is given to
        // the label.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The path is centred on the origin, so it is shifted to the middle of the 16 px pixmap.
        p.translate(8, 8);
        p.fillPath(freehandPath(16), Qt::white);
    }
    icon->setPixmap(pm);
    row->addWidget(icon);
    row->addSpacing(8);
    bannerText_ = new QLabel(banner_);
    bannerText_->setObjectName(QStringLiteral("bannerText"));
    bannerText_->setWordWrap(true);
    bannerText_->setMaximumWidth(420);
    QFont f = text_size::sized(bannerText_->font(), 12);
    f.setWeight(QFont::Bold);
    bannerText_->setFont(f);
    bannerText_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    row->addWidget(bannerText_);
    row->addSpacing(6);
    auto *close = new LocmapMapButton(crossPath(16), Qt::white, QString(), [this] {
        if (!state_) return;
        // Drawing mode is on only while both targets are set; clearing them hides the banner and
        // the drawing layer at the next update.
        state_->targetLoc.reset();
        state_->targetCat.reset();
        state_->notify();
    }, {}, true, banner_);
    close->setObjectName(QStringLiteral("bannerClose"));
    close->setFixedSize(24, 24);
    row->addWidget(close);
    banner_->hide();
}

void LocmapCanvasView::buildToolbar() {
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("locmapAreaToolbar"));
    toolbar_->setAttribute(Qt::WA_StyledBackground);
    auto *fx = new QGraphicsDropShadowEffect(toolbar_);
    fx->setColor(QColor::fromRgba(0x44000000));
    fx->setBlurRadius(12);
    fx->setOffset(0, 2);
    toolbar_->setGraphicsEffect(fx);
    auto *row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(0);
    auto *label = new QLabel(kestrova::tr(QStringLiteral("Terület forgatása:")), toolbar_);
    label->setObjectName(QStringLiteral("toolbarLabel"));
    QFont f = text_size::sized(label->font(), 12);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    row->addWidget(label);
    row->addSpacing(8);
    const QColor ink = darkOr(0xFFE9F2F1, 0xDE000000);
    // Makes a handler for a fixed angle and converts it to radians, so 5 degrees becomes about
    // 0.087. Left is positive here, the reverse of the map's own rotate buttons, where left is
    // negative.
    auto turn = [this](double deg) {
        return [this, deg] {
            if (actions_.rotateSelectedRad) actions_.rotateSelectedRad(qDegreesToRadians(deg));
        };
    };
    auto *left = new LocmapMapButton(
        locmap_draw::turnArrowPath(19, false), ink,
        kestrova::tr(QStringLiteral("Forgatás balra (tartsd nyomva a folyamatoshoz)")), turn(5),
        turn(2), true, toolbar_);
    left->setObjectName(QStringLiteral("rotateAreaLeft"));
    auto *right = new LocmapMapButton(
        locmap_draw::turnArrowPath(19, true), ink,
        kestrova::tr(QStringLiteral("Forgatás jobbra (tartsd nyomva a folyamatoshoz)")), turn(-5),
        turn(-2), true, toolbar_);
    right->setObjectName(QStringLiteral("rotateAreaRight"));
    moveSwitch_ = new LocmapMapButton(locmap_draw::fourWayArrowPath(19), ink, QString(), [this] {
        if (!state_) return;
        state_->moveMode = !state_->moveMode;
        state_->notify();
    }, {}, true, toolbar_);
    moveSwitch_->setObjectName(QStringLiteral("moveSwitch"));
    auto *del = new LocmapMapButton(binPath(19), QColor::fromRgba(0xFFC62828),
                                    kestrova::tr(QStringLiteral("Terület törlése")), [this] {
                                        if (!state_) return;
                                        // The selection is read at the click, not when the button
                                        // is built, so the area selected at that moment is the one
                                        // deleted.
                                        const auto sel = state_->selAnn();
                                        if (sel && actions_.deleteAnn) actions_.deleteAnn(sel->id);
                                    }, {}, true, toolbar_);
    del->setObjectName(QStringLiteral("deleteArea"));
    auto *done = new LocmapMapButton(crossPath(19), ink, kestrova::tr(QStringLiteral("Kész")), [this] {
        if (!state_) return;
        state_->selId.reset();
        // Move mode ends with the selection; otherwise the next element selected would at once
        // come under the move layer.
        state_->moveMode = false;
        state_->notify();
    }, {}, true, toolbar_);
    done->setObjectName(QStringLiteral("areaDone"));
    row->addWidget(left);
    row->addWidget(right);
    row->addSpacing(4);
    row->addWidget(moveSwitch_);
    row->addSpacing(4);
    row->addWidget(del);
    row->addWidget(done);
    toolbar_->hide();
}

// Builds the two panels anew because their buttons take their colours when they are made. The old
// ones are deleted at once, so this must not run from a click handler of one of their buttons. The
// banner is kept, as its colours do not depend on the theme.
void LocmapCanvasView::restyle() {
    delete controls_;
    delete toolbar_;
    buildControls();
    buildToolbar();
    // A child made after its parent is shown starts hidden. The toolbar is left to
    // updateOverlays(), which shows it only for a selected area.
    controls_->show();
    if (state_) updateOverlays();
}

// Works from the whole state each time instead of applying single changes, so callers need only
// change the state and signal it. Without a state only the counter moves.
void LocmapCanvasView::rebuild() {
    ++rebuilds_;
    if (!state_) return;
    LocmapDrawLists lists = locmap_draw::build(*state_, map_);
    map_->setPolygons(lists.polygons);
    map_->setPolylines(lists.polylines);
    map_->setMarkers(lists.markers);
    updateOverlays();
}

// Needs a state; the callers check for it. Shows or hides the layers and panels by the mode, then
// places them, since new texts change their sizes.
void LocmapCanvasView::updateOverlays() {
    const bool drawing = state_->targetLoc && state_->targetCat;
    const auto sel = state_->selAnn();
    moveLayer_->setVisible(sel && state_->moveMode);
    drawLayer_->setVisible(drawing);

    // The arrow turns with the map and is coloured for any rotation other than exactly 0, the
    // value the north button sets.
    north_->setIcon(QTransform().rotate(state_->mapRot).map(locmap_draw::arrowheadPath(18)),
                    state_->mapRot != 0 ? QColor::fromRgba(0xFFD03535) : KvoInk::muted());

    if (drawing) {
        const QColor colour = LocmapEditorState::color(state_->targetCat);
        banner_->setStyleSheet(QStringLiteral("#locmapDrawBanner { background: %1; border-radius: 10px; }")
                                   .arg(colour.name()));
        const std::optional<Location> loc = state_->locById(*state_->targetLoc);
        bannerText_->setText(QStringLiteral("Húzz egy téglalapot: ") +
                             (loc ? loc->displayNev() : QString()) + QStringLiteral(" — ") +
                             state_->targetCat->toUpper() +
                             QStringLiteral("  ·  rövid koppintás = pont"));
        banner_->show();
    } else {
        banner_->hide();
    }
    // Only geometry with a polygon array gets the toolbar. It gives way to drawing because the
    // banner takes the same place at the top centre.
    const bool areaSel = sel && sel->geometry.value(lj::kPolygon).isArray() && !drawing;
    if (areaSel) {
        // The text colour is written with its alpha, because 0xDE000000 would otherwise turn into
        // plain black; it becomes #de000000.
        toolbar_->setStyleSheet(QStringLiteral("#locmapAreaToolbar { background: %1; border-radius: 8px; }"
                                               " QLabel { color: %2; background: transparent; }")
                                    .arg(darkOr(0xFF073B3B, 0xFFFFFFFF).name(),
                                         darkOr(0xFFE9F2F1, 0xDE000000).name(QColor::HexArgb)));
        moveSwitch_->setIcon(locmap_draw::fourWayArrowPath(19),
                             state_->moveMode ? QColor::fromRgba(0xFF1A56C4)
                                              : darkOr(0xFFE9F2F1, 0xDE000000));
        const QString tip =
            state_->moveMode
                ? kestrova::tr(QStringLiteral("Mozgatás kész (húzás újra a térképet viszi)"))
                : kestrova::tr(QStringLiteral("Áthelyezés — húzd a területet az új helyére"));
        moveSwitch_->setToolTip(tip);
        moveSwitch_->setAccessibleName(tip);
        toolbar_->show();
    } else {
        toolbar_->hide();
    }
    layoutOverlays();
}

void LocmapCanvasView::layoutOverlays() {
    map_->setGeometry(rect());
    moveLayer_->setGeometry(rect());
    drawLayer_->setGeometry(rect());
    controls_->adjustSize();
    controls_->move(width() - controls_->width() - 10, 10);
    // isHidden() tells only whether the panel itself was hidden. isVisible() would also be false
    // while the window is not yet shown, and the panel would miss its first placement.
    if (!banner_->isHidden()) {
        banner_->adjustSize();
        // Centred: a canvas 1000 wide and a banner 400 wide give x = 300.
        banner_->move((width() - banner_->width()) / 2, 10);
    }
    if (!toolbar_->isHidden()) {
        toolbar_->adjustSize();
        toolbar_->move((width() - toolbar_->width()) / 2, 10);
    }
    attribution_->adjustSize();
    attribution_->move(width() - attribution_->width() - 4, height() - attribution_->height() - 4);
    // Bottom to top: map, controls, move layer, drawing layer, banner, toolbar.
    controls_->raise();
    // The layers lie above the controls, so the zoom and rotate buttons get no clicks while a
    // layer is shown. The banner and toolbar come above the layers, so their buttons can still end
    // the mode.
    moveLayer_->raise();
    drawLayer_->raise();
    banner_->raise();
    toolbar_->raise();
    attribution_->raise();
    // Last, so the palette comes to lie above everything raised before it.
    layoutPalette();
}

// The palette is placed in its parent's coordinates and is not given a new parent here, so it
// should already be a child of this view. Null stops the placing.
void LocmapCanvasView::setToolPalette(QWidget *palette) {
    palette_ = palette;
    layoutPalette();
}

void LocmapCanvasView::layoutPalette() {
    if (!palette_) return;
    palette_->adjustSize();
    // Centred vertically but never above the top edge: a height of 300 with a palette of 360 would
    // give -30, so 0 is used.
    palette_->move(10, std::max(0, (height() - palette_->height()) / 2));
    // Each layout shows the palette, so hiding it from outside lasts only until the next one.
    palette_->show();
    palette_->raise();
}

void LocmapCanvasView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void LocmapCanvasView::cameraMoved() {
    if (!state_) return;
    // A pure pan changes neither value and returns, which spares a full rebuild for every step of
    // the movement. The state gets the new values first, because rebuild() reads the rotation from
    // it.
    if (map_->rotation() != state_->mapRot || map_->zoom() != state_->mapZoom) {
        state_->mapRot = map_->rotation();
        state_->mapZoom = map_->zoom();
        rebuild();
    }
}

void LocmapCanvasView::rotateMap(double degrees) {
    // Only the map is turned here; the state follows through cameraMoved() when the map reports
    // the change.
    map_->setRotation(map_->rotation() + degrees);
}

void LocmapCanvasView::zoomBy(double step) {
    map_->setZoom(map_->zoom() + step);
}

// Moves a pin in three phases: the start notes the pointer, each move shifts the pin and signals
// the state, and the end hands it to storePin. If the start gave no map position, dragLast stays
// empty and the moves do nothing.
void LocmapCanvasView::pinDrag(const MapPointerEvent &e, Phase phase) {
    const std::optional<LocmapHit> hit = locmap_draw::hitOf(e.hit.value);
    if (!hit || !state_) return;
    const qint64 id = hit->locationId;
    const std::optional<LatLng> cur = state_->offsetToLatLng(e.globalPosition);
    if (phase == Phase::Start) {
        state_->dragLast = cur;
        return;
    }
    const std::optional<Location> loc = state_->locById(id);
    if (phase == Phase::Move) {
        if (!loc || !cur || !state_->dragLast) return;
        const std::optional<LatLng> pos = state_->locGps(*loc);
        if (!pos) return;
        // The pin moves by the pointer's step instead of jumping to the pointer, so it keeps its
        // distance from where it was grabbed. With the pin at 47.500 and the pointer going from
        // 47.510 to 47.512, the pin goes to 47.502.
        LatLng next{pos->lat + (cur->lat - state_->dragLast->lat),
                    pos->lng + (cur->lng - state_->dragLast->lng)};
        // The callback may put another position in place of the computed one before it is stored.
        if (actions_.pinKorlat) next = actions_.pinKorlat(id, next);
        state_->pinPos.insert(id, next);
        state_->dragLast = cur;
        state_->notify();
        return;
    }
    state_->dragLast.reset();
    state_->storePin(id);
}


void LocmapCanvasView::dragEnterEvent(QDragEnterEvent *event) {
    if (event->mimeData()->hasFormat(kLocationMime)) event->acceptProposedAction();
}

void LocmapCanvasView::dragMoveEvent(QDragMoveEvent *event) {
    if (event->mimeData()->hasFormat(kLocationMime)) event->acceptProposedAction();
}

void LocmapCanvasView::dropEvent(QDropEvent *event) {
    if (!state_ || !event->mimeData()->hasFormat(kLocationMime)) return;
    const qint64 id = event->mimeData()->data(kLocationMime).toLongLong();
    const std::optional<Location> loc = state_->locById(id);
    // An id unknown to the state ends here, before the drop is accepted; text that is no number
    // parses as 0 and is looked up like any other id.
    if (!loc) return;
    event->acceptProposedAction();
    // The chip's top-left corner travels with the pointer at its hot spot; the drop point is
    // that corner plus 70 px right and 16 px down.
    const QPoint hotSpot = event->mimeData()->property("hotSpot").toPoint();
    // For a drop at global (500, 300) with the hot spot at (20, 10), the callback gets (550, 306).
    const QPointF global = mapToGlobal(event->position()) - QPointF(hotSpot) + QPointF(70, 16);
    if (actions_.dropLocationAt) actions_.dropLocationAt(*loc, global);
}
