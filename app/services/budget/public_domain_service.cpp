/*
 * Looks up yearly public-domain fees in two tables, a shared one and one with each team's own
 * rows, where a team row takes the place of the shared row for the same class and purpose.
 * Whole-year reads fetch both tables and merge them; a single lookup asks the team table first and
 * turns to the shared one only when that has no row. Imports write to the team table alone, so the
 * shared rates are never changed here.
 */
#include "services/budget/public_domain_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "platform/backend/backend_client.h"
#include "platform/backend/backend_error.h"
#include "platform/backend/query_builder.h"
#include "services/session/team_context.h"

namespace {
const QString kShared = QStringLiteral("public_domain_rates");
const QString kTeamTable = QStringLiteral("public_domain_team_rates");
const QString kColumns = QStringLiteral("besorolas, besorolas_nev, cel, dij, toredek_dij");

// PGRST205 is PostgREST's code for a table it does not know, 42P01 PostgreSQL's own for an
// undefined table; either can be reported, depending on which layer notices.
bool isMissingTable(const backend::QueryError &e) {
    return e.code() == QLatin1String("PGRST205") || e.code() == QLatin1String("42P01");
}

// The team's own rows of a read (`filter` narrows it); none without a team, or on a backend
// that keeps no team rows.
QCoro::Task<QJsonArray> teamRows(QPointer<backend::BackendClient> client, QString columns,
                                 std::function<void(backend::Query &)> filter) {
    const std::optional<QString> team = currentTeamId();
    if (!team) co_return QJsonArray();
    backend::Query query = backend::requireClient(client).from(kTeamTable);
    query.select(columns).eq(QStringLiteral("team_id"), *team);
    // Applied on top of the team condition, so a filter can only narrow the team's rows.
    filter(query);
    try {
        // Awaited inside the try on purpose: returning the task unawaited would let the error
        // surface outside this catch.
        co_return co_await query.fetchAll();
    } catch (const backend::QueryError &e) {
        if (!isMissingTable(e)) throw;
    }
    co_return QJsonArray();
}

QCoro::Task<QJsonArray> sharedRows(QPointer<backend::BackendClient> client, QString columns,
                                   std::function<void(backend::Query &)> filter) {
    backend::Query query = backend::requireClient(client).from(kShared);
    query.select(columns);
    filter(query);
    co_return co_await query.fetchAll();
}

// The rates of both reads, a team row in place of the shared row of its class and purpose,
// class then purpose descending.
QList<PublicDomainRate> merged(const QJsonArray &shared, const QJsonArray &own) {
    // The key holds no year, so both inputs must come from the same one; fetchYear() sees to that
    // by giving both reads the same filter.
    QMap<QPair<int, QString>, PublicDomainRate> byKey;
    // Shared rows go in first, because a later insert replaces an earlier one. With a shared (2,
    // "N") at 100 and a team (2, "N") at 80, the 80 remains.
    for (const QJsonArray *rows : {&shared, &own})
        for (const QJsonValue &v : *rows) {
            const PublicDomainRate r = PublicDomainRate::fromMap(v.toObject());
            byKey.insert({r.besorolas, r.cel}, r);
        }
    QList<PublicDomainRate> out = byKey.values();
    // The map yields its values in ascending order, so they are sorted again: (2, "U"), (2, "N"),
    // (1, "U").
    std::sort(out.begin(), out.end(), [](const PublicDomainRate &a, const PublicDomainRate &b) {
        if (a.besorolas != b.besorolas) return a.besorolas > b.besorolas;
        return a.cel > b.cel;
    });
    return out;
}

}  // namespace

PublicDomainService::PublicDomainService(backend::BackendClient &client) : client_(&client) {}

