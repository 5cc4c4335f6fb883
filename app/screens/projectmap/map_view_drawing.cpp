// The project map's drawing: the tools, the draft and its finishing, the layer that receives a
// new drawing, map taps, selection by hit test, and moving a corner or a pin.
#include <QCoroSignal>
#include <QPointer>
#include <exception>

#include "screens/locations/picker_texts.h"
#include "platform/async/signal_wait.h"
#include "screens/projectmap/map_toolbar.h"
#include "screens/projectmap/map_view.h"
#include "services/projectmap/map_colours.h"
#include "services/frame/error_reporter.h"
#include "services/offline/offline_util.h"
#include "services/projectmap/map_features_service.h"
#include "widgets/snack_bar.h"

// Pressing the active tool again, select included, goes through cancelDraft() and so keeps the
// selection. A real change of tool empties the draft because its points count towards the tool
// that gathered them: two points of a line would otherwise stand as the first two corners of an
// area.
void MapView::chooseTool(MapTool tool) {
    if (tool == state_.tool) {
        cancelDraft();
        return;
    }
    state_.draft.clear();
    state_.tool = tool;
    state_.selectedId.reset();
    state_.vertexIdx.reset();
    state_.movePin = false;
    redraw();
}

void MapView::cancelDraft() {
    state_.draft.clear();
    state_.tool = MapTool::select;
    // A corner or pin marked for moving has to be let go here, since onMapTap() gives a pending
    // move the next tap before it looks at the tool.
    state_.vertexIdx.reset();
    state_.movePin = false;
    redraw();
}

void MapView::selectAt(const LatLng &point) {
    state_.selectedId = state_.hitAt(point);
    // The corner index belongs to the drawing selected before. If it were kept, the next tap would
    // move that corner of the newly hit drawing.
    state_.vertexIdx.reset();
    state_.movePin = false;
    redraw();
}

// Both finishDraft() and the pin tool call this, and they can overlap while the first layer is
// being made. The flag makingLayer_ lets one caller create it while the others wait for layerMade.
QCoro::Task<std::optional<MapLayerRow>> MapView::ensureLayer() {
    QPointer<MapView> self(this);
    if (state_.layers.isEmpty() && makingLayer_) {
        // A second drawing while the first makes the layer goes onto that one layer.
        co_await awaitSignal(this, &MapView::layerMade);
        // A waiter learns of a failed creation only from the list still being empty; the error
        // itself goes to the caller that tried to make the layer.
        if (!self || state_.layers.isEmpty()) co_return std::nullopt;
    }
    if (state_.layers.isEmpty()) {
        const std::shared_ptr<MapFeaturesService> svc = state_.svc;
        makingLayer_ = true;
        std::optional<MapLayerRow> made;
        std::exception_ptr failure;
        try {
            made = co_await svc->addLayer();
        } catch (...) {
            // The error is held until the flag is down and layerMade is sent. Leaving at once
            // would keep the waiting drawings suspended and send later ones into the same wait.
            failure = std::current_exception();
        }
        if (!self) co_return std::nullopt;
        makingLayer_ = false;
        if (made) {
            state_.layers.append(*made);
            state_.activeLayerId = made->id;
            redraw();
        }
        // Sent once the new layer is in the list, because a waiter continues by reading
        // state_.layers.
        emit layerMade();
        if (failure) std::rethrow_exception(failure);
        co_return made;
    }
    // With layers 4 and 7 and no active layer, the id is 4. An active id that is not in the list
    // finds no layer, and the first one is used.
    const qint64 id = state_.activeLayerId.value_or(state_.layers.first().id);
    const MapLayerRow *layer = map_colours::layerOf(state_.layers, id);
    co_return layer ? *layer : state_.layers.first();
}

