/*
 * Turns taps, right clicks, keys and drags on the page into changes of the shared editor state.
 * The constructor hangs callbacks on the canvas and the frame; they change annotations, pins or
 * the selection in memory, call notify(), and leave storing to the service, to scheduleGeomSave or
 * to LocmapPlacing. Menu handlers are coroutines, so they check that this object is still there
 * once the menu has closed. A drag comes as Start, Move and End, and each Move is measured from
 * the point the step before it left behind.
 */
#include "screens/locmap/locmap_selection.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QJsonArray>
#include <QMenu>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/async/signal_wait.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_canvas_view.h"
#include "screens/locmap/locmap_editor_frame.h"
#include "screens/locmap/locmap_placing.h"
#include "services/frame/run_reported.h"
#include "services/locations/location_service.h"
#include "theme/text_size.h"
#include "widgets/snack_bar.h"

namespace lj = locmap_json;
using AnnPtr = LocmapEditorState::AnnPtr;
using Phase = LocmapCanvasActions::DragPhase;

namespace {

// Keeps the stored order of the corners, because corner grips and resizeCorner address them by
// index.
QList<LatLng> verticesOf(const QJsonObject &g) {
    QList<LatLng> out;
    for (const lj::Coord &c : lj::readCoords(g.value(lj::kPolygon))) out << LatLng{c.lat, c.lng};
    return out;
}

// The way back from verticesOf; moving, rotating and resizing read with one and write with the
// other.
QJsonArray polygonOf(const QList<LatLng> &pts) {
    QJsonArray out;
    for (const LatLng &p : pts) out.append(lj::coord(p.lat, p.lng));
    return out;
}

// How long a degree of longitude is compared with one of latitude: at 60° it is 0.5. The floor of
// 0.01 keeps the division by it in rotated() finite near the poles.
double scaleK(double lat) {
    return std::clamp(std::cos(qDegreesToRadians(lat)), 0.01, 1.0);
}

// Takes its arguments by value, so the coroutine owns its copies and a later change to the
// annotation does not reach a request already running.
QCoro::Task<> storeGeometry(LocmapService svc, QString id, QJsonObject geometry) {
    co_await svc.updateGeometry(id, geometry);
}

// By value for the same reason as storeGeometry: the page may change while this waits.
QCoro::Task<> storeViewport(LocmapService svc, QString pageId, QJsonObject viewport) {
    co_await svc.updateViewportRaw(pageId, viewport);
}

}  // namespace

// The editor is the QObject parent, so this object goes away with it. The editor's canvas must
// exist by now, since its actions are filled in here.
LocmapSelection::LocmapSelection(LocmapEditor *editor, LocmapPlacing *placing)
    : QObject(editor), editor_(editor), placing_(placing), state_(&editor->state()) {
    // The real menu is the default; the handlers go through menuPicker_ and never call menuAt
    // directly.
    menuPicker_ = [this](QPointF g, Entries e) { return menuAt(g, e); };
    LocmapCanvasActions &ca = editor->canvas()->actions();
    ca.tapSelect = [this](LatLng at) { tapSelect(at); };
    ca.tapElement = [this](const LocmapHit &hit) { tapElement(hit.id); };
    ca.jobbKatt = [this](QPointF g, LatLng at, std::optional<LocmapHit> hit) {
        // Only the id is carried on; jobbKatt looks the annotation up again.
        const std::optional<QString> id = hit ? std::optional<QString>(hit->id) : std::nullopt;
        launchBound(this, QStringLiteral("Map Planner menu"), [this, g, at, id] { return jobbKatt(g, at, id); });
    };
    ca.longPressElement = [this](const LocmapHit &hit) {
        // An id that is no longer in the state gives null, which deleteWithUndo ignores.
        if (state_) deleteWithUndo(state_->annById(hit.id));
    };
    ca.pinMenu = [this](qint64 id, QPointF g) {
        launchBound(this, QStringLiteral("Map Planner pin"), [this, id, g] { return pinMenu(id, g); });
    };
    ca.pinRejt = [this](qint64 id) {
        launchBound(this, QStringLiteral("Map Planner pin"), [this, id] { return pinRejt(id); });
    };
    ca.pinKorlat = [this](qint64 id, LatLng p) { return pinKorlat(id, p); };
    ca.dragElement = [this](const LocmapHit &hit, Phase phase, std::optional<LatLng> at) {
        drag(hit, phase, at);
    };
    ca.rotateSelectedRad = [this](double r) { rotateSelectedRad(r); };
    ca.deleteAnn = [this](const QString &id) {
        if (state_) deleteWithUndo(state_->annById(id));
    };
    ca.translateSelected = [this](double a, double b) { translateSelected(a, b); };
    LocmapFrameActions &fa = editor->actions();
    fa.escNyomva = [this] { escNyomva(); };
    fa.delNyomva = [this] { delNyomva(); };
}