QCoro::Task<QList<int>> PublicDomainService::years() {
    // Adds no condition: the reads return one row per rate, so a year comes back many times and is
    // reduced to one entry below.
    const std::function<void(backend::Query &)> all = [](backend::Query &) {};
    QCoro::Task<QJsonArray> sharedRead = sharedRows(client_, QStringLiteral("ev"), all);
    const QJsonArray shared = co_await std::move(sharedRead);
    QCoro::Task<QJsonArray> ownRead = teamRows(client_, QStringLiteral("ev"), all);
    const QJsonArray own = co_await std::move(ownRead);
    QList<int> out;
    for (const QJsonArray *rows : {&shared, &own})
        for (const QJsonValue &v : *rows) {
            const QJsonValue ev = v.toObject().value(QStringLiteral("ev"));
            // Skips a null or text value, which toInt() would turn into a year 0.
            if (!ev.isDouble()) continue;
            const int year = ev.toInt();
            if (!out.contains(year)) out.append(year);
        }
    std::sort(out.begin(), out.end(), std::greater<int>());
    co_return out;
}

QCoro::Task<QList<PublicDomainRate>> PublicDomainService::fetchYear(int year) {
    const std::function<void(backend::Query &)> ofYear = [year](backend::Query &q) {
        q.eq(QStringLiteral("ev"), year);
    };
    QCoro::Task<QJsonArray> sharedRead = sharedRows(client_, kColumns, ofYear);
    const QJsonArray shared = co_await std::move(sharedRead);
    QCoro::Task<QJsonArray> ownRead = teamRows(client_, kColumns, ofYear);
    const QJsonArray own = co_await std::move(ownRead);
    co_return merged(shared, own);
}

QCoro::Task<std::optional<PublicDomainRate>> PublicDomainService::rateFor(int year, int besorolas,
                                                                         QString cel) {
    const std::function<void(backend::Query &)> exact = [year, besorolas, cel](backend::Query &q) {
        q.eq(QStringLiteral("ev"), year)
            .eq(QStringLiteral("besorolas"), besorolas)
            .eq(QStringLiteral("cel"), cel);
    };
    QCoro::Task<QJsonArray> ownRead = teamRows(client_, kColumns, exact);
    const QJsonArray own = co_await std::move(ownRead);
    // A team row settles the lookup and saves the second request.
    if (!own.isEmpty()) co_return PublicDomainRate::fromMap(own.first().toObject());
    QCoro::Task<QJsonArray> sharedRead = sharedRows(client_, kColumns, exact);
    const QJsonArray shared = co_await std::move(sharedRead);
    if (shared.isEmpty()) co_return std::nullopt;
    co_return PublicDomainRate::fromMap(shared.first().toObject());
}

QCoro::Task<double> PublicDomainService::requestFee(int year, bool urgent) {
    const QString cel = urgent ? QStringLiteral("U") : QStringLiteral("N");
    // Request fees are kept as class 0, with the purpose telling urgent ("U") from normal ("N").
    const std::optional<PublicDomainRate> rate = co_await rateFor(year, 0, cel);
    if (rate) co_return rate->dij;
    // Reached only when neither table has the row; a failed read is raised and does not fall back
    // to these amounts.
    co_return urgent ? 130000.0 : 50000.0;
}

QCoro::Task<> PublicDomainService::importYear(int year, QList<PublicDomainRate> rates) {
    // Comes before the team check, so an empty list is a no-op even when no team is open.
    if (rates.isEmpty()) co_return;
    const std::optional<QString> team = currentTeamId();
    if (!team) throw std::runtime_error("no team is open: the fee table would belong to no team");
    QJsonArray rows;
    for (const PublicDomainRate &r : rates)
        rows.append(QJsonObject{{QStringLiteral("team_id"), *team},
                                {QStringLiteral("ev"), year},
                                {QStringLiteral("besorolas"), r.besorolas},
                                {QStringLiteral("besorolas_nev"), r.besorolasNev},
                                {QStringLiteral("cel"), r.cel},
                                {QStringLiteral("dij"), r.dij},
                                {QStringLiteral("toredek_dij"), r.toredekDij}});
    backend::Query query = backend::requireClient(client_).from(kTeamTable);
    // The four columns identify a rate, so importing a year again updates the matching rows.
    // Nothing is deleted: a rate absent from the new list keeps its stored row. Unlike the reads,
    // a missing team table raises an error here.
    query.upsert(rows, QStringLiteral("team_id,ev,besorolas,cel"));
    co_await query.execute();
}
