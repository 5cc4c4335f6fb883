/*
 * Keeps the working state of one map document: its pages, the active page's annotations, the day's
 * locations and their annexes. Loading is a chain: pages, the active page's annotations, the
 * locations their labels name, then the annexes; notify() follows as results are taken over. Edits
 * travel back after short delays, geometry with one timer per annotation id and notes with a
 * single timer, and both can be flushed early by autosave or dispose(). Loads check after a
 * co_await that the object still exists and is not disposed, since the editor may close while a
 * request runs.
 */
#include "screens/locmap/locmap_editor_state.h"

#include <QJsonArray>
#include <QMarginsF>
#include <QTimer>
#include <cmath>
#include <exception>

#include "l10n/i18n_runtime.h"
#include "models/locmap_json.h"
#include "platform/backend/backend_client.h"
#include "platform/mapview/map_view.h"
#include "screens/locmap/locmap_pick_dialogs.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "services/frame/run_reported.h"
#include "services/geo/map_links.h"
#include "services/locations/location_service.h"
#include "services/session/team_context.h"

namespace lj = locmap_json;

namespace {

// Fire-and-forget writes take a copy of the service, so they may finish after the editor is gone.
QCoro::Task<> storeGeometry(LocmapService svc, QString id, QJsonObject geometry) {
    // The id and geometry are copies too: the coroutine's frame holds them while it waits, and the
    // annotation may change or go meanwhile.
    co_await svc.updateGeometry(id, geometry);
}

QCoro::Task<> storeLabel(LocmapService svc, QString id, QJsonObject content) {
    co_await svc.updateLabelContent(id, content);
}

// The points of a geometry that frame a page: its corners, its route points, its point, its
// anchor.
void collectPoints(const QJsonObject &geometry, QList<LatLng> &out) {
    // The keys do not exclude each other: a label with both a polygon and an anchor adds all of
    // these points, so an anchor far from its area widens the frame.
    for (const lj::Coord &c : lj::readCoords(geometry.value(lj::kPolygon))) out << LatLng{c.lat, c.lng};
    for (const lj::Coord &c : lj::readCoords(geometry.value(lj::kPoints))) out << LatLng{c.lat, c.lng};
    if (const auto c = lj::readCoord(geometry.value(lj::kPoint))) out << LatLng{c->lat, c->lng};
    if (const auto c = lj::readCoord(geometry.value(lj::kAnchor))) out << LatLng{c->lat, c->lng};
}

// A key for treating nearly equal positions as one: latitudes 47.1234561 and 47.1234564 both
// become 47.123456, a step of about 11 cm.
QString sixDecimals(const LatLng &p) {
    return QString::number(p.lat, 'f', 6) + QLatin1Char(',') + QString::number(p.lng, 'f', 6);
}

}  // namespace

// The notes save of a page: the page's viewport as it is when the save runs, its other keys
// kept; only a stored list replaces the one in memory.
QCoro::Task<> LocmapEditorState::storeNotes(QPointer<LocmapEditorState> self,
                                            LocmapService service, QString pageId,
                                            QJsonArray lines) {
    // A QCoro task starts at once, so everything up to the co_await runs inside the call. A flush
    // from the destructor therefore still finds the pages through self.
    QJsonObject viewport;
    if (self) {
        for (const LocmapPage &p : self->pages) {
            if (p.id == pageId) viewport = p.viewport;
        }
    }
    viewport.insert(lj::kNotes, lines);
    co_await service.updateViewportRaw(pageId, viewport);
    if (!self) co_return;
    // Looked up again by id, as the list may have been replaced during the wait. Only the notes
    // key is written, so a view stored meanwhile is not overwritten in memory.
    for (LocmapPage &p : self->pages) {
        if (p.id == pageId) p.viewport.insert(lj::kNotes, lines);
    }
    self->notify();
}

const QString LocmapEditorState::kAutosaveLabel = QStringLiteral("Map Planner");

