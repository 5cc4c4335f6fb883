/*
 * Keeps the state of an opened recce plan: it reads the header and the stops, lines the stops up
 * with their pool locations, routes and times each day, and writes edits back. Edits of stops go
 * to the backend and then through load or recalcTimes, so the screen ends up with what was stored;
 * typed header fields go through a dirty flag and a timer to saveHeader. The work runs in
 * coroutines that may still be waiting when the object goes, which a QPointer taken at the start
 * tells them. The counters loadGeneration_, weatherGeneration_ and orderTick make an overtaken run
 * drop its result.
 */
#include "screens/recce/recce_editor.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "models/location.h"
#include "platform/backend/backend_client.h"
#include "screens/locations/picker_texts.h"
#include "services/ai/ai_events.h"
#include "services/frame/autosave.h"
#include "services/frame/error_reporter.h"
#include "services/frame/undo_service.h"
#include "screens/recce/ido_formatter.h"
#include "screens/recce/stop_row.h"
#include "core/decimal_input.h"
#include "services/files/image_upload_service.h"
#include "services/geo/geocode_service.h"
#include "services/geo/route_service.h"
#include "services/photos/location_photo_service.h"
#include "services/geo/sun_times.h"
#include "services/geo/weather_service.h"
#include "services/locations/location_service.h"
#include "services/recce/recce_header_outbox.h"
#include "services/recce/recce_pdf_config_store.h"
#include "services/recce/recce_service.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"
#include "services/todos/todo_service.h"
#include "widgets/snack_bar.h"
#include "theme/kvo_loader.h"
#include "theme/theme.h"
#include "services/frame/run_reported.h"
#include "theme/text_size.h"

using PickerTexts::pick;

