#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/security_fee.h"
#include "models/security_params.h"

namespace backend {
class BackendClient;
}

// The extra fee rows of the current project's security document (`security_fees`), read and
// written on the backend directly: every failure reaches the caller. A document without rows gets
// the five default rows at its first read (one seeding per project and document at a time).
// Without a project nothing is read, and adding or seeding is refused.
class SecurityFeeService {
public:
    explicit SecurityFeeService(backend::BackendClient &client);

    // The rows, the highest position first; the defaults seeded first when there are none.
    QCoro::Task<QList<SecurityFee>> fetchAll(SecurityParams params);
    // An "Other" row after the last one.
    QCoro::Task<> add();
    // Writes only the given fields.
    QCoro::Task<> update(qint64 id, std::optional<double> qty = std::nullopt,
                         std::optional<double> rate = std::nullopt,
                         std::optional<QString> nev = std::nullopt,
                         std::optional<QString> unit = std::nullopt);
    QCoro::Task<> remove(qint64 id);

private:
    backend::BackendClient &client() const;
    QPointer<backend::BackendClient> client_;
};

// The amounts paid per week of the current project (`security_settlements`), on the backend
// directly. Without a project nothing is read and nothing written.
class SettlementService {
public:
    explicit SettlementService(backend::BackendClient &client);
    QCoro::Task<SecuritySettlements> fetchAll();
    // Records the week's amount (replacing an earlier one of the same week).
    QCoro::Task<> upsert(QString weekStart, double amount);

private:
    QPointer<backend::BackendClient> client_;
};
