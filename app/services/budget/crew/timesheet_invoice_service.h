#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

#include "models/timesheet_invoice.h"

namespace backend {
class BackendClient;
}

// The crew invoices of the current project (`timesheet_invoices`), read through the disk cache
// and written straight to the backend: a write is never queued, every failure (offline too)
// reaches the caller, and the cached rows change only after the backend took the write. Which
// statuses a member may set is the backend's rule (only the team's owner approves or pays).
class TimesheetInvoiceService {
public:
    explicit TimesheetInvoiceService(backend::BackendClient &client);

    // "timesheet_invoices_<project id or np>".
    static QString _cacheKey();
    static const QString &columns();
    // Member id -> the member's invoices, sorted by date text.
    QCoro::Task<InvoiceMap> fetchAll();
    // The stored row as the backend returned it.
    QCoro::Task<TimesheetInvoice> create(qint64 memberId, QString datum, double osszeg,
                                         std::optional<QString> szamlaszam, QString allapot,
                                         std::optional<QString> megjegyzes);
    QCoro::Task<> update(qint64 id, QString datum, double osszeg, std::optional<QString> szamlaszam,
                         QString allapot, std::optional<QString> megjegyzes);
    QCoro::Task<> remove(qint64 id);  // the row's delete
    // The text without surrounding white space, or none when nothing remains.
    static std::optional<QString> _ures(const std::optional<QString> &text);

private:
    backend::BackendClient &client() const;
    QPointer<backend::BackendClient> client_;
};