// ---- Taps and menus.

std::optional<QString> LocmapSelection::hitAt(LatLng at) const {
    // An id in polyHit counts only if its annotation still exists, so a deleted element cannot be
    // selected.
    for (const QString &id : state_->polyHit)
        if (state_->annById(id)) return id;
    if (state_->mapCtrl) {
        // The route line under the point, from the map's own hit test.
        const QPointF px = state_->mapCtrl->screenPoint(at);
        // Lines of other roles are passed over, so the first one that belongs to a route wins.
        for (const MapHit &h : state_->mapCtrl->polylinesAt(px)) {
            const std::optional<LocmapHit> hit = locmap_draw::hitOf(h.value);
            if (hit && hit->role == LocmapHit::Role::Route) return hit->id;
        }
    }
    // Areas come last, so a route that crosses an area can still be picked.
    return areaHit(at);
}

// The order decides what a tap means: a pin waiting for its place comes first, then the active
// tool, and only then selecting.
void LocmapSelection::tapSelect(LatLng at) {
    if (!state_) return;
    if (state_->pinPlaceLocId) {
        // The id is copied before reset() clears it. Ending the wait here, before the request
        // starts, keeps the next tap from placing the same pin again, and pinPos has the new
        // position without waiting for the store.
        const qint64 id = *state_->pinPlaceLocId;
        state_->pinPos.insert(id, at);
        state_->pinPlaceLocId.reset();
        state_->notify();
        launchBound(this, QStringLiteral("Map Planner pin"), [this, id, at] { return placePin(id, at); });
        return;
    }
    // The tool stays active, so each further tap adds one more point to the route.
    if (state_->tool == QLatin1String("route")) {
        state_->routePts << at;
        state_->notify();
        return;
    }
    if (state_->tool == QLatin1String("text")) {
        launchBound(this, QStringLiteral("Map Planner text"), [this, at] { return placing_->placePlainText(at); });
        return;
    }
    if (state_->tool == QLatin1String("offarrow")) {
        launchBound(this, QStringLiteral("Map Planner arrow"), [this, at] { return placing_->placeOffArrow(at); });
        return;
    }
    const std::optional<QString> hit = hitAt(at);
    // Tapping the selected element clears the selection, and so does tapping empty map. With "a"
    // selected, a tap on "a" gives none, on "b" gives "b".
    state_->selId = hit == state_->selId ? std::nullopt : hit;
    // Move mode belongs to the earlier selection and must not carry over to the new one.
    state_->moveMode = false;
    state_->notify();
}