// Makes a new shared object from a stored row. Lists and pending saves hold it by pointer, and
// loadAnns() tells annotations apart by that pointer, not by id alone.
std::shared_ptr<LocmapEditorState::Ann> LocmapEditorState::Ann::from(const LocmapAnnotation &a) {
    auto ann = std::make_shared<Ann>();
    ann->id = a.id;
    ann->kind = a.kind;
    ann->category = a.category;
    ann->geometry = a.geometry;
    ann->labelContent = a.labelContent;
    ann->linkIds = a.linkIds;
    return ann;
}

// Loading does not start here but in initState(). The client is held by a plain pointer and not
// owned, so it must outlive this object.
LocmapEditorState::LocmapEditorState(LocmapDoc doc_, std::function<void()> onClose_,
                                     backend::BackendClient &client, Autosave *autosave,
                                     QObject *parent)
    : QObject(parent),
      doc(std::move(doc_)),
      onClose(std::move(onClose_)),
      svc(client),
      client_(&client),
      autosave_(autosave ? autosave : &Autosave::instance()),
      dayLocPicker_(&locmap_dialogs::pickDayLocation),
      setPicker_(&locmap_dialogs::pickSet) {}

LocmapEditorState::~LocmapEditorState() {
    dispose();
}

void LocmapEditorState::setMapView(mapview::MapView *map) {
    mapCtrl = map;
}

// ---- Lifecycle.

void LocmapEditorState::initState() {
    runReported(loadAll(), QStringLiteral("Map Planner load"));
    // The saver captures a bare this, so it has to be unregistered before the object goes;
    // dispose() does that.
    autosave_->registerSaver(this, kAutosaveLabel, [this] { return flushForAutosave(); });
    registered_ = true;
}

// Finishes without waiting for the writes: the flushes hand them to autosave's keep(), which holds
// them until they land.
QCoro::Task<> LocmapEditorState::flushForAutosave() {
    flushGeom();
    flushNotes();
    co_return;
}

// Turns waiting saves into writes now, because the timers are children of this object and die with
// it. A second call, such as the destructor's after an explicit one, does nothing. Once disposed_
// is set, loads that resume later drop their results.
void LocmapEditorState::dispose() {
    if (disposed_) return;
    if (registered_) autosave_->unregisterSaver(this);
    registered_ = false;
    flushGeom();
    flushNotes();
    disposed_ = true;
}

// ---- Loading.

QCoro::Task<> LocmapEditorState::loadAll() {
    // After each wait self must be tested before disposed_: the latter is a member and cannot be
    // read once the object is destroyed.
    QPointer<LocmapEditorState> self(this);
    LocmapService service = svc;
    const QList<LocmapPage> fetched = co_await service.fetchPages(doc.id);
    if (!self || disposed_) co_return;
    pages = fetched;
    // Fills only an empty choice, so a page chosen while the read ran stays active. With no pages
    // at all the id stays unset and loadAnns() returns at once.
    if (!aktivPageId && !pages.isEmpty()) aktivPageId = pages.first().id;
    notify();
    co_await loadAnns();
    if (!self || disposed_) co_return;

    QList<qint64> ids;
    for (const AnnPtr &a : anns) {
        if (!a->labelContent) continue;
        const QJsonValue v = a->labelContent->value(lj::kLocationId);
        if (!v.isDouble()) continue;
        // JSON numbers are doubles, so 42.0 becomes 42; labels without a numeric id were skipped
        // above.
        const qint64 id = qint64(std::trunc(v.toDouble()));
        if (!ids.contains(id)) ids << id;
    }
    if (ids.isEmpty()) co_return;
    LocationService locations(*client_);
    const QList<Location> named = co_await locations.fetchByIds(ids);
    if (!self || disposed_) co_return;
    // Merged by id: a location added for the day while the load ran stays.
    for (const Location &loc : named) {
        // A known location is overwritten in place and a new one goes to the end: locs 7, 9 merged
        // with fetched 9, 4 gives 7, 9, 4.
        bool replaced = false;
        for (Location &have : locs) {
            if (have.id == loc.id) {
                have = loc;
                replaced = true;
                break;
            }
        }
        if (!replaced) locs << loc;
    }
    notify();
    runReported(loadAnnexek(), QStringLiteral("Map Planner annexes"));
}

