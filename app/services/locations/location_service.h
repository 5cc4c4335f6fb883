#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "models/location.h"
#include "services/locations/location_writes.h"

class LocalDataCache;
class SyncQueue;

namespace backend {
class BackendClient;
}

// The named options of LocationService::fetchAll.
struct LocationFetchOptions {
    // Given: cached rows come back at once and the fresh list arrives here later (never when
    // the refresh fails, nor when nothing was cached).
    std::function<void(const QList<Location> &)> onFriss;
    // Only the open project's locations and those of no project.
    bool projectScoped = false;
    bool withStatus = false;
};

// The one gateway between the screens and the backend tables of the location pool: the location
// list (through the disk cache, with the writes still waiting in the sync queue laid over it),
// locations by id, the pool's folder tree, set names, phase fees, the stock right, deletion with
// undo rows and restore, and the folder writes. Every screen makes its own instance; it holds the
// backend client and keeps nothing between calls.
//
//     LocationService svc;
//     LocationFetchOptions options;
//     options.onFriss = [this](const QList<Location> &fresh) { show(fresh); };
//     options.withStatus = true;
//     QList<Location> list = co_await svc.fetchAll(teamId, options);
//
// Scope: the cache keys, the project filter, folder creation and restore use the open project
// and team (currentProject / currentTeam), read at the time of each call.
class LocationService {
public:
    // The application's backend client, sync queue and disk cache.
    LocationService();
    // Tests give their own client and queue; the cache defaults to the application's one.
    explicit LocationService(backend::BackendClient &client, SyncQueue *queue = nullptr,
                             LocalDataCache *cache = nullptr);

    // Where the open project's and team's ids come from (the application-wide selection unless
    // set otherwise).
    using IdSource = std::function<std::optional<QString>()>;
    void setProjectSource(IdSource source) { projectSource_ = std::move(source); }
    void setTeamSource(IdSource source) { teamSource_ = std::move(source); }
    // The id of the open project / team, or none.
    std::optional<QString> projectId() const;
    std::optional<QString> teamId() const;

    // ---- Reads

    // The columns of a location read, and the same without "kodnev" for backends that lack it.
    static const QString kColumns;
    static const QString kColumnsWithoutKodnev;
    // Embeds the status row under "location_status".
    static const QString kStatusJoin;

    // "loc_" + team ("all" when none) + "_" + project ("np" when none) [+ "_p" for a read limited
    // to the open project] [+ "_s" with the status joined]. A project-limited read and a team-wide
    // one get files of their own, so an offline list never shows the other read's rows.
    static QString locationCacheKey(const std::optional<QString> &teamId,
                                    const std::optional<QString> &projectId, bool projectScoped,
                                    bool withStatus);
    // "fld_" + team + "_" + project ("np" when none).
    static QString folderCacheKey(const QString &teamId, const std::optional<QString> &projectId);

    using FetchAllOptions = LocationFetchOptions;
    // The team's locations (every visible one without a team id), newest first. Without
    // onFriss the network is waited for at most 400 ms when a cache file exists; with neither
    // network nor cache it throws NoCachedDataError. Rows that cannot be read are left out and
    // logged.
    QCoro::Task<QList<Location>> fetchAll(std::optional<QString> teamId,
                                          FetchAllOptions options = {});
    // The locations with these ids, in the backend's order (no cache, no overlay, no status).
    QCoro::Task<QList<Location>> fetchByIds(QList<qint64> ids);
    // The folder rows {"id", "nev", "tipus", "parent_id"} of the team and the open project
    // (and those of no project), ordered by name, with the waiting folder writes laid over; a
    // folder whose parent is not in the list comes back as a top-level one, so none is lost.
    // Falls back to the cached rows on any failure; throws only when nothing is cached.
    QCoro::Task<QJsonArray> fetchFolders(std::optional<QString> teamId);
    // The distinct set names of the team's locations, sorted.
    QCoro::Task<QStringList> fetchSetNames(QString teamId);
    // Phase ("prep", "shoot", "hold", "wrap") -> fee from the location's rate card.
    QCoro::Task<QMap<QString, double>> fetchPhaseFees(qint64 locationId);
    // Whether the signed-in user may submit locations to the shared stock. Never throws.
    QCoro::Task<bool> canPublish();

