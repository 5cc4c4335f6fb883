#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <optional>

#include "models/public_domain_rate.h"

namespace backend {
class BackendClient;
}

// The yearly public-space fee tables (`public_domain_rates`), one table for every user. Reads and
// writes raise every failure.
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
    // Writes the rates as rows of the year in one upsert (one statement: all or nothing).
    QCoro::Task<> importYear(int year, QList<PublicDomainRate> rates);

private:
    QPointer<backend::BackendClient> client_;
};