// The pin's position is stored through the sync queue (kept offline) and confirmed once stored.
QCoro::Task<> LocmapSelection::placePin(qint64 locationId, LatLng at) {
    QPointer<LocmapSelection> self(this);
    // A local of the coroutine, so it lives until the awaited patch is done.
    LocationService locations(*state_->client());
    const QJsonObject columns{{QStringLiteral("lat"), at.lat}, {QStringLiteral("lng"), at.lng}};
    co_await locations.patchLocation(locationId, columns);
    // The editor may have been closed during the wait, and the message needs its window.
    if (!self || !state_ || !state_->isOpen()) co_return;
    showSnackBar(editor_->window(), kestrova::tr(QStringLiteral("GPS-pin elmentve a helyszínhez.")));
}

// Toggles like tapSelect, but leaves the active tool and move mode as they are.
void LocmapSelection::tapElement(const QString &id) {
    if (!state_) return;
    state_->selId = state_->selId == id ? std::nullopt : std::optional<QString>(id);
    state_->notify();
}

// Only labels get the edit entry. The keys must match those elemMenu compares, as the texts change
// with the language.
LocmapSelection::Entries LocmapSelection::elementEntries(const AnnPtr &ann) {
    Entries out;
    if (ann && ann->kind == lj::kKindLabel)
        out << QPair<QString, QString>{QStringLiteral("edit"), kestrova::tr(QStringLiteral("Szerkesztés…"))};
    out << QPair<QString, QString>{QStringLiteral("dup"), kestrova::tr(QStringLiteral("Duplikálás"))};
    out << QPair<QString, QString>{QStringLiteral("del"), kestrova::tr(QStringLiteral("Törlés"))};
    return out;
}

// The keys are the ones jobbKatt branches on; a new entry needs a branch there too.
LocmapSelection::Entries LocmapSelection::mapEntries() {
    return {{QStringLiteral("teru"), kestrova::tr(QStringLiteral("Terület ide"))},
            {QStringLiteral("text"), kestrova::tr(QStringLiteral("Szöveg-felirat ide"))},
            {QStringLiteral("offarrow"), kestrova::tr(QStringLiteral("Kimutató nyíl ide"))},
            {QStringLiteral("route"), kestrova::tr(QStringLiteral("Útvonal indítása innen"))}};
}

// Uses only locals after its first wait, so it can finish even when this object has gone in the
// meantime.
QCoro::Task<std::optional<QString>> LocmapSelection::menuAt(QPointF global, Entries entries) {
    QPointer<QMenu> menu = new QMenu(editor_);
    menu->setObjectName(QStringLiteral("locmapMenu"));
    // The menu deletes itself after closing, which is why the result is kept outside it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(text_size::sized(menu->font(), 13));
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 24px; padding: 6px 18px; }"));
    // Shared between the coroutine and the handler below. It stays empty when the menu is
    // dismissed, since triggered is then not emitted.
    auto chosen = std::make_shared<std::optional<QString>>();
    for (const auto &[key, text] : entries) {
        QAction *a = menu->addAction(text);
        a->setData(key);
    }
    QObject::connect(menu, &QMenu::triggered, menu, [chosen](QAction *a) { *chosen = a->data().toString(); });
    // popup() returns at once, unlike exec(), so no nested event loop runs while the menu is open.
    menu->popup(global.toPoint());
    co_await awaitSignal(menu.data(), &QMenu::aboutToHide);
    // The chosen action is reported just after the menu hides.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return *chosen;
}

