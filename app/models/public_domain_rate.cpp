/*
 * Builds a public-space rate from a JSON row, reading each column with a typed reader that shares
 * one failure callback; the first refused column throws, so no half-filled rate is returned.
 */
#include "models/public_domain_rate.h"

#include "models/budget_format_error.h"
#include "models/row_fields.h"

PublicDomainRate PublicDomainRate::fromMap(const QJsonObject &row) {
    const auto fail = [](const QString &column, const QString &what) {
        throw BudgetFormatError(
            QStringLiteral("public-space rate: %1: %2").arg(column, what).toStdString());
    };
    PublicDomainRate r;
    // The readers return an optional, so a missing value reaches value_or.
    r.besorolas = row_fields::whole<int>(row, QStringLiteral("besorolas"), fail).value_or(0);
    r.besorolasNev = row_fields::text(row, QStringLiteral("besorolas_nev"), fail).value_or(QString());
    r.cel = row_fields::text(row, QStringLiteral("cel"), fail).value_or(QString());
    r.dij = row_fields::real(row, QStringLiteral("dij"), fail).value_or(0);
    r.toredekDij = row_fields::real(row, QStringLiteral("toredek_dij"), fail).value_or(0);
    return r;
}
