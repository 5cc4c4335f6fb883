#pragma once

#include <QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "models/location_annex.h"

namespace backend {
class BackendClient;
}

// The values an annex update may change. A value left out (none) keeps its column as stored, so
// a text column is cleared by giving an empty text. The start day alone can also be cleared:
//     LocationAnnexUpdate u;
//     u.shootStart = LocationAnnexUpdate::clearDay();        // shoot_start becomes null
//     u.shootStart = std::optional<QDate>(QDate(2024, 1, 31));  // shoot_start = 2024-01-31
//     // u.shootStart left alone: shoot_start is not touched
struct LocationAnnexUpdate {
    std::optional<QString> nev, tipus, cim, kontaktNev, kontaktTel, notes;
    std::optional<std::optional<QDate>> shootStart;
    std::optional<int> days;

    static std::optional<QDate> clearDay() { return std::nullopt; }
};

// Reads and writes the annexes of the pool's locations (table `location_annex`), always straight
// at the backend: nothing is cached on disk and nothing is queued while offline. Every failure (a
// refused or unreachable request, a row that cannot be read) reaches the caller.
//
//     LocationAnnexService annexes;
//     AnnexesByLocation shown = co_await annexes.fetchForMany(visibleLocationIds);
//     LocationAnnex added = co_await annexes.add(locationId, QString(),
//     shown.value(locationId).size(),
//                                               AnnexTipus::custom);
//
// Scope: adding an annex records the open project and the current team (currentProject /
// currentTeam, read at the time of the call); fetchAllForProject reads the open project's.
class LocationAnnexService {
public:
    // The application's backend client.
    LocationAnnexService();
    explicit LocationAnnexService(backend::BackendClient &client);

    // Where the open project's and the current team's ids come from (the application-wide
    // selection unless set otherwise).
    using IdSource = std::function<std::optional<QString>()>;
    void setProjectSource(IdSource source) { projectSource_ = std::move(source); }
    void setTeamSource(IdSource source) { teamSource_ = std::move(source); }

    // The columns of every read, in this order.
    static const QString kColumns;
    // How many location ids one request of fetchForMany names at most.
    static constexpr int kChunkSize = 200;

    // The open project's annexes by location, each list in position order. Without an open
    // project, nothing (and no request).
    QCoro::Task<AnnexesByLocation> fetchAllForProject();
    // The location's annexes by position (then id).
    QCoro::Task<QList<LocationAnnex>> fetchFor(qint64 locationId);
    // The annexes of the locations by location, each list by position (then id). Repeated ids
    // count once; the ids are read kChunkSize at a time, one request after the other.
    QCoro::Task<AnnexesByLocation> fetchForMany(QList<qint64> locationIds);

    // A new annex of the location at the given position, returned as stored.
    QCoro::Task<LocationAnnex> add(qint64 locationId, QString nev, int sortOrder, QString tipus);
    // Changes the given values of the annex; a coordinate that is none stays as stored. When
    // nothing is given no request is sent.
    QCoro::Task<> update(qint64 id, std::optional<double> lat, std::optional<double> lng,
                         LocationAnnexUpdate values = {});
    // Stores a found point on an annex that still has none; false when the annex has one by
    // now (someone placed it meanwhile) and nothing changed.
    QCoro::Task<bool> setLatLngIfUnset(qint64 id, double lat, double lng);
    QCoro::Task<> deleteOne(qint64 id);
    // Replaces the annex's contract stages whole.
    QCoro::Task<> setContractStatus(qint64 id, QJsonObject status);

    // The columns update() writes for these values.
    static QJsonObject patchFor(std::optional<double> lat, std::optional<double> lng,
                                const LocationAnnexUpdate &values);

private:
    backend::BackendClient &client() const;

    QPointer<backend::BackendClient> client_;
    IdSource projectSource_;
    IdSource teamSource_;
};