// Replaces the list with the active page's stored rows without losing what was placed during the
// read. If A was there before and C was placed meanwhile, a result of A and C gives a new object
// for A but keeps the one in memory for C.
QCoro::Task<> LocmapEditorState::loadAnns() {
    if (!aktivPageId) co_return;
    QPointer<LocmapEditorState> self(this);
    LocmapService service = svc;
    const QString pageId = *aktivPageId;
    // What is in memory as the read starts: what is placed meanwhile is not in what it returns.
    QSet<const Ann *> before;
    for (const AnnPtr &a : anns) before.insert(a.get());
    const QList<LocmapAnnotation> fetched = co_await service.fetchAnnotations(pageId);
    if (!self || disposed_) co_return;
    if (aktivPageId != pageId) co_return;  // another page was chosen meanwhile; its load follows
    // Placed while the read ran (stored or not): the one in memory stays, also when its row is
    // in what the read returns, as it may have changed since, and what holds it (a pending
    // save, the labels a "Mégis" links again) must find it in the list.
    QHash<QString, AnnPtr> placed;
    for (const AnnPtr &a : anns)
        if (!before.contains(a.get())) placed.insert(a->id, a);
    QList<AnnPtr> list;
    list.reserve(fetched.size());
    for (const LocmapAnnotation &a : fetched) {
        const AnnPtr mine = placed.value(a.id);
        list << (mine ? mine : Ann::from(a));
    }
    // Those without a row in the result follow the fetched ones. The contains() test compares
    // pointers, so an object already put in for its row is not added twice.
    for (const AnnPtr &a : anns)
        if (!before.contains(a.get()) && !list.contains(a)) list << a;
    // Placed here earlier but not stored yet.
    for (const NewAnn &n : unstored)
        if (n.pageId == pageId && !list.contains(n.ann)) list << n.ann;
    anns = list;
    // Counts only loads whose list was taken over, not those dropped because the page changed or
    // the editor closed.
    ++annLoads;
    notify();
    // Waits for the next turn of the event loop, so the camera moves after notify() has returned.
    // With this as the context object the call is dropped if the state is destroyed first.
    QTimer::singleShot(0, this, [this] { kameraIgazitas(); });
}

QCoro::Task<> LocmapEditorState::loadAnnexek() {
    if (locs.isEmpty()) co_return;
    QPointer<LocmapEditorState> self(this);
    // Asks for every location, not just a newly added one, because the result replaces the whole
    // annexek map.
    QList<qint64> ids;
    for (const Location &l : locs) ids << l.id;
    try {
        LocationAnnexService annexes(*client_);
        const AnnexesByLocation fetched = co_await annexes.fetchForMany(ids);
        if (!self || disposed_) co_return;
        annexek = fetched;
        notify();
    } catch (...) {
        // Without annexes the areas are placed at the click and labels keep the location's
        // address; nothing to tell the user.
    }
}

