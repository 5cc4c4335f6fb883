#pragma once

#include <QJsonObject>
#include <QString>

// One rate of a yearly public-space fee table: an area class (0 for the permit-request rows) and
// its name, a purpose code, the full-day fee and the partial-day fee. The year is kept beside it.
struct PublicDomainRate {
    int besorolas = 0;
    QString besorolasNev;
    QString cel;
    double dij = 0;
    double toredekDij = 0;

    // A missing name is empty, a missing fee 0; a value of the wrong kind fails the read
    // (BudgetFormatError).
    static PublicDomainRate fromMap(const QJsonObject &row);

    bool operator==(const PublicDomainRate &) const = default;
};
