#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/day_point.h"
#include "models/recce.h"
#include "models/recce_contact.h"
#include "models/recce_stop.h"

class LocalDataCache;

namespace backend {
class BackendClient;
class BackendError;
}  // namespace backend

// The named options of RecceService::createRecce.
struct CreateRecceOptions {
    std::optional<QDate> datumVege = std::nullopt;     // last day
    std::optional<QList<QDate>> napok = std::nullopt;  // the days; an empty list is sent as []
};

// The named options of RecceService::updateRecce: each is written only when given.
struct UpdateRecceOptions {
    std::optional<QList<RecceContact>> kontaktLista = std::nullopt;
    std::optional<QMap<int, QString>> dayWeather = std::nullopt;
    std::optional<QList<QDate>> napok = std::nullopt;
};

// The named options of RecceService::addStop.
struct AddStopOptions {
    std::optional<QString> cim = std::nullopt;
    std::optional<QString> ido = std::nullopt;
    std::optional<QString> jelenet = std::nullopt;
    std::optional<qint64> locationId = std::nullopt;
    QString megnevezes;
    int nap = 1;
};

// The named options of RecceService::updateStopRoute: each is written only when given.
struct StopRouteOptions {
    std::optional<QString> ido = std::nullopt;
    std::optional<bool> travelManual = std::nullopt;
};

// The one road of recce planning to the tables `recces` and `recce_stops`: two list reads through
// the disk cache's network race and the writes, which go straight to the backend (never queued,
// never mirrored into the cache; a failure reaches the caller). It holds the backend client and
// nothing else; every screen or tool makes its own.
//
//     RecceService recces;
//     QList<Recce> list = co_await recces.fetchRecces(teamId);
//     qint64 id = co_await recces.createRecce(teamId, "Malmok", day, project, company);
//     co_await recces.addStop(id, 0, {.megnevezes = "Régi malom", .nap = 2});
//
// The current project (currentProject) scopes the recce list, its cache key and new recces; it
// is read at the time of each call.
class RecceService {
public:
    // The application's backend client and disk cache.
    RecceService();
    // Tests give their own client; the cache defaults to the application's one.
    explicit RecceService(backend::BackendClient &client, LocalDataCache *cache = nullptr);

    // ---- Shared date key: the date's own year (four digits at least), month and day as
    // "YYYY-MM-DD", with no conversion between local time and UTC; the time of day is ignored.
    static QString dateKey(const QDate &date);
    static QString dateKey(const QDateTime &dateTime);

    // ---- Cache keys and column lists.
    // "recces_<team>_<project>", "np" standing for no project.
    static QString reccesCacheKey(const QString &teamId, const std::optional<QString> &projectId);
    // "recce_stops_<id>".
    static QString stopsCacheKey(qint64 recceId);
    static const QString kRecceColumns;
    static const QString kRecceColumnsShort;
    static const QString kStopColumns;
    static const QString kStopColumnsShort;

    // Whether a backend error says that a column is missing (42703 from the database, PGRST204
    // from the schema cache of a write): the only errors on which the shorter forms are tried.
    static bool isMissingColumn(const backend::BackendError &error);

    // ---- Reads. The rows of the network when they come within the race's 400 ms, else the
    // cached rows; with nothing cached the network is waited for, and its failure is thrown as
    // NoCachedDataError. A row the types reject fails the whole read with RecceFormatError.

    // The team's recces (of the current project when one is current), the latest first day
    // first, undated ones last, the newest first among equal days.
    QCoro::Task<QList<Recce>> fetchRecces(QString teamId);
    // The recce's stops by day, then position, then creation.
    QCoro::Task<QList<RecceStop>> fetchStops(qint64 recceId);
    // One recce straight from the backend (no cache): none when no row has that id or the row
    // is not visible to the user. A failure reaches the caller.
    QCoro::Task<std::optional<Recce>> fetchRecce(qint64 recceId);

