/*
 * Reads and writes the annex rows of locations in one backend table. Reads share one column list
 * and one ordering and hand the rows to LocationAnnex for parsing; the reads for a project or for
 * several locations then gather them by location. Writes send only the columns they mean to
 * change, so edits to different fields of a row do not overwrite each other. The current project
 * and team are asked for at the time of a call, not remembered from construction.
 */
#include "services/locations/location_annex_service.h"

#include <QJsonArray>
#include <QSet>
#include <stdexcept>

#include "platform/backend/backend_client.h"
#include "services/session/project_context.h"
#include "services/session/team_context.h"

using backend::Order;

namespace {

const QString kTable = QStringLiteral("location_annex");

// The annex rows of a read, by position and then id (the id also keeps the pages of a long read
// from overlapping).
backend::Query ordered(backend::Query query) {
    query.order(QStringLiteral("sort_order"), Order::Ascending)
        .order(QStringLiteral("id"), Order::Ascending);
    return query;
}

// yyyy-mm-dd with the year padded to four digits.
QString dayText(const QDate &date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

}  // namespace

// Used by the reads and by add, so a row just stored is parsed from the same columns as one
// fetched later. The project and team ids are written by add but not read back.
const QString LocationAnnexService::kColumns = QStringLiteral(
    "id, location_id, nev, tipus, cim, lat, lng, kontakt_nev, kontakt_tel, contract_status, "
    "notes, shoot_start, days, sort_order");

LocationAnnexService::LocationAnnexService()
    : LocationAnnexService(backend::BackendClient::instance()) {}

// The client is kept as a pointer and not owned, so it must outlive the service. The two sources
// are stored as functions and called again for each request that needs them, which lets a change
// of project or team take effect without a new service.
LocationAnnexService::LocationAnnexService(backend::BackendClient &client)
    : client_(&client),
      projectSource_(currentProjectId),
      teamSource_(currentTeamId) {}

backend::BackendClient &LocationAnnexService::client() const {
    return backend::requireClient(client_);
}

QCoro::Task<AnnexesByLocation> LocationAnnexService::fetchAllForProject() {
    const std::optional<QString> project = projectSource_ ? projectSource_() : std::nullopt;
    // Without a current project the answer is empty and no request is sent; the read is never run
    // without its project filter.
    if (!project) co_return AnnexesByLocation();
    const QJsonArray rows = co_await ordered(client().from(kTable).select(kColumns).eq(
                                                 QStringLiteral("project_id"), *project))
                                .fetchAll();
    co_return AnnexesByLocation(LocationAnnex::fromRows(rows));
}

QCoro::Task<QList<LocationAnnex>> LocationAnnexService::fetchFor(qint64 locationId) {
    const QJsonArray rows = co_await ordered(client().from(kTable).select(kColumns).eq(
                                                 QStringLiteral("location_id"), locationId))
                                .fetchAll();
    co_return LocationAnnex::fromRows(rows);
}

QCoro::Task<AnnexesByLocation> LocationAnnexService::fetchForMany(QList<qint64> locationIds) {
    QList<qint64> distinct;
    QSet<qint64> seen;
    for (qint64 id : locationIds) {
        // Repeated ids are dropped while the first order is kept, so 7, 3, 7 becomes 7, 3. A
        // repeat that fell into another chunk would otherwise fetch the same annexes twice and
        // append both copies.
        if (!seen.contains(id)) {
            seen.insert(id);
            distinct.append(id);
        }
    }
    AnnexesByLocation out;
    // Long id lists are split to keep each filter short, and the chunks are awaited one after
    // another. With a chunk size of 2, five ids would take three requests; an empty list takes
    // none.
    for (qsizetype start = 0; start < distinct.size(); start += kChunkSize) {
        QJsonArray chunk;
        for (qint64 id : distinct.mid(start, kChunkSize)) chunk.append(id);
        const QJsonArray rows = co_await ordered(client().from(kTable).select(kColumns).inFilter(
                                                     QStringLiteral("location_id"), chunk))
                                    .fetchAll();
        // All annexes of a location come from the same chunk, so appending chunk by chunk
        // preserves their sort order within that location.
        for (const LocationAnnex &annex : LocationAnnex::fromRows(rows)) out.append(annex);
    }
    co_return out;
}

QCoro::Task<LocationAnnex> LocationAnnexService::add(qint64 locationId, QString nev, int sortOrder,
                                                     QString tipus) {
    QJsonObject row{{QStringLiteral("location_id"), locationId}};
    // When there is no project or team, the column is left out of the row instead of being sent as
    // null, and the row is still inserted.
    if (const auto project = projectSource_ ? projectSource_() : std::nullopt) {
        row.insert(QStringLiteral("project_id"), *project);
    }
    if (const auto team = teamSource_ ? teamSource_() : std::nullopt) {
        row.insert(QStringLiteral("team_id"), *team);
    }
    row.insert(QStringLiteral("nev"), nev);
    row.insert(QStringLiteral("tipus"), tipus);
    row.insert(QStringLiteral("sort_order"), sortOrder);
    // The insert returns the stored row, so the result carries the id and whatever else the
    // backend filled in.
    const QJsonObject stored = co_await client().from(kTable).insert(row).select(kColumns).single();
    co_return LocationAnnex::fromMap(stored);
}

QJsonObject LocationAnnexService::patchFor(std::optional<double> lat, std::optional<double> lng,
                                           const LocationAnnexUpdate &values) {
    QJsonObject patch;
    // The test is whether a value is present, not whether it is zero or empty: a latitude of 0.0
    // or an empty note is written, and an absent value leaves the stored column alone.
    auto put = [&patch](const char *column, const auto &value) {
        if (value) patch.insert(QLatin1String(column), *value);
    };
    put("nev", values.nev);
    put("tipus", values.tipus);
    put("cim", values.cim);
    put("lat", lat);
    put("lng", lng);
    put("kontakt_nev", values.kontaktNev);
    put("kontakt_tel", values.kontaktTel);
    put("notes", values.notes);
    // Two levels of optional separate three cases. An absent outer value leaves the date as it is,
    // while a present outer value holding no date, or an invalid one, clears the column with null.
    // A valid date is written as text.
    if (values.shootStart) {
        const std::optional<QDate> &day = *values.shootStart;
        patch.insert(QStringLiteral("shoot_start"), day && day->isValid()
                                                        ? QJsonValue(dayText(*day))
                                                        : QJsonValue(QJsonValue::Null));
    }
    put("days", values.days);
    return patch;
}

QCoro::Task<> LocationAnnexService::update(qint64 id, std::optional<double> lat,
                                           std::optional<double> lng, LocationAnnexUpdate values) {
    const QJsonObject patch = patchFor(lat, lng, values);
    // Nothing to change means no request, so an empty patch never reaches the backend.
    if (patch.isEmpty()) co_return;
    co_await client().from(kTable).update(patch).eq(QStringLiteral("id"), id).execute();
}

QCoro::Task<bool> LocationAnnexService::setLatLngIfUnset(qint64 id, double lat, double lng) {
    const QJsonObject columns{{QStringLiteral("lat"), lat}, {QStringLiteral("lng"), lng}};
    backend::Query update = client().from(kTable);
    // The null test travels with the update instead of being a read beforehand, so a latitude
    // stored in the meantime is not overwritten. Only the latitude is tested; the longitude is
    // written along with it.
    update.update(columns)
        .eq(QStringLiteral("id"), id)
        .isFilter(QStringLiteral("lat"), QJsonValue::Null)
        .select(QStringLiteral("id"));
    const QJsonArray changed = co_await update.rows();
    // The update returns the ids of the rows it changed. An empty list therefore means that the
    // annex already had a latitude or that no row has this id.
    co_return !changed.isEmpty();
}

QCoro::Task<> LocationAnnexService::deleteOne(qint64 id) {
    // The id filter is what limits the deletion to a single annex, so it must stay in the chain
    // before execute.
    co_await client().from(kTable).deleteRows().eq(QStringLiteral("id"), id).execute();
}

QCoro::Task<> LocationAnnexService::setContractStatus(qint64 id, QJsonObject status) {
    QJsonObject patch;
    // The object is sent as given, with no read or merge of the stored status first, so the caller
    // has to pass the complete status. patchFor leaves this column out, which keeps ordinary edits
    // from touching it.
    patch.insert(QStringLiteral("contract_status"), status);
    co_await client().from(kTable).update(patch).eq(QStringLiteral("id"), id).execute();
}
