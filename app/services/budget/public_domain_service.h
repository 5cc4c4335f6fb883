#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <optional>

#include "models/public_domain_rate.h"

namespace backend {
class BackendClient;
}

// The yearly public-space fee tables: the shared default rows (`public_domain_rates`, written
// only by the service role) and the current team's own rows (`public_domain_team_rates`), which
// take the place of the shared row of their year, class and purpose in every read. Writes go to
// the team's rows. Reads and writes raise every failure; a backend without team rows reads the
// shared ones alone.
class PublicDomainService {
public:
    explicit PublicDomainService(backend::BackendClient &client);

    // The years that have any row, newest first.
    QCoro::Task<QList<int>> years();
    // Every row of the year, class then purpose descending, missing values last (the request
    // rows of class 0 included).
    QCoro::Task<QList<PublicDomainRate>> fetchYear(int year);
    // The one rate of exactly that year, class and purpose, or none.
    QCoro::Task<std::optional<PublicDomainRate>> rateFor(int year, int besorolas, QString cel);
    // The permit-request fee of the year: its "U" or "N" row, else 130,000 or 50,000.
    QCoro::Task<double> requestFee(int year, bool urgent);
    // Writes the rates as the current team's rows of the year in one upsert (one statement: all
    // or nothing). Refused without a team.
    QCoro::Task<> importYear(int year, QList<PublicDomainRate> rates);

private:
    QPointer<backend::BackendClient> client_;
};
