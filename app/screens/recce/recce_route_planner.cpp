// Route planning of the recce editor: the stops into the optimised driving order, split into
// days by the working time and arranged around pinned days and times.
#include <QPointer>
#include <QSet>

#include <cmath>

#include "core/ui_prefs.h"
#include "screens/locations/picker_texts.h"
#include "screens/recce/recce_editor.h"
#include "services/geo/route_service.h"
#include "services/recce/recce_service.h"

using PickerTexts::pick;

namespace {

QString orEmpty(const std::optional<QString> &text) {
    return text.value_or(QString());
}

}  // namespace

QCoro::Task<> RecceEditorState::planRoute(RoutePlan::Criteria criteria) {
    QPointer<RecceEditorState> self(this);

    // The pins, written only where they differ from what is stored. A failure ends the planning
    // here, before anything is marked busy.
    for (auto it = criteria.pins.cbegin(); it != criteria.pins.cend(); ++it) {
        const qint64 stopId = it.key();
        const RoutePlan::Pin pin = it.value();
        std::optional<RecceStop> stop;
        for (const RecceStop &s : self->stops)
            if (s.id == stopId) stop = s;
        if (!stop) continue;
        if (stop->fixNap == pin.nap && orEmpty(stop->fixIdo) == orEmpty(pin.ido)) continue;
        co_await self->service_->setStopFix(stopId, pin.ido, pin.nap);
        if (!self) co_return;
    }
    try {
        saveUiPref(QStringLiteral("route_visit_min"), criteria.minutesPerLocation);
    } catch (...) {
    }

    self->setBusy(true);
    self->routeSummary.reset();
    if (!self->closed_) emit self->rebuilt();

    // Newer addresses of the pool locations go to their stops first; a failed write is left.
    const QMap<qint64, FreshStop> fresh = co_await self->freshStopData();
    if (!self) co_return;
    const QList<RecceStop> planned = self->stops;
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
        if (!it->cim) continue;
        for (const RecceStop &s : planned) {
            if (s.id != it.key()) continue;
            try {
                co_await self->service_->updateStop(s.id, *it->cim, s.ido, s.jelenet,
                                                    s.megnevezes);
            } catch (...) {
            }
            if (!self) co_return;
        }
    }

    // The points: the recce's pick-up, every stop keyed by its place in the list (an id need
    // not fit the route's key), the recce's drop-off. Only the first 12 located points take
    // part, so a long recce's drop-off is often left out.
    QList<RouteStopInput> points;
    const QString pickup = self->pickupCtrl.text().trimmed();
    const QString dropoff = self->dropoffCtrl.text().trimmed();
    if (!pickup.isEmpty()) points.append({-1, pickup, std::nullopt});
    for (int i = 0; i < planned.size(); ++i) {
        const RecceStop &s = planned[i];
        const FreshStop f = fresh.value(s.id);
        RouteStopInput p;
        p.index = i;
        const QString address = (f.cim ? *f.cim : orEmpty(s.cim)).trimmed();
        if (!address.isEmpty()) p.address = address;
        if (f.pos) p.pos = LatLng{f.pos->first, f.pos->second};
        points << p;
    }
    if (!dropoff.isEmpty()) points.append({-2, dropoff, std::nullopt});

    RouteService routes;
    const std::optional<RouteResult> route = co_await routes.optimize(points);
    if (!self) co_return;
    if (!route) {
        self->setBusy(false);
        if (!self->closed_)
            emit self->snack(pick(self->hungarian(),
                                  "Nem sikerült az útvonal — adj meg legalább 2 megállót címmel.",
                                  "Couldn't plan the route — add at least 2 stops with an address."));
        co_return;
    }

    // The visiting order and each point's drive and visit.
    QList<RouteStopOut> visiting;
    QList<RoutePlan::Point> load;
    for (const RouteStopOut &o : route->stops) {
        if (o.index < 0 || o.index >= planned.size()) continue;
        const RecceStop &s = planned[o.index];
        RoutePlan::Point p;
        p.driveMin = o.min;
        p.visit = s.visitPerc ? double(*s.visitPerc) : criteria.minutesPerLocation;
        p.pin = criteria.pins.value(s.id);
        visiting << o;
        load << p;
    }
    const RoutePlan::Plan plan =
        RoutePlan::plan(load, criteria.hoursPerDay, [self](int day) {
            return self ? self->pickupIdoOf(day) : QString();
        });

    std::exception_ptr failure;
    OrderChange change(self.data());
    try {
        QSet<qint64> placed;
        int sorrend = 0;
        for (const RoutePlan::Placed &p : plan.order) {
            const RouteStopOut &o = visiting[p.point];
            const RecceStop &s = planned[o.index];
            placed.insert(s.id);
            StopRouteOptions options;
            options.travelManual = false;
            co_await self->service_->updateStopRoute(s.id, o.lat, o.lng, p.day, sorrend++, o.km,
                                                     o.min, options);
            if (!self) co_return;
        }
        // The stops that took no part (no place found, or beyond the optimised points) keep
        // their days and follow the planned ones in their old order, so no two share a number.
        int leftOut = 0;
        for (const RecceStop &s : planned) {
            if (placed.contains(s.id)) continue;
            ++leftOut;
            const int number = sorrend++;
            if (s.sorrend == number) continue;
            co_await self->service_->updateOrder(s.id, number);
            if (!self) co_return;
        }

        const bool hu = self->hungarian();
        QString summary =
            (hu ? QStringLiteral("Optimális útvonal: %1 perc · %2 km · %3 nap")
                : QStringLiteral("Optimal route: %1 min · %2 km · %3 day(s)"))
                .arg(qRound64(route->totalMin))
                .arg(QString::number(route->totalKm, 'f', 1))
                .arg(plan.days);
        if (leftOut > 0)
            summary += (hu ? QStringLiteral(" · %1 megálló kimaradt a tervezésből")
                           : QStringLiteral(" · %1 stop(s) not planned"))
                           .arg(leftOut);
        self->routeSummary = summary;
        if (!self->closed_) emit self->rebuilt();

        co_await self->load();
        if (!self) co_return;
        change.done();
        co_await self->recalcTimes();
        if (!self) co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        self->routeSummary.reset();
        if (!self->closed_) emit self->rebuilt();
    }
    self->setBusy(false);
    if (failure) std::rethrow_exception(failure);
}
