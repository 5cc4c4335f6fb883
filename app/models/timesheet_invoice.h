#pragma once

#include <QColor>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One bill of a crew member (a row of `timesheet_invoices`), tied to a crew row by `member_id`.
struct TimesheetInvoice {
    qint64 id = 0;
    qint64 member_id = 0;
    QString datum;  // a day key when written by this program, else whatever is stored
    double osszeg = 0;
    std::optional<QString> szamlaszam;
    QString allapot = QStringLiteral("beadva");
    std::optional<QString> megjegyzes;

    bool operator==(const TimesheetInvoice &) const = default;

    // Reads a row: an id that is no number, a member id present but no number, or a status,
    // number or note present but no text throw BudgetFormatError. An amount that is text is read
    // as a number (0 when it is none); a number or note of only white space is none.
    static TimesheetInvoice fromRow(const QJsonObject &row);
    static QList<TimesheetInvoice> fromRows(const QJsonArray &rows);
    QJsonObject toRow() const;
};

// The statuses of an invoice in the order the form offers them; every other stored value counts
// as "beadva".
namespace invoice_status {
const QStringList &all();
// One of the four values ("beadva" for any other).
QString normal(const QString &allapot);
// The Hungarian label, to be passed through tr.
QString label(const QString &allapot);
QColor color(const QString &allapot, bool dark);
}  // namespace invoice_status

// Member id -> that member's invoices, by date text.
using InvoiceMap = QHash<qint64, QList<TimesheetInvoice>>;