// Chooses the camera for a map page: the stored centre and zoom if both are there, else the
// annotations' points, else the locations' positions. With none of these the camera is left alone.
void LocmapEditorState::kameraIgazitas() {
    if (disposed_ || !mapCtrl) return;
    const std::optional<LocmapPage> page = aktivPage();
    if (!page || page->pageType != lj::kPageMap) return;
    try {
        const QJsonValue center = page->viewport.value(lj::kCenter);
        const QJsonValue zoom = page->viewport.value(lj::kZoom);
        if (center.isObject() && zoom.isDouble()) {
            if (const auto c = lj::readCoord(center)) {
                mapCtrl->moveTo(LatLng{c->lat, c->lng}, zoom.toDouble());
                return;
            }
        }
        QList<LatLng> points;
        for (const AnnPtr &a : anns) collectPoints(a->geometry, points);
        if (points.isEmpty()) {
            for (const Location &l : locs) {
                if (const auto p = locGps(l)) points << *p;
            }
        }
        if (points.isEmpty()) return;
        // Counts equal positions once. Two labels on the same spot would otherwise give a box of
        // no size to fit; as one point they get the fixed zoom of 16 instead.
        QList<LatLng> distinct;
        QSet<QString> seen;
        for (const LatLng &p : points) {
            const QString key = sixDecimals(p);
            if (seen.contains(key)) continue;
            seen.insert(key);
            distinct << p;
        }
        if (distinct.size() == 1) {
            mapCtrl->moveTo(distinct.first(), 16.0);
            return;
        }
        // QMarginsF takes left, top, right, bottom: 260 is kept free on the left, 130 at the top
        // and 90 on the other two sides.
        mapCtrl->fitBounds(LatLngBounds::of(distinct), QMarginsF(260, 130, 90, 90), 18.0, 0.0);
    } catch (...) {
        // The camera stays where it is.
    }
}

// ---- Saving.

void LocmapEditorState::sendGeometry(const AnnPtr &ann) {
    if (ann->isTemp()) return;
    // Kept by autosave until it lands: closing the program waits for it.
    autosave_->keep(storeGeometry(svc, ann->id, ann->geometry), QStringLiteral("Map Planner geometry"));
}

// Each change restarts the delay, so a long drag ends in one write. The timer's entry holds the
// shared annotation rather than a copy of its geometry, so what is sent is the geometry at the
// moment of sending.
void LocmapEditorState::scheduleGeomSave(const AnnPtr &ann) {
    if (!ann) return;
    if (ann->isTemp()) {
        // Its insert carried the geometry it had then; this change is stored once its id is in.
        ann->geomDirty = true;
        if (retryNew) retryNew();
        return;
    }
    if (retryNew) retryNew();
    const auto it = geomTimers.find(ann->id);
    if (it != geomTimers.end()) {
        it->timer->stop();
        it->timer->deleteLater();
        geomTimers.erase(it);
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    const QString key = ann->id;
    connect(timer, &QTimer::timeout, this, [this, key, timer] {
        const auto found = geomTimers.find(key);
        // A timeout from a timer that was replaced or flushed must not take the newer entry under
        // the same id.
        if (found == geomTimers.end() || found->timer != timer) return;
        const AnnPtr saved = found->ann;
        geomTimers.erase(found);
        // This runs inside the timer's own signal, so the timer may only be deleted later, from
        // the event loop.
        timer->deleteLater();
        sendGeometry(saved);
    });
    geomTimers.insert(key, GeomSave{timer, ann});
    timer->start(kGeomSaveMs);
}

void LocmapEditorState::flushGeom() {
    // The map is emptied before anything is sent, so a timeout that still arrives finds no entry
    // and the same geometry does not go out twice.
    const QHash<QString, GeomSave> pending = geomTimers;
    geomTimers.clear();
    for (const GeomSave &save : pending) {
        if (!save.timer->isActive()) continue;
        save.timer->stop();
        save.timer->deleteLater();
        sendGeometry(save.ann);
    }
}

// To be called once the annotation carries its stored id; with a temporary one it returns and the
// flags stay set. If an annotation was moved and relabelled during its insert, the geometry then
// takes the usual delay while the label is sent at once.
void LocmapEditorState::annStored(const AnnPtr &ann) {
    if (!ann || ann->isTemp()) return;
    if (ann->geomDirty) {
        ann->geomDirty = false;
        scheduleGeomSave(ann);
    }
    if (ann->labelDirty) {
        ann->labelDirty = false;
        if (ann->labelContent) {
            runReported(storeLabel(svc, ann->id, *ann->labelContent),
                        QStringLiteral("Map Planner label"));
        }
    }
}

// One save waits at a time, whichever page it belongs to: a new call drops the one before it.
// Notes of another page therefore have to be flushed before this is called.
void LocmapEditorState::scheduleNotesSave(NotesSave save) {
    if (!notesTimer) {
        notesTimer = new QTimer(this);
        notesTimer->setSingleShot(true);
        connect(notesTimer, &QTimer::timeout, this, [this] { flushNotes(); });
    }
    notesTimer->stop();
    notesSave = std::move(save);
    notesTimer->start(kNotesSaveMs);
}

// Stores the text as trimmed lines without the blank ones: "  Gate B \n\nCall 7" becomes "Gate B",
// "Call 7". An empty text gives an empty list, which is still saved and so clears the notes.
void LocmapEditorState::scheduleNotes(const QString &pageId, const QString &text) {
    QJsonArray lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) lines.append(t);
    }
    QPointer<LocmapEditorState> self(this);
    LocmapService service = svc;
    // The task is created only when the save runs, which is when storeNotes() reads the page's
    // viewport.
    scheduleNotesSave([self, service, pageId, lines] {
        return storeNotes(self, service, pageId, lines);
    });
}