    // ---- Writes. "Queued" ones go into the sync queue when the backend cannot be reached
    // (and at once for a location created offline) and then complete normally; every other
    // failure, and every failure of the others, reaches the caller.

    // Queued: a new location of the team (and the open project); then, when it was written at
    // once, its contract folder when the preference asks for one.
    QCoro::Task<> create(QString hely, QString jelleg, QString kepUrl, QString leiras, QString nev,
                         std::optional<QString> teamId);
    // The same for the photo-folder imports; returns the new id, a temporary one when queued
    // (then no contract folder is made).
    QCoro::Task<qint64> createReturning(std::optional<QString> folderId, QString kodnev,
                                        QString nev, std::optional<QString> teamId);
    // A copy named "<name> (másolat)" with the location's description, address, owner, photos,
    // set name, folder and coordinates.
    QCoro::Task<> duplicate(Location location, std::optional<QString> teamId);
    // A submission of the location to the shared stock: a new row of no team, "fuggoben".
    QCoro::Task<> publishToStock(Location location);
    // Queued: sets the columns on the location's row.
    QCoro::Task<> patchLocation(qint64 id, QJsonObject columns);
    // Queued setters. None takes the location out of every folder.
    QCoro::Task<> setLocationFolder(qint64 id, std::optional<QString> folderId);
    QCoro::Task<> setContractStatus(qint64 id, QJsonObject contractStatus);
    QCoro::Task<> setJelleg(qint64 id, QString jelleg);
    QCoro::Task<> setAvailability(qint64 id, QList<QJsonObject> availability);
    // The non-blank names, trimmed, and the same joined with " / " (null when none).
    QCoro::Task<> setSets(qint64 id, QStringList names);
    // The code name when the location has one, else the name; a blank new name changes nothing.
    QCoro::Task<> rename(Location location, QString name);
    // Direct setters.
    QCoro::Task<> setSetNev(qint64 id, QString setNev);
    QCoro::Task<> setKodnev(qint64 id, QString kodnev);
    QCoro::Task<> setLatLng(qint64 id, double lat, double lng);
    // A found point for a location that had none: written only while the row still has no
    // latitude, so a position someone set meanwhile is never replaced by a guess. Returns
    // whether the row took it. Not queued offline (the next look-up finds the point again).
    QCoro::Task<bool> setLatLngIfUnset(qint64 id, double lat, double lng);
    QCoro::Task<> setAddress(qint64 id, QString pontosCim, std::optional<double> lat,
                             std::optional<double> lng);
    // Queued. Also sets the place to the exact address when that is not blank.
    QCoro::Task<> updateDetails(qint64 id, LocationDetails details);
    // Sets pool_sorrend of each entry's location in one transaction of the backend (refused as
    // a whole when one of them belongs to another team); against a backend without that
    // procedure, one update per entry in order, a failure stopping the rest. Never queued.
    QCoro::Task<> setPoolOrder(QList<QPair<qint64, int>> positions);
    // Saves the schedule and base rate, then copies the schedule into the open project's security
    // schedule rows and the quantity into its rental budget lines of the location. Fails only
    // when the location's row cannot be written; a copy that failed is reported (the error
    // reporter) and returned, once both copies were tried.
    QCoro::Task<std::optional<ScheduleCopyFailure>> updateSchedule(qint64 id, std::optional<double> alapRate, QStringList holdNapok,
                                 int prepDays, int shootDays, std::optional<QDate> shootStart,
                                 int wrapDays);
    // Adds the URLs not yet in the photo list (the first becomes the main photo when there is
    // none) and returns the new list. Photo edits of one location run one at a time.
    QCoro::Task<QStringList> appendImages(qint64 id, QStringList urls);
    // Takes the URLs off the photo list; a removed main photo gives way to the first remaining.
    QCoro::Task<> removeImages(qint64 id, QStringList urls);
    // The day fee of a phase ("prep", "shoot", "hold", "wrap") on the rate card.
    QCoro::Task<> setPhaseFee(qint64 id, QString phase, double fee);
    // Creates the location's contract folder when `kezi` or the preference asks for it; never
    // fails.
    QCoro::Task<> ensureContractFolder(QString name, bool kezi = false);
    // "01_Contracts & Legal/" and the name as one folder name ("/" written as "-"), trimmed.
    static QString contractFolderRel(const QString &name);