QCoro::Task<> MapView::finishDraft() {
    if (state_.tool == MapTool::measure) {
        state_.draft.clear();
        state_.tool = MapTool::select;
        redraw();
        co_return;
    }
    // An area with two points stops here with draft and tool unchanged, so more corners can be
    // added.
    const qsizetype needed = state_.tool == MapTool::polygon ? 3 : 2;
    if (state_.draft.size() < needed || finishing_) co_return;
    // One store at a time: a second press while the first waits for the backend would store
    // the drawing twice.
    finishing_ = true;
    QPointer<MapView> self(this);
    // This copy keeps the service alive when the view is closed while the backend is still
    // answering.
    const std::shared_ptr<MapFeaturesService> svc = state_.svc;
    try {
        const std::optional<MapLayerRow> layer = co_await ensureLayer();
        if (!self) co_return;
        if (!layer) {
            // Without this reset, every later attempt to finish a drawing would return at the size
            // check above.
            finishing_ = false;
            co_return;
        }
        const QList<LatLng> points = state_.draft;
        const QString tipus =
            state_.tool == MapTool::polygon ? MapFeatureTipus::polygon : MapFeatureTipus::line;
        const qint64 layerId = layer->id;
        const MapFeature stored = co_await svc->addFeature(points, layerId, tipus);
        if (!self) co_return;
        finishing_ = false;
        // Appended last, the new drawing is also the first of its kind that hitAt() tries. The
        // draft is emptied only now that the backend has stored it.
        state_.features.append(stored);
        state_.selectedId = stored.id;
        state_.draft.clear();
        state_.tool = MapTool::select;
        state_.vertexIdx.reset();
        redraw();
    } catch (...) {
        // The draft and the tool stay, so "Kész" can be pressed again.
        if (self) finishing_ = false;
        throw;
    }
}

QCoro::Task<> MapView::saidWhenRefused(QCoro::Task<> step) {
    QPointer<MapView> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (self) {
        const bool hu = hungarian();
        showSnackBar(window(), isOfflineError(failure)
                                   ? PickerTexts::pick(hu, "Nincs kapcsolat — a rajz nincs elmentve.",
                                                       "No connection — the drawing is not saved.")
                                   : PickerTexts::pick(hu, "Mentés sikertelen: ", "Save failed: ") +
                                         reportText(failure));
    }
    // A lost connection ends here once it has been said; any other failure goes on to the caller,
    // even when the view is gone.
    if (!isOfflineError(failure)) std::rethrow_exception(failure);
}

QCoro::Task<> MapView::onMapTap(LatLng point) {
    QPointer<MapView> self(this);
    const std::shared_ptr<MapFeaturesService> svc = state_.svc;
    // A pending move takes the tap, whatever the tool.
    if (state_.selectedId && (state_.vertexIdx || state_.movePin)) {
        for (MapFeature &f : state_.features) {
            if (f.id != *state_.selectedId) continue;
            QList<LatLng> points = f.coords;
            if (state_.movePin) {
                // A pin has one coordinate, so its list is replaced whole. A corner move swaps one
                // entry: index 2 in a line of five points changes the third and leaves the other
                // four.
                points = {point};
            } else if (*state_.vertexIdx < points.size()) {
                points[*state_.vertexIdx] = point;
            }
            f.coords = points;
            state_.vertexIdx.reset();
            state_.movePin = false;
            redraw();
            MapFeatureUpdate change;
            change.coords = points;
            // The reference f points into state_.features, which can change while the write waits,
            // so the id and the points are copied out before the co_await.
            const qint64 id = f.id;
            co_await svc->updateFeature(id, change);
            co_return;
        }
    }
    switch (state_.tool) {
    case MapTool::line:
    case MapTool::polygon:
    case MapTool::measure:
        // These tools only gather points in the draft; the backend hears of them in finishDraft().
        state_.draft.append(point);
        redraw();
        break;
    case MapTool::pin: {
        const std::optional<MapLayerRow> layer = co_await ensureLayer();
        if (!self || !layer) co_return;
        const QList<LatLng> points{point};
        const qint64 layerId = layer->id;
        const QString tipus = MapFeatureTipus::pin;
        const MapFeature stored = co_await svc->addFeature(points, layerId, tipus);
        if (!self) co_return;
        state_.features.append(stored);
        state_.selectedId = stored.id;
        // The pin tool stays active until the store succeeds, so after an error the next tap tries
        // again.
        state_.tool = MapTool::select;
        redraw();
        break;
    }
    case MapTool::select:
        selectAt(point);
        break;
    }
}