void LocmapEditorState::flushNotes() {
    if (notesTimer) notesTimer->stop();
    NotesSave save = std::move(notesSave);
    // A moved-from std::function is in an unspecified state, so it is cleared explicitly; a second
    // flush then finds nothing to send.
    notesSave = nullptr;
    if (save) autosave_->keep(save(), QStringLiteral("Map Planner notes"));
}

void LocmapEditorState::storePin(qint64 locationId) {
    const auto it = pinPos.constFind(locationId);
    if (it == pinPos.constEnd()) return;
    const QJsonObject columns{{QStringLiteral("lat"), it->lat}, {QStringLiteral("lng"), it->lng}};
    // The values are passed as parameters, not captured: the lambda object is gone at the end of
    // this statement, while parameters live on in the coroutine's frame.
    runReported(
        [](backend::BackendClient *client, qint64 id, QJsonObject cols) -> QCoro::Task<> {
            LocationService locations(*client);
            co_await locations.patchLocation(id, cols);
        }(client_, locationId, columns),
        QStringLiteral("Map Planner pin"));
}

// ---- Helpers.

std::optional<LocmapPage> LocmapEditorState::aktivPage() const {
    // Returns a copy, so changing it does not change the page in the list. An id that is no longer
    // among the pages gives nullopt, as does no id.
    if (!aktivPageId) return std::nullopt;
    for (const LocmapPage &p : pages) {
        if (p.id == *aktivPageId) return p;
    }
    return std::nullopt;
}

QSet<qint64> LocmapEditorState::rejtettPinek() const {
    QSet<qint64> out;
    const std::optional<LocmapPage> page = aktivPage();
    if (!page) return out;
    for (const QJsonValue &v : page->viewport.value(lj::kHiddenPins).toArray()) {
        if (v.isDouble()) out.insert(qint64(std::trunc(v.toDouble())));
    }
    return out;
}

LocmapEditorState::AnnPtr LocmapEditorState::annById(const QString &id) const {
    for (const AnnPtr &a : anns) {
        if (a->id == id) return a;
    }
    return nullptr;
}

// Looked up by id at each call, so after a reload it gives the new object, and null once the
// annotation has left the list.
LocmapEditorState::AnnPtr LocmapEditorState::selAnn() const {
    return selId ? annById(*selId) : nullptr;
}

std::optional<Location> LocmapEditorState::locById(qint64 id) const {
    for (const Location &l : locs) {
        if (l.id == id) return l;
    }
    return std::nullopt;
}