QCoro::Task<> LocmapSelection::jobbKatt(QPointF global, LatLng at, std::optional<QString> elementId) {
    QPointer<LocmapSelection> self(this);
    if (!state_) co_return;
    // An element the canvas has already found takes precedence over the search by position.
    const std::optional<QString> hit = elementId ? elementId : hitAt(at);
    if (hit) {
        // Sets the selection and does not toggle it, so a right click on the selected element
        // keeps it selected.
        state_->selId = hit;
        state_->notify();
        if (const AnnPtr ann = state_->annById(*hit)) co_await elemMenu(ann, global);
        co_return;
    }
    // A local copy keeps the picker alive through the wait, even if this object is destroyed or
    // setMenuPicker replaces the member.
    MenuPicker picker = menuPicker_;
    const std::optional<QString> key = co_await picker(global, mapEntries());
    if (!self || !state_ || !state_->isOpen() || !key) co_return;
    if (*key == QLatin1String("teru")) {
        // The area goes to the targeted location if it is still in the list, otherwise to the
        // first one; with no location at all there is nothing to attach it to, and the user is
        // told so.
        std::optional<Location> loc = state_->targetLoc ? state_->locById(*state_->targetLoc) : std::nullopt;
        if (!loc && !state_->locs.isEmpty()) loc = state_->locs.first();
        if (!loc) {
            showSnackBar(editor_->window(),
                         kestrova::tr(QStringLiteral("Előbb adj hozzá helyszínt a bal paneles + gombbal.")));
            co_return;
        }
        placing_->teruletIde(*loc, state_->targetCat.value_or(lj::kCatSet), at);
    } else if (*key == QLatin1String("text")) {
        co_await placing_->placePlainText(at);
    } else if (*key == QLatin1String("offarrow")) {
        co_await placing_->placeOffArrow(at);
    } else if (*key == QLatin1String("route")) {
        state_->tool = QStringLiteral("route");
        // Replaces points left from an unfinished route; the following taps are appended by
        // tapSelect.
        state_->routePts = {at};
        state_->notify();
    }
}

// The element may be removed while its menu is open; deleteWithUndo then no longer finds it in the
// list and does nothing.
QCoro::Task<> LocmapSelection::elemMenu(AnnPtr ann, QPointF global) {
    QPointer<LocmapSelection> self(this);
    MenuPicker picker = menuPicker_;
    const std::optional<QString> key = co_await picker(global, elementEntries(ann));
    if (!self || !state_ || !state_->isOpen() || !key) co_return;
    if (*key == QLatin1String("edit")) {
        // The callback is set elsewhere and may be empty; calling an empty std::function would
        // throw.
        if (editor_->canvas()->actions().editLabel) editor_->canvas()->actions().editLabel(ann->id);
    } else if (*key == QLatin1String("dup")) {
        placing_->duplicateAnn(ann);
    } else if (*key == QLatin1String("del")) {
        deleteWithUndo(ann);
    }
}

QCoro::Task<> LocmapSelection::pinMenu(qint64 locationId, QPointF global) {
    QPointer<LocmapSelection> self(this);
    MenuPicker picker = menuPicker_;
    const Entries entries{{QLatin1String("torol"), kestrova::tr(QString::fromUtf8("Pin törlése erről a lapról"))}};
    const std::optional<QString> key = co_await picker(global, entries);
    // The state is not checked here because pinRejt does that itself, along with the active page.
    if (!self || !key || *key != QLatin1String("torol")) co_return;
    co_await pinRejt(locationId);
}

// Hides the pin by adding its location to the active page's viewport; the location's own
// coordinates stay untouched.
QCoro::Task<> LocmapSelection::pinRejt(qint64 locationId) {
    if (!state_ || !state_->aktivPageId) co_return;
    for (LocmapPage &p : state_->pages) {
        if (p.id != *state_->aktivPageId) continue;
        QJsonArray hidden;
        QSet<qint64> seen;
        // Rebuilds the list without entries that are not numbers, and adds the id only if it is
        // missing. From ["x", 5], hiding 7 gives [5, 7], and hiding 5 gives [5].
        for (const QJsonValue &v : p.viewport.value(lj::kHiddenPins).toArray()) {
            if (!v.isDouble()) continue;
            hidden.append(v.toInteger());
            seen.insert(v.toInteger());
        }
        if (!seen.contains(locationId)) hidden.append(locationId);
        p.viewport.insert(lj::kHiddenPins, hidden);
        // The whole viewport is sent, so its other keys are kept. The copy is taken before
        // notify(), and since p refers into the page list, nothing reads it after the wait.
        const QJsonObject viewport = p.viewport;
        state_->notify();
        LocmapService svc = state_->svc;
        co_await storeViewport(svc, p.id, viewport);
        co_return;
    }
}