namespace {

// A missing value and a blank one both come back as an empty text, so callers need a single
// isEmpty test.
QString trimmedOr(const std::optional<QString> &value) {
    return value ? value->trimmed() : QString();
}

std::optional<QString> blankToNone(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// Takes the pointer by value, so it lives in the coroutine frame and a state that is already gone
// is simply skipped. The task ends as soon as the save has been handed over: flushHeader gives the
// write to autosave_ and does not wait for it here.
QCoro::Task<> flushFrom(QPointer<RecceEditorState> state) {
    if (state) state->flushHeader();
    co_return;
}

// What load works out from the pool locations, gathered apart from the object and copied in at the
// end. mapsBuilt stays false when there were no locations or the step failed, and then the
// thumbnails and photos already held are kept.
struct PoolResult {
    QList<RecceStop> stops;
    bool mapsBuilt = false;
    QMap<qint64, QString> thumb;
    QMap<qint64, QStringList> photos;
};

}  // namespace

// ---- State

RecceEditorState::RecceEditorState(backend::BackendClient &client, qint64 openRecceId,
                                   Autosave *autosave, QObject *parent)
    : QObject(parent),
      openRecceId(openRecceId),
      project(currentProject().value()),
      client_(client),
      service_(std::make_unique<RecceService>(client)),
      locations_(std::make_unique<LocationService>(client)),
      autosave_(autosave ? autosave : &Autosave::instance()) {
    headerTimer = new QTimer(this);
    headerTimer->setSingleShot(true);
    headerTimer->setInterval(kHeaderDebounceMs);
    connect(headerTimer, &QTimer::timeout, this, &RecceEditorState::flushHeader);
}

// Covers an owner that never called tearDown, so a header still waiting for the timer is sent in
// that case too.
RecceEditorState::~RecceEditorState() {
    if (!closed_) tearDown();
}

void RecceEditorState::setUp() {
    runReported(loadAndRecalc(), QStringLiteral("recce editor load"));
    aiListener_ = recceChanged().listen(this, [this] { onAiChanged(); });
    // The saver is called later by autosave_, so it holds a guarded pointer and not `this`.
    QPointer<RecceEditorState> self(this);
    autosave_->registerSaver(this, QStringLiteral("Recce-terv fejléc"),
                             [self]() { return flushFrom(self); });
}

// Ends the editor once; a second call returns at the flag. The header is flushed and not dropped,
// so text typed within the last timer interval is still sent. closed_ is what coroutines still
// running test before they emit or change the shown state.
void RecceEditorState::tearDown() {
    if (closed_) return;
    autosave_->unregisterSaver(this);
    flushHeader();
    QObject::disconnect(aiListener_);
    headerTimer->stop();
    closed_ = true;
}

// Loads, then times the stops if there are any. A failure while nothing has been shown yet becomes
// loadError and loadFailed, so the screen can say so; a failure of a later reload goes on to the
// caller and leaves the loaded plan in place.
QCoro::Task<> RecceEditorState::loadAndRecalc() {
    QPointer<RecceEditorState> self(this);
    const bool first = loading;
    try {
        co_await load();
    } catch (...) {
        // `loading` is tested again because apply clears it midway through load: an error after
        // that point, such as one from syncDaysWithPlan, comes with a plan already on the screen
        // and is thrown on.
        if (!self || !first || !self->loading) throw;
        self->loadError = reportText(std::current_exception());
        emit self->loadFailed();
        co_return;
    }
    if (self && !self->closed_ && !self->stops.isEmpty()) co_await self->recalcTimes();
}

// The flag is kept up to date even after closing; only the signal is held back, and a repeated
// value gives none.
void RecceEditorState::setBusy(bool value) {
    if (busy == value) return;
    busy = value;
    if (!closed_) emit busyChanged(busy);
}

bool RecceEditorState::hungarian() const {
    return PickerTexts::hungarianAt(textContext_);
}

// Lets a single recalculation run at a time. A call that comes during a run only asks for one more
// pass and returns at once, so its caller must not take the return as "times are ready". Three
// calls during one pass lead to one further pass, not three.
QCoro::Task<> RecceEditorState::recalcTimes() {
    ++recalcCount;
    if (recalcRunning) {
        recalcAgain = true;
        co_return;
    }
    QPointer<RecceEditorState> self(this);
    recalcRunning = true;
    setBusy(true);
    // The error is held until the running flag and the busy state are reset. If it left directly,
    // recalcRunning would stay true and later calls would only set recalcAgain, with no loop left
    // to act on it.
    std::exception_ptr failure;
    try {
        do {
            // Cleared before the pass and not after it, so a request made while the pass waits is
            // still seen by the loop condition.
            self->recalcAgain = false;
            co_await self->recalcOnce();
        } while (self && self->recalcAgain);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->recalcRunning = false;
        self->setBusy(false);
    }
    if (failure) std::rethrow_exception(failure);
}

// The stay assumed for stops from the user's settings. A missing value, one that is not a number
// or settings that cannot be read give 45; a stored number is returned as it is, with no range
// check.
double RecceEditorState::defaultVisitMinutes() {
    try {
        const QVariant v = AppPaths::settings()->value(QStringLiteral("route_visit_min"));
        bool ok = false;
        const double minutes = v.toDouble(&ok);
        if (v.isValid() && ok) return minutes;
    } catch (...) {
    }
    return 45;
}

// One full pass: reads the stops, lets recalcDays write the new times, and reads the stops again
// so the screen shows stored values. It writes nothing if the first read fails or finds no stops,
// or if the order changed during that read.
QCoro::Task<> RecceEditorState::recalcOnce() {
    // A change of order being written: the recalculation that follows it reads the new order.
    if (orderWrites > 0) co_return;
    QPointer<RecceEditorState> self(this);
    const qint64 id = openRecceId;
    // A snapshot of the order's counter. If it differs after a wait, the list just read belongs to
    // an older order and must not replace the one on the screen.
    const quint64 tick = orderTick;
    // Reset before the read, so a pass that fails to read leaves `read` false instead of the
    // result of the pass before it.
    lastPass = PassOutcome{};
    QList<RecceStop> read;
    try {
        read = co_await service_->fetchStops(id);
    } catch (...) {
        co_return;
    }
    if (!self || read.isEmpty() || self->orderTick != tick) co_return;
    self->lastPass.read = true;
    self->stops = read;
    if (!self->closed_) emit self->rebuilt();

    // Kept and thrown only after the second read, because some stops may already have been written
    // when the error came.
    std::exception_ptr failure;
    try {
        co_await self->recalcDays();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    // The stops as stored after the writes, also after a failure; not when the order changed
    // meanwhile (the screen shows the new order, and the pass after it reads it).
    try {
        QList<RecceStop> after = co_await self->service_->fetchStops(id);
        if (self && self->orderTick == tick) {
            self->stops = std::move(after);
            if (!self->closed_) emit self->rebuilt();
        }
    } catch (...) {
    }
    if (failure) std::rethrow_exception(failure);
}

// Takes the days one by one: collects the points, asks for the route, lets StopTimes::planDay turn
// legs into times, and stores what changed. The days are written as they are finished, so an error
// on day 3 leaves days 1 and 2 stored. Messages about lost addresses, moved stops and unmet fixed
// times are gathered over the days and shown once at the end.
QCoro::Task<> RecceEditorState::recalcDays() {
    QPointer<RecceEditorState> self(this);
    const qint64 recceId = openRecceId;
    const double visitDefault = defaultVisitMinutes();
    // The order this pass works on: once it changes, the pass writes nothing more.
    const quint64 tick = orderTick;
    // The null test comes first, so the counter is never read through a pointer that has gone.
    auto stale = [&self, tick] { return !self || self->orderTick != tick; };
    const QMap<qint64, FreshStop> fresh = co_await freshStopData();
    if (stale()) co_return;
    const int baseStart = StopTimes::parseTime(validPickupIdo().trimmed(), 480);
    // Copies of the last results. The maps are emptied so that a day without stops or without a
    // drop-off loses its old entry, while a day whose route fails can take its entry back from the
    // copies.
    const QMap<int, StopTimes::DropoffArrive> before = dropoffArrive;
    dropoffArrive.clear();
    const QMap<int, QString> pickupLostBefore = pickupUnlocated;
    const QMap<int, QString> dropoffLostBefore = dropoffUnlocated;
    pickupUnlocated.clear();
    dropoffUnlocated.clear();
    QStringList moved, unmet, lost;
    // These services live in the coroutine frame and not in the state, so a call under way does
    // not depend on service_ still existing. They borrow the client, which has to outlive them.
    RouteService routes;
    RecceService writes(client_);
    TodoService todos(client_);

    // Counts days that only a stop refers to as well, so a stop on day 4 of a two-day recce is
    // still timed.
    const int days = napokSzama();
    for (int day = 1; day <= days; ++day) {
        QList<RecceStop> dayStops;
        for (const RecceStop &s : self->stops)
            if (s.nap == day) dayStops << s;
        // An empty day counts neither as timed nor as unrouted.
        if (dayStops.isEmpty()) continue;
        const QString pickup = self->pickupOf(day);
        const QString dropoff = self->dropoffOf(day);
        const int start = StopTimes::parseTime(self->pickupIdoOf(day), baseStart);
        // Stays empty for a day without a date; the route is then asked for without a departure
        // time.
        std::optional<QDateTime> departure;
        if (const std::optional<QDate> date = self->dateForDay(day))
            departure = StopTimes::departure(*date, start);

        // The points, keyed by their place in the day (a stop's id need not fit the key).
        QList<RouteStopInput> points;
        if (!pickup.isEmpty()) points.append({-1, pickup, std::nullopt});
        for (int i = 0; i < dayStops.size(); ++i) {
            const RecceStop &s = dayStops[i];
            const FreshStop f = fresh.value(s.id);
            RouteStopInput p;
            // The place in dayStops, also when a neighbour is left out below. With three stops of
            // which the second has neither address nor position, the route gets indexes 0 and 2,
            // and the legs still come back to the right stops.
            p.index = i;
            // The pool's address goes before the stop's own, and below the pool's position goes
            // before the stored one. This feeds the route only; the stop's address is not
            // rewritten here.
            const QString address = (f.cim ? *f.cim : s.cim.value_or(QString())).trimmed();
            if (!address.isEmpty()) p.address = address;
            if (f.pos)
                p.pos = LatLng{f.pos->first, f.pos->second};
            else if (s.lat && s.lng)
                p.pos = LatLng{*s.lat, *s.lng};
            if (p.address || p.pos) points << p;
        }
        if (!dropoff.isEmpty()) points.append({StopTimes::kDropoff, dropoff, std::nullopt});

        QMap<int, StopTimes::Leg> legs;
        // With fewer than two points there is nothing to drive. The day still goes on to planDay,
        // with no legs, so a lone stop gets its time.
        if (points.size() >= 2) {
            const std::optional<RouteResult> route =
                co_await routes.directionsFixed(points, departure);
            if (stale()) co_return;
            if (!route) {
                // A day that had something to route but got no route keeps what it has: writing
                // it with legs of 0 minutes would move every time and undo finished stops.
                if (before.contains(day)) self->dropoffArrive.insert(day, before.value(day));
                if (pickupLostBefore.contains(day))
                    self->pickupUnlocated.insert(day, pickupLostBefore.value(day));
                if (dropoffLostBefore.contains(day))
                    self->dropoffUnlocated.insert(day, dropoffLostBefore.value(day));
                ++self->lastPass.unroutedDays;
                continue;
            }
            for (const RouteStopOut &o : route->stops)
                if (o.index != -1) legs.insert(o.index, {o.km, o.lat, o.lng, o.min});
            // A pick-up or drop-off the map cannot find is not part of the route: the row says
            // so, and the drop-off gets no arrival time made of a leg that was never driven.
            const auto unfound = [&](int index, const QString &address,
                                     QMap<int, QString> &days) {
                if (address.isEmpty() || !route->unlocated.contains(index)) return;
                days.insert(day, address);
                // The same address missing on several days is named once in the message, while
                // each day keeps its own entry for its row.
                if (!lost.contains(address)) lost << address;
            };
            unfound(-1, pickup, self->pickupUnlocated);
            unfound(StopTimes::kDropoff, dropoff, self->dropoffUnlocated);
        }

        // A drop-off that is blank or was not found must not reach planDay as routed, or it would
        // be given an arrival time.
        const bool routedDropoff = !dropoff.isEmpty() && !self->dropoffUnlocated.contains(day);
        const StopTimes::Day plan = StopTimes::planDay(day, dayStops, legs, start, routedDropoff,
                                                       visitDefault);
        for (const StopTimes::StopWrite &w : plan.writes) {
            // A stop whose time moved has to be arranged again, so its state goes to "doing" and
            // the to-dos of its location follow. Errors in these two writes are swallowed on
            // purpose of order: the new time below must be stored even if the state could not be.
            if (w.moved) {
                try {
                    co_await writes.setStopSzervezes(w.id, QStringLiteral("doing"));
                } catch (...) {
                }
                if (w.locationId) {
                    try {
                        co_await todos.syncFromStop(recceId, *w.locationId,
                                                    QStringLiteral("doing"));
                    } catch (...) {
                    }
                }
            }
            if (stale()) co_return;
            // Only what the pass computes: the day and order it read may have changed since.
            StopRouteOptions options;
            options.ido = w.ido;
            co_await writes.updateStopRoute(w.id, w.lat, w.lng, std::nullopt, std::nullopt,
                                            w.travelKm, w.travelPerc, options);
            if (stale()) co_return;
        }
        // Counted only after all writes of the day have gone through.
        ++self->lastPass.timedDays;
        moved << plan.moved;
        unmet << plan.unmet;
        if (plan.dropoff) {
            self->dropoffArrive.insert(day, *plan.dropoff);
            // The header has room for one drop-off time, that of the last day. In a three-day
            // recce the arrivals of days 1 and 2 stay in dropoffArrive, and day 3 also fills the
            // header field and saves the header.
            if (day == days) {
                self->dropoffIdoCtrl.setText(plan.dropoff->arrive);
                co_await self->saveHeader();
                if (stale()) co_return;
            }
        }
    }

    // After closing the times are stored all the same; only the messages are dropped.
    if (self->closed_) co_return;
    const bool hu = self->hungarian();
    if (!lost.isEmpty())
        emit self->snack(QStringLiteral("⚠ ") +
                         pick(hu, "Nem található a térképen, kimaradt az útvonalból",
                              "Not found on the map, left out of the route") +
                         QStringLiteral(": ") + lost.join(QStringLiteral(", ")));
    if (!moved.isEmpty())
        emit self->snack(QStringLiteral("⚠ ") +
                         pick(hu, "Időváltozás — újra kell szervezni (sárga)",
                              "Time changed — needs re-arranging (yellow)") +
                         QStringLiteral(": ") + moved.join(QStringLiteral(", ")));
    if (!unmet.isEmpty())
        emit self->snack(QStringLiteral("⚠ ") +
                         pick(hu, "Nem tartható fix idő", "Fixed time cannot be met") +
                         QStringLiteral(": ") + unmet.join(QStringLiteral(", ")));
}

// Reads the recce and its stops, lines the stops up with the pool, shows the result through apply,
// and then fetches the fill colour and lengthens the dates if needed. Errors from reading the
// recce or the stops reach the caller; errors from the pool and the colour do not.
QCoro::Task<> RecceEditorState::load() {
    QPointer<RecceEditorState> self(this);
    // Several loads can overlap, as each edit starts one. Only the newest may show its result; an
    // older one that finishes late stops at the comparison below.
    const quint64 generation = ++loadGeneration_;
    const qint64 id = openRecceId;
    const std::optional<QString> teamId = currentTeamId();
    QList<Recce> recces;
    // Without a team the list stays empty and the recce is looked up by its id further down.
    if (teamId) recces = co_await service_->fetchRecces(*teamId);
    if (!self) co_return;
    std::optional<Recce> recce;
    for (const Recce &r : recces)
        if (r.id == id) recce = r;
    if (!recce) {
        // The list may come from a cache older than the recce (a new one opens at once).
        recce = co_await self->service_->fetchRecce(id);
        if (!self) co_return;
    }
    // Remembers whether a stored row was found. If not, an empty recce is still shown, but
    // headerRead keeps saveHeader from writing it.
    const bool read = recce.has_value();
    QList<RecceStop> stops = co_await self->service_->fetchStops(id);
    if (!self) co_return;

    // Bring the stops in line with their pool locations; a failure ends this quietly.
    PoolResult pool;
    pool.stops = stops;
    QList<qint64> locationIds;
    for (const RecceStop &s : stops)
        if (s.locationId && !locationIds.contains(*s.locationId)) locationIds << *s.locationId;
    if (!locationIds.isEmpty()) {
        try {
            LocationService locations(client_);
            RecceService recceWrites(client_);
            const QList<Location> found = co_await locations.fetchByIds(locationIds);
            QMap<qint64, Location> byId;
            for (const Location &l : found) byId.insert(l.id, l);
            bool wrote = false;
            for (const RecceStop &s : stops) {
                if (!s.locationId || !byId.contains(*s.locationId)) continue;
                const Location &loc = byId[*s.locationId];
                // Each text has its own rule. The pool's name replaces the stop's unless they
                // differ only in case: "Old Mill" and "old mill" stay as they are. The pool's
                // scene replaces a different one, and a blank pool scene is filled from the stop
                // instead. The address is copied only into a stop that has none.
                std::optional<QString> newName, newScene, newAddress;
                const QString d = loc.displayNev().trimmed();
                const QString n = s.megnevezes.trimmed();
                if (!d.isEmpty() && d.toLower() != n.toLower()) newName = d;
                const QString l = trimmedOr(loc.set_nev);
                const QString sc = trimmedOr(s.jelenet);
                if (!l.isEmpty() && l != sc) {
                    newScene = l;
                } else if (l.isEmpty() && !sc.isEmpty()) {
                    // One location that cannot be written must not stop the others from being
                    // lined up.
                    try {
                        co_await locations.setSetNev(loc.id, sc);
                    } catch (...) {
                    }
                }
                const QString a = trimmedOr(s.cim);
                const QString p = loc.cimKijelzo().trimmed();
                if (a.isEmpty() && !p.isEmpty()) newAddress = p;
                if (!newName && !newScene && !newAddress) continue;
                // The update takes all the texts together, so those that did not change are passed
                // along with the stop's present values.
                const auto address = newAddress ? newAddress : s.cim;
                const auto scene = newScene ? newScene : s.jelenet;
                const auto name = newName ? *newName : s.megnevezes;
                auto updating = recceWrites.updateStop(s.id, address, s.ido, scene, name);
                co_await updating;
                wrote = true;
            }
            // Read again only if something was written; otherwise the first list still holds.
            if (wrote) {
                pool.stops = co_await recceWrites.fetchStops(id);
            }
            for (const Location &loc : found) {
                // The cover comes first, both as thumbnail and in the photo list, and repeats are
                // dropped. With cover b and pictures a, b, c the thumbnail is b and the list is b,
                // a, c. Without a cover the first picture serves as thumbnail.
                const QString cover = loc.kep_url.value_or(QString());
                if (!cover.isEmpty())
                    pool.thumb.insert(loc.id, cover);
                else if (!loc.kepek.isEmpty())
                    pool.thumb.insert(loc.id, loc.kepek.first());
                QStringList photos;
                if (!cover.isEmpty()) photos << cover;
                for (const QString &k : loc.kepek)
                    if (!photos.contains(k)) photos << k;
                pool.photos.insert(loc.id, photos);
            }
            // Set last, so an error anywhere above leaves it false and half-built maps are never
            // taken over.
            pool.mapsBuilt = true;
        } catch (...) {
            // Drops back to the stops as first read, which are complete even if the lining up
            // broke off.
            pool.stops = stops;
        }
    }
    // From here on the object is changed, so this is the last point at which a closed editor or an
    // overtaken load can leave without a trace.
    if (!self || self->closed_ || generation != self->loadGeneration_) co_return;
    if (pool.mapsBuilt) {
        self->locThumb = pool.thumb;
        self->locPhotos = pool.photos;
    }
    self->headerRead = read;
    // A save of this recce's header still waiting for the line is newer than any row read.
    Recce shown = recce.value_or(Recce(id, QString()));
    if (const std::optional<RecceHeaderWrite> waiting = RecceHeaderOutbox::instance().pending(id))
        shown = waiting->over(std::move(shown));
    self->apply(shown, pool.stops);

    // The colour is an extra: if the configuration cannot be read, the present fill stays and the
    // load goes on. It comes after apply because loadConfig may read the company and project
    // fields that apply fills.
    try {
        const RecceePdfConfig cfg = co_await self->loadConfig();
        if (self && !self->closed_ && cfg.headerBgHex != self->stopFillHex) {
            self->stopFillHex = cfg.headerBgHex;
            emit self->rebuilt();
        }
    } catch (...) {
    }
    if (!self || self->closed_) co_return;
    co_await self->syncDaysWithPlan();
}

// Puts a recce and its stops into the state. Text fields and contacts are left alone while a typed
// change is waiting, but the stops, dates, day points, weather and colours are always taken from
// what was read.
void RecceEditorState::apply(const Recce &recce, QList<RecceStop> read) {
    stops = std::move(read);
    // A change still waiting behind the debounce keeps what the user typed.
    if (!headerDirty) {
        nevCtrl.setText(recce.nev);
        // An empty stored name is filled from the open project, and the company below likewise.
        // Without a project the field ends up empty.
        projektCtrl.setText(recce.projektNev && !recce.projektNev->isEmpty() ? *recce.projektNev
                            : project                                        ? project->nev
                                                                             : QString());
        cegCtrl.setText(recce.cegNev && !recce.cegNev->isEmpty() ? *recce.cegNev
                        : project && project->cegnev             ? *project->cegnev
                                                                 : QString());
        idojarasCtrl.setText(recce.idojaras.value_or(QString()));
        kontaktokCtrl.setText(recce.kontaktok.value_or(QString()));
        pickupCtrl.setText(recce.pickup.value_or(QString()));
        dropoffCtrl.setText(recce.dropoff.value_or(QString()));
        pickupIdoCtrl.setText(recce.pickupIdo.value_or(QString()));
        dropoffIdoCtrl.setText(recce.dropoffIdo.value_or(QString()));
        kontaktLista.clear();
        for (const RecceContact &c : recce.kontaktLista)
            kontaktLista.append({{QStringLiteral("role"), c.role},
                                 {QStringLiteral("name"), c.name},
                                 {QStringLiteral("tel"), c.tel}});
    }
    // Refreshed even when the fields are not, since it stands in for a pick-up time that is only
    // half typed.
    storedPickupIdo = recce.pickupIdo;
    weatherByDay = recce.dayWeather;
    datum = recce.datum;
    datumVege = recce.datumVege;
    napok = recce.napok;
    dayPointsByDay = recce.dayPoints;
    pickupSzin = recce.pickupSzin;
    dropoffSzin = recce.dropoffSzin;
    // Cleared before the signal, so listeners that rebuild on it already see a loaded plan.
    loading = false;
    loadError.clear();
    emit rebuilt();
}

// The project's company and name come first; the header fields serve only when the project has
// none.
QCoro::Task<RecceePdfConfig> RecceEditorState::loadConfig() {
    const QString company = project && project->cegnev && !project->cegnev->isEmpty()
                                ? *project->cegnev
                                : cegCtrl.text();
    const QString projectName = project ? project->nev : projektCtrl.text();
    ReccePdfConfigStore store(client_);
    co_return co_await store.apply(RecceePdfConfig(company, projectName));
}

// Makes the dates reach as far as the highest day that a stop uses, and saves the header only if
// something changed. Dates are only ever added here: a recce with more dates than used days keeps
// them.
QCoro::Task<> RecceEditorState::syncDaysWithPlan() {
    const int m = maxNap();
    bool changed = false;
    // Added dates follow the last one day by day. With two dates and a stop on day 4, two dates
    // are appended and the end date becomes the fourth.
    if (!napok.isEmpty() && napok.size() < m) {
        while (napok.size() < m) napok.append(napok.last().addDays(1));
        datumVege = napok.last();
        changed = true;
    } else if (napok.isEmpty() && datum) {
        // Both ends count, and a missing end date means one day. A start alone with stops up to
        // day 3 has a span of 1, so the end is set two days after the start.
        const qint64 span = datumVege ? datum->daysTo(*datumVege) + 1 : 1;
        if (span < m) {
            datumVege = datum->addDays(m - 1);
            changed = true;
        }
    }
    if (!changed) co_return;
    emit rebuilt();
    co_await saveHeader();
}

// Gathers the header from the fields and sends it through the outbox. Everything taken from the
// object is read before the single co_await, and a QCoro task starts running at once, so a save
// begun by tearDown can finish after the state is gone. Keep it that way: a member read after the
// wait would need a guard.
QCoro::Task<> RecceEditorState::saveHeader() {
    // A header that was never read from a stored row is never written over one.
    if (!headerRead) co_return;
    // The pick-up and drop-off rows show the points and time being saved.
    if (!closed_) emit endpointsChanged();
    const qint64 id = openRecceId;
    const QString nev = nevCtrl.text();
    // With an open project its own name is stored, whatever the field holds; the company below
    // follows the project only if that has one.
    const std::optional<QString> projektNev =
        project ? std::optional<QString>(project->nev) : std::optional<QString>(projektCtrl.text());
    const std::optional<QString> cegNev = project && project->cegnev && !project->cegnev->isEmpty()
                                              ? *project->cegnev
                                              : cegCtrl.text();
    UpdateRecceOptions options;
    QList<RecceContact> contacts;
    for (const auto &row : kontaktLista) {
        RecceContact c;
        c.role = row.value(QStringLiteral("role"));
        c.name = row.value(QStringLiteral("name"));
        c.tel = row.value(QStringLiteral("tel"));
        // A contact row left wholly empty is not stored; one filled field is enough to keep it.
        if (c.role.isEmpty() && c.name.isEmpty() && c.tel.isEmpty()) continue;
        contacts << c;
    }
    options.kontaktLista = contacts;
    options.dayWeather = weatherByDay;
    options.napok = napok;
    // A pick-up time field that holds no time (25:70) keeps the stored value until it does.
    const std::optional<QString> pickupIdo = IdoFormatter::isTime(pickupIdoCtrl.text())
                                                 ? blankToNone(pickupIdoCtrl.text())
                                                 : storedPickupIdo;
    // Taken as stored before the write, so a save that starts while this one runs keeps it.
    storedPickupIdo = pickupIdo;
    RecceHeaderWrite write;
    write.recceId = id;
    write.nev = nev;
    write.datum = datum;
    write.datumVege = datumVege;
    write.projektNev = projektNev;
    write.cegNev = cegNev;
    write.idojaras = idojarasCtrl.text();
    write.kontaktok = kontaktokCtrl.text();
    // A blank point is stored as none and not as an empty text, while the weather and contact
    // texts above are stored as typed.
    write.pickup = blankToNone(pickupCtrl.text());
    write.dropoff = blankToNone(dropoffCtrl.text());
    write.pickupIdo = pickupIdo;
    write.dropoffIdo = blankToNone(dropoffIdoCtrl.text());
    write.options = options;
    // Offline the save waits in the outbox, also after the editor has closed, and is sent once
    // the line is back.
    co_await RecceHeaderOutbox::instance().send(client_, std::move(write));
}

// Asks for the weather of each dated day, one request after another, and stores the texts with the
// header. A recce without a start date has nothing to ask for. As in load, a newer run makes this
// one stop.
QCoro::Task<> RecceEditorState::fetchWeather() {
    if (!datum) co_return;
    QPointer<RecceEditorState> self(this);
    const quint64 generation = ++weatherGeneration_;
    weatherLoading = true;
    if (!closed_) emit weatherChanged();

    auto located = [](const RecceStop &s) { return s.lat.has_value() && s.lng.has_value(); };
    // A copy, because a load may replace `stops` while a request is waiting.
    const QList<RecceStop> list = stops;
    std::optional<QPair<double, double>> fallback;
    for (const RecceStop &s : list)
        if (located(s)) {
            fallback = qMakePair(*s.lat, *s.lng);
            break;
        }
    // The days and their dates as they are when the run starts.
    QList<QPair<int, QDate>> dated;
    for (int d = 1; d <= napokSzama(); ++d)
        if (const std::optional<QDate> date = dateForDay(d)) dated.append({d, *date});

    QMap<int, QString> texts;
    for (const auto &[d, date] : dated) {
        // The place is the first located stop of that day, else the first located stop of the
        // whole recce, else the fixed point from SunTimes. If only day 2 has a stop with a
        // position, day 1 is asked for at that position too.
        QPair<double, double> place(SunTimes::kLatitude, SunTimes::kLongitude);
        bool own = false;
        for (const RecceStop &s : list)
            if (s.nap == d && located(s)) {
                place = qMakePair(*s.lat, *s.lng);
                own = true;
                break;
            }
        if (!own && fallback) place = *fallback;
        WeatherService weather;
        const std::optional<QString> text = co_await weather.fetch(date, place.first, place.second);
        // An overtaken run does not touch weatherLoading: the newer run has set it and will clear
        // it.
        if (!self || self->closed_ || generation != self->weatherGeneration_) co_return;
        if (text) texts.insert(d, *text);
    }
    if (!self || self->closed_ || generation != self->weatherGeneration_) co_return;
    self->weatherLoading = false;
    // A run where no request gave a text keeps the texts there were: clearing them would store
    // an empty day_weather at the next save.
    if (!texts.isEmpty()) {
        // The whole map is replaced. The text of day 1 also goes into the header's single weather
        // field.
        self->weatherByDay = texts;
        if (texts.contains(1)) self->idojarasCtrl.setText(texts.value(1));
    }
    emit self->weatherChanged();
    if (!texts.isEmpty()) runReported(self->saveHeader(), QStringLiteral("recce weather"));
}

// Starting a running single-shot timer begins its interval anew, so a burst of typing ends in one
// save after the last key.
void RecceEditorState::queueHeaderSave() {
    headerDirty = true;
    headerTimer->start();
}

// Sends a waiting header change at once; called by the timer, by autosave and on closing. Without
// a typed change it only stops the timer.
void RecceEditorState::flushHeader() {
    headerTimer->stop();
    if (!headerDirty) return;
    // Cleared before the save starts, so a key typed while the save is under way marks the header
    // again and gets a save of its own.
    headerDirty = false;
    // Kept by autosave until it lands: closing the program waits for it.
    autosave_->keep(saveHeader(), QStringLiteral("recce header"));
}

// An outside change to the recce means a full reload with new times, since it is not told which
// part changed.
void RecceEditorState::onAiChanged() {
    if (closed_) return;
    runReported(loadAndRecalc(), QStringLiteral("recce editor reload"));
}

// Looks up, without writing anything, which address and position the pool would give each stop.
// Keys are stop ids, so two stops at one location get an entry each. If the pool cannot be read
// the map comes back empty, and recalcDays works with the stops' own data.
QCoro::Task<QMap<qint64, RecceEditorState::FreshStop>> RecceEditorState::freshStopData() {
    QMap<qint64, FreshStop> out;
    QList<qint64> ids;
    for (const RecceStop &s : stops)
        if (s.locationId && !ids.contains(*s.locationId)) ids << *s.locationId;
    if (ids.isEmpty()) co_return out;
    // A copy, because `stops` can change during the read below.
    const QList<RecceStop> current = stops;
    try {
        LocationService locations(client_);
        const QList<Location> found = co_await locations.fetchByIds(ids);
        QMap<qint64, Location> byId;
        for (const Location &l : found) byId.insert(l.id, l);
        for (const RecceStop &s : current) {
            if (!s.locationId || !byId.contains(*s.locationId)) continue;
            const Location &loc = byId[*s.locationId];
            FreshStop fresh;
            const QString exact = trimmedOr(loc.pontos_cim);
            const QString own = trimmedOr(s.cim);
            // The pool's exact address wins wherever it is filled and differs from the stop's. The
            // display address is weaker and only fills a stop that has none, so an address typed
            // on the stop is not overruled by it.
            if (!exact.isEmpty() && exact != own)
                fresh.cim = exact;
            else if (own.isEmpty() && !loc.cimKijelzo().trimmed().isEmpty())
                fresh.cim = loc.cimKijelzo().trimmed();
            // A position counts only with both coordinates.
            if (loc.lat && loc.lng) fresh.pos = qMakePair(*loc.lat, *loc.lng);
            if (fresh.cim || fresh.pos) out.insert(s.id, fresh);
        }
    } catch (...) {
    }
    co_return out;
}

// The highest day a stop stands on, and 1 for an empty list, so there is always a first day.
int RecceEditorState::maxNap() const {
    int m = 1;
    for (const RecceStop &s : stops) m = qMax(m, s.nap);
    return m;
}

// The number of days to show and time: the listed dates first, else the span from start to end,
// but never fewer than the stops need. A start and an end three days apart give 4; an end before
// the start gives 1; two listed dates with a stop on day 3 give 3.
int RecceEditorState::napokSzama() const {
    int n = 1;
    if (!napok.isEmpty()) {
        n = int(napok.size());
    } else if (datum && datumVege) {
        const qint64 diff = datum->daysTo(*datumVege);
        n = diff < 0 ? 1 : int(diff) + 1;
    }
    return qMax(n, maxNap());
}

// Listed dates need not follow each other, so they are looked up by place and a day past the list
// has no date. Without a list the days run on from the start: day 3 is two days after it.
std::optional<QDate> RecceEditorState::dateForDay(int n) const {
    if (!napok.isEmpty()) {
        if (n >= 1 && n <= napok.size()) return napok[n - 1];
        return std::nullopt;
    }
    if (!datum) return std::nullopt;
    return datum->addDays(n - 1);
}

namespace {
// The value set for one day, else the recce-wide one. A blank value on the day counts as not set,
// so it cannot be used to say "no pick-up on this day". The member pointer picks the field, which
// lets pick-up, time and drop-off share the rule.
QString dayOr(const QMap<int, DayPoint> &points, int n,
              std::optional<QString> DayPoint::*member, const QString &fallback) {
    const auto it = points.constFind(n);
    if (it != points.constEnd()) {
        const QString v = trimmedOr((*it).*member);
        if (!v.isEmpty()) return v;
    }
    return fallback.trimmed();
}
}  // namespace

bool RecceEditorState::endpointUnlocated(int day, bool pickup) const {
    // The address that failed is compared with the present one, so the mark goes as soon as the
    // address is edited, without waiting for the next recalculation.
    const QMap<int, QString> &lost = pickup ? pickupUnlocated : dropoffUnlocated;
    const auto it = lost.constFind(day);
    return it != lost.constEnd() && *it == (pickup ? pickupOf(day) : dropoffOf(day));
}

QString RecceEditorState::pickupOf(int n) const {
    return dayOr(dayPointsByDay, n, &DayPoint::pickup, pickupCtrl.text());
}
// A time that is still being typed, such as 25:70, does not reach the calculation; the stored one
// is used until the field holds a real time.
QString RecceEditorState::validPickupIdo() const {
    const QString typed = pickupIdoCtrl.text();
    return IdoFormatter::isTime(typed) ? typed : storedPickupIdo.value_or(QString());
}

QString RecceEditorState::pickupIdoOf(int n) const {
    return dayOr(dayPointsByDay, n, &DayPoint::pickupIdo, validPickupIdo());
}
QString RecceEditorState::dropoffOf(int n) const {
    return dayOr(dayPointsByDay, n, &DayPoint::dropoff, dropoffCtrl.text());
}

// ---- Stops section writes

RecceStop RecceEditorState::copyWithNap(const RecceStop &stop, int day) {
    RecceStop out = stop;
    out.nap = day;
    return out;
}

// Works out the list after a drop without changing the one given, grouped by day. `position` is
// the gap in the target day as the user saw it, with the dragged stop still in its place. An
// unknown id gives the list back unchanged.
QList<RecceStop> RecceEditorState::droppedOrder(const QList<RecceStop> &stops, int days,
                                               qint64 stopId, int day, int position) {
    int from = -1;
    for (int i = 0; i < stops.size(); ++i)
        if (stops[i].id == stopId) from = i;
    if (from < 0) return stops;
    const RecceStop old = stops[from];
    QList<RecceStop> rest = stops;
    rest.removeAt(from);
    const RecceStop moved = copyWithNap(old, day);
    // Its old place within its day, to tell whether it stood above the gap.
    int oldPlace = 0;
    for (int i = 0; i < from; ++i)
        if (stops[i].nap == old.nap) ++oldPlace;
    QList<RecceStop> next;
    // Raised so that a drop on a day beyond the present count is still reached by the loop.
    days = std::max(days, day);
    for (int d = 1; d <= days; ++d) {
        QList<RecceStop> of;
        for (const RecceStop &s : rest)
            if (s.nap == d) of << s;
        if (d == day) {
            // Taking the stop out shifts the gaps below it by one, but only within its own day. In
            // A, B, C, dropping A in gap 2 gives place 1 and so B, A, C; dropping C in gap 0 needs
            // no shift and gives C, A, B.
            int at = old.nap == day && oldPlace < position ? position - 1 : position;
            // A position outside the day lands at its start or end.
            at = std::clamp(at, 0, int(of.size()));
            of.insert(at, moved);
        }
        next << of;
    }
    // Stops on a day beyond the recce's days keep their place at the end.
    for (const RecceStop &s : rest)
        if (s.nap < 1 || s.nap > days) next << s;
    return next;
}

// Shows the new order at once and stores it afterwards. Whether or not the storing works, the
// recalculation at the end reads the stops again, so after an error the list falls back to what
// was really stored, and only then is the error passed on.
QCoro::Task<> RecceEditorState::moveStopTo(qint64 stopId, int day, int position) {
    int from = -1;
    for (int i = 0; i < stops.size(); ++i)
        if (stops[i].id == stopId) from = i;
    if (from < 0) co_return;
    QPointer<RecceEditorState> self(this);
    // Marks the order as being changed, so a recalculation already running stops writing. It must
    // be ended before recalcTimes is called below: recalcOnce returns at once while orderWrites is
    // above 0.
    OrderChange change(this);
    const RecceStop old = stops[from];
    const QList<RecceStop> next = droppedOrder(stops, napokSzama(), stopId, day, position);
    stops = next;
    if (!closed_) emit rebuilt();

    QList<RecceService::StopPlace> places;
    for (int p = 0; p < next.size(); ++p) {
        const RecceStop &s = next[p];
        // Needed beside the number: the last stop of day 1 dropped as the first of day 2 keeps its
        // place in the whole list, and its new day would otherwise not be stored.
        const bool dayChanged = s.id == old.id && old.nap != day;
        // Numbers run over the whole list and not per day, and only changed stops are sent. Moving
        // the last of 0, 1, 2, 3 to the front changes all four; swapping two neighbours changes
        // two.
        if (s.sorrend != p || dayChanged) places.append({s.id, s.nap, p});
    }
    std::exception_ptr failure;
    try {
        RecceService writes(client_);
        const bool stored = co_await writes.setStopOrder(openRecceId, places);
        if (!stored) {
            // A backend without the procedure: the day, then each changed number, one at a time.
            if (old.nap != day) co_await writes.setStopDay(old.id, day, old.sorrend);
            for (int p = 0; p < next.size(); ++p)
                if (next[p].sorrend != p) co_await writes.updateOrder(next[p].id, p);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    // The recalculation reads the stops again, so the screen shows what is stored.
    change.done();
    co_await self->recalcTimes();
    if (failure) std::rethrow_exception(failure);
}

// Swaps the stop at `index` with the one `delta` places away in the whole list; the days of both
// stay as they are. A target outside the list does nothing, so the ends need no check by the
// caller.
QCoro::Task<> RecceEditorState::move(int index, int delta) {
    const int target = index + delta;
    if (index < 0 || index >= stops.size() || target < 0 || target >= stops.size()) co_return;
    QPointer<RecceEditorState> self(this);
    const RecceStop a = stops[index];
    const RecceStop b = stops[target];
    OrderChange change(this);
    stops.swapItemsAt(index, target);
    if (!closed_) emit rebuilt();
    RecceService writes(client_);
    // The two stops trade numbers and the rest of the list is not written: with 4 and 5, the first
    // gets 5 and the second 4.
    if (a.sorrend != b.sorrend) {
        co_await writes.updateOrder(a.id, b.sorrend);
        co_await writes.updateOrder(b.id, a.sorrend);
    } else {
        // Two stops that share a number cannot trade it: the list is numbered afresh, in the
        // order shown.
        const QList<RecceStop> shown = stops;
        // For numbers 0, 1, 1, 2 the last two stops are written as 2 and 3, and the first two
        // already fit.
        for (int p = 0; p < shown.size(); ++p)
            if (shown[p].sorrend != p) co_await writes.updateOrder(shown[p].id, p);
    }
    change.done();
    if (self) co_await self->recalcTimes();
}

// Puts the stop at the end of the list on its new day. The stop is passed by value, so it stays
// valid when load replaces the list it came from.
QCoro::Task<> RecceEditorState::setDay(RecceStop stop, int day) {
    if (day == stop.nap) co_return;
    QPointer<RecceEditorState> self(this);
    OrderChange change(this);
    RecceService writes(client_);
    co_await writes.setStopDay(stop.id, day, nextStopOrder());
    if (!self) co_return;
    // Shows the new day before the slower routing starts; the order change is ended after this and
    // before recalcTimes.
    co_await self->load();
    change.done();
    if (self) co_await self->recalcTimes();
}

// The cycle is none, doing, done and back to none. An unknown value also goes to none.
QString RecceEditorState::nextSzervezes(const QString &current) {
    if (current == QLatin1String("none")) return QStringLiteral("doing");
    if (current == QLatin1String("doing")) return QStringLiteral("done");
    return QStringLiteral("none");
}

QCoro::Task<> RecceEditorState::cycleSzervezes(RecceStop stop) {
    QPointer<RecceEditorState> self(this);
    const QString next = nextSzervezes(stop.szervezes);
    const qint64 recceId = openRecceId;
    // Taken as a local reference, so the second call after the wait does not go through a state
    // that may be gone.
    backend::BackendClient &client = client_;
    co_await RecceService(client).setStopSzervezes(stop.id, next);
    if (stop.locationId) {
        try {
            co_await TodoService(client).syncFromStop(recceId, *stop.locationId, next);
        } catch (...) {
            // The stop's own state is stored; its to-dos follow at the next change.
        }
    }
    if (self) co_await self->load();
}

int RecceEditorState::nextStopOrder() const {
    // The highest number, not the last listed stop's: after a day change the last stop of the
    // list need not hold the highest one, and a new stop must land last.
    if (stops.isEmpty()) return 0;
    // The numbers 0, 5, 3 give 6.
    int highest = 0;
    for (const RecceStop &s : stops) highest = std::max(highest, s.sorrend);
    return highest + 1;
}

QCoro::Task<> RecceEditorState::addPoolStop(int day, int sorrend, Location location) {
    QPointer<RecceEditorState> self(this);
    AddStopOptions options;
    const QString kodnev = trimmedOr(location.kodnev);
    // The code name comes first, then the plain name; the address below falls back to the
    // location's `hely` in the same way.
    options.megnevezes = !kodnev.isEmpty() ? kodnev : location.nev.value_or(QString());
    options.nap = day;
    options.locationId = location.id;
    options.jelenet = location.set_nev;
    const QString address = location.cimKijelzo().trimmed();
    options.cim = !address.isEmpty() ? std::optional<QString>(address) : location.hely;
    // The temporary service lives until the whole co_await expression is done, so it is still
    // there when the answer arrives.
    co_await RecceService(client_).addStop(openRecceId, sorrend, options);
    if (self) co_await self->load();
}

// The new stop has no location, name or address. recalcDays leaves it out of the route until it
// has an address or a position.
QCoro::Task<> RecceEditorState::addFreeStop(int day, int sorrend) {
    QPointer<RecceEditorState> self(this);
    AddStopOptions options;
    options.nap = day;
    co_await RecceService(client_).addStop(openRecceId, sorrend, options);
    if (self) co_await self->load();
}

QColor RecceEditorState::darkenHex(const QString &hex) {
    return StopRow::darken(StopRow::hexToColor(hex));
}

// ---- Stop details, pictures, drive typed by hand

namespace {

QString failedText(bool hu, const QString &reason) {
    return (hu ? QStringLiteral("Mentés sikertelen: ") : QStringLiteral("Save failed: ")) + reason;
}

}  // namespace

// Stores the edited texts on the stop, finds a point for a changed address, and carries the same
// data over to the pool location if there is one. Without that last step the next load would bring
// the location's old name back.
QCoro::Task<> RecceEditorState::saveStopDetails(RecceStop stop, QString name, QString scene,
                                                QString address, std::optional<LatLng> picked) {
    QPointer<RecceEditorState> self(this);
    backend::BackendClient &client = client_;
    name = name.trimmed();
    scene = scene.trimmed();
    address = address.trimmed();
    const bool addressChanged = address != trimmedOr(stop.cim);
    // A picked point counts as a move even when the address text is the same.
    const bool moved = addressChanged || picked.has_value();
    std::exception_ptr failure;
    try {
        RecceService writes(client);
        co_await writes.updateStop(stop.id, address, stop.ido, scene, name);
        // A new address without a point is looked up once, so the stop and its location keep a
        // point that matches it; without a hit the old point goes (it no longer matches).
        std::optional<LatLng> point = picked;
        if (addressChanged && !point && !address.isEmpty()) {
            GeocodeService geocoder;
            point = co_await geocoder.geocode(address);
        }
        if (moved)
            co_await writes.updateStopRoute(
                stop.id, point ? std::optional<double>(point->lat) : std::nullopt,
                point ? std::optional<double>(point->lng) : std::nullopt, std::nullopt,
                std::nullopt, stop.travelKm, stop.travelPerc);
        if (stop.locationId) {
            LocationService locations(client);
            // A blank scene or name is not sent to the location, so clearing a field on the stop
            // does not empty it in the pool.
            if (!scene.isEmpty()) co_await locations.setSetNev(*stop.locationId, scene);
            if (!name.isEmpty() && name != stop.megnevezes)
                co_await locations.setKodnev(*stop.locationId, name);
            if (moved)
                co_await locations.setAddress(
                    *stop.locationId, address,
                    point ? std::optional<double>(point->lat) : std::nullopt,
                    point ? std::optional<double>(point->lng) : std::nullopt);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Shown and reported here instead of being thrown, so the code goes on to read the stops
    // again: the writes before the error are stored and have to appear.
    if (failure) {
        if (!self->closed_) emit self->snack(failedText(self->hungarian(), reportText(failure)));
        ErrorReporter::instance().reportEscaped(failure, QStringLiteral("recce stop details"));
    }
    // recalcTimes reads the stops itself, so a load is needed only when the place did not change.
    if (moved)
        co_await self->recalcTimes();
    else
        co_await self->load();
}

QCoro::Task<> RecceEditorState::setStopPicture(RecceStop stop, QString url) {
    QPointer<RecceEditorState> self(this);
    try {
        co_await RecceService(client_).setStopImage(stop.id, url);
    } catch (...) {
        // The message is enough here: nothing was stored, so the list is not read again.
        if (self && !self->closed_)
            emit self->snack(failedText(self->hungarian(), reportText(std::current_exception())));
        co_return;
    }
    if (self) co_await self->load();
}

// The comparison is exact, so the extension has to come in lower case and without its dot.
bool RecceEditorState::isUploadableType(const QString &extension) {
    static const QStringList kinds{QStringLiteral("png"), QStringLiteral("jpg"),
                                   QStringLiteral("jpeg"), QStringLiteral("webp"),
                                   QStringLiteral("gif")};
    return kinds.contains(extension);
}

// Uploads a file and sets it as the stop's picture. A wrong type ends with a message, but a file
// that cannot be read or a failed upload is thrown to the caller, after the upload mark has been
// cleared.
QCoro::Task<> RecceEditorState::uploadStopPicture(RecceStop stop, QString path) {
    QPointer<RecceEditorState> self(this);
    const LocationPhotoService::FileType type = LocationPhotoService::fileTypeOf(path);
    const bool hu = hungarian();
    if (!isUploadableType(type.extension)) {
        // The upload service would store any type; only the five picture kinds belong here.
        emit snack(failedText(hu, hu ? QStringLiteral("a(z) .%1 fájl nem kép (png, jpg, jpeg, "
                                                      "webp vagy gif)")
                                             .arg(type.extension)
                                       : QStringLiteral(".%1 is not a picture (png, jpg, jpeg, "
                                                        "webp or gif)")
                                             .arg(type.extension)));
        co_return;
    }
    // Lets the screen show which stop is waiting for its picture; each way out below has to go
    // through `clear`.
    uploadingStopId = stop.id;
    if (!closed_) emit rebuilt();
    backend::BackendClient &client = client_;
    auto clear = [self, id = stop.id] {
        // Compares the id, because a second upload for another stop may have taken the mark over
        // while this one was waiting.
        if (self && self->uploadingStopId == id) {
            self->uploadingStopId.reset();
            if (!self->closed_) emit self->rebuilt();
        }
    };
    QString url;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        url = co_await ImageUploadService(client).upload(bytes, type.extension, type.contentType);
        // An empty address is not stored, so the stop keeps its old picture and the message below
        // tells of the failure.
        if (!url.isEmpty()) co_await RecceService(client).setStopImage(stop.id, url);
    } catch (...) {
        clear();
        throw;
    }
    if (!self) co_return;
    if (url.isEmpty() && !self->closed_) emit self->snack(failedText(hu, QString()));
    clear();
    if (self) co_await self->load();
}

// Stores a drive typed by hand. The minutes are required: if they cannot be read as a number
// nothing is written. The distance may be missing and is then passed on as none.
QCoro::Task<> RecceEditorState::saveTravel(RecceStop stop, QString minutes, QString km) {
    QPointer<RecceEditorState> self(this);
    const std::optional<double> perc = parseDecimalInput(minutes.trimmed());
    if (!perc) co_return;
    const std::optional<double> kms = parseDecimalInput(km.trimmed());
    co_await RecceService(client_).setStopTravelManual(stop.id, kms, *perc);
    if (!self) co_return;
    co_await self->load();
    if (self) co_await self->recalcTimes();
}

// Takes back the hand-typed mark. The present distance and minutes are written along with it, so
// the stop is not left without values until the recalculation that follows has run.
QCoro::Task<> RecceEditorState::resetTravel(RecceStop stop) {
    QPointer<RecceEditorState> self(this);
    StopRouteOptions options;
    options.travelManual = false;
    co_await RecceService(client_).updateStopRoute(stop.id, stop.lat, stop.lng, std::nullopt,
                                                   std::nullopt, stop.travelKm, stop.travelPerc,
                                                   options);
    if (!self) co_return;
    co_await self->load();
    if (self) co_await self->recalcTimes();
}

// ---- The stop card's writes

QCoro::Task<> RecceEditorState::setVisit(qint64 stopId, std::optional<int> minutes) {
    QPointer<RecceEditorState> self(this);
    co_await RecceService(client_).setStopVisit(stopId, minutes);
    // The longer or shorter stay shifts the later stops; recalcTimes reads the list itself, so no
    // load comes first.
    if (self && !self->closed_) co_await self->recalcTimes();
}

// Deletes the stop and pushes an undo and a redo. Both can run long after the editor has closed,
// so they hold guarded pointers to the client and the state and do nothing, or skip the reload,
// when those are gone.
QCoro::Task<> RecceEditorState::deleteStop(RecceStop stop) {
    QPointer<RecceEditorState> self(this);
    QPointer<backend::BackendClient> client(&client_);
    const qint64 recceId = openRecceId;
    const bool hu = hungarian();
    co_await RecceService(client_).deleteStop(stop.id);
    // One click deletes; the undo puts the stop back with its times, picture and notes (under
    // a new id: its to-dos follow the location, not the stop).
    auto restored = std::make_shared<std::optional<qint64>>();
    UndoAction action;
    action.label = hu ? QStringLiteral("Megálló törlése") : QStringLiteral("Stop deleted");
    action.undo = [client, recceId, stop, restored, self]() -> QCoro::Task<> {
        if (!client) co_return;
        RecceService service(*client);
        co_await service.restoreStop(recceId, stop);
        // Restoring gives no id back, so the new row is searched for by name, day and number. If
        // several match, say ids 12 and 40, the highest is taken as the one just added.
        qint64 newest = 0;
        for (const RecceStop &s : co_await service.fetchStops(recceId))
            if (s.megnevezes == stop.megnevezes && s.nap == stop.nap && s.sorrend == stop.sorrend)
                newest = std::max(newest, s.id);
        if (newest) *restored = newest;
        if (self && !self->closed_) co_await self->load();
    };
    // Has to delete the row the undo made and not the original id, which is why both share
    // `restored`. Until an undo has found its row there is nothing to delete.
    action.redo = [client, restored, self]() -> QCoro::Task<> {
        if (!client || !*restored) co_return;
        co_await RecceService(*client).deleteStop(**restored);
        if (self && !self->closed_) co_await self->load();
    };
    // Pushed before the test of the state, so the deletion can be undone even if the editor closed
    // meanwhile.
    UndoService::instance().push(std::move(action));
    if (!self) co_return;
    if (!self->closed_)
        emit self->snack(hu ? QStringLiteral("Megálló törölve") : QStringLiteral("Stop deleted"));
    co_await self->load();
}

QCoro::Task<> RecceEditorState::setStopNotesRow(RecceStop stop, bool iroSor) {
    QPointer<RecceEditorState> self(this);
    co_await RecceService(client_).setStopStyle(stop.id, iroSor, std::nullopt);
    if (self) co_await self->load();
}

QCoro::Task<> RecceEditorState::setStopFill(RecceStop stop, std::optional<QString> key) {
    QPointer<RecceEditorState> self(this);
    // Three cases: "none" stores the flag false and no colour, a colour key stores true with that
    // key, and no value stores true without a colour.
    const bool none = key == QStringLiteral("none");
    co_await RecceService(client_).setStopColor(stop.id, !none,
                                                none ? std::nullopt : key);
    if (self) co_await self->load();
}

// ---- Pick-up and drop-off

bool RecceEditorState::hasOverride(int day) const {
    const auto it = dayPointsByDay.constFind(day);
    return it != dayPointsByDay.constEnd() && !it->isEmpty();
}

// Changes one end either for the whole recce, through the header, or for a single day, through the
// day points. The time is used only for the pick-up; the arrival at the drop-off is calculated. In
// both cases the write is awaited before the recalculation.
QCoro::Task<> RecceEditorState::saveEndpoint(int day, bool pickup, bool perDay, QString address,
                                             QString time) {
    QPointer<RecceEditorState> self(this);
    address = address.trimmed();
    time = time.trimmed();
    // With a single day a value of its own would make no difference, so it goes into the header.
    if (!perDay || napokSzama() < 2) {
        if (pickup) {
            pickupCtrl.setText(address);
            pickupIdoCtrl.setText(time);
        } else {
            dropoffCtrl.setText(address);
        }
        if (!closed_) emit rebuilt();
        // Saved directly and not through the timer, because the recalculation below should find
        // the new values stored.
        co_await saveHeader();
    } else {
        // The other end of the day is copied from the old entry: a new pick-up for day 2 leaves
        // the drop-off of day 2 as it was.
        const DayPoint previous = dayPointsByDay.value(day);
        DayPoint next;
        if (pickup) {
            next.pickup = address;
            next.pickupIdo = time;
            next.dropoff = previous.dropoff;
        } else {
            next.pickup = previous.pickup;
            next.pickupIdo = previous.pickupIdo;
            next.dropoff = address;
        }
        dayPointsByDay.insert(day, next);
        if (!closed_) emit rebuilt();
        co_await RecceService(client_).setDayPoints(openRecceId, dayPointsByDay);
    }
    if (self) co_await self->recalcTimes();
}

// With the day's entry gone, pickupOf and dropoffOf fall back to the header. It removes both ends
// of that day, not just one.
QCoro::Task<> RecceEditorState::endpointBackToDefault(int day) {
    QPointer<RecceEditorState> self(this);
    dayPointsByDay.remove(day);
    if (!closed_) emit rebuilt();
    co_await RecceService(client_).setDayPoints(openRecceId, dayPointsByDay);
    if (self) co_await self->recalcTimes();
}

// Shows the new colour before it is stored and puts the old one back if storing fails.
QCoro::Task<> RecceEditorState::setEndpointFill(bool pickup, std::optional<QString> key) {
    QPointer<RecceEditorState> self(this);
    const std::optional<QString> stored = pickup ? pickupSzin : dropoffSzin;
    (pickup ? pickupSzin : dropoffSzin) = key;
    if (!closed_) emit rebuilt();
    try {
        // Named before the co_await: g++ 12 mishandles a conditional that makes a temporary of
        // a class type inside a co_await expression (a double release of the copy).
        const std::optional<QString> dropoffKey = pickup ? std::nullopt : key;
        const std::optional<QString> pickupKey = pickup ? key : std::nullopt;
        // The two flags say which end is being written, in the same order as the keys, drop-off
        // first. For a pick-up they are false and true, so the missing drop-off key is not taken
        // as a wish to clear that colour.
        co_await RecceService(client_).setEndpointColors(openRecceId, dropoffKey, pickupKey,
                                                         !pickup, pickup);
    } catch (...) {
        // A choice that was never stored must not look saved.
        if (!self) co_return;
        (pickup ? self->pickupSzin : self->dropoffSzin) = stored;
        if (!self->closed_) {
            emit self->rebuilt();
            emit self->snack(failedText(self->hungarian(), reportText(std::current_exception())));
        }
    }
}