    // ---- Writes of `recces`.
    // Returns the new recce's id. The name is stored trimmed; dates as date keys.
    QCoro::Task<qint64> createRecce(QString teamId, QString nev, std::optional<QDate> datum,
                                    std::optional<QString> projektNev,
                                    std::optional<QString> cegNev,
                                    CreateRecceOptions options = {});
    // Writes every header column given (none clears it): name (trimmed), dates, names, weather,
    // contacts, pick-up and drop-off, their times, and the named options that are given.
    QCoro::Task<> updateRecce(qint64 recceId, QString nev, std::optional<QDate> datum,
                              std::optional<QDate> datumVege, std::optional<QString> projektNev,
                              std::optional<QString> cegNev, std::optional<QString> idojaras,
                              std::optional<QString> kontaktok, std::optional<QString> pickup,
                              std::optional<QString> dropoff, std::optional<QString> pickupIdo,
                              std::optional<QString> dropoffIdo, UpdateRecceOptions options = {});
    // The name as given (callers trim it).
    QCoro::Task<> renameRecce(qint64 recceId, QString nev);
    // A copy named "<name> (másolat)" ("recce (másolat)" for a recce without a name) with every
    // column and every stop of the recce, but without its public share link. Returns its id.
    QCoro::Task<qint64> duplicateRecce(qint64 recceId);
    // Deletes the recce; the backend deletes its stops with it.
    QCoro::Task<> deleteRecce(qint64 recceId);
    // "pickup_szin" when writePickup, "dropoff_szin" when writeDropoff (none clears it); nothing
    // is sent when neither is asked for.
    QCoro::Task<> setEndpointColors(qint64 recceId, std::optional<QString> dropoffSzin,
                                    std::optional<QString> pickupSzin, bool writeDropoff,
                                    bool writePickup);
    // Replaces `day_points` with the overrides that are not empty; null when none is left.
    QCoro::Task<> setDayPoints(qint64 recceId, QMap<int, DayPoint> dayPoints);

    // ---- Writes of `recce_stops`.
    QCoro::Task<> addStop(qint64 recceId, int sorrend, AddStopOptions options = {});
    QCoro::Task<> updateStop(qint64 stopId, std::optional<QString> cim, std::optional<QString> ido,
                             std::optional<QString> jelenet, std::optional<QString> megnevezes);
    // Writes lat, lng and travel_perc; nap, sorrend and travel_km only when given; ido and
    // travel_manual only when given in the options.
    QCoro::Task<> updateStopRoute(qint64 stopId, std::optional<double> lat,
                                  std::optional<double> lng, std::optional<int> nap,
                                  std::optional<int> sorrend,
                                  std::optional<double> travelKm, std::optional<double> travelPerc,
                                  StopRouteOptions options = {});
    QCoro::Task<> updateOrder(qint64 stopId, int sorrend);
    // The day and order number of each given stop of one recce in one call of the backend's
    // procedure "set_recce_stop_order": stored whole or not at all; a stop of another recce or
    // a recce the user cannot reach refuses the whole list. False, with nothing written, when
    // the backend has no such procedure (the caller then writes the stops one by one).
    struct StopPlace {
        qint64 id = 0;
        int nap = 1;
        int sorrend = 0;
    };
    QCoro::Task<bool> setStopOrder(qint64 recceId, QList<StopPlace> places);
    QCoro::Task<> setStopDay(qint64 stopId, int nap, std::optional<int> sorrend = std::nullopt);
    // fix_nap = the day, fix_ido = the text (null when none or empty).
    QCoro::Task<> setStopFix(qint64 stopId, std::optional<QString> fixIdo,
                             std::optional<int> fixNap);
    // "none", "doing" or "done".
    QCoro::Task<> setStopSzervezes(qint64 stopId, QString szervezes);
    QCoro::Task<> setStopImage(qint64 stopId, std::optional<QString> kepUrl);
    // None stands for the default visiting time.
    QCoro::Task<> setStopVisit(qint64 stopId, std::optional<int> visitPerc);
    QCoro::Task<> setStopColor(qint64 stopId, bool szines, std::optional<QString> szinHex);
    // Writes only the flags that are given; callers give at least one (none given sends nothing).
    QCoro::Task<> setStopStyle(qint64 stopId, std::optional<bool> iroSor,
                               std::optional<bool> szines);
    // travel_perc = the minutes, travel_km only when given, travel_manual = true.
    QCoro::Task<> setStopTravelManual(qint64 stopId, std::optional<double> travelKm,
                                      double travelPerc);
    QCoro::Task<> deleteStop(qint64 stopId);
    // Inserts a deleted stop again with every column it had (under a new id), for the undo of
    // a delete.
    QCoro::Task<> restoreStop(qint64 recceId, RecceStop stop);

private:
    backend::BackendClient &client() const;
    QCoro::Task<> updateRecceRow(qint64 recceId, QJsonObject change);
    // Sets a stored change of a recce on its row of the cached recce list (when one is cached).
    QCoro::Task<> keepInCachedList(qint64 recceId, QJsonObject change);
    QCoro::Task<> updateStopRow(qint64 stopId, QJsonObject change);

    QPointer<backend::BackendClient> client_;
    LocalDataCache *cache_;
};