void LocmapSelection::delNyomva() {
    if (!state_) return;
    if (const AnnPtr sel = state_->selAnn()) deleteWithUndo(sel);
}

void LocmapSelection::escNyomva() {
    if (!state_) return;
    // tapSelect has no branch for "rect", so after Escape taps select again.
    state_->tool = QStringLiteral("rect");
    state_->routePts.clear();
    state_->selId.reset();
    state_->targetLoc.reset();
    state_->targetCat.reset();
    state_->moveMode = false;
    state_->notify();
}

void LocmapSelection::deleteWithUndo(const AnnPtr &ann) {
    // The check against the list makes a second delete of the same element harmless.
    if (!state_ || !ann || !state_->anns.contains(ann)) return;
    // Remembered now, because another page may be active by the time the user takes the delete
    // back.
    const std::optional<QString> page = state_->aktivPageId;
    // The labels that point at it lose the link with it, and get it back with it.
    QList<AnnPtr> linkedFrom;
    // Must run before deleteAnn, while the links can still be read.
    for (const AnnPtr &other : state_->anns)
        if (other != ann && other->linkIds.contains(ann->id)) linkedFrom << other;
    placing_->deleteAnn(ann);
    // The message can outlive the editor; with the QPointer a late undo then does nothing.
    QPointer<LocmapPlacing> placing(placing_);
    showSnackBar(editor_->window(), kestrova::tr(QStringLiteral("Elem törölve.")), 6000,
                 kestrova::tr(QStringLiteral("Mégis")), [placing, ann, page, linkedFrom] {
                     if (placing) placing->visszarak({ann}, page, linkedFrom);
                 });
}

// ---- Geometry.

std::optional<QString> LocmapSelection::areaHit(LatLng at) const {
    // Runs from last to first, so where areas overlap the one later in the list is hit.
    for (qsizetype i = state_->anns.size() - 1; i >= 0; --i) {
        const AnnPtr &a = state_->anns[i];
        if (a->kind != lj::kKindArea || !a->geometry.value(lj::kPolygon).isArray()) continue;
        if (pontBenn(at, verticesOf(a->geometry))) return a->id;
    }
    return std::nullopt;
}

// Counts the edges crossed by a line from p towards larger longitude; an odd count means inside.
// In the square from (0,0) to (2,2), p = (1,1) crosses only the edge at longitude 2, so it is
// inside. An empty list gives false.
bool LocmapSelection::pontBenn(LatLng p, const QList<LatLng> &v) {
    bool inside = false;
    const qsizetype n = v.size();
    for (qsizetype i = 0, j = n - 1; i < n; j = i++) {
        // True only when the edge's ends lie on different sides of p's latitude. Edges of constant
        // latitude are thus skipped, the division below never gets a zero, and a corner shared by
        // two edges is not counted twice.
        if ((v[i].lat > p.lat) != (v[j].lat > p.lat)) {
            const double x = (v[j].lng - v[i].lng) * (p.lat - v[i].lat) / (v[j].lat - v[i].lat) + v[i].lng;
            if (p.lng < x) inside = !inside;
        }
    }
    return inside;
}