// A position in pinPos goes before the location's own columns. A location with only one of the two
// coordinates counts as having none.
std::optional<LatLng> LocmapEditorState::locGps(const Location &location) const {
    const auto it = pinPos.constFind(location.id);
    if (it != pinPos.constEnd()) return *it;
    if (location.lat && location.lng) return LatLng{*location.lat, *location.lng};
    return std::nullopt;
}

QColor LocmapEditorState::color(const std::optional<QString> &category) {
    static const QHash<QString, QRgb> table{
        {lj::kCatSet, 0xFFE0142F},         {lj::kCatLockPoint, 0xFFE0142F},
        {lj::kCatUnitBase, 0xFFFFC000},    {lj::kCatCrewParking, 0xFFFFC000},
        {lj::kCatTechBase, 0xFFFFC000},    {lj::kCatDropoff, 0xFFFFC000},
        {lj::kCatExtrasHolding, 0xFFFFC000}, {lj::kCatToilet, 0xFFFFC000},
        {lj::kCatGenny, 0xFFFFC000},       {lj::kCatCatering, 0xFFFFC000},
        {lj::kCatEntrance, 0xFF1FA84F},    {lj::kCatRoute, 0xFF29A9E1},
    };
    // No category and one missing from the table, such as the custom one, give the same grey.
    if (!category) return QColor::fromRgba(0xFF666666);
    return QColor::fromRgba(table.value(*category, 0xFF666666));
}

const QList<LocmapEditorState::CatChip> &LocmapEditorState::catChips() {
    // The last label follows the interface language, also after a switch.
    static QList<CatChip> chips{
        {lj::kCatSet, QStringLiteral("SET")},
        {lj::kCatUnitBase, QStringLiteral("UNIT BASE")},
        {lj::kCatCrewParking, QStringLiteral("PARKING")},
        {lj::kCatTechBase, QStringLiteral("TECH BASE")},
        {lj::kCatEntrance, QStringLiteral("ENTRANCE")},
        {lj::kCatLockPoint, QStringLiteral("LOCK")},
        {lj::kCatCustom, QString()},
    };
    // Rewrites whatever entry is last, so the custom chip must stay at the end of the list. The
    // caller gets a reference to the shared list, not a copy.
    chips.last().label = kestrova::tr(QStringLiteral("EGYÉB"));
    return chips;
}

// Only unit base, tech base and parking have an annex type here; other categories give nullopt. If
// several annexes share the type, the first one is used.
std::optional<LocationAnnex> LocmapEditorState::annexOf(const Location &location,
                                                        const QString &category) const {
    QString tipus;
    if (category == lj::kCatUnitBase) {
        tipus = AnnexTipus::unitBase;
    } else if (category == lj::kCatTechBase) {
        tipus = AnnexTipus::techBase;
    } else if (category == lj::kCatCrewParking) {
        tipus = AnnexTipus::parking;
    } else {
        return std::nullopt;
    }
    for (const LocationAnnex &a : annexek.value(location.id)) {
        if (a.tipus == tipus) return a;
    }
    return std::nullopt;
}

// A point goes before a polygon, and an unreadable point gives nullopt without trying the polygon.
// A geometry with route points only has no link.
std::optional<QString> LocmapEditorState::gmapsOf(const QJsonObject &geometry) {
    const QJsonValue point = geometry.value(lj::kPoint);
    if (point.isObject()) {
        const auto c = lj::readCoord(point);
        if (!c) return std::nullopt;
        return GMaps::pointUrl(c->lat, c->lng);
    }
    const QJsonValue polygon = geometry.value(lj::kPolygon);
    if (polygon.isArray()) {
        const QList<lj::Coord> corners = lj::readCoords(polygon);
        if (corners.isEmpty()) return std::nullopt;
        // The mean of the corners: latitudes 47.0, 47.0, 47.2, 47.2 give 47.1. This is not the
        // centre of the area, as many corners on one side pull it that way.
        double lat = 0, lng = 0;
        for (const lj::Coord &c : corners) {
            lat += c.lat;
            lng += c.lng;
        }
        return GMaps::pointUrl(lat / corners.size(), lng / corners.size());
    }
    return std::nullopt;
}

