#include "services/budget/public_domain_service.h"

#include <QJsonArray>
#include <QJsonObject>

#include "platform/backend/backend_client.h"
#include "platform/backend/query_builder.h"

namespace {
const QString kTable = QStringLiteral("public_domain_rates");
const QString kColumns = QStringLiteral("besorolas, besorolas_nev, cel, dij, toredek_dij");
}  // namespace

PublicDomainService::PublicDomainService(backend::BackendClient &client) : client_(&client) {}

QCoro::Task<QList<int>> PublicDomainService::years() {
    backend::Query query = backend::requireClient(client_).from(kTable);
    query.select(QStringLiteral("ev")).order(QStringLiteral("ev"), backend::Order::Descending);
    const QJsonArray rows = co_await query.fetchAll();
    QList<int> out;
    for (const QJsonValue &v : rows) {
        const QJsonValue ev = v.toObject().value(QStringLiteral("ev"));
        if (!ev.isDouble()) continue;
        const int year = ev.toInt();
        if (!out.contains(year)) out.append(year);
    }
    co_return out;
}

QCoro::Task<QList<PublicDomainRate>> PublicDomainService::fetchYear(int year) {
    backend::Query query = backend::requireClient(client_).from(kTable);
    query.select(kColumns)
        .eq(QStringLiteral("ev"), year)
        .order(QStringLiteral("besorolas"), backend::Order::Descending, backend::Nulls::Last)
        .order(QStringLiteral("cel"), backend::Order::Descending, backend::Nulls::Last);
    const QJsonArray rows = co_await query.fetchAll();
    QList<PublicDomainRate> out;
    for (const QJsonValue &v : rows) out.append(PublicDomainRate::fromMap(v.toObject()));
    co_return out;
}

QCoro::Task<std::optional<PublicDomainRate>> PublicDomainService::rateFor(int year, int besorolas,
                                                                         QString cel) {
    backend::Query query = backend::requireClient(client_).from(kTable);
    query.select(kColumns)
        .eq(QStringLiteral("ev"), year)
        .eq(QStringLiteral("besorolas"), besorolas)
        .eq(QStringLiteral("cel"), cel)
        .limit(1);
    const QJsonArray rows = co_await query.rows();
    if (rows.isEmpty()) co_return std::nullopt;
    co_return PublicDomainRate::fromMap(rows.first().toObject());
}

QCoro::Task<double> PublicDomainService::requestFee(int year, bool urgent) {
    const QString cel = urgent ? QStringLiteral("U") : QStringLiteral("N");
    const std::optional<PublicDomainRate> rate = co_await rateFor(year, 0, cel);
    if (rate) co_return rate->dij;
    co_return urgent ? 130000.0 : 50000.0;
}

QCoro::Task<> PublicDomainService::importYear(int year, QList<PublicDomainRate> rates) {
    if (rates.isEmpty()) co_return;
    QJsonArray rows;
    for (const PublicDomainRate &r : rates)
        rows.append(QJsonObject{{QStringLiteral("ev"), year},
                                {QStringLiteral("besorolas"), r.besorolas},
                                {QStringLiteral("besorolas_nev"), r.besorolasNev},
                                {QStringLiteral("cel"), r.cel},
                                {QStringLiteral("dij"), r.dij},
                                {QStringLiteral("toredek_dij"), r.toredekDij}});
    backend::Query query = backend::requireClient(client_).from(kTable);
    query.upsert(rows, QStringLiteral("ev,besorolas,cel"));
    co_await query.execute();
}