// Projects p onto each edge and keeps the nearest result. With no corners it returns p itself.
LatLng LocmapSelection::legkozelebbiElen(LatLng p, const QList<LatLng> &v) {
    LatLng best = p;
    double bestD = std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; i < v.size(); ++i) {
        // The modulo adds the closing edge from the last corner to the first.
        const LatLng a = v[i], b = v[(i + 1) % v.size()];
        const double dLng = b.lng - a.lng, dLat = b.lat - a.lat;
        const double len2 = dLng * dLng + dLat * dLat;
        // t is the position along the edge, 0 at a and 1 at b; an edge without length uses a. For
        // a = (0,0), b = (0,4) and p = (3,6), t is 24 / 16 = 1.5, clamped to 1, so the nearest
        // point is b.
        double t = len2 == 0 ? 0 : ((p.lng - a.lng) * dLng + (p.lat - a.lat) * dLat) / len2;
        t = std::clamp(t, 0.0, 1.0);
        const LatLng c{a.lat + t * dLat, a.lng + t * dLng};
        const double d = (c.lat - p.lat) * (c.lat - p.lat) + (c.lng - p.lng) * (c.lng - p.lng);
        if (d < bestD) {
            bestD = d;
            best = c;
        }
    }
    return best;
}

// Goes from the location to its areas through the labels: a set label names the location in its
// content, and its links lead to the elements that have a polygon.
QList<QList<LatLng>> LocmapSelection::setPoligonjai(qint64 locationId) const {
    QList<QList<LatLng>> out;
    for (const AnnPtr &l : state_->anns) {
        if (l->kind != lj::kKindLabel || l->category != lj::kCatSet || !l->labelContent) continue;
        const QJsonValue v = l->labelContent->value(lj::kLocationId);
        if (!v.isDouble() || qint64(v.toDouble()) != locationId) continue;
        for (const QString &id : l->linkIds) {
            const AnnPtr t = state_->annById(id);
            if (t && t->geometry.value(lj::kPolygon).isArray()) out << verticesOf(t->geometry);
        }
    }
    return out;
}

// A location without set areas leaves its pin free. Otherwise a point inside one of the areas is
// kept, and one outside them all moves to the nearest edge point among them.
LatLng LocmapSelection::pinKorlat(qint64 locationId, LatLng p) const {
    const QList<QList<LatLng>> areas = setPoligonjai(locationId);
    if (areas.isEmpty()) return p;
    for (const QList<LatLng> &a : areas)
        if (pontBenn(p, a)) return p;
    LatLng best = p;
    double bestD = std::numeric_limits<double>::infinity();
    for (const QList<LatLng> &a : areas) {
        const LatLng c = legkozelebbiElen(p, a);
        const double d = (c.lat - p.lat) * (c.lat - p.lat) + (c.lng - p.lng) * (c.lng - p.lng);
        if (d < bestD) {
            bestD = d;
            best = c;
        }
    }
    return best;
}

void LocmapSelection::translateSelected(double dLat, double dLng) {
    const AnnPtr sel = state_ ? state_->selAnn() : nullptr;
    if (!sel || !sel->geometry.value(lj::kPolygon).isArray()) return;
    QList<LatLng> v = verticesOf(sel->geometry);
    for (LatLng &p : v) {
        p.lat += dLat;
        p.lng += dLng;
    }
    // Writes a new geometry holding only the polygon, whereas resizeCorner keeps the other keys.
    sel->geometry = QJsonObject{{lj::kPolygon, polygonOf(v)}};
    state_->notify();
    state_->scheduleGeomSave(sel);
}

// The centre is the mean of the corners, which the rotation leaves in place, so repeated small
// turns do not make the shape wander. The early return avoids dividing by zero.
QList<LatLng> LocmapSelection::rotated(const QList<LatLng> &v, double theta) {
    if (v.isEmpty()) return v;
    double cLat = 0, cLng = 0;
    for (const LatLng &p : v) {
        cLat += p.lat;
        cLng += p.lng;
    }
    cLat /= v.size();
    cLng /= v.size();
    const double k = scaleK(cLat);
    QList<LatLng> out;
    for (const LatLng &p : v) {
        // Longitude is scaled to match latitude, turned, then scaled back. At latitude 60°, a
        // corner 2° east of the centre has x = 1, so a quarter turn puts it 1° north: positive
        // angles turn counter-clockwise.
        const double x = (p.lng - cLng) * k, y = p.lat - cLat;
        out << LatLng{cLat + x * std::sin(theta) + y * std::cos(theta),
                      cLng + (x * std::cos(theta) - y * std::sin(theta)) / k};
    }
    return out;
}