    // ---- Deletion and restore

    // Deletes a location with its status row, clearing the references of recce stops, to-dos,
    // budget lines and security schedule rows, all in one transaction on the backend: either
    // everything happens or nothing does. Without a connection the deletion is queued (a
    // location created offline just loses its queued creation). Refusals reach the caller.
    QCoro::Task<> deleteOne(qint64 id);
    // The same for several locations in one request; offline, one queued deletion per id.
    QCoro::Task<> deleteMany(QList<qint64> ids);
    // The undo row of a location: its columns of the list read, dates as yyyy-mm-dd.
    static QJsonObject rowFrom(const Location &location);
    // Re-inserts deleted locations (undo rows) into the open team and project with their ids,
    // and brings back the status rows and references their deletion removed. Returns the number
    // restored. A row whose deletion still waits in the sync queue only has that deletion taken
    // out (nothing reaches the backend); one created offline gets its queued creation back; one
    // whose deletion is being sent, or any other while the backend cannot be reached, is queued
    // for restoring behind what waits before it. Refusals reach the caller.
    QCoro::Task<int> restoreRows(QJsonArray rows);
    // The same into the team and project an undo step remembered (a row whose deletion the
    // backend recorded goes back into its own project); refused when the caller is no longer a
    // member of that team.
    QCoro::Task<int> restoreRowsInto(QJsonArray rows, std::optional<QString> teamId,
                                     std::optional<QString> projectId);
    // Folds location `loseId` into `keepId`: what referred to the loser is pointed at the kept
    // location and the loser is deleted, in one transaction of the backend (restoreRows points it
    // back). Against a backend without that procedure the loser is deleted as by deleteMany (its
    // references are cleared). Without a connection it is refused with an error saying so:
    // nothing is queued, since a queued delete would leave the references pointing nowhere.
    QCoro::Task<> mergeInto(qint64 loseId, qint64 keepId);
    // The whole merge in one transaction of the backend: the photos appended to the kept
    // location's list, the columns of `patch` set on it, and the fold of mergeInto. Returns the
    // kept location's photo list afterwards, or nothing against a backend without that procedure
    // (nothing was written; the caller takes the steps one by one). Without a connection it is
    // refused as mergeInto is, with nothing written and nothing queued.
    QCoro::Task<std::optional<QStringList>> mergeWhole(qint64 loseId, qint64 keepId,
                                                       QStringList photos, QJsonObject patch);
    // Sets the columns on an existing location's row at once; never queued (a failure, also
    // an offline one, reaches the caller).
    QCoro::Task<> patchLocationNow(qint64 id, QJsonObject columns);

    // ---- Folders (queued when offline)

    // Returns {"id", "nev", "tipus", "parent_id"}; offline the id is a temporary "tmp_<n>".
    QCoro::Task<QJsonObject> createFolder(QString name, QString teamId,
                                          std::optional<QString> parentId = std::nullopt);
    // None makes it a top-level folder. Cycles are the caller's concern.
    QCoro::Task<> moveFolder(QString folderId, std::optional<QString> parentId);
    QCoro::Task<> renameFolder(QString folderId, QString name);
    // Its locations become unfiled. Its subfolders become top-level folders (the backend clears
    // their parent; until then fetchFolders shows a folder whose parent is gone at the top).
    QCoro::Task<> deleteFolder(QString folderId);

private:
    // The cached list of `key` read one row at a time; none when there is no usable file.
    QCoro::Task<std::optional<QList<Location>>> cachedLocations(QString key);
    // Sets columns of a folder, queued when it was created offline or the backend is away.
    QCoro::Task<> patchFolder(QString folderId, QJsonObject patch);
    backend::BackendClient &client() const;
    SyncQueue &queue() const;
    LocalDataCache &cache() const;

    QPointer<backend::BackendClient> client_;
    SyncQueue *queue_;
    LocalDataCache *cache_;
    IdSource projectSource_;
    IdSource teamSource_;
};