QStringList LocmapEditorState::setNames(const Location &location) {
    QStringList out;
    for (const QString &n : location.set_nevek) {
        const QString t = n.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

QCoro::Task<std::optional<QString>> LocmapEditorState::setValaszto(Location location) {
    // A local copy keeps the callable alive until the dialog's task is done, even if the member is
    // replaced meanwhile.
    SetPicker picker = setPicker_;
    co_return co_await picker(dialogParent_, setNames(location));
}

std::optional<QPointF> LocmapEditorState::localOf(const QPointF &globalPos) const {
    // A map without a size, as before its first layout, has no usable pixel positions.
    if (!mapCtrl || mapCtrl->width() <= 0 || mapCtrl->height() <= 0) return std::nullopt;
    return mapCtrl->mapFromGlobal(globalPos);
}

std::optional<LatLng> LocmapEditorState::offsetToLatLng(const QPointF &globalPos) const {
    const std::optional<QPointF> local = localOf(globalPos);
    if (!local || !mapCtrl) return std::nullopt;
    return mapCtrl->coordinateAt(*local);
}

std::optional<QList<LatLng>> LocmapEditorState::dragCorners() const {
    if (!dragStartPx || !dragEndPx || !mapCtrl) return std::nullopt;
    const QPointF a = *dragStartPx, b = *dragEndPx;
    QList<LatLng> out;
    // Goes round the rectangle so that the outline does not cross itself: a drag from (10,10) to
    // (110,60) gives (10,10), (110,10), (110,60), (10,60). One corner without a coordinate cancels
    // the whole area.
    for (const QPointF &corner : {a, QPointF(b.x(), a.y()), b, QPointF(a.x(), b.y())}) {
        const std::optional<LatLng> c = mapCtrl->coordinateAt(corner);
        if (!c) return std::nullopt;
        out << *c;
    }
    return out;
}

QList<Location> LocmapEditorState::dayLocCandidates(const QList<Location> &fetched,
                                                    const QList<Location> &inPlay) {
    QSet<qint64> have;
    for (const Location &l : inPlay) have.insert(l.id);
    QList<Location> out;
    for (const Location &l : fetched) {
        if (!have.contains(l.id)) out << l;
    }
    return out;
}

QCoro::Task<> LocmapEditorState::addDayLoc() {
    QPointer<LocmapEditorState> self(this);
    LocationService locations(*client_);
    LocationFetchOptions options;
    options.projectScoped = true;
    const QList<Location> fetched = co_await locations.fetchAll(currentTeamId(), options);
    if (!self || disposed_) co_return;
    DayLocPicker picker = dayLocPicker_;
    const std::optional<Location> chosen =
        co_await picker(dialogParent_, dayLocCandidates(fetched, locs));
    if (!self || disposed_ || !chosen) co_return;
    // Checked again although the dialog offered only new locations: loadAll() may have added this
    // one while it was open.
    if (locById(chosen->id)) co_return;
    locs << *chosen;
    notify();
    runReported(loadAnnexek(), QStringLiteral("Map Planner annexes"));
    if (chosen->lat && chosen->lng && mapCtrl)
        mapCtrl->moveTo(LatLng{*chosen->lat, *chosen->lng}, 16.0);
}

// One counter serves all letters, so numbers do not repeat between kinds: after tmp-a4, the letter
// b gives tmp-b5.
QString LocmapEditorState::nextTmpId(QChar letter) {
    ++tmpSeq;
    return QStringLiteral("tmp-") + letter + QString::number(tmpSeq);
}