void LocmapSelection::rotateSelectedRad(double theta) {
    const AnnPtr sel = state_ ? state_->selAnn() : nullptr;
    if (!sel || !sel->geometry.value(lj::kPolygon).isArray()) return;
    sel->geometry = QJsonObject{{lj::kPolygon, polygonOf(rotated(verticesOf(sel->geometry), theta))}};
    state_->notify();
    state_->scheduleGeomSave(sel);
}

// Angle of p seen from the centre, 0 to the east and π/2 to the north. It uses the same scale as
// rotated(), so the shape turns by as much as the pointer does.
double LocmapSelection::szogKorul(LatLng p, double cLat, double cLng) {
    return std::atan2(p.lat - cLat, (p.lng - cLng) * scaleK(cLat));
}

bool LocmapSelection::resizeCorner(const AnnPtr &ann, int i, LatLng target) {
    if (!ann) return false;
    QList<LatLng> v = verticesOf(ann->geometry);
    if (i < 0 || i >= v.size()) return false;
    // Only a four-cornered shape is stretched as a whole; in others just the dragged corner moves.
    if (v.size() != 4) {
        v[i] = target;
    } else {
        // The opposite corner o stays fixed, and target is written as o + s·u + t·v along the two
        // sides that meet there. With o = (0,0), p = (2,0), q = (0,3) and target (3,3), c is 6, s
        // 1.5 and t 1, so p moves to (3,0) and q stays.
        const LatLng o = v[(i + 2) % 4], p = v[(i + 3) % 4], q = v[(i + 1) % 4];
        const double uLat = p.lat - o.lat, uLng = p.lng - o.lng;
        const double vLat = q.lat - o.lat, vLng = q.lng - o.lng;
        const double dLat = target.lat - o.lat, dLng = target.lng - o.lng;
        const double c = uLat * vLng - uLng * vLat;
        // Near zero the two sides are parallel or have no length, so s and t cannot be solved and
        // the shape is left alone.
        if (std::abs(c) < 1e-18) return false;
        // The lower limit keeps a side from collapsing or flipping when the corner is dragged past
        // o: a negative factor becomes 0.06.
        const double s = std::clamp((dLat * vLng - dLng * vLat) / c, 0.06, 60.0);
        const double t = std::clamp((uLat * dLng - uLng * dLat) / c, 0.06, 60.0);
        v[(i + 3) % 4] = LatLng{o.lat + s * uLat, o.lng + s * uLng};
        v[(i + 1) % 4] = LatLng{o.lat + t * vLat, o.lng + t * vLng};
        v[i] = LatLng{o.lat + s * uLat + t * vLat, o.lng + s * uLng + t * vLng};
    }
    ann->geometry.insert(lj::kPolygon, polygonOf(v));
    if (state_) {
        state_->notify();
        state_->scheduleGeomSave(ann);
    }
    return true;
}

double LocmapSelection::widened(double boxW, double dx) {
    // The drag counts twice, as if both edges moved away from a fixed middle: 100 and a drag of 10
    // give 120, if the limits allow it.
    return std::clamp(boxW + 2 * dx, lj::kMinBoxW, lj::kMaxBoxW);
}

// Sends at once, with no scheduling, as it is called when a drag ends. The caller must have
// checked ann and state_.
void LocmapSelection::storeNow(const AnnPtr &ann) {
    if (ann->isTemp()) {
        ann->geomDirty = true;  // stored once its id is in
        return;
    }
    runReported(storeGeometry(state_->svc, ann->id, ann->geometry), QStringLiteral("Map Planner geometry"));
}

