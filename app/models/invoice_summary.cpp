/*
 * Adds each invoice to the sum of its state; a state matching none of the three texts counts under
 * beadva, so it still lowers hatra().
 */
#include "models/invoice_summary.h"

InvoiceSummary osszesitSzamlak(const QList<TimesheetInvoice> &invoices, double entitlement) {
    InvoiceSummary s;
    s.jarandosag = entitlement;
    for (const TimesheetInvoice &i : invoices) {
        if (i.allapot == QLatin1String("jovahagyva")) s.jovahagyva += i.osszeg;
        else if (i.allapot == QLatin1String("kifizetve")) s.kifizetve += i.osszeg;
        else if (i.allapot == QLatin1String("elutasitva")) s.elutasitva += i.osszeg;
        else s.beadva += i.osszeg;
        ++s.darab;
    }
    return s;
}
