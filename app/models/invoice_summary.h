#pragma once

#include <QList>
#include <cmath>

#include "models/timesheet_invoice.h"

// How a member's invoices stand against what the timesheet entitles them to.
struct InvoiceSummary {
    double beadva = 0;
    double jovahagyva = 0;
    double kifizetve = 0;
    double elutasitva = 0;
    double jarandosag = 0;  // the entitlement, given by the caller
    int darab = 0;          // every invoice, rejected ones too

    // What may still be invoiced; rejected invoices do not reduce it.
    double hatra() const { return jarandosag - (beadva + jovahagyva + kifizetve); }
    bool tullepes() const { return hatra() < 0; }
    // Within 1 HUF of the entitlement, also when over by less than that.
    bool kesz() const { return std::abs(hatra()) < 1; }
};

InvoiceSummary osszesitSzamlak(const QList<TimesheetInvoice> &invoices, double entitlement);