void LocmapSelection::drag(const LocmapHit &hit, Phase phase, std::optional<LatLng> at) {
    if (!state_) return;
    const AnnPtr ann = state_->annById(hit.id);
    if (!ann) return;
    using R = LocmapHit::Role;
    if (hit.role == R::WidthGrip) {
        if (!state_->mapCtrl || !at) return;
        // The box width is in pixels, so this drag is measured on the screen and not in degrees.
        const QPointF px = state_->mapCtrl->screenPoint(*at);
        if (phase == Phase::Start) {
            widthDragLast_ = px;
            widthDragging_ = true;
            return;
        }
        if (phase == Phase::Move && widthDragging_) {
            const double rot = qDegreesToRadians(lj::number(ann->geometry, lj::kRot, 0.0));
            const QPointF d = px - widthDragLast_;
            // Takes the part of the movement that runs along the rotated box. At 90° a drag of 5
            // pixels down counts as 5, and a sideways one as 0.
            const double along = d.x() * std::cos(rot) + d.y() * std::sin(rot);
            ann->geometry.insert(lj::kBoxW, widened(lj::number(ann->geometry, lj::kBoxW, lj::kDefaultBoxW), along));
            widthDragLast_ = px;
            state_->notify();
            return;
        }
        widthDragging_ = false;
        storeNow(ann);
        return;
    }
    if (hit.role == R::RotateGrip) {
        const QList<LatLng> v = verticesOf(ann->geometry);
        if (v.isEmpty()) return;
        double cLat = 0, cLng = 0;
        for (const LatLng &p : v) {
            cLat += p.lat;
            cLng += p.lng;
        }
        cLat /= v.size();
        cLng /= v.size();
        if (phase == Phase::Start) {
            state_->rotLastRad = at ? std::optional<double>(szogKorul(*at, cLat, cLng)) : std::nullopt;
        } else if (phase == Phase::Move) {
            if (!at || !state_->rotLastRad) return;
            const double a = szogKorul(*at, cLat, cLng);
            // Turns by the change since the last step: from 0.10 to 0.25 it is 0.15. A jump across
            // ±π only adds a full turn, which changes nothing. The turn applies to the selected
            // element.
            rotateSelectedRad(a - *state_->rotLastRad);
            state_->rotLastRad = a;
        } else {
            state_->rotLastRad.reset();
        }
        return;
    }
    if (phase == Phase::Start) return;  // the canvas set dragLast
    if (phase == Phase::End) {
        // Areas need no store here, because translateSelected and resizeCorner schedule a save at
        // each step.
        if (hit.role == R::Marker || hit.role == R::OffArrow || hit.role == R::Label || hit.role == R::Text)
            storeNow(ann);
        return;
    }
    if (!at || !state_->dragLast) return;
    const double dLat = at->lat - state_->dragLast->lat, dLng = at->lng - state_->dragLast->lng;
    // Moved on before the shape changes, so the next step adds only its own distance.
    state_->dragLast = at;
    switch (hit.role) {
    case R::Marker:
    case R::OffArrow:
    case R::Label:
    case R::Text: {
        // Labels and texts keep their position under a different key than markers and arrows.
        const QString key = (hit.role == R::Label || hit.role == R::Text) ? lj::kAnchor : lj::kPoint;
        const auto c = lj::readCoord(ann->geometry.value(key));
        if (!c) return;
        ann->geometry.insert(key, lj::coord(c->lat + dLat, c->lng + dLng));
        state_->notify();
        break;
    }
    case R::MoveGrip:
        translateSelected(dLat, dLng);
        break;
    case R::Corner: {
        const QList<LatLng> v = verticesOf(ann->geometry);
        if (hit.corner < 0 || hit.corner >= v.size()) return;
        // The corner moves by the pointer's offset and is not set to its position, so it does not
        // jump when the grip is caught off its middle.
        resizeCorner(ann, hit.corner, LatLng{v[hit.corner].lat + dLat, v[hit.corner].lng + dLng});
        break;
    }
    default:
        break;
    }
}
